// The E-step with exact log densities (EStepMode::exact, the fitting workflow's E-step) on rows far
// from every component, squared distances from about 1e2 to 1e6: at every kernel set and thread
// count, every output has the bits of a plain evaluation written here, one row at a time (no floor,
// the maximum from -infinity); rows get their true log density and their nearest component's
// posterior, where the floored E-step of the exported routines gives them neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/control.hpp"
#include "speed/speed_cases.hpp"
#include "steps/steps.hpp"

namespace {

using mvmix::EStepMode;
using mvmix::KernelSet;
using mvmix_perf::SameValues;

constexpr double kTwoPiF = 6.2831854820251465;  // 2 pi in single precision, as the E-step uses it
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

struct XCase {
    const char* name;
    int n, p, g;
    bool partial;  // store2_(12) = 1, every fifth row classified
    bool special;  // a row whose distances all overflow, a NaN row, a component whose
                   // distances overflow for most rows, and a component left out of the mixture
    std::uint64_t seed;
};

struct XInputs {
    std::vector<double> x, mu, sigmainv, prop, wt, dof, dets;
    std::vector<std::int32_t> known;
};

struct XOutputs {
    std::vector<double> dens, tau, dist;
    double ll = 0.0;
    std::int32_t ier = 0;
};

// Rows around a component's mean at a spread drawn log-uniformly from 3 to 300 (squared distances
// of about 1e1 to 1e6 under the model's inverse matrices), a few near rows among them.
XInputs make_inputs(const XCase& c) {
    mvmix_perf::Rng rng(c.seed);
    const mvmix_perf::Model m = mvmix_perf::random_model(rng, c.p, c.g, 3.0);
    XInputs in{
        std::vector<double>(static_cast<std::size_t>(c.n) * c.p), m.mu, m.sigmainv, m.prop, {}, m.dof, m.dets, {}};
    for (int j = 0; j < c.n; ++j) {
        const int i = rng.below(c.g);
        const double spread = j % 9 == 0 ? 1.0 : std::exp(rng.uniform(std::log(3.0), std::log(300.0)));
        for (int k = 0; k < c.p; ++k)
            in.x[j + static_cast<std::size_t>(k) * c.n] = m.mu[i + k * c.g] + spread * rng.normal();
    }
    in.wt.resize(c.n);
    for (auto& w : in.wt) w = rng.uniform(0.5, 2.0);
    in.known.assign(c.n, -1);
    if (c.partial)
        for (int j = 0; j < c.n; j += 5) in.known[j] = 1 + rng.below(c.g);
    if (c.special) {
        const auto at = [&](int j, int k) -> double& { return in.x[j + static_cast<std::size_t>(k) * c.n]; };
        // Row 3 at 1e200 in its first variable: every distance +inf (the square of the deviation
        // overflows, the other products stay finite), no term above -infinity: a zero density.
        at(3, 0) = 1e200;
        at(10, 0) = mvmix_perf::kNaN;  // NaN distances: a NaN row
        // Component 2's inverse 1e305 times the identity: the distances from it overflow for rows
        // more than about 40 units away and are huge but finite for the others.
        for (int k1 = 0; k1 < c.p; ++k1)
            for (int k2 = 0; k2 < c.p; ++k2) in.sigmainv[1 + k1 * c.g + k2 * c.g * c.p] = k1 == k2 ? 1e305 : 0.0;
        in.prop[c.g - 1] = 1e-31;  // left out: posterior 0, outside M and S
    }
    return in;
}

XOutputs start(const XCase& c) {
    XOutputs o;
    o.dens.assign(static_cast<std::size_t>(c.n) * (c.g + 1), -1.25);
    o.tau.assign(static_cast<std::size_t>(c.n) * c.g, -2.5);
    o.dist.assign(static_cast<std::size_t>(c.n) * c.g, -3.5);
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    store2_[MVMIX_SLOT_DENSITIES - 1] = 1;
    store2_[MVMIX_SLOT_PARTIAL - 1] = c.partial ? 1 : 0;
    return o;
}

// The E-step with exact log densities, written plainly: per row the distances in their order, the
// log densities -0.5 * ((log(det) + d) + p log(2 pi)) at every distance, M the largest term
// log(prop) + lf of the components in the mixture (from -infinity; 0 when none is above it), the
// sum S of exp(term - M) in component order, the posteriors exp(term - M) / S * wt, and log(S) + M.
XOutputs reference(const XCase& c, const XInputs& in) {
    const int n = c.n, p = c.p, g = c.g;
    XOutputs o = start(c);
    const double thr = mvmix_perf::kThreshold;
    const double pl = static_cast<double>(p) * std::log(kTwoPiF);
    std::vector<double> lf(g), lp(g);
    for (int i = 0; i < g; ++i) lp[i] = std::log(in.prop[i]);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < g; ++i) {
            double d = 0.0;
            for (int k1 = 0; k1 < p; ++k1)
                for (int k2 = 0; k2 < p; ++k2)
                    d = d + ((in.x[j + static_cast<std::size_t>(k1) * n] - in.mu[i + k1 * g]) *
                             in.sigmainv[i + k1 * g + k2 * g * p]) *
                                (in.x[j + static_cast<std::size_t>(k2) * n] - in.mu[i + k2 * g]);
            o.dist[j + static_cast<std::size_t>(i) * n] = d;
            lf[i] = -0.5 * ((std::log(in.dets[i]) + d) + pl);
            o.dens[j + static_cast<std::size_t>(i) * n] = std::exp(lf[i]);
        }
        double m = kMinusInf;
        for (int i = 0; i < g; ++i)
            if (in.prop[i] > thr && lp[i] + lf[i] >= m) m = lp[i] + lf[i];
        if (m == kMinusInf) m = 0.0;
        double s = 0.0;
        for (int i = 0; i < g; ++i)
            if (in.prop[i] > thr) s = s + std::exp((lp[i] + lf[i]) - m);
        const double lm = std::log(s) + m;
        double term = lm * in.wt[j];
        const std::int32_t k = c.partial ? in.known[j] : -1;
        for (int i = 0; i < g; ++i) {
            double& t = o.tau[j + static_cast<std::size_t>(i) * n];
            if (k >= 1 && k <= g)
                t = i + 1 == k ? in.wt[j] : 0.0;  // a classified row: its weight at its component
            else if (s == 0.0 || in.prop[i] < thr)
                t = 0.0;
            else
                t = (std::exp((lp[i] + lf[i]) - m) / s) * in.wt[j];
        }
        if (k >= 1 && k <= g)
            term = std::exp(lf[k - 1]) > thr && in.prop[k - 1] > thr ? (lp[k - 1] + lf[k - 1]) * in.wt[j] : 0.0;
        else if (s == 0.0) {
            term = 0.0;
            o.ier = MVMIX_WARN_ZERO_DENSITY;
        }
        if (s > 0.0) o.dens[j + static_cast<std::size_t>(g) * n] = lm;
        o.ll = o.ll + term;
    }
    return o;
}

