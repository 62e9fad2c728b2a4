// Main entry (zorna_), fit driver (foooo_), initial inversion (invrt_) and fit runner (nmm_): the
// settings the main entry fixes, what the driver does before and after the fit, the single-component
// start from the whole data set, and the decided behaviour for starts that cannot run.
//
// A fit's numbers are not derived here: each routine is checked against the documented composition
// of the exported routines beneath it (the main entry against a driver call with the main entry's
// settings, the driver against invrt_ followed by loop_, nmm_ against estimates_ followed by loop_,
// invrt_ against gdet_), bit for bit, and against the values stated for the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::at3;
using engine_test::kIntSentinel;
using engine_test::kSentinel;
using engine_test::reset_control;
using engine_test::SameInts;
using engine_test::ScopedWorkDir;
using engine_test::slot;

using IVec = std::vector<std::int32_t>;
using DVec = std::vector<double>;

// 0.001 rounded to single precision, the main entry's tolerance.
constexpr double kTol = 0.0010000000474974513;
// Widening a float to double is exact, so this equality holds only while the literal spells out
// the full value of 0.001f. The fits are compared bit for bit, and a shortened literal could give
// the driver calls a slightly different tolerance from the main entry's, so a mistyped digit stops
// the build here.
static_assert(static_cast<double>(0.001f) == kTol);

// Twenty observations of two variables in two clusters, around (0, 0) and (4, 3).
const DVec kX = {0.1,  -0.8, 0.5, -0.2, 1.0, -0.6, 0.3,  -1.2, 0.7, -0.1, 4.2, 3.5,  4.8, 3.9,
                 4.4,  3.1,  5.0, 4.1,  3.7, 4.6,  -0.3, 0.4,  0.9, -1.1, 0.2, -0.5, 0.6, 0.1,
                 -0.8, 0.3,  3.1, 2.4,  3.9, 2.2,  3.6,  3.3,  2.9, 4.0,  2.7, 2.5};
// kX holds kN * kP = 40 values, variable 1 for all observations first and then variable 2.
// Observation 1 is (0.1, -0.3) and observation 11, the first of the second cluster, is (4.2, 3.1).
// Some tests pass a smaller n, which reads only the leading values of kX.
constexpr std::int32_t kN = 20, kP = 2;

// Starting values for g components, with the component index running fastest in each array. In
// two_components() the means {0.5, 3.0, 0.5, 2.0} are (0.5, 0.5) for component 1 and (3.0, 2.0)
// for component 2, and the first matrix is 1.0, 0.2, 0.2, 1.5, taken from every second element of
// sigma0.
struct Start {
    std::int32_t g;
    DVec mu0, sigma0, prop0;
};
// Two components started near the clusters.
Start two_components() { return {2, {0.5, 3.0, 0.5, 2.0}, {1.0, 2.0, 0.2, 0.3, 0.2, 0.3, 1.5, 1.0}, {0.4, 0.6}}; }
// A single component started far from the data.
Start one_component() { return {1, {-7.0, 9.0}, {3.0, 0.5, 0.5, 2.0}, {0.25}}; }

// Every output of a fit, prefilled with sentinels.
struct Fit {
    // tau is n by g stored by column, so the probability of row i for component 2 is at i + n,
    // counting i from 0.
    DVec mu, sigma, prop, tau;
    IVec label;
    double aic = kSentinel, bic = kSentinel, loglik = kSentinel;
    std::int32_t ier = kIntSentinel;
    // g has to be zero or positive: a negative value would turn into a huge size in the casts,
    // which is why the callers that accept a bad count clamp it first. An output still equal to
    // its sentinel after a call was not written.
    Fit(int n, int p, int g)
        : mu(static_cast<std::size_t>(g) * p, kSentinel), sigma(static_cast<std::size_t>(g) * p * p, kSentinel),
          prop(static_cast<std::size_t>(g), kSentinel), tau(static_cast<std::size_t>(n) * g, kSentinel),
          label(static_cast<std::size_t>(n), kIntSentinel) {}
};

::testing::AssertionResult SameFit(const Fit& a, const Fit& b) {
    // Puts the name of the differing output in front of the detail given by the bit comparison.
    // The status ier takes no part in SameFit, because zorna_ hands none back; tests that care
    // about it compare it on their own.
    auto fail = [](const char* what, const ::testing::AssertionResult& r) {
        return ::testing::AssertionFailure() << what << ": " << r.message();
    };
    // The comparison ends at the first difference. The log-likelihood comes before aic and bic,
    // which are computed from it, so a changed likelihood is reported as such and not as a changed
    // criterion.
    if (auto r = SameBits(a.mu, b.mu); !r) return fail("mu", r);
    if (auto r = SameBits(a.sigma, b.sigma); !r) return fail("sigma", r);
    if (auto r = SameBits(a.prop, b.prop); !r) return fail("prop", r);
    if (auto r = SameBits(a.tau, b.tau); !r) return fail("tau", r);
    if (auto r = SameInts(a.label, b.label); !r) return fail("label", r);
    if (auto r = SameBits(a.loglik, b.loglik); !r) return fail("loglik", r);
    if (auto r = SameBits(a.aic, b.aic); !r) return fail("aic", r);
    if (auto r = SameBits(a.bic, b.bic); !r) return fail("bic", r);
    return ::testing::AssertionSuccess();
}

Fit zorna(const DVec& x, std::int32_t n, std::int32_t p, const Start& s, std::int32_t fixnull = 0) {
    // Only the sizes of the output vectors are clamped. The routine itself still receives s.g as
    // given, so a count of -3 reaches zorna_ with empty mu, sigma, prop and tau but with a label
    // vector of n sentinels.
    Fit f(n, p, s.g > 0 ? s.g : 0);
    zorna_(x.data(), &n, &p, &s.g, s.mu0.data(), s.sigma0.data(), s.prop0.data(), &fixnull, &f.aic, &f.bic,
           &f.loglik, f.mu.data(), f.sigma.data(), f.prop.data(), f.label.data(), f.tau.data());
    return f;
}

