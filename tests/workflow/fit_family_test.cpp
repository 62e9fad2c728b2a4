// The fitting workflow under the models of the covariance family (ncov 5..16): every model fits
// iris and faithful with matrices of its own form and its own parameter count, E and V are
// structures 1 and 2 on one variable, the grid chooses over the family, the refusals, t
// components, thread counts, and mvbparams_ under a model of the family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "workflow/workflow_support.hpp"

namespace {

using namespace fit_test;

struct Code {
    std::int32_t ncov;
    const char* name;
};
constexpr Code kFamily[] = {{5, "EII"},  {6, "VII"},  {7, "VEI"},  {8, "EVI"},  {9, "VEE"},
                            {10, "EVE"}, {11, "VVE"}, {12, "EEV"}, {13, "VEV"}, {14, "EVV"}};

// mclust's count of the covariance parameters of a model (nVarParams), written out here.
double covariance_count(const std::string& m, double p, double g) {
    const double full = p * (p + 1) / 2, rot = p * (p - 1) / 2;
    if (m == "EII") return 1;
    if (m == "VII") return g;
    if (m == "VEI") return g + p - 1;
    if (m == "EVI") return 1 + g * (p - 1);
    if (m == "VEE") return g + full - 1;
    if (m == "EVE") return 1 + g * (p - 1) + rot;
    if (m == "VVE") return g * p + rot;
    if (m == "EEV") return p + g * rot;
    if (m == "VEV") return g + p - 1 + g * rot;
    if (m == "EVV") return 1 + g * (full - 1);
    return kNaN;
}

// One component's matrix, p by p column-major.
std::vector<double> Matrix(const Fit& f, std::int32_t p, std::int32_t k) {
    std::vector<double> a(static_cast<std::size_t>(p * p));
    for (std::int32_t c = 1; c <= p; ++c)
        for (std::int32_t r = 1; r <= p; ++r)
            a[static_cast<std::size_t>((r - 1) + (c - 1) * p)] = f.cov(p, k, r, c);
    return a;
}

// Eigenvalues of a symmetric matrix (cyclic Jacobi), in decreasing order.
std::vector<double> Eigenvalues(std::vector<double> a, int p) {
    for (int sweep = 0; sweep < 60; ++sweep)
        for (int i = 0; i < p - 1; ++i)
            for (int j = i + 1; j < p; ++j) {
                const double aij = a[i + j * p];
                if (aij == 0.0) continue;
                const double theta = (a[j + j * p] - a[i + i * p]) / (2 * aij);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < p; ++k) {
                    const double aki = a[k + i * p], akj = a[k + j * p];
                    a[k + i * p] = c * aki - s * akj;
                    a[k + j * p] = s * aki + c * akj;
                }
                for (int k = 0; k < p; ++k) {
                    const double aik = a[i + k * p], ajk = a[j + k * p];
                    a[i + k * p] = c * aik - s * ajk;
                    a[j + k * p] = s * aik + c * ajk;
                }
            }
    std::vector<double> v(static_cast<std::size_t>(p));
    for (int i = 0; i < p; ++i) v[static_cast<std::size_t>(i)] = a[i + i * p];
    std::sort(v.begin(), v.end(), std::greater<>());
    return v;
}

double Volume(const std::vector<double>& values) {
    double s = 0.0;
    for (double v : values) s += std::log(v);
    return std::exp(s / static_cast<double>(values.size()));
}

bool Close(double a, double b, double tol) {
    return std::fabs(a - b) <= tol * std::max(std::fabs(a), std::fabs(b));
}

