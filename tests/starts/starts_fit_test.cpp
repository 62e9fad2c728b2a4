// One start of a multi-start search (fit_): the repair with its message lines and listing, the
// estimates and the EM loop with the first tolerance pair, the outcome of every failure class with
// its lines and table entries, and the best-start bookkeeping over a sequence of calls.
//
// The numbers of a start are checked against the documented composition of exported routines
// (check_, then estimates_, then loop_ with store2_(9) = 2 on a copy of the degrees of freedom), bit
// for bit; message files are compared with the exact lines of the record layouts; the bookkeeping
// with conditions built around a start's own log-likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::kSentinel;
using engine_test::read_file;
using engine_test::reset_control;
using engine_test::SameInts;
using engine_test::ScopedWorkDir;
using engine_test::slot;

using IVec = std::vector<std::int32_t>;
using DVec = std::vector<double>;

constexpr double kTol = 0.0010000000474974513;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Twenty observations of two variables in two clusters, rows 1..10 around (0, 0) and rows 11..20
// around (4, 3).
const DVec kX = {0.1,  -0.8, 0.5, -0.2, 1.0, -0.6, 0.3,  -1.2, 0.7, -0.1, 4.2, 3.5,  4.8, 3.9,
                 4.4,  3.1,  5.0, 4.1,  3.7, 4.6,  -0.3, 0.4,  0.9, -1.1, 0.2, -0.5, 0.6, 0.1,
                 -0.8, 0.3,  3.1, 2.4,  3.9, 2.2,  3.6,  3.3,  2.9, 4.0,  2.7, 2.5};
IVec by_cluster() {
    IVec l(20, 1);
    for (int j = 10; j < 20; ++j) l[j] = 2;
    return l;
}
// kX with one more row, an outlier at (v, v) in no group of the starting grouping.
DVec with_outlier(double v) {
    DVec x(42);
    for (int j = 0; j < 20; ++j) {
        x[j] = kX[j];
        x[21 + j] = kX[20 + j];
    }
    x[20] = x[41] = v;
    return x;
}

// One call's inputs; label, istart and ier are in-out.
struct Call {
    std::int32_t n = 20, p = 2, g = 2, ncov = 2, fixnull = 0;
    DVec x = kX;
    DVec wt = DVec(20, 1.0);
    DVec dof = DVec(2, 5.0);
    IVec known = IVec(20, -1);
    IVec label = by_cluster();
    DVec tolrec = {kTol, 500.0, kTol, 500.0};
    std::int32_t istart = 1, nstart = 3, ier = 0;
};

// The caller-owned state shared by the starts of a search.
struct Search {
    DVec llstart, startflag, dofbest, taubest;
    double llbest = kSentinel, havebest = -1.0;
    Search(int nstart, int n, int g)
        : llstart(static_cast<std::size_t>(nstart > 0 ? nstart : 1), kSentinel),
          startflag(static_cast<std::size_t>(nstart > 0 ? nstart : 1), 0.0),
          dofbest(static_cast<std::size_t>(g > 0 ? g : 1), kSentinel),
          taubest(static_cast<std::size_t>(n) * (g > 0 ? g : 1), kSentinel) {}
};

DVec fit(Call& c, Search& s, DVec tau = {}) {
    if (tau.empty()) tau.assign(static_cast<std::size_t>(c.n) * (c.g > 0 ? c.g : 1), kSentinel);
    DVec dofbest = s.dofbest;
    fit_(&c.n, &c.p, &c.g, &c.ncov, c.x.data(), c.wt.data(), c.dof.data(), s.dofbest.data(), c.known.data(),
         c.label.data(), s.taubest.data(), s.llstart.data(), &s.llbest, &c.istart, &c.nstart, c.tolrec.data(),
         tau.data(), s.startflag.data(), &s.havebest, &c.ier, &c.fixnull);
    return tau;
}

// The start evaluated through the routines it is made of.
struct Reference {
    IVec label;
    DVec tau, dof;
    double loglik = kSentinel;
    std::int32_t ier = 0;
    bool loop_ran = false;
};

