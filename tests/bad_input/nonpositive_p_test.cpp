// p of 0 or less: the matrix kernels' status 1, passed on by the routines that call them; the fit
// driver does not look at its initial inversion, so its first E-step meets determinants of 0 (status
// 5). Every array whose extent involves p (x, mu, sigma, sigmainv, packed matrices) is null here.
#include <cmath>
#include <cstdint>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// Drives the routines with degenerate values of p and checks what each returns, what it writes and
// what it leaves alone. Most tests loop over kCases, build a Problem with that p, take a Watch of
// its arrays, make the call and then name the arrays that may differ; the Watch has to come after
// the last setup assignment and just before the call. Tests that reach an E-step take their
// expected numbers from EmptyDistanceEstep and compare them bit for bit, so the order of
// floating-point operations matters there. The fixture resets the control slots around each test,
// and message files are read back by unit number from a scratch work directory.
struct PCase {
    const char* name;
    std::int32_t p;
};
// The three values stress different arithmetic: 0 makes products vanish, -1 makes p + 1 vanish,
// and INT_MIN gives products such as p(p + 1) that do not fit in 32 bits.
const PCase kCases[] = {{"p = 0", 0}, {"p = -1", -1}, {"p = INT_MIN", kIntMin}};

// Compared with the whole content of the message file, so the leading blank line and the space
// after "will" count, and a note written twice would fail as well.
const char kFailureNote[] =
    "\n"
    "  Note: Because of problems with SYMINV this program will \n"
    "        print results from current estimates.\n"
    "        New means but old covariance matrices are printed.\n";

// A unit stays connected to the first file it opened for the life of the process: every check of a
// message file takes a unit number of its own.
std::int32_t FreshUnit() {
    // The increment comes before the return, so the first unit handed out is 31 and no number is
    // repeated within the process.
    static std::int32_t next = 30;
    return ++next;
}

// Gives each test reset control slots, an unused message unit and its own work directory, and
// resets the slots afterwards so that a test's settings do not reach the next one.
class NonPositiveP : public ::testing::Test {
protected:
    void SetUp() override {
        reset_control();
        slot(MVMIX_SLOT_UNIT) = FreshUnit();
    }
    void TearDown() override { reset_control(); }
    // Reads the file of the unit that is in the slot at the time of the call, for example fort.31
    // for unit 31. A test that changes the slot for each case therefore gets the current case's
    // file. A test with a ScopedWorkDir of its own reads through that object instead.
    std::string Messages() const { return dir_.Read("fort." + std::to_string(slot(MVMIX_SLOT_UNIT))); }
    ScopedWorkDir dir_;
};

// What the E-step gives when every distance is 0 (no variables), written in its operation order:
// lf(i) = -0.5 ((log det(i) + 0) + p log(2 pi)), the floored maximum M, the sum S, the weighted
// posteriors and the log-likelihood.
struct EmptyDistanceEstep {
    // tau is stored by component: observation j of component i is at j + i * n, both from 0, so
    // with n = 4 the second component starts at element 4. dens_last has one log mixture density
    // per observation.
    std::vector<double> tau, dens_last;
    double loglik = 0.0;
    // No observation enters the densities when distances are 0, so lf, m and s are computed once
    // and the rows differ only by their weight. The inputs must be the values from before the call
    // under test, since some routines overwrite the proportions.
    EmptyDistanceEstep(std::int32_t p, const Exact<double>& dets, const Exact<double>& prop,
                       const Exact<double>& wt) {
        const std::size_t g = dets.size(), n = wt.size();
        // This is 2 pi rounded to single precision; the double value begins 6.28318530. For a
        // nonzero p the more exact constant would change the bits of lf and everything derived
        // from it.
        const double two_pi = 6.2831854820251465;
        std::vector<double> lf(g);
        // The added 0.0 stands where the distance would be. Converting p to double first keeps
        // INT_MIN in range: lf is then about 1.97e9, where neighbouring doubles are about 2.4e-7
        // apart, so regrouping the sums could change the result.
        for (std::size_t i = 0; i < g; ++i)
            lf[i] = -0.5 * ((std::log(dets[i]) + 0.0) + static_cast<double>(p) * std::log(two_pi));
        // Subtracting the maximum keeps the exponentials at 1 or below; with p = INT_MIN a plain
        // exp(lf) would overflow to infinity. If all terms lie below -175, m stays at that floor
        // and the largest exponential is less than 1.
        double m = -175.0;
        for (std::size_t i = 0; i < g; ++i) {
            const double v = std::log(prop[i]) + lf[i];
            if (v >= m) m = v;
        }
        double s = 0.0;
        for (std::size_t i = 0; i < g; ++i) s = s + std::exp(std::log(prop[i]) + lf[i] - m);
        tau.assign(n * g, 0.0);
        dens_last.assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            // The weight is applied after the division by s, so row j sums to wt[j] up to
            // rounding, not to 1.
            for (std::size_t i = 0; i < g; ++i)
                tau[j + i * n] = (std::exp(std::log(prop[i]) + lf[i] - m) / s) * wt[j];
            dens_last[j] = std::log(s) + m;
            loglik = loglik + (std::log(s) + m) * wt[j];
        }
    }
};

