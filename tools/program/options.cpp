/*
 * Turns the command line into an Options value and supplies the help text. parse_options walks the
 * arguments once, splits each option into a name and a value, and hands the pair to apply_option,
 * which converts the text with the small parsers here and stores it, so a repeated option keeps
 * its last value. Rules that involve several options are checked after the walk and so do not
 * depend on their order. Limits that belong to the library come from layer_defaults, for the help
 * and the checks alike. Faults go to fail_usage, and the code behind each call counts on it not
 * returning.
 */
#include "options.hpp"

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>

#include "layer.hpp"
#include "report.hpp"
#include "text.hpp"

namespace mvmix_fit {

// The numbers in the text are filled in at run time, so the help shows the defaults and limits of
// the library in use and the core count of the machine it runs on.
std::string usage_text() {
    const LayerDefaults d = layer_defaults();
    // The arguments behind the text are matched to its placeholders by position only. A line
    // added, moved or removed that holds a placeholder needs the same change in the list at the
    // end, and a literal percent sign has to be doubled.
    return format(
        "Usage: mvmix-fit [options] [FILE.csv]\n"
        "       mvmix-fit --model MODEL.json --predict NEW.csv --predict-output FILE.csv\n"
        "\n"
        "Fits a mixture of multivariate normal (or t) distributions to the numeric columns of a CSV\n"
        "table with the library's fitting workflow. Without FILE it fits the built-in iris data (150\n"
        "flowers, 4 measurements, species). FILE \"-\" reads standard input. The table needs a header\n"
        "row; a column without numbers (such as a species) is taken as the known class of each row and\n"
        "cross-tabulated against the fitted classification.\n"
        "\n"
        "The library runs a seeded search: random starts (each a short EM from a grouping around seeds\n"
        "drawn on standardised variables), starts with a collapsed component set aside, and the best\n"
        "start fitted to the final tolerance. With several G or several structures it fits every\n"
        "combination and keeps the one with the smallest BIC.\n"
        "\n"
        "Model:\n"
        "  -g, --components G  number of components (default %d), or several for model choice by BIC:\n"
        "                      a range 1:9, a list 2,3,5, or both (1:3,6)\n"
        "  --ncov K            covariance model (default %d), or a list as for -g, by number or\n"
        "                      by name (the Python host's or the R host's):\n"
        "                        1 tied (EEE)       one unrestricted matrix shared by all components\n"
        "                        2 full (VVV)       one unrestricted matrix per component\n"
        "                        3 tied_diag (EEI)  one diagonal matrix shared by all components\n"
        "                        4 diag (VVI)       one diagonal matrix per component\n"
        "                        5 EII, 6 spherical (VII), 7 VEI, 8 EVI, 9 VEE, 10 EVE, 11 VVE,\n"
        "                        12 EEV, 13 VEV, 14 EVV: the other models of mclust's family\n"
        "                        (volume, shape, orientation each Equal, Varying or Identity)\n"
        "                        15 E, 16 V          one variable: equal or varying variances\n"
        "                        all                the fourteen models of several variables\n"
        "                      (the BIC table heads its columns with these names)\n"
        "  --t DOF             t components with DOF degrees of freedom, held fixed (DOF > 0; above\n"
        "                      %g it acts as %g, the library's ceiling, and is reported so)\n"
        "  --weights COLUMN    observation weights from this column (numbers >= 0)\n"
        "  --known COLUMN      known components from this column: 1 to G for a classified row, an\n"
        "                      empty field or -1 for an unclassified one\n"
        "The search (the library's defaults in brackets):\n"
        "  --starts N          random starts, 1 to %d (%d)\n"
        "  --start-iter M      iteration limit of each start's short EM, %d to %d (%d)\n"
        "  --start-tol T       tolerance of each start's short EM, 0 < T < 1 (%g)\n"
        "  --start-rows R      rows each start is fitted on, a subsample when fewer than n (%d)\n"
        "  --seed S            seed of the starts, -2147483648 to 2147483647 (default %d); the same\n"
        "                      seed gives the same fit on every machine and thread count\n"
        "  --tol T             tolerance of the final fit: relative change of the log-likelihood over\n"
        "                      ten iterations, 0 < T < 1 (%g); the fit also stops once the\n"
        "                      log-likelihood has stalled (risen by at most %g per row over ten\n"
        "                      iterations), the library's rule in every host\n"
        "  --max-iter M        iteration limit of the final fit, %d to %d (%d)\n"
        "  --coordinates C     'standardised' (the default: fitted with every variable centred and\n"
        "                      scaled, the results mapped back) or 'data' (fitted in data units)\n"
        "  --reg R             covariance floor added to every variance in data units, R >= 0 (%g;\n"
        "                      with R > 0 constant columns fit: 1e-6 is scikit-learn's default)\n"
        "  --threads N         threads of the fit, 1 to %d (default: every core, here %d)\n"
        "Data:\n"
        "  --sep CHAR          the character between fields of every table read: , (the default)\n"
        "                      ; | : or a tab (written tab or \\t); or whitespace: runs of blanks\n"
        "                      and tabs. A table read as one column whose header holds another\n"
        "                      separator gets a hint\n"
        "  --columns LIST      comma-separated columns to fit, by name or by number in the table\n"
        "                      (default: every numeric column but the weights and known columns)\n"
        "  --class COLUMN      the column of known classes, by name or number (default: the first\n"
        "                      column without numbers, if any)\n"
        "  --missing M         what an empty or NA field of a fitted column is: 'error' (the default:\n"
        "                      a fault of the file, refused) or 'em' (a missing value, fitted by EM\n"
        "                      for incomplete data; also in the --predict rows). Normal components\n"
        "                      only, without --known; a row or a column with nothing observed is\n"
        "                      refused\n"
        "Outputs (the report goes to standard output):\n"
        "  --output FILE.csv   per-row results: row, label, and the posterior of each component\n"
        "  --json FILE.json    the summary in JSON, numbers with 17 significant digits\n"
        "  --impute FILE.csv   the fitted columns with every missing value replaced by its\n"
        "                      conditional mean under the fitted model (needs --missing em)\n"
        "  --save MODEL.json   save the fitted model (the same JSON summary, which holds every\n"
        "                      parameter, the variable names, the structure, the distribution and the\n"
        "                      coordinates of the fit) for --model\n"
        "  --model MODEL.json  use a saved model instead of fitting: classify the rows of --predict\n"
        "                      (they need the model's variables, by name) with the posteriors, labels\n"
        "                      and log densities that --predict in the fitting run gives, bit for bit;\n"
        "                      no input table is read, and only --predict, --predict-output, --sep\n"
        "                      and --threads may be given with it\n"
        "  --predict NEW.csv   classify the rows of another table (it needs the fitted columns, by\n"
        "                      name) under the fitted model; needs --predict-output\n"
        "  --predict-output FILE.csv\n"
        "                      row, label, log density and posteriors of each new row\n"
        "  --messages FILE     the notes of the fit (repaired groupings with their listing, failed\n"
        "                      starts, inversion notes); without it they are counted in one line on\n"
        "                      standard error\n"
        "  --plot FILE.svg     draw a scatter plot of two variables with the fitted components (SVG:\n"
        "                      the name must end in .svg)\n"
        "  --plot-vars I,J     the two variables of the plot, by name or by number among the\n"
        "                      fitted variables (default 1,2)\n"
        "  --no-progress       no progress line (it is shown only when standard error is a\n"
        "                      terminal: the model of a grid being fitted, and the phase of the run,\n"
        "                      on one line that is cleared at the end)\n"
        "  -h, --help          show this text\n"
        "Each output is written to a temporary file beside it and replaces FILE only when the run\n"
        "succeeds (the messages file also when the fit fails): a failed run leaves every existing file\n"
        "as it was. An output may not name an input or another output. A field of the table may hold\n"
        "at most 1 MiB.\n"
        "\n"
        "Exit status: 0 success, 1 unreadable or unsuitable table, 2 bad command line, 3 the fit\n"
        "failed.\n",
        kDefaultComponents, kDefaultStructure, d.dof_ceiling, d.dof_ceiling, kMaxStarts,
        d.iopt[MVMIX_IOPT_STARTS - 1], d.ilow[MVMIX_IOPT_START_ITER - 1], d.ihigh[MVMIX_IOPT_START_ITER - 1],
        d.iopt[MVMIX_IOPT_START_ITER - 1], d.ropt[MVMIX_ROPT_START_TOL - 1], d.iopt[MVMIX_IOPT_START_ROWS - 1],
        d.seed, d.ropt[MVMIX_ROPT_TOL - 1], d.ropt[MVMIX_ROPT_STALL - 1], d.ilow[MVMIX_IOPT_MAX_ITER - 1],
        d.ihigh[MVMIX_IOPT_MAX_ITER - 1], d.iopt[MVMIX_IOPT_MAX_ITER - 1], d.ropt[MVMIX_ROPT_REG - 1],
        d.max_threads, available_cores());
}

// Splits at every comma and keeps empty pieces, so the callers can decide about them: "a,,b" gives
// three items, "a," gives two, and an empty text gives one empty item. The result is never empty.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::string::size_type begin = 0;
    while (true) {
        const auto comma = text.find(',', begin);
        // When no comma is left, comma is npos and the length asked for is far too large; substr
        // cuts it at the end of the text, which yields the last item.
        items.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return items;
}

// Counts the processors this process may run on, which can be fewer than the machine has, for
// example under taskset or in a container with a CPU set. Threads beyond that number would only
// compete with each other.
int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the fixed-size set is too small for the kernel's mask, as on very large
    // machines; the count of the standard library is then used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count >= 1) return count;
    }
    // hardware_concurrency may return 0 when the number is not known, so the result is raised to
    // at least 1.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// Succeeds only if the whole text is one integer. from_chars takes no leading blanks and no plus
