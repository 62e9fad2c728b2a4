// Whole EM loops of every kernel set and thread count against the independent plain-loop evaluation
// (support/steps_oracle.hpp): all outputs of loop_ bit for bit, for normal and t components, every covariance structure, partial
// classification with the final pass, the Aitken rule, weights and a held first component.
#include <gtest/gtest.h>

#include "support/work_dir.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/threads.hpp"
#include "speed/speed_cases.hpp"
#include "support/steps_oracle.hpp"

namespace {

using mvmix::KernelSet;
using mvmix_perf::SameValues;

class FastLoop : public ::testing::Test {
protected:
    mvmix_test::ScopedWorkDir work_dir_;
};

struct LCase {
    const char* name;
    int n, p, g, ncov;
    bool t;
    bool partial;  // known labels for a tenth of the observations, store2_(9) = 1 (final pass)
    bool aitken;   // store2_(21) = -1
    bool weights;  // weights other than 1
    int fixnull;
    double limit;
    std::uint64_t seed;
};

struct LOutputs {
    std::vector<double> mu, sigmainv, sigma, dets, prop, tau, dof;
    std::vector<std::int32_t> label;
    double loglik = 0.0;
    std::int32_t ier = 0, partial_after = 0;
};

struct LInputs {
    std::vector<double> x, wt, mu, sigma, sigmainv, dets, prop, dof;
    std::vector<std::int32_t> known;
};

LInputs make_inputs(const LCase& c) {
    mvmix_perf::Rng rng(c.seed);
    const mvmix_perf::Model truth = mvmix_perf::random_model(rng, c.p, c.g, 2.5);
    LInputs in;
    in.x = mvmix_perf::random_data(rng, truth, c.n, 1.0);
    in.wt.assign(c.n, 1.0);
    if (c.weights)
        for (auto& w : in.wt) w = rng.uniform(0.25, 2.0);
    in.known.assign(c.n, -1);
    if (c.partial)
        for (int j = 0; j < c.n; j += 10) in.known[j] = 1 + rng.below(c.g);
    // Start: means moved off the truth, identity-like covariance matrices, equal proportions.
    in.mu = truth.mu;
    for (auto& v : in.mu) v += 0.5 * rng.normal();
    in.sigma.assign(static_cast<std::size_t>(c.g) * c.p * c.p, 0.0);
    for (int i = 0; i < c.g; ++i)
        for (int k = 0; k < c.p; ++k) in.sigma[i + k * c.g + k * c.g * c.p] = 1.0 + 0.25 * i;
    in.sigmainv = in.sigma;
    in.dets.assign(c.g, 0.0);
    std::int32_t ier = 0, nullity = 0;
    gdet_(&c.p, &c.g, in.sigma.data(), in.sigmainv.data(), in.dets.data(), &ier, &nullity);
    in.prop.assign(c.g, 1.0 / c.g);
    in.dof.assign(c.g, 0.0);
    for (int i = 0; i < c.g; ++i) in.dof[i] = 4.0 + 3.0 * i;
    return in;
}

LOutputs run_loop(const LCase& c, const LInputs& in, bool oracle = false) {
    LOutputs o{in.mu,    in.sigmainv,
               in.sigma, in.dets,
               in.prop,  std::vector<double>(static_cast<std::size_t>(c.n) * c.g, -1.0),
               in.dof,   std::vector<std::int32_t>(c.n, -5),
               0.0,      0,
               0};
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    store2_[MVMIX_SLOT_T - 1] = c.t ? 1 : 0;
    store2_[MVMIX_SLOT_PARTIAL - 1] = c.partial ? 1 : 0;
    store2_[MVMIX_SLOT_TOLPAIR - 1] = c.partial ? 1 : 2;
    store2_[MVMIX_SLOT_AITKEN - 1] = c.aitken ? -1 : 0;
    store2_[MVMIX_SLOT_UNIT - 1] = 31;
    const double tolrec[4] = {c.aitken ? 1e-9 : 0.0, c.limit, c.aitken ? 1e-9 : 0.0, c.limit};
    if (oracle)
        steps_oracle::loop(c.n, c.p, c.g, in.x.data(), o.mu.data(), o.sigmainv.data(), o.sigma.data(),
                           o.dets.data(), o.prop.data(), c.ncov, o.ier, o.loglik, o.label.data(), in.wt.data(),
                           o.tau.data(), o.dof.data(), in.known.data(), tolrec, c.fixnull);
    else
        loop_(&c.n, &c.p, &c.g, in.x.data(), o.mu.data(), o.sigmainv.data(), o.sigma.data(), o.dets.data(),
              o.prop.data(), &c.ncov, &o.ier, &o.loglik, o.label.data(), in.wt.data(), o.tau.data(), o.dof.data(),
              in.known.data(), tolrec, &c.fixnull);
    o.partial_after = store2_[MVMIX_SLOT_PARTIAL - 1];
    return o;
}

void expect_same(const std::string& label, const LOutputs& want, const LOutputs& got) {
    EXPECT_EQ(want.ier, got.ier) << label;
    EXPECT_EQ(want.partial_after, got.partial_after) << label;
    EXPECT_TRUE(SameValues(&want.loglik, &got.loglik, 1)) << label << ": loglik";
    EXPECT_TRUE(SameValues(want.mu, got.mu)) << label << ": mu";
    EXPECT_TRUE(SameValues(want.sigma, got.sigma)) << label << ": sigma";
    EXPECT_TRUE(SameValues(want.sigmainv, got.sigmainv)) << label << ": sigmainv";
    EXPECT_TRUE(SameValues(want.dets, got.dets)) << label << ": dets";
    EXPECT_TRUE(SameValues(want.prop, got.prop)) << label << ": prop";
    EXPECT_TRUE(SameValues(want.tau, got.tau)) << label << ": tau";
    EXPECT_TRUE(SameValues(want.dof, got.dof)) << label << ": dof";
    EXPECT_EQ(want.label, got.label) << label << ": label";
}

const LCase kCases[] = {
    {"normal per component", 1500, 3, 3, 2, false, false, false, false, 0, 25, 301},
    {"normal pooled", 700, 4, 4, 1, false, false, false, true, 0, 20, 302},
    {"normal pooled diagonal", 655, 5, 2, 3, false, false, false, false, 0, 15, 303},
    {"normal diagonal", 901, 6, 5, 4, false, false, false, false, 1, 15, 304},
    {"t components", 1203, 2, 3, 2, true, false, false, false, 0, 20, 305},
    {"partial classification with the final pass", 1000, 3, 4, 2, false, true, false, false, 0, 20, 306},
    {"t partial classification", 613, 4, 3, 2, true, true, false, true, 0, 15, 307},
    {"Aitken rule", 2049, 2, 2, 2, false, false, true, false, 0, 200, 308},
    {"wide p", 333, 12, 2, 2, false, false, false, false, 0, 8, 309},
    {"six components", 1777, 2, 6, 2, false, false, false, false, 0, 12, 310},
    {"single component", 257, 3, 1, 2, false, false, false, false, 0, 5, 311},
};

TEST_F(FastLoop, MatchesOracleAtEveryThreadCount) {
    for (const LCase& c : kCases) {
        const LInputs in = make_inputs(c);
        const LOutputs want = run_loop(c, in, true);
        EXPECT_LE(want.ier, 0) << c.name << ": the oracle's fit failed, so the case proves little";
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : mvmix_perf::thread_counts()) {
                LOutputs got;
                mvmix_perf::with_setting(set, threads, [&] { got = run_loop(c, in); });
                expect_same(std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                std::to_string(threads) + " threads]",
                            want, got);
            }
    }
}

