/*
 * Turns the program's arguments into one Options value and builds the help text. parse_options
 * walks argv once, tells the input file from the options, splits each option into a name and a
 * value, asks takes_value whether the name is known, and lets apply_option convert, check and
 * store the value. The number helpers accept a text only when all of it is consumed. Errors end in
 * fail_usage, and the code after such a call relies on it not returning. A new option with a value
 * has to be added to both takes_value and apply_option.
 */
#include "options.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "search.hpp"
#include "text.hpp"

namespace mvmix_fit {

std::string usage_text() {
    // The arguments at the end fill the conversions in the order in which these appear in the
    // text, so moving a line with a conversion means moving its argument too. The --max-iter line
    // takes two, the limit and then the default. The seed is cast because %llu needs an unsigned
    // long long, which std::uint64_t need not be.
    return format(
        "Usage: mvmix-fit [options] [FILE.csv]\n"
        "\n"
        "Fits a mixture of multivariate normal (or t) distributions to the numeric columns of a CSV\n"
        "table by EM, from the best of several random starting partitions. Without FILE it fits the\n"
        "built-in iris data (150 flowers, 4 measurements, species). FILE \"-\" reads standard input.\n"
        "The table needs a header row; a column without numbers (such as a species) is taken as the\n"
        "known class of each row and cross-tabulated against the fitted classification.\n"
        "\n"
        "Each start is a random partition (G rows drawn as seeds, every row put with the nearest\n"
        "seed on standardised variables), fitted by EM to a relative change of %g. Starts whose\n"
        "fit has a collapsed component (a singular covariance matrix) are set aside. The final fit\n"
        "starts from the classification of the best start.\n"
        "\n"
        "Options:\n"
        "  -g, --components G  number of components (default %d)\n"
        "  --ncov K            covariance structure (default %d): 1 one shared unrestricted matrix,\n"
        "                      2 one unrestricted matrix per component, 3 one shared diagonal\n"
        "                      matrix, 4 one diagonal matrix per component\n"
        "  --starts N          random starting partitions (default %d)\n"
        "  --seed S            seed of the random starts, 0 to 2^64-1 (default %llu)\n"
        "  --tol T             tolerance of the final fit: relative change of the log-likelihood\n"
        "                      over ten iterations (default %g)\n"
        "  --max-iter M        iteration limit of the final fit, 1 to %d (default %d)\n"
        "  --t DOF             t components with DOF degrees of freedom (0 < DOF <= %g)\n"
        "  --columns LIST      comma-separated columns to fit, by name or by number in the table\n"
        "                      (default: every numeric column)\n"
        "  --class COLUMN      the column of known classes, by name or number (default: the first\n"
        "                      column without numbers, if any)\n"
        "  --messages FILE     write the library's diagnostic lines (repaired starting groupings,\n"
        "                      failed starts, inversion notes) to FILE instead of standard error;\n"
        "                      the file also lists each repaired grouping\n"
        "  --plot FILE.svg     draw a scatter plot of two variables with the fitted components\n"
        "  --plot-vars I,J     the two variables of the plot, by name or by number among the\n"
        "                      fitted variables (default 1,2)\n"
        "  -h, --help          show this text\n"
        "\n"
        "Exit status: 0 success, 1 unreadable or unsuitable table, 2 bad command line, 3 the fit\n"
        "failed.\n",
        kStartTolerance, kDefaultComponents, kDefaultStructure, kDefaultStarts,
        static_cast<unsigned long long>(kDefaultSeed), kDefaultTolerance, kMaxIterations,
        kDefaultIterations, kMaxDof);
}

std::vector<std::string> split_list(const std::string& text) {
    // The result has at least one item: an empty text gives one empty item, and "1," gives "1" and
    // an empty one.
    std::vector<std::string> items;
    std::string::size_type begin = 0;
    while (true) {
        const auto comma = text.find(',', begin);
        // At the last item comma is npos, and substr cuts the huge count npos - begin at the end
        // of the text. After a trailing comma begin equals text.size(), which substr still accepts
        // and answers with an empty string.
        items.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return items;
}

namespace {

// The whole text as an integer in [low, high].
long long parse_integer(const std::string& option, const std::string& text, long long low,
                        long long high) {
    long long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars skips no blanks, takes no plus sign and stops at the first character that does
    // not fit, so comparing end with last is what rejects "12x" and "1.5". A number too large for
    // long long comes back as an error, not as a wrapped value.
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last || value < low || value > high)
        fail_usage(format("%s needs a whole number from %lld to %lld, not %s", option.c_str(), low,
                          high, quoted(text).c_str()));
    return value;
}

// parse_integer cannot serve here, since seeds above 2^63-1 do not fit a long long. For an
// unsigned type from_chars accepts no minus sign, so "-1" is refused instead of wrapping to the
// largest seed.
std::uint64_t parse_seed(const std::string& option, const std::string& text) {
    std::uint64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc() || end != last)
        fail_usage(format("%s needs a whole number from 0 to 18446744073709551615, not %s",
                          option.c_str(), quoted(text).c_str()));
    return value;
}

// The whole text as a finite real (decimal notation only; no "inf" or "nan").
double parse_real(const std::string& option, const std::string& text) {
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    // The general format accepts both 0.001 and 1e-3. from_chars also reads "inf" and "nan"
    // successfully, so the isfinite test is what refuses them.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(value))
        fail_usage(format("%s needs a number, not %s", option.c_str(), quoted(text).c_str()));
    return value;
}

// A required count of 0 lets any number of items through. Empty items are looked for first, so
// "1," given for a pair is reported as having an empty item, although its count is right.
std::vector<std::string> parse_names(const std::string& option, const std::string& text,
                                     std::size_t required) {
    std::vector<std::string> items = split_list(text);
    for (const std::string& item : items)
        if (item.empty())
            fail_usage(format("%s has an empty item in %s", option.c_str(), quoted(text).c_str()));
    if (required != 0 && items.size() != required)
        fail_usage(format("%s needs %zu comma-separated items, not %s", option.c_str(), required,
                          quoted(text).c_str()));
    return items;
}

// Options that take a value, and what to do with it.
void apply_option(Options& o, const std::string& name, const std::string& value) {
    // Each branch assigns, so a repeated option replaces its earlier value, lists included.
    // parse_integer has bounded the number before the cast to int, so the narrowing loses nothing.
    if (name == "-g" || name == "--components") {
        o.g = static_cast<int>(parse_integer(name, value, 1, 1000));
    } else if (name == "--starts") {
        o.starts = static_cast<int>(parse_integer(name, value, 1, kMaxStarts));
    } else if (name == "--seed") {
        o.seed = parse_seed(name, value);
    } else if (name == "--ncov") {
        o.ncov = static_cast<int>(parse_integer(name, value, 1, 4));
    } else if (name == "--tol") {
        o.tol = parse_real(name, value);
        // Both ends are excluded: 1e-10 passes, 0 and 1 do not.
        if (!(o.tol > 0.0 && o.tol < 1.0))
            fail_usage(format("--tol needs a number between 0 and 1, not %s", quoted(value).c_str()));
    } else if (name == "--max-iter") {
        o.max_iter = static_cast<int>(parse_integer(name, value, 1, kMaxIterations));
    } else if (name == "--t") {
        const double dof = parse_real(name, value);
        // The upper end is included here: with kMaxDof at 300, 300 passes and 300.5 is refused.
        if (!(dof > 0.0 && dof <= kMaxDof))
            fail_usage(format("--t needs degrees of freedom above 0 and at most %g, not %s", kMaxDof,
                              quoted(value).c_str()));
        o.t_dof = dof;
    } else if (name == "--messages") {
        // An empty value can get this far, for example from "--messages=", because parse_options
        // counts it as given.
        if (value.empty()) fail_usage("--messages needs a file name");
        o.messages_path = value;
    } else if (name == "--columns") {
        o.columns = parse_names(name, value, 0);
    } else if (name == "--class") {
        if (value.empty()) fail_usage("--class needs a column name or number");
        o.class_column = value;
    } else if (name == "--plot") {
        if (value.empty()) fail_usage("--plot needs a file name");
        o.plot_path = value;
    } else if (name == "--plot-vars") {
        o.plot_vars = parse_names(name, value, 2);
        // The required count of 2 guarantees that both items exist. They are compared by spelling
        // alone.
        if (o.plot_vars[0] == o.plot_vars[1])
            fail_usage("--plot-vars needs two different variables");
    } else {
        // Reached from parse_options only if takes_value lists a name that no branch above
        // handles.
        fail_usage(format("unknown option %s (see --help)", quoted(name).c_str()));
    }
}

// Names must match exactly; an abbreviation such as "--comp" is unknown.
bool takes_value(const std::string& name) {
    static const char* const kValued[] = {"-g", "--components", "--starts", "--seed", "--ncov",
                                          "--tol", "--max-iter", "--t", "--messages", "--columns",
                                          "--class", "--plot", "--plot-vars"};
    for (const char* v : kValued)
        if (name == v) return true;
    return false;
}

}  // namespace

