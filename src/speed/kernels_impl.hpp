// The kernels of kernels.hpp, written once over a vector type V and instantiated by each kernel
// translation unit with its own V (plain doubles, SSE2, AVX2). Everything here has internal linkage,
// so the AVX2 unit's code can never stand in for the others'.
//
// V provides: reg, W (lanes), zero, set1, load, store, add, sub, mul, div, the ordered comparisons
// gt, ge, lt, eq (false for NaN), select(mask, a, b) (a where the mask holds), nonzero(v) (bit l set
// where lane l is not 0, NaN included), gather<NV> of NV values (the remaining lanes 0), append
// (an index list by the lanes' bits), pin (a value into a register), add_first (a + b with a as the
// first operand) and kTranspose (whether transpose_deviations exists).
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
    static constexpr bool kTranspose = false;  // no transpose_deviations
    // a + b, passing on a's NaN when both are NaN: for +, the compiler may swap the operands, and
    // which operand comes first decides which NaN comes out.
    static reg add_first(reg a, reg b) {
#if defined(__AVX__)
        reg r;
        asm("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
#elif defined(__SSE2__)
        asm("addsd %1, %0" : "+x"(a) : "x"(b));
        return a;
#else
        return a + b;
#endif
    }
    // Keeps v in a register at this point (no instruction).
    static void pin(reg& v) {
#if defined(__x86_64__) || defined(__SSE2__)
        asm("" : "+x"(v));
#else
        (void)v;
#endif
    }
    // Appends base + l to list for every lane l whose bit is set; returns the new length. No branch
    // on the data: the length advances by the bit.
    static kindex_t append(std::int32_t* list, kindex_t len, unsigned bits, std::int32_t base) {
        list[len] = base;
        return len + (bits & 1u);
    }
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
    double* dist;        // distances, when they are not stored in dist
    std::int32_t* list;  // g * kEBlock indices into e (or into lm), and one vector's worth more
};

inline BlockWork block_work(const EStepBlock& b) {
    BlockWork w;
    w.lf = b.work;
    w.e = w.lf + b.g * kEBlock;
    w.m = w.e + b.g * kEBlock;
    w.s = w.m + kEBlock;
    w.lm = w.s + kEBlock;
    w.dist = w.lm + kEBlock;
    w.list = reinterpret_cast<std::int32_t*>(w.dist + b.g * kEBlock);
    return w;
}

// Variables whose deviations a distance batch keeps in its buffer; above, each deviation of the
// inner sum is taken again where it is used (the same subtraction, the same value).
inline constexpr kindex_t kDeviationVars = 64;

// distance_sums of P variables, P at most 3, with every deviation in a register.
template <class V, int U, int P>
inline void small_distance_sums(const EStepBlock& b, kindex_t i, kindex_t jb, typename V::reg* d) {
    using R = typename V::reg;
    constexpr int W = V::W;
    R dev[P][U];
    for (int k = 0; k < P; ++k) {
        const R muk = V::set1(b.mu[i + k * b.ldm]);
        const double* xk = b.x + (jb + k * b.ldx);
        for (int u = 0; u < U; ++u) dev[k][u] = V::sub(V::load(xk + u * W), muk);
    }
    const kindex_t sstride = b.lds * P;
    for (int k1 = 0; k1 < P; ++k1) {
        const double* srow = b.sigmainv + i + k1 * b.lds;
        for (int k2 = 0; k2 < P; ++k2) {
            const R sv = V::set1(srow[k2 * sstride]);
            for (int u = 0; u < U; ++u) d[u] = V::add(d[u], V::mul(V::mul(dev[k1][u], sv), dev[k2][u]));
        }
    }
}

