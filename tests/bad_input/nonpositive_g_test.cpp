// g of 0 or less is rejected before any work: no array written, no control slot changed, no message;
// ier = 1 where the routine has one. Every array whose extent involves g is a null pointer here.
#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// One value of g with the text that SCOPED_TRACE attaches to a failure, so that a failed check
// inside the shared loop shows which g caused it.
struct GCase {
    const char* name;
    std::int32_t g;
};
// Zero is the boundary and -1 the first value below it. At INT_MIN even g * p with p = 2 leaves
// the 32-bit range, so a routine has to test g before it computes any size from it.
const GCase kCases[] = {{"g = 0", 0}, {"g = -1", -1}, {"g = INT_MIN", kIntMin}};

// Distinctive values in every slot, and a message unit that nothing in this program writes to: a
// rejected call must leave all of them and create no message file.
void PrimeControl() {
    // Slots are numbered from 1, so slot 1 holds 101 and slot 44 holds 144. Since no two slots
    // share a value, a write or a copy between slots shows up as a difference.
    for (int k = 1; k <= 44; ++k) slot(k) = 100 + k;
    // Must follow the loop, which would otherwise overwrite the unit with its 100 + k value.
    slot(MVMIX_SLOT_UNIT) = 97;
}

// GoogleTest builds a new fixture for each TEST_F, so each test has its own work directory and
// freshly primed slots. The cases looped over inside one test share both.
class NonPositiveG : public ::testing::Test {
protected:
    void SetUp() override { PrimeControl(); }
    void TearDown() override {
        // dir_ is destroyed only after TearDown, so the directory can still be listed here. One
        // check covers all the cases of a test, because a file left by any of them is still there.
        EXPECT_TRUE(dir_.Entries().empty()) << "a message file was written";
        reset_control();
    }
    ScopedWorkDir dir_;
};

TEST_F(NonPositiveG, Estep) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        Exact<double> llhist(1);
        std::int32_t iter = 1, ier = 0;
        // The snapshot has to come after the inputs are set and before the call. ier is left out
        // of it because it is expected to change from 0 to 1.
        Watch w = P.WatchAll();
        w.add("llhist", llhist);
        estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(),
               P.wt.data(), P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter,
               P.dist.data(), &ier);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Mstep) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        const std::int32_t ncov = 2, fixnull = 0;
        const double sumwt = 4.0, tflag = 1.0;
        // Starts at 0 so that the 1 checked below can only have come from the call.
        std::int32_t ier = 0;
        Watch w = P.WatchAll();
        mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(), P.mu.data(),
               &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag, P.uwt.data(), &ier,
               &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Estimates) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        const std::int32_t ncov = 2, fixnull = 0;
        std::int32_t ier = 0;
        Watch w = P.WatchAll();
        // n goes in by address, so it is watched as well: a call that wrote back a changed count
        // would fail the test.
        w.scalar("n", P.n);
        estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(),
                   P.sigmainv.data(), P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier,
                   &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Lcal) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        Exact<double> sumtau(extent_of(P.gg)), sumtu(extent_of(P.gg));
        // With fixnull = 1 component 1 is held at mean 0 and identity covariance. For g of 0 or
        // less there is no component 1, and mu and sigma are null, so this setting would expose a
        // write of the held values made without looking at g.
        const std::int32_t fixnull = 1;
        Watch w = P.WatchAll();
        lcal_(&P.n, &P.p, &P.g, P.x.data(), P.tau.data(), P.mu.data(), sumtau.data(), sumtu.data(), P.sigma.data(),
              P.uwt.data(), &fixnull);
        // lcal_ has no status argument, so the unchanged arrays are the only evidence of the
        // rejection.
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Capart) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        Exact<double> csum(extent_of(P.gg));
        Watch w = P.WatchAll();
        capart_(&P.n, &P.p, &P.g, P.tau.data(), P.label.data(), csum.data());
        // The exception to the rule that no array is written. label has one entry per observation,
        // so it exists even without groups, and each of the 4 observations gets label 0, meaning
        // no group. Callers can therefore see 0 among labels that otherwise start at 1.
        EXPECT_TRUE(SameInts({0, 0, 0, 0}, P.label));
        EXPECT_TRUE(w.UnchangedExcept({"label"}));
    }
}

