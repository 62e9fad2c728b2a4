// mvmix on one data set of the fit benchmark: the wall time of the default fit, mvfit_ with every
// option at its default (option vectors of zeros), median over repeated calls, and what it reached.
//
//   mvmix_fit_bench FILE.csv G NCOV THREADS REPEATS [--iopt K=V ...] [--ropt K=V ...]
//
// FILE.csv: a header row, then rows of numbers only (as bench/fit/data.R and mvmix_bench_data
// --fit-csv write them). THREADS 0: every core. --iopt / --ropt set option entries (1-based, as
// named in mvmix.h) to try the layer's options. Prints one line of key=value pairs; log-likelihoods
// with 17 significant digits.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mvmix.h"

namespace {

bool read_csv(const char* path, std::vector<double>& x, int& n, int& p) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    p = static_cast<int>(std::count(line.begin(), line.end(), ',')) + 1;
    std::vector<std::vector<double>> cols(p);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string field;
        for (int k = 0; k < p; ++k) {
            if (!std::getline(fields, field, ',')) return false;
            cols[k].push_back(std::strtod(field.c_str(), nullptr));
        }
    }
    n = static_cast<int>(cols[0].size());
    x.clear();
    for (const auto& c : cols) x.insert(x.end(), c.begin(), c.end());  // column-major x(n,p)
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FILE.csv G NCOV THREADS REPEATS [--iopt K=V] [--ropt K=V]\n", argv[0]);
        return 2;
    }
    std::vector<double> x;
    int n = 0, p = 0;
    if (!read_csv(argv[1], x, n, p)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::int32_t g = std::atoi(argv[2]), ncov = std::atoi(argv[3]);
    std::int32_t threads = std::atoi(argv[4]);
    const int repeats = std::max(1, std::atoi(argv[5]));
    if (threads <= 0) threads = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::int32_t iopt[MVMIX_NIOPT] = {0};
    double ropt[MVMIX_NROPT] = {0.0};
    std::string options;
    for (int k = 6; k + 1 < argc; k += 2) {
        const std::string kind = argv[k], kv = argv[k + 1];
        const auto eq = kv.find('=');
        const int index = std::atoi(kv.substr(0, eq).c_str());
        if (eq == std::string::npos || index < 1 ||
            (kind == "--iopt" ? index > MVMIX_NIOPT : index > MVMIX_NROPT)) {
            std::fprintf(stderr, "bad option %s %s\n", kind.c_str(), kv.c_str());
            return 2;
        }
        if (kind == "--iopt")
            iopt[index - 1] = std::atoi(kv.c_str() + eq + 1);
        else
            ropt[index - 1] = std::strtod(kv.c_str() + eq + 1, nullptr);
        options += (options.empty() ? "" : ",") + kind.substr(2) + kv;
    }

    const std::int32_t n32 = n, p32 = p, seed = 1;
    const std::size_t gp = static_cast<std::size_t>(g) * p;
    std::vector<double> wt(n, 1.0), dof(g, 300.0), mu(gp), sigma(gp * p), prop(g),
        tau(static_cast<std::size_t>(n) * g), rinfo(MVMIX_NRINFO);
    std::vector<std::int32_t> known(n, -1), label(n), info(MVMIX_NINFO);
    double loglik = 0, aic = 0, bic = 0;
    std::int32_t ier = 0;
    std::vector<double> seconds;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        mvfit_(x.data(), &n32, &p32, &g, &ncov, wt.data(), known.data(), dof.data(), &seed, &threads, iopt, ropt,
               mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic, info.data(),
               rinfo.data(), &ier);
        const auto t1 = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf(
        "peer=mvmix n=%d p=%d g=%d ncov=%d threads=%d seconds=%.6f min_seconds=%.6f loglik=%.17g "
        "exact_loglik=%.17g ier=%d "
        "starts=%d failed=%d collapsed=%d best=%d iterations=%d final_fits=%d floored=%d "
        "start_rows=%d threads_used=%d options=%s\n",
        n, p, g, ncov, threads, seconds[seconds.size() / 2], seconds.front(), loglik,
        rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1], ier, info[MVMIX_INFO_STARTS - 1], info[MVMIX_INFO_FAILED - 1],
        info[MVMIX_INFO_COLLAPSED - 1], info[MVMIX_INFO_BEST - 1], info[MVMIX_INFO_ITERATIONS - 1],
        info[MVMIX_INFO_FINAL_FITS - 1], info[MVMIX_INFO_FLOORED - 1], info[MVMIX_INFO_START_ROWS - 1],
        info[MVMIX_INFO_THREADS - 1], options.empty() ? "default" : options.c_str());
    return ier > 0 ? 3 : 0;
}
