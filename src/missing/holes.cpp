// The fit with holes as a sequence of phases (checks, starts, final fits), the EM from given
// parameters, and the evaluation and imputation of rows with holes.
#include <algorithm>
#include <cmath>

#include "base/boundary.hpp"
#include "missing/engine.hpp"
#include "missing/fit_parts.hpp"
#include "missing/holes.hpp"

namespace mvmix {

namespace {

using holes::Candidates;
using holes::EmResult;
using holes::kNaN;
using holes::Params;

// The final EM on every row from each candidate in turn until one neither fails nor collapses; the
// first candidate's results (for inspection) and status when none does.
void final_fits(const HolesProblem& f, const HolesOptions& o, const HoleData& d, const Candidates& cands,
                const std::vector<double>& sd, HolesFit& out) {
    const index_t n = f.n, g = f.g;
    const std::int32_t p = f.p;
    // Counts rows of positive weight instead of summing weights, because first_collapsed
    // multiplies a proportion by it to get a component's share in rows: 0.02 of 150 rows is 3.
    double rows = 0.0;
    for (index_t j = 0; j < n; ++j)
        if (!f.wt || f.wt[j] > 0.0) rows = rows + 1.0;
    // One engine serves the candidates in turn. Its posteriors are those of the latest run, so
    // hand_over has to read them before the next run_em.
    HoleEngine e(d, g, f.ncov);
    std::int32_t first_status = 0;
    for (std::size_t t = 0; t < cands.par.size(); ++t) {
        Params par = cands.par[t];
        const EmResult r =
            holes::run_em(e, par, g, p, o.iterations, o.tolerance, o.stop, o.reg, o.reg_each, kFinalFamilyControl);
        ++out.final_fits;
        const bool failed = r.status > 0 || !std::isfinite(r.loglik);
        // A failed run is not screened; its component number comes from the EM instead.
        const index_t collapsed = failed ? 0 : holes::first_collapsed(par, g, p, f.ncov, rows, sd);
        if (!failed && collapsed == 0) {
            holes::hand_over(d, e, par, r, g, out);
            // With g == 1, fit_with_holes fills cands.par but leaves cands.start empty, so
            // indexing it would run out of bounds.
            out.best = g == 1 ? 0 : cands.start[t];
            out.status = kHolesOk;
            return;
        }
        // The first run is stored while the engine still holds it. A later success replaces its
        // parameters, posteriors and labels through hand_over.
        if (t == 0) {
            holes::hand_over(d, e, par, r, g, out);
            out.best = g == 1 ? 0 : cands.start[t];
            out.component = failed ? r.component : static_cast<std::int32_t>(collapsed);
            first_status = failed ? kHolesFinalFailed : kHolesFinalCollapsed;
        }
    }
    out.status = first_status;
    out.loglik = kNaN;
}

}  // namespace

HolesFit em_with_holes(const HolesProblem& f, const HolesOptions& o, const double* mu, const double* sigma,
                       const double* prop) {
    HolesFit out;
    HoleData d;
    if (!holes::prepare(f, o, d, out)) return out;
    Params par;
    par.resize(f.g, f.p);
    // The sizes set by resize decide how much is read from the caller's arrays, which the EM
    // leaves unchanged because it works on par.
    std::copy(mu, mu + par.mu.size(), par.mu.begin());
    std::copy(sigma, sigma + par.sigma.size(), par.sigma.begin());
    std::copy(prop, prop + par.prop.size(), par.prop.begin());
    HoleEngine e(d, f.g, f.ncov);
    const EmResult r =
        holes::run_em(e, par, f.g, f.p, o.iterations, o.tolerance, o.stop, o.reg, o.reg_each, kFinalFamilyControl);
    // Done before the status test, so a failed EM still returns the parameters it stopped at; only
    // its log-likelihood is then replaced by NaN.
    holes::hand_over(d, e, par, r, f.g, out);
    out.final_fits = 1;
    if (r.status > 0) {
        out.status = kHolesFinalFailed;
        out.component = r.component;
        out.loglik = kNaN;
    }
    return out;
}

HolesFit fit_with_holes(const HolesProblem& f, const HolesOptions& o) {
    HolesFit out;
    HoleData d;
    if (!holes::prepare(f, o, d, out)) return out;
    std::vector<double> mean, sd;
    // Computed from the full data, not the start subsample; the same sd standardises the matrices
    // when both the starts and the final fits are screened.
    holes::observed_scales(d, f.x, f.wt, mean, sd);
    Candidates cands;
    if (f.g == 1)
        cands.par.push_back(holes::one_group_start(f, mean));
    else if (!holes::search_starts(f, o, d, mean, sd, out, cands))
        return out;
    final_fits(f, o, d, cands, sd, out);
    return out;
}

namespace {

// Shared by the evaluation and the imputation: rows grouped, the model factorised, one E-step.
HolesEvaluation evaluate(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                         const double* sigma, const double* prop, HoleData& d, std::vector<HoleEngine>& engine) {
    HolesEvaluation out;
    if (n < 0 || p < 1 || g < 1) {
        out.status = kHolesBadArgument;
        return out;
    }
    // The negated comparison also refuses NaN. A proportion of zero passes, and the sum is not
    // tested.
    for (index_t k = 0; k < g; ++k)
        if (!(prop[k] >= 0.0) || !std::isfinite(prop[k])) {
            out.status = kHolesBadArgument;
            out.component = static_cast<std::int32_t>(k + 1);
            return out;
        }
    // No weights means unit weights. The column checks are off: a constant or wholly missing
    // column matters when estimating parameters, but here they are given.
    out.status = group_rows(n, p, x, nullptr, false, d, out.row, out.column);
    // Copied before the status test, so a refusal carries counts too; after an empty row 3 the
    // missing cells are those of rows 1 to 3.
    out.counts = d.counts;
    if (out.status != kHolesOk) return out;
    // Structure 2 gives each component its own matrix, so all g matrices in sigma are used.
    engine.emplace_back(d, g, 2);
    const index_t bad = engine.back().factorise(sigma);
    if (bad != 0) {
        out.status = kHolesBadModel;
        out.component = static_cast<std::int32_t>(bad);
        return out;
    }
    out.loglik = engine.back().e_step(mu, prop, false);
    return out;
}

}  // namespace

HolesEvaluation evaluate_with_holes(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                                    const double* sigma, const double* prop, double* tau, std::int32_t* label,
                                    double* logdens) {
    HoleData d;
    std::vector<HoleEngine> engine;
    HolesEvaluation out = evaluate(n, p, g, x, mu, sigma, prop, d, engine);
    if (out.status != kHolesOk) return out;
    const HoleEngine& e = engine.back();
    for (index_t i = 0; i < n; ++i) {
        // The engine's arrays are in pattern order. If three rows have patterns A, B, A, then pos
        // is 0, 2, 1, and the second row's results sit at index 2.
        const index_t at = d.pos[static_cast<std::size_t>(i)];
        if (logdens) logdens[i] = e.logdens()[at];
        // Stays 0 when no posterior exceeds zero, NaN included. The strict comparison below gives
        // posteriors 0.4, 0.4, 0.2 label 1.
        std::int32_t lab = 0;
        double best = 0.0;
        for (index_t k = 0; k < g; ++k) {
            const double t = e.tau()[at + k * n];
            if (tau) tau[i + k * n] = t;
            if (t > best) {
                best = t;
                lab = static_cast<std::int32_t>(k + 1);
            }
        }
        if (label) label[i] = lab;
    }
    return out;
}

HolesEvaluation impute_with_holes(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                                  const double* sigma, const double* prop, double* xout) {
    HoleData d;
    std::vector<HoleEngine> engine;
    HolesEvaluation out = evaluate(n, p, g, x, mu, sigma, prop, d, engine);
    if (out.status != kHolesOk) return out;
    HoleEngine& e = engine.back();
    std::vector<double> filled(extent(n, p), 0.0);
    e.impute(mu, filled.data());
    // Copying everything first leaves only the holes to overwrite. As std::copy requires, xout
    // must not begin inside x.
    std::copy(x, x + extent(n, p), xout);
    // Maps pattern positions back to rows. With patterns A, B, A and a hole in B's second column,
    // filled[2 + 3] goes to xout[1 + 3]. The pattern of complete rows has no missing columns and
    // writes nothing.
    for (const HolePattern& pat : d.patterns)
        for (std::int32_t c : pat.mis)
            for (index_t at = pat.first; at < pat.first + pat.count; ++at)
                xout[d.row[static_cast<std::size_t>(at)] + c * n] = filled[static_cast<std::size_t>(at + c * n)];
    return out;
}

}  // namespace mvmix
