#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "base/control.hpp"
#include "base/threads.hpp"
#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "steps/steps.hpp"

namespace mvmix {

namespace {

// Lanczos series coefficients, each exactly a single-precision number.
constexpr double kCof[6] = {76.18009185791016,     -86.50531768798828,     24.01409912109375,
                            -1.2317395210266113,   0.0012085799826309085, -5.3638200370187405e-06};
constexpr double kStp = 2.5066282749176025;
constexpr double kHalf = 0.5;
constexpr double kOne = 1.0;
constexpr double kFpf = 5.5;

}  // namespace

double log_gamma(double xx) {
    double x = xx - kOne;
    double tmp = x + kFpf;
    tmp = std::log(tmp) * (x + kHalf) - tmp;
    double ser = kOne;
    for (int j = 0; j < 6; ++j) {
        x = x + kOne;
        ser = kCof[j] / x + ser;
    }
    return std::log(kStp * ser) + tmp;
}

void EStepScratch::resize(index_t g) {
    const std::size_t n = extent(g);
    for (auto* v : {&lf, &shifted, &log_prop, &log_det, &t_const, &t_exponent}) *v = scratch<double>(n);
    slots = std::max(1, worker_threads());
    work = scratch<double>(extent(slots, static_cast<std::int64_t>(slot_size(g))));
}

std::size_t EStepScratch::slot_size(index_t g) {
    const std::size_t gg = g > 0 ? static_cast<std::size_t>(g) : 0;
    // The kernel's block work space, then the block's terms of the log-likelihood.
    return static_cast<std::size_t>(estep_work_size(static_cast<kindex_t>(gg))) + static_cast<std::size_t>(kEBlock);
}

namespace {

// Set-up shared by both paths: the determinant guard, the t ceiling (applied while the first
// observation is processed, so only when there is one), and the per-component values that every
// observation would recompute identically. Returns false when the guard fails.
bool prepare(const EStepArgs& a, std::int32_t& ier, EStepScratch& s, bool t_comp) {
    for (index_t i = 1; i <= a.g; ++i)
        if (a.dets[i - 1] == 0.0) {
            ier = 5;
            return false;
        }
    const double p_real = static_cast<double>(a.p);
    for (index_t i = 1; i <= a.g; ++i) {
        const std::size_t c = static_cast<std::size_t>(i - 1);
        s.log_prop[c] = std::log(a.prop[c]);
        s.log_det[c] = std::log(a.dets[c]);
        if (t_comp && a.n >= 1) {
            if (a.dof[c] > kDofCeiling) {
                a.dof[c] = kDofCeiling;
                ier = -53;
            }
            const double nu = a.dof[c];
            // gammln(nu/2 + p/2) - log(det)/2 - (p/2) log(nu pi) - gammln(nu/2), in that order; the
            // last term, which depends on the distance, is subtracted per observation.
            double v = log_gamma(nu / 2.0 + p_real / 2.0);
            v = v - s.log_det[c] / 2.0;
            v = v - (p_real / 2.0) * std::log(nu * kPi);
            v = v - log_gamma(nu / 2.0);
            s.t_const[c] = v;
            s.t_exponent[c] = (p_real + nu) / 2.0;
        }
    }
    return true;
}

// Everything after the distances for observation j (1-based), given lf(1..g) in s.lf: densities, the
// floored maximum, the sum, posteriors and the contribution to the log-likelihood.
inline void finish_observation(const EStepArgs& a, index_t j, bool store_dens, bool partial,
                               EStepScratch& s, double& ll, std::int32_t& ier) {
    const index_t g = a.g;
    const double* lf = s.lf.data();
    const double* log_prop = s.log_prop.data();
    double* shifted = s.shifted.data();
    if (store_dens)
        for (index_t i = 1; i <= g; ++i) a.dens(j, i) = std::exp(lf[i - 1]);

    double m = kLogDensityFloor;
    for (index_t i = 0; i < g; ++i)
        if (a.prop[i] > kThreshold) {
            const double v = log_prop[i] + lf[i];
            if (v >= m) m = v;
        }
    double sum = 0.0;
    for (index_t i = 0; i < g; ++i)
        if (a.prop[i] > kThreshold) {
            shifted[i] = std::exp(log_prop[i] + lf[i] - m);
            sum = sum + shifted[i];
        }
    // log(S) + M is the log mixture density; it is stored only for a positive sum, but a NaN sum
    // still reaches the log-likelihood below.
    const double log_mix = std::log(sum) + m;
    if (sum > 0.0) a.dens(j, g + 1) = log_mix;

    const std::int32_t k = (partial && a.known != nullptr) ? a.known[j - 1] : -1;
    if (k >= 1 && k <= g) {
        // Classified: posterior 1 for its component, not multiplied by the weight.
        for (index_t i = 1; i <= g; ++i) a.tau(j, i) = 0.0;
        a.tau(j, k) = 1.0;
        if (std::exp(lf[k - 1]) > kThreshold && a.prop[k - 1] > kThreshold)
            ll = ll + (log_prop[k - 1] + lf[k - 1]) * a.wt[j - 1];
    } else if (sum == 0.0) {
        for (index_t i = 1; i <= g; ++i) a.tau(j, i) = 0.0;
        ier = -111;
    } else {
        const double w = a.wt[j - 1];
        for (index_t i = 1; i <= g; ++i) {
            const double pr = a.prop[i - 1];
            double t;
            if (pr > kThreshold) {
                t = (shifted[i - 1] / sum) * w;
            } else if (pr < kThreshold) {
                // Left out: exactly 0, not multiplied by the weight.
                t = 0.0;
            } else {
                // A proportion equal to the threshold (or NaN) is left out of the maximum and the
                // sum but still receives a posterior computed from them.
                t = (std::exp(log_prop[i - 1] + lf[i - 1] - m) / sum) * w;
            }
            a.tau(j, i) = t;
        }
        ll = ll + log_mix * w;
    }
}

// Log density of component i (1-based) at squared distance d.
inline double log_density(const EStepArgs& a, const EStepScratch& s, index_t i, double d,
                          double p_log_2pi, bool t_comp) {
    const std::size_t c = static_cast<std::size_t>(i - 1);
    if (!t_comp) {
        if (d > kDistanceLimit) return kLogDensityFloor;
        return -0.5 * ((s.log_det[c] + d) + p_log_2pi);
    }
    const double nu = a.dof[c];
    return s.t_const[c] - s.t_exponent[c] * std::log(d / nu + 1.0);
}

}  // namespace

namespace {

// The first-pass sums of the M-step taken along with the E-step: the means tiles of every group of
// components (lanes side by side, at most kMaxTile variables a tile, the sums of tau riding with
// the first tile of a group), continued block after block in observation order.
struct FusedSums {
    static constexpr int kMaxTiles = 8;
    MomentTile tiles[kMaxTiles];
    double outs[kMaxTiles][kTileOut];
    int count = 0;
    bool started = false;

