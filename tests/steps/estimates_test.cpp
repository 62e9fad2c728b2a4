// Estimates from a hard grouping (estimates_): proportions over the total weight, weighted group
// means and covariance matrices, the pooled structures dividing by the total weight less g, the
// diagonal structures, known labels (replacing the grouping, and the labelled-only mode), the held
// null group, empty groups (status 21) and inversion failures.
//
// Expected values come from two independent sources: literal values derived by hand for an integer
// fixture (groups of sizes 3 and 5 with integer means, so every sum is exact and only the final
// divisions round), and a step-by-step evaluation written here in the routine's documented order
// (totals and group sums in observation order, the moments as weighted sums from +0.0, the pooled
// sum over groups in group order, and the 2 x 2 Cholesky inverse in the order of the packed
// kernels). Outputs are compared bit for bit, untouched arrays by their sentinels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::at2;
using engine_test::at3;
using engine_test::kSentinel;
using engine_test::reset_control;
using engine_test::SameInts;
using engine_test::slot;

constexpr int kP = 2;

// Eight observations of two variables; under the base grouping group 1 is rows 1, 4, 6 with mean
// (2, 3) and squared-deviation sums [[2, 1], [1, 2]], group 2 is rows 2, 3, 5, 7, 8 with mean (1, 1)
// and squared-deviation sums [[4, 3], [3, 4]].
const std::vector<double> kX = {1, 0, 2, 2, 1, 3, 2, 0,   // variable 1
                                2, 0, 1, 4, 2, 3, 2, 0};  // variable 2
const std::vector<std::int32_t> kBase = {1, 2, 2, 1, 2, 1, 2, 2};

// Inverse and determinant of a positive definite 2 x 2 matrix [[a11, a12], [a12, a22]] through the
// packed factor U (a = U'U) and the row-by-row inverse from the last row, in the kernels' order.
struct Inverse2 {
    double b11, b12, b22, det;
};
Inverse2 inverse2(double a11, double a12, double a22) {
    const double u11 = std::sqrt(a11);
    const double u12 = a12 / u11;
    const double u22 = std::sqrt(a22 - u12 * u12);
    double det = 1.0;
    det = (u11 * det) * u11;
    det = (u22 * det) * u22;
    const double b22 = (1.0 / u22) / u22;
    const double b12 = (0.0 - u12 * b22) / u11;
    const double b11 = (1.0 / u11 - u12 * b12) / u11;
    return {b11, b12, b22, det};
}

struct Outputs {
    std::vector<double> mu, sigmainv, sigma, dets, prop;
    std::vector<std::int32_t> label;
    std::int32_t ier = 0;
    Outputs(int g, std::vector<std::int32_t> lab)
        : mu(static_cast<std::size_t>(g) * kP, kSentinel),
          sigmainv(static_cast<std::size_t>(g) * kP * kP, kSentinel),
          sigma(static_cast<std::size_t>(g) * kP * kP, kSentinel), dets(static_cast<std::size_t>(g), kSentinel),
          prop(static_cast<std::size_t>(g), kSentinel), label(std::move(lab)) {}
};

struct Case {
    std::string name;
    int g = 2;
    std::int32_t ncov = 2;
    std::vector<std::int32_t> label = kBase;
    std::vector<double> wt = {};           // empty: all 1.0
    std::vector<std::int32_t> known = {};  // empty: all -1
    std::int32_t slot12 = 0, slot8 = 0;
    std::int32_t fixnull = 0;
    std::int32_t ier_in = 0;
    std::vector<double> x = kX;
};

int rows_of(const Case& c) { return static_cast<int>(c.x.size()) / kP; }
std::vector<double> weights(const Case& c) {
    return c.wt.empty() ? std::vector<double>(static_cast<std::size_t>(rows_of(c)), 1.0) : c.wt;
}
std::vector<std::int32_t> knowns(const Case& c) {
    return c.known.empty() ? std::vector<std::int32_t>(static_cast<std::size_t>(rows_of(c)), -1) : c.known;
}

