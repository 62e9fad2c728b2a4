// Google Benchmark of the routines on the benchmark workloads: estep_ and mstep_ (fastest and
// one-lane kernels), one iteration of loop_ (iteration limit 1), gdet_ and estimates_.
//
// MVMIX_MICRO_SCALE=S divides every n by S (the CI smoke run uses a large S). The thread count is
// the second argument of each benchmark.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "bench_data.hpp"
#include "mvmix.h"
#include "speed/kernels.hpp"

namespace {

// Unset, non-numeric, zero and negative values all end up as 1 (atoi yields 0 for text without a
// leading number), so the division of n by scale() can never divide by zero.
int scale() {
    const char* s = std::getenv("MVMIX_MICRO_SCALE");
    const int v = s ? std::atoi(s) : 1;
    return v > 1 ? v : 1;
}

// A workload with the start inverted and one E-step done, so that every routine can start from it.
struct Problem {
    mvmix_bench::Workload w;
    int n, p, g;
    std::vector<double> sigmainv, dets, wt, dens, tau, dist, dof, llhist, uwt;
    std::vector<std::int32_t> known, label;

    explicit Problem(int index) {
        mvmix_bench::Shape s = mvmix_bench::kWorkloads[index];
        // The floor of 50 keeps small workloads usable at a large scale: with S = 1000, W5 drops
        // from 1000000 to 1000 rows, while W1 would drop to 10 and is raised to 50.
        s.n = std::max(50, s.n / scale());
        w = mvmix_bench::make_workload(s);
        n = s.n;
        p = s.p;
        g = s.g;
        sigmainv.assign(w.sigma0.size(), 0.0);
        dets.assign(g, 0.0);
        std::int32_t ier = 0, nullity = 0;
        // Has to come before estep(), which reads the inverses and dets filled in here.
        gdet_(&p, &g, w.sigma0.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        wt.assign(n, 1.0);
        // One column more than tau: W1 at full size takes 10000 * 4 reals here and 10000 * 3 in
        // tau.
        dens.assign(static_cast<std::size_t>(n) * (g + 1), 0.0);
        tau.assign(static_cast<std::size_t>(n) * g, 0.0);
        dist.assign(tau.size(), 0.0);
        uwt.assign(tau.size(), 0.0);
        dof.assign(g, 300.0);
        llhist.assign(2, 0.0);
        known.assign(n, -1);
        label.assign(n, 0);
        // store2_ lives outside this object, so clearing its 44 entries affects the whole process,
        // not just this Problem.
        for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
        estep();
        // Hard labels for estimates_ and loop_, counted from 1: a tau row of (0.2, 0.7, 0.1) gives
        // best = 1 and label 2. The strict comparison leaves a tie with the lower component.
        for (int j = 0; j < n; ++j) {
            int best = 0;
            for (int i = 1; i < g; ++i)
                if (tau[j + i * n] > tau[j + best * n]) best = i;
            label[j] = best + 1;
        }
    }
    // iter stays at 1 however often this is called, so llhist needs no room for the number of
    // benchmark repeats.
    void estep() {
        const std::int32_t iter = 1;
        std::int32_t ier = 0;
        estep_(&n, &p, &g, w.x.data(), w.mu0.data(), sigmainv.data(), w.prop0.data(), dens.data(), wt.data(),
               tau.data(), dof.data(), known.data(), dets.data(), llhist.data(), &iter, dist.data(), &ier);
    }
};

// Builds a workload on first request and keeps it until the program ends. Benchmarks call this
// ahead of their timed loop, so generating data is not measured, but they all share one Problem
// and whatever they write into it stays for the next.
Problem& problem(int index) {
    static std::map<int, std::unique_ptr<Problem>> cache;
    auto& slot = cache[index];
    if (!slot) slot = std::make_unique<Problem>(index);
    return *slot;
}

void set_threads(int t) {
    const std::int32_t v = t;
    setthreads_(&v);
}

// Thread count and kernel set outlive a benchmark, so both are put back here; a benchmark that
// changes either must end with this call or the next one inherits its settings. The item rate is
// observations per second.
void finish(benchmark::State& state, const Problem& pr) {
    state.SetItemsProcessed(state.iterations() * pr.n);
    state.SetLabel(mvmix_bench::kWorkloads[state.range(0)].name);
    set_threads(1);
    mvmix::set_kernel_set(mvmix::KernelSet::Best);
}

void BM_estep(benchmark::State& state) {
    Problem& pr = problem(static_cast<int>(state.range(0)));
    set_threads(static_cast<int>(state.range(1)));
    for (auto _ : state) pr.estep();
    finish(state, pr);
}

void BM_estep_scalar(benchmark::State& state) {
    Problem& pr = problem(static_cast<int>(state.range(0)));
    mvmix::set_kernel_set(mvmix::KernelSet::Scalar);
    for (auto _ : state) pr.estep();
    finish(state, pr);
}

void BM_mstep(benchmark::State& state) {
    Problem& pr = problem(static_cast<int>(state.range(0)));
    set_threads(static_cast<int>(state.range(1)));
    // Results go to local buffers, so the start held in the shared Problem survives for the other
    // benchmarks.
    std::vector<double> sigma(pr.w.sigma0.size()), sigmainv(sigma.size()), dets(pr.g), mu(pr.w.mu0.size()),
        prop(pr.g);
    const std::int32_t ncov = 2, fixnull = 0;
    // The sum of wt, whose n entries are all 1.
    const double sumwt = pr.n, tflag = 1.0;
    for (auto _ : state) {
        std::int32_t ier = 0;
        mstep_(&pr.n, &pr.p, &pr.g, &ncov, pr.w.x.data(), sigma.data(), sigmainv.data(), dets.data(), mu.data(),
               &sumwt, prop.data(), pr.tau.data(), pr.dof.data(), pr.dist.data(), &tflag, pr.uwt.data(), &ier,
               &fixnull);
        benchmark::DoNotOptimize(ier);
    }
    finish(state, pr);
}

void BM_mstep_scalar(benchmark::State& state) {
    // Set before the call because BM_mstep leaves the kernel set alone until its finish() restores
    // Best.
    mvmix::set_kernel_set(mvmix::KernelSet::Scalar);
    BM_mstep(state);
}

void BM_loop_one_iteration(benchmark::State& state) {
    Problem& pr = problem(static_cast<int>(state.range(0)));
    set_threads(static_cast<int>(state.range(1)));
    std::vector<double> mu, sigma, sigmainv, dets, prop;
    const std::int32_t ncov = 2, fixnull = 0;
    const double tolrec[4] = {0.0, 1.0, 0.0, 1.0};
    for (auto _ : state) {
        // loop_ updates the parameters in place, so each pass copies the start back; otherwise it
        // would continue from the previous result. The copies are timed too, but after the first
        // pass they reuse the vectors' memory.
        mu = pr.w.mu0;
        sigma = pr.w.sigma0;
        sigmainv = pr.sigmainv;
        dets = pr.dets;
        prop = pr.w.prop0;
        std::int32_t ier = 0;
        double loglik = 0.0;
        loop_(&pr.n, &pr.p, &pr.g, pr.w.x.data(), mu.data(), sigmainv.data(), sigma.data(), dets.data(),
              prop.data(), &ncov, &ier, &loglik, pr.label.data(), pr.wt.data(), pr.tau.data(), pr.dof.data(),
              pr.known.data(), tolrec, &fixnull);
        benchmark::DoNotOptimize(loglik);
    }
    finish(state, pr);
}

void BM_gdet(benchmark::State& state) {
    Problem& pr = problem(static_cast<int>(state.range(0)));
    std::vector<double> sigmainv(pr.w.sigma0.size()), dets(pr.g);
    for (auto _ : state) {
        std::int32_t ier = 0, nullity = 0;
        gdet_(&pr.p, &pr.g, pr.w.sigma0.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        benchmark::DoNotOptimize(ier);
    }
    // finish() is not needed: no setting was changed, and gdet_ takes only p and g, so a rate per
    // observation would mean nothing.
    state.SetLabel(mvmix_bench::kWorkloads[state.range(0)].name);
}

void BM_estimates(benchmark::State& state) {
    Problem& pr = problem(static_cast<int>(state.range(0)));
    set_threads(static_cast<int>(state.range(1)));
    std::vector<double> mu(pr.w.mu0.size()), sigmainv(pr.w.sigma0.size()), sigma(pr.w.sigma0.size()), dets(pr.g),
        prop(pr.g);
    std::vector<std::int32_t> label = pr.label;
    const std::int32_t ncov = 2, fixnull = 0;
    for (auto _ : state) {
        std::int32_t ier = 0;
        estimates_(&pr.n, &pr.p, &pr.g, pr.w.x.data(), label.data(), pr.wt.data(), &ncov, mu.data(),
                   sigmainv.data(), sigma.data(), dets.data(), prop.data(), pr.known.data(), &ier, &fixnull);
        benchmark::DoNotOptimize(ier);
    }
    finish(state, pr);
}

void workloads(benchmark::internal::Benchmark* b) {
    // The first argument indexes kWorkloads, so the 5 here and below must not exceed its length.
    for (int w = 0; w < 5; ++w) b->Args({w, 1});
}
void workloads_threads(benchmark::internal::Benchmark* b) {
    for (int w = 0; w < 5; ++w)
        for (int t : {1, 8}) b->Args({w, t});
}

// Wall time, because the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_estep)->Apply(workloads_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_estep_scalar)->Apply(workloads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mstep)->Apply(workloads_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_mstep_scalar)->Apply(workloads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_loop_one_iteration)->Apply(workloads_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gdet)->Apply(workloads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_estimates)->Apply(workloads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Stays outside the unnamed namespace, since the main it defines must be the global one.
BENCHMARK_MAIN();
