/*
 * Turns a finished fit into text: a report for people, written straight to a stream, and CSV and
 * JSON built as strings for the caller to store. The report runs from the model choice through the
 * header and the components to a table of known classes, while the JSON summary gathers the same
 * results in one object. Both resolve option values through effective_iopt() and effective_ropt(),
 * so a default appears as its real value. Components and labels count from 1, label 0 means no
 * component, and the result tables that are indexed by hand are stored column by column.
 */
#include "report.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "model_file.hpp"
#include "text.hpp"

namespace mvmix_fit {

const char* structure_name(int ncov) {
    switch (ncov) {
        case 1: return "one unrestricted covariance matrix shared by all components";
        case 2: return "one unrestricted covariance matrix per component";
        case 3: return "one diagonal covariance matrix shared by all components";
        case 4: return "one diagonal covariance matrix per component";
        case 5: return "spherical, equal volume";
        case 6: return "spherical, varying volume";
        case 7: return "diagonal, varying volume, equal shape";
        case 8: return "diagonal, equal volume, varying shape";
        case 9: return "ellipsoidal, varying volume, equal shape and orientation";
        case 10: return "ellipsoidal, equal volume and orientation, varying shape";
        case 11: return "ellipsoidal, equal orientation, varying volume and shape";
        case 12: return "ellipsoidal, equal volume and shape, varying orientation";
        case 13: return "ellipsoidal, equal shape, varying volume and orientation";
        case 14: return "ellipsoidal, equal volume, varying shape and orientation";
        case 15: return "one variable, equal variances";
        case 16: return "one variable, varying variances";
        default: return "unknown";
    }
}

// Codes without a short name of their own fall back to the model name: 2 gives "full", 5 gives
// "EII", and 17 gives "unknown". structure_label() relies on the two names being equal in that
// case.
const char* structure_short_name(int ncov) {
    switch (ncov) {
        case 1: return "tied";
        case 2: return "full";
        case 3: return "tied_diag";
        case 4: return "diag";
        case 6: return "spherical";
        default: return ncov >= 5 && ncov <= 16 ? structure_model_name(ncov) : "unknown";
    }
}

// The position in the table is the code less one, so 1 is "EEE" and 16 is "V". The range test
// comes before the lookup, and a code outside 1 to 16 gives "?". A new structure needs its name at
// the matching place and a higher limit here and in structure_short_name().
const char* structure_model_name(int ncov) {
    static const char* const kNames[] = {"EEE", "VVV", "EEI", "VVI", "EII", "VII", "VEI", "EVI",
                                         "VEE", "EVE", "VVE", "EEV", "VEV", "EVV", "E",   "V"};
    return ncov >= 1 && ncov <= 16 ? kNames[ncov - 1] : "?";
}

// Prints the name once when both forms agree: 2 becomes "2 full (VVV)" and 7 becomes "7 VEI". The
// names are copied into strings so that == compares their characters, not their addresses.
std::string structure_label(int ncov) {
    const std::string s = structure_short_name(ncov), m = structure_model_name(ncov);
    return s == m ? format("%d %s", ncov, m.c_str()) : format("%d %s (%s)", ncov, s.c_str(), m.c_str());
}

// k counts from 1, as the MVMIX_IOPT_ constants do, hence the k - 1. Zero stands for "not set", so
// a request cannot ask for a literal zero where the default is something else.
int effective_iopt(const FitRequest& request, int k) {
    const std::int32_t v = request.iopt[k - 1];
    return v != 0 ? v : layer_defaults().iopt[k - 1];
}

double effective_ropt(const FitRequest& request, int k) {
    const double v = request.ropt[k - 1];
    return v != 0.0 ? v : layer_defaults().ropt[k - 1];
}

namespace {

// A class column with more values than this is an identifier rather than a classification.
constexpr std::size_t kMaxClasses = 100;

// Width of a table column that holds the given names and numbers printed with "%.6g" (at most 13
// characters, as in -1.23457e-308), with at least two blanks in front.
int column_width(const std::vector<std::string>& names) {
    std::size_t width = 15;
    for (const std::string& name : names) width = std::max(width, name.size() + 2);
    return static_cast<int>(width);
}

// Text as wide as the column or wider comes back whole: the table loses its alignment but no
// characters. The test also keeps the unsigned subtraction from wrapping round.
std::string pad_left(const std::string& text, int width) {
    return text.size() >= static_cast<std::size_t>(width) ? text : std::string(width - text.size(), ' ') + text;
}

std::string pad_right(const std::string& text, int width) {
    return text.size() >= static_cast<std::size_t>(width) ? text : text + std::string(width - text.size(), ' ');
}

std::string plural(int count, const char* word) { return format("%d %s%s", count, word, count == 1 ? "" : "s"); }

// Prints one line per component count and one column per structure. ibest and jbest count from 1,
// while the loops count from 0.
void write_selection(std::FILE* out, const FitRequest& request, const FitResult& r) {
    const std::size_t ng = request.gs.size();
    std::fprintf(out, "Model choice by BIC (smaller is better) over %zu model%s; * marks the chosen one\n",
                 ng * request.ncovs.size(), ng * request.ncovs.size() == 1 ? "" : "s");
    std::string line = "  " + pad_left("g", 5);
    for (int ncov : request.ncovs) line += pad_left(structure_label(ncov), 20);
    std::fprintf(out, "%s\n", line.c_str());
    for (std::size_t i = 0; i < ng; ++i) {
        line = "  " + pad_left(format("%d", request.gs[i]), 5);
        for (std::size_t j = 0; j < request.ncovs.size(); ++j) {
            // The tables hold all component counts of the first structure, then those of the
            // second, and so on. With 3 counts, the second count (i = 1) under the third structure
            // (j = 2) is cell 2 * 3 + 1 = 7.
            const std::size_t cell = j * ng + i;
            const bool chosen = static_cast<int>(i + 1) == r.ibest && static_cast<int>(j + 1) == r.jbest;
            // A status of zero or less has a BIC to show; a positive one means there is no fit,
            // and the status is printed in its place.
            const std::string text =
                r.sttab[cell] <= 0 ? format("%.4f", r.bictab[cell]) : format("no fit (%d)", r.sttab[cell]);
            // Cells that were not chosen get two blanks where the chosen one has " *", so the
            // numbers stay aligned.
            line += pad_left(text + (chosen ? " *" : "  "), 20);
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fprintf(out, "\n");
}

// The degrees of freedom the library used (after its ceiling), as it reports them.
double used_dof(const FitRequest& q, const FitResult& r) {
    const double used = r.rinfo[MVMIX_RINFO_DOF - 1];
    // Without a positive value from the library the requested one is used. That reads the optional
    // q.dof, so callers must check that it is set, as write_header() and summary_json() do.
    return used > 0.0 ? used : *q.dof;
}

void write_header(std::FILE* out, const Dataset& data, const FitRequest& q, const FitResult& r) {
    std::fprintf(out, "Mixture fit of %s\n", data.source.c_str());
    std::fprintf(out, "  observations  n = %d\n", data.n);
    std::fprintf(out, "  variables     p = %d\n", data.p);
    // The strings made by format() and plural() in these calls are temporaries that live until the
    // fprintf() statement ends. Their c_str() pointers must not be kept in a variable beyond that.
    std::fprintf(out, "  components    g = %d, %s\n", r.g,
                 q.dof ? format("multivariate t with %g degrees of freedom", used_dof(q, r)).c_str()
                       : "multivariate normal");
    std::fprintf(out, "  structure     %s: %s\n", structure_label(r.ncov).c_str(), structure_name(r.ncov));
    // weights and weights_name must be set together, since the name is read without a test of its
    // own; the same holds for known and known_name below.
    if (data.weights) {
        double total = 0.0;
        for (double w : *data.weights) total += w;
        std::fprintf(out, "  weights       column %s, total %.6g\n", quoted(*data.weights_name).c_str(), total);
    }
    if (data.known) {
        int classified = 0;
        // Only values of 1 or more name a component; a row with 0 or a negative value counts as
        // not classified in advance.
        for (std::int32_t k : *data.known) classified += k >= 1 ? 1 : 0;
        std::fprintf(out, "  known         column %s, %s of %d classified\n", quoted(*data.known_name).c_str(),
                     plural(classified, "row").c_str(), data.n);
    }
    // With a single component the start settings and the counts of failed or collapsed starts are
    // left out.
    if (r.g == 1) {
        std::fprintf(out, "  starts        none needed for one component\n");
    } else {
        std::fprintf(out,
                     "  starts        %d random starts (seed %d) on %s, each at most %d iterations to %g; "
                     "best: start %d\n",
                     r.in(MVMIX_INFO_STARTS), q.seed, plural(r.in(MVMIX_INFO_START_ROWS), "row").c_str(),
                     effective_iopt(q, MVMIX_IOPT_START_ITER), effective_ropt(q, MVMIX_ROPT_START_TOL),
                     r.in(MVMIX_INFO_BEST));
        std::fprintf(out, "                %d failed, %d set aside with a collapsed component\n",
                     r.in(MVMIX_INFO_FAILED), r.in(MVMIX_INFO_COLLAPSED));
    }
    std::fprintf(out, "  final fit     tolerance %g, at most %d iterations: %s, status %d\n",
                 effective_ropt(q, MVMIX_ROPT_TOL), effective_iopt(q, MVMIX_IOPT_MAX_ITER),
                 plural(r.in(MVMIX_INFO_ITERATIONS), "iteration").c_str(), r.status);
    // A count above 1 means that earlier final fits did not succeed, so the line appears only then
    // and an ordinary report stays short.
    if (r.in(MVMIX_INFO_FINAL_FITS) > 1)
        std::fprintf(out, "                %d final fits: the better starts' final fits failed or collapsed\n",
                     r.in(MVMIX_INFO_FINAL_FITS));
    std::fprintf(out, "  coordinates   %s; %s\n",
                 r.in(MVMIX_INFO_SCALED) ? "standardised (results in data units)" : "data units",
                 plural(r.in(MVMIX_INFO_THREADS), "thread").c_str());
    const double reg = effective_ropt(q, MVMIX_ROPT_REG);
    if (reg > 0.0) std::fprintf(out, "  floor         %g added to every variance\n", reg);
    if (data.missing_cells > 0)
        std::fprintf(out,
                     "  missing       %ld value%s in %ld row%s, fitted by EM (observed-data log-likelihood)\n",
                     data.missing_cells, data.missing_cells == 1 ? "" : "s", data.missing_rows,
                     data.missing_rows == 1 ? "" : "s");
    if (!data.ignored.empty()) {
        std::string list;
        // The separator is chosen by whether the list is still empty, so names a and b give a
        // comma between them and none at either end.
        for (const std::string& name : data.ignored) list += (list.empty() ? "" : ", ") + quoted(name);
        std::fprintf(out, "  not used      %s\n", list.c_str());
    }
    std::fprintf(out, "\n");
    std::fprintf(out, "  log-likelihood  %.6f\n", r.loglik);
    std::fprintf(out, "  AIC             %.6f\n", r.aic);
    std::fprintf(out, "  BIC             %.6f\n", r.bic);
    if (r.in(MVMIX_INFO_FLOORED) > 0)
        std::fprintf(out,
                     "  (the E-step's distance floor set the log density of %s; without it the "
                     "log-likelihood is %.6f)\n",
                     plural(r.in(MVMIX_INFO_FLOORED), "row").c_str(), r.rin(MVMIX_RINFO_EXACT_LOGLIK));
}

// comp counts from 1, as the arguments of r.mean() and r.cov() do, while prop is a plain vector
// and needs comp - 1. size is the number of rows labelled with this component, which need not
// match the proportion.
void write_component(std::FILE* out, const Dataset& data, const FitResult& r, int comp, int size) {
    const int p = data.p;
    std::vector<std::string> names;
    // Widths are measured on the printable form, because that is what gets printed and it can
    // differ in length from the raw name.
    for (const std::string& name : data.names) names.push_back(printable(name));
    const int width = column_width(names);
    const int label_width = std::max(width, 14);

    std::fprintf(out, "\nComponent %d: proportion %.6f, %d observation%s classified\n", comp, r.prop[comp - 1],
                 size, size == 1 ? "" : "s");
    std::string line = "  " + pad_right("", label_width);
    for (const std::string& name : names) line += pad_left(name, width);
    std::fprintf(out, "%s\n", line.c_str());
    line = "  " + pad_right("mean", label_width);
    for (int k = 1; k <= p; ++k) line += pad_left(format("%.6g", r.mean(comp, k)), width);
    std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "  covariance\n");
    for (int row = 1; row <= p; ++row) {
        // Row names are indented by two blanks to sit under "covariance". They still fit, because
        // column_width() leaves two characters beyond the longest name.
        line = "  " + pad_right("  " + names[row - 1], label_width);
        for (int col = 1; col <= p; ++col) line += pad_left(format("%.6g", r.cov(comp, row, col)), width);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// Rows: the known classes in order of first appearance; columns: the fitted components.
void write_cross_table(std::FILE* out, const Dataset& data, const FitResult& r, bool any_unclassified) {
    std::vector<std::string> classes;
    std::unordered_map<std::string, int> index_of;
    std::vector<int> class_of(data.n);
    for (int i = 0; i < data.n; ++i) {
        // try_emplace() leaves an existing entry alone, so a class keeps the index of its first
        // appearance. The size is read before the push_back(), which makes it the position the new
        // class is about to take: values b, a, b get indices 0, 1, 0.
        const auto [it, added] = index_of.try_emplace(data.classes[i], static_cast<int>(classes.size()));
        if (added) classes.push_back(data.classes[i]);
        class_of[i] = it->second;
    }
    // The test waits until all rows are read, so that the message can give the exact number of
    // different values. It comes before the count table is allocated, which keeps an identifier
    // column from creating a huge one.
    if (classes.size() > kMaxClasses) {
        std::fprintf(out, "\nKnown classes (%s): %zu different values, too many to tabulate\n",
                     quoted(*data.class_name).c_str(), classes.size());
        return;
    }
    // Column 0 exists only when some row is unclassified. For three components that gives 4
    // columns starting at label 0, or 3 starting at label 1.
    const int first = any_unclassified ? 0 : 1;
    const int ncols = r.g + 1 - first;
    std::vector<long> counts(classes.size() * ncols, 0);
    for (int i = 0; i < data.n; ++i) {
        // Labels outside 0 to g count as 0, the same rule as in label_counts(). The two must
        // agree: any_unclassified comes from there, and a label 0 without a column 0 would index
        // one place too low.
        const int label = r.label[i] >= 0 && r.label[i] <= r.g ? r.label[i] : 0;
        // Counts are stored class by class. With 4 columns starting at 0, class index 2 and label
        // 1 land in 2 * 4 + 1 = 9.
        ++counts[class_of[i] * ncols + (label - first)];
    }

    std::size_t label_width = 8;
    for (const std::string& c : classes) label_width = std::max(label_width, printable(c).size() + 2);
    // No count can exceed n, so the digits of n plus two blanks are enough: n = 12345 gives a
    // width of 7. The minimum is 6.
    const int width = std::max(6, static_cast<int>(format("%d", data.n).size()) + 2);
    std::fprintf(out, "\nKnown classes (%s) against the fitted components%s\n", quoted(*data.class_name).c_str(),
                 any_unclassified ? " (0: unclassified)" : "");
    std::string line = "  " + pad_right("", static_cast<int>(label_width));
    for (int j = first; j <= r.g; ++j) line += pad_left(format("%d", j), width);
    std::fprintf(out, "%s\n", line.c_str());
    for (std::size_t c = 0; c < classes.size(); ++c) {
        // An empty class value is a class like any other and gets a visible name. Its 7 characters
        // fit the minimum label width of 8.
        const std::string name = classes[c].empty() ? "(empty)" : printable(classes[c]);
        line = "  " + pad_right(name, static_cast<int>(label_width));
        for (int j = 0; j < ncols; ++j) line += pad_left(format("%ld", counts[c * ncols + j]), width);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// Returns g + 1 counts: entry c holds the rows of component c, and entry 0 takes the rows whose
// label is 0 or out of range. The counts therefore add up to the number of labels.
std::vector<int> label_counts(const std::vector<std::int32_t>& label, int g) {
    std::vector<int> sizes(g + 1, 0);
    for (std::int32_t l : label) ++sizes[l >= 0 && l <= g ? l : 0];
    return sizes;
}

}  // namespace

// The counts are made once and passed on, so the component headings, the line on unclassified rows
// and column 0 of the class table agree. The class table is written only if the data have a class
// column.
void write_report(std::FILE* out, const Dataset& data, const FitRequest& request, const FitResult& r) {
    if (request.selects()) write_selection(out, request, r);
    write_header(out, data, request, r);
    const std::vector<int> sizes = label_counts(r.label, r.g);
    for (int comp = 1; comp <= r.g; ++comp) write_component(out, data, r, comp, sizes[comp]);
    if (sizes[0] > 0)
        std::fprintf(out, "\n%d observation%s classified in no component\n", sizes[0], sizes[0] == 1 ? "" : "s");
    if (data.class_name) write_cross_table(out, data, r, sizes[0] > 0);
}

void write_prediction_report(std::FILE* out, const Dataset& newdata, const Prediction& pr) {
    const std::vector<int> sizes = label_counts(pr.label, pr.g);
    std::fprintf(out, "\nNew rows of %s: %d, log-likelihood %.6f\n", newdata.source.c_str(), pr.n, pr.loglik);
    std::string line = "  classified";
    // Components without any row are listed too, with a count of 0, whereas "none" appears only
    // when some row has no component.
    for (int comp = 1; comp <= pr.g; ++comp) line += format("  %d: %d", comp, sizes[comp]);
    if (sizes[0] > 0) line += format("  none: %d", sizes[0]);
    std::fprintf(out, "%s\n", line.c_str());
}

// ---------------------------------------------------------------------------------------------
// Files for programs
// ---------------------------------------------------------------------------------------------

namespace {

// A double with 17 significant digits (it reads back as the same double); null when not finite.
std::string json_number(double v) { return std::isfinite(v) ? format("%.17g", v) : "null"; }

// CSV has no null, so values that are not finite are spelled out and NaN stays distinct from the
// infinities; json_number() merges them into null. NaN is tested first because it fails both
// isinf() and the sign comparison.
std::string csv_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    return format("%.17g", v);
}

std::string json_string(std::string_view text) { return json_quoted(text); }

// element(k) is called with k from 0 to count - 1 and must return finished JSON text, which is
// inserted as it is. A count of 0 gives "[]", and nested calls build a matrix as an array of
// arrays.
template <typename F>
std::string json_array(int count, F element) {
    std::string out = "[";
    for (int k = 0; k < count; ++k) out += (k ? ", " : "") + element(k);
    return out + "]";
}

}  // namespace

// Row numbers in the output start at 1. posterior() takes that number directly, but the label
// vector needs i - 1.
std::string rows_csv(const FitResult& r) {
    std::string out = "row,label";
    for (int comp = 1; comp <= r.g; ++comp) out += format(",tau%d", comp);
    out += "\n";
    for (int i = 1; i <= r.n; ++i) {
        out += format("%d,%d", i, r.label[i - 1]);
        for (int comp = 1; comp <= r.g; ++comp) {
            out += ',';
            out += csv_number(r.posterior(i, comp));
        }
        out += "\n";
    }
    return out;
}

namespace {

// A CSV field: as it is, or in double quotes (a quote doubled) when it holds a separator, a quote
// or a line break.
std::string csv_text(const std::string& text) {
    // The set goes beyond the comma used here: a name with a blank, a colon or a semicolon is
    // quoted as well. A name made of a, a double quote and b comes out with the inner quote
    // doubled and a quote at each end. An empty name stays empty.
    if (text.find_first_of(",;|:\t\"\r\n ") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string imputed_csv(const Dataset& data, const std::vector<double>& x) {
    std::string out;
    for (int k = 0; k < data.p; ++k) {
        if (k) out += ',';
        out += csv_text(data.names[k]);
    }
    out += "\n";
    for (int i = 0; i < data.n; ++i) {
        for (int k = 0; k < data.p; ++k) {
            if (k) out += ',';
            // x holds one variable after another with n values each, so the file's rows are
            // gathered across columns: with n = 100, variable index 2 and row index 5 read element
            // 205. The cast makes the product std::size_t, so a large table does not overflow int.
            out += csv_number(x[static_cast<std::size_t>(k) * data.n + i]);
        }
        out += "\n";
    }
    return out;
}

// label and logdens hold one value per row, and tau holds n values per component, one component
// after another. With 50 rows, component 2 of row 3 is element 1 * 50 + 2 = 52.
std::string prediction_csv(const Prediction& pr) {
    std::string out = "row,label,logdens";
    for (int comp = 1; comp <= pr.g; ++comp) out += format(",tau%d", comp);
    out += "\n";
    for (int i = 1; i <= pr.n; ++i) {
        out += format("%d,%d,%s", i, pr.label[i - 1], csv_number(pr.logdens[i - 1]).c_str());
        for (int comp = 1; comp <= pr.g; ++comp) {
            out += ',';
            out += csv_number(pr.tau[static_cast<std::size_t>(comp - 1) * pr.n + (i - 1)]);
        }
        out += "\n";
    }
    return out;
}

// Builds the object by appending text in a fixed order. Each member before "components" ends with
// its own comma, "components" ends without one, and the optional "predict" brings a leading comma.
// A new member therefore belongs before "components", or must follow the pattern of "predict". pr
// may be null, and then "predict" is left out.
std::string summary_json(const Dataset& data, const FitRequest& q, const FitResult& r, const Prediction* pr) {
    const auto ints = [](const std::vector<int>& v) {
        return json_array(static_cast<int>(v.size()), [&](int k) { return format("%d", v[k]); });
    };
    std::string j = "{\n";
    j += format("  \"format\": \"%s\",\n  \"format_version\": %d,\n", kModelFormat, kModelFormatVersion);
    j += "  \"program_version\": " + json_string(kProgramVersion) + ",\n";
    j += "  \"source\": " + json_string(data.source) + ",\n";
    j += format("  \"n\": %d,\n  \"p\": %d,\n", data.n, data.p);
    j += "  \"variables\": " + json_array(data.p, [&](int k) { return json_string(data.names[k]); }) + ",\n";
    j += format("  \"g\": %d,\n  \"ncov\": %d,\n  \"structure\": \"%s\",\n  \"model\": \"%s\",\n", r.g, r.ncov,
                structure_short_name(r.ncov), structure_model_name(r.ncov));
    // This value comes from the requested option, with its default filled in, while "scaled" under
    // "info" is what the library reports.
    j +=
        format("  \"coordinates\": \"%s\",\n", effective_iopt(q, MVMIX_IOPT_SCALE) == 1 ? "data" : "standardised");
    // q.dof decides both members, so normal components always come with a null "dof", and
    // used_dof() is called only when there is a value to fall back on.
    j += "  \"distribution\": " + std::string(q.dof ? "\"t\"" : "\"normal\"") + ",\n";
    j += "  \"dof\": " + (q.dof ? json_number(used_dof(q, r)) : std::string("null")) + ",\n";
    j += format("  \"seed\": %d,\n  \"status\": %d,\n", q.seed, r.status);
    // What the library reports it used: the seed, the largest degrees of freedom after its ceiling
    // (0 for normal components) and the covariance floor.
    j += format("  \"used\": {\"seed\": %d, \"dof\": %s, \"reg\": %s},\n", r.in(MVMIX_INFO_SEED),
                json_number(r.rin(MVMIX_RINFO_DOF)).c_str(), json_number(r.rin(MVMIX_RINFO_REG)).c_str());
    j += "  \"loglik\": " + json_number(r.loglik) + ",\n";
    j += "  \"exact_loglik\": " + json_number(r.rin(MVMIX_RINFO_EXACT_LOGLIK)) + ",\n";
    j += "  \"aic\": " + json_number(r.aic) + ",\n  \"bic\": " + json_number(r.bic) + ",\n";
    j += format("  \"missing_cells\": %ld,\n  \"missing_rows\": %ld,\n", data.missing_cells, data.missing_rows);
    j += format(
        "  \"info\": {\"starts\": %d, \"failed\": %d, \"collapsed\": %d, \"best\": %d, "
        "\"iterations\": %d, \"em_status\": %d, \"component\": %d, \"floored\": %d, \"notes\": %d, "
        "\"scaled\": %d, \"start_rows\": %d, \"final_fits\": %d, \"threads\": %d},\n",
        r.in(MVMIX_INFO_STARTS), r.in(MVMIX_INFO_FAILED), r.in(MVMIX_INFO_COLLAPSED), r.in(MVMIX_INFO_BEST),
        r.in(MVMIX_INFO_ITERATIONS), r.in(MVMIX_INFO_EM_STATUS), r.in(MVMIX_INFO_COMPONENT),
        r.in(MVMIX_INFO_FLOORED), r.in(MVMIX_INFO_NOTES), r.in(MVMIX_INFO_SCALED), r.in(MVMIX_INFO_START_ROWS),
        r.in(MVMIX_INFO_FINAL_FITS), r.in(MVMIX_INFO_THREADS));
    j += "  \"start_loglik\": " + json_number(r.rin(MVMIX_RINFO_START_LOGLIK)) + ",\n";
    j += "  \"smallest_eigenvalue\": " + json_number(r.rin(MVMIX_RINFO_EIGENVALUE)) + ",\n";
    j += "  \"smallest_weight\": " + json_number(r.rin(MVMIX_RINFO_WEIGHT)) + ",\n";
    // The names are matched to note_counts by position, so their order is part of the format. The
    // loop bound of 8 has to change together with this list.
    static const char* const kNoteNames[] = {"repair",   "failed_start", "inversion", "rank",
                                             "singular", "collapsed",    "floor",     "fallback"};
    j += "  \"notes\": {";
    for (int k = 0; k < 8; ++k) j += format("%s\"%s\": %d", k ? ", " : "", kNoteNames[k], r.note_counts[k]);
    j += "},\n";
    if (q.selects()) {
        const int ng = static_cast<int>(q.gs.size()), nn = static_cast<int>(q.ncovs.size());
        // Turns a table stored by structure into one array per component count, each with one
        // entry per structure. For 2 counts and 3 structures, the first inner array takes cells 0,
        // 2 and 4. cell is a callable that formats one entry, so BIC, log-likelihood and status
        // share the layout.
        const auto table = [&](auto cell) {
            return json_array(ng, [&](int i) { return json_array(nn, [&](int c) { return cell(c * ng + i); }); });
        };
        j += "  \"selection\": {\"g\": " + ints(q.gs) + ", \"ncov\": " + ints(q.ncovs) + ",\n";
        j += "    \"bic\": " + table([&](int c) { return json_number(r.bictab[c]); }) + ",\n";
        j += "    \"loglik\": " + table([&](int c) { return json_number(r.lltab[c]); }) + ",\n";
        j += "    \"status\": " + table([&](int c) { return format("%d", r.sttab[c]); }) + "},\n";
    }
    std::vector<int> sizes(r.g + 1, 0);
    // Follows the rule of label_counts(), so that "classified" equals the number in the printed
    // report. Entry 0 is counted but not written.
    for (std::int32_t l : r.label) ++sizes[l >= 0 && l <= r.g ? l : 0];
    j += "  \"components\": [";
    // A fit without parameters gives an empty array, and prop, mean and cov are not read.
    if (r.has_parameters()) {
        for (int comp = 1; comp <= r.g; ++comp) {
            j += comp > 1 ? ",\n    {" : "\n    {";
            j += "\"proportion\": " + json_number(r.prop[comp - 1]) + format(", \"classified\": %d", sizes[comp]);
            // json_array() counts from 0 while mean() and cov() count from 1, hence the + 1 on
            // each index. The covariance is written in full, both triangles included, as one inner
            // array per row.
            j += ", \"mean\": " + json_array(data.p, [&](int k) { return json_number(r.mean(comp, k + 1)); });
            j += ", \"covariance\": " + json_array(data.p, [&](int a) {
                     return json_array(data.p, [&](int b) { return json_number(r.cov(comp, a + 1, b + 1)); });
                 });
            j += "}";
        }
        j += "\n  ";
    }
    j += "]";
    if (pr) {
        j += format(",\n  \"predict\": {\"n\": %d, \"status\": %d, \"loglik\": %s}", pr->n, pr->status,
                    json_number(pr->loglik).c_str());
    }
    j += "\n}\n";
    return j;
}

}  // namespace mvmix_fit
