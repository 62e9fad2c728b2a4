// Missing values through the fitting workflow (MVMIX_IOPT_MISSING): mvfit_, mvselect_, mvpredict_
// and mvimpute_ on iris with cells removed, against a plain observed-data log-likelihood written
// here; data without a hole give the bits of the entry 0; the refusals of data with holes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/adjusted_rand.hpp"
#include "support/plain_inverse.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPiSingle = 3.1415927410125732;

struct Table {
    std::int32_t n = 0, p = 0;
    std::vector<double> x;  // x(n,p)
    double at(int i, int k) const { return x[static_cast<std::size_t>(i + k * n)]; }
};

// A table of data/, its numeric columns, and the text column (the species) when it has one.
Table read_table(const char* name, std::vector<std::string>* classes = nullptr) {
    const char* source = std::getenv("MVMIX_SOURCE_DIR");
    const std::filesystem::path root =
        source ? std::filesystem::path(source)
               : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / "data" / (std::string(name) + ".csv"));
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream s(line);
        std::string cell, text;
        while (std::getline(s, cell, ',')) {
            char* end = nullptr;
            const double v = std::strtod(cell.c_str(), &end);
            if (end != cell.c_str() && *end == '\0')
                row.push_back(v);
            else
                text = cell;
        }
        if (row.empty()) continue;
        rows.push_back(row);
        if (classes) classes->push_back(text);
    }
    Table t;
    t.n = static_cast<std::int32_t>(rows.size());
    t.p = static_cast<std::int32_t>(rows[0].size());
    t.x.resize(static_cast<std::size_t>(t.n) * t.p);
    for (int i = 0; i < t.n; ++i)
        for (int k = 0; k < t.p; ++k) t.x[static_cast<std::size_t>(i + k * t.n)] = rows[i][k];
    return t;
}

Table iris() { return read_table("iris"); }

// About frac of the cells set to NaN (a fixed seed), never a row's last observed cell.
Table with_holes(Table t, double frac, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < t.n; ++i) {
        int left = t.p;
        for (int k = 0; k < t.p; ++k)
            if (left > 1 && u(rng) < frac) {
                t.x[static_cast<std::size_t>(i + k * t.n)] = kNaN;
                --left;
            }
    }
    return t;
}

// The observed-data log-likelihood of mu(g,p), sigma(g,p,p), prop(g): for each row the log of
// sum_k prop_k N(x_o; mu_o, S_oo), S_oo inverted by Gauss-Jordan elimination with partial pivoting.
double observed_loglik(const Table& t, int g, const std::vector<double>& mu, const std::vector<double>& sigma,
                       const std::vector<double>& prop, std::vector<double>* logdens = nullptr) {
    const int p = t.p;
    double total = 0.0;
    for (int i = 0; i < t.n; ++i) {
        std::vector<int> o;
        for (int c = 0; c < p; ++c)
            if (!std::isnan(t.at(i, c))) o.push_back(c);
        const int q = static_cast<int>(o.size());
        std::vector<double> terms;
        for (int k = 0; k < g; ++k) {
            std::vector<std::vector<double>> a(q, std::vector<double>(q));
            for (int r = 0; r < q; ++r)
                for (int c = 0; c < q; ++c) a[r][c] = sigma[static_cast<std::size_t>(k + g * (o[r] + p * o[c]))];
            double logdet = 0.0;
            const std::vector<std::vector<double>> inv = mvmix_test::inverse(std::move(a), logdet);
            double dist = 0.0;
            for (int r = 0; r < q; ++r)
                for (int c = 0; c < q; ++c)
                    dist += (t.at(i, o[r]) - mu[static_cast<std::size_t>(k + g * o[r])]) * inv[r][c] *
                            (t.at(i, o[c]) - mu[static_cast<std::size_t>(k + g * o[c])]);
            terms.push_back(std::log(prop[k]) - 0.5 * (logdet + dist + q * std::log(2.0 * kPiSingle)));
        }
        double top = -INFINITY;
        for (double v : terms) top = std::max(top, v);
        double s = 0.0;
        for (double v : terms) s += std::exp(v - top);
        const double lm = top + std::log(s);
        if (logdens) logdens->push_back(lm);
        total += lm;
    }
    return total;
}