// One E-step through the core function; loop_flags: as the EM loop calls it (neither dist nor dens
// read afterwards, so neither is written).
XOutputs run(const XCase& c, const XInputs& in, EStepMode mode, bool loop_flags) {
    const int n = c.n, p = c.p, g = c.g;
    XOutputs o = start(c);
    std::vector<double> dof = in.dof;
    mvmix::EStepScratch s;
    s.resize(g);
    mvmix::EStepArgs a{n,
                       p,
                       g,
                       mvmix::Matrix<const double>(in.x.data(), n, p),
                       mvmix::model_of(g, p, in.mu.data(), nullptr, in.sigmainv.data(), in.dets.data(),
                                       in.prop.data(), dof.data()),
                       mvmix::Matrix<double>(o.dens.data(), n, g + 1),
                       in.wt.data(),
                       mvmix::Matrix<double>(o.tau.data(), n, g),
                       in.known.data(),
                       &o.ll,
                       mvmix::Matrix<double>(o.dist.data(), n, g)};
    if (loop_flags) {
        a.store_dist = false;
        a.store_densities = false;
    }
    mvmix::e_step(a, mvmix::Control::settings(), o.ier, s, mode);
    return o;
}

// Tails of eight-lane vectors and of blocks of 256 rows in every case.
const XCase kCases[] = {
    {"n1003 p2 g3", 1003, 2, 3, false, false, 21},
    {"n777 p5 g4 classified rows", 777, 5, 4, true, false, 22},
    {"n530 p10 g5 overflow, NaN and a left-out component", 530, 10, 5, false, true, 23},
    {"n301 p3 g1", 301, 3, 1, false, false, 24},
};

