// n of 0 or less: scratch sized from 0 and the chain runs with empty loops; an M-step then reports 22
// and the estimates from a grouping 21. Every array whose extent involves n (x, wt, label, known, tau,
// dist, dens, uwt) is a null pointer here.
#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// One value of n and its trace text. Here n is a legal if empty input for many routines, so the
// tests below expect particular results and not one common rejection.
struct NCase {
    const char* name;
    std::int32_t n;
};
// The three values should behave alike wherever n only bounds a loop. They part where log(n) is
// taken: minus infinity for 0, NaN for the negative ones.
const NCase kCases[] = {{"n = 0", 0}, {"n = -1", -1}, {"n = INT_MIN", kIntMin}};

// Bits, or any NaN when a NaN is expected.
::testing::AssertionResult SameValue(double want, double got) {
    // A NaN can carry different sign and payload bits depending on how it arose, so comparing bits
    // would fail at random. Infinities and ordinary numbers still go through the exact comparison,
    // which also tells +0.0 from -0.0.
    if (std::isnan(want)) {
        if (std::isnan(got)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "want NaN, got " << HexOf(got);
    }
    return SameBits(want, got);
}

// Expected value of log(n) as the routines use it, rounded to single precision and widened again.
// The rounding keeps the special values: n = 0 gives minus infinity and n = -1 gives NaN.
double SingleLog(std::int32_t n) {
    return static_cast<double>(static_cast<float>(std::log(static_cast<double>(n))));
}

// Unlike a fixture that checks for files after every test, this one leaves that to the tests,
// because some of them expect a message.
class NonPositiveN : public ::testing::Test {
protected:
    void SetUp() override {
        reset_control();
        // A unit that no test of this program writes to, so that "no message" shows as no file.
        slot(MVMIX_SLOT_UNIT) = 98;
    }
    void TearDown() override { reset_control(); }
    ScopedWorkDir dir_;
};

TEST_F(NonPositiveN, EstepRecordsAZeroLogLikelihood) {
    // The observation loop is empty: llhist(iter) = +0.0 and nothing else changes, not even a dof
    // above the ceiling (it is lowered while the first observation is processed).
    for (const NCase& c : kCases) {
        for (int t = 0; t <= 1; ++t) {
            SCOPED_TRACE(std::string(c.name) + (t ? ", t components" : ", normal components"));
            reset_control();
            slot(MVMIX_SLOT_T) = t;
            Problem P(c.n, 2, 2);
            // Set before the snapshot, so the watch proves that 400 is still there afterwards.
            P.dof[1] = 400.0;
            Exact<double> llhist{-9.0, -8.0};
            // iter counts from 1, so iter = 2 addresses llhist[1]. The first entry must keep its
            // -9.0, which shows that only the current iteration is recorded.
            const std::int32_t iter = 2;
            std::int32_t ier = 0;
            Watch w = P.WatchAll();
            w.add("llhist", llhist);
            estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(),
                   P.wt.data(), P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter,
                   P.dist.data(), &ier);
            EXPECT_EQ(ier, 0);
            EXPECT_TRUE(SameBits(-9.0, llhist[0]));
            EXPECT_TRUE(SameBits(0.0, llhist[1]));
            EXPECT_TRUE(w.UnchangedExcept({"llhist"}));
        }
    }
}

TEST_F(NonPositiveN, MstepReports22) {
    for (const NCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(c.n, 2, 2);
        const std::int32_t ncov = 2, fixnull = 0;
        const double sumwt = 1.0, tflag = 1.0;
        // A start value that is neither 0 nor a status expected here, so both a missing write and
        // a reset to success would be noticed.
        std::int32_t ier = -53;
        Watch w = P.WatchAll();
        mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(), P.mu.data(),
               &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag, P.uwt.data(), &ier,
               &fixnull);
        EXPECT_EQ(ier, 22);
        EXPECT_TRUE(w.Unchanged());
        EXPECT_TRUE(dir_.Entries().empty()) << "status 22 writes no note";
    }
}