// Distances of U * V::W observations from component i, starting at observation jb (0-based):
// d = sum over k1, then k2, of ((x(k1) - mu(k1)) * s(k1, k2)) * (x(k2) - mu(k2)), each lane in that
// order. The deviations of the batch are taken once into dev (p rows of U * W) when p is at most
// kDeviationVars. No offset is applied to x, mu or sigmainv without variables (their arrays may
// then be null).
template <class V, int U>
inline void distance_sums(const EStepBlock& b, kindex_t i, kindex_t jb, typename V::reg* d, double* dev) {
    using R = typename V::reg;
    constexpr int W = V::W;
    constexpr int RW = U * W;
    const kindex_t p = b.p, ldm = b.ldm, lds = b.lds, ldx = b.ldx;
    const kindex_t sstride = lds * p;
    const double* const x = b.x;
    const double* const mu = b.mu;
    const double* const sigmainv = b.sigmainv;
    for (int u = 0; u < U; ++u) d[u] = V::zero();
    // One to three variables: the deviations stay in registers.
    if (p == 1) return small_distance_sums<V, U, 1>(b, i, jb, d);
    if (p == 2) return small_distance_sums<V, U, 2>(b, i, jb, d);
    if (p == 3) return small_distance_sums<V, U, 3>(b, i, jb, d);
    if (p <= kDeviationVars) {
        for (kindex_t k = 0; k < p; ++k) {
            const R muk = V::set1(mu[i + k * ldm]);
            const double* xk = x + (jb + k * ldx);
            for (int u = 0; u < U; ++u) V::store(dev + k * RW + u * W, V::sub(V::load(xk + u * W), muk));
        }
        for (kindex_t k1 = 0; k1 < p; ++k1) {
            R a[U];
            for (int u = 0; u < U; ++u) a[u] = V::load(dev + k1 * RW + u * W);
            const double* srow = sigmainv + i + k1 * lds;
            const double* dk = dev;
            for (kindex_t k2 = 0; k2 < p; ++k2, dk += RW) {
                const R sv = V::set1(srow[k2 * sstride]);
                for (int u = 0; u < U; ++u) d[u] = V::add(d[u], V::mul(V::mul(a[u], sv), V::load(dk + u * W)));
            }
        }
        return;
    }
    for (kindex_t k1 = 0; k1 < p; ++k1) {
        const R mu1 = V::set1(mu[i + k1 * ldm]);
        const double* x1 = x + (jb + k1 * ldx);
        R dev1[U];
        for (int u = 0; u < U; ++u) dev1[u] = V::sub(V::load(x1 + u * W), mu1);
        const double* srow = sigmainv + i + k1 * lds;
        for (kindex_t k2 = 0; k2 < p; ++k2) {
            const R sv = V::set1(srow[k2 * sstride]);
            const R mu2 = V::set1(mu[i + k2 * ldm]);
            const double* x2 = x + (jb + k2 * ldx);
            for (int u = 0; u < U; ++u) {
                const R dev2 = V::sub(V::load(x2 + u * W), mu2);
                d[u] = V::add(d[u], V::mul(V::mul(dev1[u], sv), dev2));
            }
        }
    }
}

// The distances of a batch into dist and, for normal components, their log densities into lf:
// beyond the distance limit the log density is the floor itself (t components get theirs
// afterwards, one log per observation). A normal component in the mixture also takes its turn in
// the floored maximum M of the batch's observations (mx, which the block started at the floor):
// its term log(prop) + lf replaces M when it is at least M (a NaN never does).
template <class V, int U>
inline void distance_batch(const EStepBlock& b, kindex_t i, kindex_t jb, double* lf, double* dist, double* dev,
                           double* mx, bool in_max) {
    using R = typename V::reg;
    constexpr int W = V::W;
    R d[U];
    distance_sums<V, U>(b, i, jb, d, dev);
    // Kept in the work space only for the log densities of t components.
    if (b.store_dist)
        for (int u = 0; u < U; ++u) V::stream(dist + u * W, d[u]);
    else if (b.t_comp)
        for (int u = 0; u < U; ++u) V::store(dist + u * W, d[u]);
    if (!b.t_comp) {
        const R limit = V::set1(kDistanceLimit), floor = V::set1(kLogDensityFloor);
        const R half = V::set1(-0.5), log_det = V::set1(b.log_det[i]), pl = V::set1(b.p_log_2pi);
        const R lp = V::set1(b.log_prop[i]);
        for (int u = 0; u < U; ++u) {
            // d + log(det): the same value as log(det) + d; written this way round, the sum passes on
            // the distance's NaN when both are NaN, as the library always has here.
            const R v = V::mul(half, V::add(V::add_first(d[u], log_det), pl));
            const R l = V::select(V::gt(d[u], limit), floor, v);
            V::store(lf + u * W, l);
            if (in_max) {
                const R t = V::add(lp, l);
                const R cur = V::load(mx + u * W);
                V::store(mx + u * W, V::select(V::ge(t, cur), t, cur));
            }
        }
    }
}

