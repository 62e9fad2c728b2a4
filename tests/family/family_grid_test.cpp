// The shared search of mvselect_ (MVMIX_ROPT_SHARED_SEARCH 1), against the cells rebuilt from
// mvfit_ and mvfitfrom_: at each g >= 2 the searched model (VVV when the grid holds it, else the
// first) is mvfit_'s cell, and every other model, in grid order, is the better of the final fits
// from the searched fit's posteriors and from those of the lowest BIC so far at that g; when
// neither fits, one k-means start, and when that fails too the model's own search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "workflow/workflow_support.hpp"

namespace {

using namespace fit_test;
using mvmix_test::SameBits;

Options Shared() { return Options{}.real(MVMIX_ROPT_SHARED_SEARCH, 1.0); }

// mvfitfrom_ from posteriors tau(n, g).
Fit FitFromPosteriors(const Table& t, std::int32_t g, std::int32_t ncov, const std::vector<double>& tau,
                      std::int32_t threads) {
    Fit f;
    f.g = g;
    const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p),
                      gg = static_cast<std::size_t>(g);
    f.mu.assign(gg * p, kNaN);
    f.sigma.assign(gg * p * p, kNaN);
    f.prop.assign(gg, kNaN);
    f.tau.assign(n * gg, kNaN);
    f.label.assign(n, -7);
    std::vector<double> wt(n, 1.0), dof(gg, 0.0), mu0(gg * p), sigma0(gg * p * p), prop0(gg);
    std::vector<std::int32_t> known(n, -1), label0(n);
    const Options o = Shared();
    const std::int32_t kind = MVMIX_START_POSTERIORS;
    mvfitfrom_(t.x.data(), &t.n, &t.p, &g, &ncov, wt.data(), known.data(), dof.data(), &threads, o.iopt.data(),
               o.ropt.data(), &kind, label0.data(), tau.data(), mu0.data(), sigma0.data(), prop0.data(),
               f.mu.data(), f.sigma.data(), f.prop.data(), f.tau.data(), f.label.data(), &f.loglik, &f.aic, &f.bic,
               f.info.data(), f.rinfo.data(), &f.ier);
    return f;
}

// Each row of a fit's posteriors over its sum (in component order).
std::vector<double> RowsOverSums(const Fit& f, std::int32_t n) {
    std::vector<double> tau = f.tau;
    const std::size_t rows = static_cast<std::size_t>(n), g = static_cast<std::size_t>(f.g);
    for (std::size_t j = 0; j < rows; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < g; ++k) s = s + tau[j + k * rows];
        for (std::size_t k = 0; k < g; ++k) tau[j + k * rows] = s > 0.0 ? tau[j + k * rows] / s : 1.0 / f.g;
    }
    return tau;
}

struct Grid {
    std::vector<double> bictab, lltab;
    std::vector<std::int32_t> sttab;
    std::int32_t ib = 0, jb = 0;
    Fit best;
};

Grid Select(const Table& t, const std::vector<std::int32_t>& gs, const std::vector<std::int32_t>& ncovs,
            const Options& o, std::int32_t seed, std::int32_t threads) {
    const std::int32_t ng = static_cast<std::int32_t>(gs.size()), nn = static_cast<std::int32_t>(ncovs.size());
    const std::int32_t gmax = *std::max_element(gs.begin(), gs.end());
    const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p),
                      cells = static_cast<std::size_t>(ng * nn), gg = static_cast<std::size_t>(gmax);
    Grid r;
    r.bictab.assign(cells, 0.0);
    r.lltab.assign(cells, 0.0);
    r.sttab.assign(cells, -7);
    r.best.mu.assign(gg * p, 0.0);
    r.best.sigma.assign(gg * p * p, 0.0);
    r.best.prop.assign(gg, 0.0);
    r.best.tau.assign(n * gg, 0.0);
    r.best.label.assign(n, 0);
    std::vector<double> wt(n, 1.0), dof(gg, 0.0);
    std::vector<std::int32_t> known(n, -1);
    mvselect_(t.x.data(), &t.n, &t.p, gs.data(), &ng, ncovs.data(), &nn, wt.data(), known.data(), dof.data(),
              &seed, &threads, o.iopt.data(), o.ropt.data(), r.bictab.data(), r.lltab.data(), r.sttab.data(),
              &r.ib, &r.jb, r.best.mu.data(), r.best.sigma.data(), r.best.prop.data(), r.best.tau.data(),
              r.best.label.data(), &r.best.loglik, &r.best.aic, &r.best.bic, r.best.info.data(),
              r.best.rinfo.data(), &r.best.ier);
    return r;
}

