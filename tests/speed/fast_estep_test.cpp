// The E-step of every kernel set and thread count against the independent plain-loop evaluation
// (support/steps_oracle.hpp), bit for bit, on random problems of many shapes and on the edge cases of the E-step: NaN and infinite data, distances at
// the limit of 175, proportions at the threshold, zero densities, classified observations, t
// components at the degrees-of-freedom ceiling, stored densities and arbitrary weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/math_entries.hpp"
#include "speed/distance_batch.hpp"
#include "speed/speed_cases.hpp"
#include "support/bits.hpp"
#include "support/steps_oracle.hpp"
#include "vmath/lanes.hpp"

namespace {

using mvmix::KernelSet;
using mvmix_perf::kInf;
using mvmix_perf::kNaN;
using mvmix_perf::kThreshold;
using mvmix_perf::SameValues;
using mvmix_test::SameBits;

enum Special : unsigned {
    kNanData = 1u << 0,          // NaN entries in a few observations
    kInfData = 1u << 1,          // +inf and -inf entries
    kFar = 1u << 2,              // observations far from every component (floored log densities)
    kLimit = 1u << 3,            // distances of exactly 175 and one step either side
    kPropAtThreshold = 1u << 4,  // prop(2) equal to the threshold, prop(3) just below it
    kPropNaN = 1u << 5,          // the last proportion NaN
    kAllTiny = 1u << 6,          // every proportion at or below the threshold: zero densities
    kWeights = 1u << 7,          // weights other than 1, including 0 and negative ones
    kDofCeiling = 1u << 8,       // t: dof(1) above the ceiling, dof(2) exactly at it
    kDetNaN = 1u << 9,           // a NaN determinant (passes the zero guard)
    kDetZero = 1u << 10,         // a zero determinant: status 5 and nothing written
    kHugeMean = 1u << 11,        // a mean of 1e200: infinite distances
    kTinyProp = 1u << 12,        // one component with a proportion of 1e-20 (a posterior from far)
};

struct ECase {
    const char* name;
    int n, p, g;
    bool t;         // store2_(7) = 1
    bool partial;   // store2_(12) = 1 with known labels
    int dens_slot;  // store2_(6)
    unsigned special;
    std::uint64_t seed;
};

struct EInputs {
    int n, p, g;
    std::vector<double> x, mu, sigmainv, prop, wt, dof, dets;
    std::vector<std::int32_t> known;
};

struct EOutputs {
    std::vector<double> dens, tau, dist, llhist, dof;
    std::int32_t ier = 0;
};

EInputs make_inputs(const ECase& c) {
    mvmix_perf::Rng rng(c.seed);
    const int n = c.n, p = c.p, g = c.g;
    mvmix_perf::Model m = mvmix_perf::random_model(rng, p, g, 3.0);
    EInputs in{n, p, g, mvmix_perf::random_data(rng, m, n, 1.0), m.mu, m.sigmainv, m.prop, {}, m.dof, m.dets, {}};
    in.wt.assign(n, 1.0);
    in.known.assign(n, -1);
    auto x = [&](int j, int k) -> double& { return in.x[j + static_cast<std::size_t>(k) * n]; };
    auto pick = [&] { return rng.below(n); };

    if (c.special & kNanData)
        for (int r = 0; r < 1 + n / 40; ++r) x(pick(), rng.below(p)) = kNaN;
    if (c.special & kInfData)
        for (int r = 0; r < 1 + n / 40; ++r) x(pick(), rng.below(p)) = (r % 2) ? kInf : -kInf;
    if (c.special & kFar)
        for (int r = 0; r < 1 + n / 10; ++r) {
            const int j = pick();
            for (int k = 0; k < p; ++k) x(j, k) = 60.0 + 10.0 * rng.uniform();
        }
    if (c.special & kLimit) {
        // Component 1: sigmainv = 175 I, so an observation at mu1 + s e_k has distance
        // (s * 175) * s: exactly 175 for s = 1, one rounding either side for the neighbours of 1.
        for (int r = 0; r < p; ++r)
            for (int cc = 0; cc < p; ++cc) in.sigmainv[0 + r * g + cc * g * p] = r == cc ? 175.0 : 0.0;
        const double steps[] = {1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), -1.0,
                                std::nextafter(-1.0, -2.0)};
        for (int r = 0; r < n && r < 40; ++r) {
            const int j = (r * 7919) % n;
            const int k = r % p;
            for (int kk = 0; kk < p; ++kk) x(j, kk) = in.mu[0 + kk * g];
            x(j, k) = in.mu[0 + k * g] + steps[r % 5];
        }
    }
    if ((c.special & kPropAtThreshold) && g >= 2) {
        in.prop[1] = kThreshold;
        if (g >= 3) in.prop[2] = std::nextafter(kThreshold, 0.0);
    }
    if (c.special & kPropNaN) in.prop[g - 1] = kNaN;
    if (c.special & kTinyProp) in.prop[0] = 1e-20;
    if (c.special & kAllTiny)
        for (int i = 0; i < g; ++i) in.prop[i] = (i % 2) ? kThreshold : 0.0;
    if (c.special & kWeights)
        for (int j = 0; j < n; ++j) {
            const int r = rng.below(10);
            in.wt[j] = r == 0 ? 0.0 : (r == 1 ? -0.75 : rng.uniform(0.1, 3.0));
        }
    if ((c.special & kDofCeiling) && g >= 2) {
        in.dof[0] = 300.5;
        in.dof[1] = 300.0;
    }
    if (c.special & kDetNaN) in.dets[g - 1] = kNaN;
    if ((c.special & kDetZero) && g >= 2) in.dets[1] = 0.0;
    if (c.special & kHugeMean)
        for (int k = 0; k < p; ++k) in.mu[(g - 1) + k * g] = 1e200;
    if (c.partial)
        for (int j = 0; j < n; ++j) {
            const int r = rng.below(10);
            in.known[j] = r < 6 ? -1 : (r < 8 ? 1 + rng.below(g) : (r == 8 ? 0 : g + 1));
        }
    return in;
}