Reference reference_steps(const Call& c, std::int32_t pair_slot) {
    Reference r;
    r.label = c.label;
    double fixgrp = 0.0;
    check_(&c.g, &c.n, &c.p, r.label.data(), &fixgrp);
    const std::size_t g = static_cast<std::size_t>(c.g), p = static_cast<std::size_t>(c.p);
    DVec mu(g * p), sigmainv(g * p * p), sigma(g * p * p), dets(g), prop(g);
    r.ier = c.ier;
    estimates_(&c.n, &c.p, &c.g, c.x.data(), r.label.data(), c.wt.data(), &c.ncov, mu.data(), sigmainv.data(),
               sigma.data(), dets.data(), prop.data(), c.known.data(), &r.ier, &c.fixnull);
    if (r.ier != 0) return r;
    const std::int32_t saved9 = slot(9);
    slot(9) = pair_slot;
    r.dof = c.dof;
    r.tau.assign(static_cast<std::size_t>(c.n) * g, kSentinel);
    loop_(&c.n, &c.p, &c.g, c.x.data(), mu.data(), sigmainv.data(), sigma.data(), dets.data(), prop.data(),
          &c.ncov, &r.ier, &r.loglik, r.label.data(), c.wt.data(), r.tau.data(), r.dof.data(), c.known.data(),
          c.tolrec.data(), &c.fixnull);
    slot(9) = saved9;
    r.loop_ran = true;
    return r;
}
Reference reference(const Call& c, std::int32_t pair_slot = 2) {
    // The reference writes no message: its M-step notes would land on the test's unit.
    const std::int32_t saved41 = slot(41);
    slot(41) = -1;
    Reference r = reference_steps(c, pair_slot);
    slot(41) = saved41;
    return r;
}

std::string message_file(int unit) {
    std::fflush(nullptr);
    const std::optional<std::string> text = read_file("fort." + std::to_string(unit));
    return text ? *text : std::string("<no file>");
}

// The lines of the record layouts.
const std::string kRepair2 =
    "   This grouping has too few points\n"
    "   in group   2. points will be re-allocated\n"
    "   from another group\n";
const std::string kNoSolution =
    "   No solution found\n"
    "   This start will be ignored\n"
    "   Log Like set to Zero\n";
const std::string kFailureNote =
    "\n"
    "  Note: Because of problems with SYMINV this program will \n"
    "        print results from current estimates.\n"
    "        New means but old covariance matrices are printed.\n";
std::string inversion_problem(int code) {
    return "    Problem with Inversion.\n    CODE  " + std::to_string(code) + "\n    Log likelihood set to Zero\n";
}

class Start : public ::testing::Test {
protected:
    void SetUp() override {
        reset_control();
        slot(41) = -1;  // records dropped unless a test names a file unit
    }
    ScopedWorkDir dir_;
};

// ---------------------------------------------------------------------------------------------
// The main path.

TEST_F(Start, EqualsRepairEstimatesAndLoop) {
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov)
        for (std::int32_t fixnull : {0, 1}) {
            SCOPED_TRACE("structure " + std::to_string(ncov) + ", fixnull " + std::to_string(fixnull));
            Call c;
            c.ncov = ncov;
            c.fixnull = fixnull;
            // Group 2 holds rows 11 and 12 only: the repair gives it rows 1 and 2.
            c.label = IVec(20, 1);
            c.label[10] = c.label[11] = 2;
            const Reference r = reference(c);
            ASSERT_TRUE(r.loop_ran);
            ASSERT_LE(r.ier, 0) << "fixture: the start should succeed";
            reset_control();
            slot(41) = -1;
            Search s(3, 20, 2);
            const DVec tau = fit(c, s);
            EXPECT_EQ(r.ier, c.ier);
            EXPECT_EQ(2, slot(9));
            EXPECT_TRUE(SameInts(r.label, c.label));
            EXPECT_TRUE(SameBits(r.tau, tau));
            EXPECT_TRUE(SameBits(r.loglik, s.llstart[0]));
            EXPECT_TRUE(SameBits(DVec{kSentinel, kSentinel}, DVec{s.llstart[1], s.llstart[2]}));
            EXPECT_TRUE(SameBits(r.loglik, s.llbest));
            EXPECT_TRUE(SameBits(1.0, s.havebest));
            EXPECT_TRUE(SameBits(tau, s.taubest));
            EXPECT_TRUE(SameBits(c.dof, s.dofbest));
            EXPECT_TRUE(SameBits(DVec(3, 0.0), s.startflag));
        }
}

