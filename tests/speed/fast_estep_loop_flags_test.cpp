// The E-step as the EM loop calls it: without storing the distances, and taking the first-pass sums
// of the next M-step along with the posteriors. Every output the loop reads stays bit for bit the
// independent evaluation's (support/steps_oracle.hpp), dist is left as it was, and the sums are
// those of plain loops in observation order, at every kernel set and thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/control.hpp"
#include "speed/speed_cases.hpp"
#include "steps/steps.hpp"
#include "support/steps_oracle.hpp"

namespace {

using mvmix::KernelSet;
using mvmix_perf::SameValues;

struct FCase {
    const char* name;
    int n, p, g;
    bool t;        // store2_(7) = 1
    bool partial;  // store2_(12) = 1 with known labels
    bool weights;  // weights other than 1
    bool nan;      // a few NaN entries in the data
    std::uint64_t seed;
    int props = 0;  // 1: prop(2) at the threshold, prop(3) just below; 2: every one at or below it
};

struct FInputs {
    std::vector<double> x, mu, sigmainv, prop, wt, dof, dets;
    std::vector<std::int32_t> known;
};

struct FOutputs {
    std::vector<double> dens, tau, dist, dof, mean_sums, tau_sums;
    double ll = 0.0;
    std::int32_t ier = 0;
    bool sums_done = false;
};

FInputs make_inputs(const FCase& c) {
    mvmix_perf::Rng rng(c.seed);
    const mvmix_perf::Model m = mvmix_perf::random_model(rng, c.p, c.g, 3.0);
    FInputs in{mvmix_perf::random_data(rng, m, c.n, 1.0), m.mu, m.sigmainv, m.prop, {}, m.dof, m.dets, {}};
    in.wt.assign(c.n, 1.0);
    if (c.weights)
        for (auto& w : in.wt) w = rng.uniform(0.25, 2.0);
    in.known.assign(c.n, -1);
    if (c.partial)
        for (int j = 0; j < c.n; j += 7) in.known[j] = 1 + rng.below(c.g);
    if (c.nan)
        for (int r = 0; r < 3; ++r)
            in.x[rng.below(c.n) + static_cast<std::size_t>(rng.below(c.p)) * c.n] = mvmix_perf::kNaN;
    if (c.props == 1) {
        in.prop[1] = mvmix_perf::kThreshold;
        in.prop[2] = std::nextafter(mvmix_perf::kThreshold, 0.0);
    } else if (c.props == 2) {
        for (int i = 0; i < c.g; ++i) in.prop[i] = (i % 2) ? mvmix_perf::kThreshold : 0.0;
    }
    return in;
}

// Fixed initial contents of every output, and the control slots of the case.
FOutputs start(const FCase& c, const FInputs& in) {
    const int n = c.n, p = c.p, g = c.g;
    FOutputs o;
    o.dens.assign(static_cast<std::size_t>(n) * (g + 1), -1.25);
    o.tau.assign(static_cast<std::size_t>(n) * g, -2.5);
    o.dist.assign(static_cast<std::size_t>(n) * g, -3.5);
    o.dof = in.dof;
    o.mean_sums.assign(static_cast<std::size_t>(g) * p, -4.5);
    o.tau_sums.assign(g, -5.5);
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    store2_[MVMIX_SLOT_T - 1] = c.t ? 1 : 0;
    store2_[MVMIX_SLOT_PARTIAL - 1] = c.partial ? 1 : 0;
    return o;
}

// The oracle's E-step, as the exported routine would be called.
FOutputs run_oracle(const FCase& c, const FInputs& in) {
    FOutputs o = start(c, in);
    steps_oracle::estep(c.n, c.p, c.g, in.x.data(), in.mu.data(), in.sigmainv.data(), in.prop.data(),
                        o.dens.data(), in.wt.data(), o.tau.data(), o.dof.data(), in.known.data(), in.dets.data(),
                        &o.ll, 1, o.dist.data(), o.ier);
    return o;
}

// One E-step through the core function; with loop_flags as the EM loop sets them for normal
// components (dist not stored, the sums requested), otherwise as the exported routine calls it.
FOutputs run(const FCase& c, const FInputs& in, bool loop_flags) {
    const int n = c.n, p = c.p, g = c.g;
    FOutputs o = start(c, in);
    // The sums start with the contents of o, so that sums not taken show as untouched.
    mvmix::FirstPassSums sums;
    sums.means = mvmix::scratch<double>(o.mean_sums.size());
    sums.tau_sums = mvmix::scratch<double>(o.tau_sums.size());
    std::copy(o.mean_sums.begin(), o.mean_sums.end(), sums.means.begin());
    std::copy(o.tau_sums.begin(), o.tau_sums.end(), sums.tau_sums.begin());
    mvmix::EStepScratch s;
    s.resize(g);
    mvmix::EStepArgs a{n,
                       p,
                       g,
                       mvmix::Matrix<const double>(in.x.data(), n, p),
                       mvmix::model_of(g, p, in.mu.data(), nullptr, in.sigmainv.data(), in.dets.data(),
                                       in.prop.data(), o.dof.data()),
                       mvmix::Matrix<double>(o.dens.data(), n, g + 1),
                       in.wt.data(),
                       mvmix::Matrix<double>(o.tau.data(), n, g),
                       in.known.data(),
                       &o.ll,
                       mvmix::Matrix<double>(o.dist.data(), n, g)};
    if (loop_flags) {
        a.store_dist = false;
        a.first_pass = &sums;
    }
    mvmix::e_step(a, mvmix::Control::settings(), o.ier, s);
    o.sums_done = sums.taken;
    o.mean_sums.assign(sums.means.begin(), sums.means.end());
    o.tau_sums.assign(sums.tau_sums.begin(), sums.tau_sums.end());
    return o;
}

// The sums of the M-step's first pass, written as the plain loops add them: each over the
// observations in order, starting at +0.
void expected_sums(const FCase& c, const FInputs& in, const std::vector<double>& tau,
                   std::vector<double>& mean_sums, std::vector<double>& tau_sums) {
    const int n = c.n, p = c.p, g = c.g;
    mean_sums.assign(static_cast<std::size_t>(g) * p, 0.0);
    tau_sums.assign(g, 0.0);
    for (int i = 0; i < g; ++i) {
        double st = 0.0;
        for (int j = 0; j < n; ++j) st = st + tau[j + static_cast<std::size_t>(i) * n];
        tau_sums[i] = st;
        for (int k = 0; k < p; ++k) {
            double sk = 0.0;
            for (int j = 0; j < n; ++j)
                sk = sk + in.x[j + static_cast<std::size_t>(k) * n] * tau[j + static_cast<std::size_t>(i) * n];
            mean_sums[i + static_cast<std::size_t>(k) * g] = sk;
        }
    }
}

// Shapes around the block size and the tile limits: p = 9 needs two tiles a group, g = 5 leaves a
// group of one on four lanes, g = 9 and p = 17 need more tiles than the E-step keeps (the M-step
// then sums on its own).
const FCase kCases[] = {
    {"one observation", 1, 1, 1, false, false, false, false, 1},
    {"n300 p3 g3", 300, 3, 3, false, false, false, false, 2},
    {"n2100 p3 g3 weights", 2100, 3, 3, false, false, true, false, 3},
    {"n777 p9 g5", 777, 9, 5, false, false, false, false, 4},
    {"n513 p9 g9", 513, 9, 9, false, false, true, false, 5},
    {"n260 p17 g9", 260, 17, 9, false, false, false, false, 6},
    {"classified observations", 1400, 4, 4, false, true, true, false, 7},
    {"NaN data", 600, 2, 2, false, false, false, true, 8},
    {"t components", 900, 3, 3, true, false, true, false, 9},
    {"proportions at the threshold", 700, 3, 4, false, true, true, false, 12, 1},
    {"every proportion at or below the threshold", 530, 2, 3, false, false, false, false, 13, 2},
};

// Every output of the E-step with the loop's flags against the oracle's and the plain sums.
void expect_loop_outputs(const FCase& c, const FOutputs& want, const std::vector<double>& want_means,
                         const std::vector<double>& want_tau_sums, const FOutputs& got, const std::string& label) {
    EXPECT_EQ(want.ier, got.ier) << label;
    EXPECT_TRUE(SameValues(&want.ll, &got.ll, 1)) << label << ": log-likelihood";
    EXPECT_TRUE(SameValues(want.tau, got.tau)) << label << ": tau";
    EXPECT_TRUE(SameValues(want.dens, got.dens)) << label << ": dens";
    EXPECT_TRUE(SameValues(want.dof, got.dof)) << label << ": dof";
    // dist is not written, under t components too (the distances stay in the work space).
    EXPECT_TRUE(SameValues(std::vector<double>(want.dist.size(), -3.5), got.dist)) << label << ": dist";
    if (c.t) {
        EXPECT_FALSE(got.sums_done) << label;
    } else if (c.p * c.g <= 27) {
        // Few enough sums for every kernel set's tiles: they must have been taken.
        EXPECT_TRUE(got.sums_done) << label;
    }
    if (c.n == 260) EXPECT_FALSE(got.sums_done) << label;
    if (got.sums_done) {
        EXPECT_TRUE(SameValues(want_means, got.mean_sums)) << label << ": mean sums";
        EXPECT_TRUE(SameValues(want_tau_sums, got.tau_sums)) << label << ": sums of tau";
    } else {
        EXPECT_TRUE(SameValues(std::vector<double>(got.mean_sums.size(), -4.5), got.mean_sums)) << label;
    }
}

TEST(FastEStepLoopFlags, MatchOracleLeaveDistAndGiveTheFirstPassSums) {
    for (const FCase& c : kCases) {
        const FInputs in = make_inputs(c);
        const FOutputs want = run_oracle(c, in);
        std::vector<double> want_means, want_tau_sums;
        expected_sums(c, in, want.tau, want_means, want_tau_sums);
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                const std::string label = std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                          std::to_string(threads) + " threads]";
                FOutputs got;
                mvmix_perf::with_setting(set, threads, [&] { got = run(c, in, true); });
                expect_loop_outputs(c, want, want_means, want_tau_sums, got, label);
            }
    }
}