// One E-step through the exported routine (or the oracle), from fixed initial contents of every
// output (so that entries the routine leaves alone are compared too).
EOutputs run_estep(const ECase& c, const EInputs& in, bool oracle = false) {
    const int n = in.n, p = in.p, g = in.g;
    EOutputs o;
    o.dens.resize(static_cast<std::size_t>(n) * (g + 1));
    for (std::size_t k = 0; k < o.dens.size(); ++k) o.dens[k] = -1234.5 + 0.25 * static_cast<double>(k);
    o.tau.assign(static_cast<std::size_t>(n) * g, -2.5);
    o.dist.assign(static_cast<std::size_t>(n) * g, -3.5);
    o.llhist = {11.5, 22.5, 33.5};
    o.dof = in.dof;
    o.ier = 0;
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    store2_[MVMIX_SLOT_DENSITIES - 1] = c.dens_slot;
    store2_[MVMIX_SLOT_T - 1] = c.t ? 1 : 0;
    store2_[MVMIX_SLOT_PARTIAL - 1] = c.partial ? 1 : 0;
    const std::int32_t iter = 2;
    if (oracle) {
        steps_oracle::estep(n, p, g, in.x.data(), in.mu.data(), in.sigmainv.data(), in.prop.data(), o.dens.data(),
                            in.wt.data(), o.tau.data(), o.dof.data(), in.known.data(), in.dets.data(),
                            o.llhist.data(), iter, o.dist.data(), o.ier);
        return o;
    }
    estep_(&n, &p, &g, in.x.data(), in.mu.data(), in.sigmainv.data(), in.prop.data(), o.dens.data(), in.wt.data(),
           o.tau.data(), o.dof.data(), in.known.data(), in.dets.data(), o.llhist.data(), &iter, o.dist.data(),
           &o.ier);
    return o;
}

void expect_same(const std::string& label, const EOutputs& want, const EOutputs& got) {
    EXPECT_EQ(want.ier, got.ier) << label;
    EXPECT_TRUE(SameValues(want.llhist, got.llhist)) << label << ": llhist";
    EXPECT_TRUE(SameValues(want.dist, got.dist)) << label << ": dist";
    EXPECT_TRUE(SameValues(want.tau, got.tau)) << label << ": tau";
    EXPECT_TRUE(SameValues(want.dens, got.dens)) << label << ": dens";
    EXPECT_TRUE(SameValues(want.dof, got.dof)) << label << ": dof";
}