struct Fit {
    std::int32_t n, p, g, ncov, seed = 3, threads = 2;
    std::vector<double> mu, sigma, prop, tau, rinfo = std::vector<double>(MVMIX_NRINFO),
                                              ropt = std::vector<double>(MVMIX_NROPT);
    std::vector<std::int32_t> label, info = std::vector<std::int32_t>(MVMIX_NINFO),
                                     iopt = std::vector<std::int32_t>(MVMIX_NIOPT);
    std::vector<double> wt;
    std::vector<std::int32_t> known;
    std::vector<double> dof;
    double loglik = 0, aic = 0, bic = 0;
    std::int32_t ier = -7;
    Fit(const Table& t, std::int32_t g_, std::int32_t ncov_, bool missing)
        : n(t.n), p(t.p), g(g_), ncov(ncov_), mu(static_cast<std::size_t>(g_) * t.p),
          sigma(static_cast<std::size_t>(g_) * t.p * t.p), prop(g_), tau(static_cast<std::size_t>(t.n) * g_),
          label(t.n), wt(t.n, 1.0), known(t.n, -1), dof(g_, 5.0) {
        iopt[MVMIX_IOPT_MISSING - 1] = missing ? 1 : 0;
    }
    void run(const Table& t) {
        mvfit_(t.x.data(), &n, &p, &g, &ncov, wt.data(), known.data(), dof.data(), &seed, &threads, iopt.data(),
               ropt.data(), mu.data(), sigma.data(), prop.data(), tau.data(), label.data(), &loglik, &aic, &bic,
               info.data(), rinfo.data(), &ier);
    }
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(WorkflowHoles, CompleteDataGiveTheBitsOfTheEntryZero) {
    const Table t = iris();
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        SCOPED_TRACE(ncov);
        Fit off(t, 3, ncov, false), on(t, 3, ncov, true);
        off.run(t);
        on.run(t);
        ASSERT_EQ(off.ier, 0);
        EXPECT_EQ(on.ier, off.ier);
        EXPECT_TRUE(same_bits(on.mu, off.mu) && same_bits(on.sigma, off.sigma) && same_bits(on.prop, off.prop) &&
                    same_bits(on.tau, off.tau) && same_bits(on.label, off.label) &&
                    same_bits(on.loglik, off.loglik) && same_bits(on.bic, off.bic) &&
                    same_bits(on.info, off.info) && same_bits(on.rinfo, off.rinfo));
        EXPECT_EQ(on.info[MVMIX_INFO_MISSING_ROWS - 1], 0);
    }
}

