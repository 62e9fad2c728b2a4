// Weights with known labels: a classified row's posterior at its component is its weight, as every
// computed posterior is multiplied by the row's weight, so a constant weight w on every row gives
// the fit of unit weights (proportions summing to 1, the same means and matrices) and w times its
// log-likelihood; through mvfit_ and through the routines the fit is built from (estimates_, then
// loop_ with partial classification on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "mvmix.h"
#include "workflow/workflow_support.hpp"

using namespace fit_test;

namespace {

// Known labels on every fifth row of faithful (its two groups split at 3 minutes of eruption).
std::vector<std::int32_t> SomeKnown(const Table& t) {
    std::vector<std::int32_t> known(static_cast<std::size_t>(t.n), -1);
    for (std::int32_t i = 5; i <= t.n; i += 5) known[static_cast<std::size_t>(i - 1)] = t.at(i, 1) < 3.0 ? 1 : 2;
    return known;
}

double Sum(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

::testing::AssertionResult Close(const std::vector<double>& want, const std::vector<double>& got, double rel) {
    if (want.size() != got.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t q = 0; q < want.size(); ++q)
        if (!(std::fabs(want[q] - got[q]) <= rel * (1.0 + std::fabs(want[q]))))
            return ::testing::AssertionFailure() << "element " << q + 1 << ": " << want[q] << " vs " << got[q];
    return ::testing::AssertionSuccess();
}

// Constant weights of powers of two scale every sum exactly: the fit is the same bit for bit and
// only the log-likelihood is scaled. Other constants agree to rounding.
TEST(WeightedKnown, ConstantWeightsGiveTheFitOfUnitWeightsThroughMvfit) {
    const Table t = ReadData("faithful");
    Inputs in;
    in.known = SomeKnown(t);
    const Options o = Options{}.set(MVMIX_IOPT_KNOWN, 1).set(MVMIX_IOPT_WEIGHTS, 1);
    in.wt.assign(static_cast<std::size_t>(t.n), 1.0);
    for (std::int32_t ncov : {1, 2, 3, 4}) {
        SCOPED_TRACE("structure " + std::to_string(ncov));
        const Fit one = RunFit(t, 2, ncov, o, in);
        ASSERT_LE(one.ier, 0);
        EXPECT_NEAR(Sum(one.prop), 1.0, 1e-15);
        for (double w : {2.0, 0.5, 5.0, 0.3}) {
            SCOPED_TRACE("weight " + std::to_string(w));
            Inputs wi = in;
            wi.wt.assign(static_cast<std::size_t>(t.n), w);
            const Fit f = RunFit(t, 2, ncov, o, wi);
            ASSERT_EQ(f.ier, one.ier);
            EXPECT_NEAR(Sum(f.prop), 1.0, 1e-14);
            EXPECT_TRUE(Close(one.prop, f.prop, 1e-9));
            EXPECT_TRUE(Close(one.mu, f.mu, 1e-9));
            EXPECT_TRUE(Close(one.sigma, f.sigma, 1e-9));
            EXPECT_NEAR(f.loglik, w * one.loglik, 1e-9 * std::fabs(w * one.loglik));
            EXPECT_EQ(f.label, one.label);
            // A classified row's posterior at its component is its weight.
            for (std::int32_t i = 5; i <= t.n; i += 5) {
                const std::int32_t k = in.known[static_cast<std::size_t>(i - 1)];
                EXPECT_EQ(f.tau[static_cast<std::size_t>((i - 1) + (k - 1) * t.n)], w) << "row " << i;
                EXPECT_EQ(f.tau[static_cast<std::size_t>((i - 1) + (2 - k) * t.n)], 0.0) << "row " << i;
            }
            if (w == 2.0 || w == 0.5) {
                EXPECT_TRUE(mvmix_test::SameBits(one.mu, f.mu));
                EXPECT_TRUE(mvmix_test::SameBits(one.sigma, f.sigma));
                EXPECT_TRUE(mvmix_test::SameBits(one.prop, f.prop));
            }
        }
    }
}

// The same through estimates_ and loop_ (the EM loop without its final pass, so that the classified
// rows stay classified to the end).
struct LoopFit {
    std::vector<double> mu, sigma, sigmainv, dets, prop, tau;
    std::vector<std::int32_t> label;
    double loglik = 0.0;
    std::int32_t ier = -99;
};

LoopFit RunLoop(const Table& t, const std::vector<std::int32_t>& known, double w, std::int32_t ncov) {
    const std::int32_t n = t.n, p = t.p, g = 2, fixnull = 0;
    LoopFit r;
    const std::size_t gp = 2 * static_cast<std::size_t>(p), gpp = gp * static_cast<std::size_t>(p);
    r.mu.assign(gp, 0.0);
    r.sigma.assign(gpp, 0.0);
    r.sigmainv.assign(gpp, 0.0);
    r.dets.assign(2, 0.0);
    r.prop.assign(2, 0.0);
    r.tau.assign(static_cast<std::size_t>(n) * g, 0.0);
    r.label.assign(static_cast<std::size_t>(n), 0);
    std::vector<double> wt(static_cast<std::size_t>(n), w), dof(2, 0.0);
    // A rough starting grouping: below or above the median waiting time.
    for (std::int32_t i = 1; i <= n; ++i) r.label[static_cast<std::size_t>(i - 1)] = t.at(i, 2) < 70.0 ? 1 : 2;
    for (int k = 0; k < 44; ++k) store2_[k] = 0;
    store2_[MVMIX_SLOT_PARTIAL - 1] = 1;
    store2_[MVMIX_SLOT_TOLPAIR - 1] = 2;
    store2_[MVMIX_SLOT_UNIT - 1] = -1;
    std::int32_t ier = 0;
    estimates_(&n, &p, &g, t.x.data(), r.label.data(), wt.data(), &ncov, r.mu.data(), r.sigmainv.data(),
               r.sigma.data(), r.dets.data(), r.prop.data(), known.data(), &ier, &fixnull);
    EXPECT_EQ(ier, 0);
    const double tolrec[4] = {1e-10, 300.0, 1e-10, 300.0};
    ier = 0;
    loop_(&n, &p, &g, t.x.data(), r.mu.data(), r.sigmainv.data(), r.sigma.data(), r.dets.data(), r.prop.data(),
          &ncov, &ier, &r.loglik, r.label.data(), wt.data(), r.tau.data(), dof.data(), known.data(), tolrec,
          &fixnull);
    r.ier = ier;
    for (int k = 0; k < 44; ++k) store2_[k] = 0;
    return r;
}

TEST(WeightedKnown, ConstantWeightsGiveTheFitOfUnitWeightsThroughTheLoop) {
    const Table t = ReadData("faithful");
    const std::vector<std::int32_t> known = SomeKnown(t);
    for (std::int32_t ncov : {1, 2, 3, 4}) {
        SCOPED_TRACE("structure " + std::to_string(ncov));
        const LoopFit one = RunLoop(t, known, 1.0, ncov);
        ASSERT_EQ(one.ier, 0);
        EXPECT_NEAR(Sum(one.prop), 1.0, 1e-15);
        for (double w : {2.0, 5.0, 0.5, 0.3}) {
            SCOPED_TRACE("weight " + std::to_string(w));
            const LoopFit f = RunLoop(t, known, w, ncov);
            ASSERT_EQ(f.ier, 0);
            EXPECT_NEAR(Sum(f.prop), 1.0, 1e-14);
            EXPECT_TRUE(Close(one.prop, f.prop, 1e-9));
            EXPECT_TRUE(Close(one.mu, f.mu, 1e-9));
            EXPECT_TRUE(Close(one.sigma, f.sigma, 1e-9));
            EXPECT_NEAR(f.loglik, w * one.loglik, 1e-9 * std::fabs(w * one.loglik));
            EXPECT_EQ(f.label, one.label);
        }
    }
}

}  // namespace
