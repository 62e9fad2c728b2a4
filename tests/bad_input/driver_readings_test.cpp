// The decided behaviours of the fit driver and the kernels where the host's input leaves a gap: the
// weights and degrees of freedom that foooo_ makes up, a failed initial inversion, the log-likelihood
// of a fit whose first E-step fails, M-step structure codes outside 1..4, the cleared accuracy vector
// of gdet_ and the exact zero posterior of a component left out by its proportion.
#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

class DriverReadings : public ::testing::Test {
protected:
    void SetUp() override { reset_control(); }
    void TearDown() override { reset_control(); }
    ScopedWorkDir dir_;  // foooo_ points the messages at fort.22 in the working directory
};

// One call of foooo_ on a copy of the problem's initial parameters.
struct FooooRun {
    Problem In, Out;
    std::int32_t ncov, ier = 0;
    double aic = 0, bic = 0, loglik = 0;
    FooooRun(const Problem& initial, std::int32_t ncov_)
        : In(initial), Out(initial.n, initial.p, initial.g), ncov(ncov_) {}
    void Run() {
        const std::int32_t fixnull = 0;
        foooo_(&In.n, &In.p, &In.g, &ncov, In.x.data(), In.tolrec.data(), In.known.data(), nullptr, nullptr,
               nullptr, In.mu.data(), In.sigma.data(), In.prop.data(), In.label.data(), Out.tau.data(),
               Out.mu.data(), Out.sigma.data(), Out.prop.data(), &aic, &bic, Out.label.data(), &loglik, &ier,
               &fixnull);
    }
};

::testing::AssertionResult SameFooooResult(const FooooRun& a, const FooooRun& b) {
    if (a.ier != b.ier) return ::testing::AssertionFailure() << "ier " << a.ier << " vs " << b.ier;
    for (auto [name, x, y] : {std::tuple{"loglik", a.loglik, b.loglik}, std::tuple{"aic", a.aic, b.aic},
                              std::tuple{"bic", a.bic, b.bic}}) {
        ::testing::AssertionResult r = SameBits(x, y);
        if (!r) return r << " (" << name << ")";
    }
    for (auto [name, x, y] :
         {std::tuple{"tau", &a.Out.tau, &b.Out.tau}, std::tuple{"mu", &a.Out.mu, &b.Out.mu},
          std::tuple{"sigma", &a.Out.sigma, &b.Out.sigma}, std::tuple{"prop", &a.Out.prop, &b.Out.prop},
          std::tuple{"sigma0", &a.In.sigma, &b.In.sigma}}) {
        ::testing::AssertionResult r = SameBits(x->values(), y->values());
        if (!r) return r << " (" << name << ")";
    }
    return SameInts(a.Out.label.values(), b.Out.label) << " (label)";
}

TEST_F(DriverReadings, FooooSetsUnitWeightsAlsoWhenSlot14Is1) {
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        SCOPED_TRACE("ncov " + std::to_string(ncov));
        const Problem initial(10, 2, 2);
        FooooRun ref(initial, ncov);
        reset_control();
        ref.Run();
        FooooRun keep(initial, ncov);
        reset_control();
        slot(MVMIX_SLOT_KEEP_WEIGHTS) = 1;
        keep.Run();
        EXPECT_TRUE(SameFooooResult(ref, keep));
    }
}

TEST_F(DriverReadings, FooooHandsTComponentsCeilingDegreesOfFreedom) {
    // foooo_ with store2_(7) = 1 must fit exactly as nmm_ does from the same initial inversion with
    // unit weights and g degrees of freedom of 300 (the ceiling, so no -53).
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        SCOPED_TRACE("ncov " + std::to_string(ncov));
        const Problem initial(10, 2, 2);
        FooooRun run(initial, ncov);
        reset_control();
        slot(MVMIX_SLOT_T) = 1;
        run.Run();
        EXPECT_NE(run.ier, -53);

        reset_control();
        slot(MVMIX_SLOT_T) = 1;
        Problem P = initial;
        Exact<double> sigmainv = Exact<double>::Filled(8, 0.0), dets = Exact<double>::Filled(2, 0.0);
        std::int32_t ier = 0, nullity = 0;
        invrt_(&P.p, &ncov, &P.g, P.sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        slot(MVMIX_SLOT_UNIT) = 22;
        Exact<double> wt = Exact<double>::Filled(10, 1.0), dof = Exact<double>::Filled(2, 300.0);
        Problem Out(10, 2, 2);
        Out.mu = P.mu;
        Out.sigma = P.sigma;
        Out.prop = P.prop;
        Out.label = P.label;
        std::int32_t nc = ncov, fixnull = 0;
        double loglik = kNaN, aic = 0, bic = 0, awe = 0;
        ier = 0;
        nmm_(&P.n, &P.p, &P.g, &nc, Out.label.data(), Out.tau.data(), P.x.data(), wt.data(), &loglik, dets.data(),
             sigmainv.data(), P.tolrec.data(), Out.mu.data(), Out.sigma.data(), Out.prop.data(), dof.data(),
             P.known.data(), nullptr, &ier, &fixnull);
        criteria_(&P.g, &loglik, &P.n, &P.p, &ncov, &aic, &bic, &awe);
        EXPECT_TRUE(SameBits({300.0, 300.0}, dof.values()));
        EXPECT_EQ(run.ier, ier);
        EXPECT_TRUE(SameBits(loglik, run.loglik));
        EXPECT_TRUE(SameBits(aic, run.aic));
        EXPECT_TRUE(SameBits(bic, run.bic));
        EXPECT_TRUE(SameBits(Out.tau.values(), run.Out.tau.values()));
        EXPECT_TRUE(SameBits(Out.mu.values(), run.Out.mu.values()));
        EXPECT_TRUE(SameBits(Out.sigma.values(), run.Out.sigma.values()));
        EXPECT_TRUE(SameBits(Out.prop.values(), run.Out.prop.values()));
        EXPECT_TRUE(SameInts(Out.label.values(), run.Out.label));
    }
}

