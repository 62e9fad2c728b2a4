// EM loop (loop_) and hard classification (capart_): stopping rules (limit, relative change over 10
// iterations, Aitken), statuses at the finish, the final log-likelihood and classification, the
// partial-classification final pass, the iteration-limit clamp and the choice of tolerance pair.
//
// loop_ is compared bit for bit with a hand-driven run written here: the loop's documented
// algorithm, step by step, calling the exported estep_, capart_ and mstep_ in the documented order
// with scratch of its own. The driver also reports where and why it stopped, so each scenario checks
// that it exercises the rule it is named after.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::at2;
using engine_test::at3;
using engine_test::kIntSentinel;
using engine_test::kSentinel;
using engine_test::reset_control;
using engine_test::SameInts;
using engine_test::ScopedWorkDir;
using engine_test::slot;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Single-precision values of the loop's decimal constants.
constexpr double kRowSumThreshold = 9.999999747378752e-05;
constexpr double kTiny = 1.0000000180025095e-35;
constexpr double kLow = 0.9900000095367432;
constexpr double kHigh = 1.0099999904632568;
static_assert(static_cast<double>(1e-4f) == kRowSumThreshold);
static_assert(static_cast<double>(1e-35f) == kTiny);
static_assert(static_cast<double>(0.99f) == kLow);
static_assert(static_cast<double>(1.01f) == kHigh);

struct Problem {
    int n = 0, p = 0, g = 0, ncov = 2, fixnull = 0;
    std::vector<double> x, wt;
    std::vector<std::int32_t> known;
    std::vector<double> mu, sigma, sigmainv, dets, prop, dof;  // the start
    double tolrec[4] = {kNaN, 500.0, kNaN, 500.0};
    int slot7 = 0, slot9 = 0, slot12 = 0, slot21 = 0;
    std::int32_t ier_in = 0;
};

struct State {
    std::vector<double> mu, sigma, sigmainv, dets, prop, dof, tau;
    std::vector<std::int32_t> label;
    double loglik = kSentinel;
    std::int32_t ier = 0;
    std::int32_t slot12 = 0;
};

enum class Stop {
    Limit,
    Relative,
    Aitken,
    EStepFailure,
    MStepFailure
};

struct Trace {
    int iter = 0;
    Stop reason = Stop::Limit;
    std::vector<double> llhist, linf;
};

State start_state(const Problem& pb) {
    State s;
    s.mu = pb.mu;
    s.sigma = pb.sigma;
    s.sigmainv = pb.sigmainv;
    s.dets = pb.dets;
    s.prop = pb.prop;
    s.dof = pb.dof;
    s.tau.assign(static_cast<std::size_t>(pb.n) * pb.g, kSentinel);
    s.label.assign(static_cast<std::size_t>(pb.n), kIntSentinel);
    s.ier = pb.ier_in;
    return s;
}

void set_slots(const Problem& pb) {
    reset_control();
    slot(7) = pb.slot7;
    slot(9) = pb.slot9;
    slot(12) = pb.slot12;
    slot(21) = pb.slot21;
    slot(41) = 98;  // notes, if any, land in the scenario's working directory
}

State run_loop(const Problem& pb) {
    set_slots(pb);
    std::vector<std::int32_t> before(store2_, store2_ + 44);
    State s = start_state(pb);
    loop_(&pb.n, &pb.p, &pb.g, pb.x.data(), s.mu.data(), s.sigmainv.data(), s.sigma.data(), s.dets.data(),
          s.prop.data(), &pb.ncov, &s.ier, &s.loglik, s.label.data(), pb.wt.data(), s.tau.data(), s.dof.data(),
          pb.known.data(), pb.tolrec, &pb.fixnull);
    s.slot12 = slot(12);
    // Only the final pass changes the control block, and only slot 12.
    std::vector<std::int32_t> after(store2_, store2_ + 44);
    before[11] = after[11];
    EXPECT_TRUE(SameInts(before, after)) << "control block (1-based slot)";
    return s;
}

// Limit of a tolerance record entry: clamped in floating point, then truncated.
int clamp_limit(double v) {
    if (!(v <= 1000.0)) return 1000;
    if (v < 1.0) return 1;
    return static_cast<int>(v);
}

// Label of row i by the maximum rule (the first of equal maxima; strictly greater replaces) and the
// row-sum threshold.
std::int32_t rule_label(const std::vector<double>& tau, int n, int g, int i) {
    int best = 1;
    double top = tau[at2(i, 1, n)];
    for (int j = 2; j <= g; ++j)
        if (tau[at2(i, j, n)] > top) {
            best = j;
            top = tau[at2(i, j, n)];
        }
    double sum = 0.0;
    for (int j = 1; j <= g; ++j) sum = sum + tau[at2(i, j, n)];
    return sum < kRowSumThreshold ? 0 : best;
}