// Writes the inverse and determinant of group k's matrix. The table's groupings are chosen so that
// every matrix is well conditioned (no null pivot), which this evaluation does not model.
void invert_group(int g, int k, Outputs& o, bool singular_expected = false) {
    const double a11 = o.sigma[at3(k, 1, 1, g, kP)], a12 = o.sigma[at3(k, 1, 2, g, kP)];
    if (!singular_expected && !(a11 * o.sigma[at3(k, 2, 2, g, kP)] - a12 * a12 > 1e-6 * a11 * a11))
        ADD_FAILURE() << "fixture group " << k << " is close to singular";
    const Inverse2 v =
        inverse2(o.sigma[at3(k, 1, 1, g, kP)], o.sigma[at3(k, 1, 2, g, kP)], o.sigma[at3(k, 2, 2, g, kP)]);
    o.sigmainv[at3(k, 1, 1, g, kP)] = v.b11;
    o.sigmainv[at3(k, 1, 2, g, kP)] = v.b12;
    o.sigmainv[at3(k, 2, 1, g, kP)] = v.b12;
    o.sigmainv[at3(k, 2, 2, g, kP)] = v.b22;
    o.dets[k - 1] = v.det;
}

// The routine's steps, evaluated in their documented order on the fixture.
Outputs expected(const Case& c, bool singular_expected = false) {
    const int n = rows_of(c), g = c.g;
    const std::vector<double> wt = weights(c);
    const std::vector<std::int32_t> known = knowns(c);
    Outputs o(g, c.label);
    o.ier = c.ier_in;
    if (g <= 0) {
        o.ier = 1;
        return o;
    }
    int rows = n;
    if (c.slot12 > 0) {
        if (c.slot8 != 4) {
            for (int j = 0; j < n; ++j)
                if (known[j] >= 0 && known[j] <= g) o.label[j] = known[j];
        } else {
            int m = 0;
            for (int j = 0; j < n; ++j)
                if (known[j] >= 0 && known[j] <= g) o.label[m++] = known[j];
            rows = m;
        }
    }
    double total = 0.0;
    for (int j = 0; j < rows; ++j) total = total + wt[j];
    // Hard memberships: wt(j) in the group's column, 0 elsewhere.
    std::vector<double> z(static_cast<std::size_t>(rows) * g, 0.0);
    std::vector<double> gsum(static_cast<std::size_t>(g), 0.0);
    for (int j = 1; j <= rows; ++j) {
        const std::int32_t k = o.label[j - 1];
        if (k >= 1 && k <= g) {
            z[at2(j, k, rows)] = wt[j - 1];
            gsum[k - 1] = gsum[k - 1] + wt[j - 1];
        }
    }
    for (int i = 1; i <= g; ++i) {
        if (gsum[i - 1] == 0.0) {
            o.ier = 21;
            return o;
        }
        o.prop[i - 1] = gsum[i - 1] / total;
    }
    // Weighted moments with extra weights of 1.0, the products in the moments' own order.
    for (int i = 1; i <= g; ++i)
        for (int k = 1; k <= kP; ++k) {
            double s = 0.0;
            for (int j = 1; j <= rows; ++j) s = s + c.x[at2(j, k, n)] * z[at2(j, i, rows)] * 1.0;
            o.mu[at2(i, k, g)] = (c.fixnull == 1 && i == 1) ? 0.0 : s / gsum[i - 1];
        }
    for (int i = 1; i <= g; ++i) {
        for (int k = 1; k <= kP; ++k)
            for (int r = 1; r <= k; ++r) o.sigma[at3(i, r, k, g, kP)] = 0.0;
        for (int j = 1; j <= rows; ++j)
            for (int k = 1; k <= kP; ++k)
                for (int r = 1; r <= k; ++r)
                    o.sigma[at3(i, r, k, g, kP)] =
                        o.sigma[at3(i, r, k, g, kP)] + (c.x[at2(j, r, n)] - o.mu[at2(i, r, g)]) *
                                                           (c.x[at2(j, k, n)] - o.mu[at2(i, k, g)]) *
                                                           z[at2(j, i, rows)] * 1.0;
        for (int k = 1; k <= kP; ++k)
            for (int r = 1; r <= k; ++r) {
                o.sigma[at3(i, r, k, g, kP)] = o.sigma[at3(i, r, k, g, kP)] / gsum[i - 1];
                o.sigma[at3(i, k, r, g, kP)] = o.sigma[at3(i, r, k, g, kP)];
            }
        if (i == 1 && c.fixnull == 1)
            for (int k = 1; k <= kP; ++k)
                for (int r = 1; r <= kP; ++r) o.sigma[at3(1, r, k, g, kP)] = r == k ? 1.0 : 0.0;
    }
    if (c.ncov == 1 || c.ncov == 3) {
        for (int w = 1; w <= kP; ++w)
            for (int r = 1; r <= w; ++r) {
                double s = 0.0;
                for (int v = 1; v <= g; ++v) s = s + gsum[v - 1] * o.sigma[at3(v, r, w, g, kP)];
                o.sigma[at3(1, r, w, g, kP)] = s / (total - static_cast<double>(g));
                o.sigma[at3(1, w, r, g, kP)] = o.sigma[at3(1, r, w, g, kP)];
            }
        if (c.ncov == 3) o.sigma[at3(1, 1, 2, g, kP)] = o.sigma[at3(1, 2, 1, g, kP)] = 0.0;
        for (int v = 2; v <= g; ++v)
            for (int k = 1; k <= kP; ++k)
                for (int r = 1; r <= kP; ++r) o.sigma[at3(v, r, k, g, kP)] = o.sigma[at3(1, r, k, g, kP)];
        invert_group(g, 1, o);
        o.ier = 0;
        for (int v = 2; v <= g; ++v) {
            o.dets[v - 1] = o.dets[0];
            for (int k = 1; k <= kP; ++k)
                for (int r = 1; r <= kP; ++r) o.sigmainv[at3(v, r, k, g, kP)] = o.sigmainv[at3(1, r, k, g, kP)];
        }
    } else {
        if (c.ncov == 4)
            for (int i = 1; i <= g; ++i) o.sigma[at3(i, 1, 2, g, kP)] = o.sigma[at3(i, 2, 1, g, kP)] = 0.0;
        for (int i = 1; i <= g; ++i) invert_group(g, i, o, singular_expected);
        o.ier = 0;
    }
    return o;
}