// Inputs of one driver call beyond the data and the start. The defaults are the main entry's own
// settings, and the test that sets zorna_ against foooo_ relies on them: a changed default here
// makes the two fits differ. ncov and sigma0 are handed over as writable, so tests can look at
// them after the call.
struct DriverCall {
    std::int32_t ncov = 2;
    // Two pairs of tolerance and iteration limit. The first is in use while slot 9 is 0, the
    // second once a single-component fit has set slot 9 to 1.
    DVec tolrec = {kTol, 500.0, kTol, 500.0};
    IVec known;   // empty: all -1
    IVec label0;  // empty: all 0
    std::int32_t fixnull = 0;
    std::int32_t ier_in = 0;
    bool null_unused = true;
};

// A driver call; sigma0 is in-out and comes back through the argument.
Fit foooo(const DVec& x, std::int32_t n, std::int32_t p, const Start& s, DVec& sigma0, DriverCall& c) {
    Fit f(n, p, s.g > 0 ? s.g : 0);
    const IVec known = c.known.empty() ? IVec(static_cast<std::size_t>(n), -1) : c.known;
    const IVec label0 = c.label0.empty() ? IVec(static_cast<std::size_t>(n), 0) : c.label0;
    // The driver has three address arguments it does not use. They are passed either as null or as
    // a pointer to these sentinels, and the fit has to come out the same both ways.
    const double junk[3] = {kSentinel, kSentinel, kSentinel};
    const void* u = c.null_unused ? nullptr : static_cast<const void*>(junk);
    // Seeds the status with the caller's value, so that a test can tell whether the driver clears
    // it or lets an old status leak into the fit.
    f.ier = c.ier_in;
    foooo_(&n, &p, &s.g, &c.ncov, x.data(), c.tolrec.data(), known.data(), u, u, u, s.mu0.data(), sigma0.data(),
           s.prop0.data(), label0.data(), f.tau.data(), f.mu.data(), f.sigma.data(), f.prop.data(), &f.aic, &f.bic,
           f.label.data(), &f.loglik, &f.ier, &c.fixnull);
    return f;
}

// The settings the main entry fixes, written by the test: slots 1..40 cleared, then 8, 4 and 22.
void main_entry_slots() {
    // Slots 41 to 44 are left out on purpose: the main entry does not clear them either, and slot
    // 41 is set to 22 during the call.
    for (int k = 1; k <= 40; ++k) slot(k) = 0;
    slot(8) = 2;
    slot(4) = 2;
    slot(22) = 1;
}

// A four-real tolerance record with the given iteration limits.
DVec tolerances(double limit1, double limit2) { return {kTol, limit1, kTol, limit2}; }

// Every test runs in its own working directory: the driver points the messages at fort.22.
class Entry : public ::testing::Test {
protected:
    // The control slots are global and keep their values between calls; slot 9, for one, stays at
    // 1 after a one-component fit. Without this reset a test's result could depend on which test
    // ran before it. The working directory member is constructed before SetUp runs, so it is in
    // place for the whole test body.
    void SetUp() override { reset_control(); }
    ScopedWorkDir dir_;
};

// ---------------------------------------------------------------------------------------------
// zorna_

TEST_F(Entry, MainEntryEqualsDriverCallWithItsSettings) {
    struct Row {
        const char* name;
        Start s;
        std::int32_t fixnull;
    } rows[] = {{"two components", two_components(), 0},
                {"two components, held null component", two_components(), 1},
                {"one component", one_component(), 0}};
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_control();
        const Fit z = zorna(kX, kN, kP, r.s, r.fixnull);
        // Guards the comparison below: two fits that both failed could agree in their outputs and
        // prove nothing about the settings.
        EXPECT_TRUE(std::isfinite(z.loglik));
        // The first call has left its own settings in the slots. They are wiped and written again
        // by the test, so that the driver runs on the expected settings and not on whatever zorna_
        // happened to leave.
        reset_control();
        main_entry_slots();
        DriverCall c;
        c.fixnull = r.fixnull;
        c.label0 = IVec(kN, 2);  // the initial labels reach no output
        DVec sigma0 = r.s.sigma0;
        const Fit d = foooo(kX, kN, kP, r.s, sigma0, c);
        EXPECT_EQ(2, c.ncov);  // written during the call and restored
        EXPECT_TRUE(SameFit(d, z));
    }
}

TEST_F(Entry, MainEntryWithOneComponentIgnoresInitialParameters) {
    const Fit a = zorna(kX, kN, kP, one_component());
    EXPECT_EQ(1, slot(9));
    EXPECT_EQ(22, slot(41));
    // An indefinite initial matrix, a mean far away and a proportion below 1: no effect.
    const Start other{1, {100.0, -50.0}, {1.0, 2.0, 2.0, 1.0}, {0.3}};
    // This call starts with slot 9 still at 1 from the first fit, with no reset in between, so it
    // also depends on the main entry clearing the slots itself.
    const Fit b = zorna(kX, kN, kP, other);
    EXPECT_TRUE(SameFit(a, b));
    EXPECT_TRUE(SameInts(IVec(kN, 1), b.label));
    EXPECT_TRUE(SameBits(1.0, b.prop[0]));
    EXPECT_TRUE(std::isfinite(b.loglik));
}