// sign and does not depend on the locale, so " 3" and "+3" are refused while "-3" is read.
bool read_integer(const std::string& text, long long& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The test of end refuses trailing characters such as the x in "3x". A number too large for
    // long long gives an error and is refused as well, not wrapped round.
    return !text.empty() && error == std::errc() && end == last;
}

// The whole text as an integer in [low, high].
long long parse_integer(const std::string& option, const std::string& text, long long low, long long high) {
    // The bounds are long long so that one function covers small counts and the whole 32-bit range
    // of the seed; callers cast the result down, which the bounds make lossless.
    long long value = 0;
    if (!read_integer(text, value) || value < low || value > high)
        fail_usage(format("%s needs a whole number from %lld to %lld, not %s", option.c_str(), low, high,
                          quoted(text).c_str()));
    return value;
}

// "3", "1:9", "2,3,5" or "1:3,6": the values in the order given, each in [low, high], none twice.
std::vector<int> parse_integer_list(const std::string& option, const std::string& text, int low, int high) {
    std::vector<int> values;
    // One message for every faulty item. Its examples are built from the limits and cut at high:
    // with low = 1 and a large high they read 1:4 and 1,2.
    const auto bad = [&](const std::string& item) {
        fail_usage(
            format("%s needs a whole number from %d to %d, not %s (several: a range such as "
                   "%d:%d, a list such as %d,%d)",
                   option.c_str(), low, high, quoted(item).c_str(), low, std::min(high, low + 3), low,
                   std::min(high, low + 1)));
    };
    // Items keep their order: "1:3,6" becomes 1, 2, 3, 6.
    for (const std::string& item : split_list(text)) {
        // The search starts at the second character, so a colon in front is not taken as a range:
        // ":3" is read as a single number and refused.
        const auto colon = item.find(':', 1);
        long long a = 0, b = 0;
        if (colon == std::string::npos) {
            // A single number is treated as a range of length one by setting b = a, so that the
            // loop below serves both cases.
            if (!read_integer(item, a) || a < low || a > high) bad(item);
            b = a;
        } else {
            // Checking a against low, b against high and a against b is enough to keep the whole
            // range inside the limits. "5:3" runs backwards and is refused.
            if (!read_integer(item.substr(0, colon), a) || !read_integer(item.substr(colon + 1), b) || a < low ||
                b > high || a > b)
                bad(item);
        }
        // The range was checked first, so the loop cannot run over a huge span, and the casts to
        // int lose nothing.
        for (long long v = a; v <= b; ++v) {
            // "1:3,2" is refused at its second 2, because the same model would otherwise be asked
            // for twice.
            if (std::find(values.begin(), values.end(), static_cast<int>(v)) != values.end())
                fail_usage(format("%s names %lld twice in %s", option.c_str(), v, quoted(text).c_str()));
            values.push_back(static_cast<int>(v));
        }
    }
    return values;
}

