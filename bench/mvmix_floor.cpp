// The exact-order floor of one EM iteration on one benchmark workload, measured on this machine.
//
// An iteration of mvmix cannot do less than the squared distances of every observation from every
// component, each the p x p sum in its fixed order with every product rounded, and the exp and log
// of the E-step's arguments that need one. The fastest pass of those distances the bench knows
// (observations side by side in the lanes of a vector, each lane keeping its observation's order,
// floor_kernels.hpp: every width the processor runs, AVX-512, AVX2 and SSE2, the fastest counting),
// timed over the whole data in blocks that stay in the cache, counts twice: once for the E-step and
// once for the M-step's covariance sums, which are the same kind of work (p (p + 1) / 2 elements of
// two products and one sum each, for every observation and component) plus the means. The exp and
// log calls are those the E-step makes at the parameters of the workload after the first iterations
// (exp for each shifted term other than 0, log for each mixture sum other than 1), timed on their
// own over the same arguments, through what the library calls: the vector versions of exp and log
// (vmath/lanes.hpp) over the arguments side by side when they proved themselves at first use,
// otherwise the scalar entries (base/math_entries.hpp: the C library's implementations directly when
// they give the same values, otherwise exp and log). And the posteriors need a division each, every
// exponential of a row over the row's sum, wherever that sum is not 1 (the rows whose log is taken):
// those quotients, on the vectors of every width (the fastest counting), over the same arguments,
// checked bit for bit against the plain quotients. So
//
//   floor = 2 x distance pass + exp and log calls + divisions      (ms per iteration, one thread)
//
// Before timing, every variant's distances are checked bit for bit against a plain loop in the
// same order; a variant that differed would not be a floor of this computation and ends the program.
//
//   mvmix_floor DIR NAME [--repeats R] [--start A] [--standard-math]      one key=value line
//   mvmix_floor --machine                               the processor's identification, one line
//
// --start A: the parameters are those a loop_ with iteration limit A (default 3) leaves.
// --standard-math: the scalar exp and log themselves instead of the library's (what the floor would
// be for a library that calls them).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/math_entries.hpp"
#include "bench_data.hpp"
#include "floor_kernels.hpp"
#include "mvmix.h"
#include "vmath/lanes.hpp"

namespace {

using mvmix_floor::DistanceFn;
using mvmix_floor::DistanceInput;
using mvmix_floor::DistanceKernels;

// The E-step's constants: pi in single precision, the distance limit and the floor of the log
// density, the proportion threshold (1e-30 in single precision).
constexpr double kTwoPiF = 6.2831854820251465;
constexpr double kLimit = 175.0, kFloor = -175.0;
constexpr double kThreshold = 1.0000000031710769e-30;
constexpr std::ptrdiff_t kBlock = 256;

void escape(void* p) { asm volatile("" : : "g"(p) : "memory"); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Timing {
    double median, min;
};

Timing timing(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front()};
}

// The lines of /proc/cpuinfo for the first processor, as one key=value line (spaces in the name
// become underscores).
int print_machine() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    std::string vendor = "unknown", family = "?", model = "?", stepping = "?", name = "unknown";
    if (f) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (line[0] == '\n') break;  // end of the first processor
            std::string s(line);
            const auto colon = s.find(':');
            if (colon == std::string::npos) continue;
            std::string key = s.substr(0, colon), value = s.substr(colon + 1);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
            while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
            while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
            for (char& c : value)
                if (c == ' ' || c == '\t') c = '_';
            if (key == "vendor_id") vendor = value;
            if (key == "cpu family") family = value;
            if (key == "model") model = value;
            if (key == "stepping") stepping = value;
            if (key == "model name") name = value;
        }
        std::fclose(f);
    }
    std::printf(
        "peer=machine cpu_vendor=%s cpu_family=%s cpu_model=%s cpu_stepping=%s cpu_name=%s avx2=%d "
        "avx512=%d\n",
        vendor.c_str(), family.c_str(), model.c_str(), stepping.c_str(), name.c_str(),
        __builtin_cpu_supports("avx2") ? 1 : 0,
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") ? 1 : 0);
    return 0;
}

// The parameters after the first iterations of loop_ from the common start.
struct Params {
    std::vector<double> mu, sigmainv, dets, prop;
};

