// The kernels of kernels.hpp, written once over a vector type V and instantiated by each kernel
// translation unit with its own V (plain doubles, SSE2, AVX2). Everything here has internal linkage,
// so the AVX2 unit's code can never stand in for the others'.
//
// V provides: reg, W (lanes), zero, set1, load, store, add, sub, mul, div, the ordered comparisons
// gt, ge, lt, eq (false for NaN), select(mask, a, b) (a where the mask holds), nonzero(v) (bit l set
// where lane l is not 0, NaN included) and gather<NV> of NV values (the remaining lanes 0).
//
// Operand order is kept as in the plain loops (a * b stays a * b): when two NaNs meet, the hardware
// passes on the first operand's.
#pragma once

#include <cmath>
#include <cstdint>

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

// The constants of the E-step (as in steps.hpp, which this unit does not include).
constexpr double kKDistanceLimit = 175.0;
constexpr double kKLogDensityFloor = -175.0;
constexpr double kKThreshold = 1.0000000031710769e-30;

// exp and log with the two exact shortcuts: exp(+-0) = 1 and log(1) = +0.
inline double exp_exact(double v) { return v == 0.0 ? 1.0 : std::exp(v); }
inline double log_exact(double v) { return v == 1.0 ? 0.0 : std::log(v); }

// Plain doubles: one lane. Also the tail of every vector loop.
struct VScalar {
    using reg = double;
    using mask = bool;
    static constexpr int W = 1;
    static reg zero() { return 0.0; }
    static reg set1(double v) { return v; }
    static reg load(const double* p) { return *p; }
    static void store(double* p, reg v) { *p = v; }
    static reg add(reg a, reg b) { return a + b; }
    static reg sub(reg a, reg b) { return a - b; }
    static reg mul(reg a, reg b) { return a * b; }
    static reg div(reg a, reg b) { return a / b; }
    static mask gt(reg a, reg b) { return a > b; }
    static mask ge(reg a, reg b) { return a >= b; }
    static mask lt(reg a, reg b) { return a < b; }
    static mask eq(reg a, reg b) { return a == b; }
    static reg select(mask m, reg a, reg b) { return m ? a : b; }
    static unsigned nonzero(reg v) { return v != 0.0 ? 1u : 0u; }
    static void stream(double* p, reg v) { *p = v; }
    static void fence() {}
    template <int NV>
    static reg gather(const double* const* c, kindex_t j) {
        static_assert(NV == 1);
        return c[0][j];
    }
};

// ------------------------------------------------------------------------------------------------
// E-step
// ------------------------------------------------------------------------------------------------

// Distances of U * V::W observations from component i, starting at observation jb (0-based), and
// their log densities under normal components (t components get theirs afterwards, one log per
// observation). lf points at the block's lf entry of observation jb.
template <class V, int U>
inline void distance_batch(const EStepBlock& b, kindex_t i, kindex_t jb, double* lf, double* dist) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t p = b.p, ldm = b.ldm, lds = b.lds, ldx = b.ldx;
    const kindex_t sstride = lds * p;
    R d[U];
    for (int u = 0; u < U; ++u) d[u] = V::zero();
    const double* x = b.x + jb;
    for (kindex_t k1 = 0; k1 < p; ++k1) {
        const R mu1 = V::set1(b.mu[i + k1 * ldm]);
        R dev1[U];
        for (int u = 0; u < U; ++u) dev1[u] = V::sub(V::load(x + k1 * ldx + u * W), mu1);
        const double* srow = b.sigmainv + i + k1 * lds;
        for (kindex_t k2 = 0; k2 < p; ++k2) {
            const R s = V::set1(srow[k2 * sstride]);
            const R mu2 = V::set1(b.mu[i + k2 * ldm]);
            const double* x2 = x + k2 * ldx;
            for (int u = 0; u < U; ++u) {
                const R dev2 = V::sub(V::load(x2 + u * W), mu2);
                d[u] = V::add(d[u], V::mul(V::mul(dev1[u], s), dev2));
            }
        }
    }
    if (b.store_dist)
        for (int u = 0; u < U; ++u) V::stream(dist + u * W, d[u]);
    else
        for (int u = 0; u < U; ++u) V::store(dist + u * W, d[u]);
    if (!b.t_comp) {
        const R limit = V::set1(kKDistanceLimit), floor = V::set1(kKLogDensityFloor);
        const R half = V::set1(-0.5), log_det = V::set1(b.log_det[i]), pl = V::set1(b.p_log_2pi);
        for (int u = 0; u < U; ++u) {
            const R v = V::mul(half, V::add(V::add(log_det, d[u]), pl));
            V::store(lf + u * W, V::select(V::gt(d[u], limit), floor, v));
        }
    }
}

