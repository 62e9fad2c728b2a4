// M-step (mstep_) and weighted moments (lcal_): proportions, means and covariance matrices under the
// four structures, t weights, the held null component, statuses 22 / 4 / inversion failures, the
// two notes on the message unit, and a structure code outside 1..4.
//
// Expected moments are computed here in the documented order: per-component sums over the
// observations in order, the pooled matrix summed over components and divided by the total weight.
// Inverses and determinants of the expected matrices come from gdet_ applied as the M-step applies
// it (component 1 alone for the pooled structures, all g otherwise), which makes the expected
// status, nullity and "left untouched" entries follow from the same rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::at2;
using engine_test::at3;
using engine_test::kSentinel;
using engine_test::message_files;
using engine_test::read_file;
using engine_test::reset_control;
using engine_test::ScopedWorkDir;
using engine_test::slot;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::string kRankNote =
    "\n"
    "  Note: Because of possible problems with SYMINV the program will stop \n"
    "        and print results from current cycle estimates.\n";
const std::string kFailureNote =
    "\n"
    "  Note: Because of problems with SYMINV this program will \n"
    "        print results from current estimates.\n"
    "        New means but old covariance matrices are printed.\n";

struct Case {
    std::string name;
    int n, p, g;
    int ncov = 2;
    std::vector<double> x, tau, dist, dof;
    double sumwt;
    int slot7 = 0;
    double tflag = 1.0;
    int fixnull = 0;
    std::int32_t ier_in = 0;
    std::int32_t ier_want = 0;  // derived by hand for the case
    std::string note_want;      // "" when nothing is written
};

// Everything the M-step writes, prefilled with the "previous parameters" (sentinels).
struct Outputs {
    std::vector<double> sigma, sigmainv, dets, mu, prop, uwt;
    std::int32_t ier;
    explicit Outputs(const Case& c) {
        const std::size_t g = c.g > 0 ? c.g : 0, p = c.p > 0 ? c.p : 0, n = c.n > 0 ? c.n : 0;
        sigma.assign(g * p * p, kSentinel);
        sigmainv.assign(g * p * p, kSentinel);
        dets.assign(g, kSentinel);
        mu.assign(g * p, kSentinel);
        prop.assign(g, kSentinel);
        uwt.assign(n * g, kSentinel);
        ier = c.ier_in;
    }
};

