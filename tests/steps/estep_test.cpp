// E-step (estep_) and log-gamma (gammln_): distances, normal and t log densities, floored maximum,
// posterior probabilities, the log-likelihood entry, the statuses -53, -111, 5 and 1.
//
// Expected values come from a step-by-step evaluation written here in the E-step's own operation
// order (every sum from +0.0, every product and difference in the documented sequence), checked on
// the simplest cases against hand derivations, and compared with estep_ bit for bit over every
// output array, the entries that must stay untouched included.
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
using engine_test::reset_control;
using engine_test::slot;

// Single-precision values of the E-step's decimal constants.
constexpr double kPiSingle = 3.1415927410125732;
constexpr double kTwoPiSingle = 6.2831854820251465;
constexpr double kThreshold = 1.0000000031710769e-30;
static_assert(static_cast<double>(3.14159265358979f) == kPiSingle);
static_assert(2.0 * kPiSingle == kTwoPiSingle);
static_assert(static_cast<double>(1e-30f) == kThreshold);

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// log Gamma by the six-term series with its single-precision coefficients, step by step.
double series_gammln(double xx) {
    const double cof[6] = {76.18009185791016,   -86.50531768798828,    24.01409912109375,
                           -1.2317395210266113, 0.0012085799826309085, -5.3638200370187405e-06};
    const double stp = 2.5066282749176025, half = 0.5, one = 1.0, fpf = 5.5;
    double x = xx - one;
    double tmp = x + fpf;
    tmp = std::log(tmp) * (x + half) - tmp;
    double ser = one;
    for (int j = 0; j < 6; ++j) {
        x = x + one;
        ser = cof[j] / x + ser;
    }
    return std::log(stp * ser) + tmp;
}

struct Case {
    std::string name;
    int n, p, g;
    std::vector<double> x;         // (n,p)
    std::vector<double> mu;        // (g,p)
    std::vector<double> sigmainv;  // (g,p,p)
    std::vector<double> prop, dets;
    std::vector<double> wt;           // empty: all 1.0
    std::vector<double> dof;          // empty: all 5.0
    std::vector<std::int32_t> known;  // empty: all -1
    int slot6 = 0, slot7 = 0, slot12 = 0;
    int iter = 1;
    std::int32_t ier_in = 0;
    std::int32_t ier_want = 0;  // derived by hand for the case
};

// Every array the E-step can touch, prefilled with sentinels.
struct Outputs {
    std::vector<double> dens, tau, dist, llhist, dof;
    std::int32_t ier = 0;
    explicit Outputs(const Case& c) {
        dens.assign(static_cast<std::size_t>(c.n) * (c.g + 1), kSentinel);
        tau.assign(static_cast<std::size_t>(c.n) * c.g, kSentinel);
        dist.assign(static_cast<std::size_t>(c.n) * c.g, kSentinel);
        llhist.assign(static_cast<std::size_t>(c.iter) + 2, kSentinel);
        ier = c.ier_in;
    }
};

std::vector<double> weights(const Case& c) {
    return c.wt.empty() ? std::vector<double>(static_cast<std::size_t>(c.n), 1.0) : c.wt;
}
std::vector<double> dofs(const Case& c) {
    return c.dof.empty() ? std::vector<double>(static_cast<std::size_t>(c.g), 5.0) : c.dof;
}
std::vector<std::int32_t> knowns(const Case& c) {
    return c.known.empty() ? std::vector<std::int32_t>(static_cast<std::size_t>(c.n), -1) : c.known;
}

