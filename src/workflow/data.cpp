#include <cmath>

#include "workflow/workflow.hpp"

namespace mvmix {

namespace {

bool counts(const double* wt, index_t j) { return wt == nullptr || wt[j - 1] > 0.0; }

}  // namespace

DataFault check_data(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                     bool regularised) {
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
    if (first == 0 || regularised) return f;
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

namespace {

// The plain sums are kept when their squares stay normal numbers: a standard deviation of at
// least 2^-500 (about 3e-151), below which the squared deviations lose their digits.
constexpr double kPlainSmallest = 0x1p-500;

// Mean and standard deviation of variable k in units of its largest magnitude a, so that no
// square overflows or underflows: m = a (sum w x/a) / W, s = a sqrt(sum w (x/a - m/a)^2 / W).
void scaled_moments(index_t n, index_t k, const Matrix<const double>& x, const double* wt, double total, double& m,
                    double& v) {
    double a = 0.0;
    for (index_t j = 1; j <= n; ++j) a = std::fmax(a, std::fabs(x(j, k)));
    if (!(a > 0.0) || !std::isfinite(a)) return;
    double s = 0.0;
    for (index_t j = 1; j <= n; ++j) s = s + (wt ? wt[j - 1] : 1.0) * (x(j, k) / a);
    const double mu = s / total;
    double q = 0.0;
    for (index_t j = 1; j <= n; ++j) {
        const double d = x(j, k) / a - mu;
        q = q + (wt ? wt[j - 1] : 1.0) * (d * d);
    }
    m = a * mu;
    v = a * std::sqrt(q / total);
}

}  // namespace

std::int32_t variable_scales(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                             std::vector<double>& mean, std::vector<double>& sd) {
    mean.assign(static_cast<std::size_t>(p), 0.0);
    sd.assign(static_cast<std::size_t>(p), 1.0);
    std::int32_t first_scaled = 0;
    double total = 0.0;
    for (index_t j = 1; j <= n; ++j) total = total + (wt ? wt[j - 1] : 1.0);
    for (index_t k = 1; k <= p; ++k) {
        double s = 0.0;
        for (index_t j = 1; j <= n; ++j) s = s + (wt ? wt[j - 1] : 1.0) * x(j, k);
        double m = s / total;
        double q = 0.0;
        for (index_t j = 1; j <= n; ++j) {
            const double d = x(j, k) - m;
            q = q + (wt ? wt[j - 1] : 1.0) * (d * d);
        }
        double v = std::sqrt(q / total);
        // Data too large or too small for the plain sums: the same moments in units of the
        // variable's largest magnitude.
        if (!(std::isfinite(m) && std::isfinite(v) && v >= kPlainSmallest)) {
            if (first_scaled == 0) first_scaled = static_cast<std::int32_t>(k);
            scaled_moments(n, k, x, wt, total, m, v);
        }
        mean[static_cast<std::size_t>(k - 1)] = std::isfinite(m) ? m : 0.0;
        if (v > 0.0 && std::isfinite(v)) sd[static_cast<std::size_t>(k - 1)] = v;
    }
    return first_scaled;
}

}  // namespace mvmix
