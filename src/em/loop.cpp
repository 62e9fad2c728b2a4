#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "speed/classify_fast.hpp"
#include "base/control.hpp"
#include "em/em.hpp"

namespace mvmix {

std::int32_t classify_row(const Matrix<const double>& tau, index_t i, index_t g, index_t* chosen) {
    index_t best = 1;
    double top = tau(i, 1);
    for (index_t j = 2; j <= g; ++j)
        if (tau(i, j) > top) {
            best = j;
            top = tau(i, j);
        }
    if (chosen) *chosen = best;
    double sum = 0.0;
    for (index_t j = 1; j <= g; ++j) sum = sum + tau(i, j);
    return sum < kRowSumThreshold ? 0 : static_cast<std::int32_t>(best);
}

void classify(index_t n, index_t g, const Matrix<const double>& tau, std::int32_t* label, double* csum) {
    for (index_t j = 0; j < g; ++j) csum[j] = 0.0;
    for (index_t i = 1; i <= n; ++i) {
        index_t best = 1;
        label[i - 1] = classify_row(tau, i, g, &best);
        // The contribution to the sum stays even when the row sum is below the threshold.
        csum[best - 1] = csum[best - 1] + tau(i, best);
    }
}

void LoopScratch::resize(index_t n, index_t g, std::int32_t p) {
    dist = scratch<double>(extent(n, g));
    dens = scratch<double>(extent(n, g + 1));
    uwt = scratch<double>(extent(n, g));
    csum = scratch<double>(extent(g));
    estep.resize(g);
    mstep.resize(g, p);
}

std::int32_t iteration_limit(double limit) {
    if (!(limit <= static_cast<double>(kMaxIterations))) return kMaxIterations;  // above, or NaN
    if (limit < 1.0) return 1;
    return static_cast<std::int32_t>(limit);
}

void em_loop(const FitArgs& a, std::int32_t& ier, LoopScratch& s) {
    const index_t n = a.n, g = a.g;
    const index_t ld = n > 0 ? n : 1;
    Matrix<double> dist(s.dist.data(), n, g, ld);
    Matrix<double> dens(s.dens.data(), n, g + 1, ld);
    Matrix<double> uwt(s.uwt.data(), n, g, ld);
    const Matrix<const double> tau_in(a.tau.data(), n, g, a.tau.ld());
    // An iteration whose E-step fails records nothing: its log-likelihood reads as NaN.
    s.llhist.fill(std::numeric_limits<double>::quiet_NaN());
    s.linf.fill(0.0);
    double ratio = 0.0;
    index_t iter = 1;

    double sumwt = 0.0;
    for (index_t j = 0; j < n; ++j) sumwt = sumwt + a.wt[j];

    const bool second = Control::second_pair();
    const double tol = second ? a.tolrec[2] : a.tolrec[0];
    const std::int32_t limit = iteration_limit(second ? a.tolrec[3] : a.tolrec[1]);

    for (index_t j = 1; j <= g; ++j)
        for (index_t i = 1; i <= n; ++i) a.tau(i, j) = 0.0;

    auto llhist = [&](index_t k) -> double& { return s.llhist[static_cast<std::size_t>(k - 1)]; };
    auto linf = [&](index_t k) -> double& { return s.linf[static_cast<std::size_t>(k - 1)]; };
    // The M-step reads dist only for the weights of t components; under normal components the
    // E-step leaves it alone and also takes the M-step's first-pass sums.
    s.mstep.sums_given = false;
    auto e_args = [&]() {
        const bool t_comp = Control::t_components();
        EStepArgs e{n,     a.p,  g,       Matrix<const double>(a.x),
                    Matrix<const double>(a.mu.data(), g, a.mu.cols()),
                    Cube<const double>(a.sigmainv.data(), g, a.sigmainv.order()),
                    a.prop, dens,  a.wt,    a.tau, a.dof, a.known, a.dets, &llhist(iter), dist};
        e.store_dist = t_comp;
        if (!t_comp) {
            e.mean_sums = s.mstep.means.data();
            e.tau_sums = s.mstep.sumtau.data();
        }
        return e;
    };
    auto run_e_step = [&]() {
        e_step(e_args(), ier, s.estep);
        s.mstep.sums_given = s.estep.sums_done;
    };
    const MStepArgs m_args{n,     a.p,     g,      a.ncov, a.x,   a.sigma, a.sigmainv, a.dets, a.mu,
                           sumwt, a.prop,  tau_in, a.dof,  Matrix<const double>(dist.data(), n, g, ld),
                           1.0,   uwt,     a.fixnull, a.reg};

    while (true) {
        run_e_step();
        if (ier > 0) break;
        // The labels are not read inside the loop: those of the last posteriors are set after it.
        if (iter >= limit) break;

        if (iter > 10) {
            const index_t k = iter - 10;
            // Relative change over the last 10 iterations.
            double t = tol * llhist(k);
            double d = llhist(iter) - llhist(k);
            if (std::fabs(d) <= std::fabs(t)) {
                linf(iter) = 0.0;
                break;
            }
            if (Control::aitken()) {
                const double d2 = llhist(iter) - llhist(iter - 1);
                const double d3 = llhist(iter - 1) - llhist(iter - 2);
                // A tiny previous change keeps the ratio of an earlier iteration.
                if (!(d3 < kAitkenTiny)) ratio = d2 / d3;
                if (ratio < kAitkenLow || ratio > kAitkenHigh)
                    linf(iter) = llhist(iter - 1) + d2 / (1.0 - ratio);
                else
                    linf(iter) = 0.0;
                if (linf(iter) != 0.0) {
                    t = tol * linf(k);
                    d = linf(iter) - linf(k);
                    if (std::fabs(d) <= std::fabs(t) && linf(iter) >= llhist(iter)) {
                        llhist(iter) = linf(iter);
                        break;
                    }
                }
            }
        }

        m_step(m_args, ier, s.mstep);
        if (ier > 0) break;
        ++iter;
    }

    if (a.iterations) *a.iterations = static_cast<std::int32_t>(iter);
    if (ier == -111) ier = 0;
    if (Control::aitken() && linf(iter) != 0.0 && linf(iter) >= llhist(iter))
        *a.loglik = linf(iter);
    else
        *a.loglik = llhist(iter);
    classify_labels(n, g, tau_in, a.label);

    if (Control::partial() && Control::second_pair()) {
        // Final pass: every observation, the classified ones included, gets posteriors from the
        // fitted parameters.
        classify(n, g, tau_in, a.label, s.csum.data());
        Control::set_partial(0);
        run_e_step();
        if (ier > 0) return;
        m_step(m_args, ier, s.mstep);
        if (ier > 0) return;
        Control::set_partial(1);
    }
}

}  // namespace mvmix
