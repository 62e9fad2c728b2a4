// The mean sums of the weighted moments: the components in groups side by side (one per lane), the
// sums of a group in tiles of up to kMaxTile variables, the tiles spread over the threads. Each tile
// runs over all observations in order, so every sum is a whole sum in observation order.
#include <algorithm>

#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "speed/sum_scheduler.hpp"

namespace mvmix {

namespace {

using schedule::ceil_div;
using schedule::chunk_rows;
using schedule::Columns;
using schedule::small_order_threads;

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

void set_columns(MomentTile& t, const Columns& c, index_t first, int lanes) {
    t.x = c.x.data();
    t.ldx = c.x.ld();
    for (int l = 0; l < kTileLanes; ++l) {
        t.tau[l] = l < lanes ? c.tau.column(first + l + 1) : nullptr;
        t.uwt[l] = (c.weighted && l < lanes) ? c.uwt.column(first + l + 1) : nullptr;
    }
    t.lanes = lanes;
}

// Runs the means tiles of units 0..units-1 over the observations chunk by chunk: each unit's sums go
// through rows 0..c-1 before rows c..; as every sum continues where it stopped, the order of its
// terms is observation order whatever the chunks. build(u, tile) describes unit u's tile (all but
// the rows); finish(u, out) takes its sums. The units are spread over the threads; the threads keep
// within kChunkWindow chunks of each other, so that they read the same rows from the shared cache.
template <class Build, class Finish>
void run_tiles(const KernelTable& k, index_t n, index_t units, index_t chunk, int max_threads, Build&& build,
               Finish&& finish) {
    const index_t chunks = std::max<index_t>(1, (n + chunk - 1) / chunk);
    for (index_t b0 = 0; b0 < units; b0 += kTileBatch) {
        const index_t count = std::min(kTileBatch, units - b0);
        MomentTile tiles[kTileBatch];
        double outs[kTileBatch][kTileOut];
        for (index_t u = 0; u < count; ++u) {
            tiles[u] = MomentTile{};
            build(b0 + u, tiles[u]);
            tiles[u].out = outs[u];
        }
        const bool enough = schedule::threads_pay(n, count);
        int threads = enough ? static_cast<int>(std::min<index_t>(max_threads, count)) : 1;
        if (threads > 1) threads = reserve_parallel(threads);
        const bool sync = threads > 1 && chunks > kChunkWindow && fits_processors(threads);
        // At most one share per unit of the batch, one share per thread.
        schedule::run_shares(threads, threads, chunks, sync, [&](index_t share, index_t c) {
            const index_t u0 = count * share / threads, u1 = count * (share + 1) / threads;
            for (index_t u = u0; u < u1; ++u) {
                MomentTile tile = tiles[u];
                tile.j0 = c * chunk;
                tile.j1 = std::min(n, tile.j0 + chunk);
                tile.resume = c > 0;
                k.means_tile(tile);
            }
        });
        for (index_t u = 0; u < count; ++u) finish(b0 + u, outs[u]);
    }
}

// The units of the mean sums: per group of components, var_tiles tiles of variables, and with one
// thread the sums of tau (and of tau * uwt) riding with the first of them, otherwise in a unit of
// their own.
struct MeansPlan {
    Groups groups;
    index_t order, var_tiles, per_group;
    bool with_sums, own_unit;

    MeansPlan(const KernelTable& k, std::int32_t p, index_t g, bool sums, int threads)
        : groups{g, k.group_lanes, ceil_div(g, k.group_lanes)}, order(p > 0 ? p : 0) {
        with_sums = sums;
        var_tiles = tiles_for(order, groups.count, threads);
        own_unit = with_sums && (threads > 1 || var_tiles == 0);
        per_group = var_tiles + (own_unit ? 1 : 0);
    }
    index_t units() const { return groups.count * per_group; }
    // Variables v0..v1-1 (0-based) of a tile of a group.
    void range(index_t tile, index_t& v0, index_t& v1) const {
        v0 = v1 = 0;
        if (tile < var_tiles) {
            v0 = order * tile / var_tiles;
            v1 = order * (tile + 1) / var_tiles;
        }
    }
    bool has_sums(index_t tile) const { return tile < var_tiles ? (with_sums && !own_unit && tile == 0) : true; }
};

}  // namespace

void mean_sums_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                    const Matrix<const double>& tau, const Matrix<const double>* uwt, const Matrix<double>& sums,
                    double* sumtau, double* sumtu) {
    const KernelTable& k = kernels();
    const Columns cols(n, x, tau, uwt);
    const int plan_threads = small_order_threads(kMeansSplitThreads, p, cols.outgrow_cache(n, p > 0 ? p : 0, g));
    const MeansPlan plan(k, p, g, sumtau != nullptr, plan_threads);
    if (plan.per_group == 0) return;

    auto build = [&](index_t u, MomentTile& t) {
        const index_t grp = u / plan.per_group, tile = u % plan.per_group;
        set_columns(t, cols, plan.groups.first(grp), plan.groups.lanes(grp));
        index_t v0, v1;
        plan.range(tile, v0, v1);
        t.sums = plan.has_sums(tile);
        t.ne = static_cast<int>(v1 - v0);
        for (int e = 0; e < t.ne; ++e) t.var[e] = static_cast<int>(v0 + e);
    };
    auto finish = [&](index_t u, const double* out) {
        const index_t grp = u / plan.per_group, tile = u % plan.per_group;
        const index_t first = plan.groups.first(grp);
        const int lanes = plan.groups.lanes(grp);
        index_t v0, v1;
        plan.range(tile, v0, v1);
        const int ne = static_cast<int>(v1 - v0);
        for (int e = 0; e < ne; ++e)
            for (int l = 0; l < lanes; ++l) sums(first + l + 1, v0 + e + 1) = out[e * kTileLanes + l];
        if (plan.has_sums(tile))
            for (int l = 0; l < lanes; ++l) {
                sumtau[first + l] = out[ne * kTileLanes + l];
                if (uwt) sumtu[first + l] = out[(ne + 1) * kTileLanes + l];
            }
    };
    run_tiles(k, n, plan.units(), chunk_rows(cols.row_reals(plan.order, g)), plan_threads, build, finish);
}

}  // namespace mvmix
