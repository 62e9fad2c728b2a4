// NaN, infinite or huge data and parameters follow IEEE arithmetic through the steps as written (no
// pre-scan, no new status; labels stay within 0..g and every loop is bounded), and zero or negative
// weights get the documented behaviour.
#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

class NonFinite : public ::testing::Test {
protected:
    void SetUp() override {
        reset_control();
        slot(MVMIX_SLOT_UNIT) = -1;
    }
    void TearDown() override { reset_control(); }
};

struct EstepRun {
    Problem P;
    Exact<double> llhist{0.0};
    std::int32_t ier = 0;
    EstepRun(std::int32_t n, std::int32_t g) : P(n, 2, g) {}
    void Run() {
        const std::int32_t iter = 1;
        estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(),
               P.wt.data(), P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter,
               P.dist.data(), &ier);
    }
};

TEST_F(NonFinite, EstepNonFiniteObservationGivesNaNRow) {
    // With the diagonal inverses, an infinite deviation meets an off-diagonal 0: inf * 0 is NaN, so an
    // infinite coordinate gives a NaN distance just like a NaN one. The row's log densities are NaN,
    // the maximum and the sum ignore nothing (NaN > 0 is false), dens(j, g+1) keeps its content and
    // the posteriors and the log-likelihood are NaN.
    slot(MVMIX_SLOT_DENSITIES) = 1;
    EstepRun ref(6, 2);
    ref.P.x[at2(3, 1, 6)] = 0.5;
    ref.Run();
    ASSERT_EQ(ref.ier, 0);
    for (double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(HexOf(bad));
        EstepRun e(6, 2);
        e.P.x[at2(3, 1, 6)] = bad;
        const double sentinel = e.P.dens[at2(3, 3, 6)];
        e.Run();
        EXPECT_EQ(e.ier, 0);
        for (int j = 1; j <= 6; ++j)
            for (int i = 1; i <= 3; ++i) {
                const double got = e.P.dens[at2(j, i, 6)];
                if (j != 3) {
                    EXPECT_TRUE(SameBits(ref.P.dens[at2(j, i, 6)], got)) << "dens(" << j << "," << i << ")";
                    if (i <= 2) {
                        EXPECT_TRUE(SameBits(ref.P.tau[at2(j, i, 6)], e.P.tau[at2(j, i, 6)]));
                        EXPECT_TRUE(SameBits(ref.P.dist[at2(j, i, 6)], e.P.dist[at2(j, i, 6)]));
                    }
                } else if (i == 3) {
                    EXPECT_TRUE(SameBits(sentinel, got)) << "dens(3,3) keeps its content";
                } else {
                    EXPECT_TRUE(std::isnan(got));
                    EXPECT_TRUE(std::isnan(e.P.tau[at2(3, i, 6)]));
                    EXPECT_TRUE(std::isnan(e.P.dist[at2(3, i, 6)]));
                }
            }
        EXPECT_TRUE(std::isnan(e.llhist[0]));
    }
}

TEST_F(NonFinite, EstepHugeObservationIsBeyondTheDistanceLimit) {
    // x(3,.) = (1e308, -1e308): the squared deviation overflows to +inf (the cross terms are exact
    // zeros), beyond 175, so both log densities are the floor -175, log(prop) - 175 stays below the
    // floored maximum -175, and each posterior is exp((log(0.5) - 175) + 175) / S.
    slot(MVMIX_SLOT_DENSITIES) = 1;
    EstepRun e(6, 2);
    e.P.x[at2(3, 1, 6)] = 1e308;
    e.P.x[at2(3, 2, 6)] = -1e308;
    e.Run();
    EXPECT_EQ(e.ier, 0);
    const double shifted = std::exp((std::log(0.5) + -175.0) - -175.0);
    const double s = 0.0 + shifted + shifted;
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(SameBits(kInf, e.P.dist[at2(3, i, 6)]));
        EXPECT_TRUE(SameBits(std::exp(-175.0), e.P.dens[at2(3, i, 6)]));
        EXPECT_TRUE(SameBits((shifted / s) * 1.0, e.P.tau[at2(3, i, 6)]));
    }
    EXPECT_TRUE(SameBits(std::log(s) + -175.0, e.P.dens[at2(3, 3, 6)]));
    // The log-likelihood adds log(S) + M of every observation in order, with unit weights.
    double ll = 0.0;
    for (int j = 1; j <= 6; ++j) ll = ll + e.P.dens[at2(j, 3, 6)] * 1.0;
    EXPECT_TRUE(SameBits(ll, e.llhist[0]));
}