// The whole text as a finite real (decimal notation only; no "inf" or "nan").
double parse_real(const std::string& option, const std::string& text) {
    // from_chars always reads a point as the decimal sign, whatever the locale, so 0.5 means the
    // same on every machine.
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars does accept "inf" and "nan", so isfinite is what turns them away. "0x10" stops
    // after the 0 and fails the test of end, and "1e-6" passes.
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(value))
        fail_usage(format("%s needs a number, not %s", option.c_str(), quoted(text).c_str()));
    return value;
}

double parse_fraction(const std::string& option, const std::string& text) {
    const double v = parse_real(option, text);
    // Both ends are excluded: a tolerance of 0 or of 1 is refused.
    if (!(v > 0.0 && v < 1.0))
        fail_usage(format("%s needs a number between 0 and 1, not %s", option.c_str(), quoted(text).c_str()));
    return v;
}

std::vector<std::string> parse_names(const std::string& option, const std::string& text, std::size_t required) {
    // The split knows no quoting, so a column whose name holds a comma cannot be given by name
    // here.
    std::vector<std::string> items = split_list(text);
    for (const std::string& item : items)
        if (item.empty()) fail_usage(format("%s has an empty item in %s", option.c_str(), quoted(text).c_str()));
    // A required count of 0 stands for any number of items, as --columns uses it; --plot-vars asks
    // for exactly 2.
    if (required != 0 && items.size() != required)
        fail_usage(
            format("%s needs %zu comma-separated items, not %s", option.c_str(), required, quoted(text).c_str()));
    return items;
}

