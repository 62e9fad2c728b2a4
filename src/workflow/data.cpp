#include <cmath>

#include "workflow/workflow.hpp"

namespace mvmix {

namespace {

bool counts(const double* wt, index_t j) { return wt == nullptr || wt[j - 1] > 0.0; }

}  // namespace

DataFault check_data(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt) {
    DataFault f;
    for (index_t k = 1; k <= p; ++k)
        for (index_t j = 1; j <= n; ++j)
            if (!std::isfinite(x(j, k))) {
                f.status = MVMIX_FIT_NONFINITE;
                f.row = static_cast<std::int32_t>(j);
                f.column = static_cast<std::int32_t>(k);
                return f;
            }
    index_t first = 0;
    for (index_t j = 1; j <= n && first == 0; ++j)
        if (counts(wt, j)) first = j;
    if (first == 0) return f;
    for (index_t k = 1; k <= p; ++k) {
        bool constant = true;
        for (index_t j = first + 1; j <= n && constant; ++j)
            if (counts(wt, j) && x(j, k) != x(first, k)) constant = false;
        if (constant) {
            f.status = MVMIX_FIT_CONSTANT_COLUMN;
            f.column = static_cast<std::int32_t>(k);
            return f;
        }
    }
    for (index_t k = 2; k <= p; ++k)
        for (index_t c = 1; c < k; ++c) {
            bool equal = true;
            for (index_t j = first; j <= n && equal; ++j)
                if (counts(wt, j) && x(j, k) != x(j, c)) equal = false;
            if (equal) {
                f.status = MVMIX_FIT_DUPLICATE_COLUMN;
                f.column = static_cast<std::int32_t>(k);
                f.other = static_cast<std::int32_t>(c);
                return f;
            }
        }
    return f;
}

void variable_scales(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                     std::vector<double>& mean, std::vector<double>& sd) {
    mean.assign(static_cast<std::size_t>(p), 0.0);
    sd.assign(static_cast<std::size_t>(p), 1.0);
    double total = 0.0;
    for (index_t j = 1; j <= n; ++j) total = total + (wt ? wt[j - 1] : 1.0);
    for (index_t k = 1; k <= p; ++k) {
        double s = 0.0;
        for (index_t j = 1; j <= n; ++j) s = s + (wt ? wt[j - 1] : 1.0) * x(j, k);
        const double m = s / total;
        double q = 0.0;
        for (index_t j = 1; j <= n; ++j) {
            const double d = x(j, k) - m;
            q = q + (wt ? wt[j - 1] : 1.0) * (d * d);
        }
        const double v = std::sqrt(q / total);
        mean[static_cast<std::size_t>(k - 1)] = std::isfinite(m) ? m : 0.0;
        if (v > 0.0 && std::isfinite(v)) sd[static_cast<std::size_t>(k - 1)] = v;
    }
}

}  // namespace mvmix