    // Returns false when the sums need more tiles than are kept here.
    bool plan(const EStepArgs& a, int lanes) {
        const index_t g = a.g, p = a.p;
        const index_t groups = (g + lanes - 1) / lanes, per_group = (p + kMaxTile - 1) / kMaxTile;
        if (groups * per_group > kMaxTiles) return false;
        count = 0;
        for (index_t grp = 0; grp < groups; ++grp)
            for (index_t tile = 0; tile < per_group; ++tile) {
                MomentTile& t = tiles[count];
                t = MomentTile{};
                t.x = a.x.data();
                t.ldx = a.x.ld();
                const index_t first = grp * lanes;
                t.lanes = static_cast<int>(std::min<index_t>(lanes, g - first));
                for (int l = 0; l < 4; ++l) {
                    t.tau[l] = l < t.lanes ? a.tau.column(first + l + 1) : nullptr;
                    t.uwt[l] = nullptr;
                }
                const index_t v0 = p * tile / per_group, v1 = p * (tile + 1) / per_group;
                t.ne = static_cast<int>(v1 - v0);
                for (int e = 0; e < t.ne; ++e) t.var[e] = static_cast<int>(v0 + e);
                t.sums = tile == 0;
                t.out = outs[count];
                ++count;
            }
        started = false;
        return true;
    }

