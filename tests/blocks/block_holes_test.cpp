// The EM over blocks of rows with missing cells: driven through mvbholes_, mvbstop_ and
// mvbholesparams_, one block holding every row is the fit with holes from the same start
// (em_with_holes) bit for bit, under every structure; three blocks agree with it to rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "missing/holes.hpp"
#include "mvmix.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// n rows of p variables from three groups, 12 % of the cells removed (never a whole row).
std::vector<double> table(int n, int p, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u;
    std::vector<double> x(static_cast<std::size_t>(n * p));
    for (int i = 0; i < n; ++i) {
        const int grp = i % 3;
        for (int k = 0; k < p; ++k)
            x[i + k * n] = 3.0 * grp * (k % 2 == 0 ? 1.0 : -0.5) + z(rng) + 0.4 * k * z(rng);
        const int keep = static_cast<int>(u(rng) * p);
        for (int k = 0; k < p; ++k)
            if (k != keep && u(rng) < 0.12) x[i + k * n] = kNaN;
    }
    return x;
}

struct Start {
    std::vector<double> mu, sigma, prop;
};

// A start: group means of the observed cells by i mod g, identity-scaled covariances.
Start start_of(int p, int g, int ncov) {
    Start s;
    s.mu.assign(static_cast<std::size_t>(g * p), 0.0);
    s.sigma.assign(static_cast<std::size_t>(g * p * p), 0.0);
    s.prop.assign(static_cast<std::size_t>(g), 1.0 / g);
    for (int i = 0; i < g; ++i)
        for (int k = 0; k < p; ++k) {
            s.mu[i + k * g] = 2.5 * i * (k % 2 == 0 ? 1.0 : -0.4) + 0.1 * k;
            for (int c = 0; c < p; ++c)
                s.sigma[i + k * g + c * g * p] = k == c ? 1.5 + (ncov == 1 || ncov == 3 ? 0.0 : 0.25 * i) : 0.2;
        }
    return s;
}

struct BlockResult {
    std::vector<double> mu, sigma, prop;
    double loglik = kNaN;
    int iterations = 0;
};

