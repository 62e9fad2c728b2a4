// mvselect_ on the caller's arrays: the grid's argument checks in the documented order, every cell
// fitted, the tables written on every status, and the chosen model.
#include <algorithm>
#include <cstdio>

#include "base/boundary.hpp"
#include "family/codes.hpp"
#include "workflow/call_outputs.hpp"
#include "workflow/missing_values.hpp"
#include "workflow/progress.hpp"
#include "workflow/workflow.hpp"

namespace mvmix {

using namespace calls;

namespace {

// The best cell of a model choice.
struct GridChoice {
    std::int32_t ib = 0, jb = 0;  // 0: no cell fitted
    FitOutcome best;
};

// The notes of one cell under its heading, into notes.
void add_cell_notes(NoteBook& notes, const NoteBook& cell_notes, index_t g, std::int32_t ncov) {
    if (cell_notes.total() == 0) return;
    char heading[96];
    std::snprintf(heading, sizeof heading,
                  "   Model with %lld components, structure %d:", static_cast<long long>(g),
                  static_cast<int>(ncov));
    notes.heading(heading);
    notes.append(cell_notes);
}

// Records cell (i, j)'s outcome in the tables of c and keeps it as the choice when its BIC is the
// smallest so far; '<' keeps the first of equal values, a NaN criterion is never chosen. In the
// shared search the cells are not fitted in column order: a cell of equal BIC to the choice is
// then chosen when it comes first in column order, so that ties go to the first cell as ever.
void record_cell(const SelectCall& c, std::int32_t i, std::int32_t j, FitOutcome& r, GridChoice& choice,
                 double& best_bic) {
    const std::int32_t ng = *c.ng;
    const std::size_t q = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ng;
    c.bictab[q] = r.status <= 0 ? r.bic : kNaN;
    c.lltab[q] = r.status <= 0 ? r.loglik : kNaN;
    c.sttab[q] = r.status;
    if (r.status > 0) return;
    const bool earlier = choice.ib != 0 && (j < choice.jb || (j == choice.jb && i < choice.ib));
    if (choice.ib == 0 || r.bic < best_bic || (r.bic == best_bic && earlier)) {
        choice.ib = i;
        choice.jb = j;
        best_bic = r.bic;
        choice.best = std::move(r);
    }
}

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
            add_cell_notes(notes, cell_notes, cell.g, cell.ncov);
            const double ll = r.status <= 0 ? r.loglik : kNaN;
            record_cell(c, i, j, r, choice, best_bic);
            if (watch) watch->report(MVMIX_PROGRESS_CELLS, ++done, cells, ll);
        }
    last_notes() = std::move(notes);
    return choice;
}

// The posteriors of a fit without its weights: each row of tau over its sum (a row of sum 0, of
// weight 0, 1 / g in every component).
std::vector<double> plain_posteriors(const FitOutcome& r, index_t n, index_t g) {
    std::vector<double> tau(r.tau.begin(), r.tau.begin() + n * g);
    for (index_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (index_t k = 0; k < g; ++k) s = s + tau[static_cast<std::size_t>(j + k * n)];
        for (index_t k = 0; k < g; ++k) {
            double& t = tau[static_cast<std::size_t>(j + k * n)];
            t = s > 0.0 ? t / s : 1.0 / static_cast<double>(g);
        }
    }
    return tau;
}