TEST_F(NonPositiveP, CholaReportsStatus1) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The presets differ from the expected results: ifault must be changed from 9 to 1, while
        // nullity and rmax must come back as they went in.
        std::int32_t nullity = 77, ifault = 9;
        double rmax = 3.5;
        const double eta = 1e-6;
        // Null arrays are acceptable only because the order is rejected before an element is read
        // or written.
        chola_(nullptr, &c.p, nullptr, &nullity, &ifault, &rmax, nullptr, &eta);
        EXPECT_EQ(ifault, 1);
        EXPECT_EQ(nullity, 77);
        EXPECT_TRUE(SameBits(3.5, rmax));
    }
}

// The same contract as for chola_, with one more array argument passed as null.
TEST_F(NonPositiveP, SyminvReportsStatus1) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::int32_t nullity = 77, ifault = 9;
        double rmax = 3.5;
        const double eta = 1e-6;
        syminv_(nullptr, &c.p, nullptr, nullptr, &nullity, &ifault, &rmax, nullptr, &eta);
        EXPECT_EQ(ifault, 1);
        EXPECT_EQ(nullity, 77);
        EXPECT_TRUE(SameBits(3.5, rmax));
    }
}

// With g = 2 there is room for two determinants, yet neither may be written: the failure on the
// first component ends the call.
TEST_F(NonPositiveP, GdetReportsStatus1) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, c.p, 2);
        std::int32_t ier = 0, nullity = 77;
        Watch w = P.WatchAll();
        gdet_(&P.p, &P.g, P.sigma.data(), P.sigmainv.data(), P.dets.data(), &ier, &nullity);
        EXPECT_EQ(ier, 1);
        EXPECT_EQ(nullity, 77);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveP, InvrtPassesStatus1On) {
    for (const PCase& c : kCases) {
        for (std::int32_t ncov = 1; ncov <= 2; ++ncov) {
            SCOPED_TRACE(std::string(c.name) + ", ncov " + std::to_string(ncov));
            Problem P(4, c.p, 2);
            // Two different values make a copy visible: structure 1 turns {3, 4} into {3, 3},
            // structure 2 leaves the pair as it is.
            P.dets[0] = 3.0;
            P.dets[1] = 4.0;
            std::int32_t ier = 0, nullity = 77;
            Watch w = P.WatchAll();
            invrt_(&P.p, &ncov, &P.g, P.sigma.data(), P.sigmainv.data(), P.dets.data(), &ier, &nullity);
            EXPECT_EQ(ier, 1);
            EXPECT_EQ(nullity, 77);
            // Structure 1 copies component 1's determinant whatever the status.
            EXPECT_TRUE(SameBits(3.0, P.dets[0]));
            EXPECT_TRUE(SameBits(ncov == 1 ? 3.0 : 4.0, P.dets[1]));
            // dets is exempt for both structures, so for structure 2 its being untouched is
            // established by the two element checks above.
            EXPECT_TRUE(w.UnchangedExcept({"dets"}));
        }
    }
}

