#include "family/dense.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "family/family.hpp"
#include "linalg/rotations.hpp"

namespace mvmix::family {

namespace {

constexpr int kMaxSweeps = 100;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

}  // namespace

void symmetric_eigen(std::int32_t p, double* a, double* values, double* vectors) {
    const std::int64_t m = p;
    auto A = [&](std::int64_t r, std::int64_t c) -> double& { return a[r + c * m]; };
    auto V = [&](std::int64_t r, std::int64_t c) -> double& { return vectors[r + c * m]; };
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t r = 0; r < m; ++r) V(r, c) = r == c ? 1.0 : 0.0;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool rotated = false;
        for (std::int64_t q = 1; q < m; ++q)
            for (std::int64_t r = 0; r < q; ++r) {
                const double apq = A(r, q);
                if (apq == 0.0) continue;
                // Negligible against both diagonal elements: dropped.
                const double big = 100.0 * std::fabs(apq);
                if (std::fabs(A(r, r)) + big == std::fabs(A(r, r)) &&
                    std::fabs(A(q, q)) + big == std::fabs(A(q, q))) {
                    A(r, q) = 0.0;
                    A(q, r) = 0.0;
                    continue;
                }
                rotated = true;
                const PlaneRotation j = jacobi_rotation(A(r, r), A(q, q), apq);
                const double c = j.cs, s = j.sn;
                rotate_both_sides(a, m, r, q, j);  // A <- J^T A J with J the rotation in the plane (r, q)
                A(r, q) = 0.0;
                A(q, r) = 0.0;
                for (std::int64_t k = 0; k < m; ++k) {
                    const double vkr = V(k, r), vkq = V(k, q);
                    V(k, r) = c * vkr - s * vkq;
                    V(k, q) = s * vkr + c * vkq;
                }
            }
        if (!rotated) break;
    }
    for (std::int64_t j = 0; j < m; ++j) values[j] = A(j, j);
    // Decreasing order, by selection (a stable choice of the first largest).
    for (std::int64_t j = 0; j < m; ++j) {
        std::int64_t best = j;
        for (std::int64_t k = j + 1; k < m; ++k)
            if (values[k] > values[best]) best = k;
        if (best == j) continue;
        std::swap(values[j], values[best]);
        for (std::int64_t r = 0; r < m; ++r) std::swap(V(r, j), V(r, best));
    }
}

bool cholesky_lower(std::int32_t p, const double* a, double* l, double& logdet) {
    const std::int64_t m = p;
    logdet = 0.0;
    for (std::int64_t c = 0; c < m; ++c) {
        for (std::int64_t r = 0; r < c; ++r) l[r + c * m] = 0.0;
        double s = a[c + c * m];
        for (std::int64_t k = 0; k < c; ++k) s = s - l[c + k * m] * l[c + k * m];
        if (!(s > 0.0) || !std::isfinite(s)) return false;
        const double d = std::sqrt(s);
        l[c + c * m] = d;
        logdet = logdet + std::log(d);
        for (std::int64_t r = c + 1; r < m; ++r) {
            double t = a[r + c * m];
            for (std::int64_t k = 0; k < c; ++k) t = t - l[r + k * m] * l[c + k * m];
            l[r + c * m] = t / d;
        }
    }
    logdet = 2.0 * logdet;
    return true;
}

bool invert_spd(std::int32_t p, const double* a, double* inv, double* l, double& logdet) {
    if (!cholesky_lower(p, a, l, logdet)) return false;
    const std::int64_t m = p;
    // Column c of the inverse: solve L y = e_c, then L^T x = y.
    for (std::int64_t c = 0; c < m; ++c) {
        double* x = inv + c * m;
        for (std::int64_t r = 0; r < m; ++r) {
            double t = r == c ? 1.0 : 0.0;
            for (std::int64_t k = 0; k < r; ++k) t = t - l[r + k * m] * x[k];
            x[r] = t / l[r + r * m];
        }
        for (std::int64_t r = m - 1; r >= 0; --r) {
            double t = x[r];
            for (std::int64_t k = r + 1; k < m; ++k) t = t - l[k + r * m] * x[k];
            x[r] = t / l[r + r * m];
        }
    }
    return true;
}

