// Fits whose answer is known in closed form, checked against independent long-double arithmetic:
// one component under every structure, observation weights, the covariance floor, fully
// classified rows, and t components with fixed degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "workflow/workflow_support.hpp"

using namespace fit_test;

namespace {

using real = long double;
// The library's pi: the single-precision value.
constexpr real kPiSingle = 3.1415927410125732L;

// Weighted mean and covariance (divided by the total weight) of the rows with w(j) > 0.
struct Moments {
    std::vector<real> mean, cov;  // cov(r,c) at r + c p
    real total = 0;
};

Moments WeightedMoments(const Table& t, const std::vector<double>& w) {
    const std::int32_t p = t.p;
    Moments m;
    m.mean.assign(static_cast<std::size_t>(p), 0);
    m.cov.assign(static_cast<std::size_t>(p * p), 0);
    for (std::int32_t i = 1; i <= t.n; ++i) m.total += w[static_cast<std::size_t>(i - 1)];
    for (std::int32_t k = 1; k <= p; ++k) {
        real s = 0;
        for (std::int32_t i = 1; i <= t.n; ++i)
            s += w[static_cast<std::size_t>(i - 1)] * static_cast<real>(t.at(i, k));
        m.mean[static_cast<std::size_t>(k - 1)] = s / m.total;
    }
    for (std::int32_t r = 0; r < p; ++r)
        for (std::int32_t c = 0; c < p; ++c) {
            real s = 0;
            for (std::int32_t i = 1; i <= t.n; ++i)
                s += w[static_cast<std::size_t>(i - 1)] * (t.at(i, r + 1) - m.mean[static_cast<std::size_t>(r)]) *
                     (t.at(i, c + 1) - m.mean[static_cast<std::size_t>(c)]);
            m.cov[static_cast<std::size_t>(r + c * p)] = s / m.total;
        }
    return m;
}

// log det and inverse of a symmetric positive definite p x p matrix (Gauss-Jordan in long double).
real LogDetInverse(std::vector<real> a, std::int32_t p, std::vector<real>& inv) {
    inv.assign(static_cast<std::size_t>(p * p), 0);
    for (std::int32_t k = 0; k < p; ++k) inv[static_cast<std::size_t>(k + k * p)] = 1;
    real logdet = 0;
    for (std::int32_t c = 0; c < p; ++c) {
        const real piv = a[static_cast<std::size_t>(c + c * p)];
        logdet += std::log(piv);
        for (std::int32_t k = 0; k < p; ++k) {
            a[static_cast<std::size_t>(c + k * p)] /= piv;
            inv[static_cast<std::size_t>(c + k * p)] /= piv;
        }
        for (std::int32_t r = 0; r < p; ++r) {
            if (r == c) continue;
            const real f = a[static_cast<std::size_t>(r + c * p)];
            for (std::int32_t k = 0; k < p; ++k) {
                a[static_cast<std::size_t>(r + k * p)] -= f * a[static_cast<std::size_t>(c + k * p)];
                inv[static_cast<std::size_t>(r + k * p)] -= f * inv[static_cast<std::size_t>(c + k * p)];
            }
        }
    }
    return logdet;
}

// Normal log-likelihood of weighted rows under mean m and covariance s.
real NormalLoglik(const Table& t, const std::vector<double>& w, const std::vector<real>& m,
                  const std::vector<real>& s) {
    const std::int32_t p = t.p;
    std::vector<real> inv;
    const real logdet = LogDetInverse(s, p, inv);
    real ll = 0;
    for (std::int32_t i = 1; i <= t.n; ++i) {
        real d = 0;
        for (std::int32_t r = 0; r < p; ++r)
            for (std::int32_t c = 0; c < p; ++c)
                d += (t.at(i, r + 1) - m[static_cast<std::size_t>(r)]) * inv[static_cast<std::size_t>(r + c * p)] *
                     (t.at(i, c + 1) - m[static_cast<std::size_t>(c)]);
        ll += w[static_cast<std::size_t>(i - 1)] * (-0.5L * (p * std::log(2 * kPiSingle) + logdet + d));
    }
    return ll;
}

::testing::AssertionResult Near(real want, double got, real rel) {
    const real err = std::fabs(static_cast<real>(got) - want);
    if (err <= rel * (1 + std::fabs(want))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want " << static_cast<double>(want) << ", got " << got << " (error "
                                         << static_cast<double>(err) << ")";
}

// The fitted mean and covariance of component k against the independent ones.
void ExpectModel(const Fit& f, std::int32_t p, std::int32_t k, const std::vector<real>& m,
                 const std::vector<real>& s, bool diagonal, real rel) {
    for (std::int32_t r = 1; r <= p; ++r) {
        EXPECT_TRUE(Near(m[static_cast<std::size_t>(r - 1)], f.mean(k, r), rel)) << "mu(" << k << "," << r << ")";
        for (std::int32_t c = 1; c <= p; ++c) {
            if (diagonal && r != c) {
                EXPECT_EQ(f.cov(p, k, r, c), 0.0) << "off-diagonal sigma(" << k << "," << r << "," << c << ")";
                continue;
            }
            EXPECT_TRUE(Near(s[static_cast<std::size_t>((r - 1) + (c - 1) * p)], f.cov(p, k, r, c), rel))
                << "sigma(" << k << "," << r << "," << c << ")";
        }
    }
}

std::vector<real> Diagonal(std::vector<real> s, std::int32_t p) {
    for (std::int32_t r = 0; r < p; ++r)
        for (std::int32_t c = 0; c < p; ++c)
            if (r != c) s[static_cast<std::size_t>(r + c * p)] = 0;
    return s;
}

// BIC with criteria_'s L: log n rounded to single precision.
real Bic(real loglik, real k, std::int32_t n) {
    return -2 * loglik + k * static_cast<real>(static_cast<float>(std::log(static_cast<double>(n))));
}

TEST(FitModels, OneComponentUnderEveryStructure) {
    // The maximum-likelihood estimates of one component are the sample moments (the variances alone
    // for a diagonal matrix), so the log-likelihood is -n/2 (p log(2 pi) + log det + p).
    const Table t = ReadData("faithful");
    const std::vector<double> ones(static_cast<std::size_t>(t.n), 1.0);
    const Moments mo = WeightedMoments(t, ones);
    for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
        SCOPED_TRACE("ncov " + std::to_string(ncov));
        const bool diagonal = ncov >= 3;
        const std::vector<real> s = diagonal ? Diagonal(mo.cov, t.p) : mo.cov;
        const real ll = NormalLoglik(t, ones, mo.mean, s);
        const Fit f = RunFit(t, 1, ncov);
        ASSERT_EQ(f.ier, 0);
        ExpectModel(f, t.p, 1, mo.mean, s, diagonal, 1e-12L);
        EXPECT_EQ(f.prop[0], 1.0);
        EXPECT_TRUE(Near(ll, f.loglik, 1e-12L));
        // g p means and the free elements of one matrix.
        const real k = diagonal ? 2 * t.p : t.p + t.p * (t.p + 1) / 2;
        EXPECT_TRUE(Near(Bic(ll, k, t.n), f.bic, 1e-12L));
        EXPECT_TRUE(Near(-2 * ll + 2 * k, f.aic, 1e-12L));
        for (std::int32_t j : f.label) ASSERT_EQ(j, 1);
        EXPECT_EQ(f.info_at(MVMIX_INFO_STARTS), 0);
        EXPECT_EQ(f.info_at(MVMIX_INFO_BEST), 0);
    }
    // The figures that mclust's EEI and VVI and scikit-learn's diag give for one diagonal
    // component: -1516.706 and 3055.83.
    const Fit diag = RunFit(t, 1, 4);
    EXPECT_NEAR(diag.loglik, -1516.706, 5e-4);
    EXPECT_NEAR(diag.bic, 3055.83, 5e-3);
}

TEST(FitModels, WeightsCountLikeRepeatedRows) {
    // Integer weights give the fit of the table with every row repeated that many times.
    const Table t = ReadData("faithful");
    std::vector<double> w(static_cast<std::size_t>(t.n));
    Table rep;
    rep.p = t.p;
    std::vector<std::vector<double>> rows;
    for (std::int32_t i = 1; i <= t.n; ++i) {
        w[static_cast<std::size_t>(i - 1)] = 1.0 + (i % 3);
        for (int r = 0; r < 1 + (i % 3); ++r) rows.push_back({t.at(i, 1), t.at(i, 2)});
    }
    rep.n = static_cast<std::int32_t>(rows.size());
    rep.x.resize(rows.size() * 2);
    for (std::int32_t i = 1; i <= rep.n; ++i)
        for (std::int32_t k = 1; k <= 2; ++k)
            rep.at(i, k) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(k - 1)];
    Inputs in;
    in.wt = w;
    for (std::int32_t ncov : {2, 4}) {
        SCOPED_TRACE("ncov " + std::to_string(ncov));
        const Fit weighted = RunFit(t, 1, ncov, Options{}.set(MVMIX_IOPT_WEIGHTS, 1), in);
        const Fit repeated = RunFit(rep, 1, ncov);
        ASSERT_EQ(weighted.ier, 0);
        ASSERT_EQ(repeated.ier, 0);
        EXPECT_TRUE(Near(repeated.loglik, weighted.loglik, 1e-12L));
        for (std::size_t q = 0; q < weighted.sigma.size(); ++q)
            EXPECT_TRUE(Near(repeated.sigma[q], weighted.sigma[q], 1e-12L)) << "sigma element " << q + 1;
        for (std::size_t q = 0; q < weighted.mu.size(); ++q)
            EXPECT_TRUE(Near(repeated.mu[q], weighted.mu[q], 1e-12L)) << "mu element " << q + 1;
    }
}

TEST(FitModels, CovarianceFloorAddsToTheDiagonalInDataUnits) {
    // One component with a floor r: the fixed point is the sample covariance plus r on the diagonal,
    // in data units also when the fit runs in standardised coordinates.
    const Table t = ReadData("faithful");
    const std::vector<double> ones(static_cast<std::size_t>(t.n), 1.0);
    const Moments mo = WeightedMoments(t, ones);
    const double r = 0.25;
    for (std::int32_t scale : {1, 2})
        for (std::int32_t ncov : {2, 4}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", ncov " + std::to_string(ncov));
            std::vector<real> s = ncov == 4 ? Diagonal(mo.cov, t.p) : mo.cov;
            for (std::int32_t k = 0; k < t.p; ++k) s[static_cast<std::size_t>(k + k * t.p)] += r;
            const Fit f = RunFit(t, 1, ncov, Options{}.set(MVMIX_IOPT_SCALE, scale).real(MVMIX_ROPT_REG, r));
            ASSERT_EQ(f.ier, 0);
            ExpectModel(f, t.p, 1, mo.mean, s, ncov == 4, 1e-12L);
            EXPECT_TRUE(Near(NormalLoglik(t, ones, mo.mean, s), f.loglik, 1e-12L));
        }
}