TEST_F(NonPositiveP, EstepWorksWithEmptyDistances) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, c.p, 2);
        // For p = 0 the component densities are 1 and 1 / sqrt(4) = 0.5, so the mixture is 0.25 +
        // 0.375 = 0.625 and the posteriors are 0.4 and 0.6. The second observation, with weight 2,
        // gets 0.8 and 1.2. The log-likelihood is 4.5 log(0.625), about -2.1. Unequal weights make
        // a forgotten weighting show.
        P.dets = Exact<double>{1.0, 4.0};
        P.prop = Exact<double>{0.25, 0.75};
        P.wt = Exact<double>{1.0, 2.0, 0.5, 1.0};
        const EmptyDistanceEstep want(c.p, P.dets, P.prop, P.wt);
        Exact<double> llhist(1);
        // The iteration number selects the element of llhist that receives the log-likelihood, so
        // 1 goes with a history of length 1.
        const std::int32_t iter = 1;
        std::int32_t ier = 0;
        Watch w = P.WatchAll();
        estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(),
               P.wt.data(), P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter,
               P.dist.data(), &ier);
        EXPECT_EQ(ier, 0);
        EXPECT_TRUE(SameBits(want.tau, P.tau.values()));
        EXPECT_TRUE(SameBits(want.loglik, llhist[0]));
        for (int j = 1; j <= 4; ++j) {
            // Column g + 1 = 3 of dens holds the log mixture density; here j and the column count
            // from 1, unlike the indices of want.
            EXPECT_TRUE(SameBits(want.dens_last[j - 1], P.dens[at2(j, 3, 4)])) << "dens(" << j << ",3)";
            EXPECT_TRUE(SameBits(0.0, P.dist[at2(j, 1, 4)]));
            EXPECT_TRUE(SameBits(0.0, P.dist[at2(j, 2, 4)]));
        }
        EXPECT_TRUE(w.UnchangedExcept({"tau", "dens", "dist"}));
    }
}

TEST_F(NonPositiveP, MstepPassesStatus1OnWithTheFailureNote) {
    const std::int32_t structures[] = {1, 2, 3, 4, 0};
    for (const PCase& c : kCases) {
        for (std::int32_t ncov : structures) {
            SCOPED_TRACE(std::string(c.name) + ", ncov " + std::to_string(ncov));
            // Each pass needs an empty directory as well as a new unit: the structures 1 to 4
            // leave a note behind, which would spoil the check for code 0 that no file exists.
            ScopedWorkDir dir;
            const std::int32_t unit = FreshUnit();
            slot(MVMIX_SLOT_UNIT) = unit;
            Problem P(4, c.p, 2);  // labels 1, 1, 2, 2 as hard posteriors
            const std::int32_t fixnull = 0;
            const double sumwt = 4.0, tflag = 1.0;
            std::int32_t ier = 0;
            Watch w = P.WatchAll();
            mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(),
                   P.mu.data(), &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag,
                   P.uwt.data(), &ier, &fixnull);
            // Each component holds two of the four observations. The proportions are set before
            // the inversion is tried, so they are expected even when the status is 1.
            EXPECT_TRUE(SameBits(2.0 / 4.0, P.prop[0]));
            EXPECT_TRUE(SameBits(2.0 / 4.0, P.prop[1]));
            EXPECT_TRUE(SameBits(std::vector<double>(8, 1.0), P.uwt.values()));
            if (ncov == 0) {
                // No inversion is attempted for a code outside 1..4: status and message file untouched.
                EXPECT_EQ(ier, 0);
                EXPECT_TRUE(dir.Entries().empty());
            } else {
                EXPECT_EQ(ier, 1);
                EXPECT_EQ(dir.Read("fort." + std::to_string(unit)), kFailureNote);
            }
            EXPECT_TRUE(w.UnchangedExcept({"prop", "uwt"}));
        }
    }
}

// Here the proportions come from the labels, two observations in each group, and again are written
// before the inversion fails.
TEST_F(NonPositiveP, EstimatesPassesStatus1On) {
    for (const PCase& c : kCases) {
        for (std::int32_t ncov = 1; ncov <= 2; ++ncov) {
            SCOPED_TRACE(std::string(c.name) + ", ncov " + std::to_string(ncov));
            Problem P(4, c.p, 2);
            const std::int32_t fixnull = 0;
            std::int32_t ier = 0;
            Watch w = P.WatchAll();
            estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(),
                       P.sigmainv.data(), P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier,
                       &fixnull);
            EXPECT_EQ(ier, 1);
            EXPECT_TRUE(SameBits(2.0 / 4.0, P.prop[0]));
            EXPECT_TRUE(SameBits(2.0 / 4.0, P.prop[1]));
            EXPECT_TRUE(w.UnchangedExcept({"prop"}));
        }
    }
}