// The M-step in its documented order. Returns the note that it writes ("" for none).
std::string expected_mstep(const Case& c, Outputs& o) {
    const int n = c.n, p = c.p, g = c.g;
    const double pr = static_cast<double>(p);
    std::vector<double> sumtau(static_cast<std::size_t>(g)), sumtu(static_cast<std::size_t>(g));
    const bool t = c.slot7 >= 1 && c.tflag == 1.0;
    for (int i = 1; i <= g; ++i) {
        sumtau[i - 1] = 0.0;
        sumtu[i - 1] = 0.0;
        for (int j = 1; j <= n; ++j) {
            double& u = o.uwt[at2(j, i, n)];
            u = t ? (pr + c.dof[i - 1]) / (c.dof[i - 1] + c.dist[at2(j, i, n)]) : 1.0;
            if (t) sumtu[i - 1] = sumtu[i - 1] + c.tau[at2(j, i, n)] * u;
            sumtau[i - 1] = sumtau[i - 1] + c.tau[at2(j, i, n)];
        }
        if (!t) sumtu[i - 1] = sumtau[i - 1];
    }
    for (int i = 1; i <= g; ++i) {
        if (sumtu[i - 1] == 0.0) {
            o.ier = 22;
            return "";
        }
        o.prop[i - 1] = sumtau[i - 1] / c.sumwt;
    }
    // Means, then per-component matrices (upper triangle summed, divided, mirrored).
    for (int i = 1; i <= g; ++i)
        for (int k = 1; k <= p; ++k) {
            double s = 0.0;
            for (int j = 1; j <= n; ++j) s = s + (c.x[at2(j, k, n)] * c.tau[at2(j, i, n)]) * o.uwt[at2(j, i, n)];
            o.mu[at2(i, k, g)] = s / sumtu[i - 1];
            if (c.fixnull == 1 && i == 1) o.mu[at2(1, k, g)] = 0.0;
        }
    for (int i = 1; i <= g; ++i) {
        for (int k = 1; k <= p; ++k)
            for (int r = 1; r <= k; ++r) o.sigma[at3(i, r, k, g, p)] = 0.0;
        for (int j = 1; j <= n; ++j)
            for (int k = 1; k <= p; ++k)
                for (int r = 1; r <= k; ++r) {
                    double& s = o.sigma[at3(i, r, k, g, p)];
                    s = s +
                        (((c.x[at2(j, r, n)] - o.mu[at2(i, r, g)]) * (c.x[at2(j, k, n)] - o.mu[at2(i, k, g)])) *
                         c.tau[at2(j, i, n)]) *
                            o.uwt[at2(j, i, n)];
                }
        for (int k = 1; k <= p; ++k)
            for (int r = 1; r <= k; ++r) {
                o.sigma[at3(i, r, k, g, p)] = o.sigma[at3(i, r, k, g, p)] / sumtau[i - 1];
                o.sigma[at3(i, k, r, g, p)] = o.sigma[at3(i, r, k, g, p)];
            }
        if (c.fixnull == 1 && i == 1)
            for (int k = 1; k <= p; ++k)
                for (int r = 1; r <= p; ++r) o.sigma[at3(1, r, k, g, p)] = (r == k) ? 1.0 : 0.0;
    }
    std::int32_t nullity = 0;
    if (c.ncov == 1 || c.ncov == 3) {
        std::vector<double> pooled(static_cast<std::size_t>(p) * p, 0.0);
        for (int w = 1; w <= p; ++w)
            for (int r = 1; r <= w; ++r) {
                double s = 0.0;
                for (int v = 1; v <= g; ++v) s = s + sumtau[v - 1] * o.sigma[at3(v, r, w, g, p)];
                pooled[at2(r, w, p)] = s / c.sumwt;
                pooled[at2(w, r, p)] = pooled[at2(r, w, p)];
            }
        if (c.ncov == 3)
            for (int w = 1; w <= p; ++w)
                for (int r = 1; r <= p; ++r)
                    if (r != w) pooled[at2(r, w, p)] = 0.0;
        for (int v = 1; v <= g; ++v)
            for (int w = 1; w <= p; ++w)
                for (int r = 1; r <= p; ++r) o.sigma[at3(v, r, w, g, p)] = pooled[at2(r, w, p)];
        // Component 1 alone, as a one-component array that starts with its previous values.
        std::vector<double> inv(static_cast<std::size_t>(p) * p), det(1, o.dets[0]);
        for (int w = 1; w <= p; ++w)
            for (int r = 1; r <= p; ++r) inv[at2(r, w, p)] = o.sigmainv[at3(1, r, w, g, p)];
        const int one = 1;
        gdet_(&p, &one, pooled.data(), inv.data(), det.data(), &o.ier, &nullity);
        for (int w = 1; w <= p; ++w)
            for (int r = 1; r <= p; ++r) o.sigmainv[at3(1, r, w, g, p)] = inv[at2(r, w, p)];
        o.dets[0] = det[0];
        if (o.ier > 0) return kFailureNote;
        for (int v = 2; v <= g; ++v) {
            o.dets[v - 1] = o.dets[0];
            for (int w = 1; w <= p; ++w)
                for (int r = 1; r <= p; ++r) o.sigmainv[at3(v, r, w, g, p)] = o.sigmainv[at3(1, r, w, g, p)];
        }
    } else if (c.ncov == 2 || c.ncov == 4) {
        if (c.ncov == 4)
            for (int v = 1; v <= g; ++v)
                for (int w = 1; w <= p; ++w)
                    for (int r = 1; r <= p; ++r)
                        if (r != w) o.sigma[at3(v, r, w, g, p)] = 0.0;
        gdet_(&p, &g, o.sigma.data(), o.sigmainv.data(), o.dets.data(), &o.ier, &nullity);
        if (o.ier > 0) return kFailureNote;
    }
    if (nullity != 0) {
        o.ier = 4;
        return kRankNote;
    }
    return "";
}

