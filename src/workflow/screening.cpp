/*
 * Finds the first fitted component that has collapsed, and separately computes the smallest
 * eigenvalue of a symmetric matrix. first_collapsed checks each component's share of the rows,
 * then its covariance divided by the variables' scales, against kCollapsedEigenvalue. Diagonal
 * models compare the diagonal itself; the others go through the Cholesky test of positive_above.
 * smallest_eigenvalue uses Jacobi rotations on its own copy and shares nothing with the screening.
 */
#include <cmath>
#include <limits>

#include "family/codes.hpp"
#include "workflow/workflow.hpp"

namespace mvmix {

namespace {

// Whether the symmetric matrix a (p x p, column-major, upper triangle read) minus t times the
// identity is positive definite: a Cholesky factorisation whose every pivot is positive. A NaN
// pivot is not.
bool positive_above(const double* a, std::int32_t p, double t, double* l) {
    // For the matrix with rows (2, 1) and (1, 2), whose eigenvalues are 1 and 3, t = 0.5 gives
    // pivots 1.5 and 0.83 and passes; t = 1 gives 1 and 0 and fails.
    const index_t m = p;
    auto A = [&](index_t r, index_t c) { return r <= c ? a[r + c * m] : a[c + r * m]; };
    auto L = [&](index_t r, index_t c) -> double& { return l[r + c * m]; };
    for (index_t j = 0; j < m; ++j) {
        double s = A(j, j) - t;
        for (index_t k = 0; k < j; ++k) s = s - L(j, k) * L(j, k);
        if (!(s > 0.0)) return false;
        const double d = std::sqrt(s);
        L(j, j) = d;
        for (index_t i = j + 1; i < m; ++i) {
            double v = A(j, i);
            for (index_t k = 0; k < j; ++k) v = v - L(i, k) * L(j, k);
            L(i, j) = v / d;
        }
    }
    return true;
}

}  // namespace

// Returns a component number counted from 1, or 0 when none has collapsed. work must hold 2 p^2
// doubles, one p x p block for each of the two matrices.
index_t first_collapsed(const ScreenArgs& a, double* work) {
    if (a.regularised) return 0;
    const index_t p = a.p;
    const bool pooled = pooled_model(a.ncov);
    const bool diagonal = diagonal_model(a.ncov);
    const double needed = rows_needed(a.ncov, a.p);
    double* st = work;              // the standardised matrix
    double* factor = work + p * p;  // its Cholesky factor
    bool tested_shared = false;
    for (index_t i = 1; i <= a.g; ++i) {
        if (a.fixnull && i == 1) continue;
        // Enough rows to determine what the model lets the component have of its own: p + 1 for an
        // unrestricted matrix, 2 for a diagonal one (rows_needed).
        const double weight = a.prop[i - 1] * a.rows;
        // With 20 rows, a proportion of 0.1 gives 2, too few where 3 are needed. The negated
        // comparison also catches a NaN weight.
        if (needed > 0.0 && !(weight >= needed)) return i;
        // A pooled matrix is tested once, but this skip follows the row check so that every
        // component's weight is still examined.
        if (pooled && tested_shared) continue;
        tested_shared = true;
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= c; ++r)
                st[(r - 1) + (c - 1) * p] = a.sigma(i, r, c) / (a.scale[r - 1] * a.scale[c - 1]);
        if (diagonal) {
            for (index_t k = 0; k < p; ++k)
                if (!(st[k + k * p] >= kCollapsedEigenvalue)) return i;
        } else if (!positive_above(st, a.p, kCollapsedEigenvalue, factor)) {
            return i;
        }
    }
    return 0;
}

double smallest_eigenvalue(std::vector<double> a, std::int32_t p) {
    const index_t m = p;
    auto at = [&](index_t r, index_t c) -> double& { return a[static_cast<std::size_t>(r + c * m)]; };
    // Looks at every entry, including the lower triangle that is about to be overwritten from the
    // upper one.
    for (double v : a)
        if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
    for (index_t c = 0; c < m; ++c)
        for (index_t r = c + 1; r < m; ++r) at(r, c) = at(c, r);
    constexpr int kSweeps = 60;
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        double off = 0.0;
        for (index_t r = 0; r < m; ++r)
            for (index_t c = r + 1; c < m; ++c) off += at(r, c) * at(r, c);
        if (off == 0.0) break;
        for (index_t r = 0; r < m; ++r)
            for (index_t c = r + 1; c < m; ++c) {
                if (at(r, c) == 0.0) continue;
                // The rotation that zeroes a(r,c).
                const double theta = (at(c, c) - at(r, r)) / (2.0 * at(r, c));
                // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45
                // degrees. For rows (2, 1) and (1, 2), theta = 0 and t = 1, and the diagonal
                // becomes 1 and 3.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
                for (index_t k = 0; k < m; ++k) {
                    const double akr = at(k, r), akc = at(k, c);
                    at(k, r) = cs * akr - sn * akc;
                    at(k, c) = sn * akr + cs * akc;
                }
                // Works on the result of the column pass; the two together keep the matrix
                // symmetric and its eigenvalues unchanged.
                for (index_t k = 0; k < m; ++k) {
                    const double ark = at(r, k), ack = at(c, k);
                    at(r, k) = cs * ark - sn * ack;
                    at(c, k) = sn * ark + cs * ack;
                }
            }
    }
    double smallest = at(0, 0);
    for (index_t k = 1; k < m; ++k) smallest = std::fmin(smallest, at(k, k));
    return smallest;
}

}  // namespace mvmix