// [[1, 2], [2, 1]]: indefinite (second pivot -3), the factorisation stops with status 2.
void MakeIndefinite(Problem& P, int k) {
    P.sigma[at3(k, 1, 1, 2, 2)] = 1.0;
    P.sigma[at3(k, 1, 2, 2, 2)] = 2.0;
    P.sigma[at3(k, 2, 1, 2, 2)] = 2.0;
    P.sigma[at3(k, 2, 2, 2, 2)] = 1.0;
}

void ExpectCouldNotStart(const FooooRun& r) {
    EXPECT_EQ(r.ier, 5);
    EXPECT_TRUE(std::isnan(r.loglik)) << HexOf(r.loglik);
    EXPECT_TRUE(std::isnan(r.aic)) << HexOf(r.aic);
    EXPECT_TRUE(std::isnan(r.bic)) << HexOf(r.bic);
    EXPECT_TRUE(SameBits(std::vector<double>(r.Out.tau.size(), 0.0), r.Out.tau.values()));
    EXPECT_TRUE(SameInts(std::vector<std::int32_t>(r.Out.label.size(), 0), r.Out.label));
    // The parameters are the initial ones (after the structure-1 copy of component 1).
    EXPECT_TRUE(SameBits(r.In.mu.values(), r.Out.mu.values()));
    EXPECT_TRUE(SameBits(r.In.sigma.values(), r.Out.sigma.values()));
    EXPECT_TRUE(SameBits(r.In.prop.values(), r.Out.prop.values()));
}

TEST_F(DriverReadings, FooooInitialInversionFailureStopsTheFirstEstep) {
    struct Row {
        const char* name;
        std::int32_t ncov;
        int failing;
    };
    // The scratch inverses and determinants start at 0: a component the inversion left unwritten has
    // determinant 0. Under structure 1 every component receives component 1's values.
    const Row rows[] = {{"ncov 2, component 1 fails", 2, 1},
                        {"ncov 2, component 2 fails", 2, 2},
                        {"ncov 4, component 2 fails", 4, 2},
                        {"ncov 1, component 1 fails", 1, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Problem initial(10, 2, 2);
        MakeIndefinite(initial, r.failing);
        FooooRun run(initial, r.ncov);
        reset_control();
        run.Run();
        ExpectCouldNotStart(run);
    }
}

TEST_F(DriverReadings, FooooStructure1OverwritesALaterFailure) {
    // Under structure 1 a failure of component 2 is overwritten by component 1's copies and the fit
    // runs, exactly as from two equal matrices.
    Problem failing(10, 2, 2);
    MakeIndefinite(failing, 2);
    Problem equal(10, 2, 2);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) equal.sigma[at3(2, r, c, 2, 2)] = equal.sigma[at3(1, r, c, 2, 2)];
    FooooRun a(failing, 1), b(equal, 1);
    reset_control();
    a.Run();
    reset_control();
    b.Run();
    EXPECT_TRUE(IsDocumentedStatus(a.ier) && a.ier != 5) << a.ier;
    EXPECT_TRUE(SameFooooResult(b, a));
}

