// The fitting workflow at the edges: data at the ends of double precision, tiny weights, proportions
// that leave every row without density, a distance that overflows, sizes beyond memory, notes beyond
// their limit. Each case gets the status that says what happened, never a success with numbers that
// are not a fit (a log-likelihood of 0, an infinite variance, NaN posteriors).
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/hardening_support.hpp"
#include "workflow/workflow_support.hpp"

using fit_test::Fit;
using fit_test::Inputs;
using fit_test::Options;
using fit_test::RunFit;
using fit_test::Table;
using hardening_test::kInf;
using hardening_test::reset_control;

// The refusals of sizes beyond memory below rest on an allocation that fails: under
// AddressSanitizer it must return null as the C library's does, not end the process.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Two groups of normal rows in p variables, n rows, times scale.
Table TwoGroups(std::int32_t n, std::int32_t p, double scale = 1.0, std::uint32_t seed = 7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> z;
    Table t;
    t.n = n;
    t.p = p;
    t.x.resize(static_cast<std::size_t>(n) * p);
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t k = 1; k <= p; ++k) t.at(i, k) = (z(gen) + (2 * i > n ? 4.0 : 0.0)) * scale;
    return t;
}

bool AllFinite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// What a returned fit must be: parameters, posteriors and log-likelihoods that are numbers.
::testing::AssertionResult IsAFit(const Fit& f) {
    if (f.ier > 0) return ::testing::AssertionFailure() << "status " << f.ier;
    if (!AllFinite(f.mu) || !AllFinite(f.sigma) || !AllFinite(f.prop) || !AllFinite(f.tau))
        return ::testing::AssertionFailure() << "numbers that are not finite";
    if (!std::isfinite(f.loglik) || f.loglik == 0.0) return ::testing::AssertionFailure() << "loglik " << f.loglik;
    if (std::isnan(f.rinfo_at(MVMIX_RINFO_EXACT_LOGLIK)))
        return ::testing::AssertionFailure() << "exact loglik NaN";
    return ::testing::AssertionSuccess();
}

struct FitCase {
    const char* name;
    std::function<Table()> data;
    std::int32_t g, ncov;
    Options options;
    Inputs inputs;
    std::int32_t status;  // the status it now gets; 0 stands for a fit (0 or -101)
    int column = 0;       // MVMIX_INFO_COLUMN of a 109
};

Options MaxIter(std::int32_t it) { return Options{}.set(MVMIX_IOPT_MAX_ITER, it); }

// Three rows, the last one's second variable huge: its squared deviations overflow.
Table HugeCell(double v) {
    Table t = TwoGroups(3, 2);
    t.at(3, 2) = v;
    return t;
}

