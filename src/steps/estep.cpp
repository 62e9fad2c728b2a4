#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "base/boundary.hpp"
#include "base/control.hpp"
#include "base/threads.hpp"
#include "rules/estep.hpp"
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
    for (auto* v : {&log_prop, &log_det, &t_const, &t_exponent}) *v = scratch<double>(n);
    slots = std::max(1, worker_threads());
    work = scratch<double>(extent(slots, static_cast<std::int64_t>(slot_size(g))));
}

std::size_t EStepScratch::slot_size(index_t g) {
    const std::size_t gg = g > 0 ? static_cast<std::size_t>(g) : 0;
    // The kernel's block work space, then the block's terms of the log-likelihood.
    return static_cast<std::size_t>(estep_work_size(static_cast<kindex_t>(gg))) + static_cast<std::size_t>(kEBlock);
}

void FirstPassSums::resize(index_t g, std::int32_t p) {
    means = scratch<double>(extent(g, p));
    tau_sums = scratch<double>(extent(g));
    taken = false;
}

namespace {

// Set-up: the determinant guard, the t ceiling (applied while the first observation is processed,
// so only when there is one), and the per-component values that every observation would recompute
// identically. Returns false when the guard fails.
bool prepare(const EStepArgs& a, std::int32_t& ier, EStepScratch& s, bool t_comp) {
    for (index_t i = 1; i <= a.g; ++i)
        if (singular_determinant(a.dets[i - 1])) {
            ier = MVMIX_ERR_SINGULAR;
            return false;
        }
    const double p_real = static_cast<double>(a.p);
    for (index_t i = 1; i <= a.g; ++i) {
        const std::size_t c = static_cast<std::size_t>(i - 1);
        s.log_prop[c] = std::log(a.prop[c]);
        s.log_det[c] = std::log(a.dets[c]);
        if (t_comp && a.n >= 1) {
            lower_to_dof_ceiling(a.dof[c], ier);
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

// The first-pass sums of the M-step taken along with the E-step: the means tiles of every group of
// components (lanes side by side, at most kMaxTile variables a tile, the sums of tau riding with
// the first tile of a group), continued block after block in observation order.
class FusedSums {
public:
    // Whether the sums are taken in this call: normal components, at least one observation and one
    // variable, and no more tiles than kFusedTiles.
    bool plan(const EStepArgs& a, bool t_comp, int lanes) {
        if (a.first_pass == nullptr || t_comp || a.n < 1 || a.p < 1) return false;
        const index_t g = a.g, p = a.p;
        lanes_ = lanes;
        groups_ = (g + lanes - 1) / lanes;
        per_group_ = (p + kMaxTile - 1) / kMaxTile;
        if (groups_ * per_group_ > kFusedTiles) return false;
        count_ = 0;
        for (index_t grp = 0; grp < groups_; ++grp)
            for (index_t tile = 0; tile < per_group_; ++tile) {
                MomentTile& t = tiles_[count_];
                t = MomentTile{};
                t.x = a.x.data();
                t.ldx = a.x.ld();
                const index_t first = grp * lanes;
                t.lanes = static_cast<int>(std::min<index_t>(lanes, g - first));
                for (int l = 0; l < 4; ++l) {
                    t.tau[l] = l < t.lanes ? a.tau.column(first + l + 1) : nullptr;
                    t.uwt[l] = nullptr;
                }
                const index_t v0 = p * tile / per_group_, v1 = p * (tile + 1) / per_group_;
                t.ne = static_cast<int>(v1 - v0);
                for (int e = 0; e < t.ne; ++e) t.var[e] = static_cast<int>(v0 + e);
                t.sums = tile == 0;
                t.out = outs_[count_];
                ++count_;
            }
        started_ = false;
        return true;
    }

    // Continues every sum over observations j0..j1-1.
    void add(const KernelTable& k, index_t j0, index_t j1) {
        for (int u = 0; u < count_; ++u) {
            MomentTile t = tiles_[u];
            t.j0 = j0;
            t.j1 = j1;
            t.resume = started_;
            k.means_tile(t);
        }
        started_ = true;
    }

    void finish(const EStepArgs& a) const {
        FirstPassSums& f = *a.first_pass;
        const Matrix<double> means(f.means.data(), a.g, a.p);
        for (int u = 0; u < count_; ++u) {
            const MomentTile& t = tiles_[u];
            const index_t first = static_cast<index_t>(u / per_group_) * lanes_;
            for (int e = 0; e < t.ne; ++e)
                for (int l = 0; l < t.lanes; ++l) means(first + l + 1, t.var[e] + 1) = outs_[u][e * 4 + l];
            if (t.sums)
                for (int l = 0; l < t.lanes; ++l) f.tau_sums[static_cast<std::size_t>(first + l)] = outs_[u][t.ne * 4 + l];
        }
        f.taken = true;
    }

private:
    MomentTile tiles_[kFusedTiles];
    double outs_[kFusedTiles][kTileOut];
    int count_ = 0, lanes_ = 1;
    index_t groups_ = 0, per_group_ = 0;
    bool started_ = false;
};

// The block description shared by every block of the call.
EStepBlock block_of(const EStepArgs& a, const EStepScratch& s, bool t_comp, bool partial, bool with_sums) {
    EStepBlock b{};
    b.x = a.x.data();
    b.ldx = a.x.ld();
    b.mu = a.mu.data();
    b.ldm = a.mu.ld();
    b.sigmainv = a.sigmainv.data();
    b.lds = a.sigmainv.ld();
    b.g = a.g;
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
    return b;
}

// Threads for the call's blocks: enough blocks per thread, and the per-observation terms and block
// flags of the split at hand (1 when they cannot be allocated).
int thread_count(index_t n, index_t blocks, EStepScratch& s) {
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
    return threads;
}

// The log-likelihood and the zero-density flag of the blocks.
struct Blocks {
    double ll = 0.0;
    bool zero_density = false;
};

// Every block on the calling thread, each block's terms added right after it.
Blocks run_serial(const KernelTable& k, EStepBlock b, index_t n, EStepScratch& s, FusedSums* fused) {
    Blocks r;
    b.work = s.work.data();
    double* terms = s.work.data() + (EStepScratch::slot_size(b.g) - static_cast<std::size_t>(kEBlock));
    for (b.j0 = 0; b.j0 < n; b.j0 += kEBlock) {
        b.m = std::min(kEBlock, n - b.j0);
        b.contrib = terms;
        r.zero_density = k.estep_block(b) || r.zero_density;
        for (index_t jj = 0; jj < b.m; ++jj) r.ll = r.ll + terms[jj];
        if (fused) fused->add(k, b.j0, b.j0 + b.m);
    }
    return r;
}

// The threads take blocks in order from a shared counter; the calling thread adds the terms of the
// finished blocks in observation order while it takes blocks of its own, so that the sum (one
// addition after the other) runs alongside the work.
Blocks run_threaded(const KernelTable& k, const EStepBlock& b, index_t n, index_t blocks, int threads,
                    EStepScratch& s, FusedSums* fused) {
    Blocks r;
    double* terms = s.terms.data();
    std::atomic<index_t> next{0};
    std::atomic<bool> zero{false};
    std::atomic<unsigned char>* done = s.done.get();
    for (index_t blk = 0; blk < blocks; ++blk) done[blk].store(0, std::memory_order_relaxed);
    const std::size_t slot = EStepScratch::slot_size(b.g);
    index_t summed = 0;
    auto add_finished = [&] {
        while (summed < blocks && done[summed].load(std::memory_order_acquire)) {
            const index_t j0 = summed * kEBlock, j1 = std::min(n, j0 + kEBlock);
            for (index_t j = j0; j < j1; ++j) r.ll = r.ll + terms[j];
            if (fused) fused->add(k, j0, j1);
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
            bt.j0 = blk * kEBlock;
            bt.m = std::min(kEBlock, n - bt.j0);
            bt.contrib = terms + bt.j0;
            if (k.estep_block(bt)) zero.store(true, std::memory_order_relaxed);
            done[blk].store(1, std::memory_order_release);
        }
    };
    run_parts(threads, part);
    add_finished();
    r.zero_density = zero.load(std::memory_order_relaxed);
    return r;
}

}  // namespace

// The E-step: blocks of observations through the vector kernels, on one or more threads. Each
// observation's term of the log-likelihood is added on the calling thread in observation order.
// Without observations there is no block; without variables every distance is +0 and the kernels
// read neither x, mu nor sigmainv.
void e_step(const EStepArgs& a, std::int32_t& ier, EStepScratch& s) {
    if (a.first_pass) a.first_pass->taken = false;
    const bool t_comp = Control::t_components();
    if (!prepare(a, ier, s, t_comp)) return;
    const KernelTable& k = kernels();
    const bool partial = Control::slot(MVMIX_SLOT_PARTIAL) >= 1;
    FusedSums fused;
    const bool with_sums = fused.plan(a, t_comp, k.lanes);
    const EStepBlock b = block_of(a, s, t_comp, partial, with_sums);

    const index_t n = a.n;
    const index_t blocks = (n + kEBlock - 1) / kEBlock;
    const int threads = thread_count(n, blocks, s);
    FusedSums* sums = with_sums ? &fused : nullptr;
    const Blocks r = threads <= 1 ? run_serial(k, b, n, s, sums) : run_threaded(k, b, n, blocks, threads, s, sums);
    if (r.zero_density) report_zero_density(ier);
    *a.llhist_iter = r.ll;
    if (with_sums) fused.finish(a);
}

}  // namespace mvmix
