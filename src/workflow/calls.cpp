// The routines of the interface on the caller's arrays: argument checks in the documented order,
// the call of the core, and the outputs. Nothing is written outside the caller's arrays, and on a
// bad argument only info, rinfo, ier and the log-likelihood scalars are.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "base/threads.hpp"
#include "family/codes.hpp"
#include "rules/estep_constants.hpp"
#include "workflow/call_outputs.hpp"
#include "workflow/missing_values.hpp"
#include "workflow/progress.hpp"
#include "workflow/workflow.hpp"

namespace mvmix {

using namespace calls;

int resolve_threads(std::int32_t nthreads) {
    if (nthreads > 1) refresh_processors();
    if (nthreads > 0) return thread_limit(nthreads > kMaxCallThreads ? kMaxCallThreads : nthreads);
    return std::max(1, worker_threads());
}

namespace {

// The problem of a fit from its scalar arguments, before the option vectors say which arrays are
// read (x of no extent when n or p is not positive).
FitProblem problem_of(const double* x, std::int32_t n, std::int32_t p, std::int32_t g, std::int32_t ncov,
                      std::int32_t seed, std::int32_t nthreads) {
    return FitProblem{
        n,       p,       g,       ncov, Matrix<const double>(x, n > 0 ? n : 0, p > 0 ? p : 0, n > 0 ? n : 1),
        nullptr, nullptr, nullptr, seed, resolve_threads(nthreads)};
}

// The scalars of a fit, then its option vectors (which say which arrays are read), then wt, known
// and dof: 0, or the 1-based argument position that is bad (iopt at iopt_position, ropt after it),
// with the row or the option entry. f's arrays are set as the options say.
int read_fit_arguments(FitProblem& f, FitOptions& o, const std::int32_t* iopt, const double* ropt,
                       const double* wt, const std::int32_t* known, const double* dof, int iopt_position,
                       std::int32_t& row, std::int32_t& entry) {
    int bad = check_fit_arguments(f, FitOptions{}, row);
    if (bad != 0) return bad;
    const int vec = read_options(iopt, ropt, o, entry);
    if (vec != 0) return vec == 1 ? iopt_position : iopt_position + 1;
    f.wt = o.weights ? wt : nullptr;
    f.known = o.known ? known : nullptr;
    f.dof = o.t ? dof : nullptr;
    return check_fit_arguments(f, o, row);
}

}  // namespace

void fit_call(const FitCall& c) noexcept {
    *c.loglik = *c.aic = *c.bic = kNaN;
    clear_info(c.info, c.rinfo);
    const bool ok = guarded([&] {
        last_notes().clear();
        const std::int32_t n = *c.n, p = *c.p, g = *c.g, ncov = *c.ncov;
        FitProblem f = problem_of(c.x, n, p, g, ncov, *c.seed, *c.nthreads);
        FitOptions o;
        std::int32_t row = 0, entry = 0;
        int bad = read_fit_arguments(f, o, c.iopt, c.ropt, c.wt, c.known, c.dof, 11, row, entry);
        // Data with a missing cell go to the fit with holes, which does not offer every option.
        const bool holes = o.missing && has_holes(f.n, f.p, f.x);
        if (bad == 0 && holes) {
            const std::int32_t refused = option_refused_with_holes(o);
            if (refused != 0) {
                bad = 11;
                entry = refused;
            } else if (!structure_with_holes(ncov)) {
                bad = 5;
            }
        }
        if (bad != 0) return bad_argument(c.info, c.ier, bad, entry, row);
        NoteBook notes;
        CallWatch watch;
        const WatchScope scope(&watch);
        const FitOutcome r = holes ? fit_mixture_with_holes(f, o) : fit_mixture(f, o, notes);
        last_notes() = std::move(notes);
        if (r.has_fit()) store_model(r, n, p, g, g, c.mu, c.sigma, c.prop, c.tau, c.label);
        store_scalars(r, c.loglik, c.aic, c.bic, c.info, c.rinfo, c.ier);
        if (r.has_fit()) store_settings(f, o, c.info, c.rinfo);
    });
    if (!ok) {
        *c.loglik = *c.aic = *c.bic = kNaN;
        no_memory(c.info, c.rinfo, c.ier);
    }
}

namespace {

// The arrays of a given start: 0, or the argument position of mvfitfrom_ that is bad (row: the row
// or component).
int check_given_start(const FitProblem& f, const GivenStart& s, std::int32_t& row) {
    const index_t n = f.n, g = f.g, p = f.p;
    row = 0;
    auto at = [](index_t v) { return static_cast<std::int32_t>(v); };
    if (s.kind == MVMIX_START_GROUPING) {
        for (index_t j = 0; j < n; ++j)
            if (s.label[j] < 0 || s.label[j] > g) {
                row = at(j + 1);
                return 13;
            }
    } else if (s.kind == MVMIX_START_POSTERIORS) {
        const Matrix<const double> t(s.tau, n, g, n);
        for (index_t j = 1; j <= n; ++j)
            for (index_t i = 1; i <= g; ++i)
                if (!(t(j, i) >= 0.0) || !std::isfinite(t(j, i))) {
                    row = at(j);
                    return 14;
                }
    } else if (s.kind == MVMIX_START_PARAMETERS) {
        for (std::size_t q = 0; q < extent(g, p); ++q)
            if (!std::isfinite(s.mu[q])) return 15;
        const bool shared = f.ncov == 1 || f.ncov == 3, diagonal = f.ncov == 3 || f.ncov == 4;
        const Cube<const double> sg(s.sigma, g, p);
        for (index_t i = 1; i <= (shared ? 1 : g); ++i)
            for (index_t k = 1; k <= p; ++k)
                for (index_t r = 1; r <= p; ++r)
                    if ((!diagonal || r == k) && !std::isfinite(sg(i, r, k))) {
                        row = at(i);
                        return 16;
                    }
        double total = 0.0;
        for (index_t i = 0; i < g; ++i) {
            if (!(s.prop[i] >= 0.0) || !std::isfinite(s.prop[i])) {
                row = at(i + 1);
                return 17;
            }
            total = total + s.prop[i];
        }
        if (!(total > 0.0) || !std::isfinite(total)) return 17;
    } else {
        return 12;
    }
    return 0;
}

}  // namespace

void fit_from_call(const FitFromCall& c) noexcept {
    *c.loglik = *c.aic = *c.bic = kNaN;
    clear_info(c.info, c.rinfo);
    const bool ok = guarded([&] {
        last_notes().clear();
        const std::int32_t n = *c.n, p = *c.p, g = *c.g;
        FitProblem f = problem_of(c.x, n, p, g, *c.ncov, 0, *c.nthreads);
        FitOptions o;
        std::int32_t row = 0, entry = 0;
        int bad = read_fit_arguments(f, o, c.iopt, c.ropt, c.wt, c.known, c.dof, 10, row, entry);
        GivenStart given;
        given.kind = *c.kind;
        if (given.kind == MVMIX_START_GROUPING) given.label = c.label0;
        if (given.kind == MVMIX_START_POSTERIORS) given.tau = c.tau0;
        if (given.kind == MVMIX_START_PARAMETERS) {
            given.mu = c.mu0;
            given.sigma = c.sigma0;
            given.prop = c.prop0;
        }
        if (bad == 0) bad = check_given_start(f, given, row);
        if (bad != 0) return bad_argument(c.info, c.ier, bad, entry, row);
        f.given = &given;
        NoteBook notes;
        CallWatch watch;
        const WatchScope scope(&watch);
        const FitOutcome r = fit_mixture(f, o, notes);
        last_notes() = std::move(notes);
        if (r.has_fit()) store_model(r, n, p, g, g, c.mu, c.sigma, c.prop, c.tau, c.label);
        store_scalars(r, c.loglik, c.aic, c.bic, c.info, c.rinfo, c.ier);
    });
    if (!ok) {
        *c.loglik = *c.aic = *c.bic = kNaN;
        no_memory(c.info, c.rinfo, c.ier);
    }
}

namespace {

// The arguments of mvpredict_ before any row is read, in the order the header gives; false (status 1
// with the argument, entry or component) when one is bad. Only the option entries an evaluation
// reads are looked at.
bool model_arguments_accepted(const PredictCall& c) {
    const std::int32_t n = *c.n, p = *c.p, g = *c.g;
    auto refuse = [&](int argument, std::int32_t entry = 0, std::int32_t row = 0) {
        bad_argument(c.info, c.ier, argument, entry, row);
        return false;
    };
    if (n < 0) return refuse(2);
    if (p < 1) return refuse(3);
    if (g < 1) return refuse(4);
    const std::size_t gp = extent(g, p), gpp = extent(g, p, p);
    for (std::size_t q = 0; q < gp; ++q)
        if (!std::isfinite(c.mu[q])) return refuse(5);
    for (std::size_t q = 0; q < gpp; ++q)
        if (!std::isfinite(c.sigma[q])) return refuse(6);
    bool some_component = false;
    for (index_t i = 0; i < g; ++i) {
        if (!(c.prop[i] >= 0.0) || !std::isfinite(c.prop[i]))
            return refuse(7, 0, static_cast<std::int32_t>(i + 1));
        some_component = some_component || c.prop[i] > kThreshold;
    }
    // Without a proportion above the E-step's threshold every row would have density 0.
    if (!some_component) return refuse(7);
    const std::int32_t t = c.iopt[MVMIX_IOPT_T - 1];
    if (t != 0 && t != 1) return refuse(10, MVMIX_IOPT_T);
    if (t == 1)
        for (index_t i = 0; i < g; ++i)
            if (!(c.dof[i] > 0.0) || !std::isfinite(c.dof[i]))
                return refuse(8, 0, static_cast<std::int32_t>(i + 1));
    const std::int32_t fixnull = c.iopt[MVMIX_IOPT_FIXNULL - 1], scale = c.iopt[MVMIX_IOPT_SCALE - 1];
    if (fixnull != 0 && fixnull != 1) return refuse(10, MVMIX_IOPT_FIXNULL);
    if (scale < 0 || scale > 2) return refuse(10, MVMIX_IOPT_SCALE);
    const std::int32_t floor = c.iopt[MVMIX_IOPT_FLOOR - 1];
    if (floor != 0 && floor != 1) return refuse(10, MVMIX_IOPT_FLOOR);
    return true;
}

}  // namespace

void predict_call(const PredictCall& c) noexcept {
    *c.loglik = kNaN;
    clear_info(c.info, c.rinfo);
    const bool ok = guarded([&] {
        if (!model_arguments_accepted(c)) return;
        const std::int32_t n = *c.n, p = *c.p, g = *c.g;
        const std::int32_t t = c.iopt[MVMIX_IOPT_T - 1], floor = c.iopt[MVMIX_IOPT_FLOOR - 1];
        const Matrix<const double> x(c.x, n, p, n > 0 ? n : 1);
        // Missing values are asked for by 1 alone: any other value of the entry is not read, as
        // before it had a meaning.
        if (c.iopt[MVMIX_IOPT_MISSING - 1] == 1 && has_holes(n, p, x)) return predict_with_holes(c);
        const DataFault fault = check_data(n, p, x, nullptr);
        if (fault.status == MVMIX_FIT_NONFINITE) {
            c.info[MVMIX_INFO_ROW - 1] = fault.row;
            c.info[MVMIX_INFO_COLUMN - 1] = fault.column;
            *c.ier = MVMIX_FIT_NONFINITE;
            return;
        }
        const int threads = resolve_threads(*c.nthreads);
        const ThreadCountScope scope(threads);
        // No stored densities, no partial classification.
        const Settings set{.t = t == 1};
        // Scratch for the outputs first, so that a failed evaluation leaves the caller's arrays alone.
        Buffer<double> tau = scratch<double>(extent(n, g)), logdens = scratch<double>(extent(n));
        Buffer<std::int32_t> label = scratch<std::int32_t>(extent(n));
        const EvaluateArgs e{n,
                             p,
                             g,
                             x,
                             c.mu,
                             c.sigma,
                             c.prop,
                             t == 1 ? c.dof : nullptr,
                             nullptr,
                             nullptr,
                             evaluation_coordinates(c.iopt),
                             floor == 1 ? EStepMode::floored : EStepMode::exact};
        const EvaluateResult r =
            evaluate_rows(e, set, Matrix<double>(tau.data(), n, g, n > 0 ? n : 1), label.data(), logdens.data());
        c.info[MVMIX_INFO_THREADS - 1] = threads;
        c.info[MVMIX_INFO_SCALED - 1] = e.coordinates == Coordinates::standardised ? 1 : 0;
        if (r.status == MVMIX_FIT_OUT_OF_RANGE) {
            c.info[MVMIX_INFO_ROW - 1] = r.row;
            *c.ier = MVMIX_FIT_OUT_OF_RANGE;
            return;
        }
        if (r.status > 0) {
            c.info[MVMIX_INFO_COMPONENT - 1] = r.component;
            c.info[MVMIX_INFO_EM_STATUS - 1] = r.status;
            *c.ier = MVMIX_FIT_BAD_MODEL;
            return;
        }
        std::copy(tau.begin(), tau.end(), c.tau);
        std::copy(label.begin(), label.end(), c.label);
        std::copy(logdens.begin(), logdens.end(), c.logdens);
        *c.loglik = r.loglik;
        c.info[MVMIX_INFO_FLOORED - 1] = r.floored;
        c.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = r.exact;
        *c.ier = floor_changed(r.loglik, r.exact) ? MVMIX_FIT_WARN_FLOOR : MVMIX_FIT_OK;
    });
    if (!ok) {
        *c.loglik = kNaN;
        no_memory(c.info, c.rinfo, c.ier);
    }
}

void notes_call(std::int32_t* counts, std::int32_t* text, const std::int32_t* ntext,
                std::int32_t* length) noexcept {
    const NoteBook& book = last_notes();
    std::copy(book.counts().begin(), book.counts().end(), counts);
    const std::string& s = book.text();
    const std::size_t room = *ntext > 0 ? static_cast<std::size_t>(*ntext) : 0;
    const std::size_t count = std::min(room, s.size());
    for (std::size_t k = 0; k < count; ++k) text[k] = static_cast<unsigned char>(s[k]);
    *length = static_cast<std::int32_t>(s.size());
}

}  // namespace mvmix