// Whether the fitted matrices have the form of model m: volumes lambda_k = det^(1/p), shapes (the
// eigenvalues or diagonals over the volume), orientations (diagonal, or shared: the matrices
// commute). tol covers the iterative M-steps' tolerance.
::testing::AssertionResult HasForm(const Fit& f, std::int32_t p, const std::string& m, double tol) {
    const std::int32_t g = f.g;
    std::vector<std::vector<double>> mats, values;
    for (std::int32_t k = 1; k <= g; ++k) {
        mats.push_back(Matrix(f, p, k));
        values.push_back(Eigenvalues(mats.back(), p));
    }
    const bool diagonal = m[2] == 'I';
    for (std::int32_t k = 0; k < g; ++k) {
        double off = 0.0, scale = 0.0;
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < p; ++r) {
                const double v = mats[static_cast<std::size_t>(k)][static_cast<std::size_t>(r + c * p)];
                (r == c ? scale : off) = std::max(r == c ? scale : off, std::fabs(v));
            }
        if (diagonal && off > 0.0)
            return ::testing::AssertionFailure() << "component " << k + 1 << " not diagonal";
        if (m == "EII" || m == "VII")
            for (int r = 1; r < p; ++r)
                if (!Close(mats[static_cast<std::size_t>(k)][0],
                           mats[static_cast<std::size_t>(k)][static_cast<std::size_t>(r + r * p)], 1e-14))
                    return ::testing::AssertionFailure() << "component " << k + 1 << " not spherical";
    }
    for (std::int32_t k = 1; k < g; ++k) {
        const auto& a = values[0];
        const auto& b = values[static_cast<std::size_t>(k)];
        const double va = Volume(a), vb = Volume(b);
        if (m[0] == 'E' && !Close(va, vb, tol))
            return ::testing::AssertionFailure() << "volumes " << va << " " << vb;
        if (m[1] == 'E') {
            // Equal shapes: diagonals in variable order for the diagonal models, sorted eigenvalues
            // otherwise.
            for (int j = 0; j < p; ++j) {
                const double sa = diagonal ? mats[0][static_cast<std::size_t>(j + j * p)] / va
                                           : a[static_cast<std::size_t>(j)] / va;
                const double sb = diagonal
                                      ? mats[static_cast<std::size_t>(k)][static_cast<std::size_t>(j + j * p)] / vb
                                      : b[static_cast<std::size_t>(j)] / vb;
                if (!Close(sa, sb, tol))
                    return ::testing::AssertionFailure() << "shapes differ at " << j << ": " << sa << " " << sb;
            }
        }
        if (m[2] == 'E') {
            // One orientation: the matrices commute.
            double worst = 0.0, norm = 0.0;
            const auto& x = mats[0];
            const auto& y = mats[static_cast<std::size_t>(k)];
            for (int c = 0; c < p; ++c)
                for (int r = 0; r < p; ++r) {
                    double xy = 0.0, yx = 0.0;
                    for (int j = 0; j < p; ++j) {
                        xy += x[static_cast<std::size_t>(r + j * p)] * y[static_cast<std::size_t>(j + c * p)];
                        yx += y[static_cast<std::size_t>(r + j * p)] * x[static_cast<std::size_t>(j + c * p)];
                    }
                    worst = std::max(worst, std::fabs(xy - yx));
                    norm = std::max(norm, std::fabs(xy));
                }
            if (worst > tol * norm)
                return ::testing::AssertionFailure() << "no common orientation: " << worst / norm;
        }
    }
    return ::testing::AssertionSuccess();
}

double SingleLog(std::int32_t n) {
    return static_cast<double>(static_cast<float>(std::log(static_cast<double>(n))));
}

TEST(FitFamily, EveryModelFitsWithItsFormCountAndIcl) {
    for (const char* data : {"iris", "faithful"}) {
        const Table t = ReadData(data);
        for (const Code& c : kFamily)
            for (std::int32_t g : {1, 2, 3}) {
                SCOPED_TRACE(std::string(data) + " " + c.name + " g " + std::to_string(g));
                const Fit f = RunFit(t, g, c.ncov);
                ASSERT_LE(f.ier, 0);
                EXPECT_TRUE(HasForm(f, t.p, c.name, 1e-6));
                const double k = covariance_count(c.name, t.p, g) + g * t.p + (g - 1);
                EXPECT_DOUBLE_EQ(f.bic, -2.0 * f.loglik + k * SingleLog(t.n));
                EXPECT_DOUBLE_EQ(f.aic, -2.0 * f.loglik + 2.0 * k);
                // The classification's entropy only adds: nothing with one component.
                const double icl = f.rinfo_at(MVMIX_RINFO_ICL);
                if (g == 1)
                    EXPECT_EQ(icl, f.bic);
                else
                    EXPECT_GT(icl, f.bic);
            }
    }
}