TEST_F(NonPositiveN, LcalDividesEmptySums) {
    for (const NCase& c : kCases) {
        for (std::int32_t fixnull = 0; fixnull <= 1; ++fixnull) {
            SCOPED_TRACE(std::string(c.name) + ", fixnull " + std::to_string(fixnull));
            Problem P(c.n, 2, 2);
            // The divisors are given as nonzero although no observation contributes. Each quotient
            // is then 0/2 or 0/4, which is +0; a zero divisor would give NaN.
            Exact<double> sumtau{2.0, 4.0}, sumtu{2.0, 4.0};
            Watch w = P.WatchAll();
            lcal_(&P.n, &P.p, &P.g, P.x.data(), P.tau.data(), P.mu.data(), sumtau.data(), sumtu.data(),
                  P.sigma.data(), P.uwt.data(), &fixnull);
            // Means 0/sumtu and covariances 0/sumtau are +0; a held component 1 is mean 0, identity.
            for (int k = 1; k <= 2; ++k)
                for (int col = 1; col <= 2; ++col) {
                    EXPECT_TRUE(SameBits(0.0, P.mu[at2(k, col, 2)]));
                    for (int r = 1; r <= 2; ++r) {
                        // With fixnull = 1, component 1 expects 1 at (1,1) and (2,2) and 0
                        // elsewhere. Component 2 expects 0 throughout, as do both components when
                        // fixnull = 0.
                        const double want = (fixnull == 1 && k == 1 && r == col) ? 1.0 : 0.0;
                        EXPECT_TRUE(SameBits(want, P.sigma[at3(k, r, col, 2, 2)])) << k << r << col;
                    }
                }
            EXPECT_TRUE(w.UnchangedExcept({"mu", "sigma"}));
        }
    }
}

TEST_F(NonPositiveN, EstimatesReports21) {
    for (const NCase& c : kCases) {
        for (int labelled_only = 0; labelled_only <= 1; ++labelled_only) {
            SCOPED_TRACE(std::string(c.name) + (labelled_only ? ", labelled-only mode" : ""));
            // Needed on every pass: without it the partial and known-mode slots set for one n
            // would still be in force in the ordinary case of the next n.
            reset_control();
            if (labelled_only) {
                slot(MVMIX_SLOT_PARTIAL) = 1;
                slot(MVMIX_SLOT_KNOWN_MODE) = 4;
            }
            Problem P(c.n, 2, 2);
            const std::int32_t ncov = 1, fixnull = 0;
            std::int32_t ier = 0;
            Watch w = P.WatchAll();
            w.scalar("n", P.n);
            estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(),
                       P.sigmainv.data(), P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier,
                       &fixnull);
            // Both modes end in the same status, and the watch shows that the failure is reported
            // before any estimate or control slot is written.
            EXPECT_EQ(ier, 21);
            EXPECT_TRUE(w.Unchanged());
        }
    }
}

TEST_F(NonPositiveN, CapartClearsTheSums) {
    for (const NCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(c.n, 2, 2);
        Exact<double> csum{5.0, 6.0};
        Watch w = P.WatchAll();
        capart_(&P.n, &P.p, &P.g, P.tau.data(), P.label.data(), csum.data());
        // The two sums are cleared per group, before and independently of the observation loop, so
        // the old 5 and 6 must not survive. csum is not in the watch because it changes; label is
        // null here, so there is nothing to assign.
        EXPECT_TRUE(SameBits(0.0, csum[0]));
        EXPECT_TRUE(SameBits(0.0, csum[1]));
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveN, LoopStopsOn22AtTheFirstMstep) {
    struct Limit {
        const char* name;
        double limit;
        std::int32_t ier;
    };
    // With a limit of 1 the loop ends after the E-step, before any M-step.
    const Limit limits[] = {{"limit 30", 30.0, 22}, {"limit 1", 1.0, 0}};
    for (const NCase& c : kCases) {
        for (const Limit& l : limits) {
            SCOPED_TRACE(std::string(c.name) + ", " + l.name);
            Problem P(c.n, 2, 2);
            // The second entry of tolrec is the iteration limit. It is set before the watch is
            // taken, so it counts as part of the unchanged input.
            P.tolrec[1] = l.limit;
            const std::int32_t ncov = 2, fixnull = 0;
            std::int32_t ier = 0;
            double loglik = 12.5;
            Watch w = P.WatchAll();
            loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
                  P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
                  P.known.data(), P.tolrec.data(), &fixnull);
            EXPECT_EQ(ier, l.ier);
            // Zero in both rows, because the E-step over no observations runs first and its empty
            // sum replaces the 12.5. A log likelihood of 0 therefore does not tell success from
            // failure; only ier does, with 0 for limit 1 and 22 for limit 30.
            EXPECT_TRUE(SameBits(0.0, loglik));
            EXPECT_TRUE(w.Unchanged());
        }
    }
}