TEST(WorkflowEdges, Fit) {
    const FitCase cases[] = {
        // Formerly status 0 with a log-likelihood of 0, an infinite variance and NaN posteriors.
        {"g = 1, structure 3, max_iter 1, a cell of 1e155",
         [] { return HugeCell(1e155); },
         1,
         3,
         MaxIter(1),
         {},
         109,
         2},
        {"g = 1, structure 4, max_iter 1, a cell of 1e155",
         [] { return HugeCell(1e155); },
         1,
         4,
         MaxIter(1),
         {},
         109,
         2},
        {"g = 1, structure 3, a cell of 1e300", [] { return HugeCell(1e300); }, 1, 3, {}, {}, 109, 2},
        {"g = 1, structure 4, data units, a cell of 1e155",
         [] { return HugeCell(1e155); },
         1,
         4,
         MaxIter(1).set(MVMIX_IOPT_SCALE, 1),
         {},
         109,
         2},
        // The variance of a cell of 1e155 among 100 rows is about 1e308: it can be written.
        {"g = 1, structure 4, a cell of 1e155 among 100 rows",
         [] {
             Table t = TwoGroups(100, 2);
             t.at(50, 1) = 1e155;
             return t;
         },
         1,
         4,
         {},
         {},
         0},
        // Formerly "no start succeeded": the standardisation's own sums overflowed or underflowed.
        {"data scaled by 1e153", [] { return TwoGroups(200, 2, 1e153); }, 2, 2, {}, {}, 0},
        {"data scaled by 1e-150", [] { return TwoGroups(200, 2, 1e-150); }, 2, 2, {}, {}, 0},
        {"data scaled by 1e-200: variances below the doubles",
         [] { return TwoGroups(200, 2, 1e-200); },
         2,
         2,
         {},
         {},
         109,
         1},
        {"data scaled by 1e200: variances beyond the doubles",
         [] { return TwoGroups(200, 2, 1e200); },
         2,
         2,
         {},
         {},
         109,
         1},
        {"data scaled by 1e153 in data units",
         [] { return TwoGroups(200, 2, 1e153); },
         2,
         2,
         Options{}.set(MVMIX_IOPT_SCALE, 1),
         {},
         109,
         1},
        {"data scaled by 1e-200 in data units",
         [] { return TwoGroups(200, 2, 1e-200); },
         2,
         2,
         Options{}.set(MVMIX_IOPT_SCALE, 1),
         {},
         109,
         1},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_control();
        const Table t = c.data();
        const Fit f = RunFit(t, c.g, c.ncov, c.options, c.inputs);
        if (c.status == 0) {
            EXPECT_TRUE(IsAFit(f));
        } else {
            EXPECT_EQ(f.ier, c.status);
            EXPECT_EQ(f.info_at(MVMIX_INFO_COLUMN), c.column);
            EXPECT_TRUE(std::isnan(f.loglik) && std::isnan(f.aic) && std::isnan(f.bic));
            // Nothing but info, rinfo and ier is written.
            for (double v : f.mu) EXPECT_TRUE(std::isnan(v));
            for (std::int32_t l : f.label) EXPECT_EQ(l, -7);
        }
    }
    reset_control();
}

// Data scaled by 1e153 give the fit of the unscaled data, scaled: the standardised coordinates are
// the same up to rounding.
TEST(WorkflowEdges, ScaledDataGiveTheScaledFit) {
    const Table one = TwoGroups(200, 2);
    const Fit ref = RunFit(one, 2, 2);
    ASSERT_LE(ref.ier, 0);
    for (double scale : {1e153, 1e-150}) {
        SCOPED_TRACE(scale);
        Table t = one;
        for (double& v : t.x) v *= scale;
        const Fit f = RunFit(t, 2, 2);
        ASSERT_TRUE(IsAFit(f));
        for (std::size_t q = 0; q < ref.mu.size(); ++q)
            EXPECT_NEAR(f.mu[q] / scale, ref.mu[q], 1e-8 * (1 + std::fabs(ref.mu[q])));
        for (std::size_t q = 0; q < ref.sigma.size(); ++q)
            EXPECT_NEAR(f.sigma[q] / scale / scale, ref.sigma[q], 1e-8 * (1 + std::fabs(ref.sigma[q])));
        for (std::size_t q = 0; q < ref.prop.size(); ++q) EXPECT_NEAR(f.prop[q], ref.prop[q], 1e-10);
        // The log-likelihood moves by n p log(scale).
        EXPECT_NEAR(f.loglik - ref.loglik, -200.0 * 2.0 * std::log(scale), 1e-6 * std::fabs(f.loglik));
        EXPECT_EQ(f.label, ref.label);
    }
}

