#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "base/boundary.hpp"
#include "base/math_entries.hpp"
#include "base/threads.hpp"
#include "rules/estep_rules.hpp"
#include "speed/distance_batch.hpp"
#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "steps/steps.hpp"
#include "vmath/lanes.hpp"

namespace mvmix {

void EStepScratch::resize(index_t g) {
    const std::size_t n = extent(g);
    for (auto* v : {&log_prop, &log_det, &t_const, &t_exponent}) *v = scratch<double>(n);
    slots = std::max(1, worker_threads());
    work = scratch<double>(extent(slots, static_cast<std::int64_t>(slot_size(g))));
}

std::size_t EStepScratch::slot_size(index_t g) {
    const std::size_t gg = g > 0 ? static_cast<std::size_t>(g) : 0;
    // The kernel's block work space, then the block's terms of the log-likelihood.
    return static_cast<std::size_t>(estep_work_size(static_cast<kindex_t>(gg))) +
           static_cast<std::size_t>(kEBlock);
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
        if (singular_determinant(a.model.dets[i - 1])) {
            ier = MVMIX_ERR_SINGULAR;
            return false;
        }
    const double p_real = static_cast<double>(a.p);
    for (index_t i = 1; i <= a.g; ++i) {
        const std::size_t c = static_cast<std::size_t>(i - 1);
        s.log_prop[c] = std::log(a.model.prop[c]);
        s.log_det[c] = std::log(a.model.dets[c]);
        if (t_comp && a.n >= 1) {
            lower_to_dof_ceiling(a.model.dof[c], ier);
            const double nu = a.model.dof[c];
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
                for (int l = 0; l < kTileLanes; ++l) {
                    t.tau[l] = nullptr;  // set block by block
                    t.uwt[l] = nullptr;
                }
                const index_t v0 = p * tile / per_group_, v1 = p * (tile + 1) / per_group_;
                t.ne = static_cast<int>(v1 - v0);
                for (int e = 0; e < t.ne; ++e) t.var[e] = static_cast<int>(v0 + e);
                t.sums = tile == 0;
                t.out = outs_[count_];
                ++count_;
            }
        return true;
    }

    // Continues the sums of tiles u0..u1-1 over the m observations from j0 on (each tile's sums go
    // from the first observation on, block after block), whose posteriors of component i are at
    // tau[i * ldt + 0 .. m - 1] (the tau array from row j0 on). When chain is not
    // null, the terms chain[0 .. m - 1] are added to *chain_sum in order, along with the first of
    // the tiles (or alone).
    void add(const KernelTable& k, int u0, int u1, index_t j0, index_t m, const double* tau, index_t ldt,
             const double* chain, double* chain_sum) const {
        if (chain != nullptr && u0 >= u1) {
            double sum = *chain_sum;
            for (index_t jj = 0; jj < m; ++jj) sum = sum + chain[jj];
            *chain_sum = sum;
            return;
        }
        for (int u = u0; u < u1; ++u) {
            MomentTile t = tiles_[u];
            t.x = t.x + j0;
            const index_t first = static_cast<index_t>(u / per_group_) * lanes_;
            for (int l = 0; l < t.lanes; ++l) t.tau[l] = tau + (first + l) * ldt;
            t.j0 = 0;
            t.j1 = m;
            t.resume = j0 > 0;
            if (u == u0) {
                t.chain = chain;
                t.chain_sum = chain_sum;
            }
            k.means_tile(t);
        }
    }

    int tiles() const { return count_; }
    // Vector operations per observation of tile u: the posteriors' gather, a product and a sum per
    // element and the sums of tau.
    int cost(int u) const { return 2 + 2 * tiles_[u].ne + (tiles_[u].sums ? 2 : 0); }

    void finish(const EStepArgs& a) const {
        FirstPassSums& f = *a.first_pass;
        const Matrix<double> means(f.means.data(), a.g, a.p);
        for (int u = 0; u < count_; ++u) {
            const MomentTile& t = tiles_[u];
            const index_t first = static_cast<index_t>(u / per_group_) * lanes_;
            for (int e = 0; e < t.ne; ++e)
                for (int l = 0; l < t.lanes; ++l)
                    means(first + l + 1, t.var[e] + 1) = outs_[u][e * kTileLanes + l];
            if (t.sums)
                for (int l = 0; l < t.lanes; ++l)
                    f.tau_sums[static_cast<std::size_t>(first + l)] = outs_[u][t.ne * kTileLanes + l];
        }
        f.taken = true;
    }

private:
    MomentTile tiles_[kFusedTiles];
    double outs_[kFusedTiles][kTileOut];
    int count_ = 0, lanes_ = 1;
    index_t groups_ = 0, per_group_ = 0;
};

// exp and log over arrays for the call. The vector versions' check at first use takes about 2 ms,
// as long as the scalar calls take for about 5 x 10^5 values of exp and log: until the process's
// E-steps have asked for that many (n (g + 1) a call), the calls keep to the scalar loops, so a
// process with little work never pays for the check, and one with more pays at most about twice
// what the better choice in hindsight would have cost. The same bits either way.
inline constexpr std::int64_t kValuesBeforeCheck = std::int64_t{1} << 19;

const LaneMath& estep_lane_math(index_t n, index_t g) {
    static std::atomic<std::int64_t> values{0};
    if (lane_math_checked()) return lane_math();
    const std::int64_t v = static_cast<std::int64_t>(n) * (static_cast<std::int64_t>(g) + 1);
    if (values.fetch_add(v, std::memory_order_relaxed) + v < kValuesBeforeCheck)
        return *lane_math_of(LaneSet::Scalar, true);
    return lane_math();
}

// The block description shared by every block of the call.
EStepBlock block_of(const EStepArgs& a, const EStepScratch& s, bool t_comp, bool partial, bool store_densities,
                    bool with_sums, bool threaded, EStepMode mode) {
    EStepBlock b{};
    b.x = a.x.data();
    b.ldx = a.x.ld();
    b.mu = a.model.mu.data();
    b.ldm = a.model.mu.ld();
    b.sigmainv = a.model.sigmainv.data();
    b.lds = a.model.sigmainv.ld();
    b.g = a.g;
    b.p = a.p;
    b.prop = a.model.prop;
    b.log_prop = s.log_prop.data();
    b.log_det = s.log_det.data();
    b.t_const = s.t_const.data();
    b.t_exponent = s.t_exponent.data();
    b.dof = a.model.dof;
    b.wt = a.wt;
    b.known = (partial && a.known != nullptr) ? a.known : nullptr;
    b.dist = a.dist.data();
    b.ldd = a.dist.ld();
    b.tau = a.tau.data();
    b.ldt = a.tau.ld();
    b.dens = a.dens.data();
    b.lde = a.dens.ld();
    b.t_comp = t_comp;
    b.exact = mode == EStepMode::exact;
    // Nobody reads dens when the caller says so (the EM loop's own array).
    b.store_dens = a.store_densities && store_densities;
    b.store_mix = a.store_densities;
    b.store_dist = a.store_dist;
    // The sums read the posteriors of a block right after it and the M-step reads tau right after the
    // E-step: stored through the cache, tau is still there for both (measured: streaming it cost up
    // to 6 % on W1, nothing on W5). Split over threads, a tau larger than the shared cache does not
    // stay there anyway, and then every store through the cache first reads its line from memory:
    // streamed, W5's E-step took 15-20 % less at 8 and 15 threads.
    const double tau_bytes = static_cast<double>(a.n) * static_cast<double>(a.g) * 8.0;
    b.stream_tau = !with_sums || (threaded && tau_bytes > static_cast<double>(moment_split().shared_cache_bytes));
    // On one thread the sums can read the block's posteriors from its work space: then a tau that
    // would not stay in the cache until the M-step reads it again with x anyway is streamed, which
    // spares the reads of its lines that every store through the cache costs (measured, one thread:
    // W5, 48 MB of x and tau, 9 % less time per iteration; W2, W3, 7 and 12 MB, 3 and 6 % more).
    const double again = tau_bytes + static_cast<double>(a.n) * static_cast<double>(a.p) * 8.0;
    b.keep_posteriors = false;
    if (with_sums && !threaded && again > static_cast<double>(moment_split().stream_tau_bytes)) {
        b.keep_posteriors = true;
        b.stream_tau = true;
    }
    b.p_log_2pi = static_cast<double>(a.p) * std::log(kTwoPi);
    const MathEntries& math = math_entries();
    b.exp_fn = math.exp;
    b.log_fn = math.log;
    const LaneMath& lanes = estep_lane_math(a.n, a.g);
    b.exp_array = lanes.exp;
    b.log_array = lanes.log;
    b.vector_math = lanes.lanes > 1;
    return b;
}

// Threads for the call's blocks: enough blocks per thread, and the per-observation terms and block
// flags of the split at hand (1 when they cannot be allocated).
int thread_count(index_t blocks, EStepScratch& s) {
    const index_t per_thread = std::max<index_t>(1, moment_split().estep_blocks);
    int threads = static_cast<int>(
        std::min<index_t>(std::min(step_threads(), s.slots), std::max<index_t>(1, blocks / per_thread)));
    const std::size_t ring = static_cast<std::size_t>(
        std::min<index_t>(blocks, std::max<index_t>(1, moment_split().estep_term_blocks)) * kEBlock);
    if (threads > 1 && (s.terms.size() < ring || s.done_size < blocks)) {
        try {
            s.terms.assign(ring, 0.0);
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

// Every block on the calling thread, each block's terms added right after it (along with the first
// tile of the sums, when they are taken, while the block's posteriors are in the cache).
Blocks run_serial(const KernelTable& k, EStepBlock b, index_t n, EStepScratch& s, FusedSums* fused) {
    Blocks r;
    b.work = s.work.data();
    double* terms = s.work.data() + (EStepScratch::slot_size(b.g) - static_cast<std::size_t>(kEBlock));
    for (b.j0 = 0; b.j0 < n; b.j0 += kEBlock) {
        b.m = std::min(kEBlock, n - b.j0);
        b.contrib = terms;
        r.zero_density = k.estep_block(b) || r.zero_density;
        if (fused && b.keep_posteriors) {
            fused->add(k, 0, fused->tiles(), b.j0, b.m, b.work + estep_kept_posteriors(b.g), kEBlock, terms,
                       &r.ll);
        } else if (fused) {
            fused->add(k, 0, fused->tiles(), b.j0, b.m, b.tau + b.j0, b.ldt, terms, &r.ll);
        } else {
            for (index_t jj = 0; jj < b.m; ++jj) r.ll = r.ll + terms[jj];
        }
    }
    return r;
}

// The sums in observation order that run alongside a split E-step: the log-likelihood's terms and
// the first-pass tiles, shared among the first `tasks` threads. One task has them all while that
// keeps up with the other threads' blocks; beyond, the first task adds the terms alone and the
// tiles are spread over the others, by an estimate of their work per observation (vector
// operations; it decides only who adds which sums, never their order).
struct ChainTasks {
    int tasks = 1;
    int from[kFusedTiles + 2] = {};  // task t has tiles from[t]..from[t + 1] - 1

    ChainTasks(const FusedSums* fused, int threads, const EStepBlock& b) {
        const int tiles = fused ? fused->tiles() : 0;
        from[1] = tiles;
        if (tiles == 0 || threads < 3) return;
        int total = 0;
        for (int u = 0; u < tiles; ++u) total += fused->cost(u);
        // An observation's block work: its distances (p * p products of two roundings each, per
        // component, four lanes) and about 16 operations per component besides (exp, division).
        const double block = static_cast<double>(b.g) * (static_cast<double>(b.p) * b.p / 2.0 + 16.0);
        double best = 0.0;
        for (int k = 1; k <= tiles + 1 && k < threads; ++k) {
            // k == 1: one task with everything; otherwise the terms alone and k - 1 tasks of tiles.
            const double chain = k == 1 ? total + 1.0 : std::max(1.0, static_cast<double>(total) / (k - 1));
            const double path = std::max(chain, block / (threads - k + 1));
            if (k == 1 || path < best) {
                best = path;
                tasks = k;
            }
        }
        if (tasks == 1) return;
        // Tiles 0.. over tasks 1..tasks-1, contiguous, about equal cost each.
        from[0] = from[1] = 0;
        int u = 0, done = 0;
        for (int t = 1; t < tasks; ++t) {
            const int want = total * t / (tasks - 1);
            while (u < tiles && (done < want || t == tasks - 1)) done += fused->cost(u++);
            from[t + 1] = u;
        }
        from[tasks] = tiles;
    }
};

// The threads take blocks in order from a shared counter. The threads of the chain tasks follow the
// finished blocks in observation order with their sums, and take a block of their own only when
// they have caught up; once every block is taken they wait for the last ones and sum them as they
// finish (they only wait for blocks that a running thread took). The blocks' terms of the
// log-likelihood go round a ring of kEStepTermBlocks blocks: a block is computed only once the
// first task has added the terms of the block that ring length before it (the first task, which
// makes that room, adds on meanwhile instead of waiting).
Blocks run_threaded(const KernelTable& k, const EStepBlock& b, index_t n, index_t blocks, int threads,
                    EStepScratch& s, FusedSums* fused) {
    Blocks r;
    double* terms = s.terms.data();
    const index_t ring = static_cast<index_t>(s.terms.size()) / kEBlock;  // blocks of terms held
    auto terms_of = [&](index_t blk) { return terms + (blk % ring) * kEBlock; };
    std::atomic<index_t> next{0};
    std::atomic<index_t> added{0};  // blocks whose terms the first task has added
    std::atomic<bool> zero{false};
    std::atomic<unsigned char>* done = s.done.get();
    for (index_t blk = 0; blk < blocks; ++blk) done[blk].store(0, std::memory_order_relaxed);
    const std::size_t slot = EStepScratch::slot_size(b.g);
    const ChainTasks chains(fused, threads, b);
    auto part = [&](int t) {
        EStepBlock bt = b;
        bt.work = s.work.data() + static_cast<std::size_t>(t) * slot;
        const bool chain = t < chains.tasks;
        index_t summed = 0;
        auto add_finished = [&] {
            while (summed < blocks && done[summed].load(std::memory_order_acquire)) {
                const index_t j0 = summed * kEBlock, m = std::min(n, j0 + kEBlock) - j0;
                const double* block_terms = terms_of(summed);
                if (fused)
                    fused->add(k, chains.from[t], chains.from[t + 1], j0, m, b.tau + j0, b.ldt,
                               t == 0 ? block_terms : nullptr, &r.ll);
                else
                    for (index_t jj = 0; jj < m; ++jj) r.ll = r.ll + block_terms[jj];
                ++summed;
                if (t == 0) added.store(summed, std::memory_order_release);
            }
            return summed == blocks;
        };
        while (true) {
            if (chain && add_finished()) break;
            const index_t blk = next.fetch_add(1, std::memory_order_relaxed);
            if (blk >= blocks) {
                if (chain) wait_until(add_finished);
                break;
            }
            // The block's room in the ring: its terms of a ring length before must have been added.
            if (blk >= ring) {
                auto room = [&] { return added.load(std::memory_order_acquire) > blk - ring; };
                if (t == 0)
                    wait_until([&] {
                        add_finished();
                        return room();
                    });
                else
                    wait_until(room);
            }
            bt.j0 = blk * kEBlock;
            bt.m = std::min(kEBlock, n - bt.j0);
            bt.contrib = terms_of(blk);
            if (k.estep_block(bt)) zero.store(true, std::memory_order_relaxed);
            done[blk].store(1, std::memory_order_release);
        }
    };
    run_parts(threads, part);
    r.zero_density = zero.load(std::memory_order_relaxed);
    return r;
}

}  // namespace

// The E-step: blocks of observations through the vector kernels, on one or more threads. Each
// observation's term of the log-likelihood is added on the calling thread in observation order.
// Without observations there is no block; without variables every distance is +0 and the kernels
// read neither x, mu nor sigmainv.
void e_step(const EStepArgs& a, const Settings& set, std::int32_t& ier, EStepScratch& s, EStepMode mode) {
    if (a.first_pass) a.first_pass->taken = false;
    const bool t_comp = set.t;
    if (!prepare(a, ier, s, t_comp)) return;
    const KernelTable& k = kernels();
    const bool partial = set.partial;
    FusedSums fused;
    const bool with_sums = fused.plan(a, t_comp, k.group_lanes);
    const index_t n = a.n;
    const index_t blocks = (n + kEBlock - 1) / kEBlock;
    const int threads = thread_count(blocks, s);
    EStepBlock b = block_of(a, s, t_comp, partial, set.store_densities, with_sums, threads > 1, mode);
    b.work = s.work.data();
    b.batch = distance_batch_for(k, b, blocks);

    FusedSums* sums = with_sums ? &fused : nullptr;
    const Blocks r = threads <= 1 ? run_serial(k, b, n, s, sums) : run_threaded(k, b, n, blocks, threads, s, sums);
    if (r.zero_density) report_zero_density(ier);
    *a.llhist_iter = r.ll;
    if (with_sums) fused.finish(a);
}

}  // namespace mvmix
