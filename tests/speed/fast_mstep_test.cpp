// The M-step, the weighted moments and the estimates of every kernel set and thread count against
// the independent plain-loop evaluation (support/steps_oracle.hpp), bit for bit: every covariance
// structure, t weights on and off, a held first component, an empty
// component (status 22), NaN and infinite posteriors or distances, and many shapes (p 1..12,
// g 1..6, n not a multiple of the lane counts).
#include <gtest/gtest.h>

#include "support/work_dir.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "speed/speed_cases.hpp"
#include "support/steps_oracle.hpp"

namespace {

using mvmix::KernelSet;
using mvmix_perf::kInf;
using mvmix_perf::kNaN;
using mvmix_perf::SameValues;

// The M-step can write notes: keep them in a directory of this test's own.
class FastMStep : public ::testing::Test {
protected:
    mvmix_test::ScopedWorkDir work_dir_;
};

// Bits that can be combined in MCase::special. make_inputs applies them after it has normalised
// the posteriors, so an altered row need no longer sum to 1.
enum Special : unsigned {
    kEmpty = 1u << 0,     // the last component's posteriors all 0: status 22
    kNanTau = 1u << 1,    // a NaN posterior
    kInfDist = 1u << 2,   // infinite and zero distances (t weights 0 and (p + dof) / dof)
    kNanData = 1u << 3,   // a NaN observation
    kZeroRows = 1u << 4,  // observations with a zero posterior row
};

struct MCase {
    const char* name;
    int n, p, g, ncov;
    bool t;  // store2_(7) = 1
    // Passed as an argument, separately from the store2_ switch set by t: with t true and tflag 0
    // the oracle's first weight is 1, which CasesReachTheirPaths checks.
    double tflag;
    int fixnull;
    unsigned special;
    std::uint64_t seed;
};

// Column-major arrays shared read-only by every run of a case: tau and dist hold observation j of
// component i at j + i * n, so with n = 33 the third observation of the second component is
// element 2 + 33 = 35.
struct MInputs {
    int n, p, g;
    std::vector<double> x, tau, dof, dist, mu, sigma, sigmainv, dets, prop;
    double sumwt = 0.0;
};

// Arrays the M-step updates in place. The member order matters, because run_mstep fills the struct
// by position.
struct MOutputs {
    std::vector<double> sigma, sigmainv, dets, mu, prop, uwt;
    std::int32_t ier = 0;
};

// Builds everything from the case's seed, so the oracle and all kernel runs see identical numbers.
// Only n, p, g, special and seed are read. The special bits index elements such as 0 and n - 1 and
// therefore need at least one observation; a case with n = 0 must leave special at 0.
MInputs make_inputs(const MCase& c) {
    mvmix_perf::Rng rng(c.seed);
    const int n = c.n, p = c.p, g = c.g;
    const mvmix_perf::Model m = mvmix_perf::random_model(rng, p, g, 2.0);
    // The initialisers follow the member order of MInputs; the two empty braces are tau and dist,
    // sized just below. The model is drawn before the data, and both before the posteriors, so
    // changing the order of the draws changes every case.
    MInputs in{n,          p,      g,     mvmix_perf::random_data(rng, m, n, 1.0), {}, m.dof, {}, m.mu, m.sigma,
               m.sigmainv, m.dets, m.prop};
    in.tau.resize(static_cast<std::size_t>(n) * g);
    in.dist.resize(in.tau.size());
    for (int j = 0; j < n; ++j) {
        double row = 0.0;
        // A product of two uniforms leans towards small values, which makes the posteriors of a
        // row uneven before the division brings their sum to about 1.
        for (int i = 0; i < g; ++i) row += (in.tau[j + i * n] = rng.uniform() * rng.uniform());
        for (int i = 0; i < g; ++i) in.tau[j + i * n] /= row;
        for (int i = 0; i < g; ++i) in.dist[j + i * n] = 20.0 * rng.uniform() * rng.uniform();
    }
    if (c.special & kEmpty)
        for (int j = 0; j < n; ++j) in.tau[j + (g - 1) * n] = 0.0;
    // The NaN goes into the second component when there is one: with n = 64 and g = 3 it is
    // element 32 + 64 = 96, the 33rd observation. With a single component it stays in the first
    // column.
    if (c.special & kNanTau) in.tau[n / 2 + (g > 1 ? n : 0)] = kNaN;
    // Both changes are in the first component: its first observation is infinitely far away and
    // its last sits on the mean. CasesReachTheirPaths relies on element 0 being the infinite one.
    if (c.special & kInfDist) {
        in.dist[0] = kInf;
        in.dist[n - 1] = 0.0;
    }
    if (c.special & kNanData) in.x[n / 3] = kNaN;
    // Observations 1, 8, 15 and so on, counted from 0, lose their whole row. With n = 111 the last
    // is 106, so 16 rows are zero.
    if (c.special & kZeroRows)
        for (int j = 1; j < n; j += 7)
            for (int i = 0; i < g; ++i) in.tau[j + i * n] = 0.0;
    // Summed last, so that the total reflects the special values set above. A NaN is unequal to
    // itself and counts as 0 here, which keeps sumwt finite in the NaN posterior case.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < g; ++i) in.sumwt += in.tau[j + i * n] == in.tau[j + i * n] ? in.tau[j + i * n] : 0.0;
    return in;
}

// Runs one M-step on fresh copies of the parameters, because the routine overwrites them; without
// the copies a second run would start from the first one's results. The oracle and mstep_ get the
// same values, the latter through pointers.
MOutputs run_mstep(const MCase& c, const MInputs& in, bool oracle = false) {
    const int n = in.n, p = in.p, g = in.g;
    // The weights start at -9.5, so an element that one path writes and the other leaves alone
    // shows up as a difference.
    MOutputs o{in.sigma, in.sigmainv, in.dets,
               in.mu,    in.prop,     std::vector<double>(static_cast<std::size_t>(n) * g, -9.5),
               0};
    // store2_ is global control state that outlives a call. Clearing all 44 slots first keeps the
    // settings of one case out of the next; the slot constants are 1-based, hence the - 1.
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    store2_[MVMIX_SLOT_T - 1] = c.t ? 1 : 0;
    store2_[MVMIX_SLOT_UNIT - 1] = 31;
    if (oracle) {
        steps_oracle::mstep(n, p, g, c.ncov, in.x.data(), o.sigma.data(), o.sigmainv.data(), o.dets.data(),
                            o.mu.data(), in.sumwt, o.prop.data(), in.tau.data(), in.dof.data(), in.dist.data(),
                            c.tflag, o.uwt.data(), o.ier, c.fixnull);
        return o;
    }
    mstep_(&n, &p, &g, &c.ncov, in.x.data(), o.sigma.data(), o.sigmainv.data(), o.dets.data(), o.mu.data(),
           &in.sumwt, o.prop.data(), in.tau.data(), in.dof.data(), in.dist.data(), &c.tflag, o.uwt.data(), &o.ier,
           &c.fixnull);
    return o;
}

// Uses EXPECT rather than ASSERT, so one failing run reports every array that differs and the
// loops carry on to the other settings.
void expect_same(const std::string& label, const MOutputs& want, const MOutputs& got) {
    EXPECT_EQ(want.ier, got.ier) << label;
    EXPECT_TRUE(SameValues(want.mu, got.mu)) << label << ": mu";
    EXPECT_TRUE(SameValues(want.sigma, got.sigma)) << label << ": sigma";
    EXPECT_TRUE(SameValues(want.sigmainv, got.sigmainv)) << label << ": sigmainv";
    EXPECT_TRUE(SameValues(want.dets, got.dets)) << label << ": dets";
    EXPECT_TRUE(SameValues(want.prop, got.prop)) << label << ": prop";
    EXPECT_TRUE(SameValues(want.uwt, got.uwt)) << label << ": uwt";
}

// Gives for example "n7 p2 g2 [avx2, 3 threads]", enough to rerun a failing combination by hand.
std::string label_of(const char* name, KernelSet set, int threads) {
    return std::string(name) + " [" + mvmix_perf::set_name(set) + ", " + std::to_string(threads) + " threads]";
}

// Columns are name, n, p, g, ncov, t, tflag, fixnull, special and seed. As the names show, ncov 1
// is pooled, 2 per component, 3 pooled diagonal and 4 diagonal per component; 7 lies outside
// these. Sizes such as 255 and 257 leave seven observations and one over after whole groups of
// eight. CasesReachTheirPaths finds some rows by name, so rename them in both places.
const MCase kCases[] = {
    {"n1 p1 g1", 1, 1, 1, 2, false, 1.0, 0, 0, 101},
    {"n7 p2 g2", 7, 2, 2, 2, false, 1.0, 0, 0, 102},
    {"n33 p3 g3", 33, 3, 3, 2, false, 1.0, 0, 0, 103},
    {"n129 p4 g4 pooled", 129, 4, 4, 1, false, 1.0, 0, 0, 104},
    {"n255 p5 g5 pooled diagonal", 255, 5, 5, 3, false, 1.0, 0, 0, 105},
    {"n257 p6 g6 diagonal", 257, 6, 6, 4, false, 1.0, 0, 0, 106},
    {"n501 p7 g3", 501, 7, 3, 2, false, 1.0, 0, 0, 107},
    {"n300 p8 g5", 300, 8, 5, 2, false, 1.0, 0, 0, 108},
    {"n211 p9 g6", 211, 9, 6, 2, false, 1.0, 0, 0, 109},
    {"n190 p10 g2", 190, 10, 2, 2, false, 1.0, 0, 0, 110},
    {"n150 p11 g1", 150, 11, 1, 2, false, 1.0, 0, 0, 111},
    {"n140 p12 g4", 140, 12, 4, 2, false, 1.0, 0, 0, 112},
    {"t weights", 333, 4, 3, 2, true, 1.0, 0, kInfDist, 113},
    {"t weights pooled", 97, 3, 5, 1, true, 1.0, 0, 0, 114},
    {"t switched on, tflag 0", 120, 3, 3, 2, true, 0.0, 0, 0, 115},
    {"t switched on, tflag NaN", 120, 3, 3, 2, true, kNaN, 0, 0, 116},
    {"held first component", 222, 3, 3, 2, false, 1.0, 1, 0, 117},
    {"held first component pooled t", 222, 3, 4, 1, true, 1.0, 1, 0, 118},
    {"empty component", 80, 2, 3, 2, false, 1.0, 0, kEmpty, 119},
    {"empty component t", 80, 2, 3, 2, true, 1.0, 0, kEmpty, 120},
    {"NaN posterior", 64, 3, 3, 2, false, 1.0, 0, kNanTau, 121},
    {"NaN observation", 64, 3, 2, 4, false, 1.0, 0, kNanData, 122},
    {"zero posterior rows", 111, 5, 4, 2, true, 1.0, 0, kZeroRows, 123},
    {"structure code 7", 50, 3, 3, 7, false, 1.0, 0, 0, 124},
    // More distinct variables than one covariance run buffers (64): the runs are cut.
    {"n90 p70 g2", 90, 70, 2, 2, false, 1.0, 0, 0, 125},
    {"n41 p66 g5 t weights", 41, 66, 5, 2, true, 1.0, 0, 0, 126},
    // Eight-lane element vectors: row groups 1-8, 9-16, ... padded past p; 56 variables are the
    // most whose tiles by elements fit a run's slots, 57 go by components.
    {"n70 p29 g3", 70, 29, 3, 2, false, 1.0, 0, 0, 127},
    {"n40 p56 g2 t weights", 40, 56, 2, 2, true, 1.0, 0, 0, 128},
    {"n40 p57 g2", 40, 57, 2, 2, false, 1.0, 0, 0, 129},
};

TEST_F(FastMStep, MatchesOracleBitForBit) {
    for (const MCase& c : kCases) {
        const MInputs in = make_inputs(c);
        // The oracle's result does not depend on the kernel set or thread count, so it is computed
        // once per case, outside with_setting.
        const MOutputs want = run_mstep(c, in, true);
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                MOutputs got;
                // with_setting discards what the body returns, so the result leaves through the
                // captured variable. The comparison runs after the defaults are back.
                mvmix_perf::with_setting(set, threads, [&] { got = run_mstep(c, in); });
                expect_same(label_of(c.name, set, threads), want, got);
            }
    }
}

