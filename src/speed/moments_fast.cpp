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
    // Whether those columns, over n rows, outgrow the shared cache (they are then read from memory).
    bool outgrow_cache(index_t n, index_t p, index_t g) const {
        return static_cast<double>(n) * static_cast<double>(row_reals(p, g)) * 8.0 >
               static_cast<double>(g_split.shared_cache_bytes);
    }
};

// The threads of sums of up to kTriangleVars variables over columns read from memory: cut into
// tiles, every thread reads the columns of its tiles and every tau column again, which pays only from
// split_from threads on; below, one thread reads them once.
int small_order_threads(int split_from, std::int32_t p, bool outgrown) {
    const int threads = worker_threads();
    return threads < split_from && p <= kTriangleVars && outgrown ? 1 : threads;
}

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

// Runs step(share, chunk) for every share 0..shares-1 (at most kTileBatch) and chunk 0..chunks-1 on
// `threads` parts: the chunks of a share in order, never two of one share at once, so that every
// sum a share carries continues where its last chunk left it. Which part runs which chunk is decided
// as they go: the free share that is furthest behind first, a part's own share (part t % shares)
// on a tie. A part on a busy or slower processor then holds its share up by the chunk it is running
// instead of the whole call holding up for its fixed share, and a part that cannot be given to a
// worker (it runs after part 0) finds nothing left. With in_step, no share starts chunk c before
// every share has finished chunk c - kChunkWindow, so that the parts read the same rows while they
// are in the shared cache.
struct alignas(64) ShareState {
    std::atomic<index_t> done{0};     // chunks finished
    std::atomic<bool> busy{false};    // a part runs one of its chunks
};

