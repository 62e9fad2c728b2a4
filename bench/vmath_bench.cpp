// ns per value of exp and log: the C library's scalar calls (through the direct entries the E-step
// uses: "listed" as its kernels call them today, skipping exp(0) and log(1); "direct" on every
// value; "libm call" through exp and log themselves) against the vector versions of every set this
// processor has, in the C library's build the process runs, on blocks of 256 values (an E-step
// block) in place, with the E-step's arguments:
//   exp  shifted terms v - M: a quarter exactly 0 (the maximum's own), 15 % far below (-250..-40),
//        the rest -40..0; -40..0 alone; and -800..0 (t components' terms can reach the C
//        library's special path, below -512)
//   log  sums S: near 1 (1..1.0647, the C library's path near 1) and ordinary (1.07..g) drawn at
//        random half and half (the E-step's alternation), and each kind alone
// Every result is compared with the scalar call's bits as it runs. The least time of several
// rounds counts.
//
//   mvmix_vmath [rounds]      (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA for the other build)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/math_entries.hpp"
#include "vmath/lanes.hpp"

namespace {

using mvmix::LaneMath;
using mvmix::LaneSet;

constexpr int kBlock = 256;
constexpr int kBlocks = 512;  // 131072 values: 1 MiB, in the second-level cache
constexpr int kPasses = 20;

struct Random {
    std::uint64_t s;
    std::uint64_t next() {
        s += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double in(double a, double b) { return a + (b - a) * unit(); }
};

std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double (*volatile g_exp)(double) = [](double v) { return std::exp(v); };
double (*volatile g_log)(double) = [](double v) { return std::log(v); };

using Run = void (*)(const void*, const double*, double*, int);

// ns per value of one way of evaluating the arrays: each pass copies the arguments into the work
// block and evaluates it in place (the copy is timed alone and taken off).
double time_ns(const std::vector<double>& args, const void* ctx, Run run, int rounds, std::vector<double>& out) {
    std::vector<double> work(kBlock);
    double best = 1e300;
    const auto n = static_cast<int>(args.size());
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int b = 0; b < n; b += kBlock) {
                std::memcpy(work.data(), args.data() + b, kBlock * sizeof(double));
                run(ctx, work.data(), work.data(), kBlock);
                if (pass == 0) std::memcpy(out.data() + b, work.data(), kBlock * sizeof(double));
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / (double(kPasses) * n);
        if (ns < best) best = ns;
    }
    return best;
}

void run_scalar(const void* fn, const double* in, double* out, int n) {
    const auto f = reinterpret_cast<double (*)(double)>(const_cast<void*>(fn));
    for (int j = 0; j < n; ++j) out[j] = f(in[j]);
}
// As the E-step's kernels call the direct entries today: the arguments that need a call (exp's not
// 0, log's not 1) listed first without a branch, then the calls.
template <bool IS_LOG>
void run_listed(const void* fn, const double* in, double* out, int n) {
    const auto f = reinterpret_cast<double (*)(double)>(const_cast<void*>(fn));
    int list[kBlock];
    int len = 0;
    for (int j = 0; j < n; ++j) {
        const bool trivial = IS_LOG ? in[j] == 1.0 : in[j] == 0.0;
        out[j] = trivial ? (IS_LOG ? 0.0 : 1.0) : in[j];
        list[len] = j;
        len += trivial ? 0 : 1;
    }
    for (int q = 0; q < len; ++q) out[list[q]] = f(out[list[q]]);
}
void run_lanes(const void* fn, const double* in, double* out, int n) {
    reinterpret_cast<mvmix::LanesFn>(const_cast<void*>(fn))(in, out, n);
}
void run_copy(const void*, const double*, double*, int) {}

struct Pattern {
    const char* name;
    bool is_log;
    std::vector<double> args;
};

// Shifted terms: a share of zeros (the components that set the maximum), a share far below
// (lo..-40), the rest -40..0.
Pattern exp_pattern(const char* name, double zeros, double far, double lo) {
    Pattern p{name, false, {}};
    Random r{1};
    for (int j = 0; j < kBlock * kBlocks; ++j) {
        const double u = r.unit();
        p.args.push_back(u < zeros ? 0.0 : u < zeros + far ? r.in(lo, -40.0) : r.in(-40.0, 0.0));
    }
    return p;
}

// Sums S: near 1 with probability near, ordinary otherwise; g = 4.
Pattern log_pattern(const char* name, double near) {
    Pattern p{name, true, {}};
    Random r{2};
    for (int j = 0; j < kBlock * kBlocks; ++j)
        p.args.push_back(r.unit() < near ? r.in(1.0, 1.0647) : r.in(1.07, 4.0));
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const char* tun = std::getenv("GLIBC_TUNABLES");
    std::printf("vector version chosen at first use: %s%s%s\n", mvmix::lane_math().name,
                tun ? ", GLIBC_TUNABLES=" : "", tun ? tun : "");
    const bool fused = std::strstr(mvmix::lane_math().name, "fused") != nullptr;
    std::vector<Pattern> patterns;
    patterns.push_back(exp_pattern("exp, E-step terms (g = 4)", 0.25, 0.15, -250.0));
    patterns.push_back(exp_pattern("exp, -40..0 only", 0.0, 0.0, -40.0));
    patterns.push_back(exp_pattern("exp, -800..0 (far t terms)", 0.0, 0.95, -800.0));
    patterns.push_back(log_pattern("log, near 1 and ordinary alternating", 0.5));
    patterns.push_back(log_pattern("log, ordinary sums only", 0.0));
    patterns.push_back(log_pattern("log, near 1 only", 1.0));
    std::printf("%-38s %10s %10s %10s %10s %10s %10s\n", "ns per value", "listed", "direct", "libm call", "avx2",
                "avx512", "listed/best");
    for (const Pattern& p : patterns) {
        std::vector<double> want(p.args.size()), got(p.args.size());
        for (std::size_t j = 0; j < p.args.size(); ++j) want[j] = p.is_log ? g_log(p.args[j]) : g_exp(p.args[j]);
        const double copy = time_ns(p.args, nullptr, &run_copy, rounds, got);
        const mvmix::RealFn direct = p.is_log ? mvmix::math_entries().log : mvmix::math_entries().exp;
        const mvmix::RealFn call =
            p.is_log ? static_cast<mvmix::RealFn>(g_log) : static_cast<mvmix::RealFn>(g_exp);
        double t[5] = {0, 0, 0, 0, 0};
        bool ok[5] = {true, true, true, true, true};
        t[0] = time_ns(p.args, reinterpret_cast<const void*>(direct),
                       p.is_log ? &run_listed<true> : &run_listed<false>, rounds, got) -
               copy;
        ok[0] = std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0;
        t[1] = time_ns(p.args, reinterpret_cast<const void*>(direct), &run_scalar, rounds, got) - copy;
        ok[1] = std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0;
        t[2] = time_ns(p.args, reinterpret_cast<const void*>(call), &run_scalar, rounds, got) - copy;
        ok[2] = std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0;
        const LaneSet sets[2] = {LaneSet::Avx2, LaneSet::Avx512};
        for (int s = 0; s < 2; ++s) {
            const LaneMath* m = mvmix::lane_math_of(sets[s], fused);
            if (!m) {
                t[3 + s] = -1;
                continue;
            }
            const mvmix::LanesFn f = p.is_log ? m->log : m->exp;
            t[3 + s] = time_ns(p.args, reinterpret_cast<const void*>(f), &run_lanes, rounds, got) - copy;
            for (std::size_t j = 0; j < got.size(); ++j) ok[3 + s] = ok[3 + s] && bits(got[j]) == bits(want[j]);
        }
        double best = t[3];
        if (t[4] > 0 && (best < 0 || t[4] < best)) best = t[4];
        std::printf("%-38s", p.name);
        for (int k = 0; k < 5; ++k) {
            if (t[k] < 0)
                std::printf(" %10s", "-");
            else
                std::printf(" %9.3f%s", t[k], ok[k] ? " " : "!");
        }
        std::printf(" %10.2f\n", best > 0 ? t[0] / best : 0.0);
    }
    std::printf("(! marks a result that differs from the scalar call; none should)\n");
    return 0;
}