// Every layout of the covariance sums (components side by side, or each component's elements side by
// side where the kernels have element lanes) gives the bits of the oracle, alone and split over
// threads; the chosen layout is what the test above runs.
TEST_F(FastMStep, CovarianceLayoutsMatchOracle) {
    for (const MCase& c : kCases) {
        const MInputs in = make_inputs(c);
        const MOutputs want = run_mstep(c, in, true);
        for (int layout : {mvmix::MomentSplit::kByComponents, mvmix::MomentSplit::kByElements})
            for (KernelSet set : mvmix_perf::fast_sets())
                for (int threads : {1, 3, 8}) {
                    MOutputs got;
                    mvmix_perf::with_setting(set, threads, [&] {
                        // The split is read inside the body because with more than one thread
                        // with_setting installs its own, with small chunks; only the layout is
                        // changed on top of that. Set before the call, the layout would be lost in
                        // the threaded runs. with_setting puts the earlier split back afterwards,
                        // so the forced layout does not reach later runs.
                        mvmix::MomentSplit split = mvmix::moment_split();
                        split.covariance_layout = layout;
                        mvmix::set_moment_split(split);
                        got = run_mstep(c, in);
                    });
                    expect_same(label_of(c.name, set, threads) + (layout == mvmix::MomentSplit::kByComponents
                                                                      ? " by components"
                                                                      : " by elements"),
                                want, got);
                }
    }
}

