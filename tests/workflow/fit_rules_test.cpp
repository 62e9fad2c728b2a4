// The rules of the fitting workflow that are its own: the ranges that mvlimits_ gives are those the
// checks apply, what a fit reports it used, a covariance floor that lets degenerate columns fit,
// the final EM's iteration limit beyond loop_'s history and its stall rule.
#include <gtest/gtest.h>

#include <cmath>

#include "workflow/workflow_support.hpp"

using namespace fit_test;

namespace {

struct Limits {
    std::int32_t ilow[MVMIX_NIOPT] = {}, ihigh[MVMIX_NIOPT] = {}, seed = -1, threads = 0;
    double rhigh[MVMIX_NROPT] = {}, dofmax = 0.0;
};

Limits ReadLimits() {
    Limits l;
    mvlimits_(l.ilow, l.ihigh, l.rhigh, &l.seed, &l.dofmax, &l.threads);
    return l;
}

TEST(FitRules, TheRangesOfMvlimitsAreThoseTheChecksApply) {
    const Limits l = ReadLimits();
    EXPECT_EQ(l.seed, MVMIX_DEFAULT_SEED);
    EXPECT_EQ(l.dofmax, 300.0);
    EXPECT_EQ(l.threads, 256);
    EXPECT_EQ(l.ihigh[MVMIX_IOPT_MAX_ITER - 1], 100000);
    const Table t = ReadData("faithful");
    // Each entry with a range takes its ends and refuses one beyond either (0 is the default); a
    // reserved entry (no range) refuses any value but 0.
    for (int k = 1; k <= MVMIX_NIOPT; ++k) {
        SCOPED_TRACE(k);
        const std::int32_t low = l.ilow[k - 1], high = l.ihigh[k - 1];
        // Entries whose value asks for arrays or fixes the structure are checked elsewhere.
        if (k == MVMIX_IOPT_T || k == MVMIX_IOPT_WEIGHTS || k == MVMIX_IOPT_KNOWN || k == MVMIX_IOPT_FIXNULL ||
            k == MVMIX_IOPT_STARTS || k == MVMIX_IOPT_START_ROWS)
            continue;
        if (high == 0) {
            EXPECT_EQ(RunFit(t, 1, 2, Options{}.set(k, 1)).ier, MVMIX_FIT_BAD_ARGUMENT);
            continue;
        }
        EXPECT_LE(RunFit(t, 1, 2, Options{}.set(k, low)).ier, 0);
        EXPECT_LE(RunFit(t, 1, 2, Options{}.set(k, high)).ier, 0);
        const Fit above = RunFit(t, 1, 2, Options{}.set(k, high + 1));
        EXPECT_EQ(above.ier, MVMIX_FIT_BAD_ARGUMENT);
        EXPECT_EQ(above.info_at(MVMIX_INFO_OPTION), k);
    }
}

TEST(FitRules, AFitReportsTheSeedTheFloorAndTheDegreesOfFreedomItUsed) {
    const Table t = ReadData("faithful");
    Inputs in;
    in.seed = 77;
    in.dof = {500.0, 4.0};
    const Fit f = RunFit(t, 2, 2, Options{}.set(MVMIX_IOPT_T, 1).real(MVMIX_ROPT_REG, 0.25), in);
    ASSERT_LE(f.ier, 0);
    EXPECT_EQ(f.info_at(MVMIX_INFO_SEED), 77);
    EXPECT_EQ(f.rinfo_at(MVMIX_RINFO_REG), 0.25);
    EXPECT_EQ(f.rinfo_at(MVMIX_RINFO_DOF), 300.0);  // 500 acts as the ceiling, and is reported so
    // dof above the ceiling is the fit of the ceiling itself.
    in.dof = {300.0, 4.0};
    const Fit same = RunFit(t, 2, 2, Options{}.set(MVMIX_IOPT_T, 1).real(MVMIX_ROPT_REG, 0.25), in);
    EXPECT_TRUE(SameFit(f, same));
}

TEST(FitRules, AFloorLetsConstantAndDuplicatedColumnsFit) {
    Table t = ReadData("faithful");
    // faithful with a constant third column and a fourth equal to the first.
    Table w;
    w.n = t.n;
    w.p = 4;
    w.x.resize(static_cast<std::size_t>(w.n) * 4);
    for (std::int32_t i = 1; i <= t.n; ++i) {
        w.at(i, 1) = t.at(i, 1);
        w.at(i, 2) = t.at(i, 2);
        w.at(i, 3) = 7.5;
        w.at(i, 4) = t.at(i, 1);
    }
    EXPECT_EQ(RunFit(w, 2, 2).ier, MVMIX_FIT_CONSTANT_COLUMN);
    for (std::int32_t ncov : {1, 2, 3, 4}) {
        SCOPED_TRACE(ncov);
        const Fit f = RunFit(w, 2, ncov, Options{}.real(MVMIX_ROPT_REG, 1e-3));
        ASSERT_LE(f.ier, 0);
        EXPECT_TRUE(std::isfinite(f.loglik));
        // The constant column's variance is the floor itself; the duplicated pair's matrix is the
        // floored one (its determinant positive).
        for (std::int32_t k = 1; k <= 2; ++k) {
            EXPECT_NEAR(f.cov(4, k, 3, 3), 1e-3, 1e-12) << "component " << k;
            const double a = f.cov(4, k, 1, 1), b = f.cov(4, k, 4, 4), c = f.cov(4, k, 1, 4);
            EXPECT_GT(a * b - c * c, 0.0) << "component " << k;
        }
    }
}

TEST(FitRules, TheFinalEMRunsBeyondAThousandIterationsAndStopsOnAStall) {
    const Table t = ReadData("faithful");
    // The relative rule alone with a tolerance no change meets, on a fit whose EM creeps on for
    // thousands of iterations (eight unrestricted components on faithful): the limit, beyond
    // loop_'s 1000.
    const Options strict = Options{}.set(MVMIX_IOPT_STOP, 1).real(MVMIX_ROPT_TOL, 1e-300);
    const Fit longer = RunFit(t, 8, 2, Options{strict}.set(MVMIX_IOPT_MAX_ITER, 2000));
    ASSERT_LE(longer.ier, 0);
    EXPECT_EQ(longer.info_at(MVMIX_INFO_ITERATIONS), 2000);
    // The default rule stops the same fit once it has stalled, long before, at nearly the same
    // log-likelihood (within the stall: 1e-6 per row over 10 iterations, times the iterations).
    const Fit stalled = RunFit(t, 8, 2, Options{}.real(MVMIX_ROPT_TOL, 1e-300).set(MVMIX_IOPT_MAX_ITER, 2000));
    ASSERT_LE(stalled.ier, 0);
    EXPECT_LT(stalled.info_at(MVMIX_INFO_ITERATIONS), 2000);
    EXPECT_GE(stalled.info_at(MVMIX_INFO_ITERATIONS), 11);
    EXPECT_LE(stalled.loglik, longer.loglik + 1e-9);
    EXPECT_GT(stalled.loglik, longer.loglik - 1e-3 * t.n);
}

}  // namespace
