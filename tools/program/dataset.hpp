// The data of a fit, taken from a CSV table: the numeric columns as a column-major n by p matrix,
// and optionally one column of known classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "csv_table.hpp"

namespace mvmix_fit {

struct Dataset {
    std::string source;  // how to name the table in the report
    int n = 0;
    int p = 0;
    std::vector<std::string> names;  // the p variable names
    std::vector<double> x;           // x(i,k) at x[(k-1)*n + (i-1)]
    std::optional<std::string> class_name;
    std::vector<std::string> classes;  // n known classes when class_name is set
    std::vector<std::string> ignored;  // text columns that are neither fitted nor the class
    std::optional<std::string> weights_name, known_name;
    std::optional<std::vector<double>> weights;      // n observation weights
    std::optional<std::vector<std::int32_t>> known;  // n known components, -1 unclassified
    std::vector<long> lines;                         // the line of the file on which each row starts
    long missing_cells = 0, missing_rows = 0;        // NaN cells of x (ColumnRoles::missing) and their rows

    double at(int i, int k) const { return x[static_cast<std::size_t>(k - 1) * n + (i - 1)]; }
};

// How a field reads as a number: plain decimal notation, optionally signed, with an optional
// exponent ("inf", "nan", hexadecimal and empty fields are not numbers).
enum class NumberKind {
    NotNumber,
    Number,
    OutOfRange
};
NumberKind parse_number(const std::string& field, double& value);

// Which columns of a table play which part; none: chosen as described at make_dataset.
struct ColumnRoles {
    std::vector<std::string> columns;  // fitted: names or 1-based numbers
    std::optional<std::string> class_column;
    std::optional<std::string> weights_column;
    std::optional<std::string> known_column;
    bool missing = false;  // an empty or NA field of a fitted column is NaN
};

// Chooses the columns (every numeric one but the weights and known columns, or those named by
// `columns`; the class column given by `class_column` or the first column without numbers) and
// converts them. Weights are numbers of at least 0; a known component is a whole number of at
// least 1, or an empty field or -1 for an unclassified row. Every problem throws Failure with
// status kExitBadInput naming the line and the column.
Dataset make_dataset(const CsvTable& table, const std::string& source, const ColumnRoles& roles);

// The 1-based index among `names` of a variable given by name or by 1-based number; 0 if none.
int find_column(const std::vector<std::string>& names, const std::string& key);

}  // namespace mvmix_fit