// Pass 1: distances and log densities of every component, the floored maximum M (which starts at
// the floor and takes the terms log(prop) + lf of the components in the mixture in component order)
// and the component densities when they are stored. Kept out of line so that its loop nest has the
// registers to itself.
template <class V, int U>
[[gnu::noinline]] void distances_pass_of(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m, j0 = b.j0;
    double* const mx = w.m;
    alignas(32) double dev[kDeviationVars * U * W];
    {
        const R floor = V::set1(kLogDensityFloor);
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) V::store(mx + jj, floor);
        for (; jj < m; ++jj) mx[jj] = kLogDensityFloor;
    }
    for (kindex_t i = 0; i < b.g; ++i) {
        double* lf = w.lf + i * kEBlock;
        double* dist = b.store_dist ? b.dist + i * b.ldd + j0 : w.dist + i * kEBlock;
        const bool in_max = in_mixture(b.prop[i]);
        kindex_t jj = 0;
        for (; jj + U * W <= m; jj += U * W)
            distance_batch<V, U>(b, i, j0 + jj, lf + jj, dist + jj, dev, mx + jj, in_max);
        for (; jj + W <= m; jj += W) distance_batch<V, 1>(b, i, j0 + jj, lf + jj, dist + jj, dev, mx + jj, in_max);
        for (; jj < m; ++jj) distance_batch<VScalar, 1>(b, i, j0 + jj, lf + jj, dist + jj, dev, mx + jj, in_max);
        if (b.t_comp) {
            const double nu = b.dof[i], tc = b.t_const[i], te = b.t_exponent[i], lp = b.log_prop[i];
            for (jj = 0; jj < m; ++jj) {
                lf[jj] = t_log_density(dist[jj], nu, tc, te);
                const double t = lp + lf[jj];
                if (in_max) mx[jj] = t >= mx[jj] ? t : mx[jj];
            }
        }
        if (b.store_dens) {
            double* dens = b.dens + i * b.lde + j0;
            for (jj = 0; jj < m; ++jj) dens[jj] = b.exp_fn(lf[jj]);
        }
    }
}

static_assert(kDistanceBatchCount == 4 && kDistanceBatches[0] == 2 && kDistanceBatches[1] == 3 &&
                  kDistanceBatches[2] == 4 && kDistanceBatches[3] == 6,
              "the distance passes are instantiated for batches of 2, 3, 4 and 6 vectors");

// Pass 1 with the block's distance batch (plain doubles: always 2).
template <class V>
inline void distances_pass(const EStepBlock& b, const BlockWork& w) {
    if constexpr (V::W == 1) {
        distances_pass_of<V, 2>(b, w);
    } else {
        switch (b.batch) {
            case 0: distances_pass_of<V, 2>(b, w); break;
            case 1: distances_pass_of<V, 3>(b, w); break;
            case 3: distances_pass_of<V, 6>(b, w); break;
            default: distances_pass_of<V, 4>(b, w); break;
        }
    }
}

template <class V>
void distances_only(const EStepBlock& b) {
    distances_pass<V>(b, block_work(b));
}

// Pass 2: the shifted terms log(prop) + lf - M and their exponentials. exp(+-0) = 1 needs no call
// (the component that set the maximum); the other arguments are listed first, so that the calls
// follow each other without a branch on the data.
template <class V>
inline void exponentials_pass(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m, g = b.g;
    const double* const mx = w.m;
    const double* const prop = b.prop;
    const double* const log_prop = b.log_prop;
    std::int32_t* const list = w.list;
    kindex_t len = 0;
    const R one = V::set1(1.0), zero = V::zero();
    for (kindex_t i = 0; i < g; ++i) {
        if (!in_mixture(prop[i])) continue;
        const double* lf = w.lf + i * kEBlock;
        double* e = w.e + i * kEBlock;
        const R lp = V::set1(log_prop[i]);
        const auto base = static_cast<std::int32_t>(i * kEBlock);
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) {
            const R v = V::sub(V::add(lp, V::load(lf + jj)), V::load(mx + jj));
            len = V::append(list, len, V::nonzero(v), base + static_cast<std::int32_t>(jj));
            V::store(e + jj, V::select(V::eq(v, zero), one, v));
        }
        for (; jj < m; ++jj) {
            const double v = (log_prop[i] + lf[jj]) - mx[jj];
            len = VScalar::append(list, len, v != 0.0 ? 1u : 0u, base + static_cast<std::int32_t>(jj));
            e[jj] = v == 0.0 ? 1.0 : v;
        }
    }
    double* const e = w.e;
    const auto fn = b.exp_fn;
    for (kindex_t q = 0; q < len; ++q) e[list[q]] = fn(e[list[q]]);
}