// The E-step evaluated step by step in its documented order. A known label counts as a
// classification only when it names a component (1..g); 0 and values above g are unclassified.
void expected_estep(const Case& c, Outputs& o) {
    const int n = c.n, p = c.p, g = c.g;
    const std::vector<double> wt = weights(c);
    const std::vector<std::int32_t> known = knowns(c);
    const double pr = static_cast<double>(p);
    if (g <= 0 || c.iter < 1) {
        o.ier = 1;
        return;
    }
    for (int i = 1; i <= g; ++i)
        if (c.dets[i - 1] == 0.0) {
            o.ier = 5;
            return;
        }
    double& ll = o.llhist[static_cast<std::size_t>(c.iter - 1)];
    ll = 0.0;
    std::vector<double> lf(static_cast<std::size_t>(g));
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= g; ++i) {
            double& d = o.dist[at2(j, i, n)];
            d = 0.0;
            for (int k1 = 1; k1 <= p; ++k1)
                for (int k2 = 1; k2 <= p; ++k2)
                    d = d + ((c.x[at2(j, k1, n)] - c.mu[at2(i, k1, g)]) * c.sigmainv[at3(i, k1, k2, g, p)]) *
                                (c.x[at2(j, k2, n)] - c.mu[at2(i, k2, g)]);
            double& l = lf[static_cast<std::size_t>(i - 1)];
            if (c.slot7 <= 0) {
                if (d > 175.0)
                    l = -175.0;
                else
                    l = -0.5 * ((std::log(c.dets[i - 1]) + d) + pr * std::log(kTwoPiSingle));
            } else {
                if (o.dof[i - 1] > 300.0) {
                    o.dof[i - 1] = 300.0;
                    o.ier = -53;
                }
                const double nu = o.dof[i - 1];
                const double a1 = nu / 2.0 + pr / 2.0;
                const double a2 = nu / 2.0;
                l = series_gammln(a1);
                l = l - std::log(c.dets[i - 1]) / 2.0;
                l = l - (pr / 2.0) * std::log(nu * kPiSingle);
                l = l - series_gammln(a2);
                l = l - ((pr + nu) / 2.0) * std::log(d / nu + 1.0);
            }
            if (c.slot6 == 1) o.dens[at2(j, i, n)] = std::exp(l);
        }
        double m = -175.0;
        for (int i = 1; i <= g; ++i)
            if (c.prop[i - 1] > kThreshold) {
                const double v = std::log(c.prop[i - 1]) + lf[i - 1];
                if (v >= m) m = v;
            }
        double s = 0.0;
        for (int i = 1; i <= g; ++i)
            if (c.prop[i - 1] > kThreshold) s = s + std::exp(std::log(c.prop[i - 1]) + lf[i - 1] - m);
        if (s > 0.0) o.dens[at2(j, g + 1, n)] = std::log(s) + m;

        const std::int32_t k = known[j - 1];
        if (c.slot12 >= 1 && k >= 1 && k <= g) {
            for (int i = 1; i <= g; ++i) o.tau[at2(j, i, n)] = 0.0;
            o.tau[at2(j, k, n)] = wt[j - 1];
            if (std::exp(lf[k - 1]) > kThreshold && c.prop[k - 1] > kThreshold)
                ll = ll + (std::log(c.prop[k - 1]) + lf[k - 1]) * wt[j - 1];
        } else if (s == 0.0) {
            for (int i = 1; i <= g; ++i) o.tau[at2(j, i, n)] = 0.0;
            o.ier = -111;
        } else {
            for (int i = 1; i <= g; ++i) {
                double& t = o.tau[at2(j, i, n)];
                if (c.prop[i - 1] < kThreshold) {
                    t = 0.0;
                } else {
                    t = std::exp(std::log(c.prop[i - 1]) + lf[i - 1] - m) / s;
                    t = t * wt[j - 1];
                }
            }
            ll = ll + (std::log(s) + m) * wt[j - 1];
        }
    }
}

// Runs estep_ on sentinel-filled outputs.
Outputs run_estep(const Case& c) {
    Outputs o(c);
    o.dof = dofs(c);
    const std::vector<double> wt = weights(c);
    const std::vector<std::int32_t> known = knowns(c);
    reset_control();
    slot(6) = c.slot6;
    slot(7) = c.slot7;
    slot(12) = c.slot12;
    estep_(&c.n, &c.p, &c.g, c.x.data(), c.mu.data(), c.sigmainv.data(), c.prop.data(), o.dens.data(), wt.data(),
           o.tau.data(), o.dof.data(), known.data(), c.dets.data(), o.llhist.data(), &c.iter, o.dist.data(),
           &o.ier);
    return o;
}

Outputs expected_outputs(const Case& c) {
    Outputs o(c);
    o.dof = dofs(c);
    expected_estep(c, o);
    return o;
}

void check_case(const Case& c) {
    SCOPED_TRACE("case " + c.name);
    const Outputs want = expected_outputs(c);
    ASSERT_EQ(want.ier, c.ier_want) << "the step-by-step evaluation disagrees with the hand-derived status";
    const Outputs got = run_estep(c);
    EXPECT_EQ(got.ier, want.ier);
    EXPECT_TRUE(SameBits(want.dist, got.dist)) << "dist";
    EXPECT_TRUE(SameBits(want.tau, got.tau)) << "tau";
    EXPECT_TRUE(SameBits(want.dens, got.dens)) << "dens";
    EXPECT_TRUE(SameBits(want.llhist, got.llhist)) << "llhist";
    EXPECT_TRUE(SameBits(want.dof, got.dof)) << "dof";
    // The control block is read, never written.
    EXPECT_EQ(slot(6), c.slot6);
    EXPECT_EQ(slot(7), c.slot7);
    EXPECT_EQ(slot(12), c.slot12);
}

