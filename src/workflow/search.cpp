// The fit as a sequence of phases: the data checks, the data in the coordinates of the fit, the
// candidates (the estimates of a single component, or the seeded multi-start search), the final
// fits from them and the criteria. The phases themselves are in seeding.cpp, one_start.cpp and
// final_fit.cpp.
#include <cmath>

#include "base/threads.hpp"
#include "criteria/criteria.hpp"
#include "family/codes.hpp"
#include "speed/classify_fast.hpp"
#include "workflow/search.hpp"

namespace mvmix {

double fit_parameter_count(index_t g, std::int32_t p, std::int32_t ncov, bool fixnull) {
    // The family's models count their own parameters (E and V are structures 1 and 2 on one
    // variable, and count as they do).
    if (family_step(ncov))
        return static_cast<double>(
            family::mixture_parameters(family_model_of(ncov), p, static_cast<std::int32_t>(g)));
    double k = static_cast<double>(parameter_count(static_cast<std::int32_t>(g), p, steps_structure(ncov)));
    if (fixnull) {
        const double pr = static_cast<double>(p);
        k = k - pr;
        if (ncov == 2) k = k - pr * (pr + 1.0) / 2.0;
        if (ncov == 4) k = k - pr;
    }
    return k;
}

int check_fit_arguments(const FitProblem& f, const FitOptions& o, std::int32_t& row) {
    row = 0;
    if (f.n < 1) return 2;
    if (f.p < 1) return 3;
    if (f.g < 1 || f.g > f.n) return 4;
    // A model of the family applies to its number of variables, and holds no component of its own.
    if (!model_code_fits(f.ncov, f.p) || (o.fixnull && family_step(f.ncov))) return 5;
    if (o.weights) {
        double total = 0.0;
        for (index_t j = 0; j < f.n; ++j) {
            if (!(f.wt[j] >= 0.0) || !std::isfinite(f.wt[j])) {
                row = static_cast<std::int32_t>(j + 1);
                return 6;
            }
            total = total + f.wt[j];
        }
        if (!(total > 0.0) || !std::isfinite(total)) return 6;
    }
    if (o.known)
        for (index_t j = 0; j < f.n; ++j) {
            const std::int32_t k = f.known[j];
            if (k != -1 && (k < 1 || k > f.g)) {
                row = static_cast<std::int32_t>(j + 1);
                return 7;
            }
        }
    if (o.t)
        for (index_t i = 0; i < f.g; ++i)
            if (!(f.dof[i] > 0.0) || !std::isfinite(f.dof[i])) {
                row = static_cast<std::int32_t>(i + 1);
                return 8;
            }
    return 0;
}

// ICL of a fit in the convention of its BIC: bic - 2 sum_i w_i log z_i,c(i), z_i the posteriors of
// row i (its tau divided by its weight), c(i) the component of the largest (ties to the lowest),
// over the rows of positive weight in row order; a posterior of 0 adds nothing. Without weights
// it is the family's model_icl of the posteriors.
double fit_icl(const FitProblem& f, const FitOutcome& out) {
    const index_t n = f.n, g = f.g;
    const Matrix<const double> tau(out.tau.data(), n, g, n > 0 ? n : 1);
    if (f.wt == nullptr) return family::model_icl(out.bic, n, g, tau);
    double s = 0.0;
    for (index_t i = 1; i <= n; ++i) {
        const double w = f.wt[i - 1];
        if (!(w > 0.0)) continue;
        index_t best = 1;
        for (index_t k = 2; k <= g; ++k)
            if (tau(i, k) > tau(i, best)) best = k;
        const double z = tau(i, best) / w;
        if (z > 0.0) s = s + w * std::log(z);
    }
    return out.bic - 2.0 * s;
}

namespace search {
namespace {

// The data checks: false (out failed, with the place of the fault) when the data cannot be fitted.
bool data_accepted(const FitProblem& f, const FitOptions& o, FitOutcome& out) {
    const DataFault fault = check_data(f.n, f.p, f.x, f.wt, o.reg > 0.0);
    if (fault.status == 0) return true;
    fail(out, fault.status);
    out.info[MVMIX_INFO_ROW - 1] = fault.row;
    out.info[MVMIX_INFO_COLUMN - 1] = fault.column;
    out.info[MVMIX_INFO_OTHER_COLUMN - 1] = fault.other;
    return false;
}

// The settings of the routines below for a fit: t components when there are degrees of freedom,
// partial classification when there are known labels, no stored densities, estimates from every
// row, the first tolerance pair (no final pass) and the relative-change rule alone.
Settings fit_settings(const FitProblem& f) {
    return Settings{.t = f.dof != nullptr, .partial = f.known != nullptr};
}

// A fit refused for the range of the doubles, at variable column.
bool out_of_range(FitOutcome& out, std::int32_t column) {
    fail(out, MVMIX_FIT_OUT_OF_RANGE);
    out.info[MVMIX_INFO_COLUMN - 1] = column;
    return false;
}

// The weights, the data in the coordinates of the fit, the covariance floor in those units and the
// tolerance records of the starts and of the final fit. False (out failed) when the data lie beyond
// the range the fit can hold.
bool prepare_context(Context& c, FitOutcome& out) {
    const FitProblem& f = c.f;
    const FitOptions& o = c.o;
    const index_t n = f.n, p = f.p;
    c.fixnull = o.fixnull ? 1 : 0;
    if (f.wt == nullptr) c.ones.assign(extent(n), 1.0);
    c.wt = f.wt ? f.wt : c.ones.data();
    for (index_t j = 0; j < n; ++j) {
        c.total_weight = c.total_weight + c.wt[j];
        c.rows += c.wt[j] > 0.0 ? 1.0 : 0.0;
    }
    const std::int32_t unheld = variable_scales(n, f.p, f.x, f.wt, c.mean, c.sd);
    const bool scaled = o.coordinates == Coordinates::standardised;
    // A model whose form a scaling of single variables would not keep is fitted with every variable
    // divided by one common scale, the largest standard deviation; unit[k] is then variable k's
    // standard deviation in the fit's units, sd_k / largest.
    std::vector<double> own_sd = c.sd;
    const bool common = scaled && !scale_invariant(f.ncov);
    if (common) {
        double largest = 0.0;
        for (double s : c.sd) largest = std::fmax(largest, s);
        for (double& s : c.sd) s = largest;
    }
    out.info[MVMIX_INFO_SCALED - 1] = scaled ? 1 : 0;
    // The range of the doubles. In data units the steps square the deviations as they are; in
    // standardised coordinates the fitted variances come back to data units as sd_k^2 times a
    // standardised variance, so sd_k^2 must be a finite normal number.
    if (!scaled && unheld != 0) return out_of_range(out, unheld);
    if (scaled)
        for (index_t k = 1; k <= p; ++k) {
            const double s = c.sd[static_cast<std::size_t>(k - 1)];
            const double var = s * s;
            if (!std::isfinite(var) || !(var >= std::numeric_limits<double>::min()))
                return out_of_range(out, static_cast<std::int32_t>(k));
        }
    // unit[k]: the fit's unit of variable k in standard deviations of the data.
    c.unit = scaled ? std::vector<double>(static_cast<std::size_t>(p), 1.0) : c.sd;
    if (common)
        for (index_t k = 0; k < p; ++k)
            c.unit[static_cast<std::size_t>(k)] =
                own_sd[static_cast<std::size_t>(k)] / c.sd[static_cast<std::size_t>(k)];
    if (scaled) {
        c.zdata = scratch<double>(extent(n, p));
        const Matrix<double> z(c.zdata.data(), n, p, n);
        for (index_t k = 1; k <= p; ++k)
            for (index_t j = 1; j <= n; ++j)
                z(j, k) =
                    (f.x(j, k) - c.mean[static_cast<std::size_t>(k - 1)]) / c.sd[static_cast<std::size_t>(k - 1)];
        // A deviation beyond the doubles (data near the largest double on both sides of the mean).
        for (index_t k = 1; k <= p; ++k)
            for (index_t j = 1; j <= n; ++j)
                if (!std::isfinite(z(j, k))) return out_of_range(out, static_cast<std::int32_t>(k));
        c.z = Matrix<const double>(c.zdata.data(), n, p, n);
    } else {
        c.z = f.x;
    }
    if (o.reg > 0.0) {
        // The floor is in data units: in standardised coordinates it is reg / sd_k^2.
        c.reg.resize(static_cast<std::size_t>(p));
        for (index_t k = 0; k < p; ++k) {
            const double s = c.sd[static_cast<std::size_t>(k)];
            c.reg[static_cast<std::size_t>(k)] = scaled ? o.reg / (s * s) : o.reg;
        }
        c.reg_ptr = c.reg.data();
    }
    const double si = static_cast<double>(o.start_iterations), fi = static_cast<double>(o.iterations);
    c.start_tolrec[0] = c.start_tolrec[2] = o.start_tolerance;
    c.start_tolrec[1] = c.start_tolrec[3] = si;
    c.final_tolrec[0] = c.final_tolrec[2] = o.tolerance;
    c.final_tolrec[1] = c.final_tolrec[3] = fi;
    if (scaled)
        for (index_t k = 0; k < p; ++k) c.log_units = c.log_units + std::log(c.sd[static_cast<std::size_t>(k)]);
    return true;
}

// A single component: the one candidate is the estimates of all rows in one group. False (out
// failed) when they cannot be formed.
bool whole_data_candidate(const Context& c, Candidates& cand, FitOutcome& out) {
    const FitProblem& f = c.f;
    const index_t n = f.n, g = f.g, p = f.p;
    ModelBuffers par;
    par.resize(g, f.p);
    Buffer<std::int32_t> ones;
    ones.assign(extent(n), 1);
    EstimatesScratch es;
    es.resize(n, g, f.p);
    if (c.reg_ptr != nullptr) es.inversion.eta_factor = kFloorEtaFactor;
    std::int32_t ier = 0;
    const EstimatesArgs e{.n = n,
                          .p = f.p,
                          .g = g,
                          .ncov = steps_structure(f.ncov),
                          .x = c.z,
                          .wt = c.wt,
                          .known = f.known,
                          .label = ones.data(),
                          .model = par.view(g, p),
                          .fixnull = c.fixnull,
                          .reg = c.reg_ptr};
    estimates_from_grouping(e, c.set, ier, es);
    if (f.dof) par.dof[0] = f.dof[0];
    if (ier != 0) {
        fail(out, MVMIX_FIT_FINAL_FAILED);
        out.info[MVMIX_INFO_EM_STATUS - 1] = ier;
        return false;
    }
    cand.par.push_back(std::move(par));
    cand.start.push_back(0);
    cand.loglik.push_back(kNaN);
    return true;
}

// Weights whose largest is below 2^-64 make the products of the steps subnormal (their digits
// lost): such weights are scaled by the power of two 2^k that brings the largest into [1, 2). The
// fit is the same for any constant factor; only the posteriors (times the weights) and the
// log-likelihoods scale with it, and they are scaled back. 0 when the weights are left as they are.
int weight_exponent(index_t n, const double* wt) {
    double largest = 0.0;
    for (index_t j = 0; j < n; ++j) largest = std::fmax(largest, wt[j]);
    if (!(largest > 0.0) || largest >= 0x1p-64) return 0;
    return -std::ilogb(largest);
}

FitOutcome fit_scaled_weights(const FitProblem& f, const FitOptions& o, NoteBook& notes, int k) {
    Buffer<double> w = scratch<double>(extent(f.n));
    for (index_t j = 0; j < f.n; ++j) w[static_cast<std::size_t>(j)] = std::ldexp(f.wt[j], k);
    FitProblem scaled = f;
    scaled.wt = w.data();
    FitOutcome out = fit_mixture(scaled, o, notes);
    auto back = [k](double v) { return std::ldexp(v, -k); };
    if (out.has_fit()) {
        for (double& t : out.tau) t = back(t);
        // The labels of the caller's posteriors: 0 for a row whose posteriors sum below 1e-4.
        classify_labels(f.n, f.g, Matrix<const double>(out.tau.data(), f.n, f.g, f.n), out.label.data());
    }
    out.loglik = back(out.loglik);
    out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = back(out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1]);
    out.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = back(out.rinfo[MVMIX_RINFO_START_LOGLIK - 1]);
    if (out.status <= 0) {
        const Criteria cr = criteria_for_count(fit_parameter_count(f.g, f.p, f.ncov, o.fixnull), out.loglik,
                                               static_cast<std::int32_t>(f.n));
        out.aic = cr.aic;
        out.bic = cr.bic;
        out.rinfo[MVMIX_RINFO_ICL - 1] = fit_icl(f, out);
    }
    return out;
}

}  // namespace
}  // namespace search

