// The screening of a fit with holes: the fitting workflow's rule for a collapsed component.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "family/codes.hpp"
#include "linalg/rotations.hpp"
#include "missing/fit_parts.hpp"

namespace mvmix::holes {

namespace {

// The collapse rule of the fitting workflow: a standardised eigenvalue below this.
constexpr double kCollapsedEigenvalue = 1e-10;

// The smallest eigenvalue of the symmetric q x q matrix a (column-major) by cyclic Jacobi rotations.
double smallest_eigenvalue(std::vector<double> a, std::int32_t q) {
    for (double v : a)
        if (!std::isfinite(v)) return kNaN;
    auto at = [&](std::int32_t r, std::int32_t c) -> double& { return a[static_cast<std::size_t>(r + c * q)]; };
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::int32_t c = 0; c < q; ++c)
            for (std::int32_t r = 0; r < q; ++r) (r == c ? diag : off) += at(r, c) * at(r, c);
        if (off <= 1e-30 * diag || off == 0.0) break;
        for (std::int32_t r = 0; r < q; ++r)
            for (std::int32_t c = r + 1; c < q; ++c) {
                if (at(r, c) == 0.0) continue;
                rotate_both_sides(a.data(), q, r, c, jacobi_rotation(at(r, r), at(c, c), at(r, c)));
            }
    }
    double low = std::numeric_limits<double>::infinity();
    for (std::int32_t c = 0; c < q; ++c) low = std::min(low, at(c, c));
    return low;
}

}  // namespace

index_t first_collapsed(const Params& par, index_t g, std::int32_t p, std::int32_t ncov, double rows,
                        const std::vector<double>& sd) {
    const Cube<const double> s(par.sigma.data(), g, p);
    std::vector<double> a(extent(p, p));
    for (index_t k = 1; k <= g; ++k) {
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r)
                a[static_cast<std::size_t>((r - 1) + (c - 1) * p)] =
                    s(k, r, c) / (sd[static_cast<std::size_t>(r - 1)] * sd[static_cast<std::size_t>(c - 1)]);
        const double low = smallest_eigenvalue(a, p);
        if (!(low >= kCollapsedEigenvalue)) return k;
        // Too small a share of the rows to determine what the model lets the component have of its
        // own (rows_needed: p + 1 for a whole matrix, 2 for a diagonal, a volume, a shape or an
        // orientation; nothing when every component has the same matrix).
        const double share = par.prop[static_cast<std::size_t>(k - 1)] * rows;
        const double needed = rows_needed(ncov, p);
        if (needed > 0.0 && share < needed) return k;
    }
    return 0;
}

}  // namespace mvmix::holes