// p = 2 fixture: two clusters of observations and three components.
Case base_p2(std::string name, int g) {
    Case c;
    c.name = std::move(name);
    c.n = 5;
    c.p = 2;
    c.g = g;
    c.x = {0.5, -1.25, 2.0,  3.5, 0.0,  // variable 1
           1.0, 0.75,  -2.5, 4.0, 0.125};
    const std::vector<double> mu_all = {0.0, 3.0, -1.0, 1.0, 3.5, 0.5};  // (3,2)
    const std::vector<double> si_all = {
        // (3,2,2): component index fastest
        2.0,  0.5,  1.0,     // (.,1,1)
        0.25, 0.0,  -0.125,  // (.,2,1)
        0.5,  0.0,  -0.25,   // (.,1,2) differs from (.,2,1) for component 1: all p*p terms count
        1.5,  0.75, 1.0};    // (.,2,2)
    const std::vector<double> dets_all = {0.4375, 2.6666666666666665, 1.0};
    const std::vector<double> prop_all = {0.25, 0.5, 0.25};
    c.mu.assign(static_cast<std::size_t>(g) * 2, 0.0);
    c.sigmainv.assign(static_cast<std::size_t>(g) * 4, 0.0);
    for (int i = 1; i <= g; ++i) {
        for (int k = 1; k <= 2; ++k) c.mu[at2(i, k, g)] = mu_all[at2(i, k, 3)];
        for (int r = 1; r <= 2; ++r)
            for (int s = 1; s <= 2; ++s) c.sigmainv[at3(i, r, s, g, 2)] = si_all[at3(i, r, s, 3, 2)];
        c.dets.push_back(dets_all[i - 1]);
        c.prop.push_back(g == 1 ? 1.0 : (g == 2 ? (i == 1 ? 0.375 : 0.625) : prop_all[i - 1]));
    }
    return c;
}

// p = 1 fixture with g components at 0, 2, 5.
Case base_p1(std::string name, int g) {
    Case c;
    c.name = std::move(name);
    c.n = 4;
    c.p = 1;
    c.g = g;
    c.x = {0.0, 1.5, -0.75, 4.25};
    const double mu_all[3] = {0.0, 2.0, 5.0}, si_all[3] = {1.0, 4.0, 0.5}, det_all[3] = {1.0, 0.25, 2.0};
    for (int i = 0; i < g; ++i) {
        c.mu.push_back(mu_all[i]);
        c.sigmainv.push_back(si_all[i]);
        c.dets.push_back(det_all[i]);
        c.prop.push_back(1.0 / g);
    }
    return c;
}