// The fit with holes on iris with 10, 20 and 30 % of the cells removed: the reported log-likelihood
// is the observed-data one of the returned parameters, BIC counts the rows, the counts are those of
// the data, and mvpredict_ and mvselect_ agree with the fit.
TEST(WorkflowHoles, FitPredictSelectOnIrisWithHoles) {
    const Table full = iris();
    for (double frac : {0.1, 0.2, 0.3})
        for (std::int32_t ncov = 1; ncov <= 4; ++ncov)
            for (bool data_units : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << frac << " ncov " << ncov << (data_units ? " data units" : ""));
                const Table t = with_holes(full, frac, 11);
                long cells = 0, rows = 0;
                for (int i = 0; i < t.n; ++i) {
                    int h = 0;
                    for (int k = 0; k < t.p; ++k) h += std::isnan(t.at(i, k)) ? 1 : 0;
                    cells += h;
                    rows += h > 0 ? 1 : 0;
                }
                const std::int32_t g = 3;
                Fit f(t, g, ncov, true);
                if (data_units) f.iopt[MVMIX_IOPT_SCALE - 1] = 1;
                f.run(t);
                ASSERT_EQ(f.ier, 0);
                EXPECT_EQ(f.info[MVMIX_INFO_MISSING_ROWS - 1], rows);
                EXPECT_EQ(f.rinfo[MVMIX_RINFO_MISSING_CELLS - 1], static_cast<double>(cells));
                EXPECT_EQ(f.info[MVMIX_INFO_SCALED - 1], data_units ? 0 : 1);
                const double ll = observed_loglik(t, g, f.mu, f.sigma, f.prop);
                EXPECT_NEAR(f.loglik, ll, 1e-10 * std::fabs(ll));
                EXPECT_EQ(f.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1], f.loglik);
                double aic = 0, bic = 0, awe = 0;
                criteria_(&g, &f.loglik, &f.n, &f.p, &ncov, &aic, &bic, &awe);
                EXPECT_EQ(f.bic, bic);
                EXPECT_EQ(f.aic, aic);
                for (int i = 0; i < t.n; ++i) {
                    double s = 0.0;
                    for (int c = 0; c < g; ++c) s += f.tau[static_cast<std::size_t>(i + c * t.n)];
                    EXPECT_NEAR(s, 1.0, 1e-12);
                }

                std::vector<double> tau(f.tau.size()), logdens(t.n), rinfo(MVMIX_NRINFO);
                std::vector<std::int32_t> label(t.n), info(MVMIX_NINFO);
                double pll = 0.0;
                std::int32_t ier = -7;
                mvpredict_(t.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.dof.data(),
                           &f.threads, f.iopt.data(), tau.data(), label.data(), logdens.data(), &pll, info.data(),
                           rinfo.data(), &ier);
                ASSERT_EQ(ier, 0);
                EXPECT_NEAR(pll, f.loglik, 1e-10 * std::fabs(ll));
                EXPECT_EQ(label, f.label);
                std::vector<double> want;
                observed_loglik(t, g, f.mu, f.sigma, f.prop, &want);
                for (int i = 0; i < t.n; ++i) EXPECT_NEAR(logdens[i], want[i], 1e-10 * (1.0 + std::fabs(want[i])));
                EXPECT_EQ(info[MVMIX_INFO_MISSING_ROWS - 1], rows);

                if (frac != 0.2) continue;
                // mvselect_: each cell is mvfit_ with the same arguments.
                const std::int32_t gs[] = {2, 3}, ng = 2, ncovs[] = {ncov}, nncov = 1;
                std::vector<double> bictab(2), lltab(2), smu(3 * 4), ssig(3 * 16), sprop(3), stau(t.n * 3);
                std::vector<std::int32_t> sttab(2), slabel(t.n), sinfo(MVMIX_NINFO);
                std::int32_t ib = 0, jb = 0, sier = -7;
                double sll = 0, saic = 0, sbic = 0;
                mvselect_(t.x.data(), &f.n, &f.p, gs, &ng, ncovs, &nncov, f.wt.data(), f.known.data(),
                          f.dof.data(), &f.seed, &f.threads, f.iopt.data(), f.ropt.data(), bictab.data(),
                          lltab.data(), sttab.data(), &ib, &jb, smu.data(), ssig.data(), sprop.data(), stau.data(),
                          slabel.data(), &sll, &saic, &sbic, sinfo.data(), rinfo.data(), &sier);
                ASSERT_EQ(sier, 0);
                EXPECT_TRUE(same_bits(bictab[1], f.bic));
                EXPECT_TRUE(same_bits(lltab[1], f.loglik));
                EXPECT_EQ(sinfo[MVMIX_INFO_MISSING_ROWS - 1], rows);
            }
}