    // Continues every sum over observations j0..j1-1.
    void add(const KernelTable& k, index_t j0, index_t j1) {
        for (int u = 0; u < count; ++u) {
            MomentTile t = tiles[u];
            t.j0 = j0;
            t.j1 = j1;
            t.resume = started;
            k.means_tile(t);
        }
        started = true;
    }

    void finish(const EStepArgs& a, int lanes) {
        const index_t g = a.g;
        for (int u = 0; u < count; ++u) {
            const MomentTile& t = tiles[u];
            const index_t first = static_cast<index_t>(u / ((a.p + kMaxTile - 1) / kMaxTile)) * lanes;
            for (int e = 0; e < t.ne; ++e)
                for (int l = 0; l < t.lanes; ++l)
                    a.mean_sums[(first + l) + static_cast<index_t>(t.var[e]) * g] = outs[u][e * 4 + l];
            if (t.sums)
                for (int l = 0; l < t.lanes; ++l) a.tau_sums[first + l] = outs[u][t.ne * 4 + l];
        }
    }
};

}  // namespace

void e_step_reference(const EStepArgs& a, std::int32_t& ier, EStepScratch& s) {
    s.sums_done = false;
    const bool t_comp = Control::t_components();
    if (!prepare(a, ier, s, t_comp)) return;
    const bool store_dens = Control::store_densities();
    const bool partial = Control::slot(MVMIX_SLOT_PARTIAL) >= 1;
    const double p_log_2pi = static_cast<double>(a.p) * std::log(kTwoPi);
    double ll = 0.0;
    for (index_t j = 1; j <= a.n; ++j) {
        for (index_t i = 1; i <= a.g; ++i) {
            double d = 0.0;
            for (index_t k1 = 1; k1 <= a.p; ++k1) {
                const double dev1 = a.x(j, k1) - a.mu(i, k1);
                for (index_t k2 = 1; k2 <= a.p; ++k2)
                    d = d + (dev1 * a.sigmainv(i, k1, k2)) * (a.x(j, k2) - a.mu(i, k2));
            }
            a.dist(j, i) = d;
            s.lf[static_cast<std::size_t>(i - 1)] = log_density(a, s, i, d, p_log_2pi, t_comp);
        }
        finish_observation(a, j, store_dens, partial, s, ll, ier);
    }
    *a.llhist_iter = ll;
}

// The fast E-step: blocks of observations through the vector kernels, on one or more threads. Each
// observation's term of the log-likelihood is added on the calling thread in observation order.
void e_step(const EStepArgs& a, std::int32_t& ier, EStepScratch& s) {
    // Without variables there is nothing to vectorise, and the data pointers may be null.
    if (use_reference_paths() || s.slots < 1 || a.p <= 0) {
        e_step_reference(a, ier, s);
        return;
    }
    s.sums_done = false;
    const bool t_comp = Control::t_components();
    if (!prepare(a, ier, s, t_comp)) return;
    const KernelTable& k = kernels();
    FusedSums fused;
    const bool with_sums = a.mean_sums != nullptr && a.tau_sums != nullptr && !t_comp && a.n >= 1 &&
                           a.mu.ld() == a.g && fused.plan(a, k.lanes);
    const index_t n = a.n, g = a.g;
    const bool partial = Control::slot(MVMIX_SLOT_PARTIAL) >= 1;

    EStepBlock b{};
    b.x = a.x.data();
    b.ldx = a.x.ld();
    b.mu = a.mu.data();
    b.ldm = a.mu.ld();
    b.sigmainv = a.sigmainv.data();
    b.lds = a.sigmainv.ld();
    b.g = g;
    b.p = a.p;
    b.prop = a.prop;
    b.log_prop = s.log_prop.data();
    b.log_det = s.log_det.data();
    b.t_const = s.t_const.data();
    b.t_exponent = s.t_exponent.data();
    b.dof = a.dof;
    b.wt = a.wt;
    b.known = (partial && a.known != nullptr) ? a.known : nullptr;
    b.dist = a.dist.data();
    b.ldd = a.dist.ld();
    b.tau = a.tau.data();
    b.ldt = a.tau.ld();
    b.dens = a.dens.data();
    b.lde = a.dens.ld();
    b.t_comp = t_comp;
    b.store_dens = Control::store_densities();
    b.store_dist = a.store_dist;
    // The sums read the posteriors of a block right after it: keep them in the cache.
    b.stream_tau = !with_sums;
    b.p_log_2pi = static_cast<double>(a.p) * std::log(kTwoPi);

    const std::size_t slot = EStepScratch::slot_size(g);
    const index_t blocks = (n + kEBlock - 1) / kEBlock;
    // Enough blocks per thread (eight): below that, handing out the work costs more than it saves.
    const index_t per_thread = std::max<index_t>(1, moment_split().estep_blocks);
    int threads = static_cast<int>(
        std::min<index_t>(std::min(worker_threads(), s.slots), std::max<index_t>(1, blocks / per_thread)));
    if (threads > 1 && (s.terms.size() < static_cast<std::size_t>(n) || s.done_size < blocks)) {
        try {
            s.terms.assign(static_cast<std::size_t>(n), 0.0);
            s.done.reset(new std::atomic<unsigned char>[static_cast<std::size_t>(blocks)]);
            s.done_size = blocks;
        } catch (...) {
            threads = 1;
        }
    }

    double ll = 0.0;
    bool zero_density = false;
    if (threads <= 1) {
        b.work = s.work.data();
        double* terms = s.work.data() + (slot - static_cast<std::size_t>(kEBlock));
        for (index_t blk = 0; blk < blocks; ++blk) {
            b.j0 = blk * kEBlock;
            b.m = std::min(kEBlock, n - b.j0);
            b.contrib = terms;
            zero_density = k.estep_block(b) || zero_density;
            for (index_t jj = 0; jj < b.m; ++jj) ll = ll + terms[jj];
            if (with_sums) fused.add(k, b.j0, b.j0 + b.m);
        }
    } else {
        // The threads take blocks in order from a shared counter; the calling thread adds the terms
        // of the finished blocks in observation order while it takes blocks of its own, so that
        // the sum (one addition after the other) runs alongside the work.
        double* terms = s.terms.data();
        std::atomic<index_t> next{0};
        std::atomic<bool> zero{false};
        std::unique_ptr<std::atomic<unsigned char>[]>& done = s.done;
        for (index_t blk = 0; blk < blocks; ++blk) done[static_cast<std::size_t>(blk)].store(0, std::memory_order_relaxed);
        index_t summed = 0;
        auto run_block = [&](EStepBlock& bt, index_t blk) {
            bt.j0 = blk * kEBlock;
            bt.m = std::min(kEBlock, n - bt.j0);
            bt.contrib = terms + bt.j0;
            if (k.estep_block(bt)) zero.store(true, std::memory_order_relaxed);
            done[static_cast<std::size_t>(blk)].store(1, std::memory_order_release);
        };
        auto add_finished = [&] {
            while (summed < blocks && done[static_cast<std::size_t>(summed)].load(std::memory_order_acquire)) {
                const index_t j0 = summed * kEBlock, j1 = std::min(n, j0 + kEBlock);
                for (index_t j = j0; j < j1; ++j) ll = ll + terms[j];
                if (with_sums) fused.add(k, j0, j1);
                ++summed;
            }
        };
        auto part = [&](int t) {
            EStepBlock bt = b;
            bt.work = s.work.data() + static_cast<std::size_t>(t) * slot;
            while (true) {
                if (t == 0) add_finished();
                const index_t blk = next.fetch_add(1, std::memory_order_relaxed);
                if (blk >= blocks) break;
                run_block(bt, blk);
            }
        };
        run_parts(threads, part);
        add_finished();
        zero_density = zero.load(std::memory_order_relaxed);
    }
    if (zero_density) ier = -111;
    *a.llhist_iter = ll;
    if (with_sums) {
        fused.finish(a, k.lanes);
        s.sums_done = true;
    }
}

}  // namespace mvmix