// The EM loop driven by hand through the exported steps.
State drive(const Problem& pb, Trace* trace = nullptr) {
    set_slots(pb);
    State s = start_state(pb);
    const int n = pb.n, p = pb.p, g = pb.g;
    std::vector<double> llhist(1000, kNaN), linf(1000, 0.0);
    std::vector<double> dist(static_cast<std::size_t>(n) * g), dens(static_cast<std::size_t>(n) * (g + 1));
    std::vector<double> uwt(static_cast<std::size_t>(n) * g), csum(static_cast<std::size_t>(g));
    double ratio = 0.0;
    int iter = 1;
    double sumwt = 0.0;
    for (int j = 0; j < n; ++j) sumwt = sumwt + pb.wt[j];
    const bool second = slot(9) == 1;
    const double tol = second ? pb.tolrec[2] : pb.tolrec[0];
    const int limit = clamp_limit(second ? pb.tolrec[3] : pb.tolrec[1]);
    for (double& t : s.tau) t = 0.0;
    const double tflag = 1.0;
    auto H = [&](int k) -> double& { return llhist[static_cast<std::size_t>(k - 1)]; };
    auto L = [&](int k) -> double& { return linf[static_cast<std::size_t>(k - 1)]; };
    auto e_step = [&] {
        estep_(&n, &p, &g, pb.x.data(), s.mu.data(), s.sigmainv.data(), s.prop.data(), dens.data(), pb.wt.data(),
               s.tau.data(), s.dof.data(), pb.known.data(), s.dets.data(), llhist.data(), &iter, dist.data(),
               &s.ier);
    };
    auto m_step = [&] {
        mstep_(&n, &p, &g, &pb.ncov, pb.x.data(), s.sigma.data(), s.sigmainv.data(), s.dets.data(), s.mu.data(),
               &sumwt, s.prop.data(), s.tau.data(), s.dof.data(), dist.data(), &tflag, uwt.data(), &s.ier,
               &pb.fixnull);
    };
    Stop reason;
    while (true) {
        e_step();
        if (s.ier > 0) {
            reason = Stop::EStepFailure;
            break;
        }
        capart_(&n, &p, &g, s.tau.data(), s.label.data(), csum.data());
        if (iter >= limit) {
            reason = Stop::Limit;
            break;
        }
        if (iter > 10) {
            const int k = iter - 10;
            double t = tol * H(k);
            double d = H(iter) - H(k);
            if (std::fabs(d) <= std::fabs(t)) {
                L(iter) = 0.0;
                reason = Stop::Relative;
                break;
            }
            if (slot(21) < 0) {
                const double d2 = H(iter) - H(iter - 1);
                const double d3 = H(iter - 1) - H(iter - 2);
                if (d3 < kTiny) {
                } else {
                    ratio = d2 / d3;
                }
                if (ratio < kLow || ratio > kHigh)
                    L(iter) = H(iter - 1) + d2 / (1.0 - ratio);
                else
                    L(iter) = 0.0;
                if (L(iter) != 0.0) {
                    t = tol * L(k);
                    d = L(iter) - L(k);
                    if (std::fabs(d) <= std::fabs(t) && L(iter) >= H(iter)) {
                        H(iter) = L(iter);
                        reason = Stop::Aitken;
                        break;
                    }
                }
            }
        }
        m_step();
        if (s.ier > 0) {
            reason = Stop::MStepFailure;
            break;
        }
        ++iter;
    }
    if (s.ier == -111) s.ier = 0;
    if (slot(21) < 0 && L(iter) != 0.0 && L(iter) >= H(iter))
        s.loglik = L(iter);
    else
        s.loglik = H(iter);
    for (int i = 1; i <= n; ++i) s.label[i - 1] = rule_label(s.tau, n, g, i);
    if (trace) {
        trace->iter = iter;
        trace->reason = reason;
        trace->llhist = llhist;
        trace->linf = linf;
    }
    if (slot(12) > 0 && slot(9) == 1) {
        capart_(&n, &p, &g, s.tau.data(), s.label.data(), csum.data());
        slot(12) = 0;
        e_step();
        if (s.ier <= 0) {
            m_step();
            if (s.ier <= 0) slot(12) = 1;
        }
        // loglik and label keep their values of the finish (capart_ gave the same labels).
    }
    s.slot12 = slot(12);
    return s;
}