// Subnormal weights: formerly status 0 with means shifted by 0.06 (the products of the steps lost
// their digits). Now the fit of any constant multiple of the weights: the same parameters, labels 0
// (every row's weight is below 1e-4) and the posteriors and log-likelihood in the caller's units.
TEST(WorkflowEdges, SubnormalWeightsGiveTheFitOfTheirRatios) {
    const Table t = TwoGroups(120, 2);
    Inputs ratios, tiny;
    for (std::int32_t i = 0; i < t.n; ++i) {
        const double r = 1.0 + i % 3;
        ratios.wt.push_back(r);
        tiny.wt.push_back(r * std::numeric_limits<double>::denorm_min());
    }
    const Options o = Options{}.set(MVMIX_IOPT_WEIGHTS, 1);
    for (std::int32_t ncov : {2, 4}) {
        SCOPED_TRACE("structure " + std::to_string(ncov));
        const Fit ref = RunFit(t, 2, ncov, o, ratios), f = RunFit(t, 2, ncov, o, tiny);
        ASSERT_LE(ref.ier, 0);
        ASSERT_EQ(f.ier, ref.ier);
        EXPECT_TRUE(mvmix_test::SameBits(ref.mu, f.mu));
        EXPECT_TRUE(mvmix_test::SameBits(ref.sigma, f.sigma));
        EXPECT_TRUE(mvmix_test::SameBits(ref.prop, f.prop));
        for (std::int32_t l : f.label) EXPECT_EQ(l, 0);
        // tau and loglik scale with the weights (down to subnormal numbers, whose digits are few).
        const double unit = std::numeric_limits<double>::denorm_min();
        EXPECT_NEAR(f.loglik, ref.loglik * unit, std::fabs(ref.loglik * unit) * 1e-2 + 4 * unit);
        for (std::size_t q = 0; q < f.tau.size(); ++q) EXPECT_NEAR(f.tau[q], ref.tau[q] * unit, 2 * unit);
    }
}

// Sizes first: n = 3 rows of 2^20 variables cannot hold the parameters of a fit (2^40 covariance
// elements), and the call says so at once, before the O(n p^2) check of duplicated columns.
TEST(WorkflowEdges, HugeOrderIsRefusedAtOnce) {
    Table t;
    t.n = 3;
    t.p = 1 << 20;
    t.x.assign(static_cast<std::size_t>(t.n) * t.p, 1.0);
    for (std::size_t q = 0; q < t.x.size(); ++q) t.x[q] = static_cast<double>(q % 3);  // equal columns
    // The outputs of such a fit would not fit in memory either: a refused call writes none of them
    // (info, rinfo and the scalars only), so small stand-ins are passed for mu, sigma and tau.
    const std::int32_t g = 1, ncov = 2, seed = 1, threads = 1;
    std::vector<double> wt(3, 1.0), dof(1, 0.0), ropt(MVMIX_NROPT, 0.0), rinfo(MVMIX_NRINFO), stand_in(8, 5.0);
    std::vector<std::int32_t> known(3, -1), iopt(MVMIX_NIOPT, 0), label(3, -7), info(MVMIX_NINFO);
    double loglik = 0, aic = 0, bic = 0;
    std::int32_t ier = -1;
    const auto start = std::chrono::steady_clock::now();
    mvfit_(t.x.data(), &t.n, &t.p, &g, &ncov, wt.data(), known.data(), dof.data(), &seed, &threads, iopt.data(),
           ropt.data(), stand_in.data(), stand_in.data(), stand_in.data(), stand_in.data(), label.data(), &loglik,
           &aic, &bic, info.data(), rinfo.data(), &ier);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ier, 1);
    EXPECT_EQ(info[MVMIX_INFO_ARGUMENT - 1], 0);
    EXPECT_LT(took, 1.0);
    for (double v : stand_in) EXPECT_EQ(v, 5.0);
    for (std::int32_t l : label) EXPECT_EQ(l, -7);
}

