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
#include "workflow/missing_values.hpp"
#include "workflow/progress.hpp"
#include "workflow/workflow.hpp"

namespace mvmix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void clear_info(std::int32_t* info, double* rinfo) {
    std::fill(info, info + MVMIX_NINFO, 0);
    std::fill(rinfo, rinfo + MVMIX_NRINFO, 0.0);
}

void bad_argument(std::int32_t* info, std::int32_t* ier, int argument, std::int32_t entry = 0,
                  std::int32_t row = 0) {
    info[MVMIX_INFO_ARGUMENT - 1] = argument;
    info[MVMIX_INFO_OPTION - 1] = entry;
    info[MVMIX_INFO_ROW - 1] = row;
    *ier = MVMIX_FIT_BAD_ARGUMENT;
}

// Copies the fitted model into arrays laid out for its own g, padding up to gmax components with 0.
void store_model(const FitOutcome& r, index_t n, index_t p, index_t g, index_t gmax, double* mu, double* sigma,
                 double* prop, double* tau, std::int32_t* label) {
    const std::size_t gp = extent(g, p), gpp = extent(g, p, p), ng = extent(n, g);
    std::copy(r.mu.begin(), r.mu.end(), mu);
    std::fill(mu + gp, mu + extent(gmax, p), 0.0);
    std::copy(r.sigma.begin(), r.sigma.end(), sigma);
    std::fill(sigma + gpp, sigma + extent(gmax, p, p), 0.0);
    std::copy(r.prop.begin(), r.prop.end(), prop);
    std::fill(prop + g, prop + gmax, 0.0);
    std::copy(r.tau.begin(), r.tau.end(), tau);
    std::fill(tau + ng, tau + extent(n, gmax), 0.0);
    std::copy(r.label.begin(), r.label.end(), label);
}

void store_scalars(const FitOutcome& r, double* loglik, double* aic, double* bic, std::int32_t* info,
                   double* rinfo, std::int32_t* ier) {
    *loglik = r.loglik;
    *aic = r.aic;
    *bic = r.bic;
    std::copy(r.info.begin(), r.info.end(), info);
    std::copy(r.rinfo.begin(), r.rinfo.end(), rinfo);
    *ier = r.status;
}

// What the fit used, beside what it found: the seed, the covariance floor and the largest degrees
// of freedom after the E-step's ceiling.
void store_settings(const FitProblem& f, const FitOptions& o, std::int32_t* info, double* rinfo) {
    info[MVMIX_INFO_SEED - 1] = f.seed;
    rinfo[MVMIX_RINFO_REG - 1] = o.reg;
    double dof = 0.0;
    if (f.dof)
        for (index_t i = 0; i < f.g; ++i) dof = std::fmax(dof, std::fmin(f.dof[i], kDofCeiling));
    rinfo[MVMIX_RINFO_DOF - 1] = dof;
}

// Writes the outcome of a call that ran out of memory.
void no_memory(std::int32_t* info, double* rinfo, std::int32_t* ier) {
    clear_info(info, rinfo);
    *ier = MVMIX_FIT_BAD_ARGUMENT;
}

}  // namespace

int resolve_threads(std::int32_t nthreads) {
    if (nthreads > 1) refresh_processors();
    if (nthreads > 0) return thread_limit(nthreads > kMaxCallThreads ? kMaxCallThreads : nthreads);
    return std::max(1, worker_threads());
}