// Runs mstep_ with the note unit pointed at a file of a fresh working directory, or at the standard
// error stream for unit 0; returns the note file's content, or what reached the stream ("" when
// nothing was written).
std::string run_mstep(const Case& c, Outputs& o, int unit) {
    ScopedWorkDir dir;
    reset_control();
    slot(7) = c.slot7;
    slot(41) = unit;
    const std::vector<double> x = c.x, tau = c.tau, dist = c.dist, dof = c.dof;
    if (unit == 0) {
        std::fflush(nullptr);
        testing::internal::CaptureStderr();
    }
    mstep_(&c.n, &c.p, &c.g, &c.ncov, x.data(), o.sigma.data(), o.sigmainv.data(), o.dets.data(), o.mu.data(),
           &c.sumwt, o.prop.data(), tau.data(), dof.data(), dist.data(), &c.tflag, o.uwt.data(), &o.ier,
           &c.fixnull);
    std::fflush(nullptr);
    const std::string err = unit == 0 ? testing::internal::GetCapturedStderr() : "";
    // Inputs are read only.
    EXPECT_TRUE(SameBits(c.x, x)) << "x changed";
    EXPECT_TRUE(SameBits(c.tau, tau)) << "tau changed";
    EXPECT_TRUE(SameBits(c.dist, dist)) << "dist changed";
    EXPECT_TRUE(SameBits(c.dof, dof)) << "dof changed";
    EXPECT_EQ(slot(41), unit);
    const std::vector<std::string> files = message_files();
    if (unit == 0) {
        EXPECT_TRUE(files.empty());
        return err;
    }
    if (files.empty()) return "";
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "fort." + std::to_string(unit));
    return read_file(files[0]).value_or("<unreadable>");
}

void check_case(const Case& c, int unit) {
    SCOPED_TRACE("case " + c.name);
    Outputs want(c), got(c);
    const std::string note_want = expected_mstep(c, want);
    ASSERT_EQ(want.ier, c.ier_want) << "the step-by-step evaluation disagrees with the hand-derived status";
    ASSERT_EQ(note_want, c.note_want) << "the step-by-step evaluation disagrees with the hand-derived note";
    const std::string note = run_mstep(c, got, unit);
    EXPECT_EQ(got.ier, want.ier);
    EXPECT_TRUE(SameBits(want.uwt, got.uwt)) << "uwt";
    EXPECT_TRUE(SameBits(want.prop, got.prop)) << "prop";
    EXPECT_TRUE(SameBits(want.mu, got.mu)) << "mu";
    EXPECT_TRUE(SameBits(want.sigma, got.sigma)) << "sigma";
    EXPECT_TRUE(SameBits(want.sigmainv, got.sigmainv)) << "sigmainv";
    EXPECT_TRUE(SameBits(want.dets, got.dets)) << "dets";
    EXPECT_EQ(note, c.note_want) << "message file";
}

// Seven observations of two variables, three components with fractional memberships; the total
// weight 7.5 differs from the sum of the memberships (7), so the divisor of the proportions and of
// the pooled matrix is visible.
Case fixture(std::string name, int ncov) {
    Case c;
    c.name = std::move(name);
    c.n = 7;
    c.p = 2;
    c.g = 3;
    c.ncov = ncov;
    c.x = {0.5, -1.25, 2.0,  3.5, 0.0,   1.75, -0.5,  // variable 1
           1.0, 0.75,  -2.5, 4.0, 0.125, 2.25, -1.5};
    c.tau = {0.7, 0.1, 0.25, 0.05, 0.4, 0.3, 0.5,   // component 1
             0.2, 0.6, 0.25, 0.9,  0.4, 0.1, 0.3,   // component 2
             0.1, 0.3, 0.5,  0.05, 0.2, 0.6, 0.2};  // component 3
    c.dist = {0.5, 3.0,  12.0, 1.5, 0.0, 7.25,  2.0,  4.0, 0.25, 9.5, 0.75,
              1.0, 20.0, 3.5,  6.0, 2.5, 0.125, 30.0, 5.0, 1.25, 0.0};
    c.dof = {4.0, 10.0, 2.5};
    c.sumwt = 7.5;
    return c;
}