TEST_F(Entry, MainEntryNeverChangesItsInputs) {
    for (const Start& s : {two_components(), one_component()}) {
        // A copy goes into the call and is compared with the untouched kX afterwards. The start is
        // handled the other way round: the original s is passed and the copy kept in before is the
        // reference.
        const DVec x = kX;
        const Start before = s;
        zorna(x, kN, kP, s);
        EXPECT_TRUE(SameBytes(kX.data(), x.data(), kX.size() * sizeof(double))) << "x, g = " << s.g;
        EXPECT_TRUE(SameBytes(before.mu0.data(), s.mu0.data(), s.mu0.size() * sizeof(double))) << "mu0";
        EXPECT_TRUE(SameBytes(before.sigma0.data(), s.sigma0.data(), s.sigma0.size() * sizeof(double)))
            << "sigma0";
        EXPECT_TRUE(SameBytes(before.prop0.data(), s.prop0.data(), s.prop0.size() * sizeof(double))) << "prop0";
    }
}

TEST_F(Entry, MainEntryResetsTheControlBlock) {
    const Fit clean = zorna(kX, kN, kP, two_components());
    // Values that would change a fit if they were read: t components, densities, partial
    // classification with the final pass, the driver's weight switch, the Aitken rule.
    for (int k = 1; k <= 44; ++k) slot(k) = 100 + k;
    // Seven of the filled slots get values that select real behaviour; the rest keep 100 + k, such
    // as 105 in slot 5, which makes a slot that was not cleared easy to recognise in the failure
    // message.
    slot(6) = 1;
    slot(7) = 1;
    slot(9) = 1;
    slot(12) = 1;
    slot(14) = 1;
    slot(21) = -1;
    slot(41) = 17;
    const Fit dirty = zorna(kX, kN, kP, two_components());
    EXPECT_TRUE(SameFit(clean, dirty));
    for (int k = 1; k <= 40; ++k) {
        std::int32_t want = 0;
        // Slot 3 is not among the main entry's own settings. It ends at 1 because the driver sets
        // it during the call, as the driver tests further down show by starting it from 0.
        if (k == 3) want = 1;
        if (k == 4 || k == 8) want = 2;
        if (k == 22) want = 1;
        EXPECT_EQ(want, slot(k)) << "store2_(" << k << ")";
    }
    EXPECT_EQ(22, slot(41));
    // The clearing stops at slot 40 and only slot 41 is written after that, so slots 42 to 44 must
    // still hold 142, 143 and 144.
    for (int k = 42; k <= 44; ++k) EXPECT_EQ(100 + k, slot(k)) << "store2_(" << k << ")";
    // With one component the tolerance-pair slot stays at 1 after the call.
    zorna(kX, kN, kP, one_component());
    EXPECT_EQ(1, slot(9));
}

