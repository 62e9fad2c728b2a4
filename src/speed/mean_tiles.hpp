// The tiles of mean sums, written once over a vector vocabulary V (speed/kernel_set.hpp) and
// instantiated by each kernel-set unit: a group of components side by side, one per lane, each
// lane adding its sums over the observations in observation order, the sums of a tile in separate
// registers. Internal linkage.
#pragma once

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

// Loads the sums of element e so far (resume) or +0.
template <class V>
inline typename V::reg start_sum(const MomentTile& t, int e) {
    if (!t.resume) return V::zero();
    double lanes[kTileLanes] = {};
    for (int l = 0; l < V::W; ++l) lanes[l] = t.out[e * kTileLanes + l];
    return V::load(lanes);
}

template <class V>
inline void keep_sum(const MomentTile& t, int e, typename V::reg v) {
    double lanes[kTileLanes];
    V::store(lanes, v);
    for (int l = 0; l < V::W; ++l) t.out[e * kTileLanes + l] = lanes[l];
}

// Mean sums of NE variables; with SUMS also the sum of tau (out element NE) and, with extra
// weights, the sum of tau * uwt (out element NE + 1). All sums are in one register array. With
// CHAIN, the chain of MomentTile::chain as well.
template <class V, int NV, int NE, bool UW, bool SUMS, bool CHAIN = false>
void means_tile_t(const MomentTile& t) {
    using R = typename V::reg;
    constexpr int NS = NE + (SUMS ? 2 : 0);
    if constexpr (NS == 0) {
        return;
    } else {
        R acc[NS];
        for (int e = 0; e < NS; ++e) acc[e] = start_sum<V>(t, e);
        const double* xs[NE > 0 ? NE : 1];
        for (int e = 0; e < NE; ++e) xs[e] = t.x + t.var[e] * t.ldx;
        const double* const* const tau = t.tau;
        const double* const* const uwt = t.uwt;
        double chain = 0.0;
        const double* chain_terms = t.chain;
        if constexpr (CHAIN) chain = *t.chain_sum;
        const kindex_t j1 = t.j1;
        for (kindex_t j = t.j0; j < j1; ++j) {
            if constexpr (CHAIN) chain = chain + chain_terms[j];
            const R tj = V::template gather<NV>(tau, j);
            R uj = V::zero();
            if constexpr (UW) uj = V::template gather<NV>(uwt, j);
            for (int e = 0; e < NE; ++e) {
                R term = V::mul(V::set1(xs[e][j]), tj);
                if constexpr (UW) term = V::mul(term, uj);
                acc[e] = V::add(acc[e], term);
            }
            if constexpr (SUMS) {
                if constexpr (UW) acc[NE + 1] = V::add(acc[NE + 1], V::mul(tj, uj));
                acc[NE] = V::add(acc[NE], tj);
            }
        }
        if constexpr (CHAIN) *t.chain_sum = chain;
        for (int e = 0; e < NS; ++e) keep_sum<V>(t, e, acc[e]);
    }
}

using TileFn = void (*)(const MomentTile&);

template <class V, int NV, bool UW, int... NE>
struct TileRow {
    static constexpr TileFn means[] = {&means_tile_t<V, NV, NE, UW, false>...};
    static constexpr TileFn means_sums[] = {&means_tile_t<V, NV, NE, UW, true>...};
    static constexpr TileFn means_chain[] = {&means_tile_t<V, NV, NE, UW, true, true>...};
};

// The tables below list 0..8 elements.
static_assert(kMaxTile == 8, "the tile tables are instantiated for 0..kMaxTile elements");

// Runs a means tile with the vector type V for NV = lanes components.
template <class V, int NV>
inline void run_means_tile(const MomentTile& t) {
    static_assert(NV >= 1 && NV <= V::W && V::W <= kTileLanes, "a group's lanes fit the tiles' out slots");
    using Plain = TileRow<V, NV, false, 0, 1, 2, 3, 4, 5, 6, 7, 8>;
    using Weighted = TileRow<V, NV, true, 0, 1, 2, 3, 4, 5, 6, 7, 8>;
    const int e = t.ne;
    const bool uw = t.uwt[0] != nullptr;
    if (t.sums && t.chain)
        (uw ? Weighted::means_chain : Plain::means_chain)[e](t);
    else if (t.sums)
        (uw ? Weighted::means_sums : Plain::means_sums)[e](t);
    else
        (uw ? Weighted::means : Plain::means)[e](t);
}

}  // namespace
}  // namespace mvmix