TEST_F(NonFinite, EstepNegativeAndZeroWeightsScaleThePosteriors) {
    // One component: the posterior before the weight is exp(0) / 1 = 1 (or x / x = 1 below the floor),
    // so tau(j,1) is the weight itself, and the log-likelihood adds (log S + M) times the weight.
    EstepRun e(6, 1);
    e.P.wt = Exact<double>{-1.0, -0.5, 0.0, 2.0, -3.0, 1e-300};
    e.Run();
    EXPECT_EQ(e.ier, 0);
    EXPECT_TRUE(SameBits(e.P.wt.values(), e.P.tau.values()));
    double ll = 0.0;
    for (int j = 1; j <= 6; ++j) ll = ll + e.P.dens[at2(j, 2, 6)] * e.P.wt[j - 1];
    EXPECT_TRUE(SameBits(ll, e.llhist[0]));
}

struct GdetCase {
    const char* name;
    double s11, s12, s22;
    std::int32_t ier, nullity;
};

TEST_F(NonFinite, GdetFollowsIeeeArithmetic) {
    // NaN: no comparison holds, the factor and inverse are NaN, the determinant is NaN (not 0), status 0.
    // diag(1e308, 1e308): eta = 1e154 * 1e-6, the rounding bound (s eta)^2 overflows, so every pivot is
    // null: status 5 with nullity 2 and a zero generalised inverse. +inf on the diagonal: eta and the
    // bound are infinite, the pivot is null, status 5. -inf on the diagonal: eta is NaN, the pivot is
    // negative and not null: status 2, nothing written.
    const GdetCase cases[] = {{"NaN matrix", kNaN, kNaN, kNaN, 0, 0},
                              {"diag(1e308, 1e308)", 1e308, 0.0, 1e308, 5, 2},
                              {"diag(+inf, 1)", kInf, 0.0, 1.0, 5, 1},
                              {"diag(-inf, 1)", -kInf, 0.0, 1.0, 2, 0}};
    for (const GdetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t p = 2, g = 1;
        Exact<double> sigma{c.s11, c.s12, c.s12, c.s22}, sigmainv(4), dets(1);
        std::int32_t ier = 33, nullity = 77;
        Watch w;
        w.add("sigmainv", sigmainv).add("dets", dets);
        gdet_(&p, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        EXPECT_EQ(ier, c.ier);
        if (c.ier == 2) {
            EXPECT_TRUE(w.Unchanged());
            continue;
        }
        EXPECT_EQ(nullity, c.nullity);
        if (c.ier == 0) {
            EXPECT_TRUE(std::isnan(dets[0]));
            for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(sigmainv[k])) << k;
        } else {
            EXPECT_TRUE(SameBits(0.0, dets[0]));
        }
        if (c.nullity == 2) EXPECT_TRUE(SameBits({0.0, 0.0, 0.0, 0.0}, sigmainv.values()));
    }
}

TEST_F(NonFinite, CriteriaOfANonFiniteLogLikelihood) {
    const double logliks[] = {kNaN, kInf, -kInf};
    for (double ll : logliks) {
        SCOPED_TRACE(HexOf(ll));
        const std::int32_t g = 2, n = 100, p = 3, ncov = 2;
        double aic = 0, bic = 0, awe = 0;
        criteria_(&g, &ll, &n, &p, &ncov, &aic, &bic, &awe);
        if (std::isnan(ll)) {
            EXPECT_TRUE(std::isnan(aic) && std::isnan(bic) && std::isnan(awe));
        } else {
            const double want = ll > 0 ? -kInf : kInf;
            EXPECT_TRUE(SameBits(want, aic));
            EXPECT_TRUE(SameBits(want, bic));
            EXPECT_TRUE(SameBits(want, awe));
        }
    }
}

TEST_F(NonFinite, CapartMaximumRuleOnNonFiniteRows) {
    // Strictly greater replaces, starting from component 1; the row sum is compared with the
    // threshold (NaN < threshold is false).
    const std::int32_t n = 6, p = 2, g = 2;
    Exact<double> tau{kNaN, 0.2,  -kInf, kInf,  1e-5, 1e308,   // column 1
                      5.0,  kNaN, kInf,  -kInf, 2e-5, 1e308};  // column 2
    Exact<std::int32_t> label(6);
    Exact<double> csum(2);
    capart_(&n, &p, &g, tau.data(), label.data(), csum.data());
    EXPECT_TRUE(SameInts({1, 1, 2, 1, 0, 1}, label));
    EXPECT_TRUE(std::isnan(csum[0]));  // 0 + NaN + 0.2 + inf + 1e308
    EXPECT_TRUE(SameBits((0.0 + kInf) + 2e-5, csum[1]));
}