// In the first row component 2 is all ones, with determinant 1 * 1 - 1 * 1 = 0. In the second,
// component 1 has the elements 1, 2, 2, 1 and determinant 1 - 4 = -3. Since zorna_ returns no
// status, NaN in the log-likelihood and both criteria is the caller's only sign of failure besides
// the zero labels.
TEST_F(Entry, MainEntryFitThatCannotStartGivesNaNCriteria) {
    struct Row {
        const char* name;
        Start s;
        bool params_unchanged;  // the first E-step failed: nothing moved
    } rows[] = {
        {"zero determinant of component 2",
         {2, {0.5, 3.0, 0.5, 2.0}, {1, 1, 0.2, 1, 0.2, 1, 1.5, 1}, {0.4, 0.6}},
         true},
        {"indefinite component 1", {2, {0.5, 3.0, 0.5, 2.0}, {1, 1, 2, 0.3, 2, 0.3, 1, 1}, {0.4, 0.6}}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Fit f = zorna(kX, kN, kP, r.s);
        EXPECT_TRUE(std::isnan(f.loglik));
        EXPECT_TRUE(std::isnan(f.aic));
        EXPECT_TRUE(std::isnan(f.bic));
        EXPECT_TRUE(SameInts(IVec(kN, 0), f.label));
        // Zeros and not sentinels: the posterior probabilities are written even though the fit
        // could not start. The parameter outputs are written too, and hold the starting values.
        EXPECT_TRUE(SameBits(DVec(kN * 2, 0.0), f.tau));
        EXPECT_TRUE(SameBits(r.s.mu0, f.mu));
        EXPECT_TRUE(SameBits(r.s.sigma0, f.sigma));
        EXPECT_TRUE(SameBits(r.s.prop0, f.prop));
    }
    // One component whose estimate from the whole data set fails: two rows give a rank-1 matrix.
    const Fit f = zorna(kX, 2, kP, one_component());
    EXPECT_TRUE(std::isnan(f.loglik));
    EXPECT_TRUE(std::isnan(f.aic));
    EXPECT_TRUE(std::isnan(f.bic));
    // Unlike the rows above, the labels are 1 and not 0. With one component they are set before
    // the estimates are computed, so they survive when the estimates fail.
    EXPECT_TRUE(SameInts(IVec(2, 1), f.label));
}

TEST_F(Entry, MainEntryRejectsNonPositiveComponentCount) {
    for (std::int32_t g : {0, -3}) {
        // A recognisable value in each slot, 7 for slot 1 up to 308 for slot 44, shows at the end
        // that the call returned before it touched the control block.
        for (int k = 1; k <= 44; ++k) slot(k) = 7 * k;
        Start s{g, {}, {}, {}};
        Fit f = zorna(kX, kN, kP, s);
        EXPECT_TRUE(std::isnan(f.loglik)) << "g = " << g;
        EXPECT_TRUE(std::isnan(f.aic)) << "g = " << g;
        EXPECT_TRUE(std::isnan(f.bic)) << "g = " << g;
        // Only the three criteria are written for a bad component count. The labels keep their
        // sentinels, so a caller must test for NaN before reading them.
        EXPECT_TRUE(SameInts(IVec(kN, kIntSentinel), f.label)) << "g = " << g;
        for (int k = 1; k <= 44; ++k) EXPECT_EQ(7 * k, slot(k)) << "store2_(" << k << "), g = " << g;
    }
}

// ---------------------------------------------------------------------------------------------
// foooo_

TEST_F(Entry, DriverEqualsInversionThenLoop) {
    // With t components the driver hands the fit g degrees of freedom of 300.0; with normal
    // components the same numbers are simply not read.
    for (std::int32_t t : {0, 1}) {
        // A limit of 1 stops after one E-step and returns the starting parameters, while 500
        // leaves room for a full fit. The second limit stays at 3, so using the wrong tolerance
        // pair would change the number of iterations allowed.
        for (double limit : {1.0, 500.0}) {
            SCOPED_TRACE("t = " + std::to_string(t) + ", limit " + std::to_string(limit));
            const Start s = two_components();
            reset_control();
            slot(7) = t;
            DriverCall c;
            c.tolrec = tolerances(limit, 3.0);
            DVec sigma0 = s.sigma0;
            const Fit d = foooo(kX, kN, kP, s, sigma0, c);
            EXPECT_EQ(0, d.ier);  // in particular no -53 from the degrees of freedom

            reset_control();
            slot(7) = t;
            Fit r(kN, kP, 2);
            // loop_ updates means, matrices and proportions in place, so the reference must start
            // from the initial values and not from the sentinels. The driver instead takes the
            // start in separate arguments and fills its outputs itself.
            r.mu = s.mu0;
            r.sigma = s.sigma0;
            r.prop = s.prop0;
            DVec sigmainv(8, 0.0), dets(2, 0.0), dof(2, 300.0);
            const DVec wt(kN, 1.0);
            const IVec known(kN, -1);
            std::int32_t ncov = 2, g = 2, n = kN, p = kP, fixnull = 0, nullity = 0;
            r.ier = 0;
            // The inversion has to come first: loop_ is given the inverses and determinants as
            // inputs and needs them for its first E-step. The matrices in r.sigma go through both
            // calls, as they do in the driver.
            invrt_(&p, &ncov, &g, r.sigma.data(), sigmainv.data(), dets.data(), &r.ier, &nullity);
            ASSERT_EQ(0, r.ier);
            loop_(&n, &p, &g, kX.data(), r.mu.data(), sigmainv.data(), r.sigma.data(), dets.data(), r.prop.data(),
                  &ncov, &r.ier, &r.loglik, r.label.data(), wt.data(), r.tau.data(), dof.data(), known.data(),
                  c.tolrec.data(), &fixnull);
            double awe = 0.0;
            criteria_(&g, &r.loglik, &n, &p, &ncov, &r.aic, &r.bic, &awe);
            // The status is compared separately because SameFit leaves it out.
            EXPECT_EQ(r.ier, d.ier);
            EXPECT_TRUE(SameFit(r, d));
        }
    }
}

TEST_F(Entry, DriverWithSharedMatrixStartsFromComponentOne) {
    // Three components, three different initial matrices.
    const Start s{3,
                  {0.0, 4.0, 2.0, 0.0, 3.0, 1.0},
                  {1.0, 2.0, 0.5, 0.1, 0.4, -0.2, 0.1, 0.4, -0.2, 1.5, 1.0, 0.7},
                  {0.3, 0.5, 0.2}};
    // Component 1's matrix repeated for all three components, in the same layout as sigma0: 1.0
    // three times, 0.1 six times, then 1.5 three times.
    DVec comp1(12);
    for (int k = 1; k <= 3; ++k)
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) comp1[at3(k, r, c, 3, 2)] = s.sigma0[at3(1, r, c, 3, 2)];
    {
        // Limit 1: one E-step, no M-step, so the returned matrices are the starting ones.
        DriverCall c;
        c.ncov = 1;
        c.tolrec = tolerances(1.0, 1.0);
        DVec sigma0 = s.sigma0;
        const Fit f = foooo(kX, kN, kP, s, sigma0, c);
        EXPECT_EQ(0, f.ier);
        EXPECT_EQ(1, c.ncov);
        // The copying is done on the caller's own array, so components 2 and 3 of sigma0 are
        // overwritten by the call. Anyone who needs the initial matrices afterwards must keep a
        // copy, as this test does with s.
        EXPECT_TRUE(SameBits(comp1, sigma0)) << "sigma0 after the call";
        EXPECT_TRUE(SameBits(comp1, f.sigma)) << "starting matrices";
    }
    {
        // A full fit equals the fit from three copies of component 1's matrix.
        DriverCall c1, c2;
        c1.ncov = c2.ncov = 1;
        DVec sigma0 = s.sigma0, copies = comp1;
        const Fit a = foooo(kX, kN, kP, s, sigma0, c1);
        const Fit b = foooo(kX, kN, kP, s, copies, c2);
        EXPECT_EQ(a.ier, b.ier);
        EXPECT_TRUE(SameFit(a, b));
    }
}

TEST_F(Entry, DriverIgnoresUnusedAddressesWeightSwitchAndInitialLabels) {
    const Start s = two_components();
    DriverCall base;
    DVec sigma0 = s.sigma0;
    const Fit want = foooo(kX, kN, kP, s, sigma0, base);
    EXPECT_EQ(0, want.ier);
    // Rows of the posterior probabilities sum to the weight 1.
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(1.0, want.tau[i] + want.tau[i + kN], 1e-12) << "row " << i + 1;

    // Each row changes one input and must reproduce the baseline fit exactly. The label 5 lies
    // outside 1 to 2, so labels that took part in the fit would be out of range, and 9 as entry
    // status would remain visible if the driver did not reset it.
    struct Row {
        const char* name;
        int slot14;
        bool null_unused;
        IVec label0;
        std::int32_t ier_in;
    } rows[] = {{"unused addresses not null", 0, false, {}, 0},
                {"store2_(14) = 1: weights still 1.0", 1, true, {}, 0},
                {"initial labels reach no output", 0, true, IVec(kN, 5), 0},
                {"status on entry is reset", 0, true, {}, 9}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_control();
        slot(14) = r.slot14;
        DriverCall c;
        c.null_unused = r.null_unused;
        c.label0 = r.label0;
        c.ier_in = r.ier_in;
        DVec sg = s.sigma0;
        const Fit f = foooo(kX, kN, kP, s, sg, c);
        EXPECT_EQ(0, f.ier);
        EXPECT_TRUE(SameFit(want, f));
    }
}