namespace {

// One-sided Jacobi: the columns of A (m x m) rotated in pairs until they are orthogonal, the same
// rotations accumulated in V (from what it holds), so that A V^-1 stays what it began as.
void orthogonalise_columns(std::int64_t m, double* A, double* V) {
    // A column shorter than m eps times the longest is one that unit_columns replaces: turning it
    // only stirs its rounding, which no sweep brings to order. The longest column holds at least a
    // 1 / m share of the squared lengths, whose sum the rotations keep: a column whose squared
    // length is below (m eps)^2 total / m is such a column, and once below it is never turned again.
    double total = 0.0;
    for (std::int64_t i = 0; i < m * m; ++i) total = total + A[i] * A[i];
    const double meps = static_cast<double>(m) * kEpsilon;
    const double negligible = meps * meps * (total / static_cast<double>(m));
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool rotated = false;
        for (std::int64_t i = 0; i < m - 1; ++i)
            for (std::int64_t j = i + 1; j < m; ++j) {
                double alpha = 0.0, beta = 0.0, gamma = 0.0;
                for (std::int64_t r = 0; r < m; ++r) {
                    alpha = alpha + A[r + i * m] * A[r + i * m];
                    beta = beta + A[r + j * m] * A[r + j * m];
                    gamma = gamma + A[r + i * m] * A[r + j * m];
                }
                if (gamma == 0.0 ||
                    std::fabs(gamma) <= static_cast<double>(m) * kEpsilon * std::sqrt(alpha * beta) ||
                    alpha <= negligible || beta <= negligible)
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                for (std::int64_t r = 0; r < m; ++r) {
                    const double ai = A[r + i * m], aj = A[r + j * m];
                    A[r + i * m] = c * ai - s * aj;
                    A[r + j * m] = s * ai + c * aj;
                    const double vi = V[r + i * m], vj = V[r + j * m];
                    V[r + i * m] = c * vi - s * vj;
                    V[r + j * m] = s * vi + c * vj;
                }
            }
        if (!rotated) break;
    }
}

// Column j of A replaced by the unit vector e_i whose part orthogonal to the columns kept so far
// (len above negligible, or before j) is longest; v: m reals of work.
void replace_column(std::int64_t m, std::int64_t j, double* A, const double* len, double negligible, double* v) {
    double best_len = -1.0;
    for (std::int64_t i = 0; i < m; ++i) {
        for (std::int64_t r = 0; r < m; ++r) v[r] = r == i ? 1.0 : 0.0;
        for (std::int64_t k = 0; k < m; ++k) {
            if (k == j || (len[k] <= negligible && k > j)) continue;
            double dot = 0.0;
            for (std::int64_t r = 0; r < m; ++r) dot = dot + A[r + k * m] * v[r];
            for (std::int64_t r = 0; r < m; ++r) v[r] = v[r] - dot * A[r + k * m];
        }
        double s = 0.0;
        for (std::int64_t r = 0; r < m; ++r) s = s + v[r] * v[r];
        if (s > best_len) {
            best_len = s;
            for (std::int64_t r = 0; r < m; ++r) A[r + j * m] = v[r];
        }
    }
    const double norm = std::sqrt(best_len);
    for (std::int64_t r = 0; r < m; ++r) A[r + j * m] = A[r + j * m] / norm;
}

// U's columns: A's columns over their lengths (len: m reals, v: m reals of work). A column of
// negligible length (g short of full rank; a zero row of g makes every column of A zero in that
// row) is replaced by a unit vector orthogonal to the others, which leaves tr(g d) at its maximum.
// false when every column is zero or a length is not finite.
bool unit_columns(std::int64_t m, double* A, double* len, double* v) {
    double longest = 0.0;
    for (std::int64_t j = 0; j < m; ++j) {
        double s = 0.0;
        for (std::int64_t r = 0; r < m; ++r) s = s + A[r + j * m] * A[r + j * m];
        len[j] = std::sqrt(s);
        longest = std::max(longest, len[j]);
    }
    if (!(longest > 0.0) || !std::isfinite(longest)) return false;
    const double negligible = static_cast<double>(m) * kEpsilon * longest;
    for (std::int64_t j = 0; j < m; ++j)
        if (len[j] > negligible)
            for (std::int64_t r = 0; r < m; ++r) A[r + j * m] = A[r + j * m] / len[j];
    for (std::int64_t j = 0; j < m; ++j) {
        if (len[j] > negligible) continue;
        replace_column(m, j, A, len, negligible, v);
        len[j] = longest;  // now a kept column
    }
    return true;
}

}  // namespace

bool polar_maximiser(std::int32_t p, const double* g, double* d, double* work, bool warm) {
    const std::int64_t m = p;
    double* A = work;          // g V, its columns turning into U S (then U)
    double* V = work + m * m;  // the right rotations
    if (warm) {
        // From the right rotations of the last call: g V is then near orthogonal columns already.
        for (std::int64_t c = 0; c < m; ++c)
            for (std::int64_t r = 0; r < m; ++r) {
                double t = 0.0;
                for (std::int64_t k = 0; k < m; ++k) t = t + g[r + k * m] * V[k + c * m];
                A[r + c * m] = t;
            }
    } else {
        std::copy(g, g + m * m, A);
        for (std::int64_t c = 0; c < m; ++c)
            for (std::int64_t r = 0; r < m; ++r) V[r + c * m] = r == c ? 1.0 : 0.0;
    }
    orthogonalise_columns(m, A, V);
    if (!unit_columns(m, A, work + 2 * m * m, work + 2 * m * m + m)) return false;
    // d = V U^T.
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t r = 0; r < m; ++r) {
            double s = 0.0;
            for (std::int64_t j = 0; j < m; ++j) s = s + V[r + j * m] * A[c + j * m];
            d[r + c * m] = s;
        }
    return true;
}

}  // namespace mvmix::family