std::vector<Case> normal_cases() {
    std::vector<Case> v;
    for (int g = 1; g <= 3; ++g) {
        v.push_back(base_p1("p1_g" + std::to_string(g), g));
        v.push_back(base_p2("p2_g" + std::to_string(g), g));
    }
    {
        Case c = base_p2("p2_g3_weights", 3);
        c.wt = {2.5, 0.5, 0.0, 1.0, 3.0};
        c.iter = 4;  // only llhist(4) is touched
        v.push_back(c);
    }
    {
        Case c = base_p1("densities_slot6_1", 3);
        c.slot6 = 1;
        v.push_back(c);
    }
    {
        Case c = base_p1("densities_slot6_2_untouched", 3);
        c.slot6 = 2;
        v.push_back(c);
    }
    {
        Case c = base_p1("densities_slot6_0_untouched", 2);
        v.push_back(c);
    }
    {
        // Observation 2 at distance 5*7*5 = 175 exactly (full formula), observation 3 just beyond
        // (the floor), observation 1 at distance 0.
        Case c;
        c.name = "distance_175_exactly_and_beyond";
        c.n = 3;
        c.p = 1;
        c.g = 1;
        c.x = {1.0, 6.0, 1.0 + std::nextafter(5.0, 6.0)};
        c.mu = {1.0};
        c.sigmainv = {7.0};
        c.dets = {0.5};
        c.prop = {1.0};
        c.slot6 = 1;
        v.push_back(c);
    }
    {
        // Every distance above 175 with proportions summing to 1: every lf is the floor.
        Case c;
        c.name = "all_distances_beyond_175";
        c.n = 2;
        c.p = 1;
        c.g = 3;
        c.x = {100.0, -80.0};
        c.mu = {0.0, 1.0, 2.0};
        c.sigmainv = {1.0, 1.0, 1.0};
        c.dets = {1.0, 1.0, 1.0};
        c.prop = {0.2, 0.3, 0.5};
        c.wt = {1.0, 2.0};
        c.slot6 = 1;
        v.push_back(c);
    }
    {
        // Component 2's proportion at, below and above the threshold.
        for (int which = 0; which < 3; ++which) {
            Case c = base_p1("", 3);
            const char* names[3] = {"prop_equal_threshold", "prop_below_threshold", "prop_above_threshold"};
            c.name = names[which];
            c.prop = {0.5,
                      which == 0
                          ? kThreshold
                          : (which == 1 ? std::nextafter(kThreshold, 0.0) : std::nextafter(kThreshold, 1.0)),
                      0.5};
            c.wt = {1.0, 0.5, 2.0, 1.0};
            v.push_back(c);
        }
    }
    {
        // The component at the threshold dominates: observation 1 sits on component 2 and is
        // beyond the distance limit of components 1 and 3, so M = -175 and S = 1 come from 1 and 3
        // alone, and tau(1,2) = exp(log(threshold) + lf(2) + 175) is far above 1.
        Case c;
        c.name = "prop_equal_threshold_dominant";
        c.n = 2;
        c.p = 1;
        c.g = 3;
        c.x = {0.0, 19.0};
        c.mu = {20.0, 0.0, -20.0};
        c.sigmainv = {1.0, 1.0, 1.0};
        c.dets = {1.0, 1.0, 1.0};
        c.prop = {0.5, kThreshold, 0.5};
        c.slot6 = 1;
        v.push_back(c);
    }
    {
        // Every proportion at or below the threshold: S = 0 for every observation.
        Case c = base_p1("all_props_at_or_below_threshold", 2);
        c.prop = {kThreshold, 1e-31};
        c.ier_want = -111;
        v.push_back(c);
    }
    {
        // Classification on: known 2, -1, 0 (unclassified), 3 (> g, unclassified), 1; weights
        // that are not 1. Observation 5 is beyond the distance limit of its component.
        Case c;
        c.name = "classified_observations";
        c.n = 5;
        c.p = 1;
        c.g = 2;
        c.x = {0.5, 1.0, 2.0, -1.0, 30.0};
        c.mu = {0.0, 2.0};
        c.sigmainv = {1.0, 0.5};
        c.dets = {1.0, 2.0};
        c.prop = {0.4, 0.6};
        c.wt = {2.5, 1.5, 0.25, 3.0, 4.0};
        c.known = {2, -1, 0, 3, 1};
        c.slot12 = 1;
        v.push_back(c);
    }
    {
        Case c = v.back();
        c.name = "classified_slot12_5";
        c.slot12 = 5;
        v.push_back(c);
    }
    {
        Case c = v.back();
        c.name = "classification_off_known_ignored";
        c.slot12 = 0;
        v.push_back(c);
    }
    {
        // A classified observation whose component has a proportion equal to the threshold: it
        // adds nothing to the log-likelihood and raises nothing.
        Case c;
        c.name = "classified_prop_at_threshold";
        c.n = 2;
        c.p = 1;
        c.g = 2;
        c.x = {0.0, 1.0};
        c.mu = {0.0, 1.0};
        c.sigmainv = {1.0, 1.0};
        c.dets = {1.0, 1.0};
        c.prop = {1.0, kThreshold};
        c.known = {2, 2};
        c.slot12 = 1;
        v.push_back(c);
    }
    {
        // Nothing to report: the status passed in is kept, whatever it is.
        Case c = base_p2("ier_in_kept_positive", 2);
        c.ier_in = 2;
        c.ier_want = 2;
        v.push_back(c);
        c.name = "ier_in_kept_negative";
        c.ier_in = -53;
        c.ier_want = -53;
        v.push_back(c);
    }
    {
        // A determinant that is not a number passes the guard.
        Case c = base_p1("nan_determinant_passes", 2);
        c.dets = {kNaN, 1.0};
        v.push_back(c);
    }
    {
        // n = 0: empty loops, llhist(iter) = 0.
        Case c = base_p1("no_observations", 2);
        c.n = 0;
        c.x.clear();
        v.push_back(c);
    }
    return v;
}

TEST(EStep, NormalCasesMatchStepByStepEvaluation) {
    engine_test::for_each_kernel_set([] {
        for (const Case& c : normal_cases()) check_case(c);
    });
}

std::vector<Case> t_cases() {
    std::vector<Case> v;
    {
        Case c = base_p2("t_p2_g3", 3);
        c.slot7 = 1;
        c.slot6 = 1;
        c.dof = {4.0, 12.5, 1.0};
        v.push_back(c);
    }
    {
        Case c = base_p1("t_dof_300_exactly", 2);
        c.slot7 = 1;
        c.dof = {300.0, 7.0};
        v.push_back(c);
    }
    {
        Case c = base_p1("t_dof_300_5_lowered", 2);
        c.slot7 = 2;  // any value of 1 or more selects t components
        c.dof = {7.0, 300.5};
        c.ier_want = -53;
        v.push_back(c);
    }
    {
        // No distance limit for t: a far observation is not floored. Its density underflows with
        // 300 degrees of freedom, so S = 0: -111, raised after the -53 of the same call.
        Case c;
        c.name = "t_minus53_then_minus111";
        c.n = 2;
        c.p = 1;
        c.g = 2;
        c.x = {1e150, 0.5};
        c.mu = {0.0, 1.0};
        c.sigmainv = {1.0, 1.0};
        c.dets = {1.0, 1.0};
        c.prop = {0.5, 0.5};
        c.dof = {400.0, 300.0};
        c.slot7 = 1;
        c.ier_want = -111;
        v.push_back(c);
    }
    {
        // n = 0: the ceiling is applied while the first observation is processed, so not at all.
        Case c = base_p1("t_no_observations_dof_kept", 1);
        c.n = 0;
        c.x.clear();
        c.slot7 = 1;
        c.dof = {400.0};
        c.ier_in = 3;
        c.ier_want = 3;
        v.push_back(c);
    }
    {
        Case c = base_p1("t_classified", 2);
        c.slot7 = 1;
        c.slot12 = 1;
        c.known = {1, -1, 2, 0};
        c.dof = {3.0, 9.0};
        c.wt = {0.5, 1.0, 2.0, 1.5};
        v.push_back(c);
    }
    return v;
}