// On one thread, with x and tau taken as too large for the cache: tau streamed and the sums read from
// each block's own copy of its posteriors, which must hold every row the block writes (the
// classified rows, the components at the threshold and the rows of zero density among them).
TEST(FastEStepLoopFlags, StreamedPosteriorsGiveTheSameOutputsAndSums) {
    for (const FCase& c : kCases) {
        const FInputs in = make_inputs(c);
        const FOutputs want = run_oracle(c, in);
        std::vector<double> want_means, want_tau_sums;
        expected_sums(c, in, want.tau, want_means, want_tau_sums);
        for (KernelSet set : mvmix_perf::fast_sets()) {
            FOutputs got;
            mvmix_perf::with_setting(set, 1, [&] {
                mvmix::MomentSplit split = mvmix::moment_split();
                split.stream_tau_bytes = 0;
                mvmix::set_moment_split(split);
                got = run(c, in, true);
            });
            expect_loop_outputs(c, want, want_means, want_tau_sums, got,
                                std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", streamed tau]");
        }
    }
}

// Without variables or without observations the E-step goes through the same kernels (no offset on
// the then possibly null x, mu and sigmainv) and claims no sums: the M-step takes its own.
TEST(FastEStepLoopFlags, DegenerateShapesTakeNoSums) {
    const FCase cases[] = {{"no variables", 300, 0, 3, false, false, true, false, 10},
                           {"no observations", 0, 3, 2, false, false, false, false, 11}};
    for (const FCase& c : cases) {
        const FInputs in = make_inputs(c);
        const FOutputs want = run_oracle(c, in);
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                const std::string label = std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                          std::to_string(threads) + " threads]";
                FOutputs got;
                mvmix_perf::with_setting(set, threads, [&] { got = run(c, in, true); });
                EXPECT_EQ(want.ier, got.ier) << label;
                EXPECT_TRUE(SameValues(&want.ll, &got.ll, 1)) << label << ": log-likelihood";
                EXPECT_TRUE(SameValues(want.tau, got.tau)) << label << ": tau";
                EXPECT_TRUE(SameValues(want.dens, got.dens)) << label << ": dens";
                EXPECT_FALSE(got.sums_done) << label;
                EXPECT_TRUE(SameValues(std::vector<double>(got.mean_sums.size(), -4.5), got.mean_sums)) << label;
                EXPECT_TRUE(SameValues(std::vector<double>(got.tau_sums.size(), -5.5), got.tau_sums)) << label;
            }
    }
}

// The exported routine still stores the distances on the fast path.
TEST(FastEStepLoopFlags, DistancesAreStoredByDefault) {
    const FCase c = kCases[1];
    const FInputs in = make_inputs(c);
    const FOutputs want = run_oracle(c, in);
    FOutputs got;
    for (int threads : mvmix_perf::thread_counts()) {
        mvmix_perf::with_setting(KernelSet::Best, threads, [&] { got = run(c, in, false); });
        EXPECT_TRUE(SameValues(want.dist, got.dist)) << threads << " threads";
        EXPECT_FALSE(got.sums_done);
        int positive = 0;
        for (double d : got.dist) positive += d > 0.0;
        EXPECT_EQ(positive, static_cast<int>(got.dist.size()));
    }
}

}  // namespace
