// Tiles of weighted sums: the components in groups side by side (one per lane), the sums of a group
// in tiles of up to kMaxTile, the tiles spread over the threads. Each tile runs over all
// observations in order, so every sum is a whole sum in observation order.
#include "speed/moments_fast.hpp"

#include <algorithm>
#include <atomic>

#include "base/threads.hpp"
#include "rules/mstep.hpp"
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

// The columns the tiles read. Without observations x, tau and uwt may be null (zero extent): a
// one-element dummy with leading dimension 0 then stands for each, so that describing a tile applies
// no offset to a null pointer; no row of it is ever read.
struct Columns {
    Matrix<const double> x, tau, uwt;
    bool weighted;
    Columns(index_t n, const Matrix<const double>& x0, const Matrix<const double>& tau0,
            const Matrix<const double>* uwt0)
        : x(n >= 1 ? x0 : none()), tau(n >= 1 ? tau0 : none()),
          uwt(n >= 1 && uwt0 ? *uwt0 : none()), weighted(uwt0 != nullptr) {}
    static Matrix<const double> none() {
        static const double dummy[1] = {0.0};
        return Matrix<const double>(dummy, 0, 0, 0);
    }
    // Reals of one row across the columns a tile reads.
    index_t row_reals(index_t p, index_t g) const { return p + g * (weighted ? 2 : 1); }
};

void set_columns(MomentTile& t, const Columns& c, index_t first, int lanes) {
    t.x = c.x.data();
    t.ldx = c.x.ld();
    for (int l = 0; l < 4; ++l) {
        t.tau[l] = l < lanes ? c.tau.column(first + l + 1) : nullptr;
        t.uwt[l] = (c.weighted && l < lanes) ? c.uwt.column(first + l + 1) : nullptr;
    }
    t.lanes = lanes;
}

// Rows per chunk: the chunk's columns of x, tau and uwt fill about kChunkReals reals.
index_t chunk_rows(index_t columns) {
    if (g_split.chunk_rows > 0) return g_split.chunk_rows;
    const index_t rows = (kChunkReals / std::max<index_t>(columns, 1)) / kChunkRowStep * kChunkRowStep;
    return std::max<index_t>(rows, kChunkRowStep);
}

struct alignas(64) Progress {
    std::atomic<index_t> chunks{0};
};