// lcal_ has no status argument, so unchanged arrays are the only evidence that it returned without
// work.
TEST_F(NonPositiveP, LcalDoesNothing) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, c.p, 2);
        Exact<double> sumtau{2.0, 2.0}, sumtu{2.0, 2.0};
        const std::int32_t fixnull = 1;
        Watch w = P.WatchAll();
        lcal_(&P.n, &P.p, &P.g, P.x.data(), P.tau.data(), P.mu.data(), sumtau.data(), sumtu.data(), P.sigma.data(),
              P.uwt.data(), &fixnull);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveP, LoopStopsOnTheMstepStatus1) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The unit from SetUp would serve only one case; the whole file is compared, so each case
        // needs a file that starts empty.
        slot(MVMIX_SLOT_UNIT) = FreshUnit();
        Problem P(4, c.p, 2);
        P.wt = Exact<double>{1.0, 2.0, 0.5, 1.0};
        // Computed before the call because loop_ replaces P.prop, from which these expected values
        // are derived.
        const EmptyDistanceEstep want(c.p, P.dets, P.prop, P.wt);
        const std::int32_t ncov = 2, fixnull = 0;
        std::int32_t ier = 0;
        double loglik = 12.5;
        Watch w = P.WatchAll();
        loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
              P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
              P.known.data(), P.tolrec.data(), &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(SameBits(want.loglik, loglik));
        EXPECT_TRUE(SameBits(want.tau, P.tau.values()));
        // Equal posteriors: the first of equal maxima wins.
        EXPECT_TRUE(SameInts({1, 1, 1, 1}, P.label));
        // The M-step set the proportions before its inversion failed.
        double sumwt = 0.0, sumtau1 = 0.0, sumtau2 = 0.0;
        for (int j = 0; j < 4; ++j) {
            sumwt = sumwt + P.wt[j];
            sumtau1 = sumtau1 + want.tau[j];
            sumtau2 = sumtau2 + want.tau[j + 4];
        }
        EXPECT_TRUE(SameBits(sumtau1 / sumwt, P.prop[0]));
        EXPECT_TRUE(SameBits(sumtau2 / sumwt, P.prop[1]));
        EXPECT_EQ(Messages(), kFailureNote);
        EXPECT_TRUE(w.UnchangedExcept({"tau", "label", "prop"}));
    }
}

TEST_F(NonPositiveP, NmmSingleComponentStopsOnTheEstimates) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        reset_control();
        // A single component takes the path through the estimates and not the iteration, which is
        // why tau stays unwritten and loglik keeps its preset value.
        Problem P(4, c.p, 1);
        std::int32_t ncov = 4, ier = 0;
        const std::int32_t fixnull = 0;
        double loglik = 12.5;
        Watch w = P.WatchAll();
        w.scalar("loglik", loglik);
        nmm_(&P.n, &P.p, &P.g, &ncov, P.label.data(), P.tau.data(), P.x.data(), P.wt.data(), &loglik,
             P.dets.data(), P.sigmainv.data(), P.tolrec.data(), P.mu.data(), P.sigma.data(), P.prop.data(),
             P.dof.data(), P.known.data(), nullptr, &ier, &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_EQ(ncov, 4);
        EXPECT_EQ(slot(MVMIX_SLOT_TOLPAIR), 1);
        EXPECT_TRUE(SameInts({1, 1, 1, 1}, P.label));
        // The estimates set the proportion before the inversion failed.
        EXPECT_TRUE(SameBits(1.0, P.prop[0]));
        // store2_ is exempt as a whole, so the one control slot of interest is checked by value
        // above.
        EXPECT_TRUE(w.UnchangedExcept({"label", "prop", "store2_"}));
    }
}