std::vector<Case> cases() {
    std::vector<Case> v;
    for (int ncov = 1; ncov <= 4; ++ncov)
        for (int fixnull = 0; fixnull <= 1; ++fixnull) {
            Case c = fixture("ncov" + std::to_string(ncov) + (fixnull ? "_fixnull" : ""), ncov);
            c.fixnull = fixnull;
            v.push_back(c);
        }
    {
        Case c = fixture("fixnull_2_is_no_constraint", 2);
        c.fixnull = 2;
        v.push_back(c);
    }
    for (int ncov = 1; ncov <= 4; ++ncov) {
        Case c = fixture("t_weights_ncov" + std::to_string(ncov), ncov);
        c.slot7 = 1;
        v.push_back(c);
    }
    {
        Case c = fixture("t_weights_slot7_3_fixnull", 2);
        c.slot7 = 3;
        c.fixnull = 1;
        v.push_back(c);
    }
    for (double tflag : {0.0, 2.0, kNaN}) {
        Case c = fixture("t_slot_tflag_not_1", 2);
        c.name += "_" + std::to_string(tflag);
        c.slot7 = 1;
        c.tflag = tflag;
        v.push_back(c);
    }
    {
        Case c = fixture("warning_cleared_by_inversion", 1);
        c.ier_in = -53;
        c.ier_want = 0;
        v.push_back(c);
        c.name = "warning_cleared_by_inversion_ncov4";
        c.ncov = 4;
        c.ier_in = -111;
        v.push_back(c);
    }
    for (int ncov : {7, 0, -1}) {
        // Per-component matrices of the moments, no inversion: inverses and determinants keep
        // their previous values, the status its entry value, and no note follows.
        Case c = fixture("ncov_outside_" + std::to_string(ncov), ncov);
        c.ier_in = -53;
        c.ier_want = -53;
        v.push_back(c);
    }
    {
        // Component 2 has no posterior weight: 22 at once; prop(1) and uwt are new.
        Case c = fixture("empty_component_2", 2);
        for (int j = 1; j <= 7; ++j) c.tau[at2(j, 2, 7)] = 0.0;
        c.ier_in = -53;
        c.ier_want = 22;
        v.push_back(c);
        c.name = "empty_component_2_t";
        c.slot7 = 1;
        v.push_back(c);
    }
    {
        Case c = fixture("empty_component_1_pooled", 1);
        for (int j = 1; j <= 7; ++j) c.tau[at2(j, 1, 7)] = 0.0;
        c.ier_want = 22;
        v.push_back(c);
    }
    {
        // t weights all 0 (dof = -p): the weighted sum is 0 while the plain sum is not.
        Case c = fixture("t_weights_zero", 2);
        c.slot7 = 1;
        c.dof = {4.0, 10.0, -2.0};
        c.ier_want = 22;
        v.push_back(c);
    }
    {
        // A NaN in a membership column: its sum is NaN, not 0, so no 22; NaN moments follow and
        // the factorisation meets NaN pivots, which are neither null nor negative.
        Case c = fixture("nan_membership", 2);
        c.tau[at2(3, 2, 7)] = kNaN;
        v.push_back(c);
    }
    return v;
}

TEST(MStep, CasesMatchStepByStepEvaluation) {
    int unit = 10;
    for (const Case& c : cases()) check_case(c, unit++);
    ASSERT_LT(unit, 60);
    // The same under every kernel set, the notes (none here) watched on the standard error stream.
    engine_test::for_each_kernel_set([] {
        for (const Case& c : cases()) check_case(c, 0);
    });
}

// A larger problem: several blocks of observations and five components (one full tile of four and
// a partial one), random memberships and distances.
Case large_fixture(std::string name, int ncov, std::uint64_t seed) {
    Case c;
    c.name = std::move(name);
    c.n = 523;
    c.p = 3;
    c.g = 5;
    c.ncov = ncov;
    std::uint64_t state = seed;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < c.n * c.p; ++k) c.x.push_back(10.0 * next() - 3.0);
    for (int k = 0; k < c.n * c.g; ++k) c.tau.push_back(next());
    for (int k = 0; k < c.n * c.g; ++k) c.dist.push_back(20.0 * next());
    c.dof = {3.0, 7.5, 30.0, 1.0, 300.0};
    c.sumwt = 0.5 * c.n;
    return c;
}

TEST(MStep, LargeProblemsUnderEveryKernelAndThreadCount) {
    std::vector<Case> v;
    for (int ncov = 1; ncov <= 4; ++ncov) {
        v.push_back(large_fixture("large_ncov" + std::to_string(ncov), ncov, 77 + ncov));
        Case t = large_fixture("large_t_ncov" + std::to_string(ncov), ncov, 91 + ncov);
        t.slot7 = 1;
        t.fixnull = ncov % 2;
        v.push_back(t);
    }
    engine_test::for_each_kernel_set([&] {
        for (std::int32_t threads : {1, 3}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            setthreads_(&threads);
            for (const Case& c : v) check_case(c, 0);
        }
    });
    const std::int32_t one = 1;
    setthreads_(&one);
}

TEST(MStep, TFlagOtherThanOneGivesTheNormalStep) {
    Case normal = fixture("normal", 2), tzero = fixture("t_tflag_0", 2);
    tzero.slot7 = 1;
    tzero.tflag = 0.0;
    Outputs a(normal), b(tzero);
    run_mstep(normal, a, 60);
    run_mstep(tzero, b, 60);
    EXPECT_TRUE(SameBits(a.uwt, b.uwt));
    EXPECT_TRUE(SameBits(std::vector<double>(a.uwt.size(), 1.0), b.uwt));
    EXPECT_TRUE(SameBits(a.mu, b.mu));
    EXPECT_TRUE(SameBits(a.sigma, b.sigma));
    EXPECT_TRUE(SameBits(a.sigmainv, b.sigmainv));
    EXPECT_TRUE(SameBits(a.dets, b.dets));
    EXPECT_TRUE(SameBits(a.prop, b.prop));
}

