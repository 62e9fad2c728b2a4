// The rows of data with holes grouped by their pattern of missing coordinates: the refusals of the
// data, the patterns in order of their first row, the data copied into pattern order.
#include <cmath>
#include <string>
#include <unordered_map>

#include "base/boundary.hpp"
#include "missing/engine.hpp"

namespace mvmix {

namespace {

// The first infinite cell of x, column by column (row and column 1-based), or false.
bool find_infinite(const Matrix<const double>& x, index_t n, std::int32_t p, std::int32_t& row,
                   std::int32_t& column) {
    for (index_t k = 1; k <= p; ++k)
        for (index_t j = 1; j <= n; ++j)
            if (std::isinf(x(j, k))) {
                row = static_cast<std::int32_t>(j);
                column = static_cast<std::int32_t>(k);
                return true;
            }
    return false;
}

// The pattern of every row into id (numbered in order of first appearance, their sizes in size),
// the patterns' columns into d.patterns and the counts of holes into d.counts. Refuses a row with
// nothing observed (kHolesEmptyRow, row 1-based).
std::int32_t number_patterns(const Matrix<const double>& x, index_t n, std::int32_t p, HoleData& d,
                             std::vector<std::int32_t>& id, std::vector<index_t>& size, std::int32_t& row) {
    id.assign(static_cast<std::size_t>(n), 0);
    std::unordered_map<std::string, std::int32_t> seen;
    std::string key(static_cast<std::size_t>(p), '0');
    for (index_t j = 1; j <= n; ++j) {
        std::int32_t observed = 0;
        for (index_t k = 1; k <= p; ++k) {
            const bool hole = std::isnan(x(j, k));
            key[static_cast<std::size_t>(k - 1)] = hole ? '1' : '0';
            if (hole)
                ++d.counts.missing_cells;
            else
                ++observed;
        }
        if (observed == 0) {
            row = static_cast<std::int32_t>(j);
            return kHolesEmptyRow;
        }
        if (observed < p) ++d.counts.missing_rows;
        auto [it, fresh] = seen.try_emplace(key, static_cast<std::int32_t>(size.size()));
        if (fresh) {
            size.push_back(0);
            HolePattern pat;
            for (std::int32_t k = 0; k < p; ++k)
                (key[static_cast<std::size_t>(k)] == '1' ? pat.mis : pat.obs).push_back(k);
            d.patterns.push_back(std::move(pat));
        }
        id[static_cast<std::size_t>(j - 1)] = it->second;
        ++size[static_cast<std::size_t>(it->second)];
    }
    d.counts.patterns = static_cast<std::int64_t>(d.patterns.size());
    return kHolesOk;
}

// The pattern order from the rows' patterns: each pattern's place, the maps between rows and
// positions, the data and weights in pattern order and the total weight in row order.
void order_rows(const double* x_, const double* wt, const std::vector<std::int32_t>& id,
                const std::vector<index_t>& size, HoleData& d) {
    const index_t n = d.n, p = d.p;
    index_t first = 0;
    for (std::size_t t = 0; t < d.patterns.size(); ++t) {
        d.patterns[t].first = first;
        d.patterns[t].count = size[t];
        first += size[t];
    }
    d.row.assign(static_cast<std::size_t>(n), 0);
    d.pos.assign(static_cast<std::size_t>(n), 0);
    std::vector<index_t> next(d.patterns.size());
    for (std::size_t t = 0; t < d.patterns.size(); ++t) next[t] = d.patterns[t].first;
    for (index_t j = 0; j < n; ++j) {
        const index_t at = next[static_cast<std::size_t>(id[static_cast<std::size_t>(j)])]++;
        d.row[static_cast<std::size_t>(at)] = j;
        d.pos[static_cast<std::size_t>(j)] = at;
    }
    d.z.assign(extent(n, p), 0.0);
    d.w.assign(extent(n), 1.0);
    for (index_t k = 0; k < p; ++k)
        for (index_t at = 0; at < n; ++at)
            d.z[static_cast<std::size_t>(at + k * n)] = x_[d.row[static_cast<std::size_t>(at)] + k * n];
    if (wt)
        for (index_t at = 0; at < n; ++at)
            d.w[static_cast<std::size_t>(at)] = wt[d.row[static_cast<std::size_t>(at)]];
    d.total_weight = 0.0;
    for (index_t j = 0; j < n; ++j) d.total_weight = d.total_weight + (wt ? wt[j] : 1.0);
}

// A column with no observed cell in a row of positive weight (kHolesEmptyColumn) or with fewer
// than two distinct observed values there (kHolesConstantColumn), column 1-based; else kHolesOk.
std::int32_t check_columns_of(const Matrix<const double>& x, const double* wt, index_t n, std::int32_t p,
                              std::int32_t& column) {
    for (index_t k = 1; k <= p; ++k) {
        bool any = false, distinct = false;
        double first_value = 0.0;
        for (index_t j = 1; j <= n && !distinct; ++j) {
            if ((wt && !(wt[j - 1] > 0.0)) || std::isnan(x(j, k))) continue;
            if (!any) {
                any = true;
                first_value = x(j, k);
            } else if (x(j, k) != first_value) {
                distinct = true;
            }
        }
        if (!any || !distinct) {
            column = static_cast<std::int32_t>(k);
            return any ? kHolesConstantColumn : kHolesEmptyColumn;
        }
    }
    return kHolesOk;
}

}  // namespace

std::int32_t group_rows(index_t n, std::int32_t p, const double* x_, const double* wt, bool check_columns,
                        HoleData& d, std::int32_t& row, std::int32_t& column) {
    row = column = 0;
    const Matrix<const double> x(x_, n, p);
    d = HoleData{};
    d.n = n;
    d.p = p;
    if (find_infinite(x, n, p, row, column)) return kHolesNonfinite;
    std::vector<std::int32_t> id;
    std::vector<index_t> size;
    const std::int32_t st = number_patterns(x, n, p, d, id, size, row);
    if (st != kHolesOk) return st;
    order_rows(x_, wt, id, size, d);
    if (!check_columns) return kHolesOk;
    return check_columns_of(x, wt, n, p, column);
}

}  // namespace mvmix
