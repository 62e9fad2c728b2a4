// The runs of covariance tiles, written once over a vector vocabulary V (speed/kernel_set.hpp) and
// instantiated by each kernel-set unit: by components (a group of components side by side, one
// per lane) or by elements (consecutive elements of one component side by side), every element a
// whole sum over the observations in observation order. The deviations from the means are taken
// once per observation into a small buffer that every tile of the run reads, kept in registers
// for the triangle of a small order, or taken straight from x by a direct run. Internal linkage.
#pragma once

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

// One tile of a run by components over the m buffered observations: dev holds observation jj's
// slot s at dev[(jj * ns + s) * W], the tau vectors at tb[jj * W] (and the extra weights at ub).
template <class V, int NE, bool UW>
inline void components_tile(const CovarianceTile& t, const double* dev, int ns, const double* tb, const double* ub,
                            kindex_t m) {
    using R = typename V::reg;
    constexpr int W = V::W;
    R acc[NE];
    for (int e = 0; e < NE; ++e) acc[e] = V::load(t.out + e * kTileLanes);
    int ra[NE], ka[NE];
    for (int e = 0; e < NE; ++e) {
        ra[e] = t.ra[e] * W;
        ka[e] = t.ka[e] * W;
    }
    for (kindex_t jj = 0; jj < m; ++jj) {
        const double* d = dev + jj * ns * W;
        const R tj = V::load(tb + jj * W);
        R uj = V::zero();
        if constexpr (UW) uj = V::load(ub + jj * W);
        for (int e = 0; e < NE; ++e) {
            // The row's deviation in a register first: of two NaN operands, the hardware passes on
            // the first one's payload, and with both operands in memory the compiler could make
            // either of them the first.
            R dr = V::load(d + ra[e]);
            V::pin(dr);
            R term = V::mul(V::mul(dr, V::load(d + ka[e])), tj);
            if constexpr (UW) term = V::mul(term, uj);
            acc[e] = V::add(acc[e], term);
        }
    }
    for (int e = 0; e < NE; ++e) V::store(t.out + e * kTileLanes, acc[e]);
}

// One tile of a run by elements: observation jj's slots at dev[jj * stride + s], its tau and
// extra weight at tb[jj], ub[jj].
template <class V, int NE, bool UW>
inline void elements_tile(const CovarianceTile& t, const double* dev, int stride, const double* tb,
                          const double* ub, kindex_t m) {
    using R = typename V::reg;
    R acc[NE];
    for (int e = 0; e < NE; ++e) acc[e] = V::load(t.out + e * kTileLanes);
    int ra[NE], ka[NE];
    for (int e = 0; e < NE; ++e) {
        ra[e] = t.ra[e];
        ka[e] = t.ka[e];
    }
    for (kindex_t jj = 0; jj < m; ++jj) {
        const double* d = dev + jj * stride;
        const R tj = V::set1(tb[jj]);
        R uj = V::zero();
        if constexpr (UW) uj = V::set1(ub[jj]);
        for (int e = 0; e < NE; ++e) {
            R term = V::mul(V::mul(V::load(d + ra[e]), V::set1(d[ka[e]])), tj);
            if constexpr (UW) term = V::mul(term, uj);
            acc[e] = V::add(acc[e], term);
        }
    }
    for (int e = 0; e < NE; ++e) V::store(t.out + e * kTileLanes, acc[e]);
}

template <class V, bool UW, int... NE>
struct RunTiles {
    using Components = void (*)(const CovarianceTile&, const double*, int, const double*, const double*, kindex_t);
    static constexpr Components components[] = {&components_tile<V, NE, UW>...};
    static constexpr Components elements[] = {&elements_tile<V, NE, UW>...};
};

// The tables below list 1..8 elements.
static_assert(kMaxTile == 8, "the tile tables are instantiated for 1..kMaxTile elements");