// The EM over the family reaches mclust's fits on iris (BIC of Mclust's default search, mclust
// 6.0.0, with the library's log n): VEV with 2 components is mclust's choice, -561.7285.
TEST(FitFamily, IrisUnderVevReachesMclustsBic) {
    const Table t = ReadData("iris");
    const Fit f = RunFit(t, 2, 13);
    ASSERT_EQ(f.ier, 0);
    EXPECT_LE(f.bic, 561.7285 + 1e-3);
}

// Under a model fitted with one common scale for every variable (EII here) the screening's measure
// is still in each variable's own standard deviations: one spherical component of variance lambda
// has the smallest standardised eigenvalue lambda / max_k sd_k^2 (sd_k dividing by n).
TEST(FitFamily, CommonScaleScreensInStandardDeviations) {
    const Table t = ReadData("faithful");
    const Fit f = RunFit(t, 1, 5);
    ASSERT_EQ(f.ier, 0);
    double largest = 0.0;
    for (std::int32_t k = 1; k <= t.p; ++k) {
        double m = 0.0, q = 0.0;
        for (std::int32_t i = 1; i <= t.n; ++i) m += t.at(i, k);
        m /= t.n;
        for (std::int32_t i = 1; i <= t.n; ++i) q += (t.at(i, k) - m) * (t.at(i, k) - m);
        largest = std::max(largest, q / t.n);
    }
    EXPECT_NEAR(f.rinfo_at(MVMIX_RINFO_EIGENVALUE), f.cov(t.p, 1, 1, 1) / largest,
                1e-9 * f.cov(t.p, 1, 1, 1) / largest);
}

// The covariance floor goes into each component's matrix before the model is formed: the fitted
// matrices keep the model's form (under VII each variance, the mean of a floored diagonal, is at
// least the floor).
TEST(FitFamily, TheFloorKeepsTheModelsForm) {
    const Table t = ReadData("iris");
    for (const Code& c : {Code{13, "VEV"}, Code{11, "VVE"}, Code{6, "VII"}}) {
        SCOPED_TRACE(c.name);
        const Fit f = RunFit(t, 2, c.ncov, Options{}.real(MVMIX_ROPT_REG, 0.05));
        ASSERT_LE(f.ier, 0);
        EXPECT_TRUE(HasForm(f, t.p, c.name, 1e-6));
        if (c.ncov == 6)
            for (std::int32_t k = 1; k <= 2; ++k) EXPECT_GE(f.cov(t.p, k, 1, 1), 0.05);
        EXPECT_NE(f.loglik, RunFit(t, 2, c.ncov).loglik);
    }
}

TEST(FitFamily, OneVariableModelsAreStructuresOneAndTwo) {
    Table full = ReadData("faithful");
    Table t;
    t.n = full.n;
    t.p = 1;
    t.x.assign(full.x.begin(), full.x.begin() + full.n);
    for (auto [code, structure] : {std::pair{15, 1}, std::pair{16, 2}})
        for (std::int32_t g : {1, 2, 3}) {
            SCOPED_TRACE("code " + std::to_string(code) + " g " + std::to_string(g));
            const Fit a = RunFit(t, g, code), b = RunFit(t, g, structure);
            EXPECT_TRUE(SameFit(a, b));
        }
}