Outputs run(const Case& c, std::int32_t* n_after = nullptr) {
    const int g = c.g;
    const std::int32_t n = rows_of(c), p = kP;
    const std::vector<double> wt = weights(c);
    const std::vector<std::int32_t> known = knowns(c);
    Outputs o(g > 0 ? g : 0, c.label);
    o.ier = c.ier_in;
    reset_control();
    slot(8) = c.slot8;
    slot(12) = c.slot12;
    std::int32_t nn = n;
    estimates_(&nn, &p, &c.g, c.x.data(), o.label.data(), wt.data(), &c.ncov, o.mu.data(), o.sigmainv.data(),
               o.sigma.data(), o.dets.data(), o.prop.data(), known.data(), &o.ier, &c.fixnull);
    if (n_after != nullptr) *n_after = nn;
    return o;
}

void compare(const Case& c, const Outputs& want, const Outputs& got) {
    SCOPED_TRACE("case " + c.name);
    EXPECT_EQ(want.ier, got.ier);
    EXPECT_TRUE(SameInts(want.label, got.label)) << "label";
    EXPECT_TRUE(SameBits(want.prop, got.prop)) << "prop";
    EXPECT_TRUE(SameBits(want.mu, got.mu)) << "mu";
    EXPECT_TRUE(SameBits(want.sigma, got.sigma)) << "sigma";
    EXPECT_TRUE(SameBits(want.sigmainv, got.sigmainv)) << "sigmainv";
    EXPECT_TRUE(SameBits(want.dets, got.dets)) << "dets";
}

// ---------------------------------------------------------------------------------------------
// Hand-derived values of the integer fixture under the four structures.

