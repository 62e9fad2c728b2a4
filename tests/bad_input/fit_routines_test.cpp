// Bad input to the fitting workflow: every argument check of mvfit_, mvpredict_ and mvselect_ gives
// its status with the argument (and the option entry, row or column) named in info, writes nothing
// but info, rinfo, ier and NaN log-likelihood scalars, changes no control slot and writes no message.
// The caller's arrays are at the extents of a valid call, so any write shows.
#include <cmath>
#include <functional>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// Info entries a case expects (all others 0).
struct Named {
    // The tables fill these by position: {11, 4} names argument 11 and option entry 4, {6, 0, 3}
    // argument 6 and row 3, {0, 0, 5, 2} row 5 and column 2, and {0, 0, 0, 3, 1} column 3 with
    // column 1 as the other one.
    std::int32_t argument = 0, option = 0, row = 0, column = 0, other = 0;
};

::testing::AssertionResult InfoIs(const Exact<std::int32_t>& info, const Named& want) {
    // The MVMIX_INFO_ constants count from 1 and the array from 0, hence k - 1 below. Entries that
    // match no constant keep v = 0, so a stray write to any other info entry fails too; the first
    // mismatch is the one reported.
    for (int k = 1; k <= MVMIX_NINFO; ++k) {
        std::int32_t v = 0;
        if (k == MVMIX_INFO_ARGUMENT) v = want.argument;
        if (k == MVMIX_INFO_OPTION) v = want.option;
        if (k == MVMIX_INFO_ROW) v = want.row;
        if (k == MVMIX_INFO_COLUMN) v = want.column;
        if (k == MVMIX_INFO_OTHER_COLUMN) v = want.other;
        if (info[static_cast<std::size_t>(k - 1)] != v)
            return ::testing::AssertionFailure()
                   << "info(" << k << ") = " << info[static_cast<std::size_t>(k - 1)] << ", want " << v;
    }
    return ::testing::AssertionSuccess();
}

// A valid fit of two components to 12 rows of two variables, every array at its exact extent.
struct FitArgs {
    std::int32_t n = 12, p = 2, g = 2, ncov = 2, seed = 1, threads = 1;
    // Extents follow from n = 12, p = 2, g = 2: mu has g*p = 4 elements, sigma g*p*p = 8 and tau
    // n*g = 24. x is the exception: it is built with three columns, so that a case can raise p to
    // 3 and still supply data.
    Exact<double> x, wt, dof, ropt, mu, sigma, prop, tau, rinfo;
    Exact<std::int32_t> known, iopt, label, info;
    // Starting from 1.0 proves that the NaN seen after a refused call was written by that call.
    double loglik = 1.0, aic = 1.0, bic = 1.0;
    // A value that no case expects, so a call that returns without setting ier is caught.
    std::int32_t ier = -7;
    FitArgs()
        : x(Problem(12, 3, 2).x), wt(Exact<double>::Filled(12, 1.0)), dof(Exact<double>::Filled(2, 5.0)),
          ropt(Exact<double>::Filled(MVMIX_NROPT, 0.0)), mu(4), sigma(8), prop(2), tau(24), rinfo(MVMIX_NRINFO),
          known(Exact<std::int32_t>::Filled(12, -1)), iopt(Exact<std::int32_t>::Filled(MVMIX_NIOPT, 0)), label(12),
          info(MVMIX_NINFO) {}
    // The position of each argument here is the number reported in info: n is 2, wt 6, known 7,
    // dof 8, iopt 11 and ropt 12. The expected values in the Fit table depend on this order.
    void Call() {
        mvfit_(x.data(), &n, &p, &g, &ncov, wt.data(), known.data(), dof.data(), &seed, &threads, iopt.data(),
               ropt.data(), mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic,
               info.data(), rinfo.data(), &ier);
    }
    // Covers the inputs, the output arrays and the 44 control slots. info, rinfo, ier and the
    // three scalars are left out because a refused call may write them.
    Watch WatchArrays() const {
        Watch w;
        w.add("x", x).add("wt", wt).add("dof", dof).add("ropt", ropt).add("known", known).add("iopt", iopt);
        w.add("mu", mu).add("sigma", sigma).add("prop", prop).add("tau", tau).add("label", label);
        w.add("store2_", store2_, 44);
        return w;
    }
};