namespace {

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
        FitProblem f{n,
                     p,
                     g,
                     ncov,
                     Matrix<const double>(c.x, n > 0 ? n : 0, p > 0 ? p : 0, n > 0 ? n : 1),
                     nullptr,
                     nullptr,
                     nullptr,
                     *c.seed,
                     resolve_threads(*c.nthreads)};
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
        const std::int32_t n = *c.n, p = *c.p, g = *c.g, ncov = *c.ncov;
        FitProblem f{n,
                     p,
                     g,
                     ncov,
                     Matrix<const double>(c.x, n > 0 ? n : 0, p > 0 ? p : 0, n > 0 ? n : 1),
                     nullptr,
                     nullptr,
                     nullptr,
                     0,
                     resolve_threads(*c.nthreads)};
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

namespace {

// The best cell of a model choice.
struct GridChoice {
    std::int32_t ib = 0, jb = 0;  // 0: no cell fitted
    FitOutcome best;
};

// Fits every cell of the grid, structures outer, component counts inner, into the tables of c; the
// notes of the cells that have any, each under a heading, become the last notes. With holes every
// cell is a fit with holes.
GridChoice fit_grid(const SelectCall& c, const FitProblem& f, const FitOptions& o, bool holes) {
    const std::int32_t ng = *c.ng, nncov = *c.nncov;
    NoteBook notes;
    GridChoice choice;
    double best_bic = 0.0;
    CallWatch* watch = current_watch();
    const std::int64_t cells = static_cast<std::int64_t>(ng) * nncov;
    std::int64_t done = 0;
    for (std::int32_t j = 1; j <= nncov; ++j)
        for (std::int32_t i = 1; i <= ng; ++i) {
            const std::size_t q = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ng;
            if (watch && watch->stopped()) {
                // The cell stopped and every later one: not fitted.
                c.bictab[q] = c.lltab[q] = kNaN;
                c.sttab[q] = MVMIX_FIT_INTERRUPTED;
                continue;
            }
            FitProblem cell = f;
            cell.g = c.gs[i - 1];
            cell.ncov = c.ncovs[j - 1];
            NoteBook cell_notes;
            FitOutcome r = holes ? fit_mixture_with_holes(cell, o) : fit_mixture(cell, o, cell_notes);
            if (cell_notes.total() > 0) {
                char heading[96];
                std::snprintf(heading, sizeof heading,
                              "   Model with %lld components, structure %d:", static_cast<long long>(cell.g),
                              static_cast<int>(cell.ncov));
                notes.heading(heading);
                notes.append(cell_notes);
            }
            c.bictab[q] = r.status <= 0 ? r.bic : kNaN;
            c.lltab[q] = r.status <= 0 ? r.loglik : kNaN;
            c.sttab[q] = r.status;
            if (watch) watch->report(MVMIX_PROGRESS_CELLS, ++done, cells, c.lltab[q]);
            // '<' keeps the first of equal values; a NaN criterion is never chosen.
            if (r.status <= 0 && (choice.ib == 0 || r.bic < best_bic)) {
                choice.ib = i;
                choice.jb = j;
                best_bic = r.bic;
                choice.best = std::move(r);
            }
        }
    last_notes() = std::move(notes);
    return choice;
}

// The scalar arguments, the grid and the option vectors of mvselect_; false (status 1 with the
// argument, entry or cell) when one is bad. gmin and gmax: the smallest and largest g of the grid.
bool grid_arguments_accepted(const SelectCall& c, FitOptions& o, std::int32_t& gmin, std::int32_t& gmax) {
    const std::int32_t n = *c.n, p = *c.p, ng = *c.ng, nncov = *c.nncov;
    auto refuse = [&](int argument, std::int32_t entry = 0, std::int32_t row = 0) {
        bad_argument(c.info, c.ier, argument, entry, row);
        return false;
    };
    if (n < 1) return refuse(2);
    if (p < 1) return refuse(3);
    if (ng < 1) return refuse(5);
    gmin = n;
    gmax = 1;
    for (std::int32_t i = 0; i < ng; ++i) {
        if (c.gs[i] < 1 || c.gs[i] > n) return refuse(4, 0, i + 1);
        gmin = std::min(gmin, c.gs[i]);
        gmax = std::max(gmax, c.gs[i]);
    }
    if (nncov < 1) return refuse(7);
    for (std::int32_t j = 0; j < nncov; ++j)
        if (!model_code_fits(c.ncovs[j], p)) return refuse(6, 0, j + 1);
    std::int32_t entry = 0;
    const int vec = read_options(c.iopt, c.ropt, o, entry);
    if (vec != 0) return refuse(vec == 1 ? 13 : 14, entry);
    // The family's models hold no component of their own.
    if (o.fixnull)
        for (std::int32_t j = 0; j < nncov; ++j)
            if (family_step(c.ncovs[j])) return refuse(6, 0, j + 1);
    return true;
}

// wt, known and dof as mvfit_ checks them, for the cell with the fewest (known labels) and the most
// (dof) components; the argument positions are those of mvselect_.
bool grid_arrays_accepted(const SelectCall& c, const FitProblem& f, const FitOptions& o, std::int32_t gmax) {
    std::int32_t row = 0;
    int bad =
        check_fit_arguments(f, FitOptions{o.starts, o.start_iterations, o.iterations, false, o.weights, o.known},
                            row);
    if (bad == 0 && o.t) {
        FitProblem fd = f;
        fd.g = gmax;
        fd.dof = c.dof;
        FitOptions od;
        od.t = true;
        bad = check_fit_arguments(fd, od, row);
    }
    if (bad == 0) return true;
    bad_argument(c.info, c.ier, bad + 2, 0, row);
    return false;
}

// What a grid refuses with missing values: options, structures, then t components (before the data
// are read, as mvfit_).
bool grid_holes_accepted(const SelectCall& c, const FitOptions& o) {
    if (const std::int32_t refused = option_refused_with_holes(o)) {
        bad_argument(c.info, c.ier, 13, refused);
        return false;
    }
    for (std::int32_t j = 0; j < *c.nncov; ++j)
        if (!structure_with_holes(c.ncovs[j])) {
            bad_argument(c.info, c.ier, 6, 0, j + 1);
            return false;
        }
    if (o.t) {
        *c.ier = MVMIX_FIT_MISSING_T;
        return false;
    }
    return true;
}

}  // namespace

void select_call(const SelectCall& c) noexcept {
    *c.loglik = *c.aic = *c.bic = kNaN;
    *c.ibest = *c.jbest = 0;
    clear_info(c.info, c.rinfo);
    // A call that fits no cell for a reason of its own (a bad argument, the data, no memory) says so
    // in every cell: NaN criteria and its status. Tables of no extent are not touched.
    auto no_cell = [&](std::int32_t status) {
        if (*c.ng < 1 || *c.nncov < 1) return;
        const std::size_t cells = extent(*c.ng, *c.nncov);
        std::fill(c.bictab, c.bictab + cells, kNaN);
        std::fill(c.lltab, c.lltab + cells, kNaN);
        std::fill(c.sttab, c.sttab + cells, status);
    };
    const bool ok = guarded([&] {
        last_notes().clear();
        const std::int32_t n = *c.n, p = *c.p;
        FitOptions o;
        std::int32_t gmin = 0, gmax = 0;
        if (!grid_arguments_accepted(c, o, gmin, gmax)) return;
        // The arrays, checked as for the cell with the fewest (known labels) and the most (dof)
        // components; the argument positions are those of this routine.
        FitProblem f{n,
                     p,
                     gmin,
                     c.ncovs[0],
                     Matrix<const double>(c.x, n, p, n),
                     o.weights ? c.wt : nullptr,
                     o.known ? c.known : nullptr,
                     nullptr,
                     *c.seed,
                     resolve_threads(*c.nthreads)};
        if (!grid_arrays_accepted(c, f, o, gmax)) return;
        // Data with a missing cell: every cell is a fit with holes.
        const bool holes = o.missing && has_holes(n, p, f.x);
        if (holes && !grid_holes_accepted(c, o)) return;
        reserve_fit_scratch(n, p, gmax);
        HolesCounts counted;
        const DataFault fault =
            holes ? check_data_with_holes(n, p, f.x, f.wt, counted) : check_data(n, p, f.x, f.wt, o.reg > 0.0);
        if (holes) {
            c.info[MVMIX_INFO_MISSING_ROWS - 1] = static_cast<std::int32_t>(counted.missing_rows);
            c.rinfo[MVMIX_RINFO_MISSING_CELLS - 1] = static_cast<double>(counted.missing_cells);
        }
        if (fault.status != 0) {
            c.info[MVMIX_INFO_ROW - 1] = fault.row;
            c.info[MVMIX_INFO_COLUMN - 1] = fault.column;
            c.info[MVMIX_INFO_OTHER_COLUMN - 1] = fault.other;
            *c.ier = fault.status;
            return;
        }
        f.dof = o.t ? c.dof : nullptr;
        CallWatch watch;
        const WatchScope scope(&watch);
        const GridChoice choice = fit_grid(c, f, o, holes);
        if (watch.stopped()) {
            *c.ier = MVMIX_FIT_INTERRUPTED;
            return;
        }
        if (choice.ib == 0) {
            *c.ier = MVMIX_FIT_NO_MODEL;
            return;
        }
        *c.ibest = choice.ib;
        *c.jbest = choice.jb;
        store_model(choice.best, n, p, c.gs[choice.ib - 1], gmax, c.mu, c.sigma, c.prop, c.tau, c.label);
        store_scalars(choice.best, c.loglik, c.aic, c.bic, c.info, c.rinfo, c.ier);
        FitProblem chosen = f;
        chosen.g = c.gs[choice.ib - 1];
        store_settings(chosen, o, c.info, c.rinfo);
    });
    if (!ok) {
        *c.loglik = *c.aic = *c.bic = kNaN;
        *c.ibest = *c.jbest = 0;
        no_memory(c.info, c.rinfo, c.ier);
        no_cell(MVMIX_FIT_BAD_ARGUMENT);
    } else if (*c.ier == MVMIX_FIT_BAD_ARGUMENT ||
               (*c.ier >= MVMIX_FIT_CONSTANT_COLUMN && *c.ier <= MVMIX_FIT_NONFINITE) ||
               (*c.ier >= MVMIX_FIT_EMPTY_ROW && *c.ier <= MVMIX_FIT_MISSING_T)) {
        no_cell(*c.ier);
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