struct HandCase {
    std::string name;
    std::int32_t ncov;
    // Covariance matrix (1,1), (1,2), (2,2) of each group.
    double s1[3], s2[3];
};

TEST(EstimatesHand, FourStructuresFromSizesThreeAndFive) {
    // Pooled elements: group sums times group matrices, added in group order, over 8 - 2.
    const double pool11 = (0.0 + 3.0 * (2.0 / 3.0) + 5.0 * (4.0 / 5.0)) / (8.0 - 2.0);
    const double pool12 = (0.0 + 3.0 * (1.0 / 3.0) + 5.0 * (3.0 / 5.0)) / (8.0 - 2.0);
    const double pool22 = pool11;
    const HandCase cases[] = {
        {"shared unrestricted", 1, {pool11, pool12, pool22}, {pool11, pool12, pool22}},
        {"unrestricted per group", 2, {2.0 / 3.0, 1.0 / 3.0, 2.0 / 3.0}, {4.0 / 5.0, 3.0 / 5.0, 4.0 / 5.0}},
        {"shared diagonal", 3, {pool11, 0.0, pool22}, {pool11, 0.0, pool22}},
        {"diagonal per group", 4, {2.0 / 3.0, 0.0, 2.0 / 3.0}, {4.0 / 5.0, 0.0, 4.0 / 5.0}},
    };
    // The pooled matrix is the summed squared deviations [[6, 4], [4, 6]] over 6, to rounding.
    EXPECT_NEAR(pool11, 1.0, 1e-15);
    EXPECT_NEAR(pool12, 4.0 / 6.0, 1e-15);
    for (const HandCase& h : cases) {
        SCOPED_TRACE("structure " + h.name);
        Case c;
        c.name = h.name;
        c.ncov = h.ncov;
        const Outputs o = run(c);
        EXPECT_EQ(0, o.ier);
        const double prop[2] = {0.375, 0.625};
        EXPECT_TRUE(SameBits(prop, o.prop.data(), 2));
        const double mu[4] = {2.0, 1.0, 3.0, 1.0};  // mu(1,1), mu(2,1), mu(1,2), mu(2,2)
        EXPECT_TRUE(SameBits(mu, o.mu.data(), 4));
        const double* s[2] = {h.s1, h.s2};
        for (int k = 1; k <= 2; ++k) {
            const double want[4] = {s[k - 1][0], s[k - 1][1], s[k - 1][1], s[k - 1][2]};
            const double got[4] = {o.sigma[at3(k, 1, 1, 2, kP)], o.sigma[at3(k, 2, 1, 2, kP)],
                                   o.sigma[at3(k, 1, 2, 2, kP)], o.sigma[at3(k, 2, 2, 2, kP)]};
            EXPECT_TRUE(SameBits(want, got, 4)) << "sigma of group " << k;
            // The inverse sits in the argument before sigma; check it is the inverse.
            const Inverse2 v = inverse2(want[0], want[1], want[3]);
            const double winv[4] = {v.b11, v.b12, v.b12, v.b22};
            const double ginv[4] = {o.sigmainv[at3(k, 1, 1, 2, kP)], o.sigmainv[at3(k, 2, 1, 2, kP)],
                                    o.sigmainv[at3(k, 1, 2, 2, kP)], o.sigmainv[at3(k, 2, 2, 2, kP)]};
            EXPECT_TRUE(SameBits(winv, ginv, 4)) << "sigmainv of group " << k;
            EXPECT_TRUE(SameBits(v.det, o.dets[k - 1])) << "dets of group " << k;
            EXPECT_NEAR(want[0] * want[3] - want[1] * want[1], o.dets[k - 1], 1e-15);
            if (h.ncov >= 3) {
                EXPECT_EQ(0.0, ginv[1]);
                EXPECT_EQ(0.0, ginv[2]);
            }
        }
    }
}

