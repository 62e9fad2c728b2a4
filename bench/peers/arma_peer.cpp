// Armadillo's gmm_full on one benchmark workload, from the common start: ms per EM iteration
// (difference of two iteration counts, median of repeats) and the log-likelihood reached.
// em_iter = k leaves the parameters after k updates, so it is compared with mvmix's loop_ at an
// iteration limit of k + 1. Threads come from OpenMP (OMP_NUM_THREADS).
//
//   arma_peer DIR NAME A B REPEATS     (A and B are mvmix's iteration limits)
#include <armadillo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "../bench_data.hpp"

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s DIR NAME A B REPEATS\n", argv[0]);
        return 2;
    }
    const mvmix_bench::Workload w = mvmix_bench::read_workload(argv[1], argv[2]);
    const int a = std::atoi(argv[3]), b = std::atoi(argv[4]), repeats = std::atoi(argv[5]);
    const int n = w.shape.n, p = w.shape.p, g = w.shape.g;
    arma::mat x(n, p);
    std::copy(w.x.begin(), w.x.end(), x.memptr());
    const arma::mat data = x.t();  // one observation per column
    arma::mat means(p, g);
    arma::cube covs(p, p, g);
    arma::rowvec hefts(g);
    for (int i = 0; i < g; ++i) {
        hefts(i) = w.prop0[i];
        for (int k = 0; k < p; ++k) means(k, i) = w.mu0[i + k * g];
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < p; ++r) covs(r, c, i) = w.sigma0[i + r * g + c * g * p];
    }
    auto fit = [&](int updates, double& loglik) {
        arma::gmm_full model;
        model.set_params(means, covs, hefts);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = model.learn(data, g, arma::eucl_dist, arma::keep_existing, 0, updates, 1e-10, false);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "gmm_full failed\n");
            std::exit(1);
        }
        loglik = model.sum_log_p(data);
        return std::chrono::duration<double>(t1 - t0).count();
    };
    std::vector<double> per_iter;
    double ll_a = 0.0, ll_b = 0.0;
    for (int r = 0; r < repeats; ++r) {
        const double ta = fit(a - 1, ll_a);
        const double tb = fit(b - 1, ll_b);
        per_iter.push_back((tb - ta) / (b - a) * 1e3);
    }
    std::sort(per_iter.begin(), per_iter.end());
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    std::printf("peer=armadillo name=%s threads=%d ms_per_iter=%.4f min_ms=%.4f loglik=%.17g iters=%d\n", argv[2],
                threads, per_iter[per_iter.size() / 2], per_iter.front(), ll_b, b);
    return 0;
}