std::string non_empty(const std::string& option, const std::string& value, const char* what) {
    // An empty value can arrive as "--output=" or as an empty argument. It is refused here, so a
    // path or column that is set later on is known to hold some text.
    if (value.empty()) fail_usage(format("%s needs %s", option.c_str(), what));
    return value;
}

// "--ncov full,diag" as "--ncov 2,4": the names of the Python host (tied, full, tied_diag, diag,
// spherical) and of the R host (mclust's EEE, VVV, ..., E, V) stand for their numbers, "all" for
// the fourteen models of several variables in mclust's order; numbers and ranges stay.
std::string structure_numbers(const std::string& text) {
    // Only names are translated. An item that matches nothing is copied as it stands, so numbers
    // and ranges pass through and an unknown word is left for parse_integer_list to refuse.
    std::string out;
    for (const std::string& item : split_list(text)) {
        std::string number = item;
        std::string lower_item;
        for (char c : item) lower_item += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The fourteen numbers are each there once, and their order is the order of the fits.
        // Adding one of them, as in "all,2", is refused later as a duplicate.
        if (lower_item == "all") number = "5,6,3,7,8,4,1,9,10,11,12,13,14,2";
        // Each name is compared without regard to case, so FULL, full and vvv all become 2. The
        // loop covers the same 1 to 16 that apply_option allows for --ncov.
        for (int ncov = 1; ncov <= 16; ++ncov) {
            std::string lower;
            for (char c : item) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string model = structure_model_name(ncov);
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which a plain char can hold for bytes outside ASCII.
            for (char& c : model) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == structure_short_name(ncov) || lower == model) number = format("%d", ncov);
        }
        // The translated list goes back to a text, so that ranges, limits and duplicates are
        // checked by the same code as for -g.
        out += (out.empty() ? "" : ",") + number;
    }
    return out;
}