// The shared search (MVMIX_ROPT_SHARED_SEARCH): component counts outer, in the order of gs; at each
// g >= 2 the searched model first (VVV, V on one variable, when the grid holds it, else the first
// model), then the others in column order from the posteriors of the searched fit and of the fit
// of the smallest BIC at that g so far, each through final fits alone, the one of the larger
// log-likelihood kept; a model neither of whose starts fits runs one k-means start, then, when that
// fails too, its own search. The notes are kept in cell order.
GridChoice fit_grid_shared(const SelectCall& c, const FitProblem& f, const FitOptions& o) {
    const std::int32_t ng = *c.ng, nncov = *c.nncov;
    GridChoice choice;
    double best_bic = 0.0;
    CallWatch* watch = current_watch();
    const std::int64_t cells = static_cast<std::int64_t>(ng) * nncov;
    std::int64_t done = 0;
    std::vector<NoteBook> cell_notes(static_cast<std::size_t>(cells));
    const std::int32_t searched_code = f.p == 1 ? 16 : 2;
    std::int32_t searched = 1;
    for (std::int32_t j = 1; j <= nncov; ++j)
        if (c.ncovs[j - 1] == searched_code) {
            searched = j;
            break;
        }
    std::vector<std::int32_t> order{searched};
    for (std::int32_t j = 1; j <= nncov; ++j)
        if (j != searched) order.push_back(j);
    for (std::int32_t i = 1; i <= ng; ++i) {
        const index_t g = c.gs[i - 1];
        // The posteriors the later models of this g start from: of the searched fit, and of the fit
        // of the smallest BIC so far when that is another.
        bool have_scout = false, any_fit = false, lowest_other = false;
        double lowest_bic = 0.0;
        std::vector<double> scout_tau, lowest_tau;
        for (std::int32_t j : order) {
            const std::size_t q = static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ng;
            if (watch && watch->stopped()) {
                c.bictab[q] = c.lltab[q] = kNaN;
                c.sttab[q] = MVMIX_FIT_INTERRUPTED;
                continue;
            }
            FitProblem cell = f;
            cell.g = g;
            cell.ncov = c.ncovs[j - 1];
            NoteBook& book = cell_notes[q];
            FitOutcome r;
            bool fitted = false;
            if (g >= 2 && j != searched && (have_scout || lowest_other)) {
                // Final fits from the shared posteriors, the better kept.
                const std::vector<double>* from[2] = {have_scout ? &scout_tau : nullptr,
                                                      lowest_other ? &lowest_tau : nullptr};
                for (const std::vector<double>* tau : from) {
                    if (tau == nullptr) continue;
                    GivenStart start;
                    start.kind = MVMIX_START_POSTERIORS;
                    start.tau = tau->data();
                    FitProblem given = cell;
                    given.given = &start;
                    NoteBook attempt;
                    FitOutcome a = fit_mixture(given, o, attempt);
                    if (watch && watch->stopped()) break;
                    if (a.status <= 0 && (!fitted || a.loglik > r.loglik)) {
                        r = std::move(a);
                        book = std::move(attempt);
                        fitted = true;
                    }
                }
            }
            if (watch && watch->stopped()) {
                c.bictab[q] = c.lltab[q] = kNaN;
                c.sttab[q] = MVMIX_FIT_INTERRUPTED;
                continue;
            }
            if (!fitted && g >= 2 && j != searched) {
                // Neither shared start fits: one k-means start first, the model's own search after it.
                book.clear();
                FitOptions kmeans = o;
                kmeans.init = MVMIX_INIT_KMEANS;
                kmeans.starts = 1;
                kmeans.sized_starts = false;
                r = fit_mixture(cell, kmeans, book);
                fitted = r.status <= 0;
            }
            if (!fitted) {
                book.clear();
                r = fit_mixture(cell, o, book);
            }
            if (g >= 2 && r.status <= 0) {
                if (j == searched) {
                    scout_tau = plain_posteriors(r, f.n, g);
                    have_scout = true;
                }
                if (!any_fit || r.bic < lowest_bic) {
                    any_fit = true;
                    lowest_bic = r.bic;
                    // The searched fit's posteriors are there already.
                    lowest_other = j != searched;
                    if (lowest_other) lowest_tau = plain_posteriors(r, f.n, g);
                }
            }
            const double ll = r.status <= 0 ? r.loglik : kNaN;
            record_cell(c, i, j, r, choice, best_bic);
            if (watch) watch->report(MVMIX_PROGRESS_CELLS, ++done, cells, ll);
        }
    }
    NoteBook notes;
    for (std::int32_t j = 1; j <= nncov; ++j)
        for (std::int32_t i = 1; i <= ng; ++i)
            add_cell_notes(notes,
                           cell_notes[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ng],
                           c.gs[i - 1], c.ncovs[j - 1]);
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
        const GridChoice choice = o.shared_search && !holes ? fit_grid_shared(c, f, o) : fit_grid(c, f, o, holes);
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

}  // namespace mvmix