// change turns a valid argument set into one with a single fault, and named lists the info entries
// that must identify it; members omitted in a table row default to 0.
struct FitCase {
    const char* name;
    std::function<void(FitArgs&)> change;
    std::int32_t ier;
    Named named;
};

class FitRoutinesBadInput : public ::testing::Test {
protected:
    // Zeroes the slots that the watches compare, then gives the message unit a positive number so
    // that a message, if one were written, would have somewhere to go and be found by TearDown.
    void SetUp() override {
        for (int k = 1; k <= 44; ++k) slot(k) = 0;
        slot(MVMIX_SLOT_UNIT) = 97;
    }
    void TearDown() override {
        // Checked here because dir_ is a member and is destroyed only after TearDown has run. The
        // check covers all the cases of a test together, so it does not say which one wrote the
        // file.
        EXPECT_TRUE(dir_.Entries().empty()) << "a message file was written";
        reset_control();
    }
    ScopedWorkDir dir_;
};

TEST_F(FitRoutinesBadInput, Fit) {
    // Makes a change function for one option entry. k counts from 1 like the MVMIX_IOPT_
    // constants. The inner lambda captures by value because it is used after this call has
    // returned and its parameters are gone.
    auto iopt = [](int k, std::int32_t v) {
        return [=](FitArgs& a) { a.iopt[static_cast<std::size_t>(k - 1)] = v; };
    };
    auto ropt = [](int k, double v) { return [=](FitArgs& a) { a.ropt[static_cast<std::size_t>(k - 1)] = v; }; };
    // Status 1 marks a refused argument and names its position. Faults found in the data itself
    // have their own status, leave the argument at 0 and name the row or column instead.
    const FitCase cases[] = {
        {"n = 0", [](FitArgs& a) { a.n = 0; }, 1, {2}},
        {"n = INT_MIN", [](FitArgs& a) { a.n = kIntMin; }, 1, {2}},
        {"p = 0", [](FitArgs& a) { a.p = 0; }, 1, {3}},
        {"g = 0", [](FitArgs& a) { a.g = 0; }, 1, {4}},
        {"g above n", [](FitArgs& a) { a.g = 13; }, 1, {4}},
        {"ncov = 0", [](FitArgs& a) { a.ncov = 0; }, 1, {5}},
        {"ncov = 17", [](FitArgs& a) { a.ncov = 17; }, 1, {5}},
        {"ncov = 15 (one variable only) on several", [](FitArgs& a) { a.ncov = 15; }, 1, {5}},
        {"starts negative", iopt(MVMIX_IOPT_STARTS, -1), 1, {11, MVMIX_IOPT_STARTS}},
        {"start iterations above 1000", iopt(MVMIX_IOPT_START_ITER, 1001), 1, {11, MVMIX_IOPT_START_ITER}},
        {"iterations negative", iopt(MVMIX_IOPT_MAX_ITER, -5), 1, {11, MVMIX_IOPT_MAX_ITER}},
        {"t = 2", iopt(MVMIX_IOPT_T, 2), 1, {11, MVMIX_IOPT_T}},
        {"weights = -1", iopt(MVMIX_IOPT_WEIGHTS, -1), 1, {11, MVMIX_IOPT_WEIGHTS}},
        {"known = 3", iopt(MVMIX_IOPT_KNOWN, 3), 1, {11, MVMIX_IOPT_KNOWN}},
        {"fixnull = 2", iopt(MVMIX_IOPT_FIXNULL, 2), 1, {11, MVMIX_IOPT_FIXNULL}},
        {"scale = 3", iopt(MVMIX_IOPT_SCALE, 3), 1, {11, MVMIX_IOPT_SCALE}},
        {"standardised with a held component",
         [](FitArgs& a) {
             // This row tests a combination: scaling 2 together with fixnull 1. The scale entry is
             // the one named, not fixnull.
             a.iopt[MVMIX_IOPT_SCALE - 1] = 2;
             a.iopt[MVMIX_IOPT_FIXNULL - 1] = 1;
         },
         1,
         {11, MVMIX_IOPT_SCALE}},
        {"start rows negative", iopt(MVMIX_IOPT_START_ROWS, -1), 1, {11, MVMIX_IOPT_START_ROWS}},
        {"listing = 2", iopt(MVMIX_IOPT_LISTING, 2), 1, {11, MVMIX_IOPT_LISTING}},
        {"floor = 2", iopt(MVMIX_IOPT_FLOOR, 2), 1, {11, MVMIX_IOPT_FLOOR}},
        {"stop = -1", iopt(MVMIX_IOPT_STOP, -1), 1, {11, MVMIX_IOPT_STOP}},
        {"iterations above 100000", iopt(MVMIX_IOPT_MAX_ITER, 100001), 1, {11, MVMIX_IOPT_MAX_ITER}},
        {"reserved iopt(16)", iopt(16, -1), 1, {11, 16}},
        {"tolerance negative", ropt(MVMIX_ROPT_TOL, -1e-3), 1, {12, MVMIX_ROPT_TOL}},
        {"start tolerance NaN", ropt(MVMIX_ROPT_START_TOL, kNaN), 1, {12, MVMIX_ROPT_START_TOL}},
        {"floor infinite", ropt(MVMIX_ROPT_REG, kInf), 1, {12, MVMIX_ROPT_REG}},
        {"stall negative", ropt(MVMIX_ROPT_STALL, -1.0), 1, {12, MVMIX_ROPT_STALL}},
        {"reserved ropt(8) NaN", ropt(8, kNaN), 1, {12, 8}},
        {"weight negative",
         [](FitArgs& a) {
             // Weights are looked at only when this option is on, so the fault needs both lines.
             // Index 2 is row 3, the row expected in info.
             a.iopt[MVMIX_IOPT_WEIGHTS - 1] = 1;
             a.wt[2] = -0.5;
         },
         1,
         {6, 0, 3}},
        {"weight NaN",
         [](FitArgs& a) {
             a.iopt[MVMIX_IOPT_WEIGHTS - 1] = 1;
             // The last row, which shows that the scan runs through to n.
             a.wt[11] = kNaN;
         },
         1,
         {6, 0, 12}},
        {"every weight 0",
         [](FitArgs& a) {
             // Zero weights for some rows are accepted further on, in the positive-weight case; it
             // is the lack of any positive weight that is refused. No single row is to blame, so
             // the row entry stays 0.
             a.iopt[MVMIX_IOPT_WEIGHTS - 1] = 1;
             for (std::size_t j = 0; j < 12; ++j) a.wt[j] = 0.0;
         },
         1,
         {6}},
        {"known label 0",
         [](FitArgs& a) {
             a.iopt[MVMIX_IOPT_KNOWN - 1] = 1;
             // Rows without a known label hold -1, as in the valid set; 0 is not an alternative
             // marker for them and is refused, here in row 2.
             a.known[1] = 0;
         },
         1,
         {7, 0, 2}},
        {"known label above g",
         [](FitArgs& a) {
             a.iopt[MVMIX_IOPT_KNOWN - 1] = 1;
             // With g = 2 the label 3 is the first one out of range.
             a.known[4] = 3;
         },
         1,
         {7, 0, 5}},
        {"known label -2",
         [](FitArgs& a) {
             a.iopt[MVMIX_IOPT_KNOWN - 1] = 1;
             // Just below the -1 marker, which shows that not every negative label passes as
             // unknown.
             a.known[0] = -2;
         },
         1,
         {7, 0, 1}},
        {"dof 0",
         [](FitArgs& a) {
             a.iopt[MVMIX_IOPT_T - 1] = 1;
             // For dof the row entry of info carries the component number: index 0 gives 1 here,
             // and index 1 gives 2 in the next case.
             a.dof[0] = 0.0;
         },
         1,
         {8, 0, 1}},
        {"dof infinite",
         [](FitArgs& a) {
             a.iopt[MVMIX_IOPT_T - 1] = 1;
             a.dof[1] = kInf;
         },
         1,
         {8, 0, 2}},
        {"x NaN", [](FitArgs& a) { a.x[at2(5, 2, 12)] = kNaN; }, MVMIX_FIT_NONFINITE, {0, 0, 5, 2}},
        {"x infinite", [](FitArgs& a) { a.x[at2(12, 1, 12)] = -kInf; }, MVMIX_FIT_NONFINITE, {0, 0, 12, 1}},
        {"constant column",
         [](FitArgs& a) {
             for (std::int64_t i = 1; i <= 12; ++i) a.x[at2(i, 2, 12)] = 2.5;
         },
         MVMIX_FIT_CONSTANT_COLUMN,
         {0, 0, 0, 2}},
        {"constant over the rows of positive weight",
         [](FitArgs& a) {
             // Column 1 becomes 1, 2, 3 in the first three rows and 7 in the other nine. The first
             // three weights are 0, so the rows that count hold only 7 and the column is constant,
             // though over all 12 rows it is not.
             a.iopt[MVMIX_IOPT_WEIGHTS - 1] = 1;
             for (std::int64_t i = 1; i <= 12; ++i) a.x[at2(i, 1, 12)] = i <= 3 ? static_cast<double>(i) : 7.0;
             for (std::size_t j = 0; j < 3; ++j) a.wt[j] = 0.0;
         },
         MVMIX_FIT_CONSTANT_COLUMN,
         {0, 0, 0, 1}},
        {"a column equal to an earlier one",
         [](FitArgs& a) {
             // Brings the third column of x into use and makes it a copy of the first. The later
             // column, 3, is reported as the column and the earlier, 1, as the other column.
             a.p = 3;
             for (std::int64_t i = 1; i <= 12; ++i) a.x[at2(i, 3, 12)] = a.x[at2(i, 1, 12)];
         },
         MVMIX_FIT_DUPLICATE_COLUMN,
         {0, 0, 0, 3, 1}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        FitArgs a;
        c.change(a);
        // Taken after the change and before the call: an earlier watch would report the case's own
        // edit as a write by the routine.
        const Watch w = a.WatchArrays();
        a.Call();
        EXPECT_EQ(a.ier, c.ier);
        EXPECT_TRUE(InfoIs(a.info, c.named));
        EXPECT_TRUE(std::isnan(a.loglik) && std::isnan(a.aic) && std::isnan(a.bic));
        EXPECT_TRUE(w.Unchanged());
    }
}

// The counterpart of the refused cases: with the weight, known-label and t options at 0, a NaN
// weight, a label of 99 and negative degrees of freedom must not stop the fit.
TEST_F(FitRoutinesBadInput, ArraysThatTheOptionsDoNotReadAreNotChecked) {
    FitArgs a;
    a.wt[0] = kNaN;
    a.known[0] = 99;
    a.dof[0] = -1.0;
    a.Call();
    EXPECT_EQ(a.ier, 0);
}

// A valid prediction for 6 rows of two variables under two components.
struct PredictArgs {
    std::int32_t n = 6, p = 2, g = 2, threads = 1;
    // For 6 rows and 2 components tau has 12 elements and logdens one per row. mu, sigma and prop
    // are inputs here, unlike in FitArgs.
    Exact<double> x, mu, sigma, prop, dof, tau, logdens, rinfo;
    Exact<std::int32_t> iopt, label, info;
    double loglik = 1.0;
    std::int32_t ier = -7;
    // Each member comes from its own temporary Problem, so the set is consistent only because the
    // same extents give the same contents every time.
    PredictArgs()
        : x(Problem(6, 2, 2).x), mu(Problem(6, 2, 2).mu), sigma(Problem(6, 2, 2).sigma),
          prop(Problem(6, 2, 2).prop), dof(Exact<double>::Filled(2, 5.0)), tau(12), logdens(6),
          rinfo(MVMIX_NRINFO), iopt(Exact<std::int32_t>::Filled(MVMIX_NIOPT, 0)), label(6), info(MVMIX_NINFO) {}
    // With no ncov, weights, labels or seed in the list, the numbers differ from those of mvfit_:
    // mu is 5, sigma 6, prop 7, dof 8 and iopt 10.
    void Call() {
        mvpredict_(x.data(), &n, &p, &g, mu.data(), sigma.data(), prop.data(), dof.data(), &threads, iopt.data(),
                   tau.data(), label.data(), logdens.data(), &loglik, info.data(), rinfo.data(), &ier);
    }
    Watch WatchArrays() const {
        Watch w;
        w.add("x", x).add("mu", mu).add("sigma", sigma).add("prop", prop).add("dof", dof).add("iopt", iopt);
        w.add("tau", tau).add("label", label).add("logdens", logdens).add("store2_", store2_, 44);
        return w;
    }
};

TEST_F(FitRoutinesBadInput, Predict) {
    struct Case {
        const char* name;
        std::function<void(PredictArgs&)> change;
        std::int32_t ier;
        Named named;
        // Expected for a model that cannot be inverted: which component failed and the status of
        // its inversion. Both stay 0 in the other cases.
        std::int32_t component = 0, em_status = 0;
    };
    const Case cases[] = {
        {"n = -1", [](PredictArgs& a) { a.n = -1; }, 1, {2}},
        {"p = 0", [](PredictArgs& a) { a.p = 0; }, 1, {3}},
        {"g = 0", [](PredictArgs& a) { a.g = 0; }, 1, {4}},
        {"mu NaN", [](PredictArgs& a) { a.mu[3] = kNaN; }, 1, {5}},
        {"sigma infinite", [](PredictArgs& a) { a.sigma[5] = kInf; }, 1, {6}},
        {"proportion negative", [](PredictArgs& a) { a.prop[1] = -0.25; }, 1, {7, 0, 2}},
        {"t = 2", [](PredictArgs& a) { a.iopt[MVMIX_IOPT_T - 1] = 2; }, 1, {10, MVMIX_IOPT_T}},
        {"scale = 7", [](PredictArgs& a) { a.iopt[MVMIX_IOPT_SCALE - 1] = 7; }, 1, {10, MVMIX_IOPT_SCALE}},
        {"scale = -1", [](PredictArgs& a) { a.iopt[MVMIX_IOPT_SCALE - 1] = -1; }, 1, {10, MVMIX_IOPT_SCALE}},
        {"fixnull = 2", [](PredictArgs& a) { a.iopt[MVMIX_IOPT_FIXNULL - 1] = 2; }, 1, {10, MVMIX_IOPT_FIXNULL}},
        {"dof 0",
         [](PredictArgs& a) {
             a.iopt[MVMIX_IOPT_T - 1] = 1;
             a.dof[1] = 0.0;
         },
         1,
         {8, 0, 2}},
        {"x NaN", [](PredictArgs& a) { a.x[at2(4, 1, 6)] = kNaN; }, MVMIX_FIT_NONFINITE, {0, 0, 4, 1}},
        // sigma(2,.,.) = [[2,2],[2,2]]: rank 1, a zero determinant.
        {"singular matrix",
         [](PredictArgs& a) {
             // All four elements of component 2 are replaced, giving the determinant 2*2 - 2*2 =
             // 0, while component 1 stays as it was, so info must point at 2.
             for (std::int64_t r = 1; r <= 2; ++r)
                 for (std::int64_t c = 1; c <= 2; ++c) a.sigma[at3(2, r, c, 2, 2)] = 2.0;
         },
         MVMIX_FIT_BAD_MODEL,
         {},
         2,
         5},
        // sigma(1,.,.) = [[1,2],[2,1]]: indefinite.
        {"indefinite matrix",
         [](PredictArgs& a) {
             // Only the off-diagonal elements change; the diagonal of ones is already in the
             // model. The determinant is 1 - 4 = -3.
             a.sigma[at3(1, 1, 2, 2, 2)] = 2.0;
             a.sigma[at3(1, 2, 1, 2, 2)] = 2.0;
         },
         MVMIX_FIT_BAD_MODEL,
         {},
         1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PredictArgs a;
        c.change(a);
        const Watch w = a.WatchArrays();
        a.Call();
        EXPECT_EQ(a.ier, c.ier);
        EXPECT_TRUE(std::isnan(a.loglik));
        EXPECT_TRUE(w.Unchanged());
        // Works on a copy because InfoIs requires 0 in entries it does not know. Subtracting the
        // expected component and status leaves 0 when they match: a singular component 2 gives 2 -
        // 2 and 5 - 5, while a wrongly reported component 1 would leave -1 and fail.
        Exact<std::int32_t> info = a.info;
        info[MVMIX_INFO_COMPONENT - 1] -= c.component;
        info[MVMIX_INFO_EM_STATUS - 1] -= c.em_status;
        // A model that cannot be inverted is reported after the thread count and coordinates are known.
        if (c.ier == MVMIX_FIT_BAD_MODEL) {
            // These two may hold real values by then, so they are cleared in the copy and not
            // tested. In the other cases they must be 0.
            info[MVMIX_INFO_THREADS - 1] = 0;
            info[MVMIX_INFO_SCALED - 1] = 0;
        }
        EXPECT_TRUE(InfoIs(info, c.named));
    }
}

// mvpredict_ reads MVMIX_IOPT_T, _FIXNULL, _SCALE and _FLOOR only: any value in the other entries
// (a bad one for mvfit_ included) gives the results of zeros there.
TEST_F(FitRoutinesBadInput, PredictReadsOnlyItsOptionEntries) {
    PredictArgs ref;
    // Scaling is switched on in both runs, so the comparison also shows that this entry is still
    // honoured among the junk values.
    ref.iopt[MVMIX_IOPT_SCALE - 1] = 1;
    ref.Call();
    ASSERT_EQ(ref.ier, 0);
    PredictArgs a;
    // Gives every entry a different negative number, from -1001 down. The four entries that are
    // read must be set after this loop, or it would overwrite them.
    for (int k = 1; k <= MVMIX_NIOPT; ++k) a.iopt[static_cast<std::size_t>(k - 1)] = -1000 - k;
    a.iopt[MVMIX_IOPT_T - 1] = 0;
    a.iopt[MVMIX_IOPT_FIXNULL - 1] = 0;
    a.iopt[MVMIX_IOPT_SCALE - 1] = 1;
    a.iopt[MVMIX_IOPT_FLOOR - 1] = 0;
    a.Call();
    EXPECT_EQ(a.ier, 0);
    EXPECT_TRUE(mvmix_test::SameBits(ref.tau.values(), a.tau.values()));
    EXPECT_TRUE(mvmix_test::SameBits(ref.logdens.values(), a.logdens.values()));
    EXPECT_TRUE(mvmix_test::SameBits(ref.loglik, a.loglik));
}

// A valid grid over g = 1, 2 and structures 2, 4 for 12 rows of two variables.
struct SelectArgs {
    // ib and jb start at a value that is no valid position, so the 0 expected after a refused call
    // must have been written by it.
    std::int32_t n = 12, p = 2, ng = 2, nncov = 2, seed = 1, threads = 1, ib = -7, jb = -7;
    // The tables have ng*nncov = 4 cells, while mu, sigma, prop, tau and dof are sized for the
    // largest g in the grid, 2.
    Exact<double> x, wt, dof, ropt, bictab, lltab, mu, sigma, prop, tau, rinfo;
    Exact<std::int32_t> gs, ncovs, known, iopt, sttab, label, info;
    double loglik = 1.0, aic = 1.0, bic = 1.0;
    std::int32_t ier = -7;
    SelectArgs()
        : x(Problem(12, 3, 2).x), wt(Exact<double>::Filled(12, 1.0)), dof(Exact<double>::Filled(2, 5.0)),
          ropt(Exact<double>::Filled(MVMIX_NROPT, 0.0)), bictab(4), lltab(4), mu(4), sigma(8), prop(2), tau(24),
          rinfo(MVMIX_NRINFO), gs{1, 2}, ncovs{2, 4}, known(Exact<std::int32_t>::Filled(12, -1)),
          iopt(Exact<std::int32_t>::Filled(MVMIX_NIOPT, 0)), sttab(4), label(12), info(MVMIX_NINFO) {}
    // The two grids and their lengths shift the positions: gs is 4, ng 5, ncovs 6, nncov 7, wt 8,
    // known 9, dof 10, iopt 13 and ropt 14.
    void Call() {
        mvselect_(x.data(), &n, &p, gs.data(), &ng, ncovs.data(), &nncov, wt.data(), known.data(), dof.data(),
                  &seed, &threads, iopt.data(), ropt.data(), bictab.data(), lltab.data(), sttab.data(), &ib, &jb,
                  mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic, info.data(),
                  rinfo.data(), &ier);
    }
    Watch WatchArrays() const {
        Watch w;
        w.add("x", x).add("wt", wt).add("dof", dof).add("ropt", ropt).add("gs", gs).add("ncovs", ncovs);
        w.add("known", known).add("iopt", iopt).add("bictab", bictab).add("lltab", lltab).add("sttab", sttab);
        w.add("mu", mu).add("sigma", sigma).add("prop", prop).add("tau", tau).add("label", label);
        w.add("store2_", store2_, 44);
        return w;
    }
};

TEST_F(FitRoutinesBadInput, Select) {
    struct Case {
        const char* name;
        std::function<void(SelectArgs&)> change;
        std::int32_t ier;
        Named named;
    };
    // For a bad grid value the row entry holds its position in gs or ncovs, counted from 1: gs[1]
    // = 0 is reported as argument 4, row 2.
    const Case cases[] = {
        {"n = 0", [](SelectArgs& a) { a.n = 0; }, 1, {2}},
        {"p = -3", [](SelectArgs& a) { a.p = -3; }, 1, {3}},
        {"a g of 0", [](SelectArgs& a) { a.gs[1] = 0; }, 1, {4, 0, 2}},
        {"a g above n", [](SelectArgs& a) { a.gs[0] = 13; }, 1, {4, 0, 1}},
        {"ng = 0", [](SelectArgs& a) { a.ng = 0; }, 1, {5}},
        {"a structure of 17", [](SelectArgs& a) { a.ncovs[0] = 17; }, 1, {6, 0, 1}},
        {"a structure of 16 (one variable only) on several", [](SelectArgs& a) { a.ncovs[0] = 16; }, 1, {6, 0, 1}},
        {"nncov = 0", [](SelectArgs& a) { a.nncov = 0; }, 1, {7}},
        {"an option",
         [](SelectArgs& a) { a.iopt[MVMIX_IOPT_MAX_ITER - 1] = 100001; },
         1,
         {13, MVMIX_IOPT_MAX_ITER}},
        {"a real option", [](SelectArgs& a) { a.ropt[MVMIX_ROPT_TOL - 1] = -1.0; }, 1, {14, MVMIX_ROPT_TOL}},
        {"a weight",
         [](SelectArgs& a) {
             a.iopt[MVMIX_IOPT_WEIGHTS - 1] = 1;
             a.wt[6] = -1.0;
         },
         1,
         {8, 0, 7}},
        {"a known label above the smallest g",
         [](SelectArgs& a) {
             a.iopt[MVMIX_IOPT_KNOWN - 1] = 1;
             // Label 2 would suit the fit with g = 2, but the grid also holds g = 1, and the same
             // labels serve every cell, so the smallest g sets the limit.
             a.known[3] = 2;
         },
         1,
         {9, 0, 4}},
        {"dof for the largest g",
         [](SelectArgs& a) {
             a.iopt[MVMIX_IOPT_T - 1] = 1;
             // Only the second component uses this entry, so the check must go by the largest g in
             // the grid; g = 1 alone would never reach it.
             a.dof[1] = kNaN;
         },
         1,
         {10, 0, 2}},
        {"x infinite", [](SelectArgs& a) { a.x[at2(2, 2, 12)] = kInf; }, MVMIX_FIT_NONFINITE, {0, 0, 2, 2}},
        {"a constant column",
         [](SelectArgs& a) {
             for (std::int64_t i = 1; i <= 12; ++i) a.x[at2(i, 1, 12)] = 3.5;
         },
         MVMIX_FIT_CONSTANT_COLUMN,
         {0, 0, 0, 1}},
        {"a column equal to an earlier one",
         [](SelectArgs& a) {
             a.p = 3;
             // Copies column 2, where the Fit case copies column 1, so the other-column entry must
             // be 2 and cannot be a fixed 1.
             for (std::int64_t i = 1; i <= 12; ++i) a.x[at2(i, 3, 12)] = a.x[at2(i, 2, 12)];
         },
         MVMIX_FIT_DUPLICATE_COLUMN,
         {0, 0, 0, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectArgs a;
        c.change(a);
        const Watch w = a.WatchArrays();
        a.Call();
        EXPECT_EQ(a.ier, c.ier);
        EXPECT_TRUE(InfoIs(a.info, c.named));
        // Position 0 in both grids means that no cell was chosen.
        EXPECT_EQ(a.ib, 0);
        EXPECT_EQ(a.jb, 0);
        EXPECT_TRUE(std::isnan(a.loglik) && std::isnan(a.aic) && std::isnan(a.bic));
        // With an empty grid there are no cells to mark, so the tables must stay untouched like
        // the other arrays; otherwise the three tables are the only arrays that may change.
        if (a.ng >= 1 && a.nncov >= 1) {
            // No cell was fitted: each says so, with NaN criteria and the call's status.
            EXPECT_TRUE(w.UnchangedExcept({"bictab", "lltab", "sttab"}));
            // Four cells is right for every case that gets here, since the table changes ng and
            // nncov only to 0.
            for (std::size_t q = 0; q < 4; ++q) {
                EXPECT_TRUE(std::isnan(a.bictab[q]) && std::isnan(a.lltab[q])) << "cell " << q + 1;
                EXPECT_EQ(a.sttab[q], c.ier) << "cell " << q + 1;
            }
        } else {
            EXPECT_TRUE(w.Unchanged());
        }
    }
}

}  // namespace