bool ends_with_svg(const std::string& path) {
    // Guards the subtraction in the next line, which would wrap round for a shorter path.
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // Compared in lower case, so "plot.SVG" is accepted.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".svg";
}

// One character between fields: "," ";" "|" ":" or a tab (given as "tab", "\t" or itself); or
// "whitespace", runs of blanks and tabs (the separator ' ' of the reader).
char parse_separator(const std::string& value) {
    // The middle form is the two characters backslash and t, which is what arrives when a shell
    // passes \t on unchanged.
    if (value == "tab" || value == "\\t" || value == "\t") return '\t';
    // The blank here stands for runs of blanks and tabs. A blank typed as the value itself is not
    // among the accepted characters and is refused.
    if (value == "whitespace") return ' ';
    if (value.size() == 1 && (value == "," || value == ";" || value == "|" || value == ":")) return value[0];
    fail_usage(format("--sep needs one of , ; | : or tab (written tab or \\t) or whitespace, not %s",
                      quoted(value).c_str()));
}

// Options that take a value, and what to do with it.
void apply_option(Options& o, const std::string& name, const std::string& value) {
    // The rows of a start and the seed have to fit 32-bit integers, so larger values are refused
    // here and not cut off by the casts below.
    constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
    if (name == "-g" || name == "--components") {
        // This branch and the --ncov one store lists; more than one value in either turns the run
        // into a choice between models.
        o.gs = parse_integer_list(name, value, 1, kMaxComponents);
    } else if (name == "--ncov") {
        // Names become numbers before the list is checked, so "full,2" turns into "2,2" and is
        // refused as naming 2 twice, with the message showing the translated list.
        o.ncovs = parse_integer_list(name, structure_numbers(value), 1, 16);
    } else if (name == "--starts") {
        o.starts = static_cast<int>(parse_integer(name, value, 1, kMaxStarts));
    } else if (name == "--start-iter") {
        // The limits are asked from the library, so this check and the help text agree on them
        // without a second copy here.
        const LayerDefaults d = layer_defaults();
        o.start_iter = static_cast<int>(
            parse_integer(name, value, d.ilow[MVMIX_IOPT_START_ITER - 1], d.ihigh[MVMIX_IOPT_START_ITER - 1]));
    } else if (name == "--start-rows") {
        o.start_rows = static_cast<int>(parse_integer(name, value, 1, kInt32Max));
    } else if (name == "--seed") {
        o.seed = static_cast<std::int32_t>(
            parse_integer(name, value, std::numeric_limits<std::int32_t>::min(), kInt32Max));
    } else if (name == "--threads") {
        o.threads = static_cast<int>(parse_integer(name, value, 1, layer_defaults().max_threads));
    } else if (name == "--tol") {
        o.tol = parse_fraction(name, value);
    } else if (name == "--start-tol") {
        o.start_tol = parse_fraction(name, value);
    } else if (name == "--reg") {
        o.reg = parse_real(name, value);
        // Zero is allowed and means that nothing is added to the variances.
        if (!(o.reg >= 0.0))
            fail_usage(format("--reg needs a number of at least 0, not %s", quoted(value).c_str()));
    } else if (name == "--max-iter") {
        const LayerDefaults d = layer_defaults();
        o.max_iter = static_cast<int>(
            parse_integer(name, value, d.ilow[MVMIX_IOPT_MAX_ITER - 1], d.ihigh[MVMIX_IOPT_MAX_ITER - 1]));
    } else if (name == "--coordinates") {
        // The words become the numbers the library uses, 1 for data units and 2 for standardised.
        // Both spellings of the latter are taken.
        if (value == "data")
            o.coordinates = 1;
        else if (value == "standardised" || value == "standardized")
            o.coordinates = 2;
        else
            fail_usage(format("--coordinates needs 'data' or 'standardised', not %s", quoted(value).c_str()));
    } else if (name == "--t") {
        // Only the lower limit is checked. A value above the library's ceiling is stored as given,
        // as the help promises no error for it.
        const double dof = parse_real(name, value);
        if (!(dof > 0.0))
            fail_usage(format("--t needs degrees of freedom above 0, not %s", quoted(value).c_str()));
        o.t_dof = dof;
    } else if (name == "--messages") {
        o.messages_path = non_empty(name, value, "a file name");
    } else if (name == "--output") {
        o.output_path = non_empty(name, value, "a file name");
    } else if (name == "--json") {
        o.json_path = non_empty(name, value, "a file name");
    } else if (name == "--predict") {
        o.predict_path = non_empty(name, value, "a file name");
    } else if (name == "--predict-output") {
        o.predict_output_path = non_empty(name, value, "a file name");
    } else if (name == "--columns") {
        o.columns = parse_names(name, value, 0);
    } else if (name == "--class") {
        o.class_column = non_empty(name, value, "a column name or number");
    } else if (name == "--weights") {
        o.weights_column = non_empty(name, value, "a column name or number");
    } else if (name == "--known") {
        o.known_column = non_empty(name, value, "a column name or number");
    } else if (name == "--plot") {
        o.plot_path = non_empty(name, value, "a file name");
        // The file is written as SVG whatever its name, so a name that promises another format is
        // refused before any work.
        if (!ends_with_svg(*o.plot_path))
            fail_usage(format("--plot writes SVG: give a file name ending in .svg, not %s",
                              quoted(*o.plot_path).c_str()));
    } else if (name == "--save") {
        o.save_path = non_empty(name, value, "a file name");
    } else if (name == "--model") {
        o.model_path = non_empty(name, value, "a file name");
    } else if (name == "--sep") {
        o.separator = parse_separator(value);
    } else if (name == "--missing") {
        if (value == "em")
            o.missing_em = true;
        else if (value == "error")
            o.missing_em = false;
        else
            fail_usage(format("--missing needs 'em' or 'error', not %s", quoted(value).c_str()));
    } else if (name == "--impute") {
        o.impute_path = non_empty(name, value, "a file name");
    } else if (name == "--plot-vars") {
        o.plot_vars = parse_names(name, value, 2);
        // Compares the texts only. A name and a number for the same variable differ here and are
        // caught once the table has been read.
        if (o.plot_vars[0] == o.plot_vars[1]) fail_usage("--plot-vars needs two different variables");
    } else {
        // parse_options asks takes_value before it calls this function, so this branch is reached
        // only when an option stands in that list but has no branch here.
        fail_usage(format("unknown option %s (see --help)", quoted(name).c_str()));
    }
}