TEST(EStep, TCasesMatchStepByStepEvaluation) {
    engine_test::for_each_kernel_set([] {
        for (const Case& c : t_cases()) check_case(c);
    });
}

// Hand derivations of the simplest cases, independent of the step-by-step evaluation.
TEST(EStep, SingleNormalComponentByHand) {
    reset_control();
    const int n = 2, p = 1, g = 1, iter = 1;
    const double x[2] = {0.5, 3.5}, mu[1] = {0.5}, si[1] = {4.0}, prop[1] = {1.0}, dets[1] = {0.25};
    const double wt[2] = {3.0, 0.5};
    const std::int32_t known[2] = {-1, -1};
    double dens[4], tau[2], dist[2], dof[1] = {5.0}, llhist[1] = {kSentinel};
    std::int32_t ier = 0;
    estep_(&n, &p, &g, x, mu, si, prop, dens, wt, tau, dof, known, dets, llhist, &iter, dist, &ier);
    // Observation 1 at the mean: distance 0, posterior 1 times the weight.
    const double lf1 = -0.5 * ((std::log(0.25) + 0.0) + 1.0 * std::log(kTwoPiSingle));
    // Observation 2: distance 3 * 4 * 3 = 36.
    const double lf2 = -0.5 * ((std::log(0.25) + 36.0) + 1.0 * std::log(kTwoPiSingle));
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(SameBits(0.0, dist[0]));
    EXPECT_TRUE(SameBits(36.0, dist[1]));
    EXPECT_TRUE(SameBits(3.0, tau[0]));
    EXPECT_TRUE(SameBits(0.5, tau[1]));
    // M = log(1) + lf and S = exp(0) = 1, so the log mixture density is lf itself.
    EXPECT_TRUE(SameBits(lf1, dens[2]));
    EXPECT_TRUE(SameBits(lf2, dens[3]));
    EXPECT_TRUE(SameBits((0.0 + lf1 * 3.0) + lf2 * 0.5, llhist[0]));
}

TEST(EStep, DistanceAddsAllTermsOfAnAsymmetricInverse) {
    reset_control();
    const int n = 1, p = 2, g = 1, iter = 1;
    // x - mu = (1, 2); sigmainv (1,1)=2, (2,1)=0.25, (1,2)=0.5, (2,2)=1:
    // 1*2*1 + 1*0.5*2 + 2*0.25*1 + 2*1*2 = 7.5.
    const double x[2] = {1.0, 2.0}, mu[2] = {0.0, 0.0}, si[4] = {2.0, 0.25, 0.5, 1.0};
    const double prop[1] = {1.0}, dets[1] = {1.0}, wt[1] = {1.0};
    const std::int32_t known[1] = {-1};
    double dens[2], tau[1], dist[1], dof[1] = {1.0}, llhist[1];
    std::int32_t ier = 0;
    estep_(&n, &p, &g, x, mu, si, prop, dens, wt, tau, dof, known, dets, llhist, &iter, dist, &ier);
    EXPECT_TRUE(SameBits(7.5, dist[0]));
    EXPECT_TRUE(SameBits(-0.5 * ((0.0 + 7.5) + 2.0 * std::log(kTwoPiSingle)), dens[1]));
}

TEST(EStep, FarObservationWithOneComponentHasTheFloorExactly) {
    reset_control();
    const int n = 1, p = 1, g = 1, iter = 2;
    const double x[1] = {20.0}, mu[1] = {0.0}, si[1] = {1.0}, prop[1] = {1.0}, dets[1] = {1e-300};
    const double wt[1] = {2.0};
    const std::int32_t known[1] = {-1};
    double dens[2] = {kSentinel, kSentinel}, tau[1], dist[1], dof[1] = {1.0};
    double llhist[3] = {kSentinel, kSentinel, kSentinel};
    std::int32_t ier = 0;
    slot(6) = 1;
    estep_(&n, &p, &g, x, mu, si, prop, dens, wt, tau, dof, known, dets, llhist, &iter, dist, &ier);
    EXPECT_TRUE(SameBits(400.0, dist[0]));  // kept, not floored
    EXPECT_TRUE(SameBits(std::exp(-175.0), dens[0]));
    EXPECT_TRUE(SameBits(9.964733010103672e-77, dens[0]));
    EXPECT_TRUE(SameBits(-175.0, dens[1]));
    EXPECT_TRUE(SameBits(2.0, tau[0]));
    EXPECT_TRUE(SameBits(-350.0, llhist[1]));
    EXPECT_TRUE(SameBits(kSentinel, llhist[0]));
    EXPECT_TRUE(SameBits(kSentinel, llhist[2]));
}