TEST_F(DriverReadings, ZornaThatCannotStartReturnsNaN) {
    struct Row {
        const char* name;
        double s11, s12, s22;
    };
    // Component 2 indefinite (status 2: left unwritten, determinant 0) or singular (status 5).
    const Row rows[] = {{"indefinite", 1.0, 2.0, 1.0}, {"singular", 1.0, 1.0, 1.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_control();
        Problem In(10, 2, 2);
        In.sigma[at3(2, 1, 1, 2, 2)] = r.s11;
        In.sigma[at3(2, 1, 2, 2, 2)] = r.s12;
        In.sigma[at3(2, 2, 1, 2, 2)] = r.s12;
        In.sigma[at3(2, 2, 2, 2, 2)] = r.s22;
        Problem Out(10, 2, 2);
        const std::int32_t fixnull = 0;
        double aic = 0, bic = 0, loglik = 0;
        Watch w = In.WatchAll();
        zorna_(In.x.data(), &In.n, &In.p, &In.g, In.mu.data(), In.sigma.data(), In.prop.data(), &fixnull, &aic,
               &bic, &loglik, Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(), Out.tau.data());
        EXPECT_TRUE(std::isnan(loglik) && std::isnan(aic) && std::isnan(bic));
        EXPECT_TRUE(SameBits(std::vector<double>(20, 0.0), Out.tau.values()));
        EXPECT_TRUE(SameInts(std::vector<std::int32_t>(10, 0), Out.label));
        EXPECT_TRUE(SameBits(In.mu.values(), Out.mu.values()));
        EXPECT_TRUE(SameBits(In.sigma.values(), Out.sigma.values()));
        EXPECT_TRUE(SameBits(In.prop.values(), Out.prop.values()));
        EXPECT_TRUE(w.UnchangedExcept({"store2_"})) << "zorna_ never changes its inputs";
    }
}

TEST_F(DriverReadings, LoopWhoseFirstEstepFailsReturnsNaN) {
    for (int zero = 1; zero <= 2; ++zero) {
        SCOPED_TRACE("dets(" + std::to_string(zero) + ") = 0");
        reset_control();
        Problem P(8, 2, 2);
        P.dets[zero - 1] = 0.0;
        const std::int32_t ncov = 2, fixnull = 0;
        std::int32_t ier = 0;
        double loglik = 12.5;
        Watch w = P.WatchAll();
        loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
              P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
              P.known.data(), P.tolrec.data(), &fixnull);
        EXPECT_EQ(ier, 5);
        EXPECT_TRUE(std::isnan(loglik)) << HexOf(loglik);
        EXPECT_TRUE(SameBits(std::vector<double>(16, 0.0), P.tau.values()));
        EXPECT_TRUE(SameInts(std::vector<std::int32_t>(8, 0), P.label));
        EXPECT_TRUE(w.UnchangedExcept({"tau", "label"}));
    }
}

TEST_F(DriverReadings, MstepStructureOutside1To4KeepsTheComponentMatrices) {
    const std::int32_t codes[] = {0, 5, -1, kIntMax, kIntMin};
    std::int32_t unit = 40;
    for (std::int32_t entry_ier : {0, -53}) {
        Problem ref(10, 2, 2);
        const Problem initial = ref;
        const std::int32_t two = 2, fixnull = 0;
        const double sumwt = 10.0, tflag = 1.0;
        std::int32_t ref_ier = 0;
        slot(MVMIX_SLOT_UNIT) = -1;
        mstep_(&ref.n, &ref.p, &ref.g, &two, ref.x.data(), ref.sigma.data(), ref.sigmainv.data(), ref.dets.data(),
               ref.mu.data(), &sumwt, ref.prop.data(), ref.tau.data(), ref.dof.data(), ref.dist.data(), &tflag,
               ref.uwt.data(), &ref_ier, &fixnull);
        ASSERT_EQ(ref_ier, 0);
        for (std::int32_t ncov : codes) {
            SCOPED_TRACE("ncov " + std::to_string(ncov) + ", ier on entry " + std::to_string(entry_ier));
            ScopedWorkDir dir;
            slot(MVMIX_SLOT_UNIT) = ++unit;
            Problem P = initial;
            std::int32_t ier = entry_ier;
            Watch w = P.WatchAll();
            mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(),
                   P.mu.data(), &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag,
                   P.uwt.data(), &ier, &fixnull);
            EXPECT_EQ(ier, entry_ier) << "no inversion, so no status (and never 4)";
            EXPECT_TRUE(SameBits(ref.mu.values(), P.mu.values()));
            EXPECT_TRUE(SameBits(ref.sigma.values(), P.sigma.values()));
            EXPECT_TRUE(SameBits(ref.prop.values(), P.prop.values()));
            EXPECT_TRUE(SameBits(ref.uwt.values(), P.uwt.values()));
            EXPECT_TRUE(w.UnchangedExcept({"mu", "sigma", "prop", "uwt"})) << "inverses and determinants kept";
            EXPECT_TRUE(dir.Entries().empty()) << "no rank note";
        }
    }
}