// Observations of a run's buffer, for reals reals per observation (tuning.hpp), and the buffer's
// size for vectors of W lanes: it holds kRunMinRows observations of kRunSlots slots even where
// kRunBuffer would not.
inline kindex_t run_rows(int reals) {
    const int rows = kRunBuffer / (reals > 0 ? reals : 1);
    return rows < kRunMinRows ? kRunMinRows : (rows > kRunMaxRows ? kRunMaxRows : rows);
}
inline constexpr int buffer_reals(int w) {
    return kRunBuffer > kRunMinRows * kRunSlots * w ? kRunBuffer : kRunMinRows * kRunSlots * w;
}

// The means of variable v (0-based) in the W lanes of a run by components: lane l holds component
// l's mean for l < NV; the padding lanes, and every lane of a padding slot (v < 0), hold 0.
template <int W, int NV>
inline void mean_lanes(const CovarianceRun& r, int v, double* lanes) {
    for (int l = 0; l < W; ++l) lanes[l] = (v >= 0 && l < NV) ? r.mu[l + v * r.ldm] : 0.0;
}

// A run that does not continue earlier sums starts every one at +0 (so that a run over no
// observation leaves +0 too).
inline void start_run(const CovarianceRun& r) {
    if (r.resume) return;
    for (int q = 0; q < r.ntiles; ++q)
        for (int v = 0; v < r.tiles[q].ne * kTileLanes; ++v) r.tiles[q].out[v] = 0.0;
}

// A run of the whole triangle of P variables by components: element (r, c) of the packed upper
// triangle, column by column, is the sum of ((dev(r) * dev(c)) * tau) [* uwt].
template <class V, int NV, int P, bool UW>
void triangle_run(const CovarianceRun& r) {
    using R = typename V::reg;
    constexpr int W = V::W;
    constexpr int NE = P * (P + 1) / 2;
    const CovarianceTile& t = r.tiles[0];
    R acc[NE];
    for (int e = 0; e < NE; ++e) acc[e] = r.resume ? V::load(t.out + e * kTileLanes) : V::zero();
    R mu[P];
    const double* xs[P];
    for (int v = 0; v < P; ++v) {
        alignas(32) double lanes[W];
        mean_lanes<W, NV>(r, v, lanes);
        mu[v] = V::load(lanes);
        xs[v] = r.x + v * r.ldx;
    }
    const double* const* const tau = r.tau;
    const double* const* const uwt = r.uwt;
    const kindex_t j1 = r.j1;
    for (kindex_t j = r.j0; j < j1; ++j) {
        const R tj = V::template gather<NV>(tau, j);
        R uj = V::zero();
        if constexpr (UW) uj = V::template gather<NV>(uwt, j);
        R d[P];
        for (int v = 0; v < P; ++v) d[v] = V::sub(V::set1(xs[v][j]), mu[v]);
        int e = 0;
        for (int c = 0; c < P; ++c)
            for (int rr = 0; rr <= c; ++rr, ++e) {
                R term = V::mul(V::mul(d[rr], d[c]), tj);
                if constexpr (UW) term = V::mul(term, uj);
                acc[e] = V::add(acc[e], term);
            }
    }
    for (int e = 0; e < NE; ++e) V::store(t.out + e * kTileLanes, acc[e]);
}

static_assert(kTriangleVars == 3, "the triangle runs are instantiated for 1..3 variables");

