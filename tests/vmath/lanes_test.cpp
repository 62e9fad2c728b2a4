// exp and log over vectors against the process's own exp and log, bit for bit: 10^8 arguments per
// function for every vector set this processor has (the E-step's ranges, the boundaries of the
// algorithm's tables and paths, the special values, every kind of double), the choice at first
// use (the build of the C library the process runs, never the other one), and the array loops'
// lengths, tails and in-place use. tests/reproducibility/exp_variant_test.sh runs this executable
// again under the C library's other build.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/bits.hpp"
#include "vmath/lanes.hpp"

namespace {

using mvmix::LaneMath;
using mvmix::LaneSet;
using mvmix_test::BitsOf;
using mvmix_test::HexOf;

double std_exp(double v) { return std::exp(v); }
double std_log(double v) { return std::log(v); }
// Through pointers the compiler cannot see through: never evaluated at compile time.
double (*volatile g_exp)(double) = &std_exp;
double (*volatile g_log)(double) = &std_log;

double FromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The vector versions this processor runs in the C library's fused build or in its other one.
std::vector<const LaneMath*> VectorSets(bool fused) {
    std::vector<const LaneMath*> out;
    for (LaneSet s : {LaneSet::Avx2, LaneSet::Avx512})
        if (const LaneMath* m = mvmix::lane_math_of(s, fused)) out.push_back(m);
    return out;
}

// Arguments whose exp or log differs in the last bit between the C library's two builds, with
// both results: which build the process runs, told by its own exp and log.
struct BuildProbe {
    double x, fused, plain;
};
constexpr BuildProbe kExpProbes[] = {
    {-0x1.f31e0abb9fa8dp+8, 0x1.e65b723701a3fp-721, 0x1.e65b723701a4p-721},
    {0x1.0226b8f701dp+3, 0x1.8e87f0b279713p+11, 0x1.8e87f0b279712p+11},
};
constexpr BuildProbe kLogProbes[] = {
    {0x1.f6e7dfff55659p+5, 0x1.0905825ea4d05p+2, 0x1.0905825ea4d04p+2},
    {0x1.cf4f4f62adf75p-1, -0x1.994ecde8172e5p-4, -0x1.994ecde8172e6p-4},
};

// 1: the process runs the fused build, 0: the other, -1: neither (another C library).
int ProcessBuild() {
    int fused = 0, plain = 0, n = 0;
    for (const BuildProbe& p : kExpProbes) {
        const double v = g_exp(p.x);
        fused += BitsOf(v) == BitsOf(p.fused);
        plain += BitsOf(v) == BitsOf(p.plain);
        ++n;
    }
    for (const BuildProbe& p : kLogProbes) {
        const double v = g_log(p.x);
        fused += BitsOf(v) == BitsOf(p.fused);
        plain += BitsOf(v) == BitsOf(p.plain);
        ++n;
    }
    return fused == n ? 1 : plain == n ? 0 : -1;
}

bool IsFused(const LaneMath& m) { return std::string(m.name).find("fused") != std::string::npos; }

// ---- the arguments -------------------------------------------------------------------------------

struct Random {
    std::uint64_t s;
    std::uint64_t Next() {
        s += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double In(double a, double b) { return a + (b - a) * Unit(); }
    // |v| from 2^lo to 2^hi, evenly in the exponent.
    double Magnitude(int lo, int hi) {
        return std::ldexp(1.0 + Unit(), lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo)));
    }
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2N = 0x1.62e42fefa39efp-8;  // ln 2 / 128, the spacing of exp's table

// A chunk of exp's arguments of one family (family = chunk number % 10).
void ExpArguments(int family, Random& r, double* a, int n) {
    for (int j = 0; j < n; ++j) {
        double v;
        switch (family) {
            case 0:
            case 1:
            case 2:
            case 3: v = r.In(-800.0, 0.0); break;  // the E-step's shifted terms
            case 4: v = r.In(-40.0, 0.0); break;   // the usual ones, densely
            case 5: {                              // half-way between table points
                const double k = std::floor(r.In(-1100.0, 1030.0) / kLn2N);
                v = (k + 0.5) * kLn2N;
                for (int u = static_cast<int>(r.Next() % 7) - 3; u != 0; u += u > 0 ? -1 : 1)
                    v = std::nextafter(v, u > 0 ? kInf : -kInf);
                break;
            }
            case 6: v = (r.Next() & 1) ? -r.Magnitude(-80, 11) : r.Magnitude(-80, 11); break;  // tiny to large
            case 7: v = r.In(-745.2, -708.3); break;                                           // subnormal results
            case 8: v = (r.Next() & 1) ? r.In(-1100.0, -500.0) : r.In(500.0, 1100.0); break;   // the large paths
            default: v = FromBits(r.Next()); break;  // any double: NaN, inf, huge
        }
        a[j] = v;
    }
}

// A chunk of log's arguments of one family.
void LogArguments(int family, Random& r, double* a, int n) {
    for (int j = 0; j < n; ++j) {
        double v;
        switch (family) {
            case 0:
            case 1:
            case 2: v = r.In(1.0, 1.0 + static_cast<double>(r.Next() % 64)); break;  // sums 1..g
            case 3:
            case 4: v = r.In(0x1.dp-1, 0x1.12p+0); break;  // across the path near 1
            case 5: {                                      // 1 and its neighbours
                const auto d = static_cast<std::int64_t>(r.Next() % 200001) - 100000;
                v = FromBits(BitsOf(1.0) + static_cast<std::uint64_t>(d));
                break;
            }
            case 6: {  // the boundaries of the table's intervals at every exponent
                const std::uint64_t i = r.Next() % 128, e = r.Next() % 2046;
                const auto d = static_cast<std::int64_t>(r.Next() % 7) - 3;
                v = FromBits(0x3fe6000000000000ull + (i << 45) + ((e - 1022) << 52) +
                             static_cast<std::uint64_t>(d));
                break;
            }
            case 7: v = r.Magnitude(-1022, 1024); break;  // proportions, determinants, anything
            case 8: v = FromBits(r.Next() >> 12); break;  // subnormals
            default: v = FromBits(r.Next()); break;       // any double: negative, NaN, inf
        }
        a[j] = v;
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr long long kArguments = 10'000'000;  // the sanitizers' build: ten times slower, a tenth
#else
constexpr long long kArguments = 100'000'000;
#endif
constexpr int kChunkLength = 1 << 16;

using Generator = void (*)(int, Random&, double*, int);

// Every argument through every vector set of the process's build, against the scalar call.
void CompareAll(const char* what, Generator gen, double (*ref)(double), mvmix::LanesFn LaneMath::*fn,
                std::uint64_t seed) {
    const int build = ProcessBuild();
    if (build < 0) GTEST_SKIP() << "the C library is not one whose builds these versions reproduce";
    const std::vector<const LaneMath*> sets = VectorSets(build == 1);
    if (sets.empty()) GTEST_SKIP() << "no vector set on this processor";
    std::vector<double> a(kChunkLength), want(kChunkLength), got(kChunkLength);
    std::vector<long long> differ(sets.size(), 0);
    Random r{seed};
    for (long long done = 0, chunk = 0; done < kArguments; done += kChunkLength, ++chunk) {
        const int n = static_cast<int>(std::min<long long>(kChunkLength, kArguments - done));
        gen(static_cast<int>(chunk % 10), r, a.data(), n);
        for (int j = 0; j < n; ++j) want[j] = ref(a[j]);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            (sets[s]->*fn)(a.data(), got.data(), n);
            for (int j = 0; j < n; ++j) {
                if (BitsOf(got[j]) == BitsOf(want[j])) continue;
                if (differ[s]++ < 5)
                    ADD_FAILURE() << sets[s]->name << " " << what << "(" << HexOf(a[j]) << ") = " << HexOf(got[j])
                                  << ", the C library gives " << HexOf(want[j]);
            }
        }
    }
    for (std::size_t s = 0; s < sets.size(); ++s)
        EXPECT_EQ(differ[s], 0) << sets[s]->name << ": results of " << what << " that differ of " << kArguments;
}

TEST(LaneMath, ExpGivesTheCLibrarysBitsOnEveryArgument) {
    CompareAll("exp", &ExpArguments, g_exp, &LaneMath::exp, 0x452821e638d01377ull);
}

TEST(LaneMath, LogGivesTheCLibrarysBitsOnEveryArgument) {
    CompareAll("log", &LogArguments, g_log, &LaneMath::log, 0xbe5466cf34e90c6cull);
}

// The choice at first use is the process's build, at the widest set, and the other build's
// versions fail the check (the check tells the builds apart).
TEST(LaneMath, FirstUseChoosesTheProcesssBuildAndRejectsTheOther) {
    const int build = ProcessBuild();
    if (build < 0) GTEST_SKIP() << "the C library is not one whose builds these versions reproduce";
    const std::vector<const LaneMath*> mine = VectorSets(build == 1), other = VectorSets(build == 0);
    if (mine.empty()) {
        EXPECT_STREQ(mvmix::lane_math().name, "scalar");
        return;
    }
    const LaneMath& chosen = mvmix::lane_math();
    EXPECT_EQ(&chosen, mine.back()) << "chosen: " << chosen.name;
    EXPECT_EQ(IsFused(chosen), build == 1) << chosen.name;
    for (const LaneMath* m : mine) EXPECT_TRUE(mvmix::lane_math_agrees(*m)) << m->name;
    for (const LaneMath* m : other) EXPECT_FALSE(mvmix::lane_math_agrees(*m)) << m->name;
    // The scalar loops agree whatever the build.
    EXPECT_TRUE(mvmix::lane_math_agrees(*mvmix::lane_math_of(LaneSet::Scalar, true)));
    mvmix::use_vector_lane_math(false);
    EXPECT_STREQ(mvmix::lane_math().name, "scalar");
    mvmix::use_vector_lane_math(true);
    EXPECT_EQ(&mvmix::lane_math(), &chosen);
}

// Every length from 0 to 40 at every offset of a cache line, into another array and in place: the
// values of the scalar call, and nothing written outside the n values.
TEST(LaneMath, ArraysOfEveryLengthAndOffsetInPlaceOrNot) {
    std::vector<const LaneMath*> sets = VectorSets(true), plain = VectorSets(false);
    sets.insert(sets.end(), plain.begin(), plain.end());
    sets.push_back(mvmix::lane_math_of(LaneSet::Scalar, true));
    const int build = ProcessBuild();
    const double guard = -0x1.badp+3;
    Random r{7};
    for (const LaneMath* m : sets) {
        // Only the process's build can match the C library; the other is still checked for the
        // writes outside the array.
        const bool exact = m->lanes == 1 || build < 0 || IsFused(*m) == (build == 1);
        for (int len = 0; len <= 40; ++len) {
            for (int off = 0; off < 8; ++off) {
                for (int in_place = 0; in_place < 2; ++in_place) {
                    for (int f = 0; f < 2; ++f) {
                        std::vector<double> in(64, guard), out(64, guard);
                        for (int j = 0; j < len; ++j)
                            in[off + j] = f == 0 ? r.In(-50.0, 1.0) : (j % 3 == 0 ? 0.0 : r.In(0.5, 9.0));
                        if (len > 2) in[off + len - 1] = f == 0 ? -kInf : -1.0;  // a special lane in the tail
                        const std::vector<double> args = in;
                        double* dst = in_place ? in.data() : out.data();
                        (m->*(f == 0 ? &LaneMath::exp : &LaneMath::log))(in.data() + off, dst + off, len);
                        const std::vector<double>& res = in_place ? in : out;
                        for (int j = 0; j < 64; ++j) {
                            SCOPED_TRACE(std::string(m->name) + (f == 0 ? " exp" : " log") + " length " +
                                         std::to_string(len) + " offset " + std::to_string(off) +
                                         (in_place ? " in place" : "") + " index " + std::to_string(j));
                            if (j < off || j >= off + len) {
                                EXPECT_EQ(BitsOf(res[j]), BitsOf(in_place ? args[j] : guard));
                                if (!in_place) EXPECT_EQ(BitsOf(in[j]), BitsOf(args[j]));
                            } else if (exact) {
                                const double want = f == 0 ? g_exp(args[j]) : g_log(args[j]);
                                EXPECT_EQ(BitsOf(res[j]), BitsOf(want)) << HexOf(args[j]);
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