TEST(EStep, DistanceLimitIsStrict) {
    // 5 * 7 * 5 = 175 exactly: the full formula; the next representable deviation: the floor.
    reset_control();
    const int n = 2, p = 1, g = 1, iter = 1;
    const double dev_above = std::nextafter(5.0, 6.0);
    const double x[2] = {6.0, 1.0 + dev_above}, mu[1] = {1.0}, si[1] = {7.0}, prop[1] = {1.0};
    const double dets[1] = {0.5}, wt[2] = {1.0, 1.0};
    const std::int32_t known[2] = {-1, -1};
    double dens[4], tau[2], dist[2], dof[1] = {1.0}, llhist[1];
    std::int32_t ier = 0;
    estep_(&n, &p, &g, x, mu, si, prop, dens, wt, tau, dof, known, dets, llhist, &iter, dist, &ier);
    EXPECT_TRUE(SameBits(175.0, dist[0]));
    EXPECT_TRUE(SameBits((dev_above * 7.0) * dev_above, dist[1]));
    EXPECT_GT(dist[1], 175.0);
    const double lf175 = -0.5 * ((std::log(0.5) + 175.0) + 1.0 * std::log(kTwoPiSingle));
    EXPECT_NE(lf175, -175.0);
    EXPECT_TRUE(SameBits(lf175, dens[2]));
    EXPECT_TRUE(SameBits(-175.0, dens[3]));
}

TEST(EStep, ProportionThresholdAsymmetry) {
    // Component 2 at the threshold: left out of M and S, but its posterior is computed from them,
    // so it is positive; below the threshold it is exactly 0.
    Case eq = base_p1("eq", 3), below = base_p1("below", 3);
    eq.prop = {0.5, kThreshold, 0.5};
    below.prop = {0.5, std::nextafter(kThreshold, 0.0), 0.5};
    const Outputs oe = run_estep(eq), ob = run_estep(below);
    for (int j = 1; j <= eq.n; ++j) {
        EXPECT_GT(oe.tau[at2(j, 2, eq.n)], 0.0) << "observation " << j;
        EXPECT_TRUE(SameBits(0.0, ob.tau[at2(j, 2, eq.n)])) << "observation " << j;
        // Components 1 and 3 see the same M and S in both cases.
        EXPECT_TRUE(SameBits(oe.tau[at2(j, 1, eq.n)], ob.tau[at2(j, 1, eq.n)]));
        EXPECT_TRUE(SameBits(oe.dens[at2(j, 4, eq.n)], ob.dens[at2(j, 4, eq.n)]));
    }
}

TEST(EStep, ComponentAtThresholdTakesAPosteriorFromTheOthersSum) {
    Case c;
    for (const Case& k : normal_cases())
        if (k.name == "prop_equal_threshold_dominant") c = k;
    ASSERT_EQ(c.name, "prop_equal_threshold_dominant");
    const Outputs o = run_estep(c);
    const double lf2 = -0.5 * ((0.0 + 0.0) + 1.0 * std::log(kTwoPiSingle));
    const double m = -175.0;
    const double s = (0.0 + std::exp(std::log(0.5) + -175.0 - m)) + std::exp(std::log(0.5) + -175.0 - m);
    EXPECT_TRUE(SameBits(std::exp(std::log(kThreshold) + lf2 - m) / s * 1.0, o.tau[at2(1, 2, 2)]));
    EXPECT_GT(o.tau[at2(1, 2, 2)], 1e40);
    EXPECT_TRUE(SameBits(std::log(s) + m, o.dens[at2(1, 4, 2)]));
}

TEST(EStep, AllProportionsBelowThresholdLeaveDensityColumnAndZeroTau) {
    Case c = base_p2("all_below", 2);
    c.prop = {1e-31, 0.0};
    c.slot6 = 1;
    c.ier_want = -111;
    check_case(c);
    const Outputs o = run_estep(c);
    for (int j = 1; j <= c.n; ++j) {
        EXPECT_TRUE(SameBits(kSentinel, o.dens[at2(j, 3, c.n)])) << "dens(j,g+1) unchanged, j " << j;
        EXPECT_TRUE(SameBits(0.0, o.tau[at2(j, 1, c.n)]));
        EXPECT_TRUE(SameBits(0.0, o.tau[at2(j, 2, c.n)]));
    }
    EXPECT_TRUE(SameBits(0.0, o.llhist[0]));
}

Case first_observations(const Case& c, int n) {
    Case r = c;
    r.n = n;
    r.x.resize(static_cast<std::size_t>(n));
    if (!r.wt.empty()) r.wt.resize(static_cast<std::size_t>(n));
    if (!r.known.empty()) r.known.resize(static_cast<std::size_t>(n));
    return r;
}