TEST(EstimatesHand, LabelZeroCountsInTheTotalOnly) {
    Case c;
    c.name = "row 8 in no group";
    c.label = {1, 2, 2, 1, 2, 1, 2, 0};
    const Outputs o = run(c);
    EXPECT_EQ(0, o.ier);
    // Group 2 is rows 2, 3, 5, 7 (4 of the 8 weights): 3/8 + 4/8 < 1.
    const double prop[2] = {0.375, 0.5};
    EXPECT_TRUE(SameBits(prop, o.prop.data(), 2));
    EXPECT_LT(o.prop[0] + o.prop[1], 1.0);
    const double mu2[2] = {5.0 / 4.0, 5.0 / 4.0};
    const double got[2] = {o.mu[at2(2, 1, 2)], o.mu[at2(2, 2, 2)]};
    EXPECT_TRUE(SameBits(mu2, got, 2));
}

TEST(EstimatesHand, SingleGroupDividesByTotalWeightLessOne) {
    Case c;
    c.name = "g = 1";
    c.g = 1;
    c.ncov = 1;
    c.label.assign(8, 1);
    const Outputs o = run(c);
    EXPECT_EQ(0, o.ier);
    EXPECT_TRUE(SameBits(1.0, o.prop[0]));
    // Mean (11/8, 14/8); squared-deviation sums over all 8 rows; the group matrix divides by 8 and
    // the pooled step multiplies by the group sum 8 and divides by 8 - 1.
    EXPECT_TRUE(SameBits(11.0 / 8.0, o.mu[0]));
    EXPECT_TRUE(SameBits(14.0 / 8.0, o.mu[1]));
    const Outputs want = expected(c);
    compare(c, want, o);
    // Sum of squared deviations of variable 1: 23 - 121/8 = 63/8.
    EXPECT_NEAR(63.0 / 8.0 / 7.0, o.sigma[0], 1e-15);
}

// ---------------------------------------------------------------------------------------------
// The routine against its step-by-step evaluation.

const std::vector<double> kWeights = {0.5, 2.0, 1.25, 1.0, 3.0, 0.75, 1.5, 2.5};

std::vector<Case> table() {
    std::vector<Case> t;
    auto add = [&](Case c) { t.push_back(std::move(c)); };
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        Case c;
        c.name = "unit weights, structure " + std::to_string(ncov);
        c.ncov = ncov;
        add(c);
        c.name = "weights, structure " + std::to_string(ncov);
        c.wt = kWeights;
        add(c);
    }
    {
        Case c;
        c.name = "label 0 with weights, shared matrix";
        c.label = {1, 2, 0, 1, 2, 1, 2, 2};
        c.wt = kWeights;
        c.ncov = 1;
        add(c);
    }
    {
        Case c;
        c.name = "labels -3 and g + 1 count as no group and stay";
        c.label = {1, 2, 2, 1, 2, 1, -3, 3};
        add(c);
    }
    {
        Case c;
        c.name = "empty last group: 21 after the earlier proportions";
        c.g = 3;
        add(c);
        c.name = "empty middle group: 21 after the first proportion";
        c.label = {1, 3, 3, 1, 3, 1, 3, 3};
        add(c);
        c.name = "empty group whatever the structure";
        c.ncov = 1;
        add(c);
    }
    {
        Case c;
        c.name = "all weights of a group 0: 21";
        c.wt = {1, 0, 0, 1, 0, 1, 0, 0};
        add(c);
    }
    {
        Case c;
        c.name = "known labels ignored while slot 12 is 0";
        c.known = {2, 1, 1, 2, 1, 2, 1, 1};
        c.slot8 = 2;
        add(c);
    }
    {
        Case c;
        c.name = "known labels replace the grouping (slot 8 = 2)";
        c.slot12 = 1;
        c.slot8 = 2;
        c.known = {-1, -1, 1, -1, -1, 2, 0, 5};  // 0: no group; 5 > g: ignored
        add(c);
        c.name = "known labels replace the grouping (slot 12 = 7, slot 8 = 0)";
        c.slot12 = 7;
        c.slot8 = 0;
        add(c);
    }
    {
        Case c;
        c.name = "labelled-only mode, labelled rows first";
        c.slot12 = 1;
        c.slot8 = 4;
        c.label = {2, 2, 2, 2, 2, 2, 1, 1};
        c.known = {1, 2, 2, 1, 2, 1, 3, -1};  // 3 > g: not counted
        c.wt = kWeights;
        add(c);
        c.name = "labelled-only mode packs labels, rows stay";
        c.label = {2, 1, 1, 2, 1, 2, 1, 1};
        c.known = {-1, 1, 2, 2, 1, 2, 1, -1};
        c.wt = {};
        add(c);
        c.name = "labelled-only mode, shared matrix over the labelled weight less g";
        c.ncov = 1;
        add(c);
        c.name = "labelled-only mode with an empty group: 21";
        c.ncov = 2;
        c.known = {1, 1, 1, -1, -1, -1, -1, -1};
        add(c);
    }
    {
        Case c;
        c.name = "held null group, structure 2";
        c.fixnull = 1;
        add(c);
        c.name = "held null group, structure 1";
        c.ncov = 1;
        add(c);
    }
    {
        Case c;
        c.name = "warning on entry cleared by the inversion";
        c.ier_in = -53;
        add(c);
    }
    return t;
}

