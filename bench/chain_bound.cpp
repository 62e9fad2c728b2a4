// The covariance sums of the M-step on their own, at several thread counts, beside the sums of a
// single element on one thread: every element is one chain of additions over all observations in
// observation order, so no thread count can take the sums below the time one thread needs for the
// one element it is given (reading its columns of x and tau whole).
//
//   mvmix_chain [N P G] [--threads "1 2 4 8 15"] [--repeats R]
//
// Defaults: W5's shape (1000000 x 3, 3 components). Random data from a fixed seed; milliseconds,
// the median over the repeats.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/threads.hpp"
#include "speed/moments_fast.hpp"

using namespace mvmix;

namespace {

double median_ms(int repeats, index_t n, int p, index_t g, const std::vector<double>& x,
                 const std::vector<double>& tau, const std::vector<double>& sumtau) {
    std::vector<double> mu(static_cast<std::size_t>(g) * p, 0.25), sigma(static_cast<std::size_t>(g) * p * p);
    const Matrix<const double> X(x.data(), n, p, n), T(tau.data(), n, g, n);
    const Matrix<double> M(mu.data(), g, p, g);
    const Cube<double> S(sigma.data(), g, p, p);
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        covariances_fast(n, p, g, X, T, nullptr, M, sumtau.data(), S);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    index_t n = 1000000, g = 3;
    int p = 3, repeats = 21;
    std::string threads = "1 2 4 8 15";
    int positional = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--threads" && k + 1 < argc) {
            threads = argv[++k];
        } else if (a == "--repeats" && k + 1 < argc) {
            repeats = std::max(1, std::atoi(argv[++k]));
        } else if (positional < 3) {
            const long v = std::atol(a.c_str());
            if (v < 1) {
                std::fprintf(stderr, "usage: %s [N P G] [--threads LIST] [--repeats R]\n", argv[0]);
                return 2;
            }
            if (positional == 0) n = v;
            if (positional == 1) p = static_cast<int>(v);
            if (positional == 2) g = v;
            ++positional;
        }
    }
    std::mt19937_64 rng(20261222);
    std::normal_distribution<double> normal;
    std::vector<double> x(static_cast<std::size_t>(n) * p), tau(static_cast<std::size_t>(n) * g);
    for (double& v : x) v = normal(rng);
    for (index_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (index_t i = 0; i < g; ++i) s += tau[j + i * n] = std::abs(normal(rng));
        for (index_t i = 0; i < g; ++i) tau[j + i * n] /= s;
    }
    const std::vector<double> sumtau(static_cast<std::size_t>(g), static_cast<double>(n) / static_cast<double>(g));

    set_worker_threads(1);
    const double one = median_ms(repeats, n, 1, g, x, tau, sumtau);
    std::printf("peer=chain n=%td p=1 g=%td threads=1 ms=%.3f (one element: a chain over every observation)\n", n,
                g, one);
    std::istringstream list(threads);
    for (int t; list >> t;) {
        set_worker_threads(t);
        std::printf("peer=chain n=%td p=%d g=%td threads=%d ms=%.3f\n", n, p, g, t,
                    median_ms(repeats, n, p, g, x, tau, sumtau));
    }
    return 0;
}