TEST_F(Entry, DriverComputesCriteriaWhateverTheStatus) {
    // A zero initial proportion gives component 2 no posterior weight: the first M-step stops
    // with 22, and the log-likelihood of the first E-step is returned.
    Start s = two_components();
    s.prop0 = {1.0, 0.0};
    DriverCall c;
    DVec sigma0 = s.sigma0;
    const Fit f = foooo(kX, kN, kP, s, sigma0, c);
    EXPECT_EQ(22, f.ier);
    EXPECT_TRUE(std::isfinite(f.loglik));
    // The criteria are computed again from the returned log-likelihood. Matching bits show that
    // the driver evaluates them even with status 22, so finite criteria alone do not mean that the
    // fit succeeded; the status has to be checked as well.
    std::int32_t g = 2, n = kN, p = kP, ncov = 2;
    double aic = 0, bic = 0, awe = 0;
    criteria_(&g, &f.loglik, &n, &p, &ncov, &aic, &bic, &awe);
    EXPECT_TRUE(SameBits(aic, f.aic));
    EXPECT_TRUE(SameBits(bic, f.bic));
    EXPECT_EQ(22, slot(41));
    EXPECT_EQ(1, slot(3));
}

TEST_F(Entry, DriverInitialInversionFailureMeetsZeroDeterminants) {
    const DVec good1 = {1.0, 0.2, 0.2, 1.5}, good2 = {2.0, 0.3, 0.3, 1.0};
    const DVec indefinite = {1.0, 2.0, 2.0, 1.0};
    // Interleaves two column-major 2 by 2 matrices into the component-first layout. pack(good1,
    // good2) gives 1.0, 2.0, 0.2, 0.3, 0.2, 0.3, 1.5, 1.0, the same matrices as in
    // two_components().
    auto pack = [](const DVec& a, const DVec& b) {
        DVec s(8);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                s[at3(1, r, c, 2, 2)] = a[(r - 1) + 2 * (c - 1)];
                s[at3(2, r, c, 2, 2)] = b[(r - 1) + 2 * (c - 1)];
            }
        return s;
    };
    struct Row {
        const char* name;
        std::int32_t ncov;
        DVec sigma0;
        bool runs;  // the fit starts (status 0) from component 1's matrix
    } rows[] = {
        {"structure 2, component 2 indefinite", 2, pack(good1, indefinite), false},
        {"structure 2, component 1 indefinite", 2, pack(indefinite, good2), false},
        {"structure 1, component 1 indefinite", 1, pack(indefinite, good2), false},
        {"structure 1, component 2 indefinite", 1, pack(good1, indefinite), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_control();
        // Both slots start with values other than the expected ones, so the checks after the call
        // prove that the driver wrote them even though the inversion failed.
        slot(41) = 7;
        slot(3) = 0;
        const Start s{2, {0.5, 3.0, 0.5, 2.0}, r.sigma0, {0.4, 0.6}};
        DriverCall c;
        c.ncov = r.ncov;
        DVec sigma0 = r.sigma0;
        const Fit f = foooo(kX, kN, kP, s, sigma0, c);
        EXPECT_EQ(22, slot(41));
        EXPECT_EQ(1, slot(3));
        if (!r.runs) {
            // The 5 comes from the fit meeting a zero determinant, not from the inversion, which
            // reports 2 for an indefinite matrix. The driver goes on after a failed inversion, and
            // that is also why the last row can end with status 0.
            EXPECT_EQ(5, f.ier);
            EXPECT_TRUE(std::isnan(f.loglik));
            EXPECT_TRUE(std::isnan(f.aic));
            EXPECT_TRUE(SameBits(DVec(kN * 2, 0.0), f.tau));
            EXPECT_TRUE(SameInts(IVec(kN, 0), f.label));
            EXPECT_TRUE(SameBits(s.mu0, f.mu));
            // Compared with sigma0 as it stands after the call and not with s.sigma0: under
            // structure 1 the driver has replaced component 2's matrix with component 1's, and the
            // output holds that replaced start.
            EXPECT_TRUE(SameBits(sigma0, f.sigma));
            EXPECT_TRUE(SameBits(s.prop0, f.prop));
        } else {
            EXPECT_EQ(0, f.ier);
            DriverCall c2;
            c2.ncov = 1;
            // The indefinite matrix of component 2 must leave no trace, so the reference fit
            // starts from two copies of good1.
            DVec same = pack(good1, good1);
            const Fit g = foooo(kX, kN, kP, s, same, c2);
            EXPECT_TRUE(SameFit(g, f));
        }
    }
}

TEST_F(Entry, DriverWithNoVariablesStopsOnZeroDeterminants) {
    const std::int32_t n = 4, p = 0;
    // With p = 0 the means and matrices have no elements, but there are still two proportions, and
    // tau still has 4 * 2 = 8 elements to be set to zero.
    const Start s{2, {}, {}, {0.5, 0.5}};
    DriverCall c;
    DVec sigma0;
    const DVec x;
    const Fit f = foooo(x, n, p, s, sigma0, c);
    EXPECT_EQ(5, f.ier);
    EXPECT_TRUE(std::isnan(f.loglik));
    EXPECT_TRUE(SameBits(DVec(8, 0.0), f.tau));
    EXPECT_TRUE(SameInts(IVec(4, 0), f.label));
}