// The fit driver and the main entry: the initial inversion stops on status 1 and leaves the scratch
// determinants at 0, so the first E-step stops with status 5 and the fit could not start.
TEST_F(NonPositiveP, FooooAndZornaCannotStart) {
    for (const PCase& c : kCases) {
        for (std::int32_t g = 1; g <= 2; ++g) {
            for (int entry = 0; entry <= 1; ++entry) {
                SCOPED_TRACE(std::string(c.name) + ", g = " + std::to_string(g) +
                             (entry ? ", zorna_" : ", foooo_"));
                reset_control();
                // P carries the inputs and Out receives the results in arrays of the same shape,
                // so the inputs can be required to stay unchanged apart from store2_.
                Problem P(4, c.p, g);
                Problem Out(4, c.p, g);
                std::int32_t ncov = 2, ier = 0;
                const std::int32_t fixnull = 0;
                double aic = 1.5, bic = 2.5, loglik = 3.5;
                Watch w = P.WatchAll();
                Watch wo = Out.WatchAll();
                if (entry == 0)
                    foooo_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.tolrec.data(), P.known.data(), nullptr, nullptr,
                           nullptr, P.mu.data(), P.sigma.data(), P.prop.data(), P.label.data(), Out.tau.data(),
                           Out.mu.data(), Out.sigma.data(), Out.prop.data(), &aic, &bic, Out.label.data(), &loglik,
                           &ier, &fixnull);
                else
                    zorna_(P.x.data(), &P.n, &P.p, &P.g, P.mu.data(), P.sigma.data(), P.prop.data(), &fixnull,
                           &aic, &bic, &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(),
                           Out.tau.data());
                // NaN compares unequal even to itself, hence isnan; the presets 1.5, 2.5 and 3.5
                // ensure that the NaN was written by the call.
                EXPECT_TRUE(std::isnan(loglik)) << HexOf(loglik);
                EXPECT_TRUE(std::isnan(aic)) << HexOf(aic);
                EXPECT_TRUE(std::isnan(bic)) << HexOf(bic);
                // The starting proportions come back in the output for g = 2; for g = 1 both sides
                // are 1.
                EXPECT_TRUE(SameBits(P.prop.values(), Out.prop.values()));
                if (g == 1) {
                    // The single-component estimates fail first: every label 1, no posteriors written,
                    // and the estimates had set the proportion to 1 before their inversion failed.
                    if (entry == 0) EXPECT_EQ(ier, 1);
                    EXPECT_TRUE(SameInts({1, 1, 1, 1}, Out.label));
                    EXPECT_TRUE(wo.UnchangedExcept({"label", "prop", "store2_"}));
                } else {
                    // Only foooo_ returns a status; for zorna_ the NaN values and the zeroed
                    // labels and posteriors have to show the failure.
                    if (entry == 0) EXPECT_EQ(ier, 5);
                    EXPECT_TRUE(SameInts({0, 0, 0, 0}, Out.label));
                    EXPECT_TRUE(SameBits(std::vector<double>(8, 0.0), Out.tau.values()));
                    EXPECT_TRUE(wo.UnchangedExcept({"label", "tau", "prop", "store2_"}));
                }
                EXPECT_TRUE(w.UnchangedExcept({"store2_"}));
            }
        }
    }
}

TEST_F(NonPositiveP, FitReportsAnInversionProblem) {
    for (const PCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        reset_control();
        const std::int32_t unit = FreshUnit();
        slot(MVMIX_SLOT_UNIT) = unit;
        Problem P(4, c.p, 2);
        Problem Best(4, c.p, 2);
        const std::int32_t ncov = 2, nstart = 2, fixnull = 0;
        // Starting at the last of two starts runs only the second one, so element 0 of llstart and
        // startflag must keep its value.
        std::int32_t istart = 2, ier = 0;
        Exact<double> llstart{7.0, 8.0}, startflag{0.0, 0.0};
        double llbest = -3.0, havebest = -1.0;
        Watch w = P.WatchAll();
        Watch wb = Best.WatchAll();
        // The best-so-far values and the start number join the Watch: a failed start must not
        // replace an earlier best result or move istart.
        w.scalar("llbest", llbest).scalar("havebest", havebest).scalar("istart", istart);
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(),
             P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(SameBits(7.0, llstart[0]));
        // The failed start is recorded with a log-likelihood of 0 in place of the preset 8, and
        // its flag becomes -1.
        EXPECT_TRUE(SameBits(0.0, llstart[1]));
        EXPECT_TRUE(SameBits(0.0, startflag[0]));
        EXPECT_TRUE(SameBits(-1.0, startflag[1]));
        EXPECT_TRUE(w.Unchanged());
        EXPECT_TRUE(wb.Unchanged());
        EXPECT_EQ(dir.Read("fort." + std::to_string(unit)),
                  "    Problem with Inversion.\n    CODE  1\n    Log likelihood set to Zero\n");
    }
}