TEST(FitModels, FullyClassifiedRowsGiveTheGroupMoments) {
    // Every row classified: the fit is the complete-data estimate, each component the moments of its
    // group and its proportion the group's share; the log-likelihood adds log prop + log density of
    // each row's own component.
    const Table t = ReadData("faithful");
    Inputs in;
    in.known.resize(static_cast<std::size_t>(t.n));
    for (std::int32_t i = 1; i <= t.n; ++i) in.known[static_cast<std::size_t>(i - 1)] = t.at(i, 1) < 3.0 ? 1 : 2;
    const Fit f = RunFit(t, 2, 2, Options{}.set(MVMIX_IOPT_KNOWN, 1), in);
    ASSERT_EQ(f.ier, 0);
    real ll = 0;
    for (std::int32_t k = 1; k <= 2; ++k) {
        std::vector<double> w(static_cast<std::size_t>(t.n));
        for (std::int32_t i = 1; i <= t.n; ++i)
            w[static_cast<std::size_t>(i - 1)] = in.known[static_cast<std::size_t>(i - 1)] == k;
        const Moments mo = WeightedMoments(t, w);
        SCOPED_TRACE("component " + std::to_string(k));
        ExpectModel(f, t.p, k, mo.mean, mo.cov, false, 1e-11L);
        EXPECT_TRUE(Near(mo.total / t.n, f.prop[static_cast<std::size_t>(k - 1)], 1e-14L));
        ll += NormalLoglik(t, w, mo.mean, mo.cov) + mo.total * std::log(mo.total / t.n);
    }
    EXPECT_TRUE(Near(ll, f.loglik, 1e-11L));
    for (std::int32_t i = 1; i <= t.n; ++i) {
        const std::int32_t k = in.known[static_cast<std::size_t>(i - 1)];
        ASSERT_EQ(f.label[static_cast<std::size_t>(i - 1)], k) << "row " << i;
        ASSERT_EQ(f.tau[static_cast<std::size_t>((i - 1) + (k - 1) * t.n)], 1.0) << "row " << i;
    }
}