TEST(EStep, ClassifiedRowGetsItsWeight) {
    Case c;
    for (const Case& k : normal_cases())
        if (k.name == "classified_observations") c = k;
    ASSERT_EQ(c.name, "classified_observations");
    const Outputs o = run_estep(c);
    EXPECT_EQ(o.ier, 0);
    // Observation 1 known 2 (weight 2.5), observation 5 known 1 (weight 4).
    EXPECT_TRUE(SameBits(0.0, o.tau[at2(1, 1, 5)]));
    EXPECT_TRUE(SameBits(2.5, o.tau[at2(1, 2, 5)]));
    EXPECT_TRUE(SameBits(4.0, o.tau[at2(5, 1, 5)]));
    EXPECT_TRUE(SameBits(0.0, o.tau[at2(5, 2, 5)]));
    // Known 0 and known 3 (above g) are unclassified: both posteriors positive, the row summing to
    // the weight.
    for (int j : {3, 4}) {
        EXPECT_GT(o.tau[at2(j, 1, 5)], 0.0) << "observation " << j;
        EXPECT_GT(o.tau[at2(j, 2, 5)], 0.0) << "observation " << j;
        EXPECT_NEAR(o.tau[at2(j, 1, 5)] + o.tau[at2(j, 2, 5)], c.wt[j - 1], 1e-15) << "observation " << j;
    }
    // Observation 1 alone: distance (0.5 - 2) * 0.5 * (0.5 - 2) = 1.125 from component 2, and the
    // entry is (log prop(2) + lf(2)) * wt(1), not multiplied into the posterior.
    const double lf = -0.5 * ((std::log(2.0) + 1.125) + 1.0 * std::log(kTwoPiSingle));
    const Outputs one = run_estep(first_observations(c, 1));
    EXPECT_TRUE(SameBits(1.125, one.dist[1]));
    EXPECT_TRUE(SameBits(0.0 + (std::log(0.6) + lf) * 2.5, one.llhist[0]));
    // Observation 5 is at distance 900 from its component 1: exp(-175) is below the threshold, so
    // it adds nothing to the entry.
    const Outputs four = run_estep(first_observations(c, 4));
    EXPECT_NE(four.llhist[0], 0.0);
    EXPECT_TRUE(SameBits(four.llhist[0], o.llhist[0]));
}

TEST(EStep, ZeroDeterminantWritesNothing) {
    for (double zero : {0.0, -0.0}) {
        for (int which = 1; which <= 3; ++which) {
            Case c = base_p2("zero_det", 3);
            c.name =
                "zero determinant in component " + std::to_string(which) + (std::signbit(zero) ? " (-0)" : "");
            c.dets[which - 1] = zero;
            c.slot6 = 1;
            c.slot7 = (which == 2) ? 1 : 0;
            c.dof = {400.0, 400.0, 400.0};  // not lowered: the guard comes first
            c.iter = 2;
            c.ier_in = -53;
            c.ier_want = 5;
            check_case(c);
            const Outputs o = run_estep(c);
            const std::vector<double> untouched_dens(o.dens.size(), kSentinel);
            EXPECT_TRUE(SameBytes(untouched_dens.data(), o.dens.data(), o.dens.size() * sizeof(double)));
            EXPECT_TRUE(SameBits(kSentinel, o.llhist[1]));
        }
    }
}

TEST(EStep, RejectedArgumentsWriteNothing) {
    struct Bad {
        const char* name;
        int g, iter;
    };
    for (const Bad& b :
         {Bad{"g_0", 0, 1}, Bad{"g_negative", -2, 1}, Bad{"iter_0", 2, 0}, Bad{"iter_negative", 2, -3}}) {
        SCOPED_TRACE(b.name);
        reset_control();
        const int n = 2, p = 1;
        const double x[2] = {0.0, 1.0}, mu[2] = {0.0, 1.0}, si[2] = {1.0, 1.0}, prop[2] = {0.5, 0.5};
        const double dets[2] = {0.0, 1.0}, wt[2] = {1.0, 1.0};  // a zero determinant is not reached
        const std::int32_t known[2] = {-1, -1};
        std::vector<double> dens(6, kSentinel), tau(4, kSentinel), dist(4, kSentinel), llhist(3, kSentinel);
        std::vector<double> dof = {400.0, 400.0};
        slot(7) = 1;
        std::int32_t ier = -53;
        estep_(&n, &p, &b.g, x, mu, si, prop, dens.data(), wt, tau.data(), dof.data(), known, dets,
               llhist.data() + 1, &b.iter, dist.data(), &ier);
        EXPECT_EQ(ier, 1);
        EXPECT_TRUE(SameBits(std::vector<double>(6, kSentinel), dens));
        EXPECT_TRUE(SameBits(std::vector<double>(4, kSentinel), tau));
        EXPECT_TRUE(SameBits(std::vector<double>(4, kSentinel), dist));
        EXPECT_TRUE(SameBits(std::vector<double>(3, kSentinel), llhist));
        EXPECT_TRUE(SameBits(std::vector<double>{400.0, 400.0}, dof));
    }
}