// A direct run by components of NE elements in all (its tiles' elements in order, at most
// kMaxTile): each element takes its two deviations straight from x (a deviation shared by several
// elements is the same subtraction each time, so the same value); no buffer, one pass over the rows
// for every element of the run.
template <class V, int NV, int NE, bool UW>
void direct_run(const CovarianceRun& r) {
    using R = typename V::reg;
    constexpr int W = V::W;
    // Zero first: the loop below fills NE elements, which the compiler cannot count.
    R acc[NE] = {};
    double* out[NE] = {};
    alignas(32) double mur[NE * W] = {}, muk[NE * W] = {};
    const double* xr[NE] = {};
    const double* xk[NE] = {};
    for (int q = 0, e = 0; q < r.ntiles; ++q)
        for (int f = 0; f < r.tiles[q].ne; ++f, ++e) {
            const CovarianceTile& t = r.tiles[q];
            out[e] = t.out + f * kTileLanes;
            acc[e] = r.resume ? V::load(out[e]) : V::zero();
            const int vr = r.slot_var[t.ra[f]], vk = r.slot_var[t.ka[f]];
            mean_lanes<W, NV>(r, vr, mur + e * W);
            mean_lanes<W, NV>(r, vk, muk + e * W);
            xr[e] = r.x + vr * r.ldx;
            xk[e] = r.x + vk * r.ldx;
        }
    const double* const* const tau = r.tau;
    const double* const* const uwt = r.uwt;
    const kindex_t j1 = r.j1;
    for (kindex_t j = r.j0; j < j1; ++j) {
        const R tj = V::template gather<NV>(tau, j);
        R uj = V::zero();
        if constexpr (UW) uj = V::template gather<NV>(uwt, j);
        for (int e = 0; e < NE; ++e) {
            const R dr = V::sub(V::set1(xr[e][j]), V::load(mur + e * W));
            const R dk = V::sub(V::set1(xk[e][j]), V::load(muk + e * W));
            R term = V::mul(V::mul(dr, dk), tj);
            if constexpr (UW) term = V::mul(term, uj);
            acc[e] = V::add(acc[e], term);
        }
    }
    for (int e = 0; e < NE; ++e) V::store(out[e], acc[e]);
}

template <class V, int NV, bool UW, int... NE>
struct DirectRuns {
    static constexpr void (*runs[])(const CovarianceRun&) = {&direct_run<V, NV, NE, UW>...};
};

// A run by components with NV components in the lanes of V.
template <class V, int NV, bool UW>
void components_run(const CovarianceRun& r) {
    switch (r.triangle) {
        case 1: triangle_run<V, NV, 1, UW>(r); return;
        case 2: triangle_run<V, NV, 2, UW>(r); return;
        case 3: triangle_run<V, NV, 3, UW>(r); return;
        default: break;
    }
    if (r.direct) {
        using Direct = DirectRuns<V, NV, UW, 1, 2, 3, 4, 5, 6, 7, 8>;
        int elements = 0;
        for (int q = 0; q < r.ntiles; ++q) elements += r.tiles[q].ne;
        if (elements <= kMaxTile) {
            Direct::runs[elements - 1](r);
            return;
        }
        // Each tile on its own.
        for (int q = 0; q < r.ntiles; ++q) {
            CovarianceRun one = r;
            one.tiles = &r.tiles[q];
            one.ntiles = 1;
            Direct::runs[r.tiles[q].ne - 1](one);
        }
        return;
    }
    using R = typename V::reg;
    using Tiles = RunTiles<V, UW, 1, 2, 3, 4, 5, 6, 7, 8>;
    constexpr int W = V::W;
    const int ns = r.nslots;
    alignas(32) double mus[kRunSlots * W];
    const double* xs[kRunSlots];
    for (int s = 0; s < ns; ++s) {
        const int v = r.slot_var[s];
        xs[s] = r.x + (v > 0 ? v : 0) * r.ldx;
        mean_lanes<W, NV>(r, v, mus + s * W);
    }
    alignas(32) double dev[buffer_reals(W)];
    alignas(32) double tb[kRunMaxRows * W];
    alignas(32) double ub[kRunMaxRows * W];
    const kindex_t rows = run_rows(ns * W);
    start_run(r);
    for (kindex_t j0 = r.j0; j0 < r.j1; j0 += rows) {
        const kindex_t m = r.j1 - j0 < rows ? r.j1 - j0 : rows;
        for (kindex_t jj = 0; jj < m; ++jj) {
            V::store(tb + jj * W, V::template gather<NV>(r.tau, j0 + jj));
            if constexpr (UW) V::store(ub + jj * W, V::template gather<NV>(r.uwt, j0 + jj));
        }
        for (int s = 0; s < ns; ++s) {
            const R mu = V::load(mus + s * W);
            const double* xc = xs[s] + j0;
            for (kindex_t jj = 0; jj < m; ++jj) V::store(dev + (jj * ns + s) * W, V::sub(V::set1(xc[jj]), mu));
        }
        for (int q = 0; q < r.ntiles; ++q) {
            const CovarianceTile& t = r.tiles[q];
            Tiles::components[t.ne - 1](t, dev, ns, tb, ub, m);
        }
    }
}