// The floored maximum M and the shifted terms log(prop) + lf - M of W observations starting at
// block offset jj.
template <class V>
inline void maximum_batch(const EStepBlock& b, kindex_t jj, double* lfw, double* ew, double* mw) {
    using R = typename V::reg;
    const kindex_t g = b.g;
    R m = V::set1(kKLogDensityFloor);
    for (kindex_t i = 0; i < g; ++i)
        if (b.prop[i] > kKThreshold) {
            const R v = V::add(V::set1(b.log_prop[i]), V::load(lfw + i * kEBlock + jj));
            m = V::select(V::ge(v, m), v, m);
        }
    V::store(mw + jj, m);
    for (kindex_t i = 0; i < g; ++i)
        if (b.prop[i] > kKThreshold) {
            const R v = V::add(V::set1(b.log_prop[i]), V::load(lfw + i * kEBlock + jj));
            V::store(ew + i * kEBlock + jj, V::sub(v, m));
        }
}

// The sum S over the components in component order, W observations.
template <class V>
inline void sum_batch(const EStepBlock& b, kindex_t jj, const double* ew, double* sw) {
    using R = typename V::reg;
    R s = V::zero();
    for (kindex_t i = 0; i < b.g; ++i)
        if (b.prop[i] > kKThreshold) s = V::add(s, V::load(ew + i * kEBlock + jj));
    V::store(sw + jj, s);
}

// Posteriors of component i for W observations; components whose proportion is neither above nor
// below the threshold (equal to it, or NaN) are done one observation at a time by the caller.
template <class V>
inline void posterior_batch(const EStepBlock& b, kindex_t i, kindex_t jj, const double* ew,
                            const double* sw) {
    using R = typename V::reg;
    const kindex_t j = b.j0 + jj;
    double* tau = b.tau + i * b.ldt + j;
    if (b.prop[i] > kKThreshold) {
        const R t = V::div(V::load(ew + i * kEBlock + jj), V::load(sw + jj));
        if (b.stream_tau)
            V::stream(tau, V::mul(t, V::load(b.wt + j)));
        else
            V::store(tau, V::mul(t, V::load(b.wt + j)));
    } else {
        if (b.stream_tau)
            V::stream(tau, V::zero());
        else
            V::store(tau, V::zero());
    }
}

// Appends base + l to list for every lane l whose bit is set; returns the new length. No branch on
// the data: the length advances by the bit.
inline kindex_t append_lanes(std::int32_t* list, kindex_t len, unsigned bits, int lanes, std::int32_t base) {
    for (int l = 0; l < lanes; ++l) {
        list[len] = base + l;
        len += (bits >> l) & 1u;
    }
    return len;
}