// On one thread, a loop whose x and tau are too large for the cache streams tau and takes the
// M-step's first sums from each block's own copy of its posteriors (classified rows and the final
// pass included): the same bits. Every case is taken as too large here.
TEST_F(FastLoop, MatchesOracleWithStreamedPosteriors) {
    for (const LCase& c : kCases) {
        const LInputs in = make_inputs(c);
        const LOutputs want = run_loop(c, in, true);
        for (KernelSet set : mvmix_perf::fast_sets()) {
            LOutputs got;
            mvmix_perf::with_setting(set, 1, [&] {
                mvmix::MomentSplit split = mvmix::moment_split();
                split.stream_tau_bytes = 0;
                mvmix::set_moment_split(split);
                got = run_loop(c, in);
            });
            expect_same(std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", streamed tau]", want, got);
        }
    }
}

// Changing the thread count between calls of the same process gives the same fit, and the count is
// clamped to 1..256.
TEST_F(FastLoop, ThreadCountBetweenCalls) {
    const LCase& c = kCases[0];
    const LInputs in = make_inputs(c);
    LOutputs first, second;
    mvmix_perf::with_setting(KernelSet::Best, 8, [&] { first = run_loop(c, in); });
    mvmix_perf::with_setting(KernelSet::Best, 3, [&] { second = run_loop(c, in); });
    expect_same("8 then 3 threads", first, second);

    const std::int32_t values[] = {0, -4, 1, 7, 256, 1000};
    const int want[] = {1, 1, 1, 7, 256, 256};
    for (int k = 0; k < 6; ++k) {
        setthreads_(&values[k]);
        EXPECT_EQ(mvmix::worker_threads(), want[k]) << "setthreads_(" << values[k] << ")";
    }
    const std::int32_t one = 1;
    setthreads_(&one);
}

// The pool runs every part exactly once, on as many threads as asked, including more parts than
// processors.
TEST(ThreadPool, RunsEveryPartOnce) {
    for (int count : {1, 2, 3, 8, 40}) {
        std::vector<int> hits(count, 0);
        auto part = [&](int t) { hits[t] += 1; };
        for (int round = 0; round < 50; ++round) mvmix::run_parts(count, part);
        for (int t = 0; t < count; ++t) EXPECT_EQ(hits[t], 50) << count << " parts, part " << t;
    }
}

// Jobs of different part counts back to back, the parts of uneven length: no part of one job runs
// under another (a worker late for a job must not take a part of the next), each part runs once and
// its writes are seen by the caller when the job returns, and nested splits still run in place.
TEST(ThreadPool, BackToBackJobsOfEveryCountKeepTheirParts) {
    const int counts[] = {2, 15, 3, 40, 1, 8, 5};
    std::vector<int> seen(64, 0);
    for (int round = 0; round < 700; ++round) {
        const int count = counts[round % 7];
        std::atomic<int> wrong{0};
        auto part = [&](int t) {
            if (t < 0 || t >= count) wrong.fetch_add(1);
            volatile double x = 0.0;
            for (int i = 0; i < (t * 37 + round) % 200; ++i) x = x + 1.0;
            // (A job of one part runs on the caller as it is, not as a part: its split is a job.)
            std::atomic<int> inner{0};
            auto nested = [&](int) { inner.fetch_add(1); };
            mvmix::run_parts(2, nested);
            seen[static_cast<std::size_t>(t)] = round * 64 + t + (inner.load() == 2 ? 0 : 100000);
        };
        mvmix::run_parts(count, part);
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
        for (int t = 0; t < count; ++t)
            ASSERT_EQ(seen[static_cast<std::size_t>(t)], round * 64 + t) << "round " << round << ", part " << t;
    }
}

}  // namespace
