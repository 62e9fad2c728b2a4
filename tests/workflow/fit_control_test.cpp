// Starting points of the fit (the kinds of MVMIX_IOPT_INIT and mvfitfrom_'s given starts) and the
// progress function with its stop.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "workflow/workflow_support.hpp"

using namespace fit_test;

namespace {

// scikit-learn's largest log-likelihood of iris, g = 3, full matrices (with pi in single precision).
constexpr double kIrisBest = -180.1855;

struct FromArgs {
    std::int32_t kind = MVMIX_START_PARAMETERS;
    std::vector<std::int32_t> label;
    std::vector<double> tau, mu, sigma, prop;
};

Fit RunFrom(const Table& t, std::int32_t g, std::int32_t ncov, const FromArgs& a, const Options& o = Options{},
            std::int32_t threads = 1) {
    Fit f;
    f.g = g;
    const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p),
                      gg = static_cast<std::size_t>(g);
    f.mu.assign(gg * p, kNaN);
    f.sigma.assign(gg * p * p, kNaN);
    f.prop.assign(gg, kNaN);
    f.tau.assign(n * gg, kNaN);
    f.label.assign(n, -7);
    std::vector<double> wt(n, 1.0), dof(gg, 0.0);
    std::vector<std::int32_t> known(n, -1);
    auto or_zeros = [](const auto& v, std::size_t size) {
        auto w = v;
        if (w.empty()) w.resize(size);
        return w;
    };
    const auto label = or_zeros(a.label, n);
    const auto tau = or_zeros(a.tau, n * gg), mu = or_zeros(a.mu, gg * p), sigma = or_zeros(a.sigma, gg * p * p),
               prop = or_zeros(a.prop, gg);
    mvfitfrom_(t.x.data(), &t.n, &t.p, &g, &ncov, wt.data(), known.data(), dof.data(), &threads, o.iopt.data(),
               o.ropt.data(), &a.kind, label.data(), tau.data(), mu.data(), sigma.data(), prop.data(), f.mu.data(),
               f.sigma.data(), f.prop.data(), f.tau.data(), f.label.data(), &f.loglik, &f.aic, &f.bic,
               f.info.data(), f.rinfo.data(), &f.ier);
    return f;
}

// A progress function that records its calls and stops at a chosen one.
struct Recorder {
    std::vector<std::int32_t> kinds, done;
    std::vector<std::thread::id> threads;
    int stop_at = -1;  // the 1-based call that answers nonzero; -1 never
    static int call(std::int32_t kind, std::int32_t d, std::int32_t, double, void* data) {
        auto* r = static_cast<Recorder*>(data);
        r->kinds.push_back(kind);
        r->done.push_back(d);
        r->threads.push_back(std::this_thread::get_id());
        return static_cast<int>(r->kinds.size()) == r->stop_at ? 1 : 0;
    }
    int count(std::int32_t kind) const {
        int c = 0;
        for (auto k : kinds) c += k == kind;
        return c;
    }
};

// Removes the progress function when a test ends, whatever it does.
struct ProgressScope {
    explicit ProgressScope(Recorder& r) { mvsetprogress_(&Recorder::call, &r); }
    ~ProgressScope() { mvsetprogress_(nullptr, nullptr); }
};

}  // namespace

TEST(FitControl, EveryKindOfStartFitsIrisAndIsTheSameOnEveryThreadCount) {
    const Table iris = ReadData("iris");
    for (std::int32_t kind :
         {MVMIX_INIT_KMEANS, MVMIX_INIT_KMEANSPP, MVMIX_INIT_RANDOM_POSTERIORS, MVMIX_INIT_RANDOM_ROWS}) {
        SCOPED_TRACE(kind);
        Options o;
        // Twenty starts of the kind (a 0 count would be the sized search, which stops once two agree).
        o.set(MVMIX_IOPT_INIT, kind).set(MVMIX_IOPT_STARTS, 20);
        Inputs in;
        const Fit one = RunFit(iris, 3, 2, o, in);
        ASSERT_EQ(one.ier, 0);
        // Random posteriors start every component near the grand mean: EM from them ends in a
        // lower maximum on iris (as scikit-learn's 'random' does).
        if (kind != MVMIX_INIT_RANDOM_POSTERIORS) EXPECT_GE(one.loglik, kIrisBest);
        EXPECT_EQ(one.info_at(MVMIX_INFO_STARTS), 20);
        in.threads = 3;
        Fit many = RunFit(iris, 3, 2, o, in);
        many.info[MVMIX_INFO_THREADS - 1] = one.info_at(MVMIX_INFO_THREADS);
        EXPECT_TRUE(SameFit(one, many));
        // The kinds differ from one another and from the default search.
        EXPECT_NE(one.rinfo_at(MVMIX_RINFO_START_LOGLIK), RunFit(iris, 3, 2).rinfo_at(MVMIX_RINFO_START_LOGLIK));
    }
    Options bad;
    bad.set(MVMIX_IOPT_INIT, 5);
    const Fit refused = RunFit(iris, 3, 2, bad);
    EXPECT_EQ(refused.ier, MVMIX_FIT_BAD_ARGUMENT);
    EXPECT_EQ(refused.info_at(MVMIX_INFO_OPTION), MVMIX_IOPT_INIT);
}