// Checks the inputs rather than the kernels: a bit-for-bit match proves little if a special case
// never triggers the branch it was written for. The oracle alone is enough for this.
TEST_F(FastMStep, CasesReachTheirPaths) {
    for (const MCase& c : kCases) {
        const MInputs in = make_inputs(c);
        const MOutputs o = run_mstep(c, in, true);
        const std::string name = c.name;
        // rfind with position 0 is a prefix test, so it covers both "empty component" and "empty
        // component t".
        if (name.rfind("empty component", 0) == 0) EXPECT_EQ(o.ier, 22) << name;
        if (name == "t weights") EXPECT_NE(o.uwt[0], 1.0) << name;
        // The weights were filled with -9.5 beforehand, so a 1 here was written by the routine.
        if (name == "t switched on, tflag 0") EXPECT_EQ(o.uwt[0], 1.0) << name;
        if (name == "n33 p3 g3") EXPECT_EQ(o.ier, 0) << name;
    }
}

// Weighted moments on their own (lcal_), with extra weights and the held first component.
TEST_F(FastMStep, WeightedMomentsMatchOracle) {
    struct LCase {
        const char* name;
        int n, p, g, fixnull;
        std::uint64_t seed;
    };
    const LCase cases[] = {{"n13 p1 g1", 13, 1, 1, 0, 201},
                           {"n300 p3 g3", 300, 3, 3, 0, 202},
                           {"n257 p6 g5 held", 257, 6, 5, 1, 203},
                           {"n99 p12 g6", 99, 12, 6, 0, 204},
                           {"no observation: every sum +0", 0, 3, 5, 0, 205},
                           {"n50 p70 g3", 50, 70, 3, 0, 206}};
    for (const LCase& c : cases) {
        // The structure, t and tflag entries are only fillers, as make_inputs does not read them
        // and lcal_ does not take them.
        const MCase m{c.name, c.n, c.p, c.g, 2, false, 1.0, c.fixnull, 0, c.seed};
        const MInputs in = make_inputs(m);
        // make_inputs starts its generator from the same seed; the offset keeps the extra weights
        // from repeating the draws behind the model.
        mvmix_perf::Rng rng(c.seed + 7);
        std::vector<double> uwt(in.tau.size()), sumtau(c.g, 0.0), sumtu(c.g, 0.0);
        for (auto& u : uwt) u = rng.uniform(0.1, 2.0);
        // lcal_ takes the sums of the posteriors and of the weighted posteriors as inputs.
        // Computing them once here gives both paths the same divisors, so a difference can only
        // come from the moments themselves.
        for (int i = 0; i < c.g; ++i)
            for (int j = 0; j < c.n; ++j) {
                sumtau[i] += in.tau[j + i * c.n];
                sumtu[i] += in.tau[j + i * c.n] * uwt[j + i * c.n];
            }
        // Refills both outputs before each run, so that nothing carries over and unwritten
        // elements are compared too. With g = 5 and p = 6 there are 30 means and 180 matrix
        // elements.
        auto run = [&](std::vector<double>& mu, std::vector<double>& sigma, bool oracle) {
            mu.assign(static_cast<std::size_t>(c.g) * c.p, -1.5);
            sigma.assign(static_cast<std::size_t>(c.g) * c.p * c.p, -2.5);
            if (oracle)
                steps_oracle::lcal(c.n, c.p, c.g, in.x.data(), in.tau.data(), mu.data(), sumtau.data(),
                                   sumtu.data(), sigma.data(), uwt.data(), c.fixnull);
            else
                lcal_(&c.n, &c.p, &c.g, in.x.data(), in.tau.data(), mu.data(), sumtau.data(), sumtu.data(),
                      sigma.data(), uwt.data(), &c.fixnull);
        };
        std::vector<double> mu0, s0;
        run(mu0, s0, true);
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                std::vector<double> mu1, s1;
                mvmix_perf::with_setting(set, threads, [&] { run(mu1, s1, false); });
                EXPECT_TRUE(SameValues(mu0, mu1)) << label_of(c.name, set, threads) << ": mu";
                EXPECT_TRUE(SameValues(s0, s1)) << label_of(c.name, set, threads) << ": sigma";
            }
    }
}