TEST(FitFamily, ModelsThatDoNotApplyAreRefused) {
    const Table iris = ReadData("iris");
    Table one;
    one.n = iris.n;
    one.p = 1;
    one.x.assign(iris.x.begin(), iris.x.begin() + iris.n);
    struct Case {
        const char* what;
        const Table* t;
        std::int32_t ncov;
        Options o;
    };
    const Case cases[] = {{"E on four variables", &iris, 15, {}},
                          {"V on four variables", &iris, 16, {}},
                          {"EII on one variable", &one, 5, {}},
                          {"code 17", &iris, 17, {}},
                          {"code 0", &iris, 0, {}},
                          {"VEV with a held component", &iris, 13, Options{}.set(MVMIX_IOPT_FIXNULL, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fit f = RunFit(*c.t, 2, c.ncov, c.o);
        EXPECT_EQ(f.ier, MVMIX_FIT_BAD_ARGUMENT);
        EXPECT_EQ(f.info_at(MVMIX_INFO_ARGUMENT), 5);
        EXPECT_TRUE(std::isnan(f.loglik));
    }
    // A held component under E (structure 1 on one variable) is taken, as under structure 1.
    EXPECT_EQ(RunFit(one, 2, 15, Options{}.set(MVMIX_IOPT_FIXNULL, 1)).ier,
              RunFit(one, 2, 1, Options{}.set(MVMIX_IOPT_FIXNULL, 1)).ier);
}

// mvselect_ over the family on iris: every cell is mvfit_'s, the choice is the smallest BIC (VEV
// with 2 components, mclust's choice), and a grid entry that does not apply is refused by position.
TEST(FitFamily, SelectionOverTheFamily) {
    const Table t = ReadData("iris");
    std::vector<std::int32_t> gs{1, 2, 3}, ncovs;
    for (const Code& c : kFamily) ncovs.push_back(c.ncov);
    ncovs.push_back(2);
    const std::int32_t ng = 3, nn = static_cast<std::int32_t>(ncovs.size()), gmax = 3;
    const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p);
    std::vector<double> bictab(ng * nn), lltab(ng * nn), mu(gmax * p), sigma(gmax * p * p), prop(gmax),
        tau(n * gmax);
    std::vector<double> wt(n, 1.0), dof(gmax, 0.0);
    std::vector<std::int32_t> sttab(ng * nn), label(n), known(n, -1);
    std::array<std::int32_t, MVMIX_NINFO> info{};
    std::array<double, MVMIX_NRINFO> rinfo{};
    std::int32_t ibest = 0, jbest = 0, ier = 0, seed = 1, threads = 2;
    double loglik = 0, aic = 0, bic = 0;
    const Options o;
    auto select = [&](std::vector<std::int32_t>& codes) {
        const std::int32_t count = static_cast<std::int32_t>(codes.size());
        mvselect_(t.x.data(), &t.n, &t.p, gs.data(), &ng, codes.data(), &count, wt.data(), known.data(),
                  dof.data(), &seed, &threads, o.iopt.data(), o.ropt.data(), bictab.data(), lltab.data(),
                  sttab.data(), &ibest, &jbest, mu.data(), sigma.data(), prop.data(), tau.data(), label.data(),
                  &loglik, &aic, &bic, info.data(), rinfo.data(), &ier);
    };
    select(ncovs);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(gs[static_cast<std::size_t>(ibest - 1)], 2);
    EXPECT_EQ(ncovs[static_cast<std::size_t>(jbest - 1)], 13);
    for (std::int32_t j = 1; j <= nn; ++j)
        for (std::int32_t i = 1; i <= ng; ++i) {
            const std::size_t q = static_cast<std::size_t>((i - 1) + (j - 1) * ng);
            const Fit f = RunFit(t, gs[static_cast<std::size_t>(i - 1)], ncovs[static_cast<std::size_t>(j - 1)]);
            EXPECT_TRUE(mvmix_test::SameBits(f.bic, bictab[q])) << "cell " << i << ", " << j;
            EXPECT_GE(bictab[q], bic);
        }
    const Fit chosen = RunFit(t, 2, 13);
    EXPECT_TRUE(mvmix_test::SameBits(chosen.rinfo_at(MVMIX_RINFO_ICL), rinfo[MVMIX_RINFO_ICL - 1]));
    std::vector<std::int32_t> bad{13, 15};
    select(bad);
    EXPECT_EQ(ier, MVMIX_FIT_BAD_ARGUMENT);
    EXPECT_EQ(info[MVMIX_INFO_ARGUMENT - 1], 6);
    EXPECT_EQ(info[MVMIX_INFO_ROW - 1], 2);
}

// The starts of the search run on several threads, each with its scratch reused from start to start:
// the iterative M-steps' warm start must not carry from one start to the next.
TEST(FitFamily, ThreadCountsGiveTheSameBits) {
    const Table t = ReadData("iris");
    for (std::int32_t ncov : {10, 11, 13, 7}) {
        SCOPED_TRACE(ncov);
        Inputs one, four;
        four.threads = 4;
        const Fit a = RunFit(t, 3, ncov, Options{}, one);
        Fit b = RunFit(t, 3, ncov, Options{}, four);
        EXPECT_GT(b.info_at(MVMIX_INFO_THREADS), 1);
        b.info[MVMIX_INFO_THREADS - 1] = a.info_at(MVMIX_INFO_THREADS);
        EXPECT_TRUE(SameFit(a, b));
    }
}

// t components under the family: the t-weighted scatter takes the scatter's place, so the matrices
// keep the model's form, and mvpredict_ gives the fit's log-likelihood back.
TEST(FitFamily, TComponentsKeepTheModelsForm) {
    const Table t = ReadData("iris");
    for (const Code& c : {Code{13, "VEV"}, Code{10, "EVE"}, Code{6, "VII"}}) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.dof = {5.0, 5.0};
        const Options o = Options{}.set(MVMIX_IOPT_T, 1);
        const Fit f = RunFit(t, 2, c.ncov, o, in);
        ASSERT_LE(f.ier, 0);
        EXPECT_TRUE(HasForm(f, t.p, c.name, 1e-6));
        const Fit normal = RunFit(t, 2, c.ncov);
        EXPECT_NE(f.loglik, normal.loglik);
        std::vector<double> tau(static_cast<std::size_t>(t.n) * 2), logdens(static_cast<std::size_t>(t.n));
        std::vector<std::int32_t> label(static_cast<std::size_t>(t.n));
        std::array<std::int32_t, MVMIX_NINFO> info{};
        std::array<double, MVMIX_NRINFO> rinfo{};
        double loglik = 0;
        std::int32_t ier = 0, g = 2, threads = 1;
        mvpredict_(t.x.data(), &t.n, &t.p, &g, f.mu.data(), f.sigma.data(), f.prop.data(), in.dof.data(), &threads,
                   o.iopt.data(), tau.data(), label.data(), logdens.data(), &loglik, info.data(), rinfo.data(),
                   &ier);
        EXPECT_TRUE(mvmix_test::SameBits(loglik, f.loglik));
        EXPECT_EQ(label, f.label);
    }
}