TEST_F(Start, OutOfRangeLabelsAreInNoGroup) {
    // Labels -3 and g + 1 in the starting grouping: the start is the one from label 0 there.
    Call c;
    c.label[0] = -3;
    c.label[19] = 3;
    Call zero = c;
    zero.label[0] = zero.label[19] = 0;
    const Reference r = reference(zero);
    ASSERT_LE(r.ier, 0) << "fixture";
    Search s(3, 20, 2);
    const DVec tau = fit(c, s);
    EXPECT_EQ(r.ier, c.ier);
    EXPECT_TRUE(SameInts(r.label, c.label));
    EXPECT_TRUE(SameBits(r.tau, tau));
    EXPECT_TRUE(SameBits(r.loglik, s.llstart[0]));
}

TEST_F(Start, FirstTolerancePairIsUsed) {
    // A limit of 1 in the first pair and 500 in the second: the start stops after one E-step.
    Call c;
    c.tolrec = {kTol, 1.0, kTol, 500.0};
    const Reference first = reference(c, 2), second = reference(c, 1);
    ASSERT_FALSE(SameBits(first.loglik, second.loglik)) << "fixture: the pairs should give different fits";
    slot(9) = 1;
    Search s(3, 20, 2);
    fit(c, s);
    EXPECT_TRUE(SameBits(first.loglik, s.llstart[0]));
    EXPECT_EQ(2, slot(9));
}

// ---------------------------------------------------------------------------------------------
// Repair lines and listing.

// Sixteen observations of two variables, in no particular pattern.
const DVec kX16 = {0.3, 2.1,  -1.5, 0.9, 3.3, -0.7, 1.8, -2.2, 0.4,  2.6, -1.1, 1.2,  3.0, -0.2, 1.6, -2.8,
                   1.2, -0.4, 0.8,  2.7, 1.1, -1.9, 0.5, 2.3,  -0.6, 3.4, 1.5,  -2.1, 0.2, 2.9,  1.8, -0.3};

