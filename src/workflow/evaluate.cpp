#include <cmath>
#include <limits>
#include <optional>

#include "base/boundary.hpp"
#include "linalg/linalg.hpp"
#include "speed/classify_fast.hpp"
#include "steps/steps.hpp"
#include "workflow/workflow.hpp"

namespace mvmix {

bool floor_changed(double loglik, double exact) {
    // Without the floor a row's density can underflow to 0: an exact log-likelihood of -inf.
    if (!std::isfinite(exact)) return !(exact == loglik);
    return std::fabs(exact - loglik) > 1e-6 * (1.0 + std::fabs(exact));
}

namespace {

// Component log densities as the E-step forms them, with the floor or without it.
struct LogDensity {
    std::int32_t p;
    bool t;
    const double* dof;
    std::vector<double> log_det, t_const, t_exponent;
    double p_log_2pi;

    LogDensity(std::int32_t p_, index_t g, bool t_, const double* dof_, const double* dets)
        : p(p_), t(t_), dof(dof_), log_det(static_cast<std::size_t>(g)), t_const(static_cast<std::size_t>(g)),
          t_exponent(static_cast<std::size_t>(g)), p_log_2pi(static_cast<double>(p_) * std::log(kTwoPi)) {
        const double p_real = static_cast<double>(p);
        for (index_t i = 0; i < g; ++i) {
            const std::size_t c = static_cast<std::size_t>(i);
            log_det[c] = std::log(dets[i]);
            if (!t) continue;
            const double nu = dof[i];
            double v = log_gamma(nu / 2.0 + p_real / 2.0);
            v = v - log_det[c] / 2.0;
            v = v - (p_real / 2.0) * std::log(nu * kPi);
            v = v - log_gamma(nu / 2.0);
            t_const[c] = v;
            t_exponent[c] = (p_real + nu) / 2.0;
        }
    }