TEST_F(NonPositiveN, Nmm) {
    for (const NCase& c : kCases) {
        {
            SCOPED_TRACE(std::string(c.name) + ", g = 2: the loop's 22");
            reset_control();
            Problem P(c.n, 2, 2);
            std::int32_t ncov = 2, ier = 9;
            const std::int32_t fixnull = 0;
            double loglik = 12.5;
            Watch w = P.WatchAll();
            nmm_(&P.n, &P.p, &P.g, &ncov, P.label.data(), P.tau.data(), P.x.data(), P.wt.data(), &loglik,
                 P.dets.data(), P.sigmainv.data(), P.tolrec.data(), P.mu.data(), P.sigma.data(), P.prop.data(),
                 P.dof.data(), P.known.data(), nullptr, &ier, &fixnull);
            EXPECT_EQ(ier, 22);
            EXPECT_EQ(ncov, 2);
            EXPECT_TRUE(SameBits(0.0, loglik));
            EXPECT_TRUE(w.Unchanged());
        }
        {
            SCOPED_TRACE(std::string(c.name) + ", g = 1: the estimates' 21");
            reset_control();
            Problem P(c.n, 2, 1);
            std::int32_t ncov = 3, ier = 9;
            const std::int32_t fixnull = 0;
            double loglik = 12.5;
            Watch w = P.WatchAll();
            w.scalar("loglik", loglik);
            nmm_(&P.n, &P.p, &P.g, &ncov, P.label.data(), P.tau.data(), P.x.data(), P.wt.data(), &loglik,
                 P.dets.data(), P.sigmainv.data(), P.tolrec.data(), P.mu.data(), P.sigma.data(), P.prop.data(),
                 P.dof.data(), P.known.data(), nullptr, &ier, &fixnull);
            EXPECT_EQ(ier, 21);
            EXPECT_EQ(ncov, 3) << "ncov is restored";
            EXPECT_EQ(slot(MVMIX_SLOT_TOLPAIR), 1);
            // The tolerance-pair slot checked above is part of store2_, so that block is exempt
            // from the comparison while all the arrays are still covered.
            EXPECT_TRUE(w.UnchangedExcept({"store2_"}));
        }
    }
}

TEST_F(NonPositiveN, FooooComputesTheCriteriaOfAnEmptyFit) {
    for (const NCase& c : kCases) {
        SCOPED_TRACE(c.name);
        reset_control();
        Problem P(c.n, 2, 2);
        Problem Out(c.n, 2, 2);
        std::int32_t ncov = 2, ier = 0;
        const std::int32_t fixnull = 0;
        double aic = 1.5, bic = 2.5, loglik = 3.5;
        Watch w = P.WatchAll();
        foooo_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.tolrec.data(), P.known.data(), nullptr, nullptr, nullptr,
               P.mu.data(), P.sigma.data(), P.prop.data(), P.label.data(), Out.tau.data(), Out.mu.data(),
               Out.sigma.data(), Out.prop.data(), &aic, &bic, Out.label.data(), &loglik, &ier, &fixnull);
        // The failure status does not stop the rest of the work: parameters are still copied to
        // Out and the criteria are still computed, so a caller has to check ier before using them.
        EXPECT_EQ(ier, 22);
        EXPECT_EQ(ncov, 2);
        // The loop stopped at its first M-step: the parameters are the initial ones.
        EXPECT_TRUE(SameBits(P.mu.values(), Out.mu.values()));
        EXPECT_TRUE(SameBits(P.sigma.values(), Out.sigma.values()));
        EXPECT_TRUE(SameBits(P.prop.values(), Out.prop.values()));
        // k = 2*2 + 2 + 2*3 - 1 = 11 for structure 2.
        const double k = 11.0;
        EXPECT_TRUE(SameBits(0.0, loglik));
        // The log likelihood is 0, so aic is just 2 * 11 = 22 for every n. bic contains log(n) and
        // becomes minus infinity for n = 0 and NaN for negative n.
        EXPECT_TRUE(SameValue(-2.0 * 0.0 + 2.0 * k, aic));
        EXPECT_TRUE(SameValue(-2.0 * 0.0 + k * SingleLog(c.n), bic));
        // This 22 is the message unit held in the control slot, not the status 22 checked above.
        EXPECT_EQ(slot(MVMIX_SLOT_UNIT), 22);
        EXPECT_EQ(slot(MVMIX_SLOT_INVERTED), 1);
        EXPECT_TRUE(w.UnchangedExcept({"store2_"}));
    }
}