TEST_F(Entry, DriverRejectsNonPositiveComponentCount) {
    for (std::int32_t g : {0, -1}) {
        slot(41) = 9;
        slot(3) = 0;
        const Start s{g, {}, {}, {}};
        DriverCall c;
        DVec sigma0;
        const Fit f = foooo(kX, kN, kP, s, sigma0, c);
        // The driver reports a bad count through status 1 and leaves the criteria as they were,
        // whereas the main entry, having no status, writes NaN. Slots 41 and 3 keep 9 and 0, which
        // shows that the return comes before any setting is made.
        EXPECT_EQ(1, f.ier) << "g = " << g;
        EXPECT_TRUE(SameBits(kSentinel, f.loglik)) << "g = " << g;
        EXPECT_TRUE(SameBits(kSentinel, f.aic)) << "g = " << g;
        EXPECT_TRUE(SameInts(IVec(kN, kIntSentinel), f.label)) << "g = " << g;
        EXPECT_EQ(9, slot(41)) << "g = " << g;
        EXPECT_EQ(0, slot(3)) << "g = " << g;
    }
}

// ---------------------------------------------------------------------------------------------
// invrt_

struct Inversion {
    // sigma is both input and output, because the shared structure overwrites it. The other
    // members start as sentinels, so a component whose inversion failed shows up as unwritten.
    DVec sigma, sigmainv, dets;
    std::int32_t ier = kIntSentinel, nullity = kIntSentinel;
};

Inversion invrt(std::int32_t ncov, std::int32_t g, const DVec& sigma) {
    Inversion v{sigma, DVec(sigma.size(), kSentinel), DVec(static_cast<std::size_t>(g > 0 ? g : 0), kSentinel)};
    const std::int32_t p = 2;
    invrt_(&p, &ncov, &g, v.sigma.data(), v.sigmainv.data(), v.dets.data(), &v.ier, &v.nullity);
    return v;
}

// Component k of a (g,2,2) array as a (1,2,2) array.
DVec component(const DVec& a, int g, int k) {
    DVec m(4);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) m[at3(1, r, c, 1, 2)] = a[at3(k, r, c, g, 2)];
    return m;
}

