/*
 * Turns a table of text fields into the numbers of a fit. make_dataset first lets choose_columns
 * give the columns their roles, as 0-based indices, and then converts column by column: fitted
 * ones into one column-major matrix, weights and known components into vectors of their own,
 * classes as plain text. looks_decimal decides what counts as a number both when columns are
 * chosen and when matrix and weight fields are converted, so the two steps agree. Choosing comes
 * first because its result sizes the matrix.
 */
#include "dataset.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "text.hpp"

namespace mvmix_fit {

namespace {

bool all_digits(std::string_view s, std::size_t& i) {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
}

// [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits]
bool looks_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const bool integer_part = all_digits(s, i);
    bool fraction_part = false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction_part = all_digits(s, i);
    }
    // "5." and ".5" pass here, while "." and a sign alone do not.
    if (!integer_part && !fraction_part) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!all_digits(s, i)) return false;
    }
    // Anything left over makes the field text: "12kg" stops at index 2 of 4.
    return i == s.size();
}

std::string column_label(const CsvTable& table, std::size_t c) {
    const std::string& name = table.header[c];
    return name.empty() ? format("%zu", c + 1) : quoted_prefix(name);
}

// True when at least one field of column c reads as a number (in or out of range).
bool has_numbers(const CsvTable& table, std::size_t c) {
    for (const auto& row : table.rows)
        if (looks_decimal(row[c])) return true;
    return false;
}

std::size_t resolve_column(const CsvTable& table, const std::string& key, const char* option) {
    const int k = find_column(table.header, key);
    if (k == 0)
        fail_input(format("%s: the table has no column %s (its columns are 1 to %zu)", option, quoted(key).c_str(),
                          table.header.size()));
    // find_column counts from 1 to leave 0 for "none"; indices in this code count from 0.
    return static_cast<std::size_t>(k - 1);
}

}  // namespace

// value is written only for Number; the other results leave it as it was. The grammar is checked
// first because strtod alone would also take "inf", "0x10" and leading blanks.
NumberKind parse_number(const std::string& field, double& value) {
    if (!looks_decimal(field)) return NumberKind::NotNumber;
    // strtod in the "C" locale (the program never changes it); it accepts every decimal form
    // above. Underflow to zero or a subnormal value is accepted, overflow is not.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    // strtod would stop early at the '.' in a locale with a decimal comma; this test refuses a
    // half-read field.
    if (end != field.c_str() + field.size()) return NumberKind::NotNumber;
    if (!std::isfinite(v)) return NumberKind::OutOfRange;
    value = v;
    return NumberKind::Number;
}