template <class Step>
void run_shares(int threads, index_t shares, index_t chunks, bool in_step, Step&& step) {
    if (threads <= 1 || shares <= 1) {
        for (index_t s = 0; s < shares; ++s)
            for (index_t c = 0; c < chunks; ++c) step(s, c);
        return;
    }
    ShareState state[kTileBatch];
    auto part = [&](int t) {
        const index_t own = t % shares;
        Backoff backoff;
        while (true) {
            index_t pick = -1, pick_done = chunks, behind = chunks;
            for (index_t q = 0; q < shares; ++q) {
                const index_t s = (own + q) % shares;
                const index_t d = state[s].done.load(std::memory_order_acquire);
                behind = std::min(behind, d);
                if (d < pick_done && !state[s].busy.load(std::memory_order_relaxed)) {
                    pick = s;
                    pick_done = d;
                }
            }
            if (behind >= chunks) return;  // every share is through
            if (pick < 0 || (in_step && pick_done >= behind + kChunkWindow)) {
                // Every share left is running (or far enough ahead): wait for one to come free.
                backoff.pause();
                continue;
            }
            bool expected = false;
            if (!state[pick].busy.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
                continue;
            // Under the claim nobody else moves the share on.
            const index_t c = state[pick].done.load(std::memory_order_relaxed);
            if (c < chunks) {
                step(pick, c);
                state[pick].done.store(c + 1, std::memory_order_release);
            }
            state[pick].busy.store(false, std::memory_order_release);
            backoff.reset();
        }
    };
    run_parts(threads, part);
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
        // Threads only pay off over enough work: many observations (each unit's sums are one chain
        // of additions) or many units over fewer observations (many variables).
        const bool enough = n >= g_split.thread_rows || n * count >= 2 * g_split.thread_rows;
        int threads = enough ? static_cast<int>(std::min<index_t>(max_threads, count)) : 1;
        if (threads > 1) threads = reserve_parallel(threads);
        const bool sync = threads > 1 && chunks > kChunkWindow && fits_processors(threads);
        // At most one share per unit of the batch, one share per thread.
        run_shares(threads, threads, chunks, sync, [&](index_t share, index_t c) {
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
            for (int l = 0; l < lanes; ++l) sums(first + l + 1, v0 + e + 1) = out[e * 4 + l];
        if (plan.has_sums(tile))
            for (int l = 0; l < lanes; ++l) {
                sumtau[first + l] = out[ne * 4 + l];
                if (uwt) sumtu[first + l] = out[(ne + 1) * 4 + l];
            }
    };
    run_tiles(k, n, plan.units(), chunk_rows(cols.row_reals(plan.order, g)), plan_threads, build, finish);
}

// ---- Covariance sums ---------------------------------------------------------------------------

namespace {

// Element vectors of column c (1-based) by elements of w lanes: rows 1..c in vectors of w.
index_t column_vectors(index_t c, int w) { return ceil_div(c, w); }

// The covariance sums in blocks: a group of components side by side (by components: the items of a
// block are the elements of the packed upper triangle, column by column) or one component with its
// elements side by side (by elements: the items are the element vectors, w rows of one column
// each, column by column). The full groups of the kernel's lane count share one layout, the last
// group (fewer components) may have the other. Each block's items are cut into tiles of at most
// kMaxTile, enough of them to keep every thread busy; the tiles of all blocks, in order, are the
// units spread over the threads.
struct CovariancePlan {
    struct Kind {
        index_t groups = 0;     // groups of this kind
        index_t first = 0;      // first component (0-based) of its first group
        int lanes = 0;          // components per group
        bool by_elements = false;
        index_t blocks = 0;     // blocks per group: 1, or lanes by elements
        index_t items = 0;      // items per block
        index_t tiles = 0;      // tiles per block
        index_t units() const { return groups * blocks * tiles; }
    };
    index_t order = 0, elements = 0, vectors = 0;
    int ew = 0;
    Kind kind[2];

    CovariancePlan(const KernelTable& k, std::int32_t p, index_t g, int threads, int layout) {
        order = p > 0 ? p : 0;
        elements = packed_size(order);
        ew = k.element_lanes;
        for (index_t c = 1; c <= order; ++c) vectors += column_vectors(c, ew > 0 ? ew : 1);
        const int width = k.lanes;
        const index_t full = g / width;
        const int rest = static_cast<int>(g - full * width);
        kind[0].groups = full;
        kind[0].lanes = width;
        kind[1].groups = rest > 0 ? 1 : 0;
        kind[1].first = full * width;
        kind[1].lanes = rest;
        for (Kind& q : kind) {
            if (q.groups == 0) continue;
            q.by_elements = ew > 0 && choose_elements(q.lanes, layout);
            q.blocks = q.by_elements ? q.lanes : 1;
            q.items = q.by_elements ? vectors : elements;
        }
        // One thread: tiles of kMaxTile items. Several: tiles of about a half of each thread's share
        // of all the items (at most kMaxTile), so that the threads' shares, whole tiles cut by
        // their items, come out even.
        index_t total = 0;
        for (const Kind& q : kind) total += q.groups * q.blocks * q.items;
        const index_t size =
            threads > 1 ? std::clamp<index_t>(total / (2 * threads), 1, kMaxTile) : static_cast<index_t>(kMaxTile);
        for (Kind& q : kind)
            if (q.groups > 0) q.tiles = q.items > 0 ? ceil_div(q.items, size) : 0;
    }

    // Items of unit u (the work of its tile per observation).
    index_t items_of(index_t u) const {
        const Unit x = unit(u);
        return x.q1 - x.q0;
    }

    // A unit of every element of a small order by components: its deviations stay in registers.
    bool triangle(const Kind& q) const { return !q.by_elements && q.tiles == 1 && order <= kTriangleVars; }

    // By elements when that takes fewer vector products per observation than by components (one
    // product of every element for the group, against one of every element vector for each of its
    // components), unless a test asked for one layout.
    bool choose_elements(int lanes, int layout) const {
        if (layout == MomentSplit::kByComponents) return false;
        if (layout == MomentSplit::kByElements) return true;
        return static_cast<index_t>(lanes) * vectors < elements;
    }

    index_t units() const { return kind[0].units() + kind[1].units(); }

    // Unit u: its kind, block (first component and lanes) and tile.
    struct Unit {
        const Kind* kind;
        index_t block;  // global block number (the same for every tile of a block)
        index_t first;
        int lanes;
        index_t q0, q1;  // items
    };
    Unit unit(index_t u) const {
        const Kind* q = &kind[0];
        index_t before = 0;
        if (u >= kind[0].units()) {
            u -= kind[0].units();
            before = kind[0].groups * kind[0].blocks;
            q = &kind[1];
        }
        const index_t blk = u / q->tiles, tile = u % q->tiles;
        const index_t grp = blk / q->blocks, within = blk % q->blocks;
        Unit r;
        r.kind = q;
        r.block = before + blk;
        r.first = q->first + grp * q->lanes + (q->by_elements ? within : 0);
        r.lanes = q->by_elements ? 1 : q->lanes;
        r.q0 = q->items * tile / q->tiles;
        r.q1 = q->items * (tile + 1) / q->tiles;
        return r;
    }

    // Elements q0..q1-1 of the packed upper triangle, column by column: rows and columns (1-based).
    int elements_of(index_t q0, index_t q1, index_t* rs, index_t* ks) const {
        // Column of element q0: the largest c with c (c - 1) / 2 <= q0.
        index_t c = 1;
        while ((c + 1) * c / 2 <= q0) ++c;
        index_t r = q0 - c * (c - 1) / 2 + 1;
        int ne = 0;
        for (index_t q = q0; q < q1; ++q) {
            rs[ne] = r;
            ks[ne] = c;
            ++ne;
            if (++r > c) {
                ++c;
                r = 1;
            }
        }
        return ne;
    }
    // Element vectors q0..q1-1, column by column: the first row (1-based) of each and its column.
    int vectors_of(index_t q0, index_t q1, index_t* r0s, index_t* ks) const {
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

// The deviation slots of a run as they are planned: the variable (1-based, 0 for padding) of
// each slot.
struct Slots {
    int count = 0;
    index_t var[kRunSlots];
    bool group[kRunSlots];  // the first slot of a row group
    int find(index_t v) const {
        for (int s = 0; s < count; ++s)
            if (var[s] == v) return s;
        return -1;
    }
    int find_group(index_t r0) const {
        for (int s = 0; s < count; ++s)
            if (group[s] && var[s] == r0) return s;
        return -1;
    }
    void add(index_t v, bool starts_group) {
        var[count] = v;
        group[count] = starts_group;
        ++count;
    }
};

// Places one tile's elements in the run's slots (by components: each distinct variable once; by
// elements: each row group as w consecutive slots starting at a multiple of w, rows past p as
// padding, then each column not already among the real rows). Returns false, and changes nothing,
// when they do not fit.
bool place_tile(const CovariancePlan& plan, const CovariancePlan::Unit& u, Slots& slots, CovarianceTile& t) {
    Slots trial = slots;
    index_t rs[kMaxTile], ks[kMaxTile];
    if (!u.kind->by_elements) {
        t.ne = plan.elements_of(u.q0, u.q1, rs, ks);
        auto slot_of = [&](index_t v) {
            int s = trial.find(v);
            if (s < 0 && trial.count < kRunSlots) {
                s = trial.count;
                trial.add(v, false);
            }
            return s;
        };
        for (int e = 0; e < t.ne; ++e) {
            t.ra[e] = slot_of(rs[e]);
            t.ka[e] = slot_of(ks[e]);
            if (t.ra[e] < 0 || t.ka[e] < 0) return false;
        }
    } else {
        const int w = plan.ew;
        t.ne = plan.vectors_of(u.q0, u.q1, rs, ks);
        for (int e = 0; e < t.ne; ++e) {
            int at = trial.find_group(rs[e]);
            if (at < 0) {
                // Row groups stay w-aligned: pad to the next multiple of w first.
                while (trial.count % w != 0 && trial.count < kRunSlots) trial.add(0, false);
                if (trial.count + w > kRunSlots) return false;
                at = trial.count;
                for (int l = 0; l < w; ++l) {
                    const index_t v = rs[e] + l;
                    trial.add(v <= plan.order ? v : 0, l == 0);
                }
            }
            t.ra[e] = at;
        }
        for (int e = 0; e < t.ne; ++e) {
            int at = trial.find(ks[e]);
            if (at < 0) {
                if (trial.count >= kRunSlots) return false;
                at = trial.count;
                trial.add(ks[e], false);
            }
            t.ka[e] = at;
        }
    }
    slots = trial;
    return true;
}

void write_covariances(const CovariancePlan& plan, const CovariancePlan::Unit& u, const double* sumtau,
                       const Cube<double>& sigma, const double* out) {
    index_t rs[kMaxTile], ks[kMaxTile];
    if (!u.kind->by_elements) {
        const int ne = plan.elements_of(u.q0, u.q1, rs, ks);
        for (int e = 0; e < ne; ++e)
            for (int l = 0; l < u.lanes; ++l) {
                const index_t i = u.first + l + 1;
                const double v = component_covariance(out[e * 4 + l], sumtau[i - 1]);
                sigma(i, rs[e], ks[e]) = v;
                sigma(i, ks[e], rs[e]) = v;
            }
        return;
    }
    const int ne = plan.vectors_of(u.q0, u.q1, rs, ks);
    const index_t i = u.first + 1;
    for (int e = 0; e < ne; ++e)
        for (int l = 0; l < plan.ew; ++l) {
            const index_t r = rs[e] + l;
            if (r > ks[e]) break;
            const double v = component_covariance(out[e * 4 + l], sumtau[i - 1]);
            sigma(i, r, ks[e]) = v;
            sigma(i, ks[e], r) = v;
        }
}

// The runs of units u0..u1-1: consecutive tiles of one block share a run while their slots fit.
// Fills runs (at most u1 - u0) and the units' tiles; returns the number of runs.
void close_run(CovarianceRun& r, const Slots& slots) {
    r.nslots = slots.count;
    for (int s = 0; s < slots.count; ++s) r.slot_var[s] = static_cast<int>(slots.var[s]) - 1;
    int elements = 0;
    for (int q = 0; q < r.ntiles; ++q) elements += r.tiles[q].ne;
    r.direct = !r.by_elements && r.triangle == 0 && kDirectRatio * slots.count > 2 * elements;
}

int plan_runs(const CovariancePlan& plan, const Columns& cols, const Matrix<double>& mu, index_t b0, index_t u0,
              index_t u1, CovarianceTile* tiles, double (*outs)[kTileOut], CovarianceRun* runs) {
    int count = 0;
    Slots slots;
    index_t block = -1;
    for (index_t u = u0; u < u1; ++u) {
        const CovariancePlan::Unit unit = plan.unit(b0 + u);
        CovarianceTile& t = tiles[u];
        t.out = outs[u];
        const bool same = count > 0 && unit.block == block;
        if (!(same && place_tile(plan, unit, slots, t))) {
            if (count > 0) close_run(runs[count - 1], slots);
            slots = Slots{};
            place_tile(plan, unit, slots, t);  // a single tile always fits
            CovarianceRun& r = runs[count++];
            r = CovarianceRun{};
            r.x = cols.x.data();
            r.ldx = cols.x.ld();
            for (int l = 0; l < 4; ++l) {
                r.tau[l] = l < unit.lanes ? cols.tau.column(unit.first + l + 1) : nullptr;
                r.uwt[l] = (cols.weighted && l < unit.lanes) ? cols.uwt.column(unit.first + l + 1) : nullptr;
            }
            r.mu = mu.data() + unit.first;
            r.ldm = mu.ld();
            r.lanes = unit.lanes;
            r.by_elements = unit.kind->by_elements;
            r.triangle = plan.triangle(*unit.kind) ? static_cast<int>(plan.order) : 0;
            r.tiles = &t;
            block = unit.block;
        }
        ++runs[count - 1].ntiles;
    }
    if (count > 0) close_run(runs[count - 1], slots);
    return count;
}

}  // namespace

void covariances_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<const double>* uwt,
                      const Matrix<double>& mu, const double* sumtau, const Cube<double>& sigma) {
    const KernelTable& k = kernels();
    const Columns cols(n, x, tau, uwt);
    const bool outgrown = cols.outgrow_cache(n, p > 0 ? p : 0, g);
    const int plan_threads = small_order_threads(kTriangleSplitThreads, p, outgrown);
    const CovariancePlan plan(k, p, g, plan_threads, g_split.covariance_layout);
    if (plan.elements == 0) return;
    const index_t units = plan.units();
    const index_t chunk = chunk_rows(cols.row_reals(plan.order, g));
    const index_t chunks = std::max<index_t>(1, (n + chunk - 1) / chunk);
    for (index_t b0 = 0; b0 < units; b0 += kTileBatch) {
        const index_t count = std::min(kTileBatch, units - b0);
        CovarianceTile tiles[kTileBatch];
        double outs[kTileBatch][kTileOut];
        const bool enough = n >= g_split.thread_rows || n * count >= 2 * g_split.thread_rows;
        int threads = enough ? static_cast<int>(std::min<index_t>(plan_threads, count)) : 1;
        if (threads > 1) threads = reserve_parallel(threads);
        // In step only when the rows do not stay in the shared cache anyway (W3's 12 MB do).
        const bool sync = threads > 1 && chunks > kChunkWindow && fits_processors(threads) && outgrown;
        const int shares = static_cast<int>(std::min<index_t>(count, static_cast<index_t>(threads) * kSharesPerThread));
        // Share t holds the units whose middle item, counted from the batch's first, falls in the
        // t-th of `shares` equal parts of the batch's items.
        index_t bounds[kTileBatch + 1];
        {
            index_t total = 0;
            for (index_t u = 0; u < count; ++u) total += plan.items_of(b0 + u);
            for (int t = 0; t <= shares; ++t) bounds[t] = 0;
            index_t start = 0;
            for (index_t u = 0; u < count; ++u) {
                const index_t items = plan.items_of(b0 + u);
                const index_t owner = std::min<index_t>(shares - 1, (2 * start + items) * shares / (2 * total));
                for (index_t t = owner + 1; t <= shares; ++t) ++bounds[t];
                start += items;
            }
        }
        // The runs of every share (consecutive tiles of one block within the share), planned here
        // once: the share's chunks may run on different threads.
        CovarianceRun runs[kTileBatch];
        int first_run[kTileBatch + 1];
        first_run[0] = 0;
        for (int t = 0; t < shares; ++t)
            first_run[t + 1] = first_run[t] + plan_runs(plan, cols, mu, b0, bounds[t], bounds[t + 1], tiles, outs,
                                                        runs + first_run[t]);
        run_shares(threads, shares, chunks, sync, [&](index_t share, index_t c) {
            for (int q = first_run[share]; q < first_run[share + 1]; ++q) {
                CovarianceRun r = runs[q];
                r.j0 = c * chunk;
                r.j1 = std::min(n, r.j0 + chunk);
                r.resume = c > 0;
                k.covariance_run(r);
            }
        });
        for (index_t u = 0; u < count; ++u) write_covariances(plan, plan.unit(b0 + u), sumtau, sigma, outs[u]);
    }
}

}  // namespace mvmix
