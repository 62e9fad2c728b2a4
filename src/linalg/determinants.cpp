/*
 * Inverts component covariance matrices one at a time and takes each determinant from the Cholesky
 * factor. A matrix is packed into the shared scratch, inverted by invert_packed, then mirrored
 * into the full output cube. The scratch must already be sized for order p, since every component
 * overwrites the same buffers. The first failure ends the loop.
 */
#include <algorithm>
#include <cmath>

#include "base/boundary.hpp"
#include "base/status.hpp"
#include "linalg/linalg.hpp"

namespace mvmix {

void InversionScratch::resize(std::int32_t p) {
    const std::size_t packed = packed_extent(p);
    const std::size_t order = extent(p);
    a = scratch<double>(packed);
    c = scratch<double>(packed);
    factor = scratch<double>(packed);
    w = scratch<double>(order);
}

void invert_components(std::int32_t p, index_t count, const Cube<const double>& sigma,
                       const Cube<double>& sigmainv, double* dets, std::int32_t& ier, std::int32_t& nullity,
                       InversionScratch& s) {
    std::int32_t saved = 0;
    const index_t order = p;
    for (index_t i = 1; i <= count; ++i) {
        // Pack the upper triangle and measure the diagonal.
        double root_sum = 0.0;
        if (order >= 1) {
            PackedSym<double> a(s.a.data(), order);
            for (index_t col = 1; col <= order; ++col) {
                root_sum = root_sum + std::sqrt(sigma(i, col, col));
                for (index_t row = 1; row <= col; ++row) a(row, col) = sigma(i, row, col);
            }
        }
        // The tolerance scales with the mean standard deviation: variances 4 and 9 with a factor
        // of 1e-6 give (2 + 3) / 2 * 1e-6 = 2.5e-6.
        const double eta = (root_sum / static_cast<double>(p)) * s.eta_factor;
        // The accuracy vector is cleared so that a null column's entry, which the factorisation
        // leaves unwritten and later multiplies by zeros, is a finite zero.
        std::fill(s.w.begin(), s.w.end(), 0.0);
        double rmax = 0.0;
        invert_packed(s.a.data(), p, s.c.data(), s.w.data(), nullity, ier, rmax, s.factor.data(), eta);
        if (failed(ier)) return;
        if (nullity != 0) saved = nullity + 1;

        double det = 1.0;
        PackedSym<const double> c(s.c.data(), order);
        for (index_t col = 1; col <= order; ++col) {
            // The determinant of U'U is the product of U's squared diagonal, so diagonals 2 and 3
            // give 36. U is read from factor because c now holds the inverse.
            const double d = s.factor[static_cast<std::size_t>(packed_pos(col, col) - 1)];
            det = (d * det) * d;
            for (index_t row = 1; row <= col; ++row) {
                const double v = c(row, col);
                sigmainv(i, row, col) = v;
                sigmainv(i, col, row) = v;
            }
        }
        dets[i - 1] = det;
        // A null column leaves a zero on U's diagonal, but underflow of the product also ends
        // here. This component's inverse and zero determinant are already stored.
        if (det == 0.0) {
            ier = MVMIX_ERR_SINGULAR;
            return;
        }
    }
    nullity = saved;
}

}  // namespace mvmix