// Random posteriors have defaults of their own: under the default count every one of 60000 / m
// starts runs (400 on iris's 150 rows), each short EM to 1e-6 with up to 1000 iterations, and
// they then reach iris's largest maximum; entries given explicitly are used as they stand.
TEST(FitControl, RandomPosteriorsRunTheirOwnDefaultSearch) {
    const Table iris = ReadData("iris");
    Options o;
    o.set(MVMIX_IOPT_INIT, MVMIX_INIT_RANDOM_POSTERIORS);
    for (std::int32_t seed : {0, 3}) {
        SCOPED_TRACE(seed);
        Inputs in;
        in.seed = seed;
        const Fit f = RunFit(iris, 3, 2, o, in);
        ASSERT_EQ(f.ier, 0);
        EXPECT_EQ(f.info_at(MVMIX_INFO_STARTS), 400);
        EXPECT_GE(f.loglik, kIrisBest);
        Options spelled = o;
        spelled.set(MVMIX_IOPT_STARTS, 400).set(MVMIX_IOPT_START_ITER, 1000).real(MVMIX_ROPT_START_TOL, 1e-6);
        Fit same = RunFit(iris, 3, 2, spelled, in);
        EXPECT_TRUE(SameFit(f, same));
        Options loose = o;
        loose.set(MVMIX_IOPT_START_ITER, 20).real(MVMIX_ROPT_START_TOL, 1e-4);
        EXPECT_NE(RunFit(iris, 3, 2, loose, in).rinfo_at(MVMIX_RINFO_START_LOGLIK),
                  f.rinfo_at(MVMIX_RINFO_START_LOGLIK));
    }
}

TEST(FitControl, GivenStartsGoStraightToTheFinalFit) {
    const Table iris = ReadData("iris");
    const Fit best = RunFit(iris, 3, 2);
    ASSERT_EQ(best.ier, 0);
    const FromArgs params{MVMIX_START_PARAMETERS, {}, {}, best.mu, best.sigma, best.prop};
    // One E-step: the given parameters' own log-likelihood, and no M-step.
    Options one;
    one.set(MVMIX_IOPT_MAX_ITER, 1);
    const Fit e = RunFrom(iris, 3, 2, params, one);
    ASSERT_EQ(e.ier, 0);
    EXPECT_EQ(e.info_at(MVMIX_INFO_ITERATIONS), 1);
    EXPECT_EQ(e.info_at(MVMIX_INFO_STARTS), 0);
    EXPECT_EQ(e.info_at(MVMIX_INFO_BEST), 0);
    EXPECT_TRUE(std::isnan(e.rinfo_at(MVMIX_RINFO_START_LOGLIK)));
    EXPECT_NEAR(e.loglik, best.loglik, 1e-9);
    for (std::size_t q = 0; q < best.mu.size(); ++q)
        EXPECT_NEAR(e.mu[q], best.mu[q], 1e-12 * (1 + std::fabs(best.mu[q])));
    // From a grouping, posteriors or parameters of the optimum: the optimum again.
    const FromArgs grouping{MVMIX_START_GROUPING, best.label, {}, {}, {}, {}};
    const FromArgs posteriors{MVMIX_START_POSTERIORS, {}, best.tau, {}, {}, {}};
    for (const FromArgs* a : {&params, &grouping, &posteriors}) {
        SCOPED_TRACE(a->kind);
        const Fit f = RunFrom(iris, 3, 2, *a);
        ASSERT_EQ(f.ier, 0);
        EXPECT_NEAR(f.loglik, best.loglik, 1e-6);
        EXPECT_GT(f.info_at(MVMIX_INFO_ITERATIONS), 1);
    }
    // Proportions are divided by their sum; a shared structure takes component 1's matrix.
    FromArgs scaled = params;
    for (double& v : scaled.prop) v = v * 4.0;
    EXPECT_NEAR(RunFrom(iris, 3, 2, scaled, one).loglik, e.loglik, 1e-9);
    EXPECT_EQ(RunFrom(iris, 3, 1, params).ier, 0);
}

