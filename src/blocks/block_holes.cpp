/*
 * Splits one EM iteration over rows with missing cells into two halves that meet in one flat sums
 * vector. The pass groups a block's rows, factorises the component matrices, runs the engine's
 * E-step and copies its sums out. The parameter step loads the added sums into an engine without
 * rows and runs the M-step. Both address the vector through HolesLayout, which must agree with the
 * size the header computes.
 */
#include "blocks/block_holes.hpp"

#include <vector>

#include "base/boundary.hpp"
#include "missing/engine.hpp"

namespace mvmix {

namespace {

// Offsets of the parts of the sums vector.
struct HolesLayout {
    // The component index runs fastest in every part. With g = 2 and p = 3 the weights take 2..3,
    // the means 4..9 and the scatter 10..27, 28 values in all.
    std::size_t g, p;
    std::size_t weight(std::size_t i) const { return 2 + i; }
    std::size_t mean(std::size_t i, std::size_t k) const { return 2 + g + i + k * g; }
    std::size_t scatter(std::size_t i, std::size_t r, std::size_t c) const {
        return 2 + g + g * p + i + r * g + c * g * p;
    }
};

}  // namespace

std::int32_t block_holes_pass(index_t m, std::int32_t p, index_t g, std::int32_t ncov, const double* x,
                              const double* mu, const double* sigma, const double* prop, const double* wt,
                              double* sums, BlockHolesFault& fault) {
    fault = BlockHolesFault{};
    HoleData d;
    const std::int32_t st = group_rows(m, p, x, wt, false, d, fault.row, fault.column);
    if (st != kHolesOk) return st;
    HoleEngine e(d, g, ncov);
    const index_t bad = e.factorise(sigma);
    if (bad != 0) {
        // group_rows was handed these two as well, so they are cleared to leave the component as
        // the only position reported.
        fault.row = fault.column = 0;
        fault.component = static_cast<std::int32_t>(bad);
        return MVMIX_ERR_NOT_PSD;
    }
    const double loglik = e.e_step(mu, prop, true);
    const HolesLayout at{static_cast<std::size_t>(g), static_cast<std::size_t>(p)};
    sums[0] = loglik;
    sums[1] = d.total_weight;
    const double* w = e.weight_sums();
    const double* s = e.mean_sums();
    const double* sc = e.scatter_sums();
    for (std::size_t i = 0; i < at.g; ++i) {
        sums[at.weight(i)] = w[i];
        // The engine keeps the coordinate fastest, the vector the component: with g = 2, p = 3,
        // s[5] (i = 1, k = 2) goes to sums[9].
        for (std::size_t k = 0; k < at.p; ++k) sums[at.mean(i, k)] = s[k + i * at.p];
        for (std::size_t c = 0; c < at.p; ++c)
            for (std::size_t r = 0; r <= c; ++r) {
                // Only the engine's upper triangle is read; writing it twice makes the block's
                // matrices exactly symmetric.
                const double v = sc[r + c * at.p + i * at.p * at.p];
                sums[at.scatter(i, r, c)] = v;
                sums[at.scatter(i, c, r)] = v;
            }
    }
    return kHolesOk;
}

std::int32_t block_holes_parameters(std::int32_t p, index_t g, std::int32_t ncov, const double* sums,
                                    const double* mu0, const double* floor, double* mu, double* sigma,
                                    double* prop) {
    // An engine over no rows whose total weight is that of every block: its M-step reads only the
    // sums put in place below.
    HoleData d;
    d.p = p;
    d.total_weight = sums[1];
    HoleEngine e(d, g, ncov);
    const HolesLayout at{static_cast<std::size_t>(g), static_cast<std::size_t>(p)};
    // sc starts at zero because only its upper triangle is filled below.
    std::vector<double> w(at.g), s(extent(g, p)), sc(extent(g, p, p), 0.0);
    for (std::size_t i = 0; i < at.g; ++i) {
        w[i] = sums[at.weight(i)];
        for (std::size_t k = 0; k < at.p; ++k) s[k + i * at.p] = sums[at.mean(i, k)];
        for (std::size_t c = 0; c < at.p; ++c)
            for (std::size_t r = 0; r <= c; ++r) sc[r + c * at.p + i * at.p * at.p] = sums[at.scatter(i, r, c)];
    }
    e.set_sums(mu0, w.data(), s.data(), sc.data());
    // No earlier M-step to go on from: EVE and VVE start from the eigenvectors of the summed scatter.
    e.begin(kBlockFamilyControl);
    std::int32_t component = 0;
    return e.m_step(mu, sigma, prop, 0.0, floor, component);
}

}  // namespace mvmix
