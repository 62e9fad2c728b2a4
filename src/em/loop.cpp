#include <algorithm>
#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "base/status.hpp"
#include "em/em.hpp"
#include "speed/classify_fast.hpp"

namespace mvmix {

void classify(index_t n, index_t g, const Matrix<const double>& tau, std::int32_t* label, double* csum) {
    for (index_t j = 0; j < g; ++j) csum[j] = 0.0;
    for (index_t i = 1; i <= n; ++i) {
        const RowChoice c = choose_component(&tau(i, 1), tau.ld(), g);
        label[i - 1] = label_of(c);
        // The contribution to the sum stays even when the row sum is below the threshold.
        csum[c.best - 1] = csum[c.best - 1] + tau(i, c.best);
    }
}

void LoopScratch::resize(index_t n, index_t g, std::int32_t p) {
    dist = scratch<double>(extent(n, g));
    dens = scratch<double>(extent(n, g + 1));
    uwt = scratch<double>(extent(n, g));
    csum = scratch<double>(extent(g));
    estep.resize(g);
    mstep.resize(g, p);
    first_pass.resize(g, p);
}

std::int32_t iteration_limit(double limit) {
    if (!(limit <= static_cast<double>(kMaxIterations))) return kMaxIterations;  // above, or NaN
    if (limit < 1.0) return 1;
    return static_cast<std::int32_t>(limit);
}

bool stopping_rules(index_t iter, double tol, bool aitken, double* llhist_in, double* linf_in, double& ratio) {
    auto llhist = [&](index_t k) -> double& { return llhist_in[k - 1]; };
    auto linf = [&](index_t k) -> double& { return linf_in[k - 1]; };
    const index_t k = iter - 10;
    double t = tol * llhist(k);
    double d = llhist(iter) - llhist(k);
    if (std::fabs(d) <= std::fabs(t)) {
        linf(iter) = 0.0;
        return true;
    }
    if (!aitken) return false;
    const double d2 = llhist(iter) - llhist(iter - 1);
    const double d3 = llhist(iter - 1) - llhist(iter - 2);
    // A tiny previous change keeps the ratio of an earlier iteration.
    if (!(d3 < kAitkenTiny)) ratio = d2 / d3;
    if (ratio < kAitkenLow || ratio > kAitkenHigh)
        linf(iter) = llhist(iter - 1) + d2 / (1.0 - ratio);
    else
        linf(iter) = 0.0;
    if (linf(iter) == 0.0) return false;
    t = tol * linf(k);
    d = linf(iter) - linf(k);
    if (std::fabs(d) <= std::fabs(t) && linf(iter) >= llhist(iter)) {
        llhist(iter) = linf(iter);
        return true;
    }
    return false;
}

double final_loglik(index_t iter, bool aitken, const double* llhist, const double* linf) {
    const double ll = llhist[iter - 1], lim = linf[iter - 1];
    return (aitken && lim != 0.0 && lim >= ll) ? lim : ll;
}

namespace {

// The two steps as the loop runs them, on the loop's own arrays. The M-step reads dist only for
// the weights of t components; under normal components the E-step leaves dist alone and takes the
// M-step's first-pass sums, which are handed on to the M-step after it.
class LoopSteps {
public:
    LoopSteps(const LoopArgs& a, const Settings& set, LoopScratch& s, double sumwt, double* llhist)
        : a_(a), set_(set), s_(s), llhist_(llhist),
          ld_(a.n > 0 ? a.n : 1), m_{.n = a.n,
                                     .p = a.p,
                                     .g = a.g,
                                     .ncov = a.ncov,
                                     .x = a.x,
                                     .model = a.model,
                                     .sumwt = sumwt,
                                     .tau = Matrix<const double>(a.tau.data(), a.n, a.g, a.tau.ld()),
                                     .dist = Matrix<const double>(s.dist.data(), a.n, a.g, ld_),
                                     .tflag = 1.0,
                                     .uwt = Matrix<double>(s.uwt.data(), a.n, a.g, ld_),
                                     .fixnull = a.fixnull,
                                     .first_pass = &s.first_pass,
                                     .store_unit_weights = a.unit_weights,
                                     .reg = a.reg} {
        s.first_pass.taken = false;
    }

