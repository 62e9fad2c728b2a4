// What the M-steps of the family share: the per-component sums W_k of one M-step and the helpers
// that store the covariance matrices from their factors. Only src/family includes this.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "family/dense.hpp"
#include "family/family.hpp"

namespace mvmix::family {

// The per-component quantities of one M-step: W_k at w + (k-1) p p, element (r, c) at r + c p.
struct Sums {
    std::int32_t p;
    index_t g;
    const double* w;
    const double* nk;  // sum of tau of each component
    double total;      // the total weight
    const double* scatter(index_t k) const { return w + (k - 1) * std::int64_t{p} * p; }
};

inline double trace(std::int32_t p, const double* a) {
    double s = 0.0;
    for (std::int32_t j = 0; j < p; ++j) s = s + a[j + j * std::int64_t{p}];
    return s;
}

// det(diag(v))^(1/p) of a positive vector, exp of the mean logarithm.
inline double geometric_mean(std::int32_t p, const double* v) {
    double s = 0.0;
    for (std::int32_t j = 0; j < p; ++j) s = s + std::log(v[j]);
    return std::exp(s / p);
}

// The largest relative change from before to now over count values (now all positive), and before
// set to now.
inline double relative_change(const double* now, double* before, index_t count) {
    double worst = 0.0;
    for (index_t i = 0; i < count; ++i) {
        worst = std::max(worst, std::fabs(now[i] - before[i]) / std::fabs(now[i]));
        before[i] = now[i];
    }
    return worst;
}

// Sigma_k = scale_k * diag(v_k), v_k at v + (k-1) p.
inline void store_diagonal(const Sums& s, const double* scale, const double* v, const Cube<double>& sigma) {
    for (index_t k = 1; k <= s.g; ++k)
        for (index_t c = 1; c <= s.p; ++c)
            for (index_t r = 1; r <= s.p; ++r)
                sigma(k, r, c) = r == c ? scale[k - 1] * v[(k - 1) * s.p + (r - 1)] : 0.0;
}

// Sigma_k = D_k diag(c_k) D_k^T, D_k at d + (k-1) p p (or one D for all when shared_d).
inline void store_rotated(const Sums& s, const double* d, bool shared_d, const double* c,
                          const Cube<double>& sigma) {
    const std::int64_t m = s.p;
    for (index_t k = 1; k <= s.g; ++k) {
        const double* dk = shared_d ? d : d + (k - 1) * m * m;
        const double* ck = c + (k - 1) * m;
        for (std::int64_t col = 0; col < m; ++col)
            for (std::int64_t row = 0; row <= col; ++row) {
                double t = 0.0;
                for (std::int64_t j = 0; j < m; ++j) t = t + dk[row + j * m] * ck[j] * dk[col + j * m];
                sigma(k, row + 1, col + 1) = t;
                sigma(k, col + 1, row + 1) = t;
            }
    }
}

// Eigenvalues (decreasing) and eigenvectors of every W_k.
inline void eigen_all(const Sums& s, MStepScratch& w) {
    const std::int64_t pp = std::int64_t{s.p} * s.p;
    for (index_t k = 1; k <= s.g; ++k) {
        std::copy(s.scatter(k), s.scatter(k) + pp, w.w1.data());
        symmetric_eigen(s.p, w.w1.data(), w.values.data() + (k - 1) * s.p, w.vectors.data() + (k - 1) * pp);
    }
}

// The models EVE (equal_volume) and VVE, with one orientation for every component (orientation.cpp).
MStepResult model_common_orientation(const Sums& s, bool equal_volume, const IterationControl& control,
                                     MStepScratch& w, const Cube<double>& sigma);

}  // namespace mvmix::family