// The family's models with holes through the workflow (each in its own coordinates: the models whose
// form a scaling of single variables breaks in one common scale): the reported log-likelihood is the
// observed-data one of the returned parameters in data units, BIC and ICL count as for complete rows
// (mclust's parameter counts), the matrices have the model's form, and mvselect_, mvpredict_ and
// mvimpute_ agree with the fit.
TEST(WorkflowHoles, FamilyModelsWithHoles) {
    const Table t = with_holes(iris(), 0.2, 11);
    const int p = t.p;
    struct Case {
        std::int32_t ncov, g;
        long covariance_parameters;  // mclust's nVarParams for p = 4
    };
    const Case cases[] = {
        {5, 3, 1},                             // EII
        {6, 2, 2},                             // VII: g
        {8, 3, 1 + 3 * (4 - 1)},               // EVI: 1 + g (p - 1)
        {10, 3, 1 + 3 * (4 - 1) + 4 * 3 / 2},  // EVE: 1 + g (p - 1) + p (p - 1) / 2
        {13, 2, 2 + (4 - 1) + 2 * 4 * 3 / 2},  // VEV: g + (p - 1) + g p (p - 1) / 2
        {14, 2, 2 * 4 * 5 / 2 - (2 - 1)},      // EVV: g p (p + 1) / 2 - (g - 1)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.ncov << " g " << c.g);
        const std::int32_t g = c.g;
        Fit f(t, g, c.ncov, true);
        f.run(t);
        ASSERT_TRUE(f.ier == 0 || f.ier == MVMIX_FIT_WARN_MSTEP) << f.ier;
        const double ll = observed_loglik(t, g, f.mu, f.sigma, f.prop);
        EXPECT_NEAR(f.loglik, ll, 1e-10 * std::fabs(ll));
        const double k = static_cast<double>(c.covariance_parameters + g * p + g - 1);
        const double logn = static_cast<double>(static_cast<float>(std::log(static_cast<double>(t.n))));
        EXPECT_NEAR(f.bic, -2.0 * ll + k * logn, 1e-10 * std::fabs(ll));
        double penalty = 0.0;
        for (int i = 0; i < t.n; ++i) {
            double top = 0.0;
            for (int q = 0; q < g; ++q) top = std::max(top, f.tau[static_cast<std::size_t>(i + q * t.n)]);
            if (top > 0.0) penalty += std::log(top);
        }
        EXPECT_NEAR(f.rinfo[MVMIX_RINFO_ICL - 1], f.bic - 2.0 * penalty, 1e-9 * std::fabs(f.bic));
        auto s = [&](int q, int r, int c2) { return f.sigma[static_cast<std::size_t>(q + g * (r + p * c2))]; };
        if (c.ncov <= 8)  // diagonal models
            for (int q = 0; q < g; ++q)
                for (int r = 0; r < p; ++r)
                    for (int c2 = 0; c2 < p; ++c2)
                        if (r != c2) EXPECT_EQ(s(q, r, c2), 0.0);
        if (c.ncov == 5 || c.ncov == 6)  // spherical, one variance per component (EII: one for all)
            for (int q = 0; q < g; ++q)
                for (int r = 0; r < p; ++r)
                    EXPECT_NEAR(s(q, r, r), s(c.ncov == 5 ? 0 : q, 0, 0), 1e-12 * s(q, 0, 0));
        if (c.ncov == 14) {  // EVV: one volume, det(sigma_k) equal
            std::vector<double> dets;
            for (int q = 0; q < g; ++q) {
                std::vector<std::vector<double>> a(p, std::vector<double>(p));
                for (int r = 0; r < p; ++r)
                    for (int c2 = 0; c2 < p; ++c2) a[r][c2] = s(q, r, c2);
                double logdet = 0.0;
                mvmix_test::inverse(a, logdet);
                dets.push_back(logdet);
            }
            EXPECT_NEAR(dets[1], dets[0], 1e-10 * std::fabs(dets[0]) + 1e-10);
        }
        std::vector<double> tau(f.tau.size()), logdens(t.n), rinfo(MVMIX_NRINFO), ximp(t.x.size());
        std::vector<std::int32_t> label(t.n), info(MVMIX_NINFO);
        double pll = 0.0;
        std::int32_t ier = -7;
        mvpredict_(t.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.dof.data(),
                   &f.threads, f.iopt.data(), tau.data(), label.data(), logdens.data(), &pll, info.data(),
                   rinfo.data(), &ier);
        ASSERT_EQ(ier, 0);
        EXPECT_NEAR(pll, f.loglik, 1e-10 * std::fabs(ll));
        EXPECT_EQ(label, f.label);
        mvimpute_(t.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.iopt.data(),
                  ximp.data(), info.data(), rinfo.data(), &ier);
        ASSERT_EQ(ier, 0);
        for (std::size_t q = 0; q < t.x.size(); ++q) {
            if (!std::isnan(t.x[q])) EXPECT_EQ(ximp[q], t.x[q]);
            EXPECT_TRUE(std::isfinite(ximp[q]));
        }
    }
    // mvselect_ over a grid of models with holes: each cell is mvfit_ with the same arguments.
    const std::int32_t gs[] = {2, 3}, ng = 2, ncovs[] = {5, 13, 2}, nncov = 3;
    Fit f(t, 3, 13, true);
    std::vector<double> bictab(6), lltab(6), smu(3 * 4), ssig(3 * 16), sprop(3), stau(t.n * 3),
        rinfo(MVMIX_NRINFO);
    std::vector<std::int32_t> sttab(6), slabel(t.n), sinfo(MVMIX_NINFO);
    std::int32_t ib = 0, jb = 0, sier = -7;
    double sll = 0, saic = 0, sbic = 0;
    mvselect_(t.x.data(), &f.n, &f.p, gs, &ng, ncovs, &nncov, f.wt.data(), f.known.data(), f.dof.data(), &f.seed,
              &f.threads, f.iopt.data(), f.ropt.data(), bictab.data(), lltab.data(), sttab.data(), &ib, &jb,
              smu.data(), ssig.data(), sprop.data(), stau.data(), slabel.data(), &sll, &saic, &sbic, sinfo.data(),
              rinfo.data(), &sier);
    ASSERT_LE(sier, 0);
    f.run(t);
    ASSERT_LE(f.ier, 0);
    EXPECT_TRUE(same_bits(bictab[1 + 2 * 1], f.bic));
    EXPECT_TRUE(same_bits(lltab[1 + 2 * 1], f.loglik));
    for (int q = 0; q < 6; ++q) EXPECT_LE(sttab[q], 0) << q;
}