TEST(FitModels, OneTComponentWithFixedDegreesOfFreedom) {
    // The fixed point of EM for one t component with nu degrees of freedom: weights
    // u = (p + nu) / (nu + d), mean sum u x / sum u, covariance sum u (x - m)(x - m)' / n. Iterated
    // here in long double to convergence.
    const Table t = ReadData("faithful");
    const std::int32_t p = t.p;
    const real nu = 4;
    const std::vector<double> ones(static_cast<std::size_t>(t.n), 1.0);
    Moments mo = WeightedMoments(t, ones);
    std::vector<real> m = mo.mean, s = mo.cov, inv;
    for (int it = 0; it < 2000; ++it) {
        LogDetInverse(s, p, inv);
        std::vector<real> u(static_cast<std::size_t>(t.n));
        real su = 0;
        for (std::int32_t i = 1; i <= t.n; ++i) {
            real d = 0;
            for (std::int32_t r = 0; r < p; ++r)
                for (std::int32_t c = 0; c < p; ++c)
                    d += (t.at(i, r + 1) - m[static_cast<std::size_t>(r)]) *
                         inv[static_cast<std::size_t>(r + c * p)] *
                         (t.at(i, c + 1) - m[static_cast<std::size_t>(c)]);
            u[static_cast<std::size_t>(i - 1)] = (p + nu) / (nu + d);
            su += u[static_cast<std::size_t>(i - 1)];
        }
        std::vector<real> m2(static_cast<std::size_t>(p), 0), s2(static_cast<std::size_t>(p * p), 0);
        for (std::int32_t i = 1; i <= t.n; ++i)
            for (std::int32_t k = 0; k < p; ++k)
                m2[static_cast<std::size_t>(k)] += u[static_cast<std::size_t>(i - 1)] * t.at(i, k + 1) / su;
        for (std::int32_t i = 1; i <= t.n; ++i)
            for (std::int32_t r = 0; r < p; ++r)
                for (std::int32_t c = 0; c < p; ++c)
                    s2[static_cast<std::size_t>(r + c * p)] +=
                        u[static_cast<std::size_t>(i - 1)] * (t.at(i, r + 1) - m2[static_cast<std::size_t>(r)]) *
                        (t.at(i, c + 1) - m2[static_cast<std::size_t>(c)]) / t.n;
        m = m2;
        s = s2;
    }
    Inputs in;
    in.dof = {static_cast<double>(nu)};
    // The relative rule alone (the stall would stop the EM long before tol = 1e-12).
    const Fit f =
        RunFit(t, 1, 2, Options{}.set(MVMIX_IOPT_T, 1).set(MVMIX_IOPT_STOP, 1).real(MVMIX_ROPT_TOL, 1e-12), in);
    ASSERT_EQ(f.ier, 0);
    // EM for t components converges linearly: the stopping rule leaves about 1e-9 relative error.
    ExpectModel(f, p, 1, m, s, false, 1e-7L);
}

}  // namespace