TEST(EstimatesTable, MatchesStepByStepEvaluation) {
    for (const Case& c : table()) {
        std::int32_t n_after = 0;
        const Outputs got = run(c, &n_after);
        compare(c, expected(c), got);
        EXPECT_EQ(rows_of(c), n_after) << "case " << c.name << ": n on return";
    }
}

TEST(EstimatesTable, EmptyGroupLeavesParametersUntouched) {
    Case c;
    c.g = 3;
    c.label = {1, 3, 3, 1, 3, 1, 3, 3};
    const Outputs o = run(c);
    EXPECT_EQ(21, o.ier);
    EXPECT_TRUE(SameBits(0.375, o.prop[0]));
    EXPECT_TRUE(SameBits(kSentinel, o.prop[1]));
    EXPECT_TRUE(SameBits(kSentinel, o.prop[2]));
    const std::vector<double> s6(6, kSentinel), s12(12, kSentinel), s3(3, kSentinel);
    EXPECT_TRUE(SameBits(s6, o.mu));
    EXPECT_TRUE(SameBits(s12, o.sigma));
    EXPECT_TRUE(SameBits(s12, o.sigmainv));
    EXPECT_TRUE(SameBits(s3, o.dets));
}

TEST(EstimatesTable, KnownLabelsWrittenBeforeAnEmptyGroup) {
    Case c;
    c.slot12 = 1;
    c.slot8 = 4;
    c.known = {1, 1, 1, -1, -1, -1, -1, -1};
    c.label = {2, 2, 2, 2, 2, 2, 2, 2};
    std::int32_t n_after = 0;
    const Outputs o = run(c, &n_after);
    EXPECT_EQ(21, o.ier);
    EXPECT_EQ(8, n_after);
    EXPECT_TRUE(SameInts(std::vector<std::int32_t>{1, 1, 1, 2, 2, 2, 2, 2}, o.label));
}

TEST(EstimatesTable, HeldNullGroupIsIdentity) {
    Case c;
    c.fixnull = 1;
    const Outputs o = run(c);
    EXPECT_EQ(0, o.ier);
    const double zero2[2] = {o.mu[at2(1, 1, 2)], o.mu[at2(1, 2, 2)]};
    const double want0[2] = {0.0, 0.0};
    EXPECT_TRUE(SameBits(want0, zero2, 2));
    const double eye[4] = {1.0, 0.0, 0.0, 1.0};
    const double s1[4] = {o.sigma[at3(1, 1, 1, 2, kP)], o.sigma[at3(1, 2, 1, 2, kP)], o.sigma[at3(1, 1, 2, 2, kP)],
                          o.sigma[at3(1, 2, 2, 2, kP)]};
    const double i1[4] = {o.sigmainv[at3(1, 1, 1, 2, kP)], o.sigmainv[at3(1, 2, 1, 2, kP)],
                          o.sigmainv[at3(1, 1, 2, 2, kP)], o.sigmainv[at3(1, 2, 2, 2, kP)]};
    EXPECT_TRUE(SameBits(eye, s1, 4));
    EXPECT_TRUE(SameBits(eye, i1, 4));
    EXPECT_TRUE(SameBits(1.0, o.dets[0]));
    // Group 2 is estimated as usual; the proportions too.
    EXPECT_TRUE(SameBits(0.625, o.prop[1]));
    EXPECT_TRUE(SameBits(4.0 / 5.0, o.sigma[at3(2, 1, 1, 2, kP)]));
}