template <class V>
bool estep_block(const EStepBlock& b) {
    using R = typename V::reg;
    constexpr int W = V::W;
    constexpr int U = W >= 4 ? 4 : (W == 2 ? 4 : 2);  // vectors per distance batch
    const kindex_t g = b.g, m = b.m, j0 = b.j0;
    double* lfw = b.work;                 // lf(i) of block observation jj at lfw[i * kEBlock + jj]
    double* ew = lfw + g * kEBlock;       // shifted terms, then their exponentials
    double* mw = ew + g * kEBlock;        // the floored maximum M
    double* sw = mw + kEBlock;            // the sum S
    double* lmw = sw + kEBlock;           // log(S) + M
    auto* list = reinterpret_cast<std::int32_t*>(lmw + kEBlock);  // g * kEBlock indices
    double* dw = lmw + kEBlock + (g + 1) / 2 * kEBlock;           // distances, unless stored

    // Distances and log densities.
    for (kindex_t i = 0; i < g; ++i) {
        double* lf = lfw + i * kEBlock;
        double* dist = b.store_dist ? b.dist + i * b.ldd + j0 : dw + i * kEBlock;
        kindex_t jj = 0;
        for (; jj + U * W <= m; jj += U * W) distance_batch<V, U>(b, i, j0 + jj, lf + jj, dist + jj);
        for (; jj + W <= m; jj += W) distance_batch<V, 1>(b, i, j0 + jj, lf + jj, dist + jj);
        for (; jj < m; ++jj) distance_batch<VScalar, 1>(b, i, j0 + jj, lf + jj, dist + jj);
        if (b.t_comp) {
            const double nu = b.dof[i], tc = b.t_const[i], te = b.t_exponent[i];
            for (jj = 0; jj < m; ++jj) lf[jj] = tc - te * std::log(dist[jj] / nu + 1.0);
        }
        if (b.store_dens) {
            double* dens = b.dens + i * b.lde + j0;
            for (jj = 0; jj < m; ++jj) dens[jj] = std::exp(lf[jj]);
        }
    }

    // The floored maximum and the shifted terms.
    {
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) maximum_batch<V>(b, jj, lfw, ew, mw);
        for (; jj < m; ++jj) maximum_batch<VScalar>(b, jj, lfw, ew, mw);
    }
    // Their exponentials: exp(+-0) = 1 needs no call (the component that set the maximum); the
    // other arguments are listed first, so that the calls follow each other without a branch on
    // the data.
    {
        kindex_t len = 0;
        const R one = V::set1(1.0), zero = V::zero();
        for (kindex_t i = 0; i < g; ++i)
            if (b.prop[i] > kKThreshold) {
                double* e = ew + i * kEBlock;
                const auto base = static_cast<std::int32_t>(i * kEBlock);
                kindex_t jj = 0;
                for (; jj + W <= m; jj += W) {
                    const R v = V::load(e + jj);
                    len = append_lanes(list, len, V::nonzero(v), W, base + static_cast<std::int32_t>(jj));
                    V::store(e + jj, V::select(V::eq(v, zero), one, v));
                }
                for (; jj < m; ++jj) {
                    const double v = e[jj];
                    len = append_lanes(list, len, v != 0.0 ? 1u : 0u, 1, base + static_cast<std::int32_t>(jj));
                    e[jj] = v == 0.0 ? 1.0 : v;
                }
            }
        for (kindex_t q = 0; q < len; ++q) ew[list[q]] = std::exp(ew[list[q]]);
    }
    {
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) sum_batch<V>(b, jj, ew, sw);
        for (; jj < m; ++jj) sum_batch<VScalar>(b, jj, ew, sw);
    }

    // The log mixture density log(S) + M (log(1) = +0 needs no call), stored only for a positive
    // sum; a NaN sum still reaches the log-likelihood.
    {
        kindex_t len = 0;
        const R one = V::set1(1.0), zero = V::zero();
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) {
            const R s = V::load(sw + jj);
            const R is_one = V::eq(s, one);
            len = append_lanes(list, len, V::nonzero(V::select(is_one, zero, one)), W,
                               static_cast<std::int32_t>(jj));
            V::store(lmw + jj, V::select(is_one, zero, s));
        }
        for (; jj < m; ++jj) {
            const double s = sw[jj];
            len = append_lanes(list, len, s == 1.0 ? 0u : 1u, 1, static_cast<std::int32_t>(jj));
            lmw[jj] = s == 1.0 ? 0.0 : s;
        }
        for (kindex_t q = 0; q < len; ++q) lmw[list[q]] = std::log(lmw[list[q]]);
        double* dens_mix = b.dens + g * b.lde + j0;
        constexpr unsigned all = (1u << W) - 1u;
        for (jj = 0; jj + W <= m; jj += W) {
            const R s = V::load(sw + jj);
            const R lm = V::add(V::load(lmw + jj), V::load(mw + jj));
            V::store(lmw + jj, lm);
            const R positive = V::gt(s, zero);
            // Every lane positive (the usual case): no need to read what is there.
            if (V::nonzero(V::select(positive, one, zero)) == all)
                V::stream(dens_mix + jj, lm);
            else
                V::store(dens_mix + jj, V::select(positive, lm, V::load(dens_mix + jj)));
        }
        for (; jj < m; ++jj) {
            const double lm = lmw[jj] + mw[jj];
            lmw[jj] = lm;
            if (sw[jj] > 0.0) dens_mix[jj] = lm;
        }
    }

    // Posteriors and terms of the log-likelihood of every observation as if unclassified; the
    // classified rows and the rows whose sum is 0 are rewritten below.
    for (kindex_t i = 0; i < g; ++i) {
        const double pr = b.prop[i];
        if (pr > kKThreshold || pr < kKThreshold) {
            kindex_t jj = 0;
            for (; jj + W <= m; jj += W) posterior_batch<V>(b, i, jj, ew, sw);
            for (; jj < m; ++jj) posterior_batch<VScalar>(b, i, jj, ew, sw);
        } else {
            // A proportion equal to the threshold (or NaN) is left out of the maximum and the sum
            // but still receives a posterior computed from them.
            const double lp = b.log_prop[i];
            const double* lf = lfw + i * kEBlock;
            double* tau = b.tau + i * b.ldt + j0;
            for (kindex_t jj = 0; jj < m; ++jj)
                tau[jj] = (std::exp(lp + lf[jj] - mw[jj]) / sw[jj]) * b.wt[j0 + jj];
        }
    }
    unsigned any_zero = 0;
    {
        const R zero = V::zero();
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) {
            V::store(b.contrib + jj, V::mul(V::load(lmw + jj), V::load(b.wt + j0 + jj)));
            any_zero |= V::nonzero(V::select(V::eq(V::load(sw + jj), zero), V::set1(1.0), zero));
        }
        for (; jj < m; ++jj) {
            b.contrib[jj] = lmw[jj] * b.wt[j0 + jj];
            any_zero |= sw[jj] == 0.0 ? 1u : 0u;
        }
    }

    bool zero_density = false;
    V::fence();
    if (b.known == nullptr && any_zero == 0) return false;
    for (kindex_t jj = 0; jj < m; ++jj) {
        const kindex_t j = j0 + jj;
        const std::int32_t k = b.known ? b.known[j] : -1;
        if (k >= 1 && k <= g) {
            // Classified: posterior 1 for its component, not multiplied by the weight.
            for (kindex_t i = 0; i < g; ++i) b.tau[i * b.ldt + j] = 0.0;
            b.tau[(k - 1) * b.ldt + j] = 1.0;
            const double lf = lfw[(k - 1) * kEBlock + jj];
            b.contrib[jj] = (std::exp(lf) > kKThreshold && b.prop[k - 1] > kKThreshold)
                                ? (b.log_prop[k - 1] + lf) * b.wt[j]
                                : 0.0;
        } else if (sw[jj] == 0.0) {
            for (kindex_t i = 0; i < g; ++i) b.tau[i * b.ldt + j] = 0.0;
            b.contrib[jj] = 0.0;
            zero_density = true;
        }
    }
    return zero_density;
}