TEST(MStep, SmallestCasesByHand) {
    // n = 2, p = 1, g = 1, x = (1, 3), tau = (1, 1), total weight 2: mean 2, variance 1.
    reset_control();
    const int n = 2, p = 1, g = 1, ncov = 2, fixnull = 0;
    const double x[2] = {1.0, 3.0}, tau[2] = {1.0, 1.0}, dist[2] = {0.0, 2.0}, dof[1] = {2.0};
    const double sumwt = 2.0, tflag = 1.0;
    double sigma[1], sigmainv[1], dets[1], mu[1], prop[1], uwt[2];
    std::int32_t ier = -53;
    mstep_(&n, &p, &g, &ncov, x, sigma, sigmainv, dets, mu, &sumwt, prop, tau, dof, dist, &tflag, uwt, &ier,
           &fixnull);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(SameBits(1.0, prop[0]));
    EXPECT_TRUE(SameBits(2.0, mu[0]));
    EXPECT_TRUE(SameBits(1.0, sigma[0]));
    EXPECT_TRUE(SameBits(1.0, sigmainv[0]));
    EXPECT_TRUE(SameBits(1.0, dets[0]));
    EXPECT_TRUE(SameBits(1.0, uwt[0]));
    EXPECT_TRUE(SameBits(1.0, uwt[1]));

    // t components, dof 2: weights (1 + 2) / (2 + 0) = 1.5 and (1 + 2) / (2 + 2) = 0.75; the mean
    // divides by their weighted sum 2.25, the variance by the plain sum 2.
    slot(7) = 1;
    mstep_(&n, &p, &g, &ncov, x, sigma, sigmainv, dets, mu, &sumwt, prop, tau, dof, dist, &tflag, uwt, &ier,
           &fixnull);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(SameBits(1.5, uwt[0]));
    EXPECT_TRUE(SameBits(0.75, uwt[1]));
    const double m = ((0.0 + (1.0 * 1.0) * 1.5) + (3.0 * 1.0) * 0.75) / 2.25;
    EXPECT_TRUE(SameBits(m, mu[0]));
    EXPECT_LT(mu[0], 2.0);  // the observation at distance 0 pulls harder
    const double v =
        ((0.0 + (((1.0 - m) * (1.0 - m)) * 1.0) * 1.5) + (((3.0 - m) * (3.0 - m)) * 1.0) * 0.75) / 2.0;
    EXPECT_TRUE(SameBits(v, sigma[0]));
    EXPECT_TRUE(SameBits(1.0, prop[0]));
}

TEST(MStep, SharedDiagonalStructureByHand) {
    // Structure 3: one diagonal matrix for every component; its inverse is (1/sqrt(a))/sqrt(a) on
    // the diagonal and its determinant ((sqrt(a) * 1) * sqrt(a)) then ((sqrt(b) * det) * sqrt(b)).
    Case c = fixture("shared_diagonal", 3);
    Outputs o(c);
    EXPECT_EQ(run_mstep(c, o, 61), "");
    ASSERT_EQ(o.ier, 0);
    const double a = o.sigma[at3(1, 1, 1, 3, 2)], b = o.sigma[at3(1, 2, 2, 3, 2)];
    const double sa = std::sqrt(a), sb = std::sqrt(b);
    double det = (sa * 1.0) * sa;
    det = (sb * det) * sb;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("component " + std::to_string(i));
        EXPECT_TRUE(SameBits(0.0, o.sigma[at3(i, 1, 2, 3, 2)]));
        EXPECT_TRUE(SameBits(0.0, o.sigma[at3(i, 2, 1, 3, 2)]));
        EXPECT_TRUE(SameBits(a, o.sigma[at3(i, 1, 1, 3, 2)]));
        EXPECT_TRUE(SameBits(b, o.sigma[at3(i, 2, 2, 3, 2)]));
        EXPECT_TRUE(SameBits((1.0 / sa) / sa, o.sigmainv[at3(i, 1, 1, 3, 2)]));
        EXPECT_TRUE(SameBits((1.0 / sb) / sb, o.sigmainv[at3(i, 2, 2, 3, 2)]));
        EXPECT_TRUE(SameBits(0.0, o.sigmainv[at3(i, 1, 2, 3, 2)]));
        EXPECT_TRUE(SameBits(0.0, o.sigmainv[at3(i, 2, 1, 3, 2)]));
        EXPECT_TRUE(SameBits(det, o.dets[i - 1]));
    }
}