// A name wins over a number, and the first of two equal names wins. With names a, 3, b the key "3"
// gives 2 by name, "1" gives 1 by position and "4" gives 0. The whole key must read as a number,
// so "1x" gives 0 too, as does a value beyond int.
int find_column(const std::vector<std::string>& names, const std::string& key) {
    for (std::size_t c = 0; c < names.size(); ++c)
        if (names[c] == key) return static_cast<int>(c + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (error == std::errc() && end == key.data() + key.size() && number >= 1 &&
        static_cast<std::size_t>(number) <= names.size())
        return number;
    return 0;
}

namespace {

struct ColumnChoice {
    std::vector<std::size_t> fitted;  // in the order they are used
    std::optional<std::size_t> class_index, weights_index, known_index;
    std::vector<std::size_t> ignored;  // text columns that are not the class column
};

// The fitted columns (those named, else every column with numbers) and the class column (the one
// named, else the first remaining column without numbers).
ColumnChoice choose_columns(const CsvTable& table, const ColumnRoles& roles) {
    const std::vector<std::string>& columns = roles.columns;
    const std::size_t ncol = table.header.size();
    ColumnChoice choice;
    std::vector<bool> used(ncol, false);
    if (roles.class_column) {
        choice.class_index = resolve_column(table, *roles.class_column, "--class");
        used[*choice.class_index] = true;
    }
    // Gives an optional role its column and refuses one already taken. The class column is marked
    // earlier, so naming it here as well fails. option + 2 drops the leading dashes: "--weights"
    // becomes "weights".
    const auto take_role = [&](const std::optional<std::string>& key, const char* option,
                               std::optional<std::size_t>& index) {
        if (!key) return;
        const std::size_t c = resolve_column(table, *key, option);
        if (used[c])
            fail_input(format("column %s cannot be both the %s column and another one",
                              column_label(table, c).c_str(), option + 2));
        used[c] = true;
        index = c;
    };
    take_role(roles.weights_column, "--weights", choice.weights_index);
    take_role(roles.known_column, "--known", choice.known_index);
    if (!columns.empty()) {
        for (const std::string& key : columns) {
            const std::size_t c = resolve_column(table, key, "--columns");
            // Tested before used[c] to give a precise message; once used[c] is looked at, only a
            // repeat within --columns can have set it.
            if (choice.class_index && *choice.class_index == c)
                fail_input(format("column %s cannot be both fitted and the class column",
                                  column_label(table, c).c_str()));
            if (choice.weights_index == c || choice.known_index == c)
                fail_input(format("column %s cannot be both fitted and the %s column",
                                  column_label(table, c).c_str(),
                                  choice.weights_index == c ? "weights" : "known"));
            if (used[c]) fail_input(format("--columns names column %s twice", column_label(table, c).c_str()));
            used[c] = true;
            choice.fitted.push_back(c);
        }
    } else {
        for (std::size_t c = 0; c < ncol; ++c) {
            if (used[c] || !has_numbers(table, c)) continue;
            used[c] = true;
            choice.fitted.push_back(c);
        }
    }
    // Free columns without a number are text. Given site, x and note, with numbers only in x and
    // no --class, site becomes the class and note is ignored. A numeric column left out of
    // --columns is passed over and not listed as ignored.
    for (std::size_t c = 0; c < ncol; ++c) {
        if (used[c] || has_numbers(table, c)) continue;
        if (!choice.class_index)
            choice.class_index = c;
        else
            choice.ignored.push_back(c);
    }
    return choice;
}

// Whether a field stands for a missing value: empty, or NA.
bool missing_field(const std::string& field) { return field.empty() || field == "NA"; }

// Column c of the table as numbers, into out[0..n-1]; with missing, an empty or NA field is NaN.
void convert_column(const CsvTable& table, const std::string& source, std::size_t c, double* out,
                    bool missing = false) {
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const std::string& field = table.rows[i][c];
        // Tested before parsing, since neither form is a number; NaN then marks the hole that
        // make_dataset counts.
        if (missing && missing_field(field)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        switch (parse_number(field, out[i])) {
            case NumberKind::Number: break;
            case NumberKind::OutOfRange:
                fail_input(format("%s, line %ld, column %s: %s is too large for a number", source.c_str(),
                                  table.row_lines[i], column_label(table, c).c_str(),
                                  quoted_prefix(field).c_str()));
            case NumberKind::NotNumber:
                fail_input(format("%s, line %ld, column %s: %s is not a number%s", source.c_str(),
                                  table.row_lines[i], column_label(table, c).c_str(),
                                  field.empty() ? "an empty field" : quoted_prefix(field).c_str(),
                                  missing_field(field)
                                      ? " (--missing em fits empty and NA fields as missing values)"
                                      : ""));
        }
    }
}

// The known components of column c: a whole number of at least 1, or -1 (or an empty field) for
// an unclassified row.
std::vector<std::int32_t> convert_known(const CsvTable& table, const std::string& source, std::size_t c) {
    // Starting from -1 lets empty fields be skipped.
    std::vector<std::int32_t> known(table.rows.size(), -1);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const std::string& field = table.rows[i][c];
        if (field.empty()) continue;
        int value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        // from_chars stops at the first character it cannot use, so end must be checked: "2.0"
        // stops at the '.'. It takes no plus sign, so "+1" is refused, as are 0 and values below
        // -1.
        if (error != std::errc() || end != field.data() + field.size() || (value < 1 && value != -1))
            fail_input(
                format("%s, line %ld, column %s: %s is not a component (a whole number from 1, "
                       "or -1 or an empty field for an unclassified row)",
                       source.c_str(), table.row_lines[i], column_label(table, c).c_str(),
                       quoted_prefix(field).c_str()));
        known[i] = value;
    }
    return known;
}

// An unnamed third column is called V3 in the data, while column_label gives messages the bare
// number.
std::string column_name(const CsvTable& table, std::size_t c) {
    return table.header[c].empty() ? format("V%zu", c + 1) : table.header[c];
}

}  // namespace