// The iteration of mvmix.h over the blocks (row ranges of x), sums added in block order.
BlockResult block_fit(const std::vector<double>& x, int n, int p, int g, int ncov, const Start& s0,
                      const std::vector<int>& cuts, int limit, double tol, const std::vector<double>& reg) {
    BlockResult r{s0.mu, s0.sigma, s0.prop};
    const int ns = MVMIX_BLOCK_HOLES_SUMS(g, p);
    std::vector<double> llhist(1000, 0.0), linf(1000, 0.0), total(ns), part(ns);
    double ratio = 0.0;
    const std::int32_t kind = 0, aitken = 0;
    for (std::int32_t it = 1;; ++it) {
        r.iterations = it;
        for (std::size_t b = 0; b + 1 < cuts.size(); ++b) {
            const std::int32_t m = cuts[b + 1] - cuts[b];
            std::vector<double> xb(static_cast<std::size_t>(m * p)), wb(static_cast<std::size_t>(m), 1.0);
            for (int k = 0; k < p; ++k)
                for (int j = 0; j < m; ++j) xb[j + k * m] = x[cuts[b] + j + k * n];
            std::int32_t where[3] = {-1, -1, -1}, ier = -9;
            mvbholes_(xb.data(), &m, &p, &g, &ncov, r.mu.data(), r.sigma.data(), r.prop.data(), wb.data(), &kind,
                      part.data(), where, &ier);
            EXPECT_EQ(ier, 0);
            if (b == 0)
                total = part;
            else
                for (int q = 0; q < ns; ++q) total[q] += part[q];
        }
        llhist[it - 1] = total[0];
        std::int32_t stop = -1, ier = -9;
        mvbstop_(&it, &tol, &limit, &aitken, llhist.data(), linf.data(), &ratio, &stop, &r.loglik, &ier);
        EXPECT_EQ(ier, 0);
        if (stop != 0) return r;
        std::vector<double> mu0 = r.mu;
        mvbholesparams_(&p, &g, &ncov, total.data(), mu0.data(), reg.data(), r.mu.data(), r.sigma.data(),
                        r.prop.data(), &ier);
        EXPECT_EQ(ier, 0);
        if (ier != 0) return r;
    }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double worst_relative(const std::vector<double>& a, const std::vector<double>& b) {
    double w = 0.0;
    for (std::size_t q = 0; q < a.size(); ++q) w = std::max(w, std::fabs(a[q] - b[q]) / (1.0 + std::fabs(b[q])));
    return w;
}

TEST(BlockHoles, OneBlockIsTheFitWithHolesBitForBit) {
    const int n = 600, p = 4, g = 3;
    const std::vector<double> x = table(n, p, 7);
    // The four structures and the family's models; EVE and VVE (10, 11) apart: the fit warm-starts
    // their orientation from the M-step before, mvbholesparams_ has none to go on from.
    for (int ncov : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14})
        for (const double floor : {0.0, 0.05}) {
            SCOPED_TRACE(::testing::Message() << "ncov " << ncov << " floor " << floor);
            const Start s = start_of(p, g, ncov);
            mvmix::HolesOptions o;
            o.iterations = 200;
            o.tolerance = 1e-10;
            std::vector<double> reg(p, floor);
            if (floor > 0.0) o.reg_each = reg.data();
            const mvmix::HolesProblem f{n, p, g, ncov, x.data(), nullptr};
            const mvmix::HolesFit one = mvmix::em_with_holes(f, o, s.mu.data(), s.sigma.data(), s.prop.data());
            ASSERT_EQ(one.status, 0);
            ASSERT_GT(one.iterations, 11);
            const BlockResult b = block_fit(x, n, p, g, ncov, s, {0, n}, o.iterations, o.tolerance, reg);
            EXPECT_EQ(b.iterations, one.iterations);
            EXPECT_TRUE(same_bits(b.mu, one.mu));
            EXPECT_TRUE(same_bits(b.sigma, one.sigma));
            EXPECT_TRUE(same_bits(b.prop, one.prop));
            EXPECT_EQ(std::memcmp(&b.loglik, &one.loglik, sizeof(double)), 0) << b.loglik << " " << one.loglik;
            // Three blocks of unequal sizes: the same terms in another association.
            const BlockResult three =
                block_fit(x, n, p, g, ncov, s, {0, 97, 350, n}, o.iterations, o.tolerance, reg);
            EXPECT_LT(worst_relative(three.mu, one.mu), 1e-9);
            EXPECT_LT(worst_relative(three.sigma, one.sigma), 1e-9);
            EXPECT_LT(worst_relative(three.prop, one.prop), 1e-9);
            EXPECT_NEAR(three.loglik, one.loglik, 1e-9 * std::fabs(one.loglik));
        }
}

// EVE and VVE over one block: the EM from the same start reaches the fit's fixed point to the
// tolerance of their M-steps (the fit goes on from the orientation of its M-step before; the blocks
// start from the eigenvectors of the summed scatter each time).
TEST(BlockHoles, CommonOrientationModelsReachTheFitsFixedPoint) {
    const int n = 600, p = 4, g = 3;
    const std::vector<double> x = table(n, p, 7);
    for (int ncov : {10, 11}) {
        SCOPED_TRACE(::testing::Message() << "ncov " << ncov);
        const Start s = start_of(p, g, ncov);
        mvmix::HolesOptions o;
        o.iterations = 500;
        o.tolerance = 1e-10;
        const std::vector<double> reg(p, 0.0);
        const mvmix::HolesProblem f{n, p, g, ncov, x.data(), nullptr};
        const mvmix::HolesFit one = mvmix::em_with_holes(f, o, s.mu.data(), s.sigma.data(), s.prop.data());
        ASSERT_EQ(one.status, 0);
        ASSERT_LT(one.iterations, o.iterations);
        const BlockResult b = block_fit(x, n, p, g, ncov, s, {0, 250, n}, o.iterations, o.tolerance, reg);
        ASSERT_LT(b.iterations, o.iterations);
        EXPECT_LT(worst_relative(b.mu, one.mu), 1e-6);
        EXPECT_LT(worst_relative(b.sigma, one.sigma), 1e-6);
        EXPECT_LT(worst_relative(b.prop, one.prop), 1e-6);
        EXPECT_NEAR(b.loglik, one.loglik, 1e-9 * std::fabs(one.loglik));
    }
}