TEST(MStep, HeldComponentUnderPerComponentStructure) {
    Case c = fixture("fixnull_ncov2", 2);
    c.fixnull = 1;
    Outputs o(c);
    run_mstep(c, o, 62);
    ASSERT_EQ(o.ier, 0);
    EXPECT_TRUE(SameBits(0.0, o.mu[at2(1, 1, 3)]));
    EXPECT_TRUE(SameBits(0.0, o.mu[at2(1, 2, 3)]));
    for (int r = 1; r <= 2; ++r)
        for (int k = 1; k <= 2; ++k) {
            EXPECT_TRUE(SameBits(r == k ? 1.0 : 0.0, o.sigma[at3(1, r, k, 3, 2)]));
            EXPECT_TRUE(SameBits(r == k ? 1.0 : 0.0, o.sigmainv[at3(1, r, k, 3, 2)]));
        }
    EXPECT_TRUE(SameBits(1.0, o.dets[0]));
    // Its proportion is estimated as usual.
    EXPECT_TRUE(SameBits((((((0.0 + 0.7) + 0.1) + 0.25) + 0.05) + 0.4 + 0.3 + 0.5) / 7.5, o.prop[0]));
}

// A zero-determinant moment matrix: three collinear points give a null second column.
Case collinear(std::string name, int ncov) {
    Case c;
    c.name = std::move(name);
    c.n = 4;
    c.p = 2;
    c.g = 2;
    c.ncov = ncov;
    c.x = {1.0, 2.0, 3.0, 0.0, 2.0, 4.0, 6.0, 1.0};
    // Component 1: a proper spread (all four points); component 2: the three collinear points.
    c.tau = {0.5, 0.5, 0.5, 1.0, 1.0, 1.0, 1.0, 0.0};
    c.dist.assign(8, 1.0);
    c.dof = {5.0, 5.0};
    c.sumwt = 5.0;
    return c;
}

TEST(MStep, InversionFailureWritesTheFailureNote) {
    std::vector<Case> v;
    {
        Case c = collinear("singular_component_2_ncov2", 2);
        c.ier_want = 5;
        c.note_want = kFailureNote;
        v.push_back(c);
        c.name = "singular_component_2_ncov4_diagonal_is_fine";
        c.ncov = 4;
        c.ier_want = 0;
        c.note_want = "";
        v.push_back(c);
    }
    {
        // Component 1 collinear, pooled with nothing else (g = 1): the pooled matrix is singular.
        Case c;
        c.name = "singular_pooled";
        c.n = 3;
        c.p = 2;
        c.g = 1;
        c.ncov = 1;
        c.x = {1.0, 2.0, 3.0, 2.0, 4.0, 6.0};
        c.tau = {1.0, 1.0, 1.0};
        c.dist.assign(3, 1.0);
        c.dof = {5.0};
        c.sumwt = 3.0;
        c.ier_in = -53;
        c.ier_want = 5;
        c.note_want = kFailureNote;
        v.push_back(c);
    }
    {
        // Negative memberships make a negative variance: the factorisation fails with status 2.
        // Components 1 (fine), 2 (negative) and 3 (fine, left with its previous inverse).
        Case c;
        c.name = "negative_variance_component_2";
        c.n = 2;
        c.p = 1;
        c.g = 3;
        c.ncov = 2;
        c.x = {0.0, 1.0};
        c.tau = {1.0, 1.0, 2.0, -1.0, 1.0, 1.0};
        c.dist.assign(6, 1.0);
        c.dof = {5.0, 5.0, 5.0};
        c.sumwt = 2.0;
        c.ier_want = 2;
        c.note_want = kFailureNote;
        v.push_back(c);
        // Pooled: (2 * 0.25 + 1 * (-2) + 2 * 0.25) / 2 = -0.5.
        c.name = "negative_variance_pooled";
        c.ncov = 3;
        c.tau = {1.0, 1.0, 2.0, -1.0, 1.0, 1.0};
        v.push_back(c);
    }
    int unit = 63;
    for (const Case& c : v) check_case(c, unit++);
    engine_test::for_each_kernel_set([&] {
        for (const Case& c : v) check_case(c, 0);
    });

    // What the failure leaves, spelled out: new proportions, means and matrices; under structure 2
    // component 1 has its new inverse, the failing component 2 and the later component 3 keep their
    // previous inverses and determinants (a failed factorisation writes nothing).
    Outputs o(v[3]);
    run_mstep(v[3], o, 68);
    ASSERT_EQ(o.ier, 2);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NE(o.prop[i - 1], kSentinel);
        EXPECT_NE(o.mu[i - 1], kSentinel);
        EXPECT_NE(o.sigma[i - 1], kSentinel);
    }
    EXPECT_TRUE(SameBits(-2.0, o.sigma[1]));    // (1 * 2 + 4 * (-1)) / 1 about the mean -1
    EXPECT_TRUE(SameBits(4.0, o.sigmainv[0]));  // component 1: x = (0, 1), variance 0.25
    EXPECT_TRUE(SameBits(kSentinel, o.sigmainv[1]));
    EXPECT_TRUE(SameBits(kSentinel, o.sigmainv[2]));
    EXPECT_TRUE(SameBits(kSentinel, o.dets[1]));
    EXPECT_TRUE(SameBits(kSentinel, o.dets[2]));
    // Pooled: the shared matrix is in every component, no inverse or determinant is new.
    Outputs q(v[4]);
    run_mstep(v[4], q, 69);
    ASSERT_EQ(q.ier, 2);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(SameBits(-0.5, q.sigma[i - 1]));
        EXPECT_TRUE(SameBits(kSentinel, q.sigmainv[i - 1]));
        EXPECT_TRUE(SameBits(kSentinel, q.dets[i - 1]));
    }
}