// ------------------------------------------------------------------------------------------------
// Weighted sums
// ------------------------------------------------------------------------------------------------

// Loads the sums of element e so far (resume) or +0.
template <class V>
inline typename V::reg start_sum(const MomentTile& t, int e) {
    if (!t.resume) return V::zero();
    double lanes[4] = {};
    for (int l = 0; l < V::W; ++l) lanes[l] = t.out[e * 4 + l];
    return V::load(lanes);
}

template <class V>
inline void keep_sum(const MomentTile& t, int e, typename V::reg v) {
    double lanes[4];
    V::store(lanes, v);
    for (int l = 0; l < V::W; ++l) t.out[e * 4 + l] = lanes[l];
}

// Mean sums of NE variables; with SUMS also the sum of tau (out element NE) and, with extra
// weights, the sum of tau * uwt (out element NE + 1). All sums are in one register array.
template <class V, int NV, int NE, bool UW, bool SUMS>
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
        for (kindex_t j = t.j0; j < t.j1; ++j) {
            const R tj = V::template gather<NV>(t.tau, j);
            R uj = V::zero();
            if constexpr (UW) uj = V::template gather<NV>(t.uwt, j);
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
        for (int e = 0; e < NS; ++e) keep_sum<V>(t, e, acc[e]);
    }
}

template <class V, int NV, int NE, bool UW>
void covariance_tile_t(const MomentTile& t) {
    using R = typename V::reg;
    constexpr int W = V::W;
    if constexpr (NE == 0) {
        return;
    } else {
        R acc[NE];
        for (int e = 0; e < NE; ++e) acc[e] = start_sum<V>(t, e);
        // Each element takes its two deviations straight from x (a deviation shared by several
        // elements is the same subtraction each time, so the same value).
        R mur[NE], muk[NE];
        const double* xr[NE];
        const double* xk[NE];
        for (int e = 0; e < NE; ++e) {
            double lr[W], lk[W];
            for (int l = 0; l < W; ++l) {
                lr[l] = t.mu[t.ra[e] * 4 + l];
                lk[l] = t.mu[t.ka[e] * 4 + l];
            }
            mur[e] = V::load(lr);
            muk[e] = V::load(lk);
            xr[e] = t.x + t.var[t.ra[e]] * t.ldx;
            xk[e] = t.x + t.var[t.ka[e]] * t.ldx;
        }
        for (kindex_t j = t.j0; j < t.j1; ++j) {
            const R tj = V::template gather<NV>(t.tau, j);
            R uj = V::zero();
            if constexpr (UW) uj = V::template gather<NV>(t.uwt, j);
            for (int e = 0; e < NE; ++e) {
                const R dr = V::sub(V::set1(xr[e][j]), mur[e]);
                const R dk = V::sub(V::set1(xk[e][j]), muk[e]);
                R term = V::mul(V::mul(dr, dk), tj);
                if constexpr (UW) term = V::mul(term, uj);
                acc[e] = V::add(acc[e], term);
            }
        }
        for (int e = 0; e < NE; ++e) keep_sum<V>(t, e, acc[e]);
    }
}