TEST(EStep, TDensityAgreesWithClosedForm) {
    // The stored density exp(lf) against the multivariate t density written with the library's
    // standard log-gamma and double-precision pi; they differ only through the single-precision
    // constants, by far less than 1e-6 relative.
    Case c = base_p2("t_closed_form", 3);
    c.slot7 = 1;
    c.slot6 = 1;
    c.dof = {4.0, 12.5, 1.0};
    const Outputs o = run_estep(c);
    const double pi = 3.141592653589793238462643383279;
    for (int j = 1; j <= c.n; ++j)
        for (int i = 1; i <= c.g; ++i) {
            const double nu = c.dof[i - 1], d = o.dist[at2(j, i, c.n)], p = c.p;
            const double logf = std::lgamma((nu + p) / 2) - std::lgamma(nu / 2) - (p / 2) * std::log(nu * pi) -
                                0.5 * std::log(c.dets[i - 1]) - ((nu + p) / 2) * std::log1p(d / nu);
            EXPECT_NEAR(o.dens[at2(j, i, c.n)] / std::exp(logf), 1.0, 1e-6) << "j " << j << " i " << i;
        }
}

TEST(EStep, ResultsDoNotDependOnWorkerThreadsOrKernels) {
    // A problem of several blocks of observations, evaluated step by step and by estep_ at 1 and 4
    // worker threads under every kernel set: normal, t (with one dof lowered), classified, and a
    // proportion at the threshold.
    Case c;
    c.name = "blocks";
    c.n = 601;
    c.p = 3;
    c.g = 3;
    std::uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < c.n * c.p; ++k) c.x.push_back(8.0 * next() - 4.0);
    for (int k = 0; k < c.g * c.p; ++k) c.mu.push_back(2.0 * next() - 1.0);
    c.x[0] = 40.0;  // beyond the distance limit of every component
    c.sigmainv.assign(27, 0.0);
    for (int i = 1; i <= 3; ++i)
        for (int r = 1; r <= 3; ++r) {
            c.sigmainv[at3(i, r, r, 3, 3)] = 0.5 + i;
            if (r < 3) c.sigmainv[at3(i, r, r + 1, 3, 3)] = c.sigmainv[at3(i, r + 1, r, 3, 3)] = 0.25;
        }
    c.dets = {0.3, 0.05, 0.01};
    c.prop = {0.2, 0.3, 0.5};
    for (int j = 0; j < c.n; ++j) c.wt.push_back(0.5 + next());
    for (int j = 0; j < c.n; ++j) c.known.push_back(j % 7 == 0 ? (j / 7) % 5 - 1 : -1);  // -1, 0..3
    c.slot6 = 1;
    std::vector<Case> variants;
    variants.push_back(c);
    Case t = c;
    t.name = "blocks_t";
    t.slot7 = 1;
    t.dof = {3.0, 301.0, 30.0};
    t.ier_want = -53;
    variants.push_back(t);
    Case k = c;
    k.name = "blocks_classified";
    k.slot12 = 1;
    k.slot6 = 0;
    variants.push_back(k);
    Case e = k;
    e.name = "blocks_prop_at_threshold";
    e.prop = {0.5, kThreshold, 0.5};
    variants.push_back(e);
    engine_test::for_each_kernel_set([&] {
        for (std::int32_t threads : {1, 4}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            setthreads_(&threads);
            for (const Case& v : variants) check_case(v);
        }
    });
    const std::int32_t one = 1;
    setthreads_(&one);
}

TEST(GammaLn, DocumentedSeries) {
    struct G {
        double xx, near, tol;
    };
    // Near the true values: log Gamma(0.5) = 0.57236494..., log Gamma(1) = log Gamma(2) = 0, which
    // the single-precision coefficients miss by about 4.2e-8 and 7.3e-8.
    for (const G& c :
         {G{0.5, 0.57236497, 1e-8}, G{1.0, 4.2e-8, 0.1e-8}, G{2.0, 7.3e-8, 0.1e-8}, G{3.5, std::lgamma(3.5), 3e-7},
          G{10.0, std::lgamma(10.0), 1e-6}, G{151.0, std::lgamma(151.0), 1e-5}}) {
        SCOPED_TRACE(HexOf(c.xx));
        const double got = gammln_(&c.xx);
        EXPECT_TRUE(SameBits(series_gammln(c.xx), got));
        EXPECT_NEAR(got, c.near, c.tol);
    }
    // Not checked: 0 divides by zero in the first term (+inf); below -4.5 the first log is NaN.
    const double zero = 0.0, low = -5.0;
    EXPECT_EQ(gammln_(&zero), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(gammln_(&low)));
}

}  // namespace