// ---------------------------------------------------------------------------------------------
// Inversion failures and rejected input.

TEST(EstimatesFailure, SingularGroupMatrixLeavesTheStatusOfTheInversion) {
    // Group 2 is rows 2, 4, 5: (0,0), (2,4), (1,2) on one line.
    Case c;
    c.label = {1, 2, 1, 2, 2, 1, 1, 1};
    const Outputs o = run(c);
    EXPECT_EQ(5, o.ier);
    EXPECT_TRUE(SameBits(0.0, o.dets[1]));
    Outputs want = expected(c, true);  // group 1 inverted as usual; mu, sigma, prop complete
    EXPECT_TRUE(SameBits(want.prop, o.prop));
    EXPECT_TRUE(SameBits(want.mu, o.mu));
    EXPECT_TRUE(SameBits(want.sigma, o.sigma));
    EXPECT_TRUE(SameBits(want.dets[0], o.dets[0]));
}

TEST(EstimatesFailure, SingularPooledMatrixStopsBeforeTheCopies) {
    // Every row on the line y = x: the pooled matrix has rank 1.
    Case c;
    c.x = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
    c.label = {1, 1, 1, 2, 2, 2};
    for (std::int32_t ncov : {1, 3}) {
        c.ncov = ncov;
        c.name = "structure " + std::to_string(ncov);
        const Outputs o = run(c);
        if (ncov == 1) {
            EXPECT_EQ(5, o.ier) << c.name;
            EXPECT_TRUE(SameBits(0.0, o.dets[0])) << c.name;
            EXPECT_TRUE(SameBits(kSentinel, o.dets[1])) << c.name;
            for (int r = 1; r <= 2; ++r)
                for (int k = 1; k <= 2; ++k)
                    EXPECT_TRUE(SameBits(kSentinel, o.sigmainv[at3(2, r, k, 2, kP)])) << c.name;
            // Both groups carry the pooled matrix already.
            for (int r = 1; r <= 2; ++r)
                for (int k = 1; k <= 2; ++k)
                    EXPECT_TRUE(SameBits(o.sigma[at3(1, r, k, 2, kP)], o.sigma[at3(2, r, k, 2, kP)])) << c.name;
        } else {
            // The diagonal of the same matrix is positive definite.
            compare(c, expected(c), o);
        }
    }
}

TEST(EstimatesFailure, NonPositiveGroupCountRejectedBeforeAnyWork) {
    for (std::int32_t g : {0, -2}) {
        const std::int32_t n = 8, p = kP, ncov = 2, fixnull = 0;
        std::vector<std::int32_t> label = kBase;
        const std::vector<double> wt(8, 1.0);
        const std::vector<std::int32_t> known(8, 1);
        double mu[4], si[8], s[8], d[2], pr[2];
        for (double* a : {mu, si, s, d, pr}) a[0] = kSentinel;
        std::int32_t ier = 0;
        reset_control();
        slot(12) = 1;
        estimates_(&n, &p, &g, kX.data(), label.data(), wt.data(), &ncov, mu, si, s, d, pr, known.data(), &ier,
                   &fixnull);
        EXPECT_EQ(1, ier) << "g = " << g;
        EXPECT_TRUE(SameInts(kBase, label)) << "g = " << g;
        for (double* a : {mu, si, s, d, pr}) EXPECT_TRUE(SameBits(kSentinel, a[0])) << "g = " << g;
    }
}

}  // namespace