::testing::AssertionResult same_state(const State& want, const State& got) {
    struct Field {
        const char* name;
        const std::vector<double>& a;
        const std::vector<double>& b;
    };
    for (const Field& f :
         {Field{"mu", want.mu, got.mu}, Field{"sigma", want.sigma, got.sigma},
          Field{"sigmainv", want.sigmainv, got.sigmainv}, Field{"dets", want.dets, got.dets},
          Field{"prop", want.prop, got.prop}, Field{"dof", want.dof, got.dof}, Field{"tau", want.tau, got.tau}}) {
        const ::testing::AssertionResult r = SameBits(f.a, f.b);
        if (!r) return ::testing::AssertionFailure() << f.name << ": " << r.message();
    }
    const ::testing::AssertionResult l = SameInts(want.label, got.label);
    if (!l) return ::testing::AssertionFailure() << "label: " << l.message();
    // A NaN log-likelihood (nothing recorded) is a NaN whatever its payload.
    const bool both_nan = std::isnan(want.loglik) && std::isnan(got.loglik);
    if (!both_nan && BitsOf(want.loglik) != BitsOf(got.loglik))
        return ::testing::AssertionFailure()
               << "loglik: want " << HexOf(want.loglik) << ", got " << HexOf(got.loglik);
    if (want.ier != got.ier)
        return ::testing::AssertionFailure() << "ier: want " << want.ier << ", got " << got.ier;
    if (want.slot12 != got.slot12)
        return ::testing::AssertionFailure() << "store2_(12): want " << want.slot12 << ", got " << got.slot12;
    return ::testing::AssertionSuccess();
}

// Whether two runs ended with different parameters (used to show that a scenario tells its
// iteration counts apart).
bool parameters_differ(const State& a, const State& b) {
    return !SameBits(a.mu, b.mu) || !SameBits(a.sigma, b.sigma) || !SameBits(a.prop, b.prop);
}