    // Component i (1-based) at squared distance d.
    double operator()(index_t i, double d, bool floored) const {
        const std::size_t c = static_cast<std::size_t>(i - 1);
        if (t) return t_const[c] - t_exponent[c] * std::log(d / dof[c] + 1.0);
        if (floored && d > kDistanceLimit) return kLogDensityFloor;
        return -0.5 * ((log_det[c] + d) + p_log_2pi);
    }
};

// The units of an evaluation: d_k of every variable (1 in data coordinates) and shift, the log of
// their product, which every log density loses.
struct Units {
    Buffer<double> d;
    double shift = 0.0;
};

Units evaluation_units(const EvaluateArgs& a, bool scaled) {
    const index_t g = a.g, p = a.p;
    Units u;
    u.d = scratch<double>(extent(p));
    const Cube<const double> sigma_in(a.sigma, g, p);
    for (index_t k = 1; k <= p; ++k) {
        double v = 1.0;
        if (scaled) {
            double s = 0.0;
            for (index_t i = 1; i <= g; ++i) s = s + sigma_in(i, k, k);
            v = std::sqrt(s / static_cast<double>(g));
            if (!(v > 0.0) || !std::isfinite(v)) v = 1.0;
        }
        u.d[static_cast<std::size_t>(k - 1)] = v;
        if (scaled) u.shift = u.shift + std::log(v);
    }
    return u;
}

// The means and covariance matrices in the units d.
void scale_parameters(const EvaluateArgs& a, bool scaled, const Buffer<double>& d, const Matrix<double>& mu,
                      const Cube<double>& sigma) {
    const index_t g = a.g, p = a.p;
    const Matrix<const double> mu_in(a.mu, g, p);
    const Cube<const double> sigma_in(a.sigma, g, p);
    for (index_t k = 1; k <= p; ++k) {
        const double dk = d[static_cast<std::size_t>(k - 1)];
        for (index_t i = 1; i <= g; ++i) mu(i, k) = scaled ? mu_in(i, k) / dk : mu_in(i, k);
        for (index_t row = 1; row <= p; ++row) {
            const double dd = d[static_cast<std::size_t>(row - 1)] * dk;
            for (index_t i = 1; i <= g; ++i)
                sigma(i, row, k) = scaled ? sigma_in(i, row, k) / dd : sigma_in(i, row, k);
        }
    }
}

// Inverses one matrix at a time, so that a failure names its component: false with the status and
// the component in r.
bool invert_each(std::int32_t p_given, index_t g, index_t p, const double* sig, double* inv, double* dets,
                 double eta_factor, EvaluateResult& r) {
    InversionScratch is;
    is.resize(p_given);
    is.eta_factor = eta_factor;
    for (index_t i = 1; i <= g; ++i) {
        std::int32_t ier = 0, nullity = 0;
        invert_components(p_given, 1, Cube<const double>(sig + (i - 1), 1, p, g),
                          Cube<double>(inv + (i - 1), 1, p, g), dets + (i - 1), ier, nullity, is);
        if (ier > 0) {
            r.status = ier;
            r.component = static_cast<std::int32_t>(i);
            return false;
        }
    }
    return true;
}

// What the E-step left for the terms of the rows.
struct EStepOutput {
    Matrix<const double> dist, dens;
    const double* wt;
};

// The term of the log-likelihood of rows first+1..first+len as the E-step adds it, and without the
// floor, added on to the sums in r in row order; their log densities into logdens when it is not
// null. e holds the E-step's arrays of these rows alone (row j of e is row first + j).
void row_terms(const EvaluateArgs& a, const Settings& set, const LogDensity& lf, const EStepOutput& e,
               double shift, index_t first, index_t len, EvaluateResult& r, double* logdens) {
    const index_t g = a.g;
    const bool t = set.t;
    const Matrix<const double>& distm = e.dist;
    const Matrix<const double>& densm = e.dens;
    const bool partial = set.partial && a.known != nullptr;
    const double minus_inf = -std::numeric_limits<double>::infinity();
    // Only the floored E-step changes a log density; the exact one is the full formula.
    const bool floors = a.mode == EStepMode::floored && !t;
    double ll = r.loglik, exact = r.exact;
    std::int32_t floored = r.floored;
    for (index_t j = 1; j <= len; ++j) {
        const index_t row = first + j;
        const std::int32_t k = partial ? a.known[row - 1] : -1;
        bool adds = false, touched = false;
        double term = 0.0, free = 0.0;
        if (k >= 1 && k <= g) {
            const double lk = lf(k, distm(j, k), floors);
            if (std::exp(lk) > kThreshold && a.prop[k - 1] > kThreshold) {
                adds = true;
                term = std::log(a.prop[k - 1]) + lk;
                free = std::log(a.prop[k - 1]) + lf(k, distm(j, k), false);
                touched = floors && distm(j, k) > kDistanceLimit;
            }
        } else if (!std::isnan(densm(j, g + 1))) {
            adds = true;
            term = densm(j, g + 1);
            double m = minus_inf;
            for (index_t i = 1; i <= g; ++i)
                if (a.prop[i - 1] > kThreshold) {
                    const double v = std::log(a.prop[i - 1]) + lf(i, distm(j, i), false);
                    if (v >= m) m = v;
                    touched = touched || (floors && distm(j, i) > kDistanceLimit);
                }
            double s = 0.0;
            for (index_t i = 1; i <= g; ++i)
                if (a.prop[i - 1] > kThreshold)
                    s = s + std::exp(std::log(a.prop[i - 1]) + lf(i, distm(j, i), false) - m);
            // Every component's density underflows to 0 (a distance that overflows, say): so does
            // the row's.
            free = m == minus_inf ? minus_inf : std::log(s) + m;
        }
        if (adds) {
            const double w = e.wt[row - 1];
            ll = ll + w * (term - shift);
            exact = exact + w * (free - shift);
            const bool moved = !std::isfinite(free) || std::fabs(free - term) > 1e-9 * (1.0 + std::fabs(free));
            if (touched && free != term && moved) ++floored;
        }
        // A row that adds nothing has a mixture density of 0.
        const double density = adds ? term - shift : minus_inf;
        if (logdens) logdens[row - 1] = density;
        if (r.zero_density_row == 0 && density == minus_inf && e.wt[row - 1] > 0.0 &&
            !(a.known != nullptr && a.known[row - 1] >= 1))
            r.zero_density_row = static_cast<std::int32_t>(row);
    }
    r.loglik = ll;
    r.exact = exact;
    r.floored = floored;
}

}  // namespace

EvaluateResult evaluate_rows(const EvaluateArgs& a, const Settings& set, const Matrix<double>& tau,
                             std::int32_t* label, double* logdens) {
    EvaluateResult r;
    const index_t n = a.n, g = a.g, p = a.p;
    const bool scaled = a.coordinates == Coordinates::standardised;
    const Units units = evaluation_units(a, scaled);
    const Buffer<double>& d = units.d;

    Buffer<double> mus = scratch<double>(extent(g, p)), sig = scratch<double>(extent(g, p, p));
    scale_parameters(a, scaled, d, Matrix<double>(mus.data(), g, p), Cube<double>(sig.data(), g, p));

    Buffer<double> inv = scratch<double>(extent(g, p, p)), dets = scratch<double>(extent(g));
    // The exact evaluation's rank test is at rounding (a fit under a covariance floor returns
    // matrices that gdet_'s tolerance could take for singular); under the floor of estep_ it is
    // gdet_'s, with its numbers.
    if (!invert_each(a.p, g, p, sig.data(), inv.data(), dets.data(),
                     a.mode == EStepMode::exact ? kFloorEtaFactor : kEtaFactor, r))
        return r;

    Buffer<double> dof = scratch<double>(extent(g)), ones;
    if (set.t)
        for (index_t i = 0; i < g; ++i) dof[static_cast<std::size_t>(i)] = a.dof[i];
    const double* wt = a.wt;
    if (wt == nullptr) {
        ones.assign(extent(n), 1.0);
        wt = ones.data();
    }
    // The log densities of the rows' terms take dof as the E-step leaves it (under its ceiling).
    std::optional<LogDensity> lf;
    // The rows go through in blocks of kEvaluationBlockRows: every row's posteriors, distances and
    // log density are its own (whatever rows share its block, its thread or its vector), and the sums
    // over the rows go on from block to block in row order, so that the blocks change no bit while
    // the scaled rows, the distances and the densities take a block's room instead of n rows'.
    const index_t block = std::min<index_t>(std::max<index_t>(n, 1), kEvaluationBlockRows);
    Buffer<double> xs = scaled ? scratch<double>(extent(block, p)) : Buffer<double>{};
    Buffer<double> dist = scratch<double>(extent(block, g)), dens = scratch<double>(extent(block, g + 1));
    EStepScratch es;
    es.resize(g);
    // No rows still run the E-step once (its checks of the parameters).
    for (index_t first = 0; first == 0 || first < n; first += block) {
        const index_t len = std::min(block, n - first);
        Matrix<const double> x(a.x.data() + first, len, p, a.x.ld());
        if (scaled) {
            const Matrix<double> z(xs.data(), len, p, block);
            for (index_t k = 1; k <= p; ++k)
                for (index_t j = 1; j <= len; ++j)
                    z(j, k) = a.x(first + j, k) / d[static_cast<std::size_t>(k - 1)];
            x = Matrix<const double>(xs.data(), len, p, block);
        }
        const Matrix<double> distm(dist.data(), len, g, block), densm(dens.data(), len, g + 1, block);
        // The log mixture density is written only where the mixture density is positive.
        for (index_t j = 1; j <= len; ++j) densm(j, g + 1) = std::numeric_limits<double>::quiet_NaN();
        double ll_step = 0.0;
        std::int32_t ier = 0;
        const EStepArgs e{.n = len,
                          .p = a.p,
                          .g = g,
                          .x = x,
                          .model =
                              model_of(g, p, mus.data(), nullptr, inv.data(), dets.data(), a.prop, dof.data()),
                          .dens = densm,
                          .wt = wt + first,
                          .tau = Matrix<double>(tau.data() + first, len, g, tau.ld()),
                          .known = a.known ? a.known + first : nullptr,
                          .llhist_iter = &ll_step,
                          .dist = distm,
                          .store_dist = true};
        e_step(e, set, ier, es, a.mode);
        if (ier > 0) {
            r.status = ier;
            return r;
        }
        // A squared distance beyond the doubles (infinite, or NaN from infinities of both signs)
        // leaves the row without a density the E-step can form.
        for (index_t j = 1; j <= len; ++j)
            for (index_t i = 1; i <= g; ++i)
                if (!std::isfinite(distm(j, i))) {
                    r.status = MVMIX_FIT_OUT_OF_RANGE;
                    r.row = static_cast<std::int32_t>(first + j);
                    return r;
                }
        const EStepOutput out{Matrix<const double>(dist.data(), len, g, block),
                              Matrix<const double>(dens.data(), len, g + 1, block), wt};
        if (!lf) lf.emplace(a.p, g, set.t, dof.data(), dets.data());
        row_terms(a, set, *lf, out, units.shift, first, len, r, logdens);
    }
    classify_labels(n, g, Matrix<const double>(tau.data(), n, g, tau.ld()), label);
    return r;
}

}  // namespace mvmix