TEST_F(DriverReadings, EstimatesStructureOutside1To4InvertsPerGroup) {
    Problem ref(10, 2, 2);
    const std::int32_t two = 2, fixnull = 0;
    std::int32_t ref_ier = 0;
    estimates_(&ref.n, &ref.p, &ref.g, ref.x.data(), ref.label.data(), ref.wt.data(), &two, ref.mu.data(),
               ref.sigmainv.data(), ref.sigma.data(), ref.dets.data(), ref.prop.data(), ref.known.data(), &ref_ier,
               &fixnull);
    ASSERT_EQ(ref_ier, 0);
    for (std::int32_t ncov : {0, 5, -1, kIntMax, kIntMin}) {
        SCOPED_TRACE("ncov " + std::to_string(ncov));
        Problem P(10, 2, 2);
        std::int32_t ier = 0;
        estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(),
                   P.sigmainv.data(), P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier,
                   &fixnull);
        EXPECT_EQ(ier, ref_ier);
        for (auto [a, b] :
             {std::pair{&ref.mu, &P.mu}, std::pair{&ref.sigma, &P.sigma}, std::pair{&ref.sigmainv, &P.sigmainv},
              std::pair{&ref.dets, &P.dets}, std::pair{&ref.prop, &P.prop}})
            EXPECT_TRUE(SameBits(a->values(), b->values()));
    }
}

TEST_F(DriverReadings, GdetClearsItsAccuracyVectorForEachComponent) {
    // Component 1 has a NaN off-diagonal element: it "inverts" to NaN with status 0, and its
    // factorisation leaves NaN in the scratch vector. Component 2 is the all-ones 3 x 3 matrix: columns
    // 2 and 3 are null, and column 3's rounding bound multiplies column 2's accuracy entry by a zero
    // factor element, which must read as 0, not NaN. Hand derivation with a cleared vector: U has the
    // single row (1, 1, 1), the generalised inverse is e1 e1', the determinant 0, status 5, nullity 2.
    const std::int32_t p = 3;
    Exact<double> sigma(2 * 9), sigmainv(2 * 9), dets(2);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) {
            sigma[at3(1, r, c, 2, 3)] = (r == c) ? 1.0 : 0.0;
            sigma[at3(2, r, c, 2, 3)] = 1.0;
        }
    sigma[at3(1, 1, 2, 2, 3)] = kNaN;
    std::int32_t ier = 0, nullity = 0;
    const std::int32_t g = 2;
    gdet_(&p, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
    EXPECT_EQ(ier, 5);
    EXPECT_EQ(nullity, 2);
    EXPECT_TRUE(std::isnan(dets[0]));
    EXPECT_TRUE(SameBits(0.0, dets[1]));
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_TRUE(SameBits((r == 1 && c == 1) ? 1.0 : 0.0, sigmainv[at3(2, r, c, 2, 3)])) << r << "," << c;
}

TEST_F(DriverReadings, CholaLeavesANullColumnsAccuracyEntry) {
    // [[1, 1], [1, 1]]: column 2 is null, so r(2) stays as the caller gave it.
    const std::int32_t m = 2;
    Exact<double> a{1.0, 1.0, 1.0}, u(3), r{0.0, 7.5};
    std::int32_t nullity = 0, ifault = 9;
    double rmax = 0.0;
    const double eta = 9.999999974752427e-07;
    chola_(a.data(), &m, u.data(), &nullity, &ifault, &rmax, r.data(), &eta);
    EXPECT_EQ(ifault, 0);
    EXPECT_EQ(nullity, 1);
    EXPECT_TRUE(SameBits({1.0, 1.0, 0.0}, u.values()));
    EXPECT_TRUE(SameBits(7.5, r[1]));
}

TEST_F(DriverReadings, ALeftOutComponentGetsAnExactZeroPosterior) {
    // prop(2) below the threshold: tau(j,2) is exactly +0 whatever the weight (an infinite, NaN or
    // negative weight multiplies only the computed posteriors); prop(1) = 1 gives tau(j,1) = 1 * wt(j).
    Problem P(4, 2, 2);
    P.prop = Exact<double>{1.0, 1e-31};
    P.wt = Exact<double>{kInf, kNaN, -1.0, -kInf};
    Exact<double> llhist{0.0};
    const std::int32_t iter = 1;
    std::int32_t ier = 0;
    estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(), P.wt.data(),
           P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter, P.dist.data(), &ier);
    EXPECT_EQ(ier, 0);
    for (int j = 1; j <= 4; ++j) {
        EXPECT_TRUE(SameBits(0.0, P.tau[at2(j, 2, 4)])) << "tau(" << j << ",2)";
        const double want = 1.0 * P.wt[j - 1];
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(P.tau[at2(j, 1, 4)]));
        else
            EXPECT_TRUE(SameBits(want, P.tau[at2(j, 1, 4)])) << "tau(" << j << ",1)";
    }
}

}  // namespace