TEST(FastEStepExact, MatchesPlainEvaluationAtEveryKernelSetAndThreadCount) {
    for (const XCase& c : kCases) {
        const XInputs in = make_inputs(c);
        const XOutputs want = reference(c, in);
        for (KernelSet set : mvmix_perf::fast_sets())
            for (int threads : {1, 3})
                for (bool loop_flags : {false, true}) {
                    const std::string label = std::string(c.name) + " [" + mvmix_perf::set_name(set) + ", " +
                                              std::to_string(threads) + " threads" + (loop_flags ? ", loop" : "") +
                                              "]";
                    XOutputs got;
                    mvmix_perf::with_setting(set, threads,
                                             [&] { got = run(c, in, EStepMode::exact, loop_flags); });
                    EXPECT_EQ(want.ier, got.ier) << label;
                    EXPECT_TRUE(SameValues(&want.ll, &got.ll, 1)) << label << ": log-likelihood";
                    EXPECT_TRUE(SameValues(want.tau, got.tau)) << label << ": tau";
                    if (loop_flags) {
                        EXPECT_TRUE(SameValues(std::vector<double>(want.dens.size(), -1.25), got.dens)) << label;
                        EXPECT_TRUE(SameValues(std::vector<double>(want.dist.size(), -3.5), got.dist)) << label;
                    } else {
                        EXPECT_TRUE(SameValues(want.dens, got.dens)) << label << ": dens";
                        EXPECT_TRUE(SameValues(want.dist, got.dist)) << label << ": dist";
                    }
                }
    }
    store2_[MVMIX_SLOT_DENSITIES - 1] = 0;
    store2_[MVMIX_SLOT_PARTIAL - 1] = 0;
}

// What the exact log densities are for: a far row's log mixture density is its largest term plus
// at most log(g), and a component whose term leads the others by 10 or more takes a posterior above
// 0.9999 of the row's weight. The floored E-step gives every row beyond the limit of every
// component the floor instead, and spreads its posterior by the proportions.
TEST(FastEStepExact, FarRowsGetTheirLogDensityAndTheirNearestComponent) {
    const XCase c{"n1003 p4 g3", 1003, 4, 3, false, false, 31};
    const int n = c.n, g = c.g;
    const XInputs in = make_inputs(c);
    XOutputs exact, floored;
    mvmix_perf::with_setting(KernelSet::Best, 1, [&] {
        exact = run(c, in, EStepMode::exact, false);
        floored = run(c, in, EStepMode::floored, false);
    });
    ASSERT_EQ(0, exact.ier);
    int far = 0, led = 0;
    double max_dist = 0.0;
    for (int j = 0; j < n; ++j) {
        double best = kMinusInf, second = kMinusInf, min_dist = mvmix_perf::kInf;
        int nearest = -1;
        for (int i = 0; i < g; ++i) {
            const double d = exact.dist[j + static_cast<std::size_t>(i) * n];
            const double t = std::log(in.prop[i]) + -0.5 * ((std::log(in.dets[i]) + d) + 4.0 * std::log(kTwoPiF));
            min_dist = std::min(min_dist, d);
            max_dist = std::max(max_dist, d);
            if (t > best) {
                second = best;
                best = t;
                nearest = i;
            } else if (t > second) {
                second = t;
            }
        }
        const double lm = exact.dens[j + static_cast<std::size_t>(g) * n];
        EXPECT_GE(lm, best - 1e-9 * std::fabs(best)) << "row " << j;
        EXPECT_LE(lm, best + std::log(static_cast<double>(g)) + 1e-9 * std::fabs(best)) << "row " << j;
        if (best - second >= 10.0) {
            ++led;
            EXPECT_GT(exact.tau[j + static_cast<std::size_t>(nearest) * n], 0.9999 * in.wt[j]) << "row " << j;
        }
        if (min_dist > 1000.0) {
            ++far;
            EXPECT_LT(lm, -400.0) << "row " << j;
            // Floored, every log density of the row is the floor.
            EXPECT_NEAR(floored.dens[j + static_cast<std::size_t>(g) * n], -175.0, 1e-9) << "row " << j;
        }
    }
    // The rows cover what the test is about.
    EXPECT_GT(far, n / 4);
    EXPECT_GT(led, n / 2);
    EXPECT_GT(max_dist, 1e5);
    EXPECT_LT(exact.ll, floored.ll);
    store2_[MVMIX_SLOT_DENSITIES - 1] = 0;
}

}  // namespace
