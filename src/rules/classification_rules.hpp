// The rule of the hard classification, stated once for the classification (capart_) and for its
// threaded labels-only form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvmix {

// 1e-4 rounded to single precision: a posterior row summing to less is in no component.
inline constexpr double kRowSumThreshold = 9.999999747378752e-05;

// The choice of one posterior row tau(i,1..g), entry j at row[(j - 1) * stride]: the first of the
// largest entries, and the row sum in component order. The maximum starts with component 1 and is
// replaced only by a strictly greater entry: '>' sends ties to the lowest component, and a NaN never
// replaces the choice (a row whose first entry is NaN keeps component 1).
struct RowChoice {
    std::int32_t best;
    double sum;
};
inline RowChoice choose_component(const double* row, std::ptrdiff_t stride, std::ptrdiff_t g) {
    std::int32_t best = 1;
    double top = row[0];
    double sum = 0.0 + top;
    for (std::ptrdiff_t j = 2; j <= g; ++j) {
        const double v = row[(j - 1) * stride];
        const bool greater = v > top;
        best = greater ? static_cast<std::int32_t>(j) : best;
        top = greater ? v : top;
        sum = sum + v;
    }
    return {best, sum};
}

// The label: 0 when the row sum is below the threshold (a NaN sum is not), else the chosen component.
inline std::int32_t label_of(const RowChoice& c) { return c.sum < kRowSumThreshold ? 0 : c.best; }

}  // namespace mvmix