// mvbparams_ under VII: lambda_k = tr(covs_k) / (p sumtau_k) on the diagonal; the codes that do
// not apply are status 1.
TEST(FitFamily, BlockParametersUnderAFamilyModel) {
    const std::int32_t p = 3, g = 2, none = 0;
    std::vector<double> sums(MVMIX_BLOCK_SUMS(g, p), 0.0), covs(g * p * p, 0.0);
    sums[1] = 10.0;
    sums[2] = 4.0;
    sums[3] = 6.0;
    const double a[2][3][3] = {{{4, 1, 0}, {1, 8, 2}, {0, 2, 12}}, {{6, 0, 1}, {0, 3, 0}, {1, 0, 9}}};
    for (int k = 0; k < g; ++k)
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < p; ++r) covs[static_cast<std::size_t>(k + r * g + c * g * p)] = a[k][r][c];
    std::vector<double> reg(p, 0.0), sigma(g * p * p), sigmainv(g * p * p), dets(g);
    std::int32_t ier = -1, ncov = 6;
    mvbparams_(&p, &g, &ncov, sums.data(), covs.data(), &none, reg.data(), sigma.data(), sigmainv.data(),
               dets.data(), &ier);
    ASSERT_EQ(ier, 0);
    const double lambda[2] = {(4.0 + 8.0 + 12.0) / (3 * 4.0), (6.0 + 3.0 + 9.0) / (3 * 6.0)};
    for (int k = 0; k < g; ++k)
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < p; ++r) {
                const std::size_t q = static_cast<std::size_t>(k + r * g + c * g * p);
                EXPECT_NEAR(sigma[q], r == c ? lambda[k] : 0.0, 1e-15);
                EXPECT_NEAR(sigmainv[q], r == c ? 1.0 / lambda[k] : 0.0, 1e-14);
            }
    for (std::int32_t code : {15, 17, 0}) {
        ncov = code;
        mvbparams_(&p, &g, &ncov, sums.data(), covs.data(), &none, reg.data(), sigma.data(), sigmainv.data(),
                   dets.data(), &ier);
        EXPECT_EQ(ier, 1) << code;
    }
    const std::int32_t held = 1;
    ncov = 13;
    mvbparams_(&p, &g, &ncov, sums.data(), covs.data(), &held, reg.data(), sigma.data(), sigmainv.data(),
               dets.data(), &ier);
    EXPECT_EQ(ier, 1);
}

}  // namespace