// Covariance sums of one component, V::W elements per vector (MomentTile::by_elements). The
// deviations x(j, v) - mean of v of a few observations are put side by side in a small buffer, one
// row per observation; element vector e then takes the product of its row group (W consecutive
// slots) and its column's deviation, times tau [times uwt], in the plain loop's order.
template <class V, int NE, bool UW>
void element_tile_t(const MomentTile& t) {
    using R = typename V::reg;
    if constexpr (NE == 0) {
        return;
    } else {
        constexpr int B = 32;  // observations per buffer fill
        R acc[NE];
        for (int e = 0; e < NE; ++e) acc[e] = start_sum<V>(t, e);
        const int ns = t.nev;
        const int stride = (ns + 3) / 4 * 4;
        const double* xs[kMaxEVars];
        double mus[kMaxEVars];
        for (int s = 0; s < ns; ++s) {
            xs[s] = t.x + t.evar[s] * t.ldx;
            mus[s] = t.emu[s];
        }
        int ro[NE], co[NE];
        for (int e = 0; e < NE; ++e) {
            ro[e] = t.erow[e];
            co[e] = t.ecol[e];
        }
        alignas(32) double buf[B * kMaxEVars];
        const double* tau = t.tau[0];
        const double* uwt = t.uwt[0];
        for (kindex_t j0 = t.j0; j0 < t.j1; j0 += B) {
            const kindex_t m = t.j1 - j0 < B ? t.j1 - j0 : B;
            for (int s = 0; s < ns; ++s) {
                const double* xc = xs[s] + j0;
                const double mu = mus[s];
                for (kindex_t jj = 0; jj < m; ++jj) buf[jj * stride + s] = xc[jj] - mu;
            }
            for (kindex_t jj = 0; jj < m; ++jj) {
                const double* d = buf + jj * stride;
                const R tj = V::set1(tau[j0 + jj]);
                R uj = V::zero();
                if constexpr (UW) uj = V::set1(uwt[j0 + jj]);
                for (int e = 0; e < NE; ++e) {
                    R term = V::mul(V::mul(V::load(d + ro[e]), V::set1(d[co[e]])), tj);
                    if constexpr (UW) term = V::mul(term, uj);
                    acc[e] = V::add(acc[e], term);
                }
            }
        }
        for (int e = 0; e < NE; ++e) keep_sum<V>(t, e, acc[e]);
    }
}

using TileFn = void (*)(const MomentTile&);

template <class V, bool UW, int... NE>
struct ElementRow {
    static constexpr TileFn tiles[] = {&element_tile_t<V, NE, UW>...};
};

template <class V>
inline void run_element_tile(const MomentTile& t) {
    using Plain = ElementRow<V, false, 0, 1, 2, 3, 4, 5, 6, 7, 8>;
    using Weighted = ElementRow<V, true, 0, 1, 2, 3, 4, 5, 6, 7, 8>;
    (t.uwt[0] != nullptr ? Weighted::tiles : Plain::tiles)[t.ne](t);
}

template <class V, int NV, bool UW, int... NE>
struct TileRow {
    static constexpr TileFn means[] = {&means_tile_t<V, NV, NE, UW, false>...};
    static constexpr TileFn means_sums[] = {&means_tile_t<V, NV, NE, UW, true>...};
    static constexpr TileFn covariance[] = {&covariance_tile_t<V, NV, NE, UW>...};
};

// Runs the tile with the vector type V for NV = lanes components.
template <class V, int NV>
inline void run_tile(const MomentTile& t, bool covariance) {
    using Plain = TileRow<V, NV, false, 0, 1, 2, 3, 4, 5, 6, 7, 8>;
    using Weighted = TileRow<V, NV, true, 0, 1, 2, 3, 4, 5, 6, 7, 8>;
    const int e = t.ne;
    const bool uw = t.uwt[0] != nullptr;
    if (covariance)
        (uw ? Weighted::covariance : Plain::covariance)[e](t);
    else if (t.sums)
        (uw ? Weighted::means_sums : Plain::means_sums)[e](t);
    else
        (uw ? Weighted::means : Plain::means)[e](t);
}

}  // namespace
}  // namespace mvmix
