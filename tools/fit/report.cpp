/*
 * Prints a fit as plain text: the settings and criteria, one block per component, the number of
 * unclassified rows, and a table of known classes against components when the data has a class
 * column. write_report drives this and first counts the rows per label, because the component
 * blocks and the table both depend on those counts. Labels outside 1..g are counted as 0,
 * unclassified, and write_cross_table has to apply the same rule. Lines are built as strings from
 * padded cells, so headings and numbers align only while they use the same widths.
 */
#include "report.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "text.hpp"

namespace mvmix_fit {

// The cases follow the numbering of --ncov. The strings are literals, so the caller neither frees
// nor copies them.
const char* structure_name(int ncov) {
    switch (ncov) {
    case 1: return "one unrestricted covariance matrix shared by all components";
    case 2: return "one unrestricted covariance matrix per component";
    case 3: return "one diagonal covariance matrix shared by all components";
    case 4: return "one diagonal covariance matrix per component";
    default: return "unknown";
    }
}

namespace {

// A class column with more values than this is an identifier rather than a classification.
constexpr std::size_t kMaxClasses = 100;

// Width of a table column that holds the given names and numbers printed with "%.6g" (at most 13
// characters, as in -1.23457e-308), with at least two blanks in front.
int column_width(const std::vector<std::string>& names) {
    // 15 is those 13 characters plus the two blanks. A name of 20 characters widens the columns to
    // 22.
    std::size_t width = 15;
    for (const std::string& name : names) width = std::max(width, name.size() + 2);
    return static_cast<int>(width);
}

// Text that is already wide enough is returned whole, not cut, which also keeps the unsigned
// subtraction from wrapping. "1.5" at width 6 gets three blanks in front.
std::string pad_left(const std::string& text, int width) {
    return text.size() >= static_cast<std::size_t>(width)
               ? text : std::string(width - text.size(), ' ') + text;
}

std::string pad_right(const std::string& text, int width) {
    return text.size() >= static_cast<std::size_t>(width)
               ? text : text + std::string(width - text.size(), ' ');
}

void write_header(std::FILE* out, const Dataset& data, const FitSettings& s, const FitResult& r) {
    std::fprintf(out, "Mixture fit of %s\n", data.source.c_str());
    std::fprintf(out, "  observations  n = %d\n", data.n);
    std::fprintf(out, "  variables     p = %d\n", data.p);
    // The string made by format lives until the end of the full expression, so its c_str() stays
    // valid during the call.
    std::fprintf(out, "  components    g = %d, %s\n", s.g,
                 s.dof ? format("multivariate t with %g degrees of freedom", *s.dof).c_str()
                       : "multivariate normal");
    std::fprintf(out, "  structure     %d (%s)\n", s.ncov, structure_name(s.ncov));
    // fit_mixture runs the search only for more than one component, so a count of 0 stands for g =
    // 1. Otherwise best_start is at least 1 here, because fit_mixture throws when no start was
    // kept.
    if (r.search.starts_run == 0) {
        std::fprintf(out, "  starts        none needed for one component\n");
    } else {
        std::fprintf(out, "  starts        %d random partitions (seed %llu), best: start %d\n",
                     r.search.starts_run, static_cast<unsigned long long>(s.seed),
                     r.search.best_start);
        std::fprintf(out, "                %d failed, %d set aside with a collapsed component\n",
                     r.search.starts_failed, r.search.starts_degenerate);
    }
    std::fprintf(out, "  final fit     tolerance %g, at most %d iterations, status %d\n", s.tol,
                 s.max_iter, r.status);
    if (!data.ignored.empty()) {
        std::string list;
        for (const std::string& name : data.ignored) list += (list.empty() ? "" : ", ") + quoted(name);
        std::fprintf(out, "  not used      %s\n", list.c_str());
    }
    std::fprintf(out, "\n");
    // final_fit sets all three to NaN when the estimates from the starting grouping fail.
    std::fprintf(out, "  log-likelihood  %.6f\n", r.loglik);
    std::fprintf(out, "  AIC             %.6f\n", r.aic);
    std::fprintf(out, "  BIC             %.6f\n", r.bic);
}

// comp counts from 1, hence the comp - 1 below. size counts rows by their label while the
// proportion comes from the fit, so n times the proportion need not equal size.
void write_component(std::FILE* out, const Dataset& data, const FitSettings& s, const FitResult& r,
                     int comp, int size) {
    const int p = data.p;
    std::vector<std::string> names;
    // Widths are measured on the printable form, since that is what gets printed.
    for (const std::string& name : data.names) names.push_back(printable(name));
    const int width = column_width(names);
    // width already covers the longest name plus two blanks, which is just what the indented row
    // labels of the covariance take.
    const int label_width = std::max(width, 14);

    std::fprintf(out, "\nComponent %d: proportion %.6f, %d observation%s classified\n", comp,
                 r.prop[comp - 1], size, size == 1 ? "" : "s");
    std::string line = "  " + pad_right("", label_width);
    for (const std::string& name : names) line += pad_left(name, width);
    std::fprintf(out, "%s\n", line.c_str());
    line = "  " + pad_right("mean", label_width);
    for (int k = 1; k <= p; ++k) line += pad_left(format("%.6g", r.mean(s.g, k, comp)), width);
    std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "  covariance\n");
    for (int row = 1; row <= p; ++row) {
        line = "  " + pad_right("  " + names[row - 1], label_width);
        for (int col = 1; col <= p; ++col)
            line += pad_left(format("%.6g", r.cov(s.g, p, comp, row, col)), width);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// Rows: the known classes in order of first appearance; columns: the fitted components.
void write_cross_table(std::FILE* out, const Dataset& data, const FitSettings& s,
                       const FitResult& r, bool any_unclassified) {
    std::vector<std::string> classes;
    std::unordered_map<std::string, int> index_of;
    std::vector<int> class_of(data.n);
    for (int i = 0; i < data.n; ++i) {
        // The size before the push is the index the new class will get; a known class keeps its
        // first one. The values a, a, b give 0, 0, 1.
        const auto [it, added] = index_of.try_emplace(data.classes[i], static_cast<int>(classes.size()));
        if (added) classes.push_back(data.classes[i]);
        class_of[i] = it->second;
    }
    // Checked after the whole column has been read, so that the message can give the full number
    // of values. Exactly 100 are still tabulated.
    if (classes.size() > kMaxClasses) {
        std::fprintf(out, "\nKnown classes (%s): %zu different values, too many to tabulate\n",
                     quoted(*data.class_name).c_str(), classes.size());
        return;
    }
    // Column 0 exists only when some row is unclassified. With g = 3 there are then 4 columns,
    // otherwise 3.
    const int first = any_unclassified ? 0 : 1;
    const int ncols = s.g + 1 - first;
    std::vector<long> counts(classes.size() * ncols, 0);
    for (int i = 0; i < data.n; ++i) {
        const int label = r.label[i] >= 0 && r.label[i] <= s.g ? r.label[i] : 0;
        // Row by row layout: with 3 columns and first = 1, class 2 with label 3 lands at 2 * 3 + 2
        // = 8. If any_unclassified were false while a row had label 0, the column would be -1, so
        // the flag must come from the same rule as in write_report.
        ++counts[class_of[i] * ncols + (label - first)];
    }

    // The minimum of 8 leaves room for "(empty)", which the loop does not measure.
    std::size_t label_width = 8;
    for (const std::string& c : classes) label_width = std::max(label_width, printable(c).size() + 2);
    // No count exceeds n, so the digits of n plus two blanks suffice: 150 rows give the minimum 6,
    // 100000 rows give 8.
    const int width = std::max(6, static_cast<int>(format("%d", data.n).size()) + 2);
    std::fprintf(out, "\nKnown classes (%s) against the fitted components%s\n",
                 quoted(*data.class_name).c_str(), any_unclassified ? " (0: unclassified)" : "");
    std::string line = "  " + pad_right("", static_cast<int>(label_width));
    for (int j = first; j <= s.g; ++j) line += pad_left(format("%d", j), width);
    std::fprintf(out, "%s\n", line.c_str());
    for (std::size_t c = 0; c < classes.size(); ++c) {
        const std::string name = classes[c].empty() ? "(empty)" : printable(classes[c]);
        line = "  " + pad_right(name, static_cast<int>(label_width));
        for (int j = 0; j < ncols; ++j) line += pad_left(format("%ld", counts[c * ncols + j]), width);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace

void write_report(std::FILE* out, const Dataset& data, const FitSettings& s, const FitResult& r) {
    write_header(out, data, s, r);
    // Entry 0 collects the unclassified rows and entries 1..g the components, hence g + 1 entries.
    std::vector<int> sizes(s.g + 1, 0);
    for (std::int32_t label : r.label) ++sizes[label >= 0 && label <= s.g ? label : 0];
    for (int comp = 1; comp <= s.g; ++comp) write_component(out, data, s, r, comp, sizes[comp]);
    if (sizes[0] > 0)
        std::fprintf(out, "\n%d observation%s classified in no component\n", sizes[0],
                     sizes[0] == 1 ? "" : "s");
    // write_cross_table dereferences class_name without a test of its own, so this check must stay
    // in front of it.
    if (data.class_name) write_cross_table(out, data, s, r, sizes[0] > 0);
}

}  // namespace mvmix_fit