TEST_F(NonPositiveN, Zorna) {
    for (const NCase& c : kCases) {
        // g selects the path: 1 fails in the direct estimates, 2 stops at the first M-step of the
        // loop. The two look different to the caller because zorna_ has no ier.
        for (std::int32_t g = 1; g <= 2; ++g) {
            SCOPED_TRACE(std::string(c.name) + ", g = " + std::to_string(g));
            reset_control();
            Problem P(c.n, 2, g);
            Problem Out(c.n, 2, g);
            const std::int32_t fixnull = 0;
            double aic = 1.5, bic = 2.5, loglik = 3.5;
            Watch w = P.WatchAll();
            zorna_(P.x.data(), &P.n, &P.p, &P.g, P.mu.data(), P.sigma.data(), P.prop.data(), &fixnull, &aic, &bic,
                   &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(), Out.tau.data());
            // The initial parameters come back in Out on both paths, even when the fit could not
            // start. This differs from a g of 0 or less, where Out is not written at all.
            EXPECT_TRUE(SameBits(P.mu.values(), Out.mu.values()));
            EXPECT_TRUE(SameBits(P.sigma.values(), Out.sigma.values()));
            EXPECT_TRUE(SameBits(P.prop.values(), Out.prop.values()));
            if (g == 1) {
                // The single-component estimates fail (21): the fit could not start.
                EXPECT_TRUE(std::isnan(loglik)) << HexOf(loglik);
                EXPECT_TRUE(std::isnan(aic)) << HexOf(aic);
                EXPECT_TRUE(std::isnan(bic)) << HexOf(bic);
            } else {
                const double k = 11.0;
                // After a stop at the first M-step the criteria are not NaN by design: loglik is 0
                // and aic is 22. Only bic shows the empty data, through log(n).
                EXPECT_TRUE(SameBits(0.0, loglik));
                EXPECT_TRUE(SameValue(-2.0 * 0.0 + 2.0 * k, aic));
                EXPECT_TRUE(SameValue(-2.0 * 0.0 + k * SingleLog(c.n), bic));
            }
            EXPECT_TRUE(w.UnchangedExcept({"store2_"}));
        }
    }
}

TEST_F(NonPositiveN, Criteria) {
    for (const NCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::int32_t g = 2, p = 3, ncov = 2;
        const double loglik = -500.0;
        double aic = 0, bic = 0, awe = 0;
        criteria_(&g, &loglik, &c.n, &p, &ncov, &aic, &bic, &awe);
        // For g = 2, p = 3 and structure 2, k = 2*3 + 2 + 2*6 - 1 = 19. aic is then 1000 + 38 =
        // 1038, with no dependence on n.
        const double k = 19.0, L = SingleLog(c.n);
        EXPECT_TRUE(c.n == 0 ? L == -kInf : std::isnan(L));
        EXPECT_TRUE(SameBits(1038.0, aic));
        EXPECT_TRUE(SameValue(-2.0 * loglik + k * L, bic));
        EXPECT_TRUE(SameValue(-2.0 * loglik + (2.0 * k) * (L + 1.5), awe));
    }
}