void reserve_fit_scratch(index_t n, std::int32_t p, index_t g) {
    ModelBuffers par;
    par.resize(g, p);
    const Buffer<double> tau = scratch<double>(extent(n, g));
}

FitOutcome fit_mixture(const FitProblem& f, const FitOptions& o, NoteBook& notes) {
    using namespace search;
    if (f.wt != nullptr)
        if (const int k = weight_exponent(f.n, f.wt); k != 0) return fit_scaled_weights(f, o, notes, k);
    FitOutcome out;
    out.loglik = out.aic = out.bic = kNaN;
    // Sizes first: a fit whose parameters cannot be held is refused at once, before the data checks
    // (the duplicate-column check alone takes time of the order of n p^2).
    reserve_fit_scratch(f.n, f.p, f.g);
    if (!data_accepted(f, o, out)) return out;
    out.info[MVMIX_INFO_THREADS - 1] = f.threads;
    out.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = kNaN;
    const ThreadCountScope threads(f.threads);
    const CaptureScope capture(&notes);
    Context c(f, o, fit_settings(f));
    c.mode = o.floor ? EStepMode::floored : EStepMode::exact;
    Candidates cand;
    const bool found = prepare_context(c, out) && (f.given != nullptr ? given_candidate(c, cand, out)
                                                   : f.g == 1         ? whole_data_candidate(c, cand, out)
                                                                      : search_starts(c, cand, out, notes));
    if (found) {
        run_final_fits(c, cand, out, notes);
        if (out.status <= 0) {
            const double k = fit_parameter_count(f.g, f.p, f.ncov, o.fixnull);
            const Criteria cr = criteria_for_count(k, out.loglik, static_cast<std::int32_t>(f.n));
            out.aic = cr.aic;
            out.bic = cr.bic;
            out.rinfo[MVMIX_RINFO_ICL - 1] = fit_icl(f, out);
        }
    }
    out.info[MVMIX_INFO_NOTES - 1] = notes.total();
    return out;
}

}  // namespace mvmix
