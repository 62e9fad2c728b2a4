// Tiles of weighted sums: the components in groups side by side (one per lane), the sums of a group
// in tiles of up to kMaxTile, the tiles spread over the threads. Each tile runs over all
// observations in order, so every sum is the plain loop's.
#include "speed/moments_fast.hpp"

#include <algorithm>
#include <atomic>

#include "base/threads.hpp"
#include "speed/kernels.hpp"

namespace mvmix {

namespace {

MomentSplit g_split;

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

// Rows per chunk: the chunk's columns of x, tau and uwt fill about 256 KiB.
index_t chunk_rows(index_t columns) {
    if (g_split.chunk_rows > 0) return g_split.chunk_rows;
    const index_t rows = (index_t{32768} / std::max<index_t>(columns, 1)) / 256 * 256;
    return std::max<index_t>(rows, 256);
}

// How many chunks the threads may be apart.
constexpr index_t kWindow = 4;

struct alignas(64) Progress {
    std::atomic<index_t> chunks{0};
};

// Runs the tiles of units 0..units-1 over the observations chunk by chunk: each unit's sums go
// through rows 0..c-1 before rows c..; as every sum continues where it stopped, the order of its
// terms is the plain loop's whatever the chunks. build(u, tile) describes unit u's tile (all but
// the rows); finish(u, out) takes its sums. The units are spread over the threads; the threads keep
// within kWindow chunks of each other, so that they read the same rows from the shared cache.
template <class Build, class Finish>
void run_tiles(const KernelTable& k, bool covariance, index_t n, index_t units, index_t chunk, Build&& build,
               Finish&& finish) {
    constexpr index_t kBatch = 48;
    const index_t chunks = std::max<index_t>(1, (n + chunk - 1) / chunk);
    for (index_t b0 = 0; b0 < units; b0 += kBatch) {
        const index_t count = std::min(kBatch, units - b0);
        MomentTile tiles[kBatch];
        double outs[kBatch][kTileOut];
        for (index_t u = 0; u < count; ++u) {
            tiles[u] = MomentTile{};
            build(b0 + u, tiles[u]);
            tiles[u].out = outs[u];
        }
        // Threads only pay off over enough work: many observations (each unit's sums are one chain
        // of additions) or many units over fewer observations (many variables).
        const bool enough = n >= g_split.thread_rows || n * count >= 2 * g_split.thread_rows;
        int threads = enough ? static_cast<int>(std::min<index_t>(worker_threads(), count)) : 1;
        if (threads > 1) threads = reserve_parallel(threads);
        const bool sync = threads > 1 && chunks > kWindow && fits_processors(threads);
        Progress progress[256];
        auto part = [&](int t) {
            const index_t u0 = count * t / threads, u1 = count * (t + 1) / threads;
            for (index_t c = 0; c < chunks; ++c) {
                if (sync && c >= kWindow)
                    wait_until([&] {
                        for (int q = 0; q < threads; ++q)
                            if (progress[q].chunks.load(std::memory_order_acquire) < c - kWindow + 1) return false;
                        return true;
                    });
                for (index_t u = u0; u < u1; ++u) {
                    MomentTile tile = tiles[u];
                    tile.j0 = c * chunk;
                    tile.j1 = std::min(n, tile.j0 + chunk);
                    tile.resume = c > 0;
                    (covariance ? k.covariance_tile : k.means_tile)(tile);
                }
                if (sync) progress[t].chunks.store(c + 1, std::memory_order_release);
            }
        };
        run_parts(threads, part);
        for (index_t u = 0; u < count; ++u) finish(b0 + u, outs[u]);
    }
}

}  // namespace

void set_moment_split(const MomentSplit& split) { g_split = split; }
MomentSplit moment_split() { return g_split; }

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