// A run by elements of one component, V::W elements per vector.
template <class V, bool UW>
void elements_run(const CovarianceRun& r) {
    using Tiles = RunTiles<V, UW, 1, 2, 3, 4, 5, 6, 7, 8>;
    const int ns = r.nslots;
    const int stride = (ns + 3) / 4 * 4;  // whole groups of four slots (the transposition's)
    double mus[kRunSlots];
    const double* xs[kRunSlots];
    for (int s = 0; s < ns; ++s) {
        const int v = r.slot_var[s];
        xs[s] = r.x + (v > 0 ? v : 0) * r.ldx;
        mus[s] = v >= 0 ? r.mu[v * r.ldm] : 0.0;
    }
    alignas(32) double dev[buffer_reals(4)];
    double tb[kRunMaxRows], ub[kRunMaxRows];
    const kindex_t rows = run_rows(stride);
    const double* tau = r.tau[0];
    const double* uwt = r.uwt[0];
    start_run(r);
    for (kindex_t j0 = r.j0; j0 < r.j1; j0 += rows) {
        const kindex_t m = r.j1 - j0 < rows ? r.j1 - j0 : rows;
        for (kindex_t jj = 0; jj < m; ++jj) {
            tb[jj] = tau[j0 + jj];
            if constexpr (UW) ub[jj] = uwt[j0 + jj];
        }
        int s = 0;
        if constexpr (V::kTranspose) {
            // Four slots of four observations at a time: four vectors of one variable each, less
            // their means, turned into four rows of four slots (the same subtractions).
            const kindex_t m4 = m / 4 * 4;
            for (; s + 4 <= ns; s += 4)
                for (kindex_t jj = 0; jj < m4; jj += 4)
                    V::transpose_deviations(dev + jj * stride + s, stride, xs + s, mus + s, j0 + jj);
            for (int q = 0; q < s; ++q)
                for (kindex_t jj = m4; jj < m; ++jj) dev[jj * stride + q] = xs[q][j0 + jj] - mus[q];
        }
        for (; s < ns; ++s) {
            const double mu = mus[s];
            const double* xc = xs[s] + j0;
            for (kindex_t jj = 0; jj < m; ++jj) dev[jj * stride + s] = xc[jj] - mu;
        }
        for (int q = 0; q < r.ntiles; ++q) {
            const CovarianceTile& t = r.tiles[q];
            Tiles::elements[t.ne - 1](t, dev, stride, tb, ub, m);
        }
    }
}

// Runs a covariance run by components with the vector type V for NV = lanes components.
template <class V, int NV>
inline void run_components(const CovarianceRun& r) {
    static_assert(NV >= 1 && NV <= V::W && V::W <= kTileLanes, "a group's lanes fit the tiles' out slots");
    if (r.uwt[0] != nullptr)
        components_run<V, NV, true>(r);
    else
        components_run<V, NV, false>(r);
}

template <class V>
inline void run_elements(const CovarianceRun& r) {
    static_assert(V::W <= kTileLanes, "an element vector fits the tiles' out slots");
    if (r.uwt[0] != nullptr)
        elements_run<V, true>(r);
    else
        elements_run<V, false>(r);
}

}  // namespace
}  // namespace mvmix