Dataset make_dataset(const CsvTable& table, const std::string& source, const ColumnRoles& roles) {
    const std::size_t nrow = table.rows.size();
    // n is an int, so the count is checked before the cast narrows it.
    if (nrow > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        fail_input(format("%s has too many rows", source.c_str()));
    const ColumnChoice choice = choose_columns(table, roles);
    if (choice.fitted.empty())
        fail_input(format("%s has no numeric column to fit%s", source.c_str(), separator_hint(table).c_str()));
    if (choice.fitted.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        fail_input(format("%s has too many columns", source.c_str()));

    Dataset d;
    d.source = source;
    d.n = static_cast<int>(nrow);
    d.p = static_cast<int>(choice.fitted.size());
    // Column k fills the nrow values from k * nrow on. With 3 rows, the second row of the second
    // column lies at 1 * 3 + 1 = 4, which is also what at(2, 2) computes.
    d.x.resize(choice.fitted.size() * nrow);
    for (std::size_t k = 0; k < choice.fitted.size(); ++k) {
        d.names.push_back(column_name(table, choice.fitted[k]));
        convert_column(table, source, choice.fitted[k], d.x.data() + k * nrow, roles.missing);
    }
    // Without missing, convert_column has refused empty and NA fields, so x has no NaN to count.
    if (roles.missing)
        for (std::size_t i = 0; i < nrow; ++i) {
            long holes = 0;
            for (std::size_t k = 0; k < choice.fitted.size(); ++k)
                if (std::isnan(d.x[k * nrow + i])) ++holes;
            // A row with two holes adds 2 to missing_cells but 1 to missing_rows.
            d.missing_cells += holes;
            if (holes > 0) ++d.missing_rows;
        }
    if (choice.class_index) {
        d.class_name = column_name(table, *choice.class_index);
        // Labels are copied as they stand, so an empty or NA field is a label like any other here.
        for (const auto& row : table.rows) d.classes.push_back(row[*choice.class_index]);
    }
    for (std::size_t c : choice.ignored) d.ignored.push_back(column_name(table, c));
    if (choice.weights_index) {
        const std::size_t c = *choice.weights_index;
        d.weights_name = column_name(table, c);
        d.weights.emplace(nrow);
        // missing stays false here, so an empty weight is refused even when the fitted columns may
        // have holes.
        convert_column(table, source, c, d.weights->data());
        // The negated test would catch a NaN as well; 0 and -0 pass.
        for (std::size_t i = 0; i < nrow; ++i)
            if (!((*d.weights)[i] >= 0.0))
                fail_input(format("%s, line %ld, column %s: a weight must be at least 0, not %s", source.c_str(),
                                  table.row_lines[i], column_label(table, c).c_str(),
                                  quoted_prefix(table.rows[i][c]).c_str()));
    }
    if (choice.known_index) {
        d.known_name = column_name(table, *choice.known_index);
        d.known = convert_known(table, source, *choice.known_index);
    }
    d.lines = table.row_lines;
    return d;
}

}  // namespace mvmix_fit