Options parse_options(int argc, const char* const* argv) {
    Options o;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument is sent down this branch to get its own message below. A lone "-"
        // counts as a file name, not as an option.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            if (o.csv_path) fail_usage(format("more than one input file given (%s and %s)",
                                              quoted(*o.csv_path).c_str(), quoted(arg).c_str()));
            if (arg.empty()) fail_usage("the input file name is empty");
            o.csv_path = arg;
            continue;
        }
        // Later arguments are then file names even with a leading dash, as in "-- -x.csv". A
        // second "--" would be taken as a file name too, because options_ended is tested first.
        if (arg == "--") { options_ended = true; continue; }
        // Parsing goes on after a help request, so a mistake later on the line still fails.
        if (arg == "-h" || arg == "--help") { o.help = true; continue; }

        // --name=value, --name value, -gVALUE, -g VALUE.
        std::string name = arg;
        // Stays unset until a value is found, which keeps "--plot=" (an empty value) apart from
        // "--plot" (the value is the next argument).
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // The first equals sign splits, so "--class=a=b" gives the value "a=b".
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
        } else if (arg.size() > 2) {
            // "-g3" becomes "-g" and "3". An equals sign is not dropped in the short form: "-g=3"
            // gives "=3", which parse_integer refuses.
            name = arg.substr(0, 2);
            value = arg.substr(2);
        }
        // Checked before the next argument is consumed, so an unknown option at the end is
        // reported as unknown and not as lacking a value.
        if (!takes_value(name))
            fail_usage(format("unknown option %s (see --help)", quoted(arg).c_str()));
        if (!value) {
            if (i + 1 >= argc) fail_usage(format("%s needs a value (see --help)", name.c_str()));
            // The next argument is taken as it stands, even with a leading dash: "--tol -1"
            // reaches the range check of --tol. Advancing i keeps the loop from reading it again
            // as an option.
            value = argv[++i];
        }
        apply_option(o, name, *value);
    }
    return o;
}

}  // namespace mvmix_fit