Params parameters_after(const mvmix_bench::Workload& w, int limit) {
    const int n = w.shape.n, p = w.shape.p, g = w.shape.g, ncov = 2, fixnull = 0;
    Params q{w.mu0, std::vector<double>(w.sigma0.size()), std::vector<double>(g), w.prop0};
    std::vector<double> sigma = w.sigma0;
    std::int32_t ier = 0, nullity = 0;
    gdet_(&p, &g, sigma.data(), q.sigmainv.data(), q.dets.data(), &ier, &nullity);
    std::vector<double> wt(n, 1.0), tau(static_cast<std::size_t>(n) * g), dof(g, 300.0);
    std::vector<std::int32_t> label(n), known(n, -1);
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    const double tolrec[4] = {0.0, static_cast<double>(limit), 0.0, static_cast<double>(limit)};
    double loglik = 0.0;
    loop_(&n, &p, &g, w.x.data(), q.mu.data(), q.sigmainv.data(), sigma.data(), q.dets.data(), q.prop.data(),
          &ncov, &ier, &loglik, label.data(), wt.data(), tau.data(), dof.data(), known.data(), tolrec, &fixnull);
    if (ier > 0) {
        std::fprintf(stderr, "loop_ failed with status %d\n", ier);
        std::exit(1);
    }
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--machine") return print_machine();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR NAME [--repeats R] [--start A] [--standard-math] | --machine\n",
                     argv[0]);
        return 2;
    }
    int repeats = 5, start = 3;
    bool standard = false;
    for (int k = 3; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--standard-math")
            standard = true;
        else if (arg == "--repeats" && k + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++k]));
        else if (arg == "--start" && k + 1 < argc)
            start = std::max(1, std::atoi(argv[++k]));
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const mvmix_bench::Workload w = mvmix_bench::read_workload(argv[1], argv[2]);
    const int n = w.shape.n, p = w.shape.p, g = w.shape.g;
    const Params q = parameters_after(w, start);

    // Each component's mean and inverse matrix, contiguous.
    std::vector<std::vector<double>> mus(g, std::vector<double>(p)), ss(g, std::vector<double>(p * p));
    std::vector<DistanceInput> in(g);
    for (int i = 0; i < g; ++i) {
        for (int k = 0; k < p; ++k) mus[i][k] = q.mu[i + k * g];
        for (int k1 = 0; k1 < p; ++k1)
            for (int k2 = 0; k2 < p; ++k2) ss[i][k1 * p + k2] = q.sigmainv[i + k1 * g + k2 * g * p];
        in[i] = DistanceInput{w.x.data(), n, p, mus[i].data(), ss[i].data()};
    }

    // Every width of vectors the processor runs, the widest first (the fastest pass counts: on most
    // processors the widest, but a processor may split its widest vectors in halves).
    std::vector<const DistanceKernels*> sets;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        if (const DistanceKernels* k = mvmix_floor::avx512_distance_kernels()) sets.push_back(k);
    if (__builtin_cpu_supports("avx2"))
        if (const DistanceKernels* k = mvmix_floor::avx2_distance_kernels()) sets.push_back(k);
    sets.push_back(mvmix_floor::sse2_distance_kernels());
    std::vector<double> scratch(static_cast<std::size_t>(p) * mvmix_floor::kScratchRows);

    // The distances in the written order, one observation at a time.
    std::vector<double> dist(static_cast<std::size_t>(n) * g);
    for (int i = 0; i < g; ++i)
        for (int j = 0; j < n; ++j) {
            double d = 0.0;
            for (int k1 = 0; k1 < p; ++k1)
                for (int k2 = 0; k2 < p; ++k2)
                    d = d + ((w.x[j + static_cast<std::size_t>(k1) * n] - mus[i][k1]) * ss[i][k1 * p + k2]) *
                                (w.x[j + static_cast<std::size_t>(k2) * n] - mus[i][k2]);
            dist[j + static_cast<std::size_t>(i) * n] = d;
        }

    // Every variant gives the same bits, then the fastest one's time counts.
    std::vector<double> got(n);
    Timing best{0.0, 0.0};
    int best_batch = 0;
    const DistanceKernels* kernels = nullptr;
    for (const DistanceKernels* set : sets)
        for (int v = 0; v < set->count; ++v) {
            const DistanceFn fn = set->kernel[v];
            for (int i = 0; i < g; ++i) {
                fn(in[i], 0, n, got.data(), scratch.data());
                if (std::memcmp(got.data(), dist.data() + static_cast<std::size_t>(i) * n, sizeof(double) * n) !=
                    0) {
                    std::fprintf(stderr, "floor kernel %s/%d differs from the written order\n", set->name,
                                 set->batch[v]);
                    return 1;
                }
            }
            // The pass as an E-step runs it: block by block, every component's distances of the
            // block into a work space that stays in the cache.
            std::vector<double> block(static_cast<std::size_t>(kBlock) * g);
            std::vector<double> times;
            for (int r = 0; r < repeats + 1; ++r) {
                const auto t0 = std::chrono::steady_clock::now();
                for (std::ptrdiff_t j0 = 0; j0 < n; j0 += kBlock) {
                    const std::ptrdiff_t j1 = std::min<std::ptrdiff_t>(n, j0 + kBlock);
                    for (int i = 0; i < g; ++i) fn(in[i], j0, j1, block.data() + i * kBlock, scratch.data());
                    escape(block.data());
                }
                if (r > 0) times.push_back(seconds_since(t0) * 1e3);  // the first run warms the caches
            }
            const Timing t = timing(times);
            if (kernels == nullptr || t.median < best.median) {
                best = t;
                best_batch = set->batch[v];
                kernels = set;
            }
        }

    // The E-step's exp and log arguments at these parameters: log densities of normal components,
    // the floored maximum M over the components above the threshold, exp of every shifted term
    // other than 0, log of every sum other than 1.
    std::vector<double> log_prop(g), log_det(g);
    for (int i = 0; i < g; ++i) {
        log_prop[i] = std::log(q.prop[i]);
        log_det[i] = std::log(q.dets[i]);
    }
    const double pl = static_cast<double>(p) * std::log(kTwoPiF);
    // The quotients of the posteriors: each exponential of a row over the row's sum S, for the rows
    // whose S is not 1 (a quotient by 1 needs no division), one array of numerators per component
    // in the mixture, all over the same sums.
    std::vector<double> exp_args, log_args, lf(g), row(g);
    std::vector<std::vector<double>> numerators;
    for (int i = 0; i < g; ++i)
        if (q.prop[i] > kThreshold) numerators.emplace_back();
    exp_args.reserve(static_cast<std::size_t>(n) * g);
    log_args.reserve(n);
    for (int j = 0; j < n; ++j) {
        double m = kFloor;
        for (int i = 0; i < g; ++i) {
            const double d = dist[j + static_cast<std::size_t>(i) * n];
            lf[i] = d > kLimit ? kFloor : -0.5 * ((log_det[i] + d) + pl);
            if (q.prop[i] > kThreshold && log_prop[i] + lf[i] >= m) m = log_prop[i] + lf[i];
        }
        double s = 0.0;
        int c = 0;
        for (int i = 0; i < g; ++i)
            if (q.prop[i] > kThreshold) {
                const double e = (log_prop[i] + lf[i]) - m;
                if (e != 0.0) exp_args.push_back(e);
                row[c] = e == 0.0 ? 1.0 : std::exp(e);
                s = s + row[c];
                ++c;
            }
        if (s != 1.0) {
            log_args.push_back(s);
            for (int k = 0; k < c; ++k) numerators[k].push_back(row[k]);
        }
    }
    // The vector versions in use (vmath/lanes.hpp) over the same arguments, contiguous, in chunks.
    auto time_arrays = [&](const std::vector<double>& args, mvmix::LanesFn fn) {
        constexpr std::size_t kChunk = 2048;
        double out[kChunk];
        std::vector<double> times;
        for (int r = 0; r < repeats + 1; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t c = 0; c < args.size(); c += kChunk) {
                const std::size_t m = std::min(kChunk, args.size() - c);
                fn(args.data() + c, out, static_cast<std::ptrdiff_t>(m));
                escape(out);
            }
            if (r > 0) times.push_back(seconds_since(t0) * 1e3);
        }
        return timing(times);
    };
    auto time_calls = [&](const std::vector<double>& args, double (*fn)(double)) {
        constexpr std::size_t kChunk = 2048;
        double out[kChunk];
        std::vector<double> times;
        for (int r = 0; r < repeats + 1; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t c = 0; c < args.size(); c += kChunk) {
                const std::size_t m = std::min(kChunk, args.size() - c);
                for (std::size_t k = 0; k < m; ++k) out[k] = fn(args[c + k]);
                escape(out);
            }
            if (r > 0) times.push_back(seconds_since(t0) * 1e3);
        }
        return timing(times);
    };
    const mvmix::MathEntries standard_math{[](double v) { return std::exp(v); },
                                           [](double v) { return std::log(v); }, "standard"};
    const mvmix::MathEntries& math = standard ? standard_math : mvmix::math_entries();
    const mvmix::LaneMath& lanes = mvmix::lane_math();
    const bool vector = !standard && lanes.lanes > 1;
    const Timing exp_t = vector ? time_arrays(exp_args, lanes.exp) : time_calls(exp_args, math.exp);
    const Timing log_t = vector ? time_arrays(log_args, lanes.log) : time_calls(log_args, math.log);
    // The divisions on every width of vectors (the fastest counting), each checked bit for bit
    // against the plain quotients.
    std::size_t div_calls = 0;
    for (const auto& num : numerators) div_calls += num.size();
    Timing div_t{0.0, 0.0};
    const char* div_kernels = "none";
    for (const DistanceKernels* set : sets) {
        std::vector<double> q_out(log_args.size());
        for (const auto& num : numerators) {
            set->divide(num.data(), log_args.data(), q_out.data(), static_cast<std::ptrdiff_t>(num.size()));
            for (std::size_t r = 0; r < num.size(); ++r) {
                const double want = num[r] / log_args[r];
                if (std::memcmp(&q_out[r], &want, sizeof want) != 0) {
                    std::fprintf(stderr, "floor division %s differs from the plain quotient\n", set->name);
                    return 1;
                }
            }
        }
        // In the E-step the numerators and sums of a block are in the first-level cache, just
        // computed: each chunk is copied into buffers that stay in the cache (untimed), and only its
        // divisions are timed.
        constexpr std::size_t kChunk = 8192;
        const std::size_t parts = numerators.size();
        std::vector<double> den_c(kChunk), num_c(kChunk * parts), out(kChunk);
        std::vector<double> times;
        for (int r = 0; r < repeats + 1; ++r) {
            double total = 0.0;
            for (std::size_t c = 0; c < log_args.size(); c += kChunk) {
                const std::size_t m = std::min(kChunk, log_args.size() - c);
                std::memcpy(den_c.data(), log_args.data() + c, m * sizeof(double));
                for (std::size_t k = 0; k < parts; ++k)
                    std::memcpy(num_c.data() + k * kChunk, numerators[k].data() + c, m * sizeof(double));
                escape(num_c.data());
                escape(den_c.data());
                const auto t0 = std::chrono::steady_clock::now();
                for (std::size_t k = 0; k < parts; ++k) {
                    set->divide(num_c.data() + k * kChunk, den_c.data(), out.data(),
                                static_cast<std::ptrdiff_t>(m));
                    escape(out.data());
                }
                total += seconds_since(t0);
            }
            if (r > 0) times.push_back(total * 1e3);
        }
        const Timing t = timing(times);
        if (div_kernels == std::string("none") || t.median < div_t.median) {
            div_t = t;
            div_kernels = set->name;
        }
    }
    std::string math_name = vector ? lanes.name : math.name;
    for (char& c : math_name)
        if (c == ' ') c = '_';
    // The medians make the floor; the minima, the least each part took, are given beside them.
    const double floor_ms = 2.0 * best.median + exp_t.median + log_t.median + div_t.median;
    const double floor_min_ms = 2.0 * best.min + exp_t.min + log_t.min + div_t.min;
    std::printf(
        "peer=floor name=%s threads=1 kernels=%s batch=%d dist_ms=%.4f exp_ms=%.4f log_ms=%.4f "
        "exp_calls=%zu log_calls=%zu div_ms=%.4f div_calls=%zu div_kernels=%s math=%s floor_ms=%.4f "
        "floor_min_ms=%.4f exact=1\n",
        argv[2], kernels->name, best_batch, best.median, exp_t.median, log_t.median, exp_args.size(),
        log_args.size(), div_t.median, div_calls, div_kernels, math_name.c_str(), floor_ms, floor_min_ms);
    return 0;
}
