// Tiles of weighted sums: the components in groups side by side (one per lane), the sums of a group
// in tiles of up to kMaxTile, the tiles spread over the threads. Each tile runs over all
// observations in order, so every sum is the plain loop's.
#include "steps/moments_fast.hpp"

#include <algorithm>

#include "driver/threads.hpp"
#include "steps/kernels.hpp"

namespace mvmix {

namespace {

index_t ceil_div(index_t a, index_t b) { return (a + b - 1) / b; }

// Components in groups of the kernel's lane count.
struct Groups {
    index_t g, width, count;
    index_t first(index_t grp) const { return grp * width; }
    int lanes(index_t grp) const { return static_cast<int>(std::min(width, g - grp * width)); }
};

// Tiles per group for e elements: enough to keep every thread busy, at most one element each.
index_t tiles_for(index_t e, index_t groups, int threads) {
    if (e <= 0) return 0;
    const index_t want = ceil_div(threads, groups);
    return std::min(e, std::max(ceil_div(e, kMaxTile), threads > 1 ? want : index_t{1}));
}

void set_columns(MomentTile& t, const Matrix<const double>& tau, const Matrix<const double>* uwt,
                 index_t first, int lanes) {
    for (int l = 0; l < 4; ++l) {
        t.tau[l] = l < lanes ? tau.column(first + l + 1) : nullptr;
        t.uwt[l] = (uwt && l < lanes) ? uwt->column(first + l + 1) : nullptr;
    }
    t.lanes = lanes;
}

// Runs units 0..units-1 of work over the threads, contiguous runs of units per thread.
template <class F>
void run_units(index_t units, F&& unit) {
    const int threads = static_cast<int>(std::min<index_t>(worker_threads(), units));
    if (threads <= 1) {
        for (index_t u = 0; u < units; ++u) unit(u);
        return;
    }
    auto part = [&](int t) {
        const index_t a = units * t / threads, b = units * (t + 1) / threads;
        for (index_t u = a; u < b; ++u) unit(u);
    };
    run_parts(threads, part);
}

}  // namespace

void mean_sums_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                    const Matrix<const double>& tau, const Matrix<const double>* uwt, double* sums,
                    double* sumtau, double* sumtu) {
    const KernelTable& k = kernels();
    const index_t order = p > 0 ? p : 0;
    const Groups groups{g, k.lanes, ceil_div(g, k.lanes)};
    const int threads = worker_threads();
    const bool with_sums = sumtau != nullptr;
    // With one thread the sums ride along with the first tile; otherwise they are a unit of their
    // own.
    const index_t var_tiles = tiles_for(order, groups.count, threads);
    const bool own_unit = with_sums && (threads > 1 || var_tiles == 0);
    const index_t per_group = var_tiles + (own_unit ? 1 : 0);
    if (per_group == 0) return;

    auto unit = [&](index_t u) {
        const index_t grp = u / per_group, tile = u % per_group;
        const index_t first = groups.first(grp);
        MomentTile t{};
        t.x = x.data();
        t.ldx = x.ld();
        t.n = n;
        set_columns(t, tau, uwt, first, groups.lanes(grp));
        double out[kTileOut];
        t.out = out;
        index_t v0 = 0, v1 = 0;
        if (tile < var_tiles) {
            v0 = order * tile / var_tiles;
            v1 = order * (tile + 1) / var_tiles;
            t.sums = with_sums && !own_unit && tile == 0;
        } else {
            t.sums = true;
        }
        t.ne = static_cast<int>(v1 - v0);
        for (int e = 0; e < t.ne; ++e) t.var[e] = static_cast<int>(v0 + e);
        k.means_tile(t);
        for (int e = 0; e < t.ne; ++e)
            for (int l = 0; l < t.lanes; ++l) sums[(first + l) + (v0 + e) * g] = out[e * 4 + l];
        if (t.sums)
            for (int l = 0; l < t.lanes; ++l) {
                sumtau[first + l] = out[t.ne * 4 + l];
                if (uwt) sumtu[first + l] = out[(t.ne + 1) * 4 + l];
            }
    };
    run_units(groups.count * per_group, unit);
}

void covariances_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<const double>* uwt,
                      const Matrix<double>& mu, const double* sumtau, const Cube<double>& sigma) {
    const KernelTable& k = kernels();
    const index_t order = p > 0 ? p : 0;
    const index_t elements = packed_size(order);
    if (elements == 0) return;
    const Groups groups{g, k.lanes, ceil_div(g, k.lanes)};
    const index_t per_group = tiles_for(elements, groups.count, worker_threads());

    auto unit = [&](index_t u) {
        const index_t grp = u / per_group, tile = u % per_group;
        const index_t first = groups.first(grp);
        MomentTile t{};
        t.x = x.data();
        t.ldx = x.ld();
        t.n = n;
        set_columns(t, tau, uwt, first, groups.lanes(grp));
        double out[kTileOut];
        t.out = out;
        const index_t q0 = elements * tile / per_group, q1 = elements * (tile + 1) / per_group;
        // Elements q0..q1-1 of the packed upper triangle, column by column; the distinct variables
        // they need, in the order met.
        index_t rs[kMaxTile], ks[kMaxTile];
        int ne = 0;
        for (index_t c = 1, q = 0; c <= order && q < q1; ++c)
            for (index_t r = 1; r <= c; ++r, ++q)
                if (q >= q0 && q < q1) {
                    rs[ne] = r;
                    ks[ne] = c;
                    ++ne;
                }
        t.ne = ne;
        auto slot_of = [&](index_t v) {
            for (int d = 0; d < t.nd; ++d)
                if (t.var[d] == v - 1) return d;
            t.var[t.nd] = static_cast<int>(v - 1);
            for (int l = 0; l < 4; ++l) t.mu[t.nd * 4 + l] = l < t.lanes ? mu(first + l + 1, v) : 0.0;
            return t.nd++;
        };
        for (int e = 0; e < ne; ++e) {
            t.ra[e] = slot_of(rs[e]);
            t.ka[e] = slot_of(ks[e]);
        }
        k.covariance_tile(t);
        for (int e = 0; e < ne; ++e)
            for (int l = 0; l < t.lanes; ++l) {
                const index_t i = first + l + 1;
                const double v = out[e * 4 + l] / sumtau[i - 1];
                sigma(i, rs[e], ks[e]) = v;
                sigma(i, ks[e], rs[e]) = v;
            }
    };
    run_units(groups.count * per_group, unit);
}

}  // namespace mvmix