// n around the block size (256) and the lane counts; p 1..12; g 1..6.
const ECase kCases[] = {
    {"one observation", 1, 1, 1, false, false, 0, 0, 1},
    {"three observations p2 g2", 3, 2, 2, false, false, 1, 0, 2},
    {"five observations p3 g3", 5, 3, 3, false, false, 0, 0, 3},
    {"n17 p4 g4 densities", 17, 4, 4, false, false, 1, 0, 4},
    {"n255 p5 g5", 255, 5, 5, false, false, 0, 0, 5},
    {"n256 p6 g6", 256, 6, 6, false, false, 1, 0, 6},
    {"n257 p7 g3", 257, 7, 3, false, false, 0, 0, 7},
    {"n1031 p8 g2 densities slot 2", 1031, 8, 2, false, false, 2, 0, 8},
    {"n600 p9 g4", 600, 9, 4, false, false, 0, 0, 9},
    {"n333 p10 g5", 333, 10, 5, false, false, 1, 0, 10},
    {"n130 p11 g6", 130, 11, 6, false, false, 0, 0, 11},
    {"n99 p12 g1", 99, 12, 1, false, false, 1, 0, 12},
    {"NaN and infinite data", 517, 3, 3, false, false, 1, kNanData | kInfData, 13},
    {"far observations", 300, 2, 4, false, false, 1, kFar, 14},
    {"distances at the limit p1", 64, 1, 2, false, false, 1, kLimit, 15},
    {"distances at the limit p4", 203, 4, 3, false, false, 1, kLimit | kFar, 16},
    {"proportions at the threshold", 270, 3, 4, false, false, 1, kPropAtThreshold, 17},
    {"NaN proportion", 90, 2, 3, false, false, 0, kPropNaN, 18},
    {"every proportion at or below the threshold", 77, 2, 3, false, false, 1, kAllTiny, 19},
    {"tiny proportion", 150, 3, 3, false, false, 0, kTinyProp, 20},
    {"weights", 401, 4, 3, false, false, 1, kWeights, 21},
    {"classified observations", 389, 3, 4, false, true, 1, kWeights | kFar, 22},
    {"classified observations all tiny", 45, 2, 2, false, true, 0, kAllTiny, 23},
    {"t components", 311, 4, 3, true, false, 1, 0, 24},
    {"t components at the ceiling", 129, 2, 4, true, false, 1, kDofCeiling, 25},
    {"t components all tiny", 60, 3, 2, true, false, 0, kAllTiny | kDofCeiling, 26},
    {"t classified with NaN", 222, 5, 5, true, true, 1, kNanData | kWeights, 27},
    {"NaN determinant", 140, 3, 3, false, false, 1, kDetNaN, 28},
    {"zero determinant", 50, 2, 3, false, false, 1, kDetZero, 29},
    {"huge mean", 180, 3, 3, false, false, 1, kHugeMean | kInfData, 30},
    {"huge mean t", 180, 3, 3, true, false, 1, kHugeMean, 31},
    // More variables than a distance batch buffers deviations for (64): each is taken where used.
    {"n70 p65 g2 wide", 70, 65, 2, false, false, 1, 0, 32},
    {"n37 p80 g3 wide t", 37, 80, 3, true, false, 0, kNanData, 33},
};

TEST(FastEStep, MatchesOracleBitForBit) {
    for (const ECase& c : kCases) {
        const EInputs in = make_inputs(c);
        const EOutputs want = run_estep(c, in, true);
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                EOutputs got;
                mvmix_perf::with_setting(set, threads, [&] { got = run_estep(c, in); });
                expect_same(std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                std::to_string(threads) + " threads]",
                            want, got);
            }
    }
}