// loop_, zorna_ and fit_ with one non-finite or huge value in each input in turn: no crash, a status
// from the documented set, labels within 0..g.
struct Poison {
    const char* name;
    int where;  // 0 x(1,1), 1 mu(1,1), 2 sigma(1,1,1), 3 sigmainv(2,1,2), 4 dets(1), 5 prop(2), 6 wt(3), 7 dof(1)
};
const Poison kPlaces[] = {{"x(1,1)", 0},  {"mu(1,1)", 1}, {"sigma(1,1,1)", 2}, {"sigmainv(2,1,2)", 3},
                          {"dets(1)", 4}, {"prop(2)", 5}, {"wt(3)", 6},        {"dof(1), t components", 7}};
const double kPoisons[] = {kNaN, kInf, -kInf, 1e308, -1e308, 4.9406564584124654e-324, 0.0, -1.0};

void Plant(Problem& P, int where, double v) {
    switch (where) {
        case 0: P.x[at2(1, 1, P.nn)] = v; break;
        case 1: P.mu[at2(1, 1, P.gg)] = v; break;
        case 2: P.sigma[at3(1, 1, 1, P.gg, P.pp)] = v; break;
        case 3: P.sigmainv[at3(2, 1, 2, P.gg, P.pp)] = v; break;
        case 4: P.dets[0] = v; break;
        case 5: P.prop[1] = v; break;
        case 6: P.wt[2] = v; break;
        case 7: P.dof[0] = v; break;
    }
}

TEST_F(NonFinite, LoopZornaAndFitStayWithinTheirContract) {
    for (const Poison& place : kPlaces) {
        for (double v : kPoisons) {
            SCOPED_TRACE(std::string(place.name) + " = " + HexOf(v));
            for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
                reset_control();
                slot(MVMIX_SLOT_UNIT) = -1;
                slot(MVMIX_SLOT_T) = place.where == 7 ? 1 : 0;
                Problem P(8, 2, 2);
                Plant(P, place.where, v);
                const std::int32_t fixnull = 0;
                std::int32_t ier = 0;
                double loglik = 0.0;
                loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
                      P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
                      P.known.data(), P.tolrec.data(), &fixnull);
                EXPECT_TRUE(IsDocumentedStatus(ier) && ier != -111) << "loop_ status " << ier << ", ncov " << ncov;
                EXPECT_TRUE(LabelsWithin(P.label.data(), 8, 2)) << "loop_, ncov " << ncov;
            }
            {
                reset_control();
                Problem P(8, 2, 2);
                Problem Out(8, 2, 2);
                Plant(P, place.where, v);
                const std::int32_t fixnull = 0;
                double aic, bic, loglik;
                zorna_(P.x.data(), &P.n, &P.p, &P.g, P.mu.data(), P.sigma.data(), P.prop.data(), &fixnull, &aic,
                       &bic, &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(),
                       Out.tau.data());
                EXPECT_TRUE(LabelsWithin(Out.label.data(), 8, 2)) << "zorna_";
            }
            {
                reset_control();
                slot(MVMIX_SLOT_UNIT) = -1;
                slot(MVMIX_SLOT_T) = place.where == 7 ? 1 : 0;
                Problem P(8, 2, 2);
                Problem Best(8, 2, 2);
                Plant(P, place.where, v);
                const std::int32_t ncov = 2, nstart = 1, fixnull = 0;
                std::int32_t istart = 1, ier = 0;
                Exact<double> llstart(1), startflag{0.0};
                double llbest = 0.0, havebest = -1.0;
                fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(),
                     P.known.data(), P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart,
                     P.tolrec.data(), P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
                EXPECT_TRUE(ier == 0 || ier == 1 || ier == 2 || ier == 5 || ier == 21 || ier == -53)
                    << "fit_ status " << ier;
                EXPECT_TRUE(LabelsWithin(P.label.data(), 8, 2)) << "fit_";
            }
        }
    }
}