    auto range = [&](index_t tile, index_t& v0, index_t& v1) {
        v0 = v1 = 0;
        if (tile < var_tiles) {
            v0 = order * tile / var_tiles;
            v1 = order * (tile + 1) / var_tiles;
        }
    };
    auto build = [&](index_t u, MomentTile& t) {
        const index_t grp = u / per_group, tile = u % per_group;
        t.x = x.data();
        t.ldx = x.ld();
        set_columns(t, tau, uwt, groups.first(grp), groups.lanes(grp));
        index_t v0, v1;
        range(tile, v0, v1);
        t.sums = tile < var_tiles ? (with_sums && !own_unit && tile == 0) : true;
        t.ne = static_cast<int>(v1 - v0);
        for (int e = 0; e < t.ne; ++e) t.var[e] = static_cast<int>(v0 + e);
    };
    auto finish = [&](index_t u, const double* out) {
        const index_t grp = u / per_group, tile = u % per_group;
        const index_t first = groups.first(grp);
        const int lanes = groups.lanes(grp);
        index_t v0, v1;
        range(tile, v0, v1);
        const int ne = static_cast<int>(v1 - v0);
        for (int e = 0; e < ne; ++e)
            for (int l = 0; l < lanes; ++l) sums[(first + l) + (v0 + e) * g] = out[e * 4 + l];
        const bool has_sums = tile < var_tiles ? (with_sums && !own_unit && tile == 0) : true;
        if (has_sums)
            for (int l = 0; l < lanes; ++l) {
                sumtau[first + l] = out[ne * 4 + l];
                if (uwt) sumtu[first + l] = out[(ne + 1) * 4 + l];
            }
    };
    const index_t columns = order + g * (uwt ? 2 : 1);
    run_tiles(k, false, n, groups.count * per_group, chunk_rows(columns), build, finish);
}