// Decides whether an option may be followed by a value. The list and the branches of apply_option
// must name the same options: one that is missing here is reported as unknown even if it has a
// branch.
bool takes_value(const std::string& name) {
    static const char* const kValued[] = {
        "-g",         "--components", "--ncov", "--starts",    "--start-iter",     "--start-rows",  "--start-tol",
        "--seed",     "--threads",    "--tol",  "--reg",       "--max-iter",       "--coordinates", "--t",
        "--messages", "--output",     "--json", "--predict",   "--predict-output", "--columns",     "--class",
        "--weights",  "--known",      "--plot", "--plot-vars", "--save",           "--model",       "--sep",
        "--missing",  "--impute"};
    for (const char* v : kValued)
        if (name == v) return true;
    return false;
}

}  // namespace

Options parse_options(int argc, const char* const* argv) {
    Options o;
    // Kept because the fields of Options cannot show whether a value was typed or is a default;
    // the rule for --model depends on what was typed.
    std::vector<std::string> given;  // the options that take a value, in the order given
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is the name for standard input and not an option. After "--" every argument
        // is taken as the input file, which allows a file name that begins with a dash.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            // One table at most, so a second name is refused; this also exposes an option value
            // that was split by a missing quote.
            if (o.csv_path)
                fail_usage(format("more than one input file given (%s and %s)", quoted(*o.csv_path).c_str(),
                                  quoted(arg).c_str()));
            if (arg.empty()) fail_usage("the input file name is empty");
            o.csv_path = arg;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            // Only notes the wish. The rest of the line is still parsed and checked, so a fault
            // elsewhere on it is reported in place of the help.
            o.help = true;
            continue;
        }
        if (arg == "--no-progress") {
            o.progress = false;
            continue;
        }

        // --name=value, --name value, -gVALUE, -g VALUE.
        std::string name = arg;
        // Stays empty when no value is attached, which tells "--class" (the value follows) from
        // "--class=" (the value is empty).
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Split at the first equals sign, so a value may hold more of them: "--output=a=b.csv"
            // names the file a=b.csv.
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2) {
            // The short form takes its value without a sign between them: "-g3" gives the name -g
            // and the value 3.
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        // Tested before a value is fetched, so an unknown option does not swallow the argument
        // behind it.
        if (!takes_value(name)) fail_usage(format("unknown option %s (see --help)", quoted(arg).c_str()));
        if (!value) {
            if (i + 1 >= argc) fail_usage(format("%s needs a value (see --help)", name.c_str()));
            // The next argument is taken whatever it looks like, which is what lets "--seed -5"
            // work. The step of i keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        apply_option(o, name, *value);
        // Stored under one name, so the checks below need to know only the long form of -g.
        given.push_back(name == "-g" ? "--components" : name);
    }
    if (o.model_path) {
        // A saved model brings its own variables, structure and parameters: only the new rows,
        // their separator and the threads may be chosen.
        static const char* const kWithModel[] = {"--model", "--predict", "--predict-output",
                                                 "--sep",   "--threads", "--missing"};
        // Works on what was typed, so even an option given its default value is refused with
        // --model. An option added to the program is refused here until it is put on the list.
        for (const std::string& option : given) {
            bool allowed = false;
            for (const char* a : kWithModel) allowed = allowed || option == a;
            if (!allowed)
                fail_usage(
                    format("%s cannot be used with --model: the saved model is used as it is (with "
                           "--model only --predict, --predict-output, --sep, --threads and "
                           "--missing apply)",
                           option.c_str()));
        }
        if (o.csv_path)
            fail_usage(format("--model classifies the rows of --predict: it takes no input table (%s)",
                              quoted(*o.csv_path).c_str()));
        // Together with the test for --predict-output further down, this guarantees the two paths
        // that the saved-model run uses without checking.
        if (!o.predict_path) fail_usage("--model needs --predict NEW.csv and --predict-output FILE.csv");
    }
    // Made after the walk, so "--impute" may come before "--missing em" on the line.
    if (o.impute_path && !o.missing_em) fail_usage("--impute fills missing values: it needs --missing em");
    if (o.missing_em && o.t_dof) fail_usage("--missing em fits normal components: it cannot be used with --t");
    if (o.missing_em && o.known_column) fail_usage("--missing em cannot be used with --known");
    // The pair is checked in both directions, so from here on either both paths are set or neither
    // is.
    if (o.predict_path && !o.predict_output_path)
        fail_usage("--predict needs --predict-output FILE.csv for the results");
    if (o.predict_output_path && !o.predict_path) fail_usage("--predict-output needs --predict NEW.csv");
    return o;
}

}  // namespace mvmix_fit