TEST_F(NonPositiveG, Loop) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        const std::int32_t ncov = 2, fixnull = 0;
        std::int32_t ier = 0;
        // A nonzero start value tells a rejected call apart from one that ran its E-step over no
        // data, which would leave 0.0 here.
        double loglik = 12.5;
        Watch w = P.WatchAll();
        w.scalar("loglik", loglik);
        loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
              P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
              P.known.data(), P.tolrec.data(), &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Nmm) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        std::int32_t ncov = 3, ier = 0;
        const std::int32_t fixnull = 0;
        double loglik = 12.5;
        Watch w = P.WatchAll();
        // ncov is an in-out argument that nmm_ restores on its single-component path, so the watch
        // confirms that the rejection leaves it at 3.
        w.scalar("loglik", loglik).scalar("ncov", ncov);
        nmm_(&P.n, &P.p, &P.g, &ncov, P.label.data(), P.tau.data(), P.x.data(), P.wt.data(), &loglik,
             P.dets.data(), P.sigmainv.data(), P.tolrec.data(), P.mu.data(), P.sigma.data(), P.prop.data(),
             P.dof.data(), P.known.data(), nullptr, &ier, &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Invrt) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        const std::int32_t ncov = 1;
        std::int32_t ier = 0, nullity = 77;
        Watch w = P.WatchAll();
        invrt_(&P.p, &ncov, &P.g, P.sigma.data(), P.sigmainv.data(), P.dets.data(), &ier, &nullity);
        EXPECT_EQ(ier, 1);
        // nullity is an output even of a rejected call: it goes from 77 to 0, while sigma,
        // sigmainv and dets stay as they were.
        EXPECT_EQ(nullity, 0);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Gdet) {
    // gdet_ keeps its own g = 0 behaviour: nothing computed, ier unchanged, nullity 0.
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        // Neither start value is a result the test expects from a computation: 33 must survive,
        // and 77 must be replaced by 0. This differs from invrt_, which answers the same g with
        // ier = 1.
        std::int32_t ier = 33, nullity = 77;
        Watch w = P.WatchAll();
        gdet_(&P.p, &P.g, P.sigma.data(), P.sigmainv.data(), P.dets.data(), &ier, &nullity);
        EXPECT_EQ(ier, 33);
        EXPECT_EQ(nullity, 0);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Foooo) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        // P supplies the inputs and Out receives the results. Each has its own watch, so a stray
        // write to either side is caught.
        Problem Out(4, 2, c.g);
        std::int32_t ncov = 2, ier = 0;
        const std::int32_t fixnull = 0;
        double aic = 1.5, bic = 2.5, loglik = 3.5;
        Watch w = P.WatchAll();
        Watch wo = Out.WatchAll();
        w.scalar("aic", aic).scalar("bic", bic).scalar("loglik", loglik).scalar("ncov", ncov);
        foooo_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.tolrec.data(), P.known.data(), nullptr, nullptr, nullptr,
               P.mu.data(), P.sigma.data(), P.prop.data(), P.label.data(), Out.tau.data(), Out.mu.data(),
               Out.sigma.data(), Out.prop.data(), &aic, &bic, Out.label.data(), &loglik, &ier, &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
        EXPECT_TRUE(wo.Unchanged());
    }
}