// Pass 3: per observation the sum S over the components in the mixture in component order, then
// the posteriors of every component that takes part in the mixture or is left out (a component at
// the threshold gets its own below); and the list of the sums whose log needs a call (log(1) = +0
// needs none).
template <class V>
inline kindex_t posterior_pass(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m, g = b.g, j0 = b.j0, ldt = b.ldt;
    const double* const prop = b.prop;
    const double* const wt = b.wt + j0;
    double* const tau = b.tau + j0;
    double* const e = w.e;
    double* const sum = w.s;
    double* const lm = w.lm;
    std::int32_t* const list = w.list;
    const bool stream = b.stream_tau;
    kindex_t len = 0;
    const R one = V::set1(1.0), zero = V::zero(), left = V::set1(kLeftOutPosterior);
    kindex_t jj = 0;
    for (; jj + W <= m; jj += W) {
        R s = V::zero();
        for (kindex_t i = 0; i < g; ++i)
            if (in_mixture(prop[i])) s = V::add(s, V::load(e + i * kEBlock + jj));
        V::store(sum + jj, s);
        const R is_one = V::eq(s, one);
        len = V::append(list, len, V::nonzero(V::select(is_one, zero, one)), static_cast<std::int32_t>(jj));
        V::store(lm + jj, V::select(is_one, zero, s));
        const R wj = V::load(wt + jj);
        for (kindex_t i = 0; i < g; ++i) {
            R t;
            if (in_mixture(prop[i]))
                t = V::mul(V::div(V::load(e + i * kEBlock + jj), s), wj);
            else if (left_out(prop[i]))
                t = left;
            else
                continue;
            if (stream)
                V::stream(tau + i * ldt + jj, t);
            else
                V::store(tau + i * ldt + jj, t);
        }
    }
    for (; jj < m; ++jj) {
        double s = 0.0;
        for (kindex_t i = 0; i < g; ++i)
            if (in_mixture(prop[i])) s = s + e[i * kEBlock + jj];
        sum[jj] = s;
        len = VScalar::append(list, len, s == 1.0 ? 0u : 1u, static_cast<std::int32_t>(jj));
        lm[jj] = s == 1.0 ? 0.0 : s;
        for (kindex_t i = 0; i < g; ++i) {
            double t;
            if (in_mixture(prop[i]))
                t = (e[i * kEBlock + jj] / s) * wt[jj];
            else if (left_out(prop[i]))
                t = kLeftOutPosterior;
            else
                continue;
            tau[i * ldt + jj] = t;
        }
    }
    // A proportion equal to the threshold (or NaN): the component is outside M and S but still gets
    // a posterior from them.
    for (kindex_t i = 0; i < g; ++i) {
        if (!at_threshold(prop[i])) continue;
        const double lp = b.log_prop[i];
        const double* lf = w.lf + i * kEBlock;
        for (jj = 0; jj < m; ++jj) {
            tau[i * ldt + jj] = threshold_posterior(lp, lf[jj], w.m[jj], sum[jj], wt[jj]);
        }
    }
    return len;
}