// A block's statuses and where they point: an infinite cell, a row with nothing observed, a matrix
// that is not positive definite, a block of no rows (sums of 0).
TEST(BlockHoles, StatusesNameTheirPlace) {
    const std::int32_t p = 2, g = 2, ncov = 2, kind = 0;
    std::vector<double> mu = {0.0, 1.0, 0.0, 1.0}, sigma = {1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0},
                        prop = {0.5, 0.5};
    std::vector<double> sums(MVMIX_BLOCK_HOLES_SUMS(2, 2), -3.0);
    std::int32_t where[3], ier;
    {
        std::int32_t m = 3;
        std::vector<double> x = {0.5, kNaN, 1.0, 0.2, 0.3, std::numeric_limits<double>::infinity()}, w(3, 1.0);
        mvbholes_(x.data(), &m, &p, &g, &ncov, mu.data(), sigma.data(), prop.data(), w.data(), &kind, sums.data(),
                  where, &ier);
        EXPECT_EQ(ier, MVMIX_FIT_NONFINITE);
        EXPECT_EQ(where[0], 3);
        EXPECT_EQ(where[1], 2);
        x[5] = 0.1;
        x[4] = kNaN;
        x[1] = kNaN;
        mvbholes_(x.data(), &m, &p, &g, &ncov, mu.data(), sigma.data(), prop.data(), w.data(), &kind, sums.data(),
                  where, &ier);
        EXPECT_EQ(ier, MVMIX_FIT_EMPTY_ROW);
        EXPECT_EQ(where[0], 2);
        x[4] = 0.3;
        std::vector<double> flat = sigma;
        flat[1 + 2 + 4] = 1.0;  // sigma(2,1,2) = sigma(2,2,1) = 1: singular
        flat[1 + 2] = 1.0;
        mvbholes_(x.data(), &m, &p, &g, &ncov, mu.data(), flat.data(), prop.data(), w.data(), &kind, sums.data(),
                  where, &ier);
        EXPECT_EQ(ier, MVMIX_ERR_NOT_PSD);
        EXPECT_EQ(where[2], 2);
        for (double v : sums) EXPECT_EQ(v, -3.0);
    }
    std::int32_t m = 0;
    mvbholes_(nullptr, &m, &p, &g, &ncov, mu.data(), sigma.data(), prop.data(), nullptr, &kind, sums.data(), where,
              &ier);
    EXPECT_EQ(ier, 0);
    for (double v : sums) EXPECT_EQ(v, 0.0);
    // A component without weight: 22, nothing written.
    std::vector<double> newmu(4, 7.0), newsigma(8, 7.0), newprop(2, 7.0), reg(2, 0.0);
    sums[1] = 3.0;
    sums[2] = 3.0;
    mvbholesparams_(&p, &g, &ncov, sums.data(), mu.data(), reg.data(), newmu.data(), newsigma.data(),
                    newprop.data(), &ier);
    EXPECT_EQ(ier, MVMIX_ERR_EMPTY_COMPONENT);
    for (double v : newmu) EXPECT_EQ(v, 7.0);
    for (double v : newsigma) EXPECT_EQ(v, 7.0);
}

}  // namespace
