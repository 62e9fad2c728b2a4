// The final fit: EM on all rows from the best start, the screening, the evaluation in data units,
// and the fall back to the next start when it fails.
#include <algorithm>
#include <cmath>

#include "base/threads.hpp"
#include "family/codes.hpp"
#include "workflow/progress.hpp"
#include "workflow/search.hpp"

namespace mvmix::search {

namespace {

// Threads of the final fit on n rows: the call's count, but no more than the rows can use.
int final_fit_threads(index_t n, int threads) {
    const index_t useful = (n + kFinalFitRowsPerThread - 1) / kFinalFitRowsPerThread;
    return static_cast<int>(std::min<index_t>(threads, std::max<index_t>(1, useful)));
}

// Maps a parameter set of the fit's coordinates to data units.
void to_data_units(const Context& c, const ModelBuffers& par, FitOutcome& out) {
    const index_t g = c.f.g, p = c.f.p;
    const bool scaled = c.o.coordinates == Coordinates::standardised;
    out.mu.assign(extent(g, p), 0.0);
    out.sigma.assign(extent(g, p, p), 0.0);
    out.prop.assign(par.prop.begin(), par.prop.end());
    const Matrix<const double> mz(par.mu.data(), g, p);
    const Cube<const double> sz(par.sigma.data(), g, p);
    const Matrix<double> mo(out.mu.data(), g, p);
    const Cube<double> so(out.sigma.data(), g, p);
    for (index_t k = 1; k <= p; ++k) {
        const double m = c.mean[static_cast<std::size_t>(k - 1)], s = c.sd[static_cast<std::size_t>(k - 1)];
        for (index_t i = 1; i <= g; ++i) mo(i, k) = scaled ? m + s * mz(i, k) : mz(i, k);
        for (index_t r = 1; r <= p; ++r) {
            const double ss = c.sd[static_cast<std::size_t>(r - 1)] * s;
            for (index_t i = 1; i <= g; ++i) so(i, r, k) = scaled ? ss * sz(i, r, k) : sz(i, r, k);
        }
    }
}

// The smallest standardised eigenvalue and the smallest weight over the components (a held
// component 1 left out).
void component_measures(const Context& c, const ModelBuffers& par, FitOutcome& out) {
    const index_t g = c.f.g, p = c.f.p;
    const Cube<const double> s(par.sigma.data(), g, p);
    double eig = kNaN, weight = kNaN;
    for (index_t i = (c.o.fixnull ? 2 : 1); i <= g; ++i) {
        std::vector<double> a(static_cast<std::size_t>(p * p));
        for (index_t col = 1; col <= p; ++col)
            for (index_t r = 1; r <= p; ++r)
                a[static_cast<std::size_t>((r - 1) + (col - 1) * p)] =
                    s(i, r, col) /
                    (c.unit[static_cast<std::size_t>(r - 1)] * c.unit[static_cast<std::size_t>(col - 1)]);
        eig = std::fmin(eig, smallest_eigenvalue(std::move(a), c.f.p));
        weight = std::fmin(weight, par.prop[static_cast<std::size_t>(i - 1)] * c.rows);
    }
    out.rinfo[MVMIX_RINFO_EIGENVALUE - 1] = eig;
    out.rinfo[MVMIX_RINFO_WEIGHT - 1] = weight;
}

// The fitted parameters in data units as mvpredict_ evaluates them for the same rows: the
// posteriors, labels and log-likelihood into out. Returns the attempt's status (0, -101, 102 or 109).
std::int32_t evaluate_final(const Context& c, const ModelBuffers& par, const Matrix<double>& tau,
                            FitOutcome& out) {
    const FitProblem& f = c.f;
    const index_t n = f.n, g = f.g;
    // Parameters that data units cannot hold (a variance beyond the doubles) are no fit.
    for (double v : out.mu)
        if (!std::isfinite(v)) return MVMIX_FIT_OUT_OF_RANGE;
    for (double v : out.sigma)
        if (!std::isfinite(v)) return MVMIX_FIT_OUT_OF_RANGE;
    // The fit's own weights (its unit weights when it has none): no second array of ones.
    EvaluateArgs e{n,
                   f.p,
                   g,
                   f.x,
                   out.mu.data(),
                   out.sigma.data(),
                   out.prop.data(),
                   f.dof ? par.dof.data() : nullptr,
                   c.wt,
                   f.known,
                   c.o.coordinates,
                   c.mode};
    // No log densities kept: the evaluation finds the row whose density is 0 (below).
    const EvaluateResult r = evaluate_rows(e, c.set, tau, out.label.data(), nullptr);
    if (r.status == MVMIX_FIT_OUT_OF_RANGE) {
        out.info[MVMIX_INFO_ROW - 1] = r.row;
        return MVMIX_FIT_OUT_OF_RANGE;
    }
    if (r.status > 0) {
        out.info[MVMIX_INFO_EM_STATUS - 1] = r.status;
        return MVMIX_FIT_FINAL_FAILED;
    }
    // Nor posteriors that are not numbers, or an unclassified row of positive weight whose density
    // underflows to 0 (the log-likelihood would leave it out).
    for (double v : out.tau)
        if (!std::isfinite(v)) return MVMIX_FIT_OUT_OF_RANGE;
    if (r.zero_density_row != 0) {
        out.info[MVMIX_INFO_ROW - 1] = r.zero_density_row;
        return MVMIX_FIT_OUT_OF_RANGE;
    }
    // A log-likelihood that is not a finite number is no fit either.
    if (!std::isfinite(r.loglik)) return MVMIX_FIT_FINAL_FAILED;
    out.loglik = r.loglik;
    out.info[MVMIX_INFO_FLOORED - 1] = r.floored;
    out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = r.exact;
    return floor_changed(r.loglik, r.exact) ? MVMIX_FIT_WARN_FLOOR : MVMIX_FIT_OK;
}

}  // namespace

// The final fit from a parameter set: EM on all rows, the screening, the evaluation in data units.
// Returns the status of this attempt (0, -101, 102, 103 or 109) with out filled.
std::int32_t final_fit(const Context& c, ModelBuffers par, RunScratch& run, FamilyStep& family,
                       Buffer<double>& screen, FitOutcome& out, NoteBook& notes) {
    const FitProblem& f = c.f;
    const index_t n = f.n, g = f.g, p = f.p;
    out.tau.assign(extent(n, g), 0.0);
    out.label.assign(extent(n), 0);
    const Matrix<double> tau(out.tau.data(), n, g, n);
    double loglik = kNaN;
    std::int32_t ier = 0, iterations = 0;
    CallWatch* call = current_watch();
    FinalLoopWatch watch(call, c.o.iterations, c.total_weight * c.log_units);
    const LoopArgs a{.n = n,
                     .p = f.p,
                     .g = g,
                     .ncov = steps_structure(f.ncov),
                     .x = c.z,
                     .wt = c.wt,
                     .known = f.known,
                     .label = out.label.data(),
                     .model = par.view(g, p),
                     .tau = tau,
                     .loglik = &loglik,
                     .tolrec = c.final_tolrec,
                     .fixnull = c.fixnull,
                     .reg = c.reg_ptr,
                     .iterations = &iterations,
                     .estep_mode = c.mode,
                     .limit = c.o.iterations,
                     .stall = c.o.relative_stop_only ? 0.0 : c.o.stall,
                     .watch = &watch,
                     .structure = family_step(f.ncov) ? &FamilyStep::structure : nullptr,
                     .structure_context = &family,
                     .unit_weights = false};
    if (family_step(f.ncov)) family.begin(f.ncov, f.p, g, kFinalFamilyControl);
    {
        const CaptureScope capture(&notes);
        SlotChanges unused;  // the first tolerance pair has no final pass
        em_loop(a, c.set, ier, run.loop, unused);
    }
    out.info[MVMIX_INFO_ITERATIONS - 1] = iterations;
    out.info[MVMIX_INFO_EM_STATUS - 1] = ier;
    if (call && call->stopped()) return MVMIX_FIT_INTERRUPTED;
    to_data_units(c, par, out);
    component_measures(c, par, out);
    if (ier > 0) return MVMIX_FIT_FINAL_FAILED;
    const index_t collapsed = first_collapsed(screen_args(c, par, c.rows), screen.data());
    if (collapsed != 0) {
        out.info[MVMIX_INFO_COMPONENT - 1] = static_cast<std::int32_t>(collapsed);
        return MVMIX_FIT_FINAL_COLLAPSED;
    }
    return evaluate_final(c, par, tau, out);
}

namespace {

// The notes of an attempt that did not fit from the candidate of start start.
void note_failed_attempt(std::int32_t status, const FitOutcome& attempt, long long start, bool last,
                         NoteBook& notes) {
    if (status == MVMIX_FIT_FINAL_COLLAPSED)
        notes.add(FitNote::collapsed, format("   Final fit from start %lld: component %d collapsed", start,
                                             attempt.info[MVMIX_INFO_COMPONENT - 1]));
    if (!last)
        notes.add(FitNote::fallback, format("   Final fit from start %lld %s; the next start is run", start,
                                            status == MVMIX_FIT_FINAL_COLLAPSED ? "collapsed" : "failed"));
}

}  // namespace

void run_final_fits(const Context& c, Candidates& cand, FitOutcome& out, NoteBook& notes) {
    const index_t n = c.f.n, g = c.f.g, p = c.f.p;
    const ThreadCountScope final_threads(final_fit_threads(n, c.f.threads));
    RunScratch run;
    run.resize(n, g, c.f.p);
    floor_rank_tolerance(c, run);
    FamilyStep family;
    Buffer<double> screen = scratch<double>(extent(2 * static_cast<std::int64_t>(p), p));
    FitOutcome first;
    std::int32_t first_status = 0;
    const std::size_t count = cand.par.size();
    for (std::size_t q = 0; q < count; ++q) {
        FitOutcome attempt;
        attempt.info = out.info;
        attempt.rinfo = out.rinfo;
        attempt.loglik = kNaN;
        notes.set_source(cand.start[q] == 0
                             ? "The fit of the single component"
                             : format("Final fit from start %lld", static_cast<long long>(cand.start[q])).c_str());
        std::int32_t status = final_fit(c, std::move(cand.par[q]), run, family, screen, attempt, notes);
        // An iterative M-step of the family that stopped at its cap in the last iteration: the
        // parameters are its last iterate (a warning, after the floor's).
        if (status == MVMIX_FIT_OK && family.last_not_converged) status = MVMIX_FIT_WARN_MSTEP;
        attempt.info[MVMIX_INFO_BEST - 1] = static_cast<std::int32_t>(cand.start[q]);
        attempt.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = cand.loglik[q];
        attempt.info[MVMIX_INFO_FINAL_FITS - 1] = static_cast<std::int32_t>(q + 1);
        if (status == MVMIX_FIT_INTERRUPTED) {
            // Nothing of the stopped attempt is handed over.
            FitOutcome stopped;
            stopped.info = attempt.info;
            stopped.rinfo = attempt.rinfo;
            out = std::move(stopped);
            fail(out, MVMIX_FIT_INTERRUPTED);
            return;
        }
        if (status <= 0) {
            out = std::move(attempt);
            out.status = status;
            if (status == MVMIX_FIT_WARN_FLOOR)
                notes.add(FitNote::floor,
                          format("   The distance floor changed the log-likelihood: %.9G with it, %.9G without it "
                                 "(%d rows)",
                                 out.loglik, out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1],
                                 out.info[MVMIX_INFO_FLOORED - 1]));
            return;
        }
        note_failed_attempt(status, attempt, static_cast<long long>(cand.start[q]), q + 1 == count, notes);
        if (q == 0) {
            first = std::move(attempt);
            first_status = status;
        }
    }
    // Every final fit failed: the first one (from the best start) is reported.
    out = std::move(first);
    out.info[MVMIX_INFO_FINAL_FITS - 1] = static_cast<std::int32_t>(count);
    fail(out, first_status);
}

}  // namespace mvmix::search