// The classification of mvfit_ with holes against that of mvfit_ on the data with every hole at its
// column's observed mean (mean imputation, then a complete-data fit), on iris and wine with 10, 20
// and 30 % of the cells removed, g = 2..4 (wine: 3), the four structures: the ARI against the
// species is at least that of the imputation in every case of iris and in the mean over the cases
// of wine, and the likelihood of the data with holes under the fit with holes at least that under
// the imputation's parameters. (Case by case it is not always so: the fit with holes maximises the
// observed-data likelihood, and in some cases, mostly of wine and of g = 2, a fit of higher
// likelihood classifies the species less well; the imputation's fit is also a start of the fit
// with holes, so that it is passed over only for a better likelihood.)
TEST(WorkflowHoles, ClassifiesAtLeastAsWellAsMeanImputation) {
    for (const char* name : {"iris", "wine"}) {
        std::vector<std::string> classes;
        const Table full = read_table(name, &classes);
        const bool wine = std::string(name) == "wine";
        double with_holes_sum = 0.0, imputed_sum = 0.0;
        int cases = 0, better_likelihood = 0;
        for (double frac : {0.1, 0.2, 0.3}) {
            const Table t = with_holes(full, frac, 17);
            Table filled = t;
            for (int k = 0; k < t.p; ++k) {
                double s = 0.0;
                int count = 0;
                for (int i = 0; i < t.n; ++i)
                    if (!std::isnan(t.at(i, k))) {
                        s += t.at(i, k);
                        ++count;
                    }
                for (int i = 0; i < t.n; ++i)
                    if (std::isnan(t.at(i, k))) filled.x[static_cast<std::size_t>(i + k * t.n)] = s / count;
            }
            for (std::int32_t ncov = 1; ncov <= 4; ++ncov)
                for (std::int32_t g = 2; g <= 4; ++g) {
                    // Wine at its number of classes only (its fits with holes take the longest).
                    if (wine && g != 3) continue;
                    SCOPED_TRACE(::testing::Message() << name << " " << frac << " ncov " << ncov << " g " << g);
                    Fit a(t, g, ncov, true), b(filled, g, ncov, false);
                    a.run(t);
                    b.run(filled);
                    ASSERT_LE(b.ier, 0);
                    // Wine (13 variables) under the unrestricted structure with 20 % of its cells
                    // or more may leave no final fit with holes whose matrices stay positive
                    // definite (status 102), as it may leave none without a floor on complete
                    // data of that size; such a cell has no classification to compare.
                    if (a.ier == MVMIX_FIT_FINAL_FAILED) continue;
                    ASSERT_LE(a.ier, 0);
                    const double ra = mvmix_test::adjusted_rand(a.label, classes),
                                 rb = mvmix_test::adjusted_rand(b.label, classes);
                    // Iris case by case; wine in sum (30 %, structure 3: 0.785 against 0.800, at a
                    // higher observed-data likelihood).
                    if (!wine) EXPECT_GE(ra, rb);
                    with_holes_sum += ra;
                    imputed_sum += rb;
                    ++cases;
                    // The imputation's fit is a start: the likelihood of the data with holes under
                    // the fit with holes is at least that under the parameters of the imputation.
                    const double under_imputed = observed_loglik(t, g, b.mu, b.sigma, b.prop);
                    EXPECT_GE(a.loglik, under_imputed);
                    if (a.loglik > under_imputed) ++better_likelihood;
                }
        }
        ASSERT_GE(cases, wine ? 9 : 36) << name;
        EXPECT_GE(with_holes_sum, imputed_sum) << name;
        std::printf("%s: mean ARI over %d fits, with holes %.4f, mean imputation %.4f\n", name, cases,
                    with_holes_sum / cases, imputed_sum / cases);
    }
}

