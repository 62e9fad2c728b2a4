// The EM loop with holes, its stopping rules, and the hand-over of a final EM's results.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "missing/fit_parts.hpp"

namespace mvmix::holes {

namespace {

// 1e-4 rounded to single precision: a row whose posteriors sum below it gets label 0 (loop_'s rule).
constexpr double kLabelThreshold = 9.999999747378752e-05;

// The largest change of any parameter, each on its own scale (HolesStop::parameters).
double parameter_change(const Params& a, const Params& b, index_t g, std::int32_t p) {
    const Matrix<const double> ma(a.mu.data(), g, p), mb(b.mu.data(), g, p);
    const Cube<const double> sa(a.sigma.data(), g, p), sb(b.sigma.data(), g, p);
    double worst = 0.0;
    for (index_t k = 1; k <= g; ++k) {
        // Proportions already lie on a common scale, so their change is taken undivided.
        worst = std::max(worst, std::fabs(b.prop[static_cast<std::size_t>(k - 1)] -
                                          a.prop[static_cast<std::size_t>(k - 1)]));
        for (index_t r = 1; r <= p; ++r) {
            // The newer standard deviation is the unit for the means: a shift of 0.02 under a
            // variance of 4 counts as 0.01.
            const double sr = std::sqrt(sb(k, r, r));
            worst = std::max(worst, std::fabs(mb(k, r) - ma(k, r)) / sr);
            // Symmetry makes one triangle enough. At c == r the divisor is the variance itself, so
            // a move from 3.96 to 4 counts as 0.01.
            for (index_t c = 1; c <= r; ++c)
                worst = std::max(worst, std::fabs(sb(k, r, c) - sa(k, r, c)) / (sr * std::sqrt(sb(k, c, c))));
        }
    }
    return std::isnan(worst) ? std::numeric_limits<double>::infinity() : worst;
}

}  // namespace

EmResult run_em(HoleEngine& e, Params& par, index_t g, std::int32_t p, std::int32_t limit, double tol,
                HolesStop stop, double reg, const double* reg_each, const family::IterationControl& control) {
    EmResult out;
    e.begin(control);
    // Indexed by iteration from 1, hence the extra element; slot 0 is not read.
    std::vector<double> ll(static_cast<std::size_t>(limit) + 1, 0.0);
    Params previous;
    if (stop == HolesStop::parameters) previous.resize(g, p);
    double change = std::numeric_limits<double>::infinity();
    // Each pass factorises, takes the E-step, tests for stopping and only then takes the M-step.
    // Stopping between the two steps makes the log-likelihood and posteriors belong to the
    // parameters left in par.
    for (std::int32_t iter = 1;; ++iter) {
        out.iterations = iter;
        const index_t bad = e.factorise(par.sigma.data());
        if (bad != 0) {
            out.status = MVMIX_ERR_NOT_PSD;
            out.component = static_cast<std::int32_t>(bad);
            // This iteration has no E-step, so the previous log-likelihood is reported, or NaN
            // when the starting matrices already fail.
            out.loglik = iter > 1 ? ll[static_cast<std::size_t>(iter - 1)] : kNaN;
            return out;
        }
        ll[static_cast<std::size_t>(iter)] = e.e_step(par.mu.data(), par.prop.data());
        out.loglik = ll[static_cast<std::size_t>(iter)];
        // The limit counts E-steps: a limit of 1 evaluates the given parameters without changing
        // them, and a limit of 20 allows 19 M-steps.
        if (iter >= limit) return out;
        // The first comparison is at iteration 11, against iteration 1. With tol 1e-8 and an old
        // value of -5000, a difference up to 5e-5 stops the run.
        if (stop == HolesStop::loglik && iter > 10) {
            const double old = ll[static_cast<std::size_t>(iter - 10)];
            if (std::fabs(out.loglik - old) <= std::fabs(tol * old)) return out;
        }
        // The change was measured after the previous M-step; testing it here lets the E-step for
        // those new parameters finish first.
        if (stop == HolesStop::parameters && iter >= 2 && change <= tol) return out;
        // The M-step overwrites par, so the old values are saved, but only for the rule that
        // compares them.
        if (stop == HolesStop::parameters) previous = par;
        std::int32_t component = 0;
        const std::int32_t st =
            e.m_step(par.mu.data(), par.sigma.data(), par.prop.data(), reg, reg_each, component);
        // On failure the log-likelihood stays that of the E-step just taken.
        if (st != 0) {
            out.status = st;
            out.component = component;
            return out;
        }
        // Overwritten after each successful M-step, so an earlier capped one leaves no trace.
        out.mstep_not_converged = e.last_not_converged();
        if (stop == HolesStop::parameters) change = parameter_change(previous, par, g, p);
    }
}

void hand_over(const HoleData& d, const HoleEngine& e, const Params& par, const EmResult& r, index_t g,
               HolesFit& out) {
    const index_t n = d.n;
    out.mu = par.mu;
    out.sigma = par.sigma;
    out.prop = par.prop;
    out.loglik = r.loglik;
    out.iterations = r.iterations;
    out.em_status = r.status;
    out.mstep_not_converged = r.mstep_not_converged;
    out.tau.assign(extent(n, g), 0.0);
    out.label.assign(extent(n), 0);
    const double* tau = e.tau();
    for (index_t i = 0; i < n; ++i) {
        // Results go back to the caller's row order here; the engine must still hold the run that
        // produced par.
        const index_t at = d.pos[static_cast<std::size_t>(i)];
        // '>' sends ties to the lowest component, and component 1 stays the choice when its
        // entry is the largest or not a number.
        double best = tau[at], sum = 0.0;
        std::int32_t lab = 1;
        for (index_t k = 0; k < g; ++k) {
            const double t = tau[at + k * n];
            out.tau[static_cast<std::size_t>(i + k * n)] = t;
            if (t > best) {
                lab = static_cast<std::int32_t>(k + 1);
                best = t;
            }
            sum = sum + t;
        }
        // The sum includes the row weight, so a row of weight zero gets label 0 however clear its
        // component.
        out.label[static_cast<std::size_t>(i)] = sum < kLabelThreshold ? 0 : lab;
    }
}

}  // namespace mvmix::holes