TEST(MStep, EmptyComponentChangesOnlyTheEarlierProportionsAndTheWeights) {
    Case c = fixture("empty_component_2", 2);
    for (int j = 1; j <= 7; ++j) c.tau[at2(j, 2, 7)] = 0.0;
    c.slot7 = 1;
    Outputs o(c);
    EXPECT_EQ(run_mstep(c, o, 74), "");
    EXPECT_EQ(o.ier, 22);
    EXPECT_TRUE(SameBits((((((((0.0 + 0.7) + 0.1) + 0.25) + 0.05) + 0.4) + 0.3) + 0.5) / 7.5, o.prop[0]));
    EXPECT_TRUE(SameBits(kSentinel, o.prop[1]));
    EXPECT_TRUE(SameBits(kSentinel, o.prop[2]));
    // Every t weight was formed before the proportions were checked.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 7; ++j)
            EXPECT_TRUE(
                SameBits((2.0 + c.dof[i - 1]) / (c.dof[i - 1] + c.dist[at2(j, i, 7)]), o.uwt[at2(j, i, 7)]));
    for (const std::vector<double>* unchanged : {&o.mu, &o.sigma, &o.sigmainv, &o.dets})
        EXPECT_TRUE(SameBits(std::vector<double>(unchanged->size(), kSentinel), *unchanged));
}

TEST(MStep, UnusableNoteDestinationKeepsTheStatus) {
    // The failure note is dropped silently; the status is the inversion's.
    for (int unit : {-1, 5, 100}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        Case c = collinear("singular", 2);
        Outputs o(c);
        EXPECT_EQ(run_mstep(c, o, unit), "");
        EXPECT_EQ(o.ier, 5);
    }
}

// Thirty variables of variance 4e10 and a constant one: the mean square root of the diagonal keeps
// the tolerance below 0.2, so no real pivot is null; the determinant product overflows to +inf at
// the thirtieth column and the null thirty-first column turns it into NaN, which is not 0: a
// completed inversion with a nonzero nullity.
Case overflowing_determinant(std::string name, int ncov) {
    Case c;
    c.name = std::move(name);
    c.n = 2;
    c.p = 31;
    c.g = 1;
    c.ncov = ncov;
    for (int k = 1; k <= 31; ++k) {
        c.x.push_back(k <= 30 ? 2e5 : 7.0);
        c.x.push_back(k <= 30 ? -2e5 : 7.0);
    }
    c.tau = {1.0, 1.0};
    c.dist = {1.0, 1.0};
    c.dof = {5.0};
    c.sumwt = 2.0;
    return c;
}

TEST(MStep, CompletedInversionWithNullityWritesTheRankNote) {
    std::vector<Case> v;
    for (int ncov : {4, 3}) {
        Case c = overflowing_determinant("rank_note_ncov" + std::to_string(ncov), ncov);
        c.ier_in = -53;
        c.ier_want = 4;
        c.note_want = kRankNote;
        v.push_back(c);
    }
    {
        Case c = overflowing_determinant("rank_case_ncov_outside_gives_no_note", 9);
        c.ier_want = 0;
        v.push_back(c);
    }
    int unit = 70;
    for (const Case& c : v) check_case(c, unit++);
    engine_test::for_each_kernel_set([&] {
        for (const Case& c : v) check_case(c, 0);
    });
    // The scenario is the intended one: the inverse is complete and the determinant NaN.
    Outputs o(v[0]);
    run_mstep(v[0], o, 73);
    EXPECT_TRUE(std::isnan(o.dets[0]));
    EXPECT_TRUE(SameBits((1.0 / 2e5) / 2e5, o.sigmainv[at3(1, 1, 1, 1, 31)]));
    EXPECT_TRUE(SameBits(0.0, o.sigmainv[at3(1, 31, 31, 1, 31)]));
}

