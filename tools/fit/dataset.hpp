// The data of a fit, taken from a CSV table: the numeric columns as a column-major n by p matrix,
// and optionally one column of known classes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "csv_table.hpp"

namespace mvmix_fit {

struct Dataset {
    std::string source;                  // how to name the table in the report
    int n = 0;
    int p = 0;
    std::vector<std::string> names;      // the p variable names
    std::vector<double> x;               // x(i,k) at x[(k-1)*n + (i-1)]
    std::optional<std::string> class_name;
    std::vector<std::string> classes;    // n known classes when class_name is set
    std::vector<std::string> ignored;    // text columns that are neither fitted nor the class

    double at(int i, int k) const { return x[static_cast<std::size_t>(k - 1) * n + (i - 1)]; }
};

// How a field reads as a number: plain decimal notation, optionally signed, with an optional
// exponent ("inf", "nan", hexadecimal and empty fields are not numbers).
enum class NumberKind { NotNumber, Number, OutOfRange };
NumberKind parse_number(const std::string& field, double& value);

// Chooses the columns (every numeric one, or those named by `columns`; the class column given by
// `class_column` or the first column without numbers) and converts them. Every problem throws
// Failure with status kExitBadInput naming the line and the column.
Dataset make_dataset(const CsvTable& table, const std::string& source,
                     const std::vector<std::string>& columns,
                     const std::optional<std::string>& class_column);

// The 1-based index among `names` of a variable given by name or by 1-based number; 0 if none.
int find_column(const std::vector<std::string>& names, const std::string& key);

}  // namespace mvmix_fit