// Runs the tiles of units 0..units-1 over the observations chunk by chunk: each unit's sums go
// through rows 0..c-1 before rows c..; as every sum continues where it stopped, the order of its
// terms is observation order whatever the chunks. build(u, tile) describes unit u's tile (all but
// the rows); finish(u, out) takes its sums. The units are spread over the threads; the threads keep
// within kChunkWindow chunks of each other, so that they read the same rows from the shared cache.
template <class Build, class Finish>
void run_tiles(const KernelTable& k, bool covariance, index_t n, index_t units, index_t chunk, Build&& build,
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
        // Threads only pay off over enough work: many observations (each unit's sums are one chain
        // of additions) or many units over fewer observations (many variables).
        const bool enough = n >= g_split.thread_rows || n * count >= 2 * g_split.thread_rows;
        int threads = enough ? static_cast<int>(std::min<index_t>(worker_threads(), count)) : 1;
        if (threads > 1) threads = reserve_parallel(threads);
        const bool sync = threads > 1 && chunks > kChunkWindow && fits_processors(threads);
        // At most one thread per unit of the batch.
        Progress progress[kTileBatch];
        auto part = [&](int t) {
            const index_t u0 = count * t / threads, u1 = count * (t + 1) / threads;
            for (index_t c = 0; c < chunks; ++c) {
                if (sync && c >= kChunkWindow)
                    wait_until([&] {
                        for (int q = 0; q < threads; ++q)
                            if (progress[q].chunks.load(std::memory_order_acquire) < c - kChunkWindow + 1) return false;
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

// ---- Mean sums ---------------------------------------------------------------------------------

// The units of the mean sums: per group of components, var_tiles tiles of variables, and with one
// thread the sums of tau (and of tau * uwt) riding with the first of them, otherwise in a unit of
// their own.
struct MeansPlan {
    Groups groups;
    index_t order, var_tiles, per_group;
    bool with_sums, own_unit;

    MeansPlan(const KernelTable& k, std::int32_t p, index_t g, bool sums, int threads)
        : groups{g, k.lanes, ceil_div(g, k.lanes)}, order(p > 0 ? p : 0) {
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

void set_moment_split(const MomentSplit& split) { g_split = split; }
MomentSplit moment_split() { return g_split; }

void mean_sums_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                    const Matrix<const double>& tau, const Matrix<const double>* uwt, const Matrix<double>& sums,
                    double* sumtau, double* sumtu) {
    const KernelTable& k = kernels();
    const Columns cols(n, x, tau, uwt);
    const MeansPlan plan(k, p, g, sumtau != nullptr, worker_threads());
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
            for (int l = 0; l < lanes; ++l) sums(first + l + 1, v0 + e + 1) = out[e * 4 + l];
        if (plan.has_sums(tile))
            for (int l = 0; l < lanes; ++l) {
                sumtau[first + l] = out[ne * 4 + l];
                if (uwt) sumtu[first + l] = out[(ne + 1) * 4 + l];
            }
    };
    run_tiles(k, false, n, plan.units(), chunk_rows(cols.row_reals(plan.order, g)), build, finish);
}

// ---- Covariance sums ---------------------------------------------------------------------------

namespace {

// The units of the covariance sums: per group of components side by side, per_group tiles of
// elements of the packed upper triangle; and, when the last group holds one component alone (which
// would leave most lanes idle) and the kernels have element lanes, per_el tiles of that component
// with its elements side by side instead, W rows of one column per vector (column c needs
// ceil(c / W) vectors).
struct CovariancePlan {
    Groups groups;
    index_t order, elements, per_group, lane_groups, vectors, per_el;
    int ew;
    bool by_elements;

    CovariancePlan(const KernelTable& k, std::int32_t p, index_t g, int threads)
        : groups{g, k.lanes, ceil_div(g, k.lanes)}, order(p > 0 ? p : 0) {
        elements = packed_size(order);
        per_group = tiles_for(elements, groups.count, threads);
        ew = k.element_lanes;
        by_elements = ew > 0 && groups.lanes(groups.count - 1) == 1;
        lane_groups = by_elements ? groups.count - 1 : groups.count;
        vectors = 0;
        for (index_t c = 1; c <= order; ++c) vectors += ceil_div(c, ew > 0 ? ew : 1);
        per_el = by_elements ? tiles_for(vectors, groups.count, threads) : 0;
    }
    index_t units() const { return lane_groups * per_group + per_el; }
    bool element_unit(index_t u) const { return u >= lane_groups * per_group; }

    // Elements q0..q1-1 of the packed upper triangle of a group's tile, column by column: their
    // rows and columns (1-based).
    int elements_of(index_t tile, index_t* rs, index_t* ks) const {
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
    }
    // Element vectors q0..q1-1 of the last component's tile, column by column: the first row
    // (1-based) of each vector's W rows, and its column.
    int vectors_of(index_t tile, index_t* r0s, index_t* ks) const {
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
    }
};

// A group's covariance tile: its elements, and the distinct variables they need with their means,
// in the order met.
void build_group_tile(const CovariancePlan& plan, const Columns& cols, const Matrix<double>& mu, index_t u,
                      MomentTile& t) {
    const index_t grp = u / plan.per_group, tile = u % plan.per_group;
    const index_t first = plan.groups.first(grp);
    set_columns(t, cols, first, plan.groups.lanes(grp));
    index_t rs[kMaxTile], ks[kMaxTile];
    t.ne = plan.elements_of(tile, rs, ks);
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
}

// The last component's tile by elements. Slots: each row group once (W consecutive slots; rows past
// p read variable 1 about 0 and are discarded), then each column not already among the real rows.
void build_element_tile(const CovariancePlan& plan, const Columns& cols, const Matrix<double>& mu,
                        index_t tile, MomentTile& t) {
    const index_t i = plan.groups.g;
    const int ew = plan.ew;
    set_columns(t, cols, i - 1, 1);
    t.by_elements = true;
    index_t r0s[kMaxTile], ks[kMaxTile];
    t.ne = plan.vectors_of(tile, r0s, ks);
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
                svar[t.nev] = v <= plan.order ? v : 0;
                t.evar[t.nev] = v <= plan.order ? static_cast<int>(v - 1) : 0;
                t.emu[t.nev] = v <= plan.order ? mu(i, v) : 0.0;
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
}

void finish_group_tile(const CovariancePlan& plan, const double* sumtau, const Cube<double>& sigma, index_t u,
                       const double* out) {
    const index_t grp = u / plan.per_group, tile = u % plan.per_group;
    const index_t first = plan.groups.first(grp);
    const int lanes = plan.groups.lanes(grp);
    index_t rs[kMaxTile], ks[kMaxTile];
    const int ne = plan.elements_of(tile, rs, ks);
    for (int e = 0; e < ne; ++e)
        for (int l = 0; l < lanes; ++l) {
            const index_t i = first + l + 1;
            const double v = component_covariance(out[e * 4 + l], sumtau[i - 1]);
            sigma(i, rs[e], ks[e]) = v;
            sigma(i, ks[e], rs[e]) = v;
        }
}

void finish_element_tile(const CovariancePlan& plan, const double* sumtau, const Cube<double>& sigma,
                         index_t tile, const double* out) {
    const index_t i = plan.groups.g;
    index_t r0s[kMaxTile], ks[kMaxTile];
    const int ne = plan.vectors_of(tile, r0s, ks);
    for (int e = 0; e < ne; ++e)
        for (int l = 0; l < plan.ew; ++l) {
            const index_t r = r0s[e] + l;
            if (r > ks[e]) break;
            const double v = component_covariance(out[e * 4 + l], sumtau[i - 1]);
            sigma(i, r, ks[e]) = v;
            sigma(i, ks[e], r) = v;
        }
}

}  // namespace

void covariances_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<const double>* uwt,
                      const Matrix<double>& mu, const double* sumtau, const Cube<double>& sigma) {
    const KernelTable& k = kernels();
    const Columns cols(n, x, tau, uwt);
    const CovariancePlan plan(k, p, g, worker_threads());
    if (plan.elements == 0) return;
    const index_t split = plan.lane_groups * plan.per_group;
    auto build = [&](index_t u, MomentTile& t) {
        if (plan.element_unit(u))
            build_element_tile(plan, cols, mu, u - split, t);
        else
            build_group_tile(plan, cols, mu, u, t);
    };
    auto finish = [&](index_t u, const double* out) {
        if (plan.element_unit(u))
            finish_element_tile(plan, sumtau, sigma, u - split, out);
        else
            finish_group_tile(plan, sumtau, sigma, u, out);
    };
    run_tiles(k, true, n, plan.units(), chunk_rows(cols.row_reals(plan.order, g)), build, finish);
}

}  // namespace mvmix