// Estimates from a hard grouping (estimates_) use the same moments: every structure, weights, a
// label outside 1..g and a held first component.
TEST_F(FastMStep, EstimatesMatchOracle) {
    struct GCase {
        const char* name;
        int n, p, g, ncov, fixnull;
        std::uint64_t seed;
    };
    const GCase cases[] = {{"n40 p2 g2 per component", 40, 2, 2, 2, 0, 301},
                           {"n301 p4 g3 pooled", 301, 4, 3, 1, 0, 302},
                           {"n257 p6 g5 diagonal held", 257, 6, 5, 4, 1, 303},
                           {"n199 p11 g6 pooled diagonal", 199, 11, 6, 3, 0, 304}};
    for (const GCase& c : cases) {
        const MCase m{c.name, c.n, c.p, c.g, c.ncov, false, 1.0, c.fixnull, 0, c.seed};
        // Only the observations are used from these inputs; the grouping and weights are made
        // below.
        const MInputs in = make_inputs(m);
        mvmix_perf::Rng rng(c.seed + 11);
        std::vector<double> wt(c.n);
        std::vector<std::int32_t> label0(c.n), known(c.n, -1);
        for (int j = 0; j < c.n; ++j) {
            wt[j] = rng.uniform(0.5, 2.0);
            // Labels cycle through 1..g, except that every 17th observation, starting at index 5,
            // gets g + 3. With n = 40 and g = 2, observations 5, 22 and 39 get label 5 and the
            // other 37 alternate between 1 and 2.
            label0[j] = j % 17 == 5 ? c.g + 3 : 1 + j % c.g;
        }
        struct Out {
            std::vector<double> mu, sigmainv, sigma, dets, prop;
            std::vector<std::int32_t> label;
            std::int32_t ier = 0;
        };
        // Each run starts from its own copy of label0, since the routine may change the labels;
        // the copy it leaves behind is compared as well.
        auto run = [&](bool oracle) {
            Out o{std::vector<double>(static_cast<std::size_t>(c.g) * c.p, -1.0),
                  std::vector<double>(static_cast<std::size_t>(c.g) * c.p * c.p, -2.0),
                  std::vector<double>(static_cast<std::size_t>(c.g) * c.p * c.p, -3.0),
                  std::vector<double>(c.g, -4.0),
                  std::vector<double>(c.g, -5.0),
                  label0,
                  0};
            for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
            if (oracle)
                steps_oracle::estimates(c.n, c.p, c.g, in.x.data(), o.label.data(), wt.data(), c.ncov, o.mu.data(),
                                        o.sigmainv.data(), o.sigma.data(), o.dets.data(), o.prop.data(),
                                        known.data(), o.ier, c.fixnull);
            else
                estimates_(&c.n, &c.p, &c.g, in.x.data(), o.label.data(), wt.data(), &c.ncov, o.mu.data(),
                           o.sigmainv.data(), o.sigma.data(), o.dets.data(), o.prop.data(), known.data(), &o.ier,
                           &c.fixnull);
            return o;
        };
        const Out want = run(true);
        // Guards against a hollow match in which both paths stop early with the same error status.
        EXPECT_EQ(want.ier, 0) << c.name;
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                Out got;
                mvmix_perf::with_setting(set, threads, [&] { got = run(false); });
                const std::string label = label_of(c.name, set, threads);
                EXPECT_EQ(want.ier, got.ier) << label;
                EXPECT_TRUE(SameValues(want.mu, got.mu)) << label << ": mu";
                EXPECT_TRUE(SameValues(want.sigma, got.sigma)) << label << ": sigma";
                EXPECT_TRUE(SameValues(want.sigmainv, got.sigmainv)) << label << ": sigmainv";
                EXPECT_TRUE(SameValues(want.dets, got.dets)) << label << ": dets";
                EXPECT_TRUE(SameValues(want.prop, got.prop)) << label << ": prop";
                EXPECT_EQ(want.label, got.label) << label << ": label";
            }
    }
}

}  // namespace