void covariances_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<const double>* uwt,
                      const Matrix<double>& mu, const double* sumtau, const Cube<double>& sigma) {
    const KernelTable& k = kernels();
    const index_t order = p > 0 ? p : 0;
    const index_t elements = packed_size(order);
    if (elements == 0) return;
    const Groups groups{g, k.lanes, ceil_div(g, k.lanes)};
    const int threads = worker_threads();
    const index_t per_group = tiles_for(elements, groups.count, threads);
    // A last group of one component alone would leave most lanes idle: its elements go side by side
    // instead, W rows of one column per vector (column c needs ceil(c / W) vectors).
    const int ew = k.element_lanes;
    const bool by_elements = ew > 0 && groups.lanes(groups.count - 1) == 1;
    const index_t lane_groups = by_elements ? groups.count - 1 : groups.count;
    index_t vectors = 0;
    for (index_t c = 1; c <= order; ++c) vectors += ceil_div(c, ew > 0 ? ew : 1);
    const index_t per_el = by_elements ? tiles_for(vectors, groups.count, threads) : 0;

    // Elements q0..q1-1 of the packed upper triangle, column by column.
    auto elements_of = [&](index_t tile, index_t* rs, index_t* ks) {
        const index_t q0 = elements * tile / per_group, q1 = elements * (tile + 1) / per_group;
        int ne = 0;
        for (index_t c = 1, q = 0; c <= order && q < q1; ++c)
            for (index_t r = 1; r <= c; ++r, ++q)
                if (q >= q0 && q < q1) {
                    rs[ne] = r;
                    ks[ne] = c;
                    ++ne;
                }
        return ne;
    };
    // Element vectors q0..q1-1 of the last component, column by column: the first row (1-based) of
    // its W rows and its column.
    auto vectors_of = [&](index_t tile, index_t* r0s, index_t* ks) {
        const index_t q0 = vectors * tile / per_el, q1 = vectors * (tile + 1) / per_el;
        int ne = 0;
        for (index_t c = 1, q = 0; c <= order && q < q1; ++c)
            for (index_t r = 1; r <= c; r += ew, ++q)
                if (q >= q0 && q < q1) {
                    r0s[ne] = r;
                    ks[ne] = c;
                    ++ne;
                }
        return ne;
    };
    auto build = [&](index_t u, MomentTile& t) {
        t.x = x.data();
        t.ldx = x.ld();
        if (u >= lane_groups * per_group) {
            const index_t tile = u - lane_groups * per_group;
            const index_t i = g;  // the last component
            set_columns(t, tau, uwt, i - 1, 1);
            t.by_elements = true;
            index_t r0s[kMaxTile], ks[kMaxTile];
            t.ne = vectors_of(tile, r0s, ks);
            // Slots: each row group once (W consecutive slots; rows past p read variable 1 about 0
            // and are discarded), then each column not already among the real rows.
            index_t svar[kMaxEVars];  // variable (1-based) of each slot, 0 for padding
            t.nev = 0;
            for (int e = 0; e < t.ne; ++e) {
                int at = -1;
                for (int s = 0; s + ew <= t.nev; ++s)
                    if (svar[s] == r0s[e] && (s % ew) == 0) at = s;
                if (at < 0) {
                    // Row groups come first and stay W-aligned: place them before any column slot.
                    at = t.nev;
                    for (int l = 0; l < ew; ++l) {
                        const index_t v = r0s[e] + l;
                        svar[t.nev] = v <= order ? v : 0;
                        t.evar[t.nev] = v <= order ? static_cast<int>(v - 1) : 0;
                        t.emu[t.nev] = v <= order ? mu(i, v) : 0.0;
                        ++t.nev;
                    }
                }
                t.erow[e] = at;
            }
            for (int e = 0; e < t.ne; ++e) {
                int at = -1;
                for (int s = 0; s < t.nev; ++s)
                    if (svar[s] == ks[e]) at = s;
                if (at < 0) {
                    at = t.nev;
                    svar[t.nev] = ks[e];
                    t.evar[t.nev] = static_cast<int>(ks[e] - 1);
                    t.emu[t.nev] = mu(i, ks[e]);
                    ++t.nev;
                }
                t.ecol[e] = at;
            }
            return;
        }
        const index_t grp = u / per_group, tile = u % per_group;
        const index_t first = groups.first(grp);
        set_columns(t, tau, uwt, first, groups.lanes(grp));
        index_t rs[kMaxTile], ks[kMaxTile];
        t.ne = elements_of(tile, rs, ks);
        // The distinct variables the elements need, in the order met, with their means.
        auto slot_of = [&](index_t v) {
            for (int d = 0; d < t.nd; ++d)
                if (t.var[d] == v - 1) return d;
            t.var[t.nd] = static_cast<int>(v - 1);
            for (int l = 0; l < 4; ++l) t.mu[t.nd * 4 + l] = l < t.lanes ? mu(first + l + 1, v) : 0.0;
            return t.nd++;
        };
        for (int e = 0; e < t.ne; ++e) {
            t.ra[e] = slot_of(rs[e]);
            t.ka[e] = slot_of(ks[e]);
        }
    };
    auto finish = [&](index_t u, const double* out) {
        if (u >= lane_groups * per_group) {
            const index_t tile = u - lane_groups * per_group;
            const index_t i = g;
            index_t r0s[kMaxTile], ks[kMaxTile];
            const int ne = vectors_of(tile, r0s, ks);
            for (int e = 0; e < ne; ++e)
                for (int l = 0; l < ew; ++l) {
                    const index_t r = r0s[e] + l;
                    if (r > ks[e]) break;
                    const double v = out[e * 4 + l] / sumtau[i - 1];
                    sigma(i, r, ks[e]) = v;
                    sigma(i, ks[e], r) = v;
                }
            return;
        }
        const index_t grp = u / per_group, tile = u % per_group;
        const index_t first = groups.first(grp);
        const int lanes = groups.lanes(grp);
        index_t rs[kMaxTile], ks[kMaxTile];
        const int ne = elements_of(tile, rs, ks);
        for (int e = 0; e < ne; ++e)
            for (int l = 0; l < lanes; ++l) {
                const index_t i = first + l + 1;
                const double v = out[e * 4 + l] / sumtau[i - 1];
                sigma(i, rs[e], ks[e]) = v;
                sigma(i, ks[e], rs[e]) = v;
            }
    };
    const index_t columns = order + g * (uwt ? 2 : 1);
    run_tiles(k, true, n, lane_groups * per_group + per_el, chunk_rows(columns), build, finish);
}

}  // namespace mvmix