// Follows one start through the whole chain: the group check finds group 2 too small, the repair
// has no observation to move, and the estimates then fail with 21. The expected text holds both
// messages in that order, and the line after "New grouping is:" is blank because there are no
// labels.
TEST_F(NonPositiveN, FitRepairsNothingAndFailsOnTheEstimates) {
    const std::string want =
        "   This grouping has too few points\n"
        "   in group   2. points will be re-allocated\n"
        "   from another group\n"
        "   New grouping is:\n"
        "\n"
        "    Problem with Inversion.\n"
        "    CODE  21\n"
        "    Log likelihood set to Zero\n";
    // A unit stays connected to the file it first opened for the life of the process, so every case
    // writes to a unit of its own.
    std::int32_t unit = 30;
    for (const NCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A directory per case, entered before the call, so that the message file opened by fit_
        // lands in it and is read back from there.
        ScopedWorkDir dir;
        reset_control();
        // Incremented before use, so the three cases write to units 31, 32 and 33, and the files
        // are fort.31 to fort.33.
        slot(MVMIX_SLOT_UNIT) = ++unit;
        Problem P(c.n, 2, 2);
        Problem Best(c.n, 2, 2);
        const std::int32_t ncov = 2, nstart = 2, fixnull = 0;
        std::int32_t istart = 1, ier = 0;
        Exact<double> llstart{7.0, 8.0}, startflag{0.0, 0.0};
        double llbest = -3.0, havebest = -1.0;
        Watch w = P.WatchAll();
        Watch wb = Best.WatchAll();
        w.scalar("llbest", llbest).scalar("havebest", havebest).scalar("istart", istart);
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(),
             P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
        EXPECT_EQ(ier, 21);
        // istart = 1 addresses the first entry of both arrays. The failed start is recorded as log
        // likelihood 0 with flag -1, and the second start keeps 8.0 and 0.0. The flag is needed
        // because 0 is also a possible log likelihood.
        EXPECT_TRUE(SameBits(0.0, llstart[0]));
        EXPECT_TRUE(SameBits(8.0, llstart[1]));
        EXPECT_TRUE(SameBits(-1.0, startflag[0]));
        EXPECT_TRUE(SameBits(0.0, startflag[1]));
        // Also covers llbest, havebest and istart: a failed start must neither replace the best
        // result so far nor advance the start counter.
        EXPECT_TRUE(w.Unchanged()) << "the estimates failed before store2_(9) is set";
        EXPECT_TRUE(wb.Unchanged());
        EXPECT_EQ(dir.Read("fort." + std::to_string(unit)), want);
    }
}

TEST_F(NonPositiveN, CheckCountsEmptyGroups) {
    struct Row {
        const char* name;
        std::int32_t p;
        double fixgrp;
    };
    // Every group is empty: undersized for p = 2 (the last one is named), never for p = -3.
    const Row rows[] = {{"p = 2", 2, 2.0}, {"p = -3", -3, 0.5}};
    for (const NCase& c : kCases) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            const std::int32_t g = 2;
            // Not a whole number, so it cannot be mistaken for a group number. check_ overwrites
            // it with 2.0 when it finds an undersized group and leaves it alone otherwise.
            double fixgrp = 0.5;
            // The labels may be null because n of 0 or less means none are read. Both group counts
            // stay 0, which is below what p = 2 requires but not below what p = -3 requires.
            check_(&g, &c.n, &r.p, nullptr, &fixgrp);
            EXPECT_TRUE(SameBits(r.fixgrp, fixgrp));
        }
    }
}

TEST_F(NonPositiveN, SwapFindsNobodyToMove) {
    for (const NCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::int32_t p = 1, g = 2, kgrp = 2;
        // The sizes claim 10 members in group 1, so by the counts it could give one to the empty
        // group 2. The search goes through the observations, though, and there are none, so the
        // sizes must stay 10 and 0 and not become 9 and 1.
        Exact<std::int32_t> gsize{10, 0};
        swap_(nullptr, gsize.data(), &c.n, &p, &g, &kgrp);
        EXPECT_EQ(gsize[0], 10);
        EXPECT_EQ(gsize[1], 0);
    }
}

}  // namespace