// A grouping with rows in no group, or posteriors whose rows do not sum to 1, gives a start whose
// proportions are divided by their sum, as given proportions are: the fit of one E-step (which
// returns the start) is a mixture, and posteriors scaled by one factor in every row, or grouped rows
// with others left out, give the start of the same proportions.
TEST(FitControl, TheStartOfAGroupingOrOfPosteriorsIsAMixture) {
    const Table iris = ReadData("iris");
    const Fit best = RunFit(iris, 3, 2);
    ASSERT_EQ(best.ier, 0);
    Options one;
    one.set(MVMIX_IOPT_MAX_ITER, 1);
    std::vector<double> triple = best.tau, uneven = best.tau;
    for (double& v : triple) v = v * 3.0;
    for (std::size_t q = 0; q < 150; ++q) uneven[q] = uneven[q] * 0.25;  // component 1's column
    std::vector<std::int32_t> some = best.label;
    for (std::size_t j = 0; j < some.size(); j += 3) some[j] = 0;
    struct Case {
        const char* name;
        FromArgs a, same;  // same: a start of the same proportions
    };
    const std::vector<Case> cases = {
        {"posteriors times 3",
         {MVMIX_START_POSTERIORS, {}, triple, {}, {}, {}},
         {MVMIX_START_POSTERIORS, {}, best.tau, {}, {}, {}}},
        {"component 1's posteriors times 1/4", {MVMIX_START_POSTERIORS, {}, uneven, {}, {}, {}}, {}},
        {"a third of the rows in no group", {MVMIX_START_GROUPING, some, {}, {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fit f = RunFrom(iris, 3, 2, c.a, one);
        ASSERT_EQ(f.ier, 0);
        double sum = 0.0;
        for (double v : f.prop) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-14);
        // Its log-likelihood is that of the mixture it returns, as mvpredict_ scores it.
        std::vector<double> tau(150 * 3), logdens(150), dof(3, 0.0), rinfo(MVMIX_NRINFO);
        std::vector<std::int32_t> label(150), info(MVMIX_NINFO), iopt(MVMIX_NIOPT, 0);
        const std::int32_t g = 3, threads = 1;
        double loglik = kNaN;
        std::int32_t ier = -1;
        mvpredict_(iris.x.data(), &iris.n, &iris.p, &g, f.mu.data(), f.sigma.data(), f.prop.data(), dof.data(),
                   &threads, iopt.data(), tau.data(), label.data(), logdens.data(), &loglik, info.data(),
                   rinfo.data(), &ier);
        ASSERT_EQ(ier, 0);
        EXPECT_NEAR(f.loglik, loglik, 1e-9 * std::fabs(loglik));
        if (c.same.kind == MVMIX_START_POSTERIORS) {
            const Fit s = RunFrom(iris, 3, 2, c.same, one);
            for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(f.prop[i], s.prop[i], 1e-15);
            EXPECT_NEAR(f.loglik, s.loglik, 1e-9 * std::fabs(s.loglik));
        }
    }
}

TEST(FitControl, GivenStartsAreChecked) {
    const Table iris = ReadData("iris");
    const Fit best = RunFit(iris, 3, 2);
    struct Case {
        const char* name;
        FromArgs a;
        std::int32_t ier, argument, row;
    };
    std::vector<std::int32_t> far = best.label;
    far[9] = 4;
    std::vector<double> negative = best.tau;
    negative[4] = -0.5;
    std::vector<double> nonfinite = best.mu;
    nonfinite[2] = kNaN;
    std::vector<double> singular = best.sigma;
    for (std::size_t q = 1; q < singular.size(); q += 3) singular[q] = 0.0;  // component 2's matrix all 0
    std::vector<double> none(3, 0.0);
    const std::vector<Case> cases = {
        {"no such kind", {7, {}, {}, {}, {}, {}}, MVMIX_FIT_BAD_ARGUMENT, 12, 0},
        {"a label above g", {MVMIX_START_GROUPING, far, {}, {}, {}, {}}, MVMIX_FIT_BAD_ARGUMENT, 13, 10},
        {"a negative posterior",
         {MVMIX_START_POSTERIORS, {}, negative, {}, {}, {}},
         MVMIX_FIT_BAD_ARGUMENT,
         14,
         5},
        {"a mean not finite",
         {MVMIX_START_PARAMETERS, {}, {}, nonfinite, best.sigma, best.prop},
         MVMIX_FIT_BAD_ARGUMENT,
         15,
         0},
        {"no proportion",
         {MVMIX_START_PARAMETERS, {}, {}, best.mu, best.sigma, none},
         MVMIX_FIT_BAD_ARGUMENT,
         17,
         0},
        {"a matrix that cannot be inverted",
         {MVMIX_START_PARAMETERS, {}, {}, best.mu, singular, best.prop},
         MVMIX_FIT_BAD_MODEL,
         0,
         0},
        {"an empty group",
         {MVMIX_START_GROUPING, std::vector<std::int32_t>(150, 1), {}, {}, {}, {}},
         MVMIX_FIT_FINAL_FAILED,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fit f = RunFrom(iris, 3, 2, c.a);
        EXPECT_EQ(f.ier, c.ier);
        EXPECT_EQ(f.info_at(MVMIX_INFO_ARGUMENT), c.argument);
        EXPECT_EQ(f.info_at(MVMIX_INFO_ROW), c.row);
        EXPECT_TRUE(std::isnan(f.loglik));
        EXPECT_TRUE(std::isnan(f.mu[0])) << "nothing written";
        if (c.ier == MVMIX_FIT_BAD_MODEL) EXPECT_EQ(f.info_at(MVMIX_INFO_COMPONENT), 2);
    }
}

TEST(FitControl, ProgressIsReportedOnTheCallingThread) {
    const Table iris = ReadData("iris");
    const Fit quiet = RunFit(iris, 3, 2);
    Recorder r;
    Fit f;
    {
        const ProgressScope scope(r);
        Inputs in;
        in.threads = 4;
        f = RunFit(iris, 3, 2, Options{}, in);
    }
    ASSERT_EQ(f.ier, 0);
    f.info[MVMIX_INFO_THREADS - 1] = quiet.info_at(MVMIX_INFO_THREADS);
    EXPECT_TRUE(SameFit(quiet, f)) << "the progress function changes nothing";
    EXPECT_GE(r.count(MVMIX_PROGRESS_STARTS), 1);
    EXPECT_EQ(r.count(MVMIX_PROGRESS_ITERATIONS), f.info_at(MVMIX_INFO_ITERATIONS));
    for (auto id : r.threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Iterations are counted 1, 2, ... in order.
    std::int32_t last = 0;
    for (std::size_t k = 0; k < r.kinds.size(); ++k)
        if (r.kinds[k] == MVMIX_PROGRESS_ITERATIONS) EXPECT_EQ(r.done[k], ++last);
    // Removed, it is not called again.
    const std::size_t calls = r.kinds.size();
    RunFit(iris, 3, 2);
    EXPECT_EQ(r.kinds.size(), calls);
}

TEST(FitControl, AStopLeavesTheOutputsAloneAndTheNextCallFits) {
    const Table iris = ReadData("iris");
    // The second report of the final EM's iterations, in a run without a stop.
    int in_final = 0;
    {
        Recorder all;
        {
            const ProgressScope scope(all);
            ASSERT_EQ(RunFit(iris, 3, 2).ier, 0);
        }
        int iterations = 0;
        for (std::size_t k = 0; k < all.kinds.size() && in_final == 0; ++k)
            if (all.kinds[k] == MVMIX_PROGRESS_ITERATIONS && ++iterations == 2) in_final = static_cast<int>(k) + 1;
        ASSERT_GT(in_final, 2);
    }
    for (int stop_at : {1, in_final}) {  // in the starts, in the final EM
        SCOPED_TRACE(stop_at);
        Recorder r;
        r.stop_at = stop_at;
        Fit f;
        {
            const ProgressScope scope(r);
            f = RunFit(iris, 3, 2);
        }
        EXPECT_EQ(f.ier, MVMIX_FIT_INTERRUPTED);
        EXPECT_EQ(static_cast<int>(r.kinds.size()), stop_at) << "no call after the stop";
        EXPECT_TRUE(std::isnan(f.loglik) && std::isnan(f.bic));
        EXPECT_TRUE(std::isnan(f.mu[0]) && std::isnan(f.tau[0]) && f.label[0] == -7);
    }
    // The grid: the first cell fitted, the rest not.
    const std::int32_t gs[3] = {1, 2, 3}, ncovs[1] = {2}, ng = 3, nncov = 1, seed = 1, threads = 1;
    std::vector<double> wt(150, 1.0), dof(3, 0.0), bictab(3), lltab(3), mu(3 * 4, kNaN), sigma(3 * 16, kNaN),
        prop(3), tau(150 * 3, kNaN);
    std::vector<std::int32_t> known(150, -1), sttab(3), label(150, -7), info(MVMIX_NINFO);
    std::vector<double> rinfo(MVMIX_NRINFO);
    std::array<std::int32_t, MVMIX_NIOPT> iopt{};
    std::array<double, MVMIX_NROPT> ropt{};
    std::int32_t ib = -1, jb = -1, ier = -1;
    double ll = 0, aic = 0, bic = 0;
    struct StopAtCell {
        static int call(std::int32_t kind, std::int32_t, std::int32_t, double, void*) {
            return kind == MVMIX_PROGRESS_CELLS ? 1 : 0;
        }
    };
    mvsetprogress_(&StopAtCell::call, nullptr);
    mvselect_(iris.x.data(), &iris.n, &iris.p, gs, &ng, ncovs, &nncov, wt.data(), known.data(), dof.data(), &seed,
              &threads, iopt.data(), ropt.data(), bictab.data(), lltab.data(), sttab.data(), &ib, &jb, mu.data(),
              sigma.data(), prop.data(), tau.data(), label.data(), &ll, &aic, &bic, info.data(), rinfo.data(),
              &ier);
    mvsetprogress_(nullptr, nullptr);
    EXPECT_EQ(ier, MVMIX_FIT_INTERRUPTED);
    EXPECT_EQ(sttab[0], 0);
    EXPECT_TRUE(std::isfinite(bictab[0]));
    EXPECT_EQ(sttab[1], MVMIX_FIT_INTERRUPTED);
    EXPECT_EQ(sttab[2], MVMIX_FIT_INTERRUPTED);
    EXPECT_TRUE(std::isnan(bictab[2]));
    EXPECT_EQ(ib, 0);
    EXPECT_TRUE(std::isnan(sigma[0]) && label[0] == -7);
    EXPECT_EQ(RunFit(iris, 3, 2).ier, 0);
}

TEST(FitControl, KindsOfStartTakeWeightsKnownLabelsAndTComponents) {
    const Table iris = ReadData("iris");
    struct Case {
        const char* name;
        bool t, weights, known;
    };
    for (const Case& c :
         {Case{"t components, weights", true, true, false}, Case{"known labels", false, false, true}})
        for (std::int32_t kind :
             {MVMIX_INIT_KMEANS, MVMIX_INIT_KMEANSPP, MVMIX_INIT_RANDOM_POSTERIORS, MVMIX_INIT_RANDOM_ROWS}) {
            SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
            Options o;
            o.set(MVMIX_IOPT_INIT, kind).set(MVMIX_IOPT_STARTS, 5);
            Inputs in;
            if (c.t) {
                o.set(MVMIX_IOPT_T, 1);
                in.dof = {4.0, 8.0, 30.0};
            }
            if (c.weights) {
                o.set(MVMIX_IOPT_WEIGHTS, 1);
                for (std::int32_t i = 1; i <= iris.n; ++i) in.wt.push_back(i % 3 == 0 ? 2.0 : 0.5);
            }
            if (c.known) {
                o.set(MVMIX_IOPT_KNOWN, 1);
                in.known.assign(static_cast<std::size_t>(iris.n), -1);
                in.known[0] = 1;    // a setosa
                in.known[149] = 3;  // a virginica
            }
            const Fit one = RunFit(iris, 3, 2, o, in);
            ASSERT_LE(one.ier, 0);
            EXPECT_TRUE(std::isfinite(one.loglik));
            if (c.known) {
                EXPECT_EQ(one.label[0], 1);
                EXPECT_EQ(one.label[149], 3);
            }
            in.threads = 4;
            Fit many = RunFit(iris, 3, 2, o, in);
            many.info[MVMIX_INFO_THREADS - 1] = one.info_at(MVMIX_INFO_THREADS);
            EXPECT_TRUE(SameFit(one, many));
        }
}

TEST(FitControl, AStopOnTheCallingThreadStopsTheWorkers) {
    // Many starts on four threads: the first report stops them all, long before the last start.
    const Table iris = ReadData("iris");
    Recorder r;
    r.stop_at = 1;
    Options o;
    o.set(MVMIX_IOPT_STARTS, 20000);
    Inputs in;
    in.threads = 4;
    Fit f;
    {
        const ProgressScope scope(r);
        f = RunFit(iris, 3, 2, o, in);
    }
    EXPECT_EQ(f.ier, MVMIX_FIT_INTERRUPTED);
    EXPECT_EQ(r.kinds.size(), 1u);
    EXPECT_EQ(f.info_at(MVMIX_INFO_STARTS), 0) << "no start count: the starts were not ranked";
}