// Pass 4: the log mixture density log(S) + M (stored in dens(., g + 1) only for a positive sum, and
// only when it is read; a NaN sum still reaches the log-likelihood) and each observation's term of
// the log-likelihood, (log(S) + M) * wt, as if unclassified. Returns a bit set for every lane that
// met a zero sum.
template <class V>
inline unsigned terms_pass(const EStepBlock& b, const BlockWork& w, kindex_t len) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m, j0 = b.j0;
    double* const lm = w.lm;
    const double* const mx = w.m;
    const double* const sum = w.s;
    const double* const wt = b.wt + j0;
    double* const contrib = b.contrib;
    const std::int32_t* const list = w.list;
    const auto fn = b.log_fn;
    for (kindex_t q = 0; q < len; ++q) lm[list[q]] = fn(lm[list[q]]);
    unsigned any_zero = 0;
    const R zero = V::zero(), one = V::set1(1.0);
    kindex_t jj = 0;
    for (; jj + W <= m; jj += W) {
        const R v = V::add(V::load(lm + jj), V::load(mx + jj));
        V::store(lm + jj, v);
        V::store(contrib + jj, V::mul(v, V::load(wt + jj)));
        any_zero |= V::nonzero(V::select(V::eq(V::load(sum + jj), zero), one, zero));
    }
    for (; jj < m; ++jj) {
        const double v = lm[jj] + mx[jj];
        lm[jj] = v;
        contrib[jj] = v * wt[jj];
        any_zero |= zero_density(sum[jj]) ? 1u : 0u;
    }
    if (b.store_mix) {
        double* dens_mix = b.dens + b.g * b.lde + j0;
        constexpr unsigned all = (1u << W) - 1u;
        for (jj = 0; jj + W <= m; jj += W) {
            const R s = V::load(sum + jj);
            const R v = V::load(lm + jj);
            const R positive = V::gt(s, zero);
            // Every lane positive (the usual case): no need to read what is there.
            if (V::nonzero(V::select(positive, one, zero)) == all)
                V::stream(dens_mix + jj, v);
            else
                V::store(dens_mix + jj, V::select(positive, v, V::load(dens_mix + jj)));
        }
        for (; jj < m; ++jj)
            if (stores_mixture_density(sum[jj])) dens_mix[jj] = lm[jj];
    }
    return any_zero;
}

// The fix-ups, one observation at a time: a classified observation's row and term, and an
// unclassified observation of zero density. Returns
// whether there was one of the latter.
inline bool fix_up_rows(const EStepBlock& b, const BlockWork& w) {
    const kindex_t g = b.g;
    bool zero = false;
    for (kindex_t jj = 0; jj < b.m; ++jj) {
        const kindex_t j = b.j0 + jj;
        const std::int32_t k = b.known ? b.known[j] : -1;
        if (classified(k, g)) {
            for (kindex_t i = 0; i < g; ++i)
                b.tau[i * b.ldt + j] = classified_posterior(i + 1, k, b.wt[j]);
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
    exponentials_pass<V>(b, w);
    const kindex_t len = posterior_pass<V>(b, w);
    const unsigned any_zero = terms_pass<V>(b, w, len);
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

// ---- Covariance runs ---------------------------------------------------------------------------

// One tile of a run by components over the m buffered observations: dev holds observation jj's
// slot s at dev[(jj * ns + s) * W], the tau vectors at tb[jj * W] (and the extra weights at ub).
template <class V, int NE, bool UW>
inline void components_tile(const CovarianceTile& t, const double* dev, int ns, const double* tb, const double* ub,
                            kindex_t m) {
    using R = typename V::reg;
    constexpr int W = V::W;
    R acc[NE];
    for (int e = 0; e < NE; ++e) acc[e] = V::load(t.out + e * 4);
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
    for (int e = 0; e < NE; ++e) V::store(t.out + e * 4, acc[e]);
}

// One tile of a run by elements: observation jj's slots at dev[jj * stride + s], its tau and
// extra weight at tb[jj], ub[jj].
template <class V, int NE, bool UW>
inline void elements_tile(const CovarianceTile& t, const double* dev, int stride, const double* tb, const double* ub,
                          kindex_t m) {
    using R = typename V::reg;
    R acc[NE];
    for (int e = 0; e < NE; ++e) acc[e] = V::load(t.out + e * 4);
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
    for (int e = 0; e < NE; ++e) V::store(t.out + e * 4, acc[e]);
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
        for (int v = 0; v < r.tiles[q].ne * 4; ++v) r.tiles[q].out[v] = 0.0;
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
    for (int e = 0; e < NE; ++e) acc[e] = r.resume ? V::load(t.out + e * 4) : V::zero();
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
    for (int e = 0; e < NE; ++e) V::store(t.out + e * 4, acc[e]);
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
            out[e] = t.out + f * 4;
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
    const int stride = (ns + 3) / 4 * 4;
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

// Runs a covariance run by components with the vector type V for NV = lanes components.
template <class V, int NV>
inline void run_components(const CovarianceRun& r) {
    if (r.uwt[0] != nullptr)
        components_run<V, NV, true>(r);
    else
        components_run<V, NV, false>(r);
}

template <class V>
inline void run_elements(const CovarianceRun& r) {
    if (r.uwt[0] != nullptr)
        elements_run<V, true>(r);
    else
        elements_run<V, false>(r);
}

}  // namespace
}  // namespace mvmix