// The cases above reach the paths they are meant for (otherwise the comparison proves little).
TEST(FastEStep, CasesReachTheirPaths) {
    auto run = [](const char* name) {
        for (const ECase& c : kCases)
            if (std::string(c.name) == name) {
                const EInputs in = make_inputs(c);
                return std::make_pair(in, run_estep(c, in, true));
            }
        ADD_FAILURE() << "no case " << name;
        return std::make_pair(EInputs{}, EOutputs{});
    };
    {
        auto [in, o] = run("distances at the limit p1");
        int exact = 0, above = 0;
        for (int j = 0; j < in.n; ++j) {
            exact += o.dist[j] == 175.0;
            above += o.dist[j] > 175.0 && o.dist[j] < 175.001;
        }
        EXPECT_GT(exact, 0);
        EXPECT_GT(above, 0);
    }
    {
        auto [in, o] = run("every proportion at or below the threshold");
        EXPECT_EQ(o.ier, -111);
    }
    {
        auto [in, o] = run("t components at the ceiling");
        EXPECT_EQ(o.ier, -53);
        EXPECT_EQ(o.dof[0], 300.0);
    }
    {
        auto [in, o] = run("zero determinant");
        EXPECT_EQ(o.ier, 5);
    }
    {
        // Well-separated observations have a sum of exactly 1 (the log shortcut); observations
        // between components or far from all of them do not.
        auto certain_rows = [](const EInputs& in, const EOutputs& o) {
            int count = 0;
            for (int j = 0; j < in.n; ++j) {
                bool certain = false;
                for (int i = 0; i < in.g; ++i) certain = certain || o.tau[j + i * in.n] == 1.0;
                count += certain;
            }
            return count;
        };
        auto [in1, o1] = run("n1031 p8 g2 densities slot 2");
        EXPECT_GT(certain_rows(in1, o1), 0);
        auto [in2, o2] = run("far observations");
        EXPECT_LT(certain_rows(in2, o2), in2.n);
    }
}

// The E-step reaches exp and log through the C library's implementations directly where they give
// the same values (glibc); every case gives the same bits through those entries and through exp and
// log themselves, under every kernel set.
TEST(FastEStep, DirectAndStandardMathEntriesAgree) {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
    EXPECT_TRUE(mvmix::direct_math_entries_available()) << "the direct entries were not found or disagreed";
#endif
    for (const ECase& c : kCases) {
        const EInputs in = make_inputs(c);
        for (KernelSet set : mvmix_perf::fast_sets()) {
            EOutputs direct, standard;
            mvmix_perf::with_setting(set, 1, [&] { direct = run_estep(c, in); });
            mvmix::use_direct_math_entries(false);
            mvmix_perf::with_setting(set, 1, [&] { standard = run_estep(c, in); });
            mvmix::use_direct_math_entries(true);
            expect_same(std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", exp and log themselves]",
                        standard, direct);
        }
    }
    // The entries themselves, bit for bit, on arguments of every range (NaN compared as NaN).
    mvmix::use_direct_math_entries(false);
    const mvmix::MathEntries standard = mvmix::math_entries();
    mvmix::use_direct_math_entries(true);
    const mvmix::MathEntries& direct = mvmix::math_entries();
    const double args[] = {-0.0,   0.0,    1e-320, 0.1,   0.5,   1.0,  1.0000000000000002,
                           2.0,    3.5,    100.0,  709.7, 710.0, -1.0, -37.25,
                           -175.0, -744.0, -746.0, kInf,  -kInf, kNaN};
    for (double v : args) {
        const double e1 = standard.exp(v), e2 = direct.exp(v), l1 = standard.log(v), l2 = direct.log(v);
        EXPECT_TRUE(SameValues(&e1, &e2, 1)) << "exp(" << v << ")";
        EXPECT_TRUE(SameValues(&l1, &l2, 1)) << "log(" << v << ")";
    }
}

// The kernels take exp and log over whole rows of a block when the vector versions proved
// themselves at first use (vmath/lanes.hpp), and one call per argument that needs one otherwise:
// both give the oracle's bits in every case, under every kernel set, alone and split over threads.
TEST(FastEStep, VectorAndScalarExpLogMatchOracle) {
    const char* const chosen = mvmix::lane_math().name;
    for (const ECase& c : kCases) {
        const EInputs in = make_inputs(c);
        const EOutputs want = run_estep(c, in, true);
        for (bool vector : {false, true}) {
            mvmix::use_vector_lane_math(vector);
            for (KernelSet set : mvmix_perf::fast_sets())
                for (int threads : {1, 3}) {
                    EOutputs got;
                    mvmix_perf::with_setting(set, threads, [&] { got = run_estep(c, in); });
                    expect_same(std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                    std::to_string(threads) + " threads, exp and log " +
                                    (vector ? chosen : "scalar") + "]",
                                want, got);
                }
        }
        mvmix::use_vector_lane_math(true);
    }
}