// Deterministic uniform numbers in [0, 1).
struct Lcg {
    std::uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// Inverse and determinant of every start matrix, through gdet_.
void invert_start(Problem& pb) {
    pb.sigmainv.assign(pb.sigma.size(), 0.0);
    pb.dets.assign(static_cast<std::size_t>(pb.g), 0.0);
    std::int32_t ier = 0, nullity = 0;
    gdet_(&pb.p, &pb.g, pb.sigma.data(), pb.sigmainv.data(), pb.dets.data(), &ier, &nullity);
    ASSERT_EQ(ier, 0);
}

// Two groups of points in the plane, spread over overlapping boxes, with weights between 0.5 and
// 1.5; two components started from rough guesses.
Problem two_groups(int n = 24, std::uint64_t seed = 2024, double gap = 2.0) {
    Problem pb;
    pb.n = n;
    pb.p = 2;
    pb.g = 2;
    Lcg r{seed};
    std::vector<double> a, b;
    for (int j = 0; j < n; ++j) {
        const bool second = j % 3 == 2;
        const double u = r.next(), v = r.next();
        a.push_back((second ? gap : 0.0) + 3.0 * (u - 0.5));
        b.push_back((second ? 0.5 * gap : 0.0) + 2.0 * (v - 0.5) + 0.5 * (u - 0.5));
    }
    pb.x = a;
    pb.x.insert(pb.x.end(), b.begin(), b.end());
    for (int j = 0; j < n; ++j) pb.wt.push_back(0.5 + r.next());
    pb.known.assign(static_cast<std::size_t>(n), -1);
    pb.mu = {-0.5, 1.0, 0.25, 0.25};
    pb.sigma = {1.0, 1.5, 0.2, 0.0, 0.2, 0.0, 1.0, 0.8};
    pb.prop = {0.5, 0.5};
    pb.dof = {6.0, 9.0};
    invert_start(pb);
    return pb;
}

// Runs loop_ and the hand-driven loop on the same problem in fresh working directories and
// compares every output.
State compare_with_driver(const Problem& pb, Trace* trace = nullptr) {
    State want, got;
    {
        ScopedWorkDir dir;
        want = drive(pb, trace);
    }
    {
        ScopedWorkDir dir;
        got = run_loop(pb);
    }
    EXPECT_TRUE(same_state(want, got));
    return got;
}

Problem with_limit(Problem pb, double limit) {
    pb.tolrec[0] = kNaN;  // no relative-change stop
    pb.tolrec[1] = limit;
    pb.slot9 = 0;
    pb.slot21 = 0;
    return pb;
}

bool parameters_equal_start(const State& s, const Problem& pb) {
    return SameBits(pb.mu, s.mu) && SameBits(pb.sigma, s.sigma) && SameBits(pb.sigmainv, s.sigmainv) &&
           SameBits(pb.dets, s.dets) && SameBits(pb.prop, s.prop);
}

TEST(Loop, LimitOfOneIsOneEStep) {
    Problem pb = with_limit(two_groups(), 1.0);
    Trace t;
    const State s = compare_with_driver(pb, &t);
    EXPECT_EQ(t.iter, 1);
    EXPECT_EQ(t.reason, Stop::Limit);
    EXPECT_TRUE(parameters_equal_start(s, pb));
    EXPECT_EQ(s.ier, 0);
    // The log-likelihood and posteriors of one E-step at the start parameters.
    reset_control();
    std::vector<double> dens(static_cast<std::size_t>(pb.n) * 3), tau(static_cast<std::size_t>(pb.n) * 2);
    std::vector<double> dist(tau.size()), dof = pb.dof;
    double ll = kSentinel;
    const int iter = 1;
    std::int32_t ier = 0;
    estep_(&pb.n, &pb.p, &pb.g, pb.x.data(), pb.mu.data(), pb.sigmainv.data(), pb.prop.data(), dens.data(),
           pb.wt.data(), tau.data(), dof.data(), pb.known.data(), pb.dets.data(), &ll, &iter, dist.data(), &ier);
    EXPECT_TRUE(SameBits(ll, s.loglik));
    EXPECT_TRUE(SameBits(tau, s.tau));
    for (int i = 1; i <= pb.n; ++i) EXPECT_EQ(s.label[i - 1], rule_label(tau, pb.n, 2, i)) << "observation " << i;
}

TEST(Loop, LimitOfElevenRunsElevenEStepsAndTenMSteps) {
    const Problem pb = with_limit(two_groups(), 11.0);
    Trace t;
    const State s = compare_with_driver(pb, &t);
    EXPECT_EQ(t.iter, 11);
    EXPECT_EQ(t.reason, Stop::Limit);
    EXPECT_TRUE(parameters_differ(s, drive(with_limit(pb, 10.0))));
    EXPECT_TRUE(parameters_differ(s, drive(with_limit(pb, 12.0))));
}

TEST(Loop, RelativeChangeOverTenIterations) {
    struct C {
        const char* name;
        double gap;
        std::uint64_t seed;
        double tol;
        int stop;
    };
    for (const C& c : {C{"earliest_at_11", 2.0, 2024, 0.25, 11}, C{"settles_at_14", 3.0, 1, 0.05, 14}}) {
        SCOPED_TRACE(c.name);
        Problem pb = two_groups(24, c.seed, c.gap);
        pb.tolrec[0] = c.tol;
        Trace t;
        const State s = compare_with_driver(pb, &t);
        EXPECT_EQ(t.iter, c.stop);
        EXPECT_EQ(t.reason, Stop::Relative);
        EXPECT_EQ(s.ier, 0);
        EXPECT_TRUE(SameBits(t.llhist[static_cast<std::size_t>(c.stop - 1)], s.loglik));
        // The loop stops right after the E-step: the parameters are those of a limit at that
        // iteration, and they differ from those one iteration earlier or later.
        const State at = drive(with_limit(pb, c.stop));
        EXPECT_TRUE(same_state(at, s));
        EXPECT_TRUE(parameters_differ(s, drive(with_limit(pb, c.stop - 1))));
        EXPECT_TRUE(parameters_differ(s, drive(with_limit(pb, c.stop + 1))));
    }
}

TEST(Loop, AitkenRuleStopsAtTwentyOneAtTheEarliest) {
    Problem pb = two_groups(24, 3, 2.0);
    pb.tolrec[0] = 1e-3;
    pb.slot21 = -1;
    Trace t;
    const State s = compare_with_driver(pb, &t);
    ASSERT_EQ(t.reason, Stop::Aitken);
    EXPECT_EQ(t.iter, 21);
    // The estimates of iterations 11 to 20 existed but were compared with entries 1 to 10, which
    // are 0.
    for (int k = 11; k <= 20; ++k) EXPECT_NE(t.linf[static_cast<std::size_t>(k - 1)], 0.0) << "iteration " << k;
    EXPECT_TRUE(SameBits(t.linf[20], s.loglik));
    EXPECT_GE(s.loglik, drive(with_limit(pb, 21.0)).loglik);
    EXPECT_TRUE(parameters_differ(s, drive(with_limit(pb, 20.0))));

    // With the rule off (0 or positive) the same problem runs on to the relative-change stop and
    // returns the recorded log-likelihood.
    for (int off : {0, 1}) {
        SCOPED_TRACE("store2_(21) = " + std::to_string(off));
        pb.slot21 = off;
        Trace t0;
        const State s0 = compare_with_driver(pb, &t0);
        EXPECT_EQ(t0.reason, Stop::Relative);
        EXPECT_GT(t0.iter, 21);
        EXPECT_TRUE(SameBits(t0.llhist[static_cast<std::size_t>(t0.iter - 1)], s0.loglik));
    }
}

// Status of one E-step at the start parameters of a problem, from 0.
std::int32_t first_estep_status(const Problem& pb) {
    set_slots(pb);
    std::vector<double> dens(static_cast<std::size_t>(pb.n) * (pb.g + 1)),
        tau(static_cast<std::size_t>(pb.n) * pb.g);
    std::vector<double> dist(tau.size()), dof = pb.dof;
    double ll = 0.0;
    const int iter = 1;
    std::int32_t ier = 0;
    estep_(&pb.n, &pb.p, &pb.g, pb.x.data(), pb.mu.data(), pb.sigmainv.data(), pb.prop.data(), dens.data(),
           pb.wt.data(), tau.data(), dof.data(), pb.known.data(), pb.dets.data(), &ll, &iter, dist.data(), &ier);
    return ier;
}

TEST(Loop, StatusesAtTheFinish) {
    struct C {
        const char* name;
        std::function<void(Problem&)> setup;
        std::int32_t ier;
    };
    const std::vector<C> cases = {
        {"minus111_replaced_by_0",
         [](Problem& pb) {
             pb.prop = {1e-31, 0.0};
             pb.tolrec[1] = 1.0;
         },
         0},
        {"minus111_far_t_observation",
         [](Problem& pb) {
             pb.slot7 = 1;
             pb.x[0] = 1e150;
             pb.tolrec[1] = 3.0;
         },
         0},
        {"minus53_when_the_loop_stops_after_that_estep",
         [](Problem& pb) {
             pb.slot7 = 1;
             pb.dof = {400.0, 350.0};
             pb.tolrec[1] = 1.0;
         },
         -53},
        {"minus53_cleared_by_the_next_mstep",
         [](Problem& pb) {
             pb.slot7 = 1;
             pb.dof = {400.0, 350.0};
             pb.tolrec[1] = 2.0;
         },
         0},
        {"positive_status_passed_in_ends_after_first_estep",
         [](Problem& pb) {
             pb.ier_in = 2;
             pb.tolrec[0] = 1e-3;
         },
         2},
        {"negative_status_passed_in_kept_without_mstep",
         [](Problem& pb) {
             pb.ier_in = -7;
             pb.tolrec[1] = 1.0;
         },
         -7},
        {"negative_status_passed_in_cleared_by_mstep",
         [](Problem& pb) {
             pb.ier_in = -53;
             pb.tolrec[1] = 2.0;
         },
         0},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        Problem pb = two_groups();
        c.setup(pb);
        // The warnings are really raised by the first E-step of the scenario.
        if (std::string(c.name).rfind("minus111", 0) == 0) EXPECT_EQ(first_estep_status(pb), -111);
        if (std::string(c.name).rfind("minus53", 0) == 0) EXPECT_EQ(first_estep_status(pb), -53);
        Trace t;
        const State s = compare_with_driver(pb, &t);
        EXPECT_EQ(s.ier, c.ier);
        if (pb.tolrec[1] == 1.0 || pb.ier_in > 0) {
            EXPECT_EQ(t.iter, 1);
            EXPECT_TRUE(parameters_equal_start(s, pb));
        }
    }
    {
        // The observation whose density underflowed has a zero posterior row and label 0.
        Problem pb = two_groups();
        cases[1].setup(pb);
        const State s = run_loop(pb);
        EXPECT_EQ(s.label[0], 0);
        EXPECT_TRUE(SameBits(0.0, s.tau[at2(1, 1, pb.n)]));
        EXPECT_TRUE(SameBits(0.0, s.tau[at2(1, 2, pb.n)]));
    }
    {
        Problem pb = two_groups();
        cases[2].setup(pb);
        EXPECT_TRUE(SameBits(std::vector<double>{300.0, 300.0}, run_loop(pb).dof));
    }
}

TEST(Loop, FirstEStepFailure) {
    // A zero determinant: nothing recorded, so the log-likelihood is NaN; posteriors 0, labels 0,
    // parameters as given.
    for (int which : {1, 2}) {
        SCOPED_TRACE("zero determinant in component " + std::to_string(which));
        Problem pb = two_groups();
        pb.dets[static_cast<std::size_t>(which - 1)] = 0.0;
        pb.tolrec[0] = 1e-3;
        pb.slot7 = which == 2 ? 1 : 0;
        pb.dof = {400.0, 400.0};
        Trace t;
        const State s = compare_with_driver(pb, &t);
        EXPECT_EQ(t.reason, Stop::EStepFailure);
        EXPECT_EQ(s.ier, 5);
        EXPECT_TRUE(std::isnan(s.loglik));
        EXPECT_TRUE(SameBits(std::vector<double>(s.tau.size(), 0.0), s.tau));
        EXPECT_TRUE(SameInts(std::vector<std::int32_t>(s.label.size(), 0), s.label));
        EXPECT_TRUE(parameters_equal_start(s, pb));
        EXPECT_TRUE(SameBits(pb.dof, s.dof));
    }
}

TEST(Loop, IterationLimitIsClampedBeforeConversion) {
    struct C {
        double limit;
        int effective;
    };
    const Problem base = two_groups();
    for (const C& c : {C{5000.0, 1000}, C{kNaN, 1000}, C{kInf, 1000}, C{1000.5, 1000}, C{-3.0, 1}, C{0.5, 1},
                       C{0.0, 1}, C{-kInf, 1}, C{1.9, 1}, C{11.7, 11}}) {
        SCOPED_TRACE("limit " + std::string(HexOf(c.limit)));
        const Problem pb = with_limit(base, c.limit);
        State want;
        Trace t;
        {
            ScopedWorkDir dir;
            want = drive(with_limit(base, c.effective), &t);
        }
        ScopedWorkDir dir;
        const State got = run_loop(pb);
        EXPECT_TRUE(same_state(want, got));
        EXPECT_EQ(t.iter, c.effective);
        EXPECT_EQ(t.reason, Stop::Limit);
    }
    // The scenario tells 1000 iterations from 999.
    EXPECT_TRUE(parameters_differ(drive(with_limit(base, 1000.0)), drive(with_limit(base, 999.0))));
}

TEST(Loop, TolerancePairChosenBySlot9) {
    struct C {
        int slot9;
        int stop;
        Stop reason;
    };
    Problem pb = two_groups();
    // First pair: tolerance 0.25 (stops at 11), limit 30; second pair: no tolerance, limit 13.
    pb.tolrec[0] = 0.25;
    pb.tolrec[1] = 30.0;
    pb.tolrec[2] = kNaN;
    pb.tolrec[3] = 13.0;
    for (const C& c :
         {C{1, 13, Stop::Limit}, C{0, 11, Stop::Relative}, C{2, 11, Stop::Relative}, C{-1, 11, Stop::Relative}}) {
        SCOPED_TRACE("store2_(9) = " + std::to_string(c.slot9));
        pb.slot9 = c.slot9;
        Trace t;
        compare_with_driver(pb, &t);
        EXPECT_EQ(t.iter, c.stop);
        EXPECT_EQ(t.reason, c.reason);
        EXPECT_EQ(slot(9), c.slot9);
    }
}

// Partial classification: observations 1 and 4 known in component 1, 3 and 6 in component 2;
// observation 7 has known 0 and observation 8 known 3 (above g), both unclassified.
Problem partially_classified() {
    Problem pb = two_groups();
    pb.known[0] = 1;
    pb.known[3] = 1;
    pb.known[2] = 2;
    pb.known[5] = 2;
    pb.known[6] = 0;
    pb.known[7] = 3;
    pb.tolrec[2] = 1e-3;
    return pb;
}

TEST(Loop, FinalPassRunsWithSlot9EqualToOne) {
    Problem pb = partially_classified();
    pb.slot12 = 5;
    pb.slot9 = 1;
    const State s = compare_with_driver(pb);
    EXPECT_EQ(s.slot12, 1);
    EXPECT_EQ(s.ier, 0);
    // The final E-step ran without classification: the classified rows hold posteriors now.
    EXPECT_GT(s.tau[at2(1, 2, pb.n)], 0.0);
    EXPECT_LT(s.tau[at2(1, 1, pb.n)], 1.0);
}

TEST(Loop, NoFinalPassWithSlot9OtherThanOne) {
    Problem pb = partially_classified();
    pb.slot12 = 5;
    pb.slot9 = 2;
    pb.tolrec[0] = 1e-3;
    const State s = compare_with_driver(pb);
    EXPECT_EQ(s.slot12, 5);
    for (int j : {1, 4}) {
        EXPECT_TRUE(SameBits(pb.wt[j - 1], s.tau[at2(j, 1, pb.n)])) << "observation " << j;
        EXPECT_TRUE(SameBits(0.0, s.tau[at2(j, 2, pb.n)])) << "observation " << j;
        EXPECT_EQ(s.label[j - 1], 1);
    }
    for (int j : {3, 6}) EXPECT_EQ(s.label[j - 1], 2) << "observation " << j;
    // Known 0 and known 3 are unclassified: their rows sum to their weights.
    for (int j : {7, 8}) EXPECT_LT(s.tau[at2(j, 1, pb.n)], pb.wt[j - 1]) << "observation " << j;
}

TEST(Loop, FinalPassStopsOnAStatusFromTheMainLoop) {
    // Component 2 has a proportion below the threshold and no classified observation: the first
    // M-step finds no weight for it (22). The final pass's E-step leaves 22 in place, so the pass
    // returns with store2_(12) = 0.
    Problem pb = partially_classified();
    for (std::int32_t& k : pb.known)
        if (k == 2) k = 1;
    pb.prop = {1.0, 1e-31};
    pb.slot12 = 1;
    pb.slot9 = 1;
    Trace t;
    const State s = compare_with_driver(pb, &t);
    EXPECT_EQ(t.reason, Stop::MStepFailure);
    EXPECT_EQ(t.iter, 1);
    EXPECT_EQ(s.ier, 22);
    EXPECT_EQ(s.slot12, 0);
}

TEST(Loop, StructuresHeldComponentAndThreads) {
    for (int ncov : {1, 3, 4}) {
        for (int fixnull : {0, 1}) {
            SCOPED_TRACE("ncov " + std::to_string(ncov) + " fixnull " + std::to_string(fixnull));
            Problem pb = with_limit(two_groups(), 6.0);
            pb.ncov = ncov;
            pb.fixnull = fixnull;
            compare_with_driver(pb);
        }
    }
    const std::int32_t four = 4, one = 1;
    setthreads_(&four);
    Problem pb = two_groups();
    pb.tolrec[0] = 1e-3;
    pb.slot7 = 1;
    compare_with_driver(pb);
    setthreads_(&one);
}

TEST(Loop, NoObservations) {
    // Empty loops: the E-step records 0, the M-step finds no weight (22).
    Problem pb = two_groups();
    pb.n = 0;
    pb.x.clear();
    pb.wt.clear();
    pb.known.clear();
    pb.tolrec[0] = 1e-3;
    Trace t;
    const State s = compare_with_driver(pb, &t);
    EXPECT_EQ(s.ier, 22);
    EXPECT_TRUE(SameBits(0.0, s.loglik));
}

TEST(Loop, RejectedComponentCountWritesNothing) {
    for (int g : {0, -3}) {
        SCOPED_TRACE("g " + std::to_string(g));
        Problem pb = two_groups();
        pb.slot12 = 1;
        pb.slot9 = 1;
        set_slots(pb);
        State s = start_state(pb);
        loop_(&pb.n, &pb.p, &g, pb.x.data(), s.mu.data(), s.sigmainv.data(), s.sigma.data(), s.dets.data(),
              s.prop.data(), &pb.ncov, &s.ier, &s.loglik, s.label.data(), pb.wt.data(), s.tau.data(), s.dof.data(),
              pb.known.data(), pb.tolrec, &pb.fixnull);
        EXPECT_EQ(s.ier, 1);
        EXPECT_TRUE(SameBits(kSentinel, s.loglik));
        EXPECT_TRUE(SameBits(std::vector<double>(s.tau.size(), kSentinel), s.tau));
        EXPECT_TRUE(SameInts(std::vector<std::int32_t>(s.label.size(), kIntSentinel), s.label));
        EXPECT_TRUE(parameters_equal_start(s, pb));
        EXPECT_EQ(slot(12), 1);
    }
}

struct PartCase {
    const char* name;
    int g;
    std::vector<double> tau;  // one row
    std::int32_t label;
};

TEST(Capart, MaximumRuleAndRowSumThreshold) {
    const std::vector<PartCase> rows = {
        {"clear_maximum", 3, {0.2, 0.1, 0.7}, 3},
        {"tie_2_3_goes_to_2", 3, {0.1, 0.45, 0.45}, 2},
        {"all_equal_goes_to_1", 3, {0.25, 0.25, 0.25}, 1},
        {"sum_9_9e-05_is_no_component", 2, {4.95e-05, 4.95e-05}, 0},
        {"sum_1e-4_keeps_its_maximum", 2, {4e-05, 6e-05}, 2},
        {"sum_equal_to_threshold_is_not_below", 1, {kRowSumThreshold}, 1},
        {"sum_just_below_threshold", 1, {std::nextafter(kRowSumThreshold, 0.0)}, 0},
        {"nan_first_entry_keeps_1", 3, {kNaN, 0.5, 0.7}, 1},
        {"nan_later_entry_never_replaces", 3, {0.2, kNaN, 0.1}, 1},
        {"negative_entries", 2, {-1.0, -2.0}, 0},
        {"zero_row", 2, {0.0, 0.0}, 0},
        {"single_component_weight_2", 1, {2.0}, 1},
    };
    for (const PartCase& c : rows) {
        SCOPED_TRACE(c.name);
        const int n = 1, p = -7;  // p is not read
        std::int32_t label = kIntSentinel;
        std::vector<double> csum(static_cast<std::size_t>(c.g), kSentinel);
        capart_(&n, &p, &c.g, c.tau.data(), &label, csum.data());
        EXPECT_EQ(label, c.label);
    }
}

TEST(Capart, ComponentSumsOverAWholeTable) {
    // Rows of the table above stacked into one tau(n, 3): csum(j) adds tau(i, j) over the rows the
    // maximum rule sends to j, including the rows whose sum is below the threshold.
    const int n = 6, g = 3, p = 2;
    const std::vector<double> rows[n] = {{0.2, 0.1, 0.7},  {0.1, 0.45, 0.45}, {4e-05, 2e-05, 3e-05},
                                         {kNaN, 0.5, 0.7}, {0.5, 0.25, 0.25}, {0.0, 0.0, 0.0}};
    std::vector<double> tau(static_cast<std::size_t>(n) * g);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= g; ++j) tau[at2(i, j, n)] = rows[i - 1][static_cast<std::size_t>(j - 1)];
    std::vector<std::int32_t> label(n, kIntSentinel);
    std::vector<double> csum(g, kSentinel);
    capart_(&n, &p, &g, tau.data(), label.data(), csum.data());
    EXPECT_TRUE(SameInts(std::vector<std::int32_t>{3, 2, 0, 1, 1, 0}, label));
    // Component 1: rows 3 (4e-05, label 0), 4 (NaN), 5 (0.5), 6 (0.0) -> NaN.
    EXPECT_TRUE(std::isnan(csum[0]));
    EXPECT_TRUE(SameBits(0.0 + 0.45, csum[1]));
    EXPECT_TRUE(SameBits(0.0 + 0.7, csum[2]));
    // Without the NaN row, component 1's sum is exact in row order.
    tau[at2(4, 1, n)] = 0.1;
    capart_(&n, &p, &g, tau.data(), label.data(), csum.data());
    EXPECT_TRUE(SameInts(std::vector<std::int32_t>{3, 2, 0, 3, 1, 0}, label));
    EXPECT_TRUE(SameBits(((0.0 + 4e-05) + 0.5) + 0.0, csum[0]));
    EXPECT_TRUE(SameBits((0.0 + 0.45), csum[1]));
    EXPECT_TRUE(SameBits((0.0 + 0.7) + 0.7, csum[2]));
}

TEST(Capart, SingleComponentAndNoComponents) {
    const int n = 4, p = 1, one = 1;
    const double tau[4] = {1.0, 5e-05, 1e-4, 0.0};
    std::int32_t label[4];
    double csum[1] = {kSentinel};
    capart_(&n, &p, &one, tau, label, csum);
    EXPECT_TRUE(SameInts(std::vector<std::int32_t>{1, 0, 1, 0}, std::vector<std::int32_t>(label, label + 4)));
    EXPECT_TRUE(SameBits(((1.0 + 5e-05) + 1e-4) + 0.0, csum[0]));
    // g of 0 or less: every label 0, csum not written.
    for (int g : {0, -2}) {
        std::int32_t labels[4] = {3, 3, 3, 3};
        double untouched[1] = {kSentinel};
        capart_(&n, &p, &g, tau, labels, untouched);
        EXPECT_TRUE(SameInts(std::vector<std::int32_t>(4, 0), std::vector<std::int32_t>(labels, labels + 4)));
        EXPECT_TRUE(SameBits(kSentinel, untouched[0]));
    }
}

}  // namespace
