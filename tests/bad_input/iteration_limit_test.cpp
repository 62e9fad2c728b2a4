// Iteration limits above 1000, below 1, infinite or NaN are clamped in floating point before the
// integer conversion (above 1000 or NaN: 1000; below 1: 1), and estep_ rejects an iteration number
// below 1 (ier = 1, nothing written).
//
// The loop runs with a NaN tolerance, so the relative-change rule never holds and only the limit ends
// it; each clamped limit must then give bit for bit the fit of the limit it is clamped to.
#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

struct LoopRun {
    Problem P, initial;
    std::int32_t ier = 0;
    double loglik = 0.0;
    LoopRun(double limit, bool second_pair) : P(12, 2, 2), initial(12, 2, 2) {
        // Both components start near the mean of the data: EM separates them very slowly, so the fit
        // is still moving after 1000 iterations.
        for (int k = 1; k <= 2; ++k) {
            double mean = 0.0;
            for (int i = 1; i <= 12; ++i) mean = mean + P.x[at2(i, k, 12)];
            mean = mean / 12.0;
            P.mu[at2(1, k, 2)] = mean + 0.125;
            P.mu[at2(2, k, 2)] = mean - 0.0625;
        }
        P.tolrec = second_pair ? Exact<double>{0.5, 1.0, kNaN, limit} : Exact<double>{kNaN, limit, 0.5, 1.0};
        initial = P;
        reset_control();
        slot(MVMIX_SLOT_UNIT) = -1;
        if (second_pair) slot(MVMIX_SLOT_TOLPAIR) = 1;
        // One shared matrix: no component can collapse onto a few observations in 1000 iterations.
        const std::int32_t ncov = 1, fixnull = 0;
        loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
              P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
              P.known.data(), P.tolrec.data(), &fixnull);
        reset_control();
    }
};

::testing::AssertionResult SameFit(const LoopRun& want, const LoopRun& got) {
    if (want.ier != got.ier) return ::testing::AssertionFailure() << "ier " << want.ier << " vs " << got.ier;
    if (!SameBits(want.loglik, got.loglik)) return SameBits(want.loglik, got.loglik) << " (loglik)";
    for (auto [name, a, b] :
         {std::tuple{"mu", &want.P.mu, &got.P.mu}, std::tuple{"sigma", &want.P.sigma, &got.P.sigma},
          std::tuple{"sigmainv", &want.P.sigmainv, &got.P.sigmainv}, std::tuple{"dets", &want.P.dets, &got.P.dets},
          std::tuple{"prop", &want.P.prop, &got.P.prop}, std::tuple{"tau", &want.P.tau, &got.P.tau}}) {
        ::testing::AssertionResult r = SameBits(a->values(), b->values());
        if (!r) return r << " (" << name << ")";
    }
    return SameInts(want.P.label.values(), got.P.label) << " (label)";
}

struct LimitCase {
    const char* name;
    double limit;
};

TEST(IterationLimit, AboveTheHistoryOrNaNRunsTo1000) {
    const LimitCase cases[] = {{"1001", 1001.0}, {"1000.5", 1000.5}, {"1e9", 1e9}, {"2^31", 2147483648.0},
                               {"1e308", 1e308}, {"+inf", kInf},     {"NaN", kNaN}};
    for (bool second : {false, true}) {
        const LoopRun ref(1000.0, second);
        ASSERT_EQ(ref.ier, 0);
        // The fit is still moving at the end, so the limit shows in the result.
        const LoopRun short_run(999.0, second);
        ASSERT_FALSE(SameBits(ref.P.mu.values(), short_run.P.mu.values())) << "the fit settled before 1000";
        for (const LimitCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (second ? ", second pair" : ", first pair"));
            EXPECT_TRUE(SameFit(ref, LoopRun(c.limit, second)));
        }
    }
}

TEST(IterationLimit, BelowOneRunsOneEstep) {
    const LimitCase cases[] = {{"0.999", 0.999},
                               {"0.5", 0.5},
                               {"+0", 0.0},
                               {"-0", -0.0},
                               {"1e-300", 1e-300},
                               {"-1", -1.0},
                               {"-2^31 - 1", -2147483649.0},
                               {"-1e308", -1e308},
                               {"-inf", -kInf}};
    for (bool second : {false, true}) {
        const LoopRun ref(1.0, second);
        ASSERT_EQ(ref.ier, 0);
        // One E-step and no M-step: the parameters are the initial ones.
        EXPECT_TRUE(SameBits(ref.initial.mu.values(), ref.P.mu.values()));
        EXPECT_TRUE(SameBits(ref.initial.sigma.values(), ref.P.sigma.values()));
        EXPECT_TRUE(SameBits(ref.initial.prop.values(), ref.P.prop.values()));
        EXPECT_FALSE(SameFit(ref, LoopRun(2.0, second))) << "a limit of 2 runs an M-step";
        for (const LimitCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (second ? ", second pair" : ", first pair"));
            EXPECT_TRUE(SameFit(ref, LoopRun(c.limit, second)));
        }
    }
}

TEST(IterationLimit, FractionsTruncateTowardZero) {
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second pair" : "first pair");
        EXPECT_TRUE(SameFit(LoopRun(7.0, second), LoopRun(7.9, second)));
        EXPECT_TRUE(SameFit(LoopRun(999.0, second), LoopRun(999.99, second)));
    }
}

TEST(EstepIteration, BelowOneIsRejected) {
    const std::int32_t iters[] = {0, -1, kIntMin};
    for (int t = 0; t <= 1; ++t) {
        for (std::int32_t iter : iters) {
            SCOPED_TRACE("iter = " + std::to_string(iter) + (t ? ", t components" : ""));
            reset_control();
            slot(MVMIX_SLOT_T) = t;
            slot(MVMIX_SLOT_DENSITIES) = 1;
            Problem P(4, 2, 2);
            P.dof[0] = 400.0;
            Exact<double> llhist(1);
            std::int32_t ier = 0;
            Watch w = P.WatchAll();
            w.add("llhist", llhist);
            estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(),
                   P.wt.data(), P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter,
                   P.dist.data(), &ier);
            EXPECT_EQ(ier, 1);
            EXPECT_TRUE(w.Unchanged());
        }
    }
    reset_control();
}

}  // namespace