TEST_F(Entry, InversionCopiesComponentOneUnderSharedStructure) {
    const DVec ok1 = {1.0, 0.2, 0.2, 1.5}, ok2 = {2.0, 0.3, 0.3, 1.0}, ok3 = {0.5, -0.1, -0.1, 0.7};
    const DVec bad = {1.0, 2.0, 2.0, 1.0};
    // The determinants that decide the cases are 1.5 - 0.04 = 1.46 for ok1, 2 - 0.09 = 1.91 for
    // ok2, 0.35 - 0.01 = 0.34 for ok3 and 1 - 4 = -3 for bad.
    auto pack3 = [](const DVec& a, const DVec& b, const DVec& c) {
        DVec s(12);
        const DVec* m[3] = {&a, &b, &c};
        for (int k = 1; k <= 3; ++k)
            for (int r = 1; r <= 2; ++r)
                for (int q = 1; q <= 2; ++q) s[at3(k, r, q, 3, 2)] = (*m[k - 1])[(r - 1) + 2 * (q - 1)];
        return s;
    };
    // Component 1 alone through gdet_.
    DVec inv1(4, kSentinel);
    double det1 = kSentinel;
    {
        const std::int32_t p = 2, g = 1;
        std::int32_t ier = 0, nullity = 0;
        gdet_(&p, &g, ok1.data(), inv1.data(), &det1, &ier, &nullity);
        ASSERT_EQ(0, ier);
    }
    struct Row {
        const char* name;
        DVec sigma;
        std::int32_t ier;
        bool first_ok;
    } rows[] = {{"all components positive definite", pack3(ok1, ok2, ok3), 0, true},
                {"component 2 indefinite", pack3(ok1, bad, ok3), 2, true},
                {"component 1 indefinite", pack3(bad, ok2, ok3), 2, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Inversion v = invrt(1, 3, r.sigma);
        // The status covers all three input matrices, not just the one that is used. With
        // component 2 indefinite it is 2, although after the copying each component holds
        // component 1's valid matrix, inverse and determinant.
        EXPECT_EQ(r.ier, v.ier);
        for (int k = 1; k <= 3; ++k) {
            EXPECT_TRUE(SameBits(component(r.sigma, 3, 1), component(v.sigma, 3, k))) << "sigma " << k;
            if (r.first_ok) {
                EXPECT_TRUE(SameBits(inv1, component(v.sigmainv, 3, k))) << "sigmainv " << k;
                EXPECT_TRUE(SameBits(det1, v.dets[k - 1])) << "dets " << k;
            } else {
                // Component 1 was left unwritten, and that is what is copied.
                EXPECT_TRUE(SameBits(DVec(4, kSentinel), component(v.sigmainv, 3, k))) << "sigmainv " << k;
                EXPECT_TRUE(SameBits(kSentinel, v.dets[k - 1])) << "dets " << k;
            }
        }
    }
    // Any other structure code: the inversion of every component and nothing more.
    for (std::int32_t ncov : {2, 3, 4, 0}) {
        SCOPED_TRACE("structure " + std::to_string(ncov));
        const DVec sigma = pack3(ok1, ok2, ok3);
        const Inversion v = invrt(ncov, 3, sigma);
        // The same sentinels as in the helper, so elements that gdet_ does not write would also
        // compare equal.
        DVec inv(12, kSentinel), dets(3, kSentinel);
        const std::int32_t p = 2, g = 3;
        std::int32_t ier = 0, nullity = 0;
        gdet_(&p, &g, sigma.data(), inv.data(), dets.data(), &ier, &nullity);
        EXPECT_EQ(ier, v.ier);
        EXPECT_EQ(nullity, v.nullity);
        EXPECT_TRUE(SameBits(sigma, v.sigma));
        EXPECT_TRUE(SameBits(inv, v.sigmainv));
        EXPECT_TRUE(SameBits(dets, v.dets));
    }
}

TEST_F(Entry, InversionRejectsNonPositiveComponentCount) {
    for (std::int32_t g : {0, -4}) {
        DVec sigma(4, 1.5), sigmainv(4, kSentinel), dets(1, kSentinel);
        // Structure 1 is the one that copies component 1 over the others, so the unchanged arrays
        // show that the count is checked before that copying. Status and nullity are still
        // written, as 1 and 0.
        const std::int32_t p = 2, ncov = 1;
        std::int32_t ier = kIntSentinel, nullity = kIntSentinel;
        invrt_(&p, &ncov, &g, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        EXPECT_EQ(1, ier) << "g = " << g;
        EXPECT_EQ(0, nullity) << "g = " << g;
        EXPECT_TRUE(SameBits(DVec(4, 1.5), sigma)) << "g = " << g;
        EXPECT_TRUE(SameBits(DVec(4, kSentinel), sigmainv)) << "g = " << g;
        EXPECT_TRUE(SameBits(kSentinel, dets[0])) << "g = " << g;
    }
}

// ---------------------------------------------------------------------------------------------
// nmm_

struct Runner {
    // Holds the in-out arguments of nmm_ after the call. ncov is kept because a single-component
    // run works under the shared structure internally and must give the caller's code back.
    Fit f;
    DVec sigmainv, dets, dof;
    std::int32_t ncov;
};

Runner nmm(std::int32_t n, std::int32_t g, std::int32_t ncov, const DVec& wt, const Start& s, std::int32_t ier_in,
           const DVec& sigmainv0, const DVec& dets0, const DVec& tolrec, std::int32_t p = kP) {
    // g is not clamped here and must be positive, since it sizes dof directly. The test for bad
    // counts therefore calls nmm_ itself.
    Runner r{Fit(n, p, g), sigmainv0, dets0, DVec(static_cast<std::size_t>(g), 300.0), ncov};
    // With p = 0 the Fit's mu and sigma are empty, and the start's arrays are sized for two
    // variables, so they are not copied in.
    if (p == kP) {
        r.f.mu = s.mu0;
        r.f.sigma = s.sigma0;
    }
    r.f.prop = s.prop0;
    r.f.ier = ier_in;
    const IVec known(static_cast<std::size_t>(n), -1);
    const std::int32_t fixnull = 0;
    // nmm_ takes the determinants before the inverses, the opposite of loop_ and invrt_. Both are
    // plain double pointers, so swapping them would compile without complaint.
    nmm_(&n, &p, &g, &r.ncov, r.f.label.data(), r.f.tau.data(), kX.data(), wt.data(), &r.f.loglik, r.dets.data(),
         r.sigmainv.data(), tolrec.data(), r.f.mu.data(), r.f.sigma.data(), r.f.prop.data(), r.dof.data(),
         known.data(), nullptr, &r.f.ier, &fixnull);
    return r;
}

TEST_F(Entry, RunnerWithOneComponentStartsFromTheWholeDataSet) {
    // The limits differ so that the choice of pair matters: the first would allow only 2
    // iterations, the second allows 500, and slot 9 = 1 selects the second.
    const DVec tolrec = tolerances(2.0, 500.0);
    const DVec wt(kN, 1.0);
    // Reference: estimates with every label 1 under the shared structure, then the loop with the
    // second tolerance pair.
    Fit want(kN, kP, 1);
    DVec inv(4, 0.0), dets(1, 0.0);
    {
        reset_control();
        slot(9) = 1;
        const IVec known(kN, -1);
        IVec label(kN, 1);
        const std::int32_t n = kN, p = kP, g = 1, ncov = 1, fixnull = 0;
        std::int32_t ier = 0;
        DVec dof(1, 300.0);
        estimates_(&n, &p, &g, kX.data(), label.data(), wt.data(), &ncov, want.mu.data(), inv.data(),
                   want.sigma.data(), dets.data(), want.prop.data(), known.data(), &ier, &fixnull);
        ASSERT_EQ(0, ier);
        // The loop starts from what estimates_ has just written: mean, matrix, inverse,
        // determinant and proportion. None of the values in one_component() enters the reference,
        // so equality below shows that nmm_ ignores them too.
        loop_(&n, &p, &g, kX.data(), want.mu.data(), inv.data(), want.sigma.data(), dets.data(), want.prop.data(),
              &ncov, &ier, &want.loglik, want.label.data(), wt.data(), want.tau.data(), dof.data(), known.data(),
              tolrec.data(), &fixnull);
        want.ier = ier;
        want.aic = want.bic = kSentinel;  // the runner computes no criteria
    }
    // Structure 3 passed in: the single-component fit still uses the shared unrestricted matrix.
    for (std::int32_t ncov : {2, 3, 4}) {
        SCOPED_TRACE("structure " + std::to_string(ncov));
        reset_control();
        // The entry status 9 and the sentinels for inverse and determinant are deliberately
        // useless. A match with the reference is possible only if the runner replaces them before
        // the loop reads them.
        const Runner r = nmm(kN, 1, ncov, wt, one_component(), 9, DVec(4, kSentinel), DVec(1, kSentinel), tolrec);
        EXPECT_EQ(ncov, r.ncov);
        EXPECT_EQ(1, slot(9));
        EXPECT_EQ(want.ier, r.f.ier);
        EXPECT_TRUE(SameFit(want, r.f));
        EXPECT_TRUE(SameBits(inv, r.sigmainv));
        EXPECT_TRUE(SameBits(dets, r.dets));
        EXPECT_NE(0.0, r.f.sigma[2]);  // off-diagonal element (1,2) present
    }
}

TEST_F(Entry, RunnerWithOneComponentKeepsStructureWhenEstimatesFail) {
    const DVec tolrec = tolerances(500.0, 500.0);
    struct Row {
        const char* name;
        std::int32_t n, p;
        DVec wt;
        std::int32_t ier;
    } rows[] = {{"every weight 0: empty group", kN, kP, DVec(kN, 0.0), 21},
                {"two observations: rank-1 matrix", 2, kP, DVec(2, 1.0), 5},
                {"no variables: order below 1", kN, 0, DVec(kN, 1.0), 1}};
    for (const Row& row : rows) {
        for (std::int32_t ncov : {2, 4}) {
            SCOPED_TRACE(std::string(row.name) + ", structure " + std::to_string(ncov));
            reset_control();
            const Runner r = nmm(row.n, 1, ncov, row.wt, one_component(), 0, DVec(4, kSentinel),
                                 DVec(1, kSentinel), tolrec, row.p);
            EXPECT_EQ(row.ier, r.f.ier);
            EXPECT_EQ(ncov, r.ncov);
            // The untouched log-likelihood and probabilities show that the loop was never entered.
            // The labels are already 1 because they are the grouping from which estimates_ works,
            // and the caller's structure code is back in place despite the failure.
            EXPECT_TRUE(SameBits(kSentinel, r.f.loglik));
            EXPECT_TRUE(SameBits(DVec(static_cast<std::size_t>(row.n), kSentinel), r.f.tau));
            EXPECT_TRUE(SameInts(IVec(static_cast<std::size_t>(row.n), 1), r.f.label));
            EXPECT_EQ(1, slot(9));
        }
    }
}

TEST_F(Entry, RunnerWithSeveralComponentsRunsTheLoopWithStatusCleared) {
    const Start s = two_components();
    const DVec tolrec = tolerances(500.0, 500.0);
    const DVec wt(kN, 1.0);
    DVec inv(8, 0.0), dets(2, 0.0);
    {
        DVec sg = s.sigma0;
        // Structure 2 is used for the inversion although the loop runs under 4. For codes other
        // than 1 invrt_ inverts each component and copies nothing, so the result is the same.
        std::int32_t p = kP, ncov = 2, g = 2, ier = 0, nullity = 0;
        invrt_(&p, &ncov, &g, sg.data(), inv.data(), dets.data(), &ier, &nullity);
        ASSERT_EQ(0, ier);
    }
    Fit want(kN, kP, 2);
    want.mu = s.mu0;
    want.sigma = s.sigma0;
    want.prop = s.prop0;
    // loop_ changes inverses and determinants in place. Working on copies keeps inv and dets at
    // their starting values for the nmm_ call below, so both runs begin alike.
    DVec winv = inv, wdets = dets, dof(2, 300.0);
    {
        reset_control();
        const IVec known(kN, -1);
        const std::int32_t n = kN, p = kP, g = 2, ncov = 4, fixnull = 0;
        std::int32_t ier = 0;
        loop_(&n, &p, &g, kX.data(), want.mu.data(), winv.data(), want.sigma.data(), wdets.data(),
              want.prop.data(), &ncov, &ier, &want.loglik, want.label.data(), wt.data(), want.tau.data(),
              dof.data(), known.data(), tolrec.data(), &fixnull);
        want.ier = ier;
        want.aic = want.bic = kSentinel;
    }
    reset_control();
    const Runner r = nmm(kN, 2, 4, wt, s, 9, inv, dets, tolrec);
    EXPECT_EQ(want.ier, r.f.ier);
    EXPECT_EQ(4, r.ncov);
    // With several components slot 9 stays 0, so the loop uses the first tolerance pair, and the
    // structure code is passed on unchanged.
    EXPECT_EQ(0, slot(9));
    EXPECT_TRUE(SameFit(want, r.f));
    EXPECT_TRUE(SameBits(winv, r.sigmainv));
    EXPECT_TRUE(SameBits(wdets, r.dets));
}

TEST_F(Entry, RunnerRejectsNonPositiveComponentCount) {
    for (std::int32_t g : {0, -2}) {
        std::int32_t n = kN, p = kP, ncov = 2, ier = 0, fixnull = 0;
        IVec label(kN, kIntSentinel);
        // One element per array is enough, because the routine has to return before it uses them.
        // Status 1 is the only output expected to change, and slot 9 must stay 0 even though g is
        // below 2.
        DVec tau(1, kSentinel), sigmainv(1, kSentinel), dets(1, kSentinel), mu(1, kSentinel), sigma(1, kSentinel),
            prop(1, kSentinel), dof(1, kSentinel);
        double loglik = kSentinel;
        const DVec wt(kN, 1.0), tolrec = tolerances(5.0, 5.0);
        const IVec known(kN, -1);
        nmm_(&n, &p, &g, &ncov, label.data(), tau.data(), kX.data(), wt.data(), &loglik, dets.data(),
             sigmainv.data(), tolrec.data(), mu.data(), sigma.data(), prop.data(), dof.data(), known.data(),
             nullptr, &ier, &fixnull);
        EXPECT_EQ(1, ier) << "g = " << g;
        EXPECT_EQ(2, ncov);
        EXPECT_TRUE(SameInts(IVec(kN, kIntSentinel), label)) << "g = " << g;
        EXPECT_TRUE(SameBits(kSentinel, loglik)) << "g = " << g;
        EXPECT_EQ(0, slot(9)) << "g = " << g;
    }
}

}  // namespace