TEST(FamilyGrid, TheSharedSearchStartsEveryModelFromTheSearchedFit) {
    struct Case {
        const char* data;
        std::vector<std::int32_t> gs, ncovs;
        std::int32_t searched;        // the column of the searched model
        std::int32_t first_rows = 0;  // above 0: rows 1..first_rows of each 50 (iris's species)
        bool fallbacks = false;       // whether the grid reaches the k-means start and the own search
    };
    // VVV (2) searched wherever it stands; a grid without it searches its first model (EEE). On 15
    // rows of each species VEV (13) and VVE (11) with 6 components fit from neither start nor from
    // the k-means start (their own search), EII (5) from the k-means start.
    const std::vector<Case> cases{{"iris", {1, 3, 6, 2}, {5, 2, 13, 11}, 2},
                                  {"faithful", {3, 2}, {1, 12, 6}, 1},
                                  {"iris", {6}, {5, 2, 13, 11}, 2, 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + (c.first_rows > 0 ? " (subset)" : ""));
        Table t = ReadData(c.data);
        if (c.first_rows > 0) {
            Table sub;
            sub.n = 3 * c.first_rows;
            sub.p = t.p;
            sub.x.resize(static_cast<std::size_t>(sub.n) * sub.p);
            for (std::int32_t s = 0; s < 3; ++s)
                for (std::int32_t i = 1; i <= c.first_rows; ++i)
                    for (std::int32_t k = 1; k <= t.p; ++k) sub.at(s * c.first_rows + i, k) = t.at(s * 50 + i, k);
            t = sub;
        }
        const std::int32_t seed = 4, threads = 2, ng = static_cast<std::int32_t>(c.gs.size());
        const Grid grid = Select(t, c.gs, c.ncovs, Shared(), seed, threads);
        ASSERT_LE(grid.best.ier, 0);
        Inputs in;
        in.seed = seed;
        in.threads = threads;
        double smallest = 0.0;
        std::size_t chosen = 0;
        std::int32_t fallbacks = 0, own = 0;
        for (std::int32_t i = 1; i <= ng; ++i) {
            const std::int32_t g = c.gs[static_cast<std::size_t>(i - 1)];
            std::vector<std::int32_t> order{c.searched};
            for (std::int32_t j = 1; j <= static_cast<std::int32_t>(c.ncovs.size()); ++j)
                if (j != c.searched) order.push_back(j);
            std::vector<double> scout, lowest;
            double lowest_bic = 0.0;
            bool any = false;
            for (std::int32_t j : order) {
                const std::int32_t ncov = c.ncovs[static_cast<std::size_t>(j - 1)];
                SCOPED_TRACE("g " + std::to_string(g) + ", model " + std::to_string(ncov));
                Fit want;
                bool from_start = false;
                if (g >= 2 && j != c.searched) {
                    for (const std::vector<double>* tau : {&scout, &lowest}) {
                        if (tau->empty()) continue;
                        Fit a = FitFromPosteriors(t, g, ncov, *tau, threads);
                        if (a.ier <= 0 && (!from_start || a.loglik > want.loglik)) {
                            want = a;
                            from_start = true;
                        }
                    }
                }
                if (!from_start && g >= 2 && j != c.searched) {
                    // Neither start fits: one k-means start.
                    want = RunFit(t, g, ncov,
                                  Shared().set(MVMIX_IOPT_STARTS, 1).set(MVMIX_IOPT_INIT, MVMIX_INIT_KMEANS), in);
                    from_start = want.ier <= 0;
                    fallbacks += from_start ? 1 : 0;
                    own += from_start ? 0 : 1;
                }
                if (!from_start) want = RunFit(t, g, ncov, Shared(), in);
                const std::size_t q = static_cast<std::size_t>((i - 1) + (j - 1) * ng);
                EXPECT_EQ(grid.sttab[q], want.ier);
                EXPECT_TRUE(SameBits(grid.bictab[q], want.bic));
                EXPECT_TRUE(SameBits(grid.lltab[q], want.loglik));
                if (want.ier > 0) continue;
                if (g >= 2) {
                    if (j == c.searched) scout = RowsOverSums(want, t.n);
                    if (!any || want.bic < lowest_bic) {
                        lowest_bic = want.bic;
                        lowest = j == c.searched ? std::vector<double>{} : RowsOverSums(want, t.n);
                        any = true;
                    }
                }
                // The choice: the smallest BIC, ties to the first cell in column order.
                if (chosen == 0 || want.bic < smallest || (want.bic == smallest && q + 1 < chosen)) {
                    smallest = want.bic;
                    chosen = q + 1;
                }
            }
        }
        if (c.fallbacks) {
            EXPECT_GE(fallbacks, 1);
            EXPECT_GE(own, 1);
        }
        ASSERT_NE(chosen, 0u);
        EXPECT_EQ(static_cast<std::size_t>(grid.ib + (grid.jb - 1) * ng), chosen);
        EXPECT_TRUE(SameBits(grid.best.bic, smallest));
    }
}

TEST(FamilyGrid, TheSharedSearchTakesZeroOrOne) {
    const Table t = ReadData("faithful");
    for (double v : {0.5, 2.0, -1.0}) {
        SCOPED_TRACE(v);
        const Grid grid = Select(t, {2}, {1, 2}, Options{}.real(MVMIX_ROPT_SHARED_SEARCH, v), 1, 1);
        EXPECT_EQ(grid.best.ier, MVMIX_FIT_BAD_ARGUMENT);
        EXPECT_EQ(grid.best.info_at(MVMIX_INFO_ARGUMENT), 14);
        EXPECT_EQ(grid.best.info_at(MVMIX_INFO_OPTION), MVMIX_ROPT_SHARED_SEARCH);
        // mvfit_ reads the entry as mvselect_ does.
        EXPECT_EQ(RunFit(t, 2, 1, Options{}.real(MVMIX_ROPT_SHARED_SEARCH, v)).ier, MVMIX_FIT_BAD_ARGUMENT);
    }
    // A cell of one model is the same fit under either value.
    EXPECT_TRUE(SameFit(RunFit(t, 2, 1, Shared()), RunFit(t, 2, 1)));
}

}  // namespace