TEST_F(NonFinite, LoopWithZeroWeightsStopsOn22) {
    // Every posterior row times a weight of 0 is 0: the first M-step finds no posterior weight.
    Problem P(8, 2, 2);
    P.wt = Exact<double>::Filled(8, 0.0);
    const Problem initial = P;
    const std::int32_t ncov = 2, fixnull = 0;
    std::int32_t ier = 0;
    double loglik = 12.5;
    loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
          P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
          P.known.data(), P.tolrec.data(), &fixnull);
    EXPECT_EQ(ier, 22);
    EXPECT_TRUE(SameBits(0.0, loglik));
    EXPECT_TRUE(SameBits(std::vector<double>(16, 0.0), P.tau.values()));
    EXPECT_TRUE(SameInts(std::vector<std::int32_t>(8, 0), P.label));
    EXPECT_TRUE(SameBits(initial.mu.values(), P.mu.values()));
    EXPECT_TRUE(SameBits(initial.sigma.values(), P.sigma.values()));
    EXPECT_TRUE(SameBits(initial.prop.values(), P.prop.values()));
}

TEST_F(NonFinite, EstimatesWithZeroWeightsReports21) {
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        SCOPED_TRACE("ncov " + std::to_string(ncov));
        Problem P(8, 2, 2);
        P.wt = Exact<double>::Filled(8, 0.0);
        const std::int32_t fixnull = 0;
        std::int32_t ier = 0;
        Watch w = P.WatchAll();
        estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(),
                   P.sigmainv.data(), P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier,
                   &fixnull);
        EXPECT_EQ(ier, 21);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonFinite, EstimatesPooledOverATotalWeightEqualToG) {
    // p = 1, four observations of weight 0.5 in two groups: the total weight 2 equals g, so the pooled
    // variance divides a positive sum by 0 and is +inf. Its eta is then infinite, the only pivot is
    // null, the determinant 0: status 5, and the routine returns before copying to group 2.
    Problem P(4, 1, 2);
    P.wt = Exact<double>::Filled(4, 0.5);
    const Problem initial = P;
    const std::int32_t ncov = 1, fixnull = 0;
    std::int32_t ier = 0;
    estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(), P.sigmainv.data(),
               P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier, &fixnull);
    EXPECT_EQ(ier, 5);
    const double group = 0.0 + 0.5 + 0.5, total = 0.0 + 0.5 + 0.5 + 0.5 + 0.5;
    EXPECT_TRUE(SameBits({group / total, group / total}, {P.prop[0], P.prop[1]}));
    // Group means: sum of x * weight over the group's weight sum 1.0.
    EXPECT_TRUE(SameBits((0.0 + P.x[0] * 0.5 + P.x[1] * 0.5) / 1.0, P.mu[0]));
    EXPECT_TRUE(SameBits((0.0 + P.x[2] * 0.5 + P.x[3] * 0.5) / 1.0, P.mu[1]));
    EXPECT_TRUE(SameBits({kInf, kInf}, {P.sigma[0], P.sigma[1]}));
    EXPECT_TRUE(SameBits(0.0, P.dets[0]));
    EXPECT_TRUE(SameBits(0.0, P.sigmainv[0]));
    EXPECT_TRUE(SameBits(initial.dets[1], P.dets[1]));
    EXPECT_TRUE(SameBits(initial.sigmainv[1], P.sigmainv[1]));
}

TEST_F(NonFinite, MstepWithAZeroTotalWeightGivesInfiniteProportions) {
    Problem P(8, 2, 2);
    const std::int32_t ncov = 2, fixnull = 0;
    const double sumwt = 0.0, tflag = 1.0;
    std::int32_t ier = 0;
    mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(), P.mu.data(),
           &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag, P.uwt.data(), &ier, &fixnull);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(SameBits({4.0 / 0.0, 4.0 / 0.0}, P.prop.values()));
}

TEST_F(NonFinite, FitWithZeroWeightsFailsOnTheEstimates) {
    Problem P(8, 2, 2);
    Problem Best(8, 2, 2);
    P.wt = Exact<double>::Filled(8, 0.0);
    const std::int32_t ncov = 2, nstart = 1, fixnull = 0;
    std::int32_t istart = 1, ier = 0;
    Exact<double> llstart{3.0}, startflag{0.0};
    double llbest = 0.0, havebest = -1.0;
    fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
         P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(), P.tau.data(),
         startflag.data(), &havebest, &ier, &fixnull);
    EXPECT_EQ(ier, 21);
    EXPECT_TRUE(SameBits(0.0, llstart[0]));
    EXPECT_TRUE(SameBits(-1.0, startflag[0]));
    EXPECT_TRUE(SameBits(-1.0, havebest));
}

}  // namespace