TEST(WorkflowEdges, HugeOrderIsRefusedAtOnceByTheModelChoice) {
    const std::int32_t n = 3, p = 1 << 20, ng = 1, nncov = 2, seed = 1, threads = 1;
    std::vector<double> x(static_cast<std::size_t>(n) * p);
    for (std::size_t q = 0; q < x.size(); ++q) x[q] = static_cast<double>(q % 3);
    const std::int32_t gs[1] = {1}, ncovs[2] = {2, 4};
    std::vector<double> wt(3, 1.0), dof(1, 0.0), ropt(MVMIX_NROPT, 0.0), bictab(2, 5.0), lltab(2, 5.0),
        rinfo(MVMIX_NRINFO);
    std::vector<std::int32_t> known(3, -1), iopt(MVMIX_NIOPT, 0), sttab(2, 5), label(3), info(MVMIX_NINFO);
    std::int32_t ib = -1, jb = -1, ier = -1;
    double loglik = 0, aic = 0, bic = 0, mu = 0, sigma = 0, prop = 0, tau[3];
    const auto start = std::chrono::steady_clock::now();
    mvselect_(x.data(), &n, &p, gs, &ng, ncovs, &nncov, wt.data(), known.data(), dof.data(), &seed, &threads,
              iopt.data(), ropt.data(), bictab.data(), lltab.data(), sttab.data(), &ib, &jb, &mu, &sigma, &prop,
              tau, label.data(), &loglik, &aic, &bic, info.data(), rinfo.data(), &ier);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ier, 1);
    EXPECT_LT(took, 1.0);
    for (int q = 0; q < 2; ++q) {
        EXPECT_TRUE(std::isnan(bictab[static_cast<std::size_t>(q)]) &&
                    std::isnan(lltab[static_cast<std::size_t>(q)]));
        EXPECT_EQ(sttab[static_cast<std::size_t>(q)], 1);
    }
}

// mvpredict_ on given parameters.
struct Prediction {
    std::vector<double> tau, logdens, rinfo;
    std::vector<std::int32_t> label, info;
    double loglik = 0.0;
    std::int32_t ier = -7;
};

Prediction Predict(const Table& t, const Fit& m, const std::vector<double>& prop, std::int32_t floor = 0) {
    Prediction r;
    const std::int32_t g = m.g, threads = 1;
    r.tau.assign(static_cast<std::size_t>(t.n) * g, 0.0);
    r.logdens.assign(static_cast<std::size_t>(t.n), 0.0);
    r.rinfo.assign(MVMIX_NRINFO, 0.0);
    r.label.assign(static_cast<std::size_t>(t.n), 0);
    r.info.assign(MVMIX_NINFO, 0);
    std::vector<std::int32_t> iopt(MVMIX_NIOPT, 0);
    iopt[MVMIX_IOPT_FLOOR - 1] = floor;
    mvpredict_(t.x.data(), &t.n, &t.p, &g, m.mu.data(), m.sigma.data(), prop.data(), nullptr, &threads,
               iopt.data(), r.tau.data(), r.label.data(), r.logdens.data(), &r.loglik, r.info.data(),
               r.rinfo.data(), &r.ier);
    return r;
}