// mvimpute_ with one component is the normal regression of the holes on the observed cells; with
// several, the posterior-weighted mean of the components' regressions.
TEST(WorkflowHoles, ImputeIsTheConditionalMean) {
    const std::int32_t n = 3, p = 3, g = 2;
    // Row 1: x3 missing; row 2: x1, x2 missing; row 3 complete.
    const double x[] = {1.0, kNaN, 0.5, 2.0, kNaN, -1.0, kNaN, 4.0, 2.0};
    const double mu[] = {0.0, 1.0, 1.0, 2.0, 2.0, 3.0};
    // Component 1 unit variances with correlation 0.5 between every pair; component 2 diagonal 2.
    double sigma[g * p * p] = {};
    for (int r = 0; r < p; ++r)
        for (int c = 0; c < p; ++c) {
            sigma[0 + g * (r + p * c)] = r == c ? 1.0 : 0.5;
            sigma[1 + g * (r + p * c)] = r == c ? 2.0 : 0.0;
        }
    const double prop[] = {0.4, 0.6};
    std::vector<std::int32_t> iopt(MVMIX_NIOPT, 0), info(MVMIX_NINFO);
    std::vector<double> ximp(n * p, -1.0), rinfo(MVMIX_NRINFO);
    std::int32_t ier = -7;
    mvimpute_(x, &n, &p, &g, mu, sigma, prop, iopt.data(), ximp.data(), info.data(), rinfo.data(), &ier);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(info[MVMIX_INFO_MISSING_ROWS - 1], 2);
    EXPECT_EQ(rinfo[MVMIX_RINFO_MISSING_CELLS - 1], 3.0);
    for (int q = 0; q < n * p; ++q)
        if (!std::isnan(x[q])) EXPECT_EQ(ximp[q], x[q]);
    // Posteriors from the observed cells, then the regressions.
    Table t{n, p, std::vector<double>(x, x + n * p)};
    std::vector<double> vmu(mu, mu + 6), vsig(sigma, sigma + 18), vprop(prop, prop + 2);
    // Component 1's posterior of row i: prop_1 f_1 / (the mixture density), f_1 from a mixture
    // that puts (almost) all its weight on component 1.
    auto posterior1 = [&](int i) {
        const Table one{1, p, {t.at(i, 0), t.at(i, 1), t.at(i, 2)}};
        std::vector<double> mix, first;
        observed_loglik(one, g, vmu, vsig, vprop, &mix);
        observed_loglik(one, g, vmu, vsig, {1.0, 1e-300}, &first);
        return std::exp(std::log(prop[0]) + first[0] - mix[0]);
    };
    // No rows: nothing to fill, status 0.
    {
        const std::int32_t none = 0;
        std::int32_t st = -7;
        double untouched = -5.0;
        mvimpute_(x, &none, &p, &g, mu, sigma, prop, iopt.data(), &untouched, info.data(), rinfo.data(), &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(untouched, -5.0);
    }
    // Means (0, 1, 2) and (1, 2, 3). Row 1: component 1 regresses x3 on (x1, x2) with
    // S_3o S_oo^-1 = (0.5, 0.5) (1 0.5; 0.5 1)^-1 = (1/3, 1/3); component 2 is diagonal.
    {
        const double t1 = posterior1(0);
        ASSERT_GT(t1, 0.05);
        ASSERT_LT(t1, 0.95);
        const double m1 = 2.0 + (1.0 - 0.0) / 3.0 + (2.0 - 1.0) / 3.0;
        EXPECT_NEAR(ximp[0 + 2 * n], t1 * m1 + (1.0 - t1) * 3.0, 1e-12);
    }
    // Row 2: x3 = 4 observed; component 1: x1 = 0 + 0.5 (4 - 2), x2 = 1 + 0.5 (4 - 2).
    {
        const double t1 = posterior1(1);
        EXPECT_NEAR(ximp[1 + 0 * n], t1 * 1.0 + (1.0 - t1) * 1.0, 1e-12);
        EXPECT_NEAR(ximp[1 + 1 * n], t1 * 2.0 + (1.0 - t1) * 2.0, 1e-12);
    }
}

// The refusals of data with holes, with what they name; a refused call writes no parameter.
TEST(WorkflowHoles, Refusals) {
    const Table full = iris();
    const Table t = with_holes(full, 0.1, 5);
    struct Case {
        const char* name;
        void (*change)(Table&, Fit&);
        std::int32_t ier, argument, option, row, column;
    };
    const Case cases[] = {
        {"a row with nothing observed",
         [](Table& x, Fit&) {
             for (int k = 0; k < x.p; ++k) x.x[7 + k * x.n] = kNaN;
         },
         MVMIX_FIT_EMPTY_ROW, 0, 0, 8, 0},
        {"a column with nothing observed",
         [](Table& x, Fit&) {
             for (int i = 0; i < x.n; ++i) {
                 x.x[i + 2 * x.n] = kNaN;
                 if (std::isnan(x.x[i])) x.x[i] = 5.0 + 0.01 * i;
             }
         },
         MVMIX_FIT_EMPTY_COLUMN, 0, 0, 0, 3},
        {"a column observed only in rows of weight 0",
         [](Table& x, Fit& f) {
             f.iopt[MVMIX_IOPT_WEIGHTS - 1] = 1;
             for (int i = 1; i < x.n; ++i) x.x[i + 1 * x.n] = kNaN;
             if (std::isnan(x.x[0 + 1 * x.n])) x.x[0 + 1 * x.n] = 3.0;
             f.wt[0] = 0.0;
             for (int k : {0, 2, 3}) x.x[0 + k * x.n] = 1.0;
         },
         MVMIX_FIT_EMPTY_COLUMN, 0, 0, 0, 2},
        {"t components", [](Table&, Fit& f) { f.iopt[MVMIX_IOPT_T - 1] = 1; }, MVMIX_FIT_MISSING_T, 0, 0, 0, 0},
        {"known labels", [](Table&, Fit& f) { f.iopt[MVMIX_IOPT_KNOWN - 1] = 1; }, 1, 11, MVMIX_IOPT_KNOWN, 0, 0},
        {"a held component",
         [](Table&, Fit& f) {
             f.iopt[MVMIX_IOPT_FIXNULL - 1] = 1;
             f.iopt[MVMIX_IOPT_SCALE - 1] = 1;
         },
         1, 11, MVMIX_IOPT_FIXNULL, 0, 0},
        {"the entry 2", [](Table&, Fit& f) { f.iopt[MVMIX_IOPT_MISSING - 1] = 2; }, 1, 11, MVMIX_IOPT_MISSING, 0,
         0},
        {"an infinite cell beside the holes", [](Table& x, Fit&) { x.x[40 + 3 * x.n] = -INFINITY; },
         MVMIX_FIT_NONFINITE, 0, 0, 41, 4},
        {"a constant observed column",
         [](Table& x, Fit&) {
             for (int i = 0; i < x.n; ++i)
                 if (!std::isnan(x.x[i + 1 * x.n])) x.x[i + 1 * x.n] = 2.5;
         },
         MVMIX_FIT_CONSTANT_COLUMN, 0, 0, 0, 2},
        {"a column equal to an earlier one, holes and all",
         [](Table& x, Fit&) {
             for (int i = 0; i < x.n; ++i) x.x[i + 3 * x.n] = x.x[i + 0 * x.n];
         },
         MVMIX_FIT_DUPLICATE_COLUMN, 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table x = t;
        Fit f(x, 2, 2, true);
        c.change(x, f);
        const std::vector<double> mu_before = f.mu;
        f.run(x);
        EXPECT_EQ(f.ier, c.ier);
        EXPECT_EQ(f.info[MVMIX_INFO_ARGUMENT - 1], c.argument);
        EXPECT_EQ(f.info[MVMIX_INFO_OPTION - 1], c.option);
        EXPECT_EQ(f.info[MVMIX_INFO_ROW - 1], c.row);
        EXPECT_EQ(f.info[MVMIX_INFO_COLUMN - 1], c.column);
        EXPECT_TRUE(std::isnan(f.loglik) && std::isnan(f.bic));
        EXPECT_EQ(f.mu, mu_before);
    }
    // mvselect_ says the data's refusal in every cell.
    {
        Table x = t;
        for (int k = 0; k < x.p; ++k) x.x[9 + k * x.n] = kNaN;
        Fit f(x, 3, 2, true);
        const std::int32_t gs[] = {1, 3}, ng = 2, ncovs[] = {2, 4}, nncov = 2;
        std::vector<double> bictab(4, 0.0), lltab(4, 0.0);
        std::vector<std::int32_t> sttab(4, 0);
        std::int32_t ib = -1, jb = -1;
        mvselect_(x.x.data(), &f.n, &f.p, gs, &ng, ncovs, &nncov, f.wt.data(), f.known.data(), f.dof.data(),
                  &f.seed, &f.threads, f.iopt.data(), f.ropt.data(), bictab.data(), lltab.data(), sttab.data(),
                  &ib, &jb, f.mu.data(), f.sigma.data(), f.prop.data(), f.tau.data(), f.label.data(), &f.loglik,
                  &f.aic, &f.bic, f.info.data(), f.rinfo.data(), &f.ier);
        EXPECT_EQ(f.ier, MVMIX_FIT_EMPTY_ROW);
        EXPECT_EQ(f.info[MVMIX_INFO_ROW - 1], 10);
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(sttab[q], MVMIX_FIT_EMPTY_ROW);
            EXPECT_TRUE(std::isnan(bictab[q]));
        }
        EXPECT_EQ(ib, 0);
        // t components, refused before the data are read (as by mvfit_), in every cell too.
        f.iopt[MVMIX_IOPT_T - 1] = 1;
        mvselect_(x.x.data(), &f.n, &f.p, gs, &ng, ncovs, &nncov, f.wt.data(), f.known.data(), f.dof.data(),
                  &f.seed, &f.threads, f.iopt.data(), f.ropt.data(), bictab.data(), lltab.data(), sttab.data(),
                  &ib, &jb, f.mu.data(), f.sigma.data(), f.prop.data(), f.tau.data(), f.label.data(), &f.loglik,
                  &f.aic, &f.bic, f.info.data(), f.rinfo.data(), &f.ier);
        EXPECT_EQ(f.ier, MVMIX_FIT_MISSING_T);
        for (int q = 0; q < 4; ++q) EXPECT_EQ(sttab[q], MVMIX_FIT_MISSING_T);
    }
    // mvpredict_ and mvimpute_: a row with nothing observed, t components.
    {
        Table x = t;
        for (int k = 0; k < x.p; ++k) x.x[4 + k * x.n] = kNaN;
        Fit f(x, 2, 2, true);
        f.run(t);
        ASSERT_EQ(f.ier, 0);
        std::vector<double> tau(f.tau.size()), logdens(x.n), rinfo(MVMIX_NRINFO), ximp(x.x.size(), -3.0);
        std::vector<std::int32_t> label(x.n), info(MVMIX_NINFO);
        double ll = 0.0;
        std::int32_t ier = -7;
        mvpredict_(x.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.dof.data(),
                   &f.threads, f.iopt.data(), tau.data(), label.data(), logdens.data(), &ll, info.data(),
                   rinfo.data(), &ier);
        EXPECT_EQ(ier, MVMIX_FIT_EMPTY_ROW);
        EXPECT_EQ(info[MVMIX_INFO_ROW - 1], 5);
        EXPECT_TRUE(std::isnan(ll));
        mvimpute_(x.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.iopt.data(),
                  ximp.data(), info.data(), rinfo.data(), &ier);
        EXPECT_EQ(ier, MVMIX_FIT_EMPTY_ROW);
        EXPECT_EQ(info[MVMIX_INFO_ROW - 1], 5);
        EXPECT_EQ(ximp, std::vector<double>(x.x.size(), -3.0));
        std::vector<std::int32_t> topt = f.iopt;
        topt[MVMIX_IOPT_T - 1] = 1;
        mvpredict_(t.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.dof.data(),
                   &f.threads, topt.data(), tau.data(), label.data(), logdens.data(), &ll, info.data(),
                   rinfo.data(), &ier);
        EXPECT_EQ(ier, MVMIX_FIT_MISSING_T);
        mvimpute_(t.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), topt.data(),
                  ximp.data(), info.data(), rinfo.data(), &ier);
        EXPECT_EQ(ier, MVMIX_FIT_MISSING_T);
        // Without the entry, NaN stays refused by mvpredict_ as before.
        std::vector<std::int32_t> off(MVMIX_NIOPT, 0);
        mvpredict_(t.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(), f.prop.data(), f.dof.data(),
                   &f.threads, off.data(), tau.data(), label.data(), logdens.data(), &ll, info.data(),
                   rinfo.data(), &ier);
        EXPECT_EQ(ier, MVMIX_FIT_NONFINITE);
    }
}

}  // namespace