    void e_step(index_t iter, std::int32_t& ier) {
        const index_t n = a_.n, g = a_.g;
        const EStepArgs e{.n = n,
                          .p = a_.p,
                          .g = g,
                          .x = Matrix<const double>(a_.x),
                          .model = a_.model,
                          .dens = Matrix<double>(s_.dens.data(), n, g + 1, ld_),
                          .wt = a_.wt,
                          .tau = a_.tau,
                          .known = a_.known,
                          .llhist_iter = &llhist_[iter - 1],
                          .dist = Matrix<double>(s_.dist.data(), n, g, ld_),
                          .store_dist = set_.t,
                          .store_densities = false,
                          .first_pass = &s_.first_pass};
        mvmix::e_step(e, set_, ier, s_.estep, a_.estep_mode);
    }

    // Nothing but the M-step writes uwt: once an M-step of normal components has filled it with
    // 1.0, the later ones need not write it again (the loop passes tflag 1.0, so t components always
    // get their weights).
    void m_step(std::int32_t& ier) {
        if (a_.structure)
            m_step_with(m_, set_, a_.structure, a_.structure_context, ier, s_.mstep);
        else
            mvmix::m_step(m_, set_, ier, s_.mstep);
        if (!set_.t) m_.store_unit_weights = false;
    }

    // The final pass: every observation gets posteriors, the classified ones included.
    void classify_all() { set_.partial = false; }

private:
    const LoopArgs& a_;
    Settings set_;
    LoopScratch& s_;
    double* llhist_;
    index_t ld_;
    MStepArgs m_;
};

}  // namespace

void em_loop(const LoopArgs& a, const Settings& set, std::int32_t& ier, LoopScratch& s, SlotChanges& changes) {
    const index_t n = a.n, g = a.g;
    const Matrix<const double> tau_in(a.tau.data(), n, g, a.tau.ld());
    const bool second = set.second_pair;
    const double tol = second ? a.tolrec[2] : a.tolrec[0];
    const std::int32_t limit = a.limit > 0 ? a.limit : iteration_limit(second ? a.tolrec[3] : a.tolrec[1]);
    double* llhist = s.llhist.data();
    double* linf = s.linf.data();
    if (limit > kMaxIterations) {
        s.long_llhist = scratch<double>(extent(limit));
        s.long_linf = scratch<double>(extent(limit));
        llhist = s.long_llhist.data();
        linf = s.long_linf.data();
    }
    // An iteration whose E-step fails records nothing: its log-likelihood reads as NaN.
    std::fill(llhist, llhist + std::max(limit, kMaxIterations), std::numeric_limits<double>::quiet_NaN());
    std::fill(linf, linf + std::max(limit, kMaxIterations), 0.0);
    double ratio = 0.0;
    index_t iter = 1;

    double sumwt = 0.0;
    for (index_t j = 0; j < n; ++j) sumwt = sumwt + a.wt[j];
    const double stall = a.stall * sumwt;

    for (index_t j = 1; j <= g; ++j)
        for (index_t i = 1; i <= n; ++i) a.tau(i, j) = 0.0;

    LoopSteps steps(a, set, s, sumwt, llhist);
    while (true) {
        steps.e_step(iter, ier);
        if (ier > 0) break;
        if (a.watch != nullptr && a.watch->iteration(iter, llhist[iter - 1])) break;
        // The labels are not read inside the loop: those of the last posteriors are set after it.
        if (iter >= limit) break;
        if (iter > 10 && stopping_rules(iter, tol, set.aitken, llhist, linf, ratio)) break;
        if (a.stall > 0.0 && iter > 10 && llhist[iter - 1] - llhist[iter - 11] <= stall) break;
        steps.m_step(ier);
        if (ier > 0) break;
        ++iter;
    }

    if (a.iterations) *a.iterations = static_cast<std::int32_t>(iter);
    if (ier == MVMIX_WARN_ZERO_DENSITY) ier = MVMIX_OK;
    *a.loglik = final_loglik(iter, set.aitken, llhist, linf);
    classify_labels(n, g, tau_in, a.label);

    if (set.partial && set.second_pair) {
        // Final pass: every observation, the classified ones included, gets posteriors from the
        // fitted parameters. The partial classification stays off when the pass fails.
        classify(n, g, tau_in, a.label, s.csum.data());
        steps.classify_all();
        changes.partial = 0;
        steps.e_step(iter, ier);
        if (ier > 0) return;
        steps.m_step(ier);
        if (ier > 0) return;
        changes.partial = 1;
    }
}

}  // namespace mvmix