// Every width of the distance batch gives the oracle's bits, under every kernel set, alone and split
// over threads (the width is chosen per processor by measurement; here each is fixed in turn).
TEST(FastEStep, EveryDistanceBatchMatchesOracle) {
    for (int width : mvmix::kDistanceBatches) {
        ASSERT_TRUE(mvmix::set_distance_batch(width));
        for (const ECase& c : kCases) {
            const EInputs in = make_inputs(c);
            const EOutputs want = run_estep(c, in, true);
            for (KernelSet set : mvmix_perf::fast_sets())
                for (int threads : {1, 3}) {
                    EOutputs got;
                    mvmix_perf::with_setting(set, threads, [&] { got = run_estep(c, in); });
                    expect_same(std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                    std::to_string(threads) + " threads, batch " + std::to_string(width) + "]",
                                want, got);
                }
        }
    }
    EXPECT_FALSE(mvmix::set_distance_batch(5));
    ASSERT_TRUE(mvmix::set_distance_batch(0));
}

// A call of enough blocks measures the widths once for its kernel set and order class and records
// the choice; smaller calls and other classes keep the default until they measure. The measured
// call gives the oracle's bits.
TEST(FastEStep, DistanceBatchIsMeasuredOnceAndRecorded) {
    ASSERT_TRUE(mvmix::set_distance_batch(0));
    mvmix::forget_distance_choices();
    const ECase big{"n8500 p6 g3 measured", 8500, 6, 3, false, false, 0, 0, 41};
    const ECase small{"n300 p20 g2 not measured", 300, 20, 2, false, false, 0, 0, 42};
    for (KernelSet set : mvmix_perf::fast_sets()) {
        ASSERT_TRUE(mvmix::set_kernel_set(set));
        const mvmix::KernelTable& table = mvmix::kernels();
        mvmix::set_kernel_set(KernelSet::Best);
        const bool vectors = table.lanes >= 2;
        EXPECT_EQ(mvmix::distance_choice(table, mvmix::order_class(6)).width, vectors ? 0 : 2);
        for (const ECase* c : {&big, &small}) {
            const EInputs in = make_inputs(*c);
            const EOutputs want = run_estep(*c, in, true);
            EOutputs got;
            mvmix_perf::with_setting(set, 1, [&] { got = run_estep(*c, in); });
            expect_same(std::string(c->name) + " [" + mvmix_perf::set_name(set) + "]", want, got);
        }
        const mvmix::DistanceChoice measured = mvmix::distance_choice(table, mvmix::order_class(6));
        const mvmix::DistanceChoice unmeasured = mvmix::distance_choice(table, mvmix::order_class(20));
        if (vectors) {
            EXPECT_TRUE(measured.measured) << mvmix_perf::set_name(set);
            EXPECT_NE(std::find(std::begin(mvmix::kDistanceBatches), std::end(mvmix::kDistanceBatches),
                                measured.width),
                      std::end(mvmix::kDistanceBatches));
            EXPECT_EQ(unmeasured.width, 0) << mvmix_perf::set_name(set);
        } else {
            EXPECT_FALSE(measured.measured);
            EXPECT_EQ(measured.width, 2);
        }
    }
    EXPECT_EQ(mvmix::order_class(1), 0);
    EXPECT_EQ(mvmix::order_class(2), 0);
    EXPECT_EQ(mvmix::order_class(3), 1);
    EXPECT_EQ(mvmix::order_class(64), 5);
    EXPECT_EQ(mvmix::order_class(65), 6);
    EXPECT_EQ(mvmix::order_class(1000), 6);
}

// The two shortcuts of the fast path are exact: exp(+-0) is 1 and log(1) is +0.
TEST(FastEStep, ExactShortcutsOfTheMathLibrary) {
    volatile double zero = 0.0, one = 1.0;
    EXPECT_TRUE(SameBits(1.0, std::exp(zero)));
    EXPECT_TRUE(SameBits(1.0, std::exp(-zero)));
    EXPECT_TRUE(SameBits(0.0, std::log(one)));
}

}  // namespace