TEST_F(NonPositiveG, Zorna) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        Problem Out(4, 2, c.g);
        const std::int32_t fixnull = 0;
        double aic = 1.5, bic = 2.5, loglik = 3.5;
        Watch w = P.WatchAll();
        Watch wo = Out.WatchAll();
        zorna_(P.x.data(), &P.n, &P.p, &P.g, P.mu.data(), P.sigma.data(), P.prop.data(), &fixnull, &aic, &bic,
               &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(), Out.tau.data());
        // zorna_ has no ier, so NaN in all three criteria is how a caller learns of the rejection.
        // For that reason they are not added to the watch, while the output arrays in Out must
        // stay untouched.
        EXPECT_TRUE(std::isnan(loglik)) << HexOf(loglik);
        EXPECT_TRUE(std::isnan(aic)) << HexOf(aic);
        EXPECT_TRUE(std::isnan(bic)) << HexOf(bic);
        EXPECT_TRUE(w.Unchanged());
        EXPECT_TRUE(wo.Unchanged());
    }
}

TEST_F(NonPositiveG, Fit) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        Problem Best(4, 2, c.g);
        const std::int32_t ncov = 2, nstart = 2, fixnull = 0;
        // istart = 5 lies beyond the two entries of llstart and startflag. The rejection of g has
        // to come before istart is used as an index.
        std::int32_t istart = 5, ier = 0;
        Exact<double> llstart{7.0, 8.0}, startflag{0.0, 0.0};
        double llbest = -3.0, havebest = -1.0;
        Watch w = P.WatchAll();
        Watch wb = Best.WatchAll();
        w.add("llstart", llstart).add("startflag", startflag).scalar("llbest", llbest);
        w.scalar("havebest", havebest).scalar("istart", istart);
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(),
             P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
        EXPECT_TRUE(wb.Unchanged());
    }
}

TEST_F(NonPositiveG, Check) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        // A grouping that any positive g would repair.
        Exact<std::int32_t> label{1, 1, 1, 1};
        double fixgrp = 0.0;
        Watch w = P.WatchAll();
        // Named label_in because P.WatchAll() already watches P's own array under the name label.
        w.add("label_in", label).scalar("fixgrp", fixgrp);
        check_(&P.g, &P.n, &P.p, label.data(), &fixgrp);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Swap) {
    for (const GCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Problem P(4, 2, c.g);
        Exact<std::int32_t> label{1, 1, 1, 1};
        Exact<std::int32_t> gsize(extent_of(P.gg));
        // Group numbers start at 1, so group 1 does not exist for any g tested here, and gsize is
        // null: looking up its size would read through a null pointer.
        const std::int32_t kgrp = 1;
        Watch w = P.WatchAll();
        w.add("label_in", label);
        swap_(label.data(), gsize.data(), &P.n, &P.p, &P.g, &kgrp);
        EXPECT_TRUE(w.Unchanged());
    }
}

TEST_F(NonPositiveG, Criteria) {
    // No arrays: the formula with k = g p + g + g p(p+1)/2 - 1 (structure 2) and L = log(n) rounded to
    // single precision.
    struct Row {
        const char* name;
        std::int32_t g, k;
    };
    // For g = -1 the terms are -2 - 1 - 3 - 1 = -7. criteria_ has no status and does not reject g;
    // it simply evaluates the formula. INT_MIN is not a row, since k would not fit in 32 bits.
    const Row rows[] = {{"g = 0", 0, -1}, {"g = -1", -1, -1 * 2 + -1 + -1 * 3 - 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::int32_t n = 100, p = 2, ncov = 2;
        const double loglik = -50.0;
        double aic = 0, bic = 0, awe = 0;
        criteria_(&r.g, &loglik, &n, &p, &ncov, &aic, &bic, &awe);
        const double k = r.k;
        const double L = static_cast<double>(static_cast<float>(std::log(100.0)));
        // With -2 loglik = 100, aic is 100 - 2 = 98 for k = -1 and 100 - 14 = 86 for k = -7.
        EXPECT_TRUE(SameBits(-2.0 * loglik + 2.0 * k, aic));
        EXPECT_TRUE(SameBits(-2.0 * loglik + k * L, bic));
        // The comparison is bit for bit, so the grouping (2k)(L + 1.5) matters: multiplying out
        // the terms could round differently.
        EXPECT_TRUE(SameBits(-2.0 * loglik + (2.0 * k) * (L + 1.5), awe));
    }
}

}  // namespace
