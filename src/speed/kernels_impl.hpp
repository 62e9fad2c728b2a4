// The kernels of kernels.hpp, written once over a vector type V and instantiated by each kernel
// translation unit with its own V (plain doubles, SSE2, AVX2). Everything here has internal linkage,
// so the AVX2 unit's code can never stand in for the others'.
//
// V provides: reg, W (lanes), zero, set1, load, store, add, sub, mul, div, the ordered comparisons
// gt, ge, lt, eq (false for NaN), select(mask, a, b) (a where the mask holds), nonzero(v) (bit l set
// where lane l is not 0, NaN included) and gather<NV> of NV values (the remaining lanes 0).
//
// Operand order is kept as the steps write it (a * b stays a * b): when two NaNs meet, the hardware
// passes on the first operand's. The constants and the scalar rules come from rules/, the block,
// tile and batch sizes from tuning.hpp.
#pragma once

#include <cmath>
#include <cstdint>

#include "rules/estep.hpp"
#include "speed/kernels.hpp"

namespace mvmix {
namespace {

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

// The work space of one block (estep_work_size(g) reals). Per-component arrays hold entry (i, jj),
// component i and block observation jj, at [i * kEBlock + jj].
struct BlockWork {
    double* lf;          // log densities lf(i)
    double* e;           // shifted terms log(prop) + lf - M, then their exponentials
    double* m;           // the floored maximum M
    double* s;           // the sum S
    double* lm;          // log(S) + M
    std::int32_t* list;  // g * kEBlock indices into e (or into lm)
    double* dist;        // distances, when they are not stored in dist
};

inline BlockWork block_work(const EStepBlock& b) {
    BlockWork w;
    w.lf = b.work;
    w.e = w.lf + b.g * kEBlock;
    w.m = w.e + b.g * kEBlock;
    w.s = w.m + kEBlock;
    w.lm = w.s + kEBlock;
    w.list = reinterpret_cast<std::int32_t*>(w.lm + kEBlock);
    w.dist = w.lm + kEBlock + (b.g + 1) / 2 * kEBlock;
    return w;
}

// Distances of U * V::W observations from component i, starting at observation jb (0-based), and
// their log densities under normal components (t components get theirs afterwards, one log per
// observation). lf points at the block's lf entry of observation jb. No offset is applied to x, mu
// or sigmainv without variables (their arrays may then be null).
template <class V, int U>
inline void distance_batch(const EStepBlock& b, kindex_t i, kindex_t jb, double* lf, double* dist) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t p = b.p, ldm = b.ldm, lds = b.lds, ldx = b.ldx;
    const kindex_t sstride = lds * p;
    R d[U];
    for (int u = 0; u < U; ++u) d[u] = V::zero();
    for (kindex_t k1 = 0; k1 < p; ++k1) {
        const R mu1 = V::set1(b.mu[i + k1 * ldm]);
        const double* x1 = b.x + (jb + k1 * ldx);
        R dev1[U];
        for (int u = 0; u < U; ++u) dev1[u] = V::sub(V::load(x1 + u * W), mu1);
        const double* srow = b.sigmainv + i + k1 * lds;
        for (kindex_t k2 = 0; k2 < p; ++k2) {
            const R s = V::set1(srow[k2 * sstride]);
            const R mu2 = V::set1(b.mu[i + k2 * ldm]);
            const double* x2 = b.x + (jb + k2 * ldx);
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
        // Beyond the distance limit the log density is the floor itself.
        const R limit = V::set1(kDistanceLimit), floor = V::set1(kLogDensityFloor);
        const R half = V::set1(-0.5), log_det = V::set1(b.log_det[i]), pl = V::set1(b.p_log_2pi);
        for (int u = 0; u < U; ++u) {
            const R v = V::mul(half, V::add(V::add(log_det, d[u]), pl));
            V::store(lf + u * W, V::select(V::gt(d[u], limit), floor, v));
        }
    }
}

// Pass 1: distances and log densities of every component, and the component densities when they
// are stored. Kept out of line so that its loop nest has the registers to itself: inlined into the
// block with the other passes, the innermost distance loop spilled a stride (one more load per
// step, 1-2 % more instructions per EM iteration).
template <class V>
[[gnu::noinline]] void distances_pass(const EStepBlock& b, const BlockWork& w) {
    constexpr int W = V::W;
    constexpr int U = distance_batch_vectors(W);
    const kindex_t m = b.m, j0 = b.j0;
    for (kindex_t i = 0; i < b.g; ++i) {
        double* lf = w.lf + i * kEBlock;
        double* dist = b.store_dist ? b.dist + i * b.ldd + j0 : w.dist + i * kEBlock;
        kindex_t jj = 0;
        for (; jj + U * W <= m; jj += U * W) distance_batch<V, U>(b, i, j0 + jj, lf + jj, dist + jj);
        for (; jj + W <= m; jj += W) distance_batch<V, 1>(b, i, j0 + jj, lf + jj, dist + jj);
        for (; jj < m; ++jj) distance_batch<VScalar, 1>(b, i, j0 + jj, lf + jj, dist + jj);
        if (b.t_comp) {
            const double nu = b.dof[i], tc = b.t_const[i], te = b.t_exponent[i];
            for (jj = 0; jj < m; ++jj) lf[jj] = t_log_density(dist[jj], nu, tc, te);
        }
        if (b.store_dens) {
            double* dens = b.dens + i * b.lde + j0;
            for (jj = 0; jj < m; ++jj) dens[jj] = std::exp(lf[jj]);
        }
    }
}

// The floored maximum M and the shifted terms log(prop) + lf - M of W observations starting at
// block offset jj: M starts at the floor, and a term replaces it when it is at least M (a NaN
// never does).
template <class V>
inline void maximum_batch(const EStepBlock& b, kindex_t jj, const BlockWork& w) {
    using R = typename V::reg;
    const kindex_t g = b.g;
    R m = V::set1(kLogDensityFloor);
    for (kindex_t i = 0; i < g; ++i)
        if (in_mixture(b.prop[i])) {
            const R v = V::add(V::set1(b.log_prop[i]), V::load(w.lf + i * kEBlock + jj));
            m = V::select(V::ge(v, m), v, m);
        }
    V::store(w.m + jj, m);
    for (kindex_t i = 0; i < g; ++i)
        if (in_mixture(b.prop[i])) {
            const R v = V::add(V::set1(b.log_prop[i]), V::load(w.lf + i * kEBlock + jj));
            V::store(w.e + i * kEBlock + jj, V::sub(v, m));
        }
}

// Pass 2: the floored maximum and the shifted terms.
template <class V>
inline void maximum_pass(const EStepBlock& b, const BlockWork& w) {
    kindex_t jj = 0;
    for (; jj + V::W <= b.m; jj += V::W) maximum_batch<V>(b, jj, w);
    for (; jj < b.m; ++jj) maximum_batch<VScalar>(b, jj, w);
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

// Pass 3: the exponentials of the shifted terms. exp(+-0) = 1 needs no call (the component that set
// the maximum); the other arguments are listed first, so that the calls follow each other without a
// branch on the data.
template <class V>
inline void exponentials_pass(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m;
    kindex_t len = 0;
    const R one = V::set1(1.0), zero = V::zero();
    for (kindex_t i = 0; i < b.g; ++i)
        if (in_mixture(b.prop[i])) {
            double* e = w.e + i * kEBlock;
            const auto base = static_cast<std::int32_t>(i * kEBlock);
            kindex_t jj = 0;
            for (; jj + W <= m; jj += W) {
                const R v = V::load(e + jj);
                len = append_lanes(w.list, len, V::nonzero(v), W, base + static_cast<std::int32_t>(jj));
                V::store(e + jj, V::select(V::eq(v, zero), one, v));
            }
            for (; jj < m; ++jj) {
                const double v = e[jj];
                len = append_lanes(w.list, len, v != 0.0 ? 1u : 0u, 1, base + static_cast<std::int32_t>(jj));
                e[jj] = v == 0.0 ? 1.0 : v;
            }
        }
    for (kindex_t q = 0; q < len; ++q) w.e[w.list[q]] = std::exp(w.e[w.list[q]]);
}

// The sum S over the components in component order, W observations.
template <class V>
inline void sum_batch(const EStepBlock& b, kindex_t jj, const BlockWork& w) {
    using R = typename V::reg;
    R s = V::zero();
    for (kindex_t i = 0; i < b.g; ++i)
        if (in_mixture(b.prop[i])) s = V::add(s, V::load(w.e + i * kEBlock + jj));
    V::store(w.s + jj, s);
}

// Pass 4: the sums.
template <class V>
inline void sum_pass(const EStepBlock& b, const BlockWork& w) {
    kindex_t jj = 0;
    for (; jj + V::W <= b.m; jj += V::W) sum_batch<V>(b, jj, w);
    for (; jj < b.m; ++jj) sum_batch<VScalar>(b, jj, w);
}

// Pass 5: the log mixture density log(S) + M (log(1) = +0 needs no call), stored in dens(., g + 1)
// only for a positive sum; a NaN sum still reaches the log-likelihood.
template <class V>
inline void mixture_density_pass(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m;
    kindex_t len = 0;
    const R one = V::set1(1.0), zero = V::zero();
    kindex_t jj = 0;
    for (; jj + W <= m; jj += W) {
        const R s = V::load(w.s + jj);
        const R is_one = V::eq(s, one);
        len = append_lanes(w.list, len, V::nonzero(V::select(is_one, zero, one)), W, static_cast<std::int32_t>(jj));
        V::store(w.lm + jj, V::select(is_one, zero, s));
    }
    for (; jj < m; ++jj) {
        const double s = w.s[jj];
        len = append_lanes(w.list, len, s == 1.0 ? 0u : 1u, 1, static_cast<std::int32_t>(jj));
        w.lm[jj] = s == 1.0 ? 0.0 : s;
    }
    for (kindex_t q = 0; q < len; ++q) w.lm[w.list[q]] = std::log(w.lm[w.list[q]]);
    double* dens_mix = b.dens + b.g * b.lde + b.j0;
    constexpr unsigned all = (1u << W) - 1u;
    for (jj = 0; jj + W <= m; jj += W) {
        const R s = V::load(w.s + jj);
        const R lm = V::add(V::load(w.lm + jj), V::load(w.m + jj));
        V::store(w.lm + jj, lm);
        const R positive = V::gt(s, zero);
        // Every lane positive (the usual case): no need to read what is there.
        if (V::nonzero(V::select(positive, one, zero)) == all)
            V::stream(dens_mix + jj, lm);
        else
            V::store(dens_mix + jj, V::select(positive, lm, V::load(dens_mix + jj)));
    }
    for (; jj < m; ++jj) {
        const double lm = w.lm[jj] + w.m[jj];
        w.lm[jj] = lm;
        if (stores_mixture_density(w.s[jj])) dens_mix[jj] = lm;
    }
}

// Posteriors of component i, taking part in the mixture or left out, for W observations.
template <class V>
inline void posterior_batch(const EStepBlock& b, kindex_t i, kindex_t jj, const BlockWork& w) {
    using R = typename V::reg;
    const kindex_t j = b.j0 + jj;
    double* tau = b.tau + i * b.ldt + j;
    R t = V::set1(kLeftOutPosterior);
    if (in_mixture(b.prop[i])) t = V::mul(V::div(V::load(w.e + i * kEBlock + jj), V::load(w.s + jj)), V::load(b.wt + j));
    if (b.stream_tau)
        V::stream(tau, t);
    else
        V::store(tau, t);
}

// Pass 6: the posteriors of every observation as if unclassified; the classified rows and the rows
// of zero density are rewritten by the fix-ups.
template <class V>
inline void posterior_pass(const EStepBlock& b, const BlockWork& w) {
    const kindex_t m = b.m, j0 = b.j0;
    for (kindex_t i = 0; i < b.g; ++i) {
        if (!at_threshold(b.prop[i])) {
            kindex_t jj = 0;
            for (; jj + V::W <= m; jj += V::W) posterior_batch<V>(b, i, jj, w);
            for (; jj < m; ++jj) posterior_batch<VScalar>(b, i, jj, w);
        } else {
            const double lp = b.log_prop[i];
            const double* lf = w.lf + i * kEBlock;
            double* tau = b.tau + i * b.ldt + j0;
            for (kindex_t jj = 0; jj < m; ++jj) tau[jj] = threshold_posterior(lp, lf[jj], w.m[jj], w.s[jj], b.wt[j0 + jj]);
        }
    }
}

// Pass 7: each observation's term of the log-likelihood, (log(S) + M) * wt, as if unclassified.
// Returns a bit set for every lane that met a zero sum.
template <class V>
inline unsigned terms_pass(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    const kindex_t m = b.m, j0 = b.j0;
    unsigned any_zero = 0;
    const R zero = V::zero();
    kindex_t jj = 0;
    for (; jj + V::W <= m; jj += V::W) {
        V::store(b.contrib + jj, V::mul(V::load(w.lm + jj), V::load(b.wt + j0 + jj)));
        any_zero |= V::nonzero(V::select(V::eq(V::load(w.s + jj), zero), V::set1(1.0), zero));
    }
    for (; jj < m; ++jj) {
        b.contrib[jj] = w.lm[jj] * b.wt[j0 + jj];
        any_zero |= zero_density(w.s[jj]) ? 1u : 0u;
    }
    return any_zero;
}

// The fix-ups, one observation at a time: a classified observation's row and term, and an
// unclassified observation of zero density. Returns whether there was one of the latter.
inline bool fix_up_rows(const EStepBlock& b, const BlockWork& w) {
    const kindex_t g = b.g;
    bool zero = false;
    for (kindex_t jj = 0; jj < b.m; ++jj) {
        const kindex_t j = b.j0 + jj;
        const std::int32_t k = b.known ? b.known[j] : -1;
        if (classified(k, g)) {
            for (kindex_t i = 0; i < g; ++i) b.tau[i * b.ldt + j] = classified_posterior(i + 1, k);
            b.contrib[jj] = classified_term(w.lf[(k - 1) * kEBlock + jj], b.prop[k - 1], b.log_prop[k - 1], b.wt[j]);
        } else if (zero_density(w.s[jj])) {
            for (kindex_t i = 0; i < g; ++i) b.tau[i * b.ldt + j] = kZeroDensityPosterior;
            b.contrib[jj] = kNoTerm;
            zero = true;
        }
    }
    return zero;
}

// One block of the E-step, pass by pass. Returns true when an unclassified observation of the block
// had a mixture density of 0.
template <class V>
bool estep_block(const EStepBlock& b) {
    const BlockWork w = block_work(b);
    distances_pass<V>(b, w);
    maximum_pass<V>(b, w);
    exponentials_pass<V>(b, w);
    sum_pass<V>(b, w);
    mixture_density_pass<V>(b, w);
    posterior_pass<V>(b, w);
    const unsigned any_zero = terms_pass<V>(b, w);
    // The streamed stores land before the fix-ups rewrite some of the same rows.
    V::fence();
    if (b.known == nullptr && any_zero == 0) return false;
    return fix_up_rows(b, w);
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
// slots) and its column's deviation, times tau [times uwt], each sum in observation order.
template <class V, int NE, bool UW>
void element_tile_t(const MomentTile& t) {
    using R = typename V::reg;
    if constexpr (NE == 0) {
        return;
    } else {
        constexpr int B = static_cast<int>(kElementRows);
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

// The tables below list 0..8 elements.
static_assert(kMaxTile == 8, "the tile tables are instantiated for 0..kMaxTile elements");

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