TEST_F(Start, RepairWritesItsLinesAndTheListing) {
    struct Row {
        int unit;
        std::int32_t slot11;
        std::string want;
    } rows[] = {
        {31, 0,
         "   This grouping has too few points\n"
         "   in group   2. points will be re-allocated\n"
         "   from another group\n"
         "   New grouping is:\n"
         "    2  2  3  2  2  1  3  1  1  3\n"
         "    1  1  3  1  3  1\n"},
        {32, 1, kRepair2},
        {33, -1, kRepair2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("store2_(11) = " + std::to_string(r.slot11));
        reset_control();
        slot(41) = r.unit;
        slot(11) = r.slot11;
        Call c;
        c.n = 16;
        c.g = 3;
        c.x = kX16;
        c.wt = DVec(16, 1.0);
        c.dof = DVec(3, 5.0);
        c.known = IVec(16, -1);
        // Sizes 10, 1 and 5; one E-step, so no M-step note can follow.
        c.label = {1, 1, 3, 1, 2, 1, 3, 1, 1, 3, 1, 1, 3, 1, 3, 1};
        c.tolrec = {kTol, 1.0, kTol, 1.0};
        Search s(3, 16, 3);
        fit(c, s);
        EXPECT_EQ(0, c.ier);
        EXPECT_EQ(2, slot(9));
        EXPECT_EQ(r.want, message_file(r.unit));
    }
}

TEST_F(Start, NoRepairNoLine) {
    slot(41) = 34;
    Call c;
    Search s(3, 20, 2);
    fit(c, s);
    EXPECT_EQ(0, c.ier);
    EXPECT_EQ("<no file>", message_file(34));
}

// ---------------------------------------------------------------------------------------------
// Failure handling.

struct FailureRow {
    std::string name;
    Call c;
    std::int32_t ier;
    std::string lines;       // "<no file>" when nothing is written
    bool llstart_is_loglik;  // otherwise 0.0
    bool flagged;            // startflag(istart) = -1.0
};

std::vector<FailureRow> failure_rows() {
    std::vector<FailureRow> rows;
    {
        // Group 2 is empty and no donor has a spare observation: the repair lines, then 21.
        FailureRow r{"estimates: empty group", {}, 21, kRepair2 + inversion_problem(21), false, true};
        r.c.n = 4;
        r.c.x = {0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.5};
        r.c.wt = DVec(4, 1.0);
        r.c.known = IVec(4, -1);
        r.c.label = {1, 1, 1, 1};
        rows.push_back(r);
    }
    {
        // Group 2 is three points on one line: the inversion's status 5.
        FailureRow r{"estimates: singular group", {}, 5, inversion_problem(5), false, true};
        r.c.n = 7;
        r.c.x = {0.0, 1.0, 0.3, 1.2, 5.0, 6.0, 7.0, 0.0, 0.2, 1.0, 1.4, 5.0, 6.0, 7.0};
        r.c.wt = DVec(7, 1.0);
        r.c.known = IVec(7, -1);
        r.c.label = {1, 1, 1, 1, 2, 2, 2};
        rows.push_back(r);
    }
    {
        // An outlier in no group gets about half its weight in each component at the first E-step;
        // the new matrices are so large that the first pivot is null: the M-step's status 5.
        FailureRow r{"loop: status 5", {}, 5, kFailureNote + kNoSolution, false, true};
        r.c.n = 21;
        r.c.x = with_outlier(1e8);
        r.c.wt = DVec(21, 1.0);
        r.c.known = IVec(21, -1);
        r.c.label = by_cluster();
        r.c.label.push_back(0);
        rows.push_back(r);
        // Nearer, the null first row leaves an off-diagonal remainder: the factorisation's 2.
        r.name = "loop: status 2";
        r.ier = 2;
        r.c.x = with_outlier(2e6);
        rows.push_back(r);
    }
    {
        // Group 2 has three observations of weight 1e-32: its proportion is below the E-step's
        // threshold, so it receives no posterior weight and the first M-step stops with 22.
        FailureRow r{"loop: status 22 reported as 2", {}, 2, "<no file>", true, false};
        r.c.label = IVec(20, 0);
        for (int j = 0; j < 10; ++j) r.c.label[j] = 1;
        for (int j = 10; j < 13; ++j) {
            r.c.label[j] = 2;
            r.c.wt[j] = 1e-32;
        }
        rows.push_back(r);
    }
    return rows;
}

TEST_F(Start, FailureTable) {
    int unit = 40;
    for (FailureRow& row : failure_rows()) {
        SCOPED_TRACE("case " + row.name);
        ++unit;
        reset_control();
        slot(41) = unit;
        slot(11) = 1;
        row.c.istart = 2;
        const Reference ref = reference(row.c);
        if (row.llstart_is_loglik) {
            ASSERT_TRUE(ref.loop_ran);
            ASSERT_EQ(22, ref.ier) << "fixture";
        } else if (ref.loop_ran) {
            ASSERT_EQ(row.ier, ref.ier) << "fixture";
        }
        reset_control();
        slot(41) = unit;
        slot(11) = 1;
        Search s(3, row.c.n, 2);
        s.startflag = {0.5, 0.25, 0.125};
        const IVec label_in = row.c.label;
        const DVec tau = fit(row.c, s);
        EXPECT_EQ(row.ier, row.c.ier);
        EXPECT_EQ(2, row.c.istart);
        EXPECT_EQ(row.lines, message_file(unit));
        if (row.llstart_is_loglik) {
            EXPECT_TRUE(SameBits(ref.loglik, s.llstart[1]));
            EXPECT_NE(0.0, s.llstart[1]);
        } else {
            EXPECT_TRUE(SameBits(0.0, s.llstart[1]));
        }
        EXPECT_TRUE(SameBits(row.flagged ? -1.0 : 0.25, s.startflag[1]));
        EXPECT_TRUE(SameBits(DVec{kSentinel, kSentinel}, DVec{s.llstart[0], s.llstart[2]}));
        EXPECT_TRUE(SameBits(DVec{0.5, 0.125}, DVec{s.startflag[0], s.startflag[2]}));
        // The best is not touched.
        EXPECT_TRUE(SameBits(-1.0, s.havebest));
        EXPECT_TRUE(SameBits(kSentinel, s.llbest));
        EXPECT_TRUE(SameBits(DVec(2, kSentinel), s.dofbest));
        EXPECT_TRUE(SameBits(DVec(static_cast<std::size_t>(row.c.n) * 2, kSentinel), s.taubest));
        if (ref.loop_ran) {
            EXPECT_TRUE(SameBits(ref.tau, tau));
            EXPECT_TRUE(SameInts(ref.label, row.c.label));
            EXPECT_EQ(2, slot(9));
        } else {
            // The loop did not run: tau untouched, the grouping as the repair and estimates left it.
            EXPECT_TRUE(SameBits(DVec(static_cast<std::size_t>(row.c.n) * 2, kSentinel), tau));
            EXPECT_TRUE(SameInts(ref.label, row.c.label));
            EXPECT_TRUE(SameInts(label_in, row.c.label));
            EXPECT_EQ(0, slot(9));
        }
    }
}

TEST_F(Start, RejectedBeforeAnyWork) {
    struct Row {
        const char* name;
        std::int32_t g, nstart;
    } rows[] = {{"nstart 0", 2, 0}, {"nstart -1", 2, -1}, {"g 0", 0, 3}, {"g -2", -2, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_control();
        slot(41) = 35;
        Call c;
        c.g = r.g;
        c.nstart = r.nstart;
        // A grouping that would need repair.
        c.label = IVec(20, 1);
        c.label[19] = 2;
        c.istart = 2;
        Search s(3, 20, 2);
        const DVec tau = fit(c, s, DVec(40, kSentinel));
        EXPECT_EQ(1, c.ier);
        EXPECT_EQ(2, c.istart);
        IVec want(20, 1);
        want[19] = 2;
        EXPECT_TRUE(SameInts(want, c.label));
        EXPECT_TRUE(SameBits(DVec(40, kSentinel), tau));
        EXPECT_TRUE(SameBits(DVec(3, kSentinel), s.llstart));
        EXPECT_TRUE(SameBits(DVec(3, 0.0), s.startflag));
        EXPECT_TRUE(SameBits(kSentinel, s.llbest));
        EXPECT_TRUE(SameBits(-1.0, s.havebest));
        EXPECT_TRUE(SameBits(DVec(40, kSentinel), s.taubest));
        EXPECT_EQ(0, slot(9));
        EXPECT_EQ("<no file>", message_file(35));
    }
}

// ---------------------------------------------------------------------------------------------
// Start numbers.

TEST_F(Start, StartNumberClampedToTheTables) {
    struct Row {
        std::int32_t istart, want;
    } rows[] = {{6, 3}, {3, 3}, {0, 1}, {-2, 1}, {2, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE("istart " + std::to_string(r.istart));
        Call c;
        c.istart = r.istart;
        const Reference ref = reference(c);
        Search s(3, 20, 2);
        fit(c, s);
        EXPECT_EQ(r.want, c.istart);
        for (int k = 1; k <= 3; ++k)
            EXPECT_TRUE(SameBits(k == r.want ? ref.loglik : kSentinel, s.llstart[k - 1])) << "entry " << k;
    }
    // A failed start marks the clamped entry too: group 2 is empty and group 1 has no spare row.
    for (const Row& r : {Row{9, 3}, Row{-4, 1}}) {
        SCOPED_TRACE("failed start, istart " + std::to_string(r.istart));
        Call c;
        c.istart = r.istart;
        c.label = IVec(20, 0);
        for (int j = 0; j < 4; ++j) c.label[j] = 1;
        Search s(3, 20, 2);
        s.llstart = {1.0, 2.0, 3.0};
        fit(c, s);
        EXPECT_EQ(21, c.ier);
        EXPECT_EQ(r.want, c.istart);
        DVec ll = {1.0, 2.0, 3.0}, flags(3, 0.0);
        ll[static_cast<std::size_t>(r.want - 1)] = 0.0;
        flags[static_cast<std::size_t>(r.want - 1)] = -1.0;
        EXPECT_TRUE(SameBits(ll, s.llstart));
        EXPECT_TRUE(SameBits(flags, s.startflag));
    }
}

// ---------------------------------------------------------------------------------------------
// Best-start bookkeeping.

TEST_F(Start, FirstSuccessfulStartIsTheBestWhateverTheBestHeld) {
    for (double held : {kInf, 1e300, -kInf, kNaN}) {
        SCOPED_TRACE("llbest on entry " + HexOf(held));
        Call c;
        const Reference ref = reference(c);
        Search s(3, 20, 2);
        s.llbest = held;
        s.havebest = -0.5;
        const DVec tau = fit(c, s);
        EXPECT_EQ(0, c.ier);
        EXPECT_TRUE(SameBits(ref.loglik, s.llbest));
        EXPECT_TRUE(SameBits(1.0, s.havebest));
        EXPECT_TRUE(SameBits(tau, s.taubest));
        EXPECT_TRUE(SameBits(c.dof, s.dofbest));
    }
}

TEST_F(Start, LaterStartReplacesTheBestOnlyWhenStrictlyGreater) {
    Call probe;
    const double ll = reference(probe).loglik;
    ASSERT_TRUE(std::isfinite(ll));
    struct Row {
        const char* name;
        double held;
        bool replaced;
    } rows[] = {{"held just below", std::nextafter(ll, -kInf), true},
                {"held equal", ll, false},
                {"held just above", std::nextafter(ll, kInf), false},
                {"held NaN", kNaN, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Call c;
        Search s(3, 20, 2);
        s.havebest = 1.0;
        s.llbest = r.held;
        const DVec tau = fit(c, s);
        EXPECT_EQ(0, c.ier);
        EXPECT_TRUE(SameBits(ll, s.llstart[0]));
        EXPECT_TRUE(SameBits(r.replaced ? ll : r.held, s.llbest));
        EXPECT_TRUE(SameBits(1.0, s.havebest));
        EXPECT_TRUE(SameBits(r.replaced ? tau : DVec(40, kSentinel), s.taubest));
        EXPECT_TRUE(SameBits(r.replaced ? c.dof : DVec(2, kSentinel), s.dofbest));
    }
}

TEST_F(Start, NegativeStartFlagNeverBecomesTheBest) {
    struct Row {
        const char* name;
        double havebest, llbest, flag;
    } rows[] = {{"no best yet", -1.0, kSentinel, -0.5}, {"a best below", 1.0, -kInf, -1.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Call c;
        const Reference ref = reference(c);
        Search s(3, 20, 2);
        s.havebest = r.havebest;
        s.llbest = r.llbest;
        s.startflag[0] = r.flag;
        fit(c, s);
        EXPECT_EQ(0, c.ier);
        EXPECT_TRUE(SameBits(ref.loglik, s.llstart[0]));
        EXPECT_TRUE(SameBits(r.flag, s.startflag[0]));
        EXPECT_TRUE(SameBits(r.havebest, s.havebest));
        EXPECT_TRUE(SameBits(r.llbest, s.llbest));
        EXPECT_TRUE(SameBits(DVec(40, kSentinel), s.taubest));
        EXPECT_TRUE(SameBits(DVec(2, kSentinel), s.dofbest));
    }
}

TEST_F(Start, NaNFirstBestIsNeverReplaced) {
    // A NaN in the data makes every moment NaN; one E-step then gives a NaN log-likelihood with
    // status 0, so the start succeeds and becomes the best.
    Search s(3, 20, 2);
    Call first;
    first.x[3] = kNaN;
    first.tolrec = {kTol, 1.0, kTol, 1.0};
    const DVec tau1 = fit(first, s);
    EXPECT_EQ(0, first.ier);
    EXPECT_TRUE(std::isnan(s.llstart[0]));
    EXPECT_TRUE(std::isnan(s.llbest));
    EXPECT_TRUE(SameBits(1.0, s.havebest));
    EXPECT_TRUE(SameBits(tau1, s.taubest));
    const double best = s.llbest;

    Call second;
    second.istart = 2;
    const DVec tau2 = fit(second, s);
    EXPECT_EQ(0, second.ier);
    EXPECT_TRUE(std::isfinite(s.llstart[1]));
    EXPECT_TRUE(SameBits(best, s.llbest));
    EXPECT_TRUE(SameBits(tau1, s.taubest));
}

TEST_F(Start, TComponentsKeepTheCallersDegreesOfFreedom) {
    for (double limit : {1.0, 500.0}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        reset_control();
        slot(41) = -1;
        slot(7) = 1;
        Call c;
        c.dof = {400.0, 400.0};
        c.tolrec = {kTol, limit, kTol, limit};
        const Reference ref = reference(c);
        Search s(3, 20, 2);
        fit(c, s);
        // One E-step: the lowering of the degrees of freedom is the last word (-53), a success.
        EXPECT_EQ(limit == 1.0 ? -53 : ref.ier, c.ier);
        EXPECT_EQ(ref.ier, c.ier);
        EXPECT_TRUE(SameBits(DVec{400.0, 400.0}, c.dof));
        EXPECT_TRUE(SameBits(DVec{300.0, 300.0}, s.dofbest));
        EXPECT_TRUE(SameBits(ref.loglik, s.llbest));
        EXPECT_TRUE(SameBits(1.0, s.havebest));
    }
}

TEST_F(Start, ShortMultiStartSearch) {
    // Four starts on the same data: the two clusters, alternating rows, the clusters again (a
    // log-likelihood equal to the first), and a grouping whose group 2 is empty with no spare row
    // in group 1 (it fails in the estimates).
    IVec alternating(20), four_rows(20, 0);
    for (int j = 0; j < 20; ++j) alternating[j] = 1 + j % 2;
    for (int j = 0; j < 4; ++j) four_rows[j] = 1;
    const IVec groupings[4] = {by_cluster(), alternating, by_cluster(), four_rows};

    Search s(4, 20, 2);
    double want_best = kSentinel;
    DVec want_tau;
    double want_ll[4];
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("start " + std::to_string(k));
        Call c;
        c.nstart = 4;
        c.istart = k;
        c.label = groupings[k - 1];
        const Reference ref = reference(c);
        const DVec tau = fit(c, s);
        if (k < 4) {
            ASSERT_LE(ref.ier, 0) << "fixture";
            EXPECT_EQ(ref.ier, c.ier);
            EXPECT_TRUE(SameBits(ref.tau, tau));
            want_ll[k - 1] = ref.loglik;
            if (k == 1 || ref.loglik > want_best) {
                want_best = ref.loglik;
                want_tau = tau;
            }
        } else {
            EXPECT_EQ(21, c.ier);
            want_ll[3] = 0.0;
        }
    }
    EXPECT_TRUE(SameBits(want_ll[0], want_ll[2])) << "fixture: equal starts";
    EXPECT_TRUE(SameBits(want_ll, s.llstart.data(), 4));
    EXPECT_TRUE(SameBits(DVec{0.0, 0.0, 0.0, -1.0}, s.startflag));
    EXPECT_TRUE(SameBits(want_best, s.llbest));
    EXPECT_TRUE(SameBits(1.0, s.havebest));
    EXPECT_TRUE(SameBits(want_tau, s.taubest));
    EXPECT_TRUE(SameBits(DVec(2, 5.0), s.dofbest));
}

}  // namespace