TEST(WorkflowEdges, Predict) {
    const Table t = TwoGroups(100, 2);
    const Fit m = RunFit(t, 2, 2);
    ASSERT_LE(m.ier, 0);
    struct Case {
        const char* name;
        std::function<void(Table&, std::vector<double>&)> change;
        std::int32_t status;
    };
    const Case cases[] = {
        // Formerly status 0 with a NaN exact log-likelihood (or, with infinities of both signs in the
        // distance, NaN posteriors and the row left out): the row's squared distance is beyond the
        // doubles.
        {"a row at 1e154", [](Table& x, std::vector<double>&) { x.at(4, 1) = x.at(4, 2) = 1e154; }, 109},
        {"a row at 1e160", [](Table& x, std::vector<double>&) { x.at(4, 1) = x.at(4, 2) = 1e160; }, 109},
        {"a row at -1e160, 1e160", [](Table& x, std::vector<double>&) { x.at(4, 1) = -(x.at(4, 2) = 1e160); },
         109},
        // Its distance still a number: the row is far, with its true log density (about -1e300)
        // and the posterior of its nearest component (those of the floor: MVMIX_IOPT_FLOOR, below).
        {"a row at 1e150", [](Table& x, std::vector<double>&) { x.at(4, 1) = x.at(4, 2) = 1e150; }, 0},
        // Formerly a log-likelihood of 0 with status 0: no row has a density.
        {"every proportion 0", [](Table&, std::vector<double>& p) { p.assign(p.size(), 0.0); }, 1},
        {"every proportion at the threshold",
         [](Table&, std::vector<double>& p) { p.assign(p.size(), 1.0000000031710769e-30); }, 1},
        {"one proportion above the threshold",
         [](Table&, std::vector<double>& p) {
             p = {0.0, 1e-20};
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table x = t;
        std::vector<double> prop = m.prop;
        c.change(x, prop);
        const Prediction r = Predict(x, m, prop);
        EXPECT_EQ(r.ier, c.status);
        if (c.status == 1) {
            EXPECT_EQ(r.info[MVMIX_INFO_ARGUMENT - 1], 7);
            EXPECT_TRUE(std::isnan(r.loglik));
        } else if (c.status != 109) {
            EXPECT_TRUE(std::isfinite(r.loglik));
            EXPECT_TRUE(std::isfinite(r.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1]));
            for (double v : r.tau) EXPECT_TRUE(std::isfinite(v));
        }
        if (c.status == 109) {
            EXPECT_EQ(r.info[MVMIX_INFO_ROW - 1], 4);
            EXPECT_TRUE(std::isnan(r.loglik));
            continue;
        }
        EXPECT_EQ(r.info[MVMIX_INFO_FLOORED - 1], 0);
    }
    // The far row under the floor of estep_: the floor's log density and proportions as posteriors,
    // the warning and the row counted; without it, the true log density and the nearest component.
    Table x = t;
    x.at(4, 1) = x.at(4, 2) = 1e150;
    const Prediction floored = Predict(x, m, m.prop, 1), exact = Predict(x, m, m.prop, 0);
    EXPECT_EQ(floored.ier, -101);
    EXPECT_EQ(floored.info[MVMIX_INFO_FLOORED - 1], 1);
    EXPECT_NEAR(floored.tau[3], m.prop[0], 1e-12);
    EXPECT_EQ(exact.ier, 0);
    EXPECT_LT(exact.logdens[3], -1e299);
    EXPECT_EQ(exact.loglik, exact.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1]);
    EXPECT_EQ(floored.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1], exact.loglik);
    // So far out the component of the smaller Mahalanobis distance takes the row whole.
    EXPECT_GT(std::max(exact.tau[3], exact.tau[3 + static_cast<std::size_t>(t.n)]), 0.99);
}

// Notes beyond their limit of 1048576 characters: cut after the last whole line that fits, the
// counts going on. Every start of a fit to rows on a line fails in its estimates, with a note of
// about 100 characters, so 20000 starts give about 2 MB of lines.
TEST(WorkflowEdges, NotesAreCutAtALineEnd) {
    Table t = TwoGroups(8, 2);
    for (std::int32_t i = 1; i <= t.n; ++i) t.at(i, 2) = 2.0 * t.at(i, 1);
    const std::int32_t starts = 20000;
    const Fit f = RunFit(t, 2, 2, Options{}.set(MVMIX_IOPT_STARTS, starts).set(MVMIX_IOPT_START_ITER, 1));
    EXPECT_EQ(f.ier, MVMIX_FIT_NO_START);
    const fit_test::Notes n = fit_test::ReadNotes();
    EXPECT_EQ(n.count(MVMIX_NOTE_INVERSION) + n.count(MVMIX_NOTE_FAILED_START), starts);
    ASSERT_GT(n.text.size(), 1048576u - 200u);
    ASSERT_LE(n.text.size(), 1048576u);
    EXPECT_EQ(n.text.back(), '\n');
    // Only whole lines of the notes.
    std::size_t from = 0, lines = 0;
    while (from < n.text.size()) {
        const std::size_t end = n.text.find('\n', from);
        ASSERT_NE(end, std::string::npos);
        const std::string line = n.text.substr(from, end - from);
        const bool set_aside = line.rfind("   Start ", 0) == 0 && line.size() > 22 &&
                               line.substr(line.size() - 22) == "the start is set aside";
        const bool repaired = line.rfind("   Start ", 0) == 0 &&
                              line.find(": its grouping was repaired: component ") != std::string::npos &&
                              line.find(" rows were moved to it from larger groups") != std::string::npos;
        ASSERT_TRUE(set_aside || repaired) << "line " << lines + 1 << ": \"" << line << "\"";
        from = end + 1;
        ++lines;
    }
}

}  // namespace
