/*
 * Fits the mixture by alternating family_m_step, which turns posteriors into prop, mu and sigma,
 * with family_e_step, which turns those back into posteriors and a log-likelihood. The caller's
 * tau carries the state between the two: it must hold starting posteriors on entry, and each
 * completed E-step overwrites it. The M-step runs first, so the parameters need no starting
 * values. Both scratch objects outlive the iterations, which the warm start of the M-step relies
 * on.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "family/dense.hpp"
#include "family/family.hpp"

namespace mvmix::family {

namespace {

// log(2 pi).
inline constexpr double kLogTwoPi = 1.8378770664093454836;

}  // namespace

void EStepScratch::resize(std::int32_t p_, index_t g_) {
    // The initial sizes of -1 match no real p and g, so the first call allocates; later calls of
    // the same shape keep the buffers.
    if (p_ == p && g_ == g) return;
    factors = scratch<double>(extent(g_, p_, p_));
    logdet = scratch<double>(extent(g_));
    a = scratch<double>(extent(p_, p_));
    z = scratch<double>(extent(p_));
    terms = scratch<double>(extent(g_));
    p = p_;
    g = g_;
}

bool family_e_step(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x, const double* wt,
                   const double* prop, const Matrix<const double>& mu, const Cube<const double>& sigma,
                   const Matrix<double>& tau, double& loglik, EStepScratch& s) {
    const std::int64_t m = p;
    s.resize(p, g);
    double* factors = s.factors.data();
    double* logdet = s.logdet.data();
    double* a = s.a.data();
    double* z = s.z.data();
    double* terms = s.terms.data();
    for (index_t k = 1; k <= g; ++k) {
        for (std::int64_t c = 0; c < m; ++c)
            for (std::int64_t r = 0; r < m; ++r) a[r + c * m] = sigma(k, r + 1, c + 1);
        // Factors lie one after another, m * m reals each. A failure here returns before tau or
        // loglik is written.
        if (!cholesky_lower(p, a, factors + (k - 1) * m * m, logdet[k - 1])) return false;
    }
    loglik = 0.0;
    for (index_t i = 1; i <= n; ++i) {
        double top = -INFINITY;
        for (index_t k = 1; k <= g; ++k) {
            const double* l = factors + (k - 1) * m * m;
            // d = |L^-1 (x - mu)|^2, by forward substitution.
            double d = 0.0;
            for (std::int64_t r = 0; r < m; ++r) {
                double t = x(i, r + 1) - mu(k, r + 1);
                // Needs z[0..r-1] of this same component, already solved by the earlier passes of
                // the loop.
                for (std::int64_t c = 0; c < r; ++c) t = t - l[r + c * m] * z[c];
                z[r] = t / l[r + r * m];
                d = d + z[r] * z[r];
            }
            // A zero proportion gives a term of -infinity, hence a posterior of exactly 0.
            const double lp = prop[k - 1] > 0.0 ? std::log(prop[k - 1]) : -INFINITY;
            terms[k - 1] = lp - 0.5 * (p * kLogTwoPi + logdet[k - 1] + d);
            top = std::max(top, terms[k - 1]);
        }
        // Subtracting the largest term keeps the exponentials in range: terms -1000 and -1001
        // would both underflow, but become 1 + 0.368, so lse = -999.687 and the posteriors are
        // 0.731 and 0.269.
        double total = 0.0;
        for (index_t k = 1; k <= g; ++k) total = total + std::exp(terms[k - 1] - top);
        const double lse = top + std::log(total);
        for (index_t k = 1; k <= g; ++k) tau(i, k) = std::exp(terms[k - 1] - lse);
        loglik = loglik + (wt ? wt[i - 1] * lse : lse);
    }
    return std::isfinite(loglik);
}

EmResult family_em(Model m, index_t n, std::int32_t p, index_t g, const Matrix<const double>& x, const double* wt,
                   const Matrix<double>& tau, double* prop, const Matrix<double>& mu, const Cube<double>& sigma,
                   const EmControl& control) {
    EmResult res;
    MStepScratch s;
    EStepScratch es;
    std::vector<double> weighted(wt ? static_cast<std::size_t>(n * g) : 0);
    double sumwt = 0.0;
    for (index_t i = 1; i <= n; ++i) sumwt = sumwt + (wt ? wt[i - 1] : 1.0);
    double previous = 0.0;
    for (std::int32_t it = 1;; ++it) {
        Matrix<const double> t(tau.data(), n, g, tau.ld());
        if (wt) {
            // The weights go into a packed copy because tau itself must stay unweighted for the
            // caller.
            for (index_t k = 1; k <= g; ++k)
                for (index_t i = 1; i <= n; ++i) weighted[(i - 1) + (k - 1) * n] = tau(i, k) * wt[i - 1];
            t = Matrix<const double>(weighted.data(), n, g);
        }
        const MStepResult ms = family_m_step(m, n, p, g, x, t, sumwt, prop, mu, sigma, control.m_step, s);
        res.iterations = it;
        res.status = ms.status;
        if (ms.status == Status::kNotConverged) ++res.m_step_not_converged;
        // A capped M-step still leaves usable parameters, so the EM goes on; any other failure
        // ends it with the previous E-step's loglik.
        if (ms.status != Status::kConverged && ms.status != Status::kNotConverged) return res;
        double loglik = 0.0;
        if (!family_e_step(n, p, g, x, wt, prop, Matrix<const double>(mu.data(), g, p, mu.ld()),
                           Cube<const double>(sigma.data(), g, p, sigma.ld()), tau, loglik, es)) {
            res.status = Status::kSingular;
            return res;
        }
        res.loglik = loglik;
        // The first pass has no previous value to compare. A fall in loglik also satisfies this
        // test and stops the loop.
        if (it > 1 && loglik - previous <= control.tolerance * std::fabs(loglik)) {
            res.status = Status::kConverged;
            return res;
        }
        if (it >= control.max_iterations) {
            res.status = Status::kNotConverged;
            return res;
        }
        previous = loglik;
    }
}

}  // namespace mvmix::family
