// EM with holes against the complete-data fit: milliseconds per EM iteration on one thread, each the
// difference of two iteration limits (so that set-up and finish cancel), the median over repeats.
//
//   mvmix_holes_bench [WORKLOAD] [--fraction F ...] [--iters A B] [--repeats R]
//
// WORKLOAD is one of bench_data.hpp (default W2: 100000 x 5, g = 4). For the complete data: loop_
// from the workload's start (structure 2, tolerance 0) and mvfit_ (its final EM, tolerance 1e-300
// so that only the limit stops it). For each fraction F (default 0.1): that share of the cells
// removed at random (never a row's last observed cell) and em_with_holes from the same start, and
// mvfit_ with MVMIX_IOPT_MISSING on those data (its final EM, as for the complete data).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "missing/holes.hpp"
#include "mvmix.h"

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median over repeats of (time at limit b - time at limit a) / (b - a), in milliseconds.
double per_iteration(int a, int b, int repeats, const std::function<void(int)>& run) {
    std::vector<double> v;
    for (int r = 0; r < repeats; ++r) {
        const double ta = seconds([&] { run(a); });
        const double tb = seconds([&] { run(b); });
        v.push_back((tb - ta) / (b - a) * 1e3);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "W2";
    std::vector<double> fractions;
    int a = 5, b = 45, repeats = 5;
    for (int k = 1; k < argc; ++k) {
        const std::string s = argv[k];
        if (s == "--fraction" && k + 1 < argc)
            fractions.push_back(std::atof(argv[++k]));
        else if (s == "--iters" && k + 2 < argc) {
            a = std::atoi(argv[++k]);
            b = std::atoi(argv[++k]);
        } else if (s == "--repeats" && k + 1 < argc)
            repeats = std::atoi(argv[++k]);
        else
            name = s;
    }
    if (fractions.empty()) fractions.push_back(0.1);
    const mvmix_bench::Workload w = mvmix_bench::make_workload(mvmix_bench::find_shape(name));
    const int n = w.shape.n, p = w.shape.p, g = w.shape.g;
    const std::int32_t one = 1;
    setthreads_(&one);
    for (int s = 0; s < 44; ++s) store2_[s] = 0;

    // loop_ on the complete data.
    std::vector<double> wt(n, 1.0), dof(g, 300.0), tau(static_cast<std::size_t>(n) * g);
    std::vector<std::int32_t> known(n, -1), label(n);
    const double loop_ms = per_iteration(a, b, repeats, [&](int limit) {
        std::vector<double> mu = w.mu0, sigma = w.sigma0, prop = w.prop0, sigmainv(sigma.size()), dets(g);
        std::int32_t ier = 0, nullity = 0, ncov = 2, fixnull = 0;
        gdet_(&p, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        const double tolrec[4] = {0.0, static_cast<double>(limit), 0.0, static_cast<double>(limit)};
        double loglik = 0.0;
        loop_(&n, &p, &g, w.x.data(), mu.data(), sigmainv.data(), sigma.data(), dets.data(), prop.data(), &ncov,
              &ier, &loglik, label.data(), wt.data(), tau.data(), dof.data(), known.data(), tolrec, &fixnull);
    });

    // mvfit_ on the complete data: the starts are the same at both limits.
    const double fit_ms = per_iteration(a, b, repeats, [&](int limit) {
        std::int32_t iopt[MVMIX_NIOPT] = {0}, info[MVMIX_NINFO] = {0}, ier = 0, ncov = 2, seed = 1;
        double ropt[MVMIX_NROPT] = {0.0}, rinfo[MVMIX_NRINFO] = {0.0}, loglik = 0, aic = 0, bic = 0;
        iopt[MVMIX_IOPT_MAX_ITER - 1] = limit;
        ropt[MVMIX_ROPT_TOL - 1] = 1e-300;
        std::vector<double> mu(static_cast<std::size_t>(g) * p), sigma(mu.size() * p), prop(g);
        mvfit_(w.x.data(), &n, &p, &g, &ncov, wt.data(), known.data(), dof.data(), &seed, &one, iopt, ropt,
               mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic, info, rinfo,
               &ier);
    });
    std::printf("workload=%s n=%d p=%d g=%d threads=1 iters=%d..%d repeats=%d\n", name.c_str(), n, p, g, a, b,
                repeats);
    std::printf(
        "| data | routine | ms per iteration | ratio to loop_ | ratio to mvfit_ |\n|---|---|---|---|---|\n");
    std::printf("| complete | loop_ | %.3f | 1.00 | %.2f |\n", loop_ms, loop_ms / fit_ms);
    std::printf("| complete | mvfit_ (final EM) | %.3f | %.2f | 1.00 |\n", fit_ms, fit_ms / loop_ms);

    for (double frac : fractions) {
        std::vector<double> x = w.x;
        mvmix_bench::Rng rng(77);
        std::vector<int> left(n, p);
        std::int64_t removed = 0;
        const std::int64_t target = std::llround(frac * static_cast<double>(x.size()));
        while (removed < target) {
            const std::size_t c = static_cast<std::size_t>(rng.next() % x.size());
            const std::size_t i = c % static_cast<std::size_t>(n);
            if (std::isnan(x[c]) || left[i] == 1) continue;
            x[c] = NAN;
            --left[i];
            ++removed;
        }
        mvmix::HolesCounts counts;
        const double holes_ms = per_iteration(a, b, repeats, [&](int limit) {
            mvmix::HolesOptions o;
            o.iterations = limit;
            o.tolerance = 0.0;
            const mvmix::HolesFit f = mvmix::em_with_holes(mvmix::HolesProblem{n, p, g, 2, x.data(), nullptr}, o,
                                                           w.mu0.data(), w.sigma0.data(), w.prop0.data());
            counts = f.counts;
        });
        std::printf("| %.0f %% missing (%lld rows, %lld patterns) | em_with_holes | %.3f | %.2f | %.2f |\n",
                    frac * 100, static_cast<long long>(counts.missing_rows),
                    static_cast<long long>(counts.patterns), holes_ms, holes_ms / loop_ms, holes_ms / fit_ms);
        // The same data through the fitting workflow (MVMIX_IOPT_MISSING): mvfit_'s final EM with
        // holes, in standardised coordinates, the starts the same at both limits.
        const double wf_ms = per_iteration(a, b, repeats, [&](int limit) {
            std::int32_t iopt[MVMIX_NIOPT] = {0}, info[MVMIX_NINFO] = {0}, ier = 0, ncov = 2, seed = 1;
            double ropt[MVMIX_NROPT] = {0.0}, rinfo[MVMIX_NRINFO] = {0.0}, loglik = 0, aic = 0, bic = 0;
            iopt[MVMIX_IOPT_MAX_ITER - 1] = limit;
            iopt[MVMIX_IOPT_MISSING - 1] = 1;
            ropt[MVMIX_ROPT_TOL - 1] = 1e-300;
            std::vector<double> mu(static_cast<std::size_t>(g) * p), sigma(mu.size() * p), prop(g);
            mvfit_(x.data(), &n, &p, &g, &ncov, wt.data(), known.data(), dof.data(), &seed, &one, iopt, ropt,
                   mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic, info,
                   rinfo, &ier);
        });
        std::printf("| %.0f %% missing | mvfit_ with MVMIX_IOPT_MISSING (final EM) | %.3f | %.2f | %.2f |\n",
                    frac * 100, wf_ms, wf_ms / loop_ms, wf_ms / fit_ms);
    }
    return 0;
}
