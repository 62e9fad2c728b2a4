// The E-step block kernel, written once over a vector vocabulary V (speed/kernel_set.hpp) and
// instantiated by each kernel-set unit: one block of observations side by side in the lanes, each
// lane doing exactly the operations of the written step for its observation, pass by pass
// (distances and log densities, exponentials, posteriors, the log mixture density and the terms of
// the log-likelihood, then the scalar fix-ups of the rules). exp and log go over whole rows of the
// block when the vector versions proved themselves at first use (EStepBlock::vector_math: the same
// bits as the scalar calls, vmath/lanes.hpp); otherwise they are scalar calls, made only for the
// arguments that need one. Internal linkage.
#pragma once

#include <cstdint>

#include "rules/estep_rules.hpp"
#include "speed/kernels.hpp"
#include "speed/vector_scalar.hpp"

namespace mvmix {
namespace {

// The work space of one block (estep_work_size(g) reals). Per-component arrays hold entry (i, jj),
// component i and block observation jj, at [i * kEBlock + jj].
struct BlockWork {
    double* lf;          // log densities lf(i)
    double* e;           // shifted terms log(prop) + lf - M, then their exponentials
    double* m;           // the maximum M (floored, unless the log densities are exact)
    double* s;           // the sum S
    double* lm;          // log(S) + M
    double* dist;        // distances, when they are not stored in dist
    std::int32_t* list;  // g * kEBlock indices into e (or into lm), and one vector's worth more
};

inline BlockWork block_work(const EStepBlock& b) {
    BlockWork w;
    w.lf = b.work;
    w.e = b.work + estep_kept_posteriors(b.g);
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
// beyond the distance limit the log density is the floor itself, unless the block asks for exact
// log densities (t components get theirs afterwards, one log per observation). A normal component
// in the mixture also takes its turn in the maximum M of the batch's observations (mx, which the
// block started at the floor, or at -infinity for exact log densities): its term log(prop) + lf
// replaces M when it is at least M (a NaN never does).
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
        // Exact log densities: no distance is beyond an infinite limit (a NaN is beyond none). The
        // same code either way, one instance of the pass.
        const R limit = V::set1(b.exact ? kNoDistanceLimit : kDistanceLimit), floor = V::set1(kLogDensityFloor);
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

// The log densities of t component i from its distances (t_log_density) with the logs over vectors:
// the arguments d / nu + 1 in lf, their logs in place, then the densities, and the component's turn
// in the maximum M as for a normal component.
template <class V>
inline void t_log_densities(const EStepBlock& b, kindex_t i, const double* dist, double* lf, double* mx,
                            bool in_max) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m;
    const double nu = b.dof[i], tc = b.t_const[i], te = b.t_exponent[i], lp = b.log_prop[i];
    const R vnu = V::set1(nu), one = V::set1(1.0);
    kindex_t jj = 0;
    for (; jj + W <= m; jj += W) V::store(lf + jj, V::add(V::div(V::load(dist + jj), vnu), one));
    for (; jj < m; ++jj) lf[jj] = t_log_argument(dist[jj], nu);
    b.log_array(lf, lf, m);
    const R vtc = V::set1(tc), vte = V::set1(te), vlp = V::set1(lp);
    for (jj = 0; jj + W <= m; jj += W) {
        const R l = V::sub(vtc, V::mul(vte, V::load(lf + jj)));
        V::store(lf + jj, l);
        if (in_max) {
            const R t = V::add(vlp, l);
            const R cur = V::load(mx + jj);
            V::store(mx + jj, V::select(V::ge(t, cur), t, cur));
        }
    }
    for (; jj < m; ++jj) {
        lf[jj] = t_log_density_of_log(lf[jj], tc, te);
        const double t = lp + lf[jj];
        if (in_max) mx[jj] = t >= mx[jj] ? t : mx[jj];
    }
}

// Pass 1: distances and log densities of every component, the maximum M (which starts at the floor,
// or at -infinity for exact log densities, and takes the terms log(prop) + lf of the components in
// the mixture in component order) and the component densities when they are stored. Kept out of
// line so that its loop nest has the registers to itself.
template <class V, int U>
[[gnu::noinline]] void distances_pass_of(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m, j0 = b.j0;
    double* const mx = w.m;
    alignas(64) double dev[kDeviationVars * U * W];
    {
        const double start = b.exact ? kExactMaximumStart : kLogDensityFloor;
        const R first = V::set1(start);
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) V::store(mx + jj, first);
        for (; jj < m; ++jj) mx[jj] = start;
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
            if (b.vector_math)
                t_log_densities<V>(b, i, dist, lf, mx, in_max);
            else {
                const double nu = b.dof[i], tc = b.t_const[i], te = b.t_exponent[i], lp = b.log_prop[i];
                for (jj = 0; jj < m; ++jj) {
                    lf[jj] = t_log_density(dist[jj], nu, tc, te);
                    const double t = lp + lf[jj];
                    if (in_max) mx[jj] = t >= mx[jj] ? t : mx[jj];
                }
            }
        }
        if (b.store_dens) {
            double* dens = b.dens + i * b.lde + j0;
            if (b.vector_math)
                b.exp_array(lf, dens, m);
            else
                for (jj = 0; jj < m; ++jj) dens[jj] = b.exp_fn(lf[jj]);
        }
    }
    if (b.exact)
        for (kindex_t jj = 0; jj < m; ++jj) mx[jj] = exact_maximum(mx[jj]);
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

// Pass 2 with exp over vectors: each in-mixture row of shifted terms at once, exp(+-0) = 1 included
// (measured: through a list of the terms that need a call, as above, W1 to W5 took 2 to 13 % longer).
template <class V>
inline void vector_exponentials_pass(const EStepBlock& b, const BlockWork& w) {
    using R = typename V::reg;
    constexpr int W = V::W;
    const kindex_t m = b.m, g = b.g;
    const double* const mx = w.m;
    for (kindex_t i = 0; i < g; ++i) {
        if (!in_mixture(b.prop[i])) continue;
        const double* lf = w.lf + i * kEBlock;
        double* e = w.e + i * kEBlock;
        const double lps = b.log_prop[i];
        const R lp = V::set1(lps);
        kindex_t jj = 0;
        for (; jj + W <= m; jj += W) V::store(e + jj, V::sub(V::add(lp, V::load(lf + jj)), V::load(mx + jj)));
        for (; jj < m; ++jj) e[jj] = (lps + lf[jj]) - mx[jj];
        b.exp_array(e, e, m);
    }
}

// Pass 3: per observation the sum S over the components in the mixture in component order, then
// the posteriors of every component that takes part in the mixture or is left out (a component at
// the threshold gets its own below); and the list of the sums whose log needs a scalar call
// (log(1) = +0 needs none), with LIST only (with logs over vectors, pass 4 takes every sum's).
template <class V, bool LIST>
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
    const bool stream = b.stream_tau, keep = b.keep_posteriors;
    kindex_t len = 0;
    const R one = V::set1(1.0), zero = V::zero(), left = V::set1(kLeftOutPosterior);
    kindex_t jj = 0;
    for (; jj + W <= m; jj += W) {
        R s = V::zero();
        for (kindex_t i = 0; i < g; ++i)
            if (in_mixture(prop[i])) s = V::add(s, V::load(e + i * kEBlock + jj));
        V::store(sum + jj, s);
        if constexpr (LIST) {
            const typename V::mask is_one = V::eq(s, one);
            len = V::append(list, len, V::nonzero(V::select(is_one, zero, one)), static_cast<std::int32_t>(jj));
            V::store(lm + jj, V::select(is_one, zero, s));
        }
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
            if (keep) V::store(e + i * kEBlock + jj, t);
        }
    }
    for (; jj < m; ++jj) {
        double s = 0.0;
        for (kindex_t i = 0; i < g; ++i)
            if (in_mixture(prop[i])) s = s + e[i * kEBlock + jj];
        sum[jj] = s;
        if constexpr (LIST) {
            len = VScalar::append(list, len, s == 1.0 ? 0u : 1u, static_cast<std::int32_t>(jj));
            lm[jj] = s == 1.0 ? 0.0 : s;
        }
        for (kindex_t i = 0; i < g; ++i) {
            double t;
            if (in_mixture(prop[i]))
                t = (e[i * kEBlock + jj] / s) * wt[jj];
            else if (left_out(prop[i]))
                t = kLeftOutPosterior;
            else
                continue;
            tau[i * ldt + jj] = t;
            if (keep) e[i * kEBlock + jj] = t;
        }
    }
    // A proportion equal to the threshold (or NaN): the component is outside M and S but still gets
    // a posterior from them.
    for (kindex_t i = 0; i < g; ++i) {
        if (!at_threshold(prop[i])) continue;
        const double lp = b.log_prop[i];
        const double* lf = w.lf + i * kEBlock;
        for (jj = 0; jj < m; ++jj) {
            const double t = threshold_posterior(lp, lf[jj], w.m[jj], sum[jj], wt[jj]);
            tau[i * ldt + jj] = t;
            if (keep) e[i * kEBlock + jj] = t;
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
    if (!b.vector_math) {
        const auto fn = b.log_fn;
        for (kindex_t q = 0; q < len; ++q) lm[list[q]] = fn(lm[list[q]]);
    } else {
        b.log_array(sum, lm, m);
    }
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
            const typename V::mask positive = V::gt(s, zero);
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
            for (kindex_t i = 0; i < g; ++i) {
                const double t = classified_posterior(i + 1, k, b.wt[j]);
                b.tau[i * b.ldt + j] = t;
                if (b.keep_posteriors) w.e[i * kEBlock + jj] = t;
            }
            b.contrib[jj] =
                classified_term(w.lf[(k - 1) * kEBlock + jj], b.prop[k - 1], b.log_prop[k - 1], b.wt[j]);
        } else if (zero_density(w.s[jj])) {
            for (kindex_t i = 0; i < g; ++i) b.tau[i * b.ldt + j] = kZeroDensityPosterior;
            if (b.keep_posteriors)
                for (kindex_t i = 0; i < g; ++i) w.e[i * kEBlock + jj] = kZeroDensityPosterior;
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
    if (b.vector_math)
        vector_exponentials_pass<V>(b, w);
    else
        exponentials_pass<V>(b, w);
    // With logs over vectors, pass 4 takes the log of every sum: no list.
    const kindex_t len = b.vector_math ? posterior_pass<V, false>(b, w) : posterior_pass<V, true>(b, w);
    const unsigned any_zero = terms_pass<V>(b, w, len);
    // The streamed stores land before the fix-ups rewrite some of the same rows.
    V::fence();
    if (b.known == nullptr && any_zero == 0) return false;
    return fix_up_rows(b, w);
}

}  // namespace
}  // namespace mvmix