TEST_F(NonPositiveP, CheckAndSwapUseTheSizeRuleAsIs) {
    struct Row {
        const char* name;
        std::int32_t p;
        std::vector<std::int32_t> labels_after;
        double fixgrp;
    };
    // Labels 1, 1, 1, 0 with g = 2. p = 0: group 2 (empty) is below p + 1 = 1 and is filled to
    // p + 2 = 2 from group 1, which can spare 3 - 2 = 1. p below 0: no group is undersized.
    const Row rows[] = {{"p = 0", 0, {2, 1, 1, 0}, 2.0},
                        {"p = -1", -1, {1, 1, 1, 0}, 0.5},
                        {"p = INT_MIN", kIntMin, {1, 1, 1, 0}, 0.5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::int32_t g = 2, n = 4;
        // The observation labelled 0 belongs to no group; it is neither counted nor moved.
        Exact<std::int32_t> label{1, 1, 1, 0};
        // The preset 0.5 must survive when no group needs repair, and becomes 2.0 when group 2 is
        // filled.
        double fixgrp = 0.5;
        check_(&g, &n, &r.p, label.data(), &fixgrp);
        EXPECT_TRUE(SameInts(r.labels_after, label));
        EXPECT_TRUE(SameBits(r.fixgrp, fixgrp));
    }
    struct SwapRow {
        const char* name;
        std::int32_t p;
        std::vector<std::int32_t> labels_after, gsize_after;
    };
    // swap_ fills group 2 to p + 2 from donors that keep p + 2: p = -1 needs 1 and group 1 spares
    // 3 - 1 = 2; p = INT_MIN needs a negative number, so nothing moves.
    const SwapRow swaps[] = {{"p = 0", 0, {2, 1, 1, 0}, {2, 1}},
                             {"p = -1", -1, {2, 1, 1, 0}, {2, 1}},
                             {"p = INT_MIN", kIntMin, {1, 1, 1, 0}, {3, 0}}};
    // swap_ does not ask whether the group is undersized. For p = -1, check_ finds 0 members not
    // below p + 1 = 0 and leaves the labels alone, while swap_ called directly still fills group 2
    // to one member.
    for (const SwapRow& r : swaps) {
        SCOPED_TRACE(std::string("swap_, ") + r.name);
        const std::int32_t g = 2, n = 4, kgrp = 2;
        // gsize has to agree with the labels on entry, because the donors' spare members are
        // worked out from it; both are updated together.
        Exact<std::int32_t> label{1, 1, 1, 0}, gsize{3, 0};
        swap_(label.data(), gsize.data(), &n, &r.p, &g, &kgrp);
        EXPECT_TRUE(SameInts(r.labels_after, label));
        EXPECT_TRUE(SameInts(r.gsize_after, gsize));
    }
}

TEST_F(NonPositiveP, CriteriaCountModulo2To32) {
    for (const PCase& c : kCases) {
        for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
            SCOPED_TRACE(std::string(c.name) + ", ncov " + std::to_string(ncov));
            const std::int32_t g = 2, n = 100;
            const double loglik = -50.0;
            double aic = 0, bic = 0, awe = 0;
            criteria_(&g, &loglik, &n, &c.p, &ncov, &aic, &bic, &awe);
            // The exact integer count, then reduced modulo 2^32 to a signed 32-bit value.
            const std::int64_t G = g, P = c.p;
            // One entry for each ncov from 1 to 4. With g = 2, p = 0 gives 1 for all four, and p =
            // -1 gives -1, -1, -2 and -3.
            const std::int64_t exact[] = {G * P + G + P * (P + 1) / 2 - 1, G * P + G + G * P * (P + 1) / 2 - 1,
                                          G * P + G + P - 1, G * P + G + G * P - 1};
            // Going through the unsigned type keeps the low 32 bits. For p = INT_MIN and ncov 3
            // the exact count -3 * 2^31 + 1 becomes -2147483647.
            const double k = static_cast<std::int32_t>(static_cast<std::uint32_t>(exact[ncov - 1]));
            // The logarithm of n is rounded to single precision and widened again; the full double
            // would not match bit for bit.
            const double L = static_cast<double>(static_cast<float>(std::log(100.0)));
            // With k = 1 the three criteria are 102, about 104.6 and about 112.2.
            EXPECT_TRUE(SameBits(-2.0 * loglik + 2.0 * k, aic));
            EXPECT_TRUE(SameBits(-2.0 * loglik + k * L, bic));
            EXPECT_TRUE(SameBits(-2.0 * loglik + (2.0 * k) * (L + 1.5), awe));
        }
    }
}

}  // namespace
