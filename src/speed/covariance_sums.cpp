// The covariance sums of the weighted moments: the plan of their blocks and tiles (by components or
// by elements), the runs of tiles that share their deviations, the shares of the runs spread over
// the threads. Every element is a whole sum over the observations in observation order.
#include <algorithm>

#include "rules/mstep_rules.hpp"
#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "speed/sum_scheduler.hpp"

namespace mvmix {

namespace {

using schedule::ceil_div;
using schedule::Columns;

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
        index_t groups = 0;  // groups of this kind
        index_t first = 0;   // first component (0-based) of its first group
        int lanes = 0;       // components per group
        bool by_elements = false;
        index_t blocks = 0;  // blocks per group: 1, or lanes by elements
        index_t items = 0;   // items per block
        index_t tiles = 0;   // tiles per block
        index_t units() const { return groups * blocks * tiles; }
    };
    index_t order = 0, elements = 0, vectors = 0;
    // The element vectors as four-lane vectors would cut them (the choice of the layout under
    // several threads, below).
    index_t narrow_vectors = 0;
    int ew = 0, threads_ = 1;
    Kind kind[2];

    CovariancePlan(const KernelTable& k, std::int32_t p, index_t g, int threads, int layout) {
        order = p > 0 ? p : 0;
        elements = packed_size(order);
        ew = k.element_lanes;
        threads_ = threads;
        for (index_t c = 1; c <= order; ++c) {
            vectors += column_vectors(c, ew > 0 ? ew : 1);
            narrow_vectors += column_vectors(c, ew > 0 ? std::min(ew, 4) : 1);
        }
        const int width = k.group_lanes;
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

    // Whether every tile by elements fits the slots of a run: a tile's element vectors lie in at
    // most kMaxTile row groups of ew slots (no more than a column has), and its columns, at most
    // kMaxTile, may need a slot each.
    bool elements_fit() const {
        const index_t groups = std::min<index_t>(kMaxTile, column_vectors(order, ew > 0 ? ew : 1));
        return groups * ew + kMaxTile <= kRunSlots;
    }

    // By elements when that takes fewer vector products per observation than by components (one
    // product of every element for the group, against one of every element vector for each of its
    // components), unless a test asked for one layout.
    // Under several threads the count is that of four-lane element vectors whatever the lanes: by
    // elements, each component of a group reads the rows again, and with eight lanes a group of
    // four went by elements where by components took 8-10 % less time at 8 and 15 threads (W3's
    // M-step; one thread: 25 % more).
    bool choose_elements(int lanes, int layout) const {
        if (!elements_fit()) return false;
        if (layout == MomentSplit::kByComponents) return false;
        if (layout == MomentSplit::kByElements) return true;
        return static_cast<index_t>(lanes) * (threads_ > 1 ? narrow_vectors : vectors) < elements;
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
                const double v = component_covariance(out[e * kTileLanes + l], sumtau[i - 1]);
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
            const double v = component_covariance(out[e * kTileLanes + l], sumtau[i - 1]);
            sigma(i, r, ks[e]) = v;
            sigma(i, ks[e], r) = v;
        }
}

// Closes a run: its slots' variables (0-based, -1 for padding), and whether its tiles take their
// deviations straight from x.
void close_run(CovarianceRun& r, const Slots& slots) {
    r.nslots = slots.count;
    for (int s = 0; s < slots.count; ++s) r.slot_var[s] = static_cast<int>(slots.var[s]) - 1;
    int elements = 0;
    for (int q = 0; q < r.ntiles; ++q) elements += r.tiles[q].ne;
    r.direct = !r.by_elements && r.triangle == 0 && kDirectRatio * slots.count > 2 * elements;
}

// The runs of units u0..u1-1: consecutive tiles of one block share a run while their slots fit.
// Fills runs (at most u1 - u0) and the units' tiles; returns the number of runs.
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
            for (int l = 0; l < kTileLanes; ++l) {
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

// Share t of `shares` holds the units whose middle item, counted from the batch's first, falls in
// the t-th of `shares` equal parts of the batch's items (units b0..b0 + count - 1): its units are
// bounds[t]..bounds[t + 1] - 1, counted from b0.
void share_bounds(const CovariancePlan& plan, index_t b0, index_t count, int shares, index_t* bounds) {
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

}  // namespace

void covariances_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<const double>* uwt, const Matrix<double>& mu,
                      const double* sumtau, const Cube<double>& sigma) {
    const KernelTable& k = kernels();
    const Columns cols(n, x, tau, uwt);
    const bool outgrown = cols.outgrow_cache(n, p > 0 ? p : 0, g);
    const int plan_threads = schedule::small_order_threads(kTriangleSplitThreads, p, outgrown);
    const CovariancePlan plan(k, p, g, plan_threads, schedule::split().covariance_layout);
    if (plan.elements == 0) return;
    const index_t units = plan.units();
    const index_t chunk = schedule::chunk_rows(cols.row_reals(plan.order, g));
    const index_t chunks = std::max<index_t>(1, (n + chunk - 1) / chunk);
    for (index_t b0 = 0; b0 < units; b0 += kTileBatch) {
        const index_t count = std::min(kTileBatch, units - b0);
        CovarianceTile tiles[kTileBatch];
        double outs[kTileBatch][kTileOut];
        const bool enough = schedule::threads_pay(n, count);
        int threads = enough ? static_cast<int>(std::min<index_t>(plan_threads, count)) : 1;
        if (threads > 1) threads = reserve_parallel(threads);
        // In step only when the rows do not stay in the shared cache anyway (W3's 12 MB do).
        const bool sync = threads > 1 && chunks > kChunkWindow && fits_processors(threads) && outgrown;
        const int shares =
            static_cast<int>(std::min<index_t>(count, static_cast<index_t>(threads) * kSharesPerThread));
        index_t bounds[kTileBatch + 1];
        share_bounds(plan, b0, count, shares, bounds);
        // The runs of every share (consecutive tiles of one block within the share), planned here
        // once: the share's chunks may run on different threads.
        CovarianceRun runs[kTileBatch];
        int first_run[kTileBatch + 1];
        first_run[0] = 0;
        for (int t = 0; t < shares; ++t)
            first_run[t + 1] = first_run[t] + plan_runs(plan, cols, mu, b0, bounds[t], bounds[t + 1], tiles, outs,
                                                        runs + first_run[t]);
        schedule::run_shares(threads, shares, chunks, sync, [&](index_t share, index_t c) {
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