TEST(MStep, RejectedComponentCountWritesNothing) {
    for (int g : {0, -1}) {
        SCOPED_TRACE("g " + std::to_string(g));
        reset_control();
        const int n = 2, p = 1, ncov = 2, fixnull = 0;
        const double x[2] = {0.0, 1.0}, tau[2] = {1.0, 1.0}, dist[2] = {0.0, 0.0}, dof[1] = {1.0};
        const double sumwt = 2.0, tflag = 1.0;
        std::vector<double> out(12, kSentinel);
        std::int32_t ier = -53;
        mstep_(&n, &p, &g, &ncov, x, &out[0], &out[2], &out[4], &out[6], &sumwt, &out[8], tau, dof, dist, &tflag,
               &out[10], &ier, &fixnull);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(SameBits(std::vector<double>(12, kSentinel), out));
    }
}

TEST(Lcal, DivisorsAndExtraWeights) {
    // lcal_ on its own: the means divide by sumtu, the matrices by sumtau, whatever they are, and
    // the extra weights multiply after the memberships.
    const int n = 3, p = 2, g = 2;
    const double x[6] = {1.0, 2.0, 4.0, -1.0, 0.5, 3.0};
    const double tau[6] = {0.5, 1.0, 0.25, 1.0, 0.0, 2.0};
    const double uwt[6] = {2.0, 0.5, 1.5, 0.75, 3.0, 1.25};
    const double sumtau[2] = {3.0, 4.0}, sumtu[2] = {2.0, 5.0};
    for (int fixnull : {0, 1}) {
        SCOPED_TRACE("fixnull " + std::to_string(fixnull));
        std::vector<double> mu(4, kSentinel), sigma(8, kSentinel);
        lcal_(&n, &p, &g, x, tau, mu.data(), sumtau, sumtu, sigma.data(), uwt, &fixnull);
        std::vector<double> emu(4), esig(8);
        for (int i = 1; i <= g; ++i) {
            for (int k = 1; k <= p; ++k) {
                double s = 0.0;
                for (int j = 1; j <= n; ++j) s = s + (x[at2(j, k, n)] * tau[at2(j, i, n)]) * uwt[at2(j, i, n)];
                emu[at2(i, k, g)] = (fixnull == 1 && i == 1) ? 0.0 : s / sumtu[i - 1];
            }
            double acc[3] = {0.0, 0.0, 0.0};  // (1,1), (1,2), (2,2)
            for (int j = 1; j <= n; ++j) {
                const double d1 = x[at2(j, 1, n)] - emu[at2(i, 1, g)], d2 = x[at2(j, 2, n)] - emu[at2(i, 2, g)];
                const double t = tau[at2(j, i, n)], u = uwt[at2(j, i, n)];
                acc[0] = acc[0] + ((d1 * d1) * t) * u;
                acc[1] = acc[1] + ((d1 * d2) * t) * u;
                acc[2] = acc[2] + ((d2 * d2) * t) * u;
            }
            const bool held = fixnull == 1 && i == 1;
            esig[at3(i, 1, 1, g, p)] = held ? 1.0 : acc[0] / sumtau[i - 1];
            esig[at3(i, 1, 2, g, p)] = esig[at3(i, 2, 1, g, p)] = held ? 0.0 : acc[1] / sumtau[i - 1];
            esig[at3(i, 2, 2, g, p)] = held ? 1.0 : acc[2] / sumtau[i - 1];
        }
        EXPECT_TRUE(SameBits(emu, mu));
        EXPECT_TRUE(SameBits(esig, sigma));
    }
    // g of 0 or less: nothing is done.
    const int g0 = 0, fixnull = 1;
    std::vector<double> mu(4, kSentinel), sigma(8, kSentinel);
    lcal_(&n, &p, &g0, x, tau, mu.data(), sumtau, sumtu, sigma.data(), uwt, &fixnull);
    EXPECT_TRUE(SameBits(std::vector<double>(4, kSentinel), mu));
    EXPECT_TRUE(SameBits(std::vector<double>(8, kSentinel), sigma));
}

}  // namespace
