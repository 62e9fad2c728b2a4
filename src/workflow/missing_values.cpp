// The fitting workflow over data with missing cells: the fit in the workflow's coordinates, the
// evaluation of rows with holes and the imputation of the holes, on the caller's arrays.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "criteria/criteria.hpp"
#include "family/codes.hpp"
#include "rules/estep_constants.hpp"
#include "workflow/missing_values.hpp"
#include "workflow/progress.hpp"

namespace mvmix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool counts(const double* wt, index_t j) { return wt == nullptr || wt[j - 1] > 0.0; }

bool same_cell(double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; }

// Weighted mean and standard deviation of the observed cells of every variable over the rows of
// positive weight, each sum in row order; a standard deviation that is not positive and finite is
// left for the caller to refuse.
void observed_moments(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                      std::vector<double>& mean, std::vector<double>& sd) {
    mean.assign(static_cast<std::size_t>(p), 0.0);
    sd.assign(static_cast<std::size_t>(p), 0.0);
    for (index_t k = 1; k <= p; ++k) {
        double sw = 0.0, sx = 0.0;
        for (index_t j = 1; j <= n; ++j) {
            const double v = x(j, k);
            if (std::isnan(v) || !counts(wt, j)) continue;
            const double w = wt ? wt[j - 1] : 1.0;
            sw = sw + w;
            sx = sx + w * v;
        }
        const double m = sx / sw;
        double ss = 0.0;
        for (index_t j = 1; j <= n; ++j) {
            const double v = x(j, k);
            if (std::isnan(v) || !counts(wt, j)) continue;
            const double w = wt ? wt[j - 1] : 1.0;
            const double d = v - m;
            ss = ss + w * (d * d);
        }
        mean[static_cast<std::size_t>(k - 1)] = m;
        sd[static_cast<std::size_t>(k - 1)] = std::sqrt(ss / sw);
    }
}

void fail(FitOutcome& out, std::int32_t status) {
    out.status = status;
    out.loglik = out.aic = out.bic = kNaN;
}

}  // namespace

bool has_holes(index_t n, std::int32_t p, const Matrix<const double>& x) {
    for (index_t k = 1; k <= p; ++k)
        for (index_t j = 1; j <= n; ++j)
            if (std::isnan(x(j, k))) return true;
    return false;
}

std::int32_t option_refused_with_holes(const FitOptions& o) {
    if (o.known) return MVMIX_IOPT_KNOWN;
    if (o.fixnull) return MVMIX_IOPT_FIXNULL;
    if (o.init != MVMIX_INIT_SEARCH) return MVMIX_IOPT_INIT;  // the fit with holes has its own starts
    return 0;
}

bool structure_with_holes(std::int32_t ncov) { return ncov >= 1 && ncov <= kModelCodes; }

DataFault check_data_with_holes(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                                HolesCounts& counted) {
    DataFault f;
    counted = HolesCounts{};
    for (index_t k = 1; k <= p; ++k)
        for (index_t j = 1; j <= n; ++j)
            if (std::isinf(x(j, k))) {
                f.status = MVMIX_FIT_NONFINITE;
                f.row = static_cast<std::int32_t>(j);
                f.column = static_cast<std::int32_t>(k);
                return f;
            }
    for (index_t j = 1; j <= n; ++j) {
        std::int64_t holes = 0;
        for (index_t k = 1; k <= p; ++k)
            if (std::isnan(x(j, k))) ++holes;
        counted.missing_cells += holes;
        if (holes > 0) ++counted.missing_rows;
        if (holes == p && f.status == 0) {
            f.status = MVMIX_FIT_EMPTY_ROW;
            f.row = static_cast<std::int32_t>(j);
        }
    }
    if (f.status != 0) return f;
    for (index_t k = 1; k <= p; ++k) {
        bool any = false, distinct = false;
        double first = 0.0;
        for (index_t j = 1; j <= n && !distinct; ++j) {
            if (!counts(wt, j) || std::isnan(x(j, k))) continue;
            if (!any) {
                any = true;
                first = x(j, k);
            } else if (x(j, k) != first) {
                distinct = true;
            }
        }
        if (!distinct) {
            f.status = any ? static_cast<std::int32_t>(MVMIX_FIT_CONSTANT_COLUMN)
                           : static_cast<std::int32_t>(MVMIX_FIT_EMPTY_COLUMN);
            f.column = static_cast<std::int32_t>(k);
            return f;
        }
    }
    for (index_t k = 2; k <= p; ++k)
        for (index_t c = 1; c < k; ++c) {
            bool equal = true;
            for (index_t j = 1; j <= n && equal; ++j)
                if (counts(wt, j) && !same_cell(x(j, k), x(j, c))) equal = false;
            if (equal) {
                f.status = MVMIX_FIT_DUPLICATE_COLUMN;
                f.column = static_cast<std::int32_t>(k);
                f.other = static_cast<std::int32_t>(c);
                return f;
            }
        }
    return f;
}

namespace {

// The refusals before any pass of EM: t components, then the data (the counts of the holes are
// reported either way). False when the fit is refused, with the status and its row or column in out.
bool holes_data_accepted(const FitProblem& f, FitOutcome& out) {
    if (f.dof != nullptr) {
        fail(out, kHolesNoT);
        return false;
    }
    HolesCounts counted;
    const DataFault fault = check_data_with_holes(f.n, f.p, f.x, f.wt, counted);
    out.info[MVMIX_INFO_MISSING_ROWS - 1] = static_cast<std::int32_t>(counted.missing_rows);
    out.rinfo[MVMIX_RINFO_MISSING_CELLS - 1] = static_cast<double>(counted.missing_cells);
    if (fault.status == 0) return true;
    fail(out, fault.status);
    out.info[MVMIX_INFO_ROW - 1] = fault.row;
    out.info[MVMIX_INFO_COLUMN - 1] = fault.column;
    out.info[MVMIX_INFO_OTHER_COLUMN - 1] = fault.other;
    return false;
}

// As for complete data: in standardised coordinates the variances come back to data units as
// sd_k^2 times a standardised one, so sd_k^2 must be a finite normal number; in data units the
// squared deviations must be held. False (status 109 with the column) otherwise.
bool scales_in_range(std::int32_t p, const std::vector<double>& mean, const std::vector<double>& sd,
                     FitOutcome& out) {
    for (index_t k = 1; k <= p; ++k) {
        const double s = sd[static_cast<std::size_t>(k - 1)];
        const double var = s * s;
        if (!std::isfinite(mean[static_cast<std::size_t>(k - 1)]) || !std::isfinite(var) ||
            !(var >= std::numeric_limits<double>::min())) {
            fail(out, MVMIX_FIT_OUT_OF_RANGE);
            out.info[MVMIX_INFO_COLUMN - 1] = static_cast<std::int32_t>(k);
            return false;
        }
    }
    return true;
}

// x in standard units of each variable's observed mean and sd (the holes stay NaN).
std::vector<double> standardised(const FitProblem& f, const std::vector<double>& mean,
                                 const std::vector<double>& sd) {
    std::vector<double> z(extent(f.n, f.p), 0.0);
    for (index_t k = 1; k <= f.p; ++k)
        for (index_t j = 1; j <= f.n; ++j)
            z[static_cast<std::size_t>((j - 1) + (k - 1) * f.n)] =
                (f.x(j, k) - mean[static_cast<std::size_t>(k - 1)]) / sd[static_cast<std::size_t>(k - 1)];
    return z;
}

// The options of the fit with holes. The floor is in data units: in standardised coordinates it is
// reg / sd_k^2, held in floors.
HolesOptions holes_options(const FitProblem& f, const FitOptions& o, bool scaled, const std::vector<double>& sd,
                           std::vector<double>& floors) {
    HolesOptions ho;
    ho.starts = o.starts;
    ho.start_iterations = o.start_iterations;
    ho.iterations = o.iterations;
    ho.start_rows = o.start_rows;
    ho.tolerance = o.tolerance;
    ho.start_tolerance = o.start_tolerance;
    ho.seed = f.seed;
    ho.reg = o.reg;
    if (scaled && o.reg > 0.0) {
        floors.resize(static_cast<std::size_t>(f.p));
        for (std::size_t k = 0; k < floors.size(); ++k) floors[k] = o.reg / (sd[k] * sd[k]);
        ho.reg_each = floors.data();
    }
    return ho;
}

// What the search and the final fit did, and the parameters, posteriors and labels when there are
// any to hand over. False when there is nothing more to report.
bool hand_over(HolesFit& r, index_t g, FitOutcome& out) {
    out.info[MVMIX_INFO_STARTS - 1] = r.starts;
    out.info[MVMIX_INFO_FAILED - 1] = r.failed;
    out.info[MVMIX_INFO_COLLAPSED - 1] = r.collapsed;
    out.info[MVMIX_INFO_BEST - 1] = r.best;
    out.info[MVMIX_INFO_FINAL_FITS - 1] = r.final_fits;
    out.info[MVMIX_INFO_START_ROWS - 1] = g >= 2 ? static_cast<std::int32_t>(r.start_rows) : 0;
    const bool has_parameters =
        r.status == kHolesOk || r.status == kHolesFinalFailed || r.status == kHolesFinalCollapsed;
    if (r.status != kHolesOk) {
        fail(out, r.status);
        out.info[MVMIX_INFO_ROW - 1] = r.row;
        out.info[MVMIX_INFO_COLUMN - 1] = r.column;
        out.info[MVMIX_INFO_COMPONENT - 1] = r.component;
        out.info[MVMIX_INFO_EM_STATUS - 1] = r.em_status;
        if (!has_parameters || r.mu.empty()) return false;
    }
    out.info[MVMIX_INFO_ITERATIONS - 1] = r.iterations;
    out.info[MVMIX_INFO_EM_STATUS - 1] = r.em_status;
    out.mu = std::move(r.mu);
    out.sigma = std::move(r.sigma);
    out.prop = std::move(r.prop);
    out.tau = std::move(r.tau);
    out.label = std::move(r.label);
    return true;
}

// Back to data units: mu = m + s mu', sigma(r,c) = s_r s_c sigma'(r,c).
void to_data_units(index_t g, std::int32_t p, const std::vector<double>& mean, const std::vector<double>& sd,
                   FitOutcome& out) {
    const Matrix<double> mu(out.mu.data(), g, p);
    const Cube<double> sigma(out.sigma.data(), g, p);
    for (index_t k = 1; k <= p; ++k) {
        const double m = mean[static_cast<std::size_t>(k - 1)], s = sd[static_cast<std::size_t>(k - 1)];
        for (index_t i = 1; i <= g; ++i) mu(i, k) = m + s * mu(i, k);
        for (index_t q = 1; q <= p; ++q) {
            const double ss = sd[static_cast<std::size_t>(q - 1)] * s;
            for (index_t i = 1; i <= g; ++i) sigma(i, q, k) = ss * sigma(i, q, k);
        }
    }
}

// A row's log density in standardised units exceeds that in data units by the sum of log sd_k over
// its observed coordinates: the weighted sum of those over the rows, in row order.
double log_units(const FitProblem& f, const std::vector<double>& sd) {
    std::vector<double> log_sd(static_cast<std::size_t>(f.p));
    for (std::size_t k = 0; k < log_sd.size(); ++k) log_sd[k] = std::log(sd[k]);
    double units = 0.0;
    for (index_t j = 1; j <= f.n; ++j) {
        double row = 0.0;
        for (index_t k = 1; k <= f.p; ++k)
            if (!std::isnan(f.x(j, k))) row = row + log_sd[static_cast<std::size_t>(k - 1)];
        units = units + (f.wt ? f.wt[j - 1] : 1.0) * row;
    }
    return units;
}

// The screening's measures of the returned components: the smallest eigenvalue of the covariance
// matrices in standard deviations of the data, the smallest share of the rows.
void screening_measures(const FitProblem& f, const std::vector<double>& sd, FitOutcome& out) {
    const index_t n = f.n, g = f.g;
    const std::int32_t p = f.p;
    const Cube<const double> sigma(out.sigma.data(), g, p);
    double low = std::numeric_limits<double>::infinity();
    const index_t matrices = pooled_model(f.ncov) ? 1 : g;
    for (index_t i = 1; i <= matrices; ++i) {
        std::vector<double> a(extent(p, p));
        for (index_t c = 1; c <= p; ++c)
            for (index_t q = 1; q <= p; ++q)
                a[static_cast<std::size_t>((q - 1) + (c - 1) * p)] =
                    sigma(i, q, c) / (sd[static_cast<std::size_t>(q - 1)] * sd[static_cast<std::size_t>(c - 1)]);
        low = std::min(low, smallest_eigenvalue(std::move(a), p));
    }
    out.rinfo[MVMIX_RINFO_EIGENVALUE - 1] = low;
    double rows = 0.0;
    for (index_t j = 1; j <= n; ++j) rows = rows + (counts(f.wt, j) ? 1.0 : 0.0);
    double share = std::numeric_limits<double>::infinity();
    const Matrix<const double> tau(out.tau.data(), n, g);
    for (index_t i = 1; i <= g; ++i) {
        double s = 0.0;
        for (index_t j = 1; j <= n; ++j)
            if (counts(f.wt, j)) s = s + tau(j, i) / (f.wt ? f.wt[j - 1] : 1.0);
        share = std::min(share, s / rows);
    }
    out.rinfo[MVMIX_RINFO_WEIGHT - 1] = share;
}

// One more start of the fit with holes: the complete-data fit of the workflow (its own search and
// final EM) of the data in the fit's coordinates with every hole filled by its column's observed
// mean, in those coordinates (an imputation used only to start). False when that fit fails.
bool imputed_start(const FitProblem& f, const FitOptions& o, const HolesProblem& hp, FitOutcome& out) {
    std::vector<double> filled(hp.x, hp.x + extent(f.n, f.p));
    std::vector<double> mean, sd;
    observed_moments(f.n, f.p, Matrix<const double>(hp.x, f.n, f.p, f.n), f.wt, mean, sd);
    for (index_t k = 0; k < f.p; ++k)
        for (index_t j = 0; j < f.n; ++j) {
            double& v = filled[static_cast<std::size_t>(j + k * f.n)];
            if (std::isnan(v)) v = mean[static_cast<std::size_t>(k)];
        }
    FitProblem c = f;
    c.x = Matrix<const double>(filled.data(), f.n, f.p, f.n);
    FitOptions co = o;
    co.coordinates = Coordinates::data;  // the fit's coordinates already
    // Its final EM to the workflow's default limit, whatever that of the fit with holes, and the
    // search of the given number of starts (which the fit with holes takes whether MVMIX_IOPT_STARTS
    // is 0 or its default).
    co.iterations = FitOptions{}.iterations;
    co.sized_starts = false;
    co.missing = false;
    if (o.reg > 0.0 && hp.x != f.x.data()) {
        // The floor is in data units; in standardised coordinates each variable has its own, which
        // the complete-data fit does not take: that start is then left out.
        return false;
    }
    NoteBook notes;
    // No progress of its own: the fit with holes does not call the progress function.
    const WatchScope quiet(nullptr);
    out = fit_mixture(c, co, notes);
    return out.status <= 0 && !out.mu.empty();
}

}  // namespace

FitOutcome fit_mixture_with_holes(const FitProblem& f, const FitOptions& o) {
    FitOutcome out;
    out.loglik = out.aic = out.bic = kNaN;
    if (!holes_data_accepted(f, out)) return out;
    out.info[MVMIX_INFO_THREADS - 1] = 1;
    out.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = kNaN;
    const bool scaled = o.coordinates == Coordinates::standardised;
    out.info[MVMIX_INFO_SCALED - 1] = scaled ? 1 : 0;
    std::vector<double> mean, sd;
    observed_moments(f.n, f.p, f.x, f.wt, mean, sd);
    if (!scales_in_range(f.p, mean, sd, out)) return out;
    const std::vector<double> own_sd = sd;
    // A model whose form a scaling of single variables would not keep is fitted with every variable
    // divided by one common scale, the largest observed standard deviation (as for complete data).
    if (scaled && !scale_invariant(f.ncov)) {
        double largest = 0.0;
        for (double s : sd) largest = std::fmax(largest, s);
        for (double& s : sd) s = largest;
    }
    std::vector<double> z;
    if (scaled) z = standardised(f, mean, sd);
    std::vector<double> floors;
    HolesOptions ho = holes_options(f, o, scaled, sd, floors);
    const HolesProblem hp{f.n, f.p, f.g, f.ncov, scaled ? z.data() : f.x.data(), f.wt};
    FitOutcome imputed;
    if (f.g >= 2 && imputed_start(f, o, hp, imputed)) {
        ho.start_mu = imputed.mu.data();
        ho.start_sigma = imputed.sigma.data();
        ho.start_prop = imputed.prop.data();
    }
    HolesFit r = fit_with_holes(hp, ho);
    if (!hand_over(r, f.g, out)) return out;
    if (scaled) to_data_units(f.g, f.p, mean, sd, out);
    if (out.status > 0) return out;
    out.loglik = scaled ? r.loglik - log_units(f, sd) : r.loglik;
    out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = out.loglik;
    screening_measures(f, own_sd, out);
    const Criteria cr = criteria_for_count(fit_parameter_count(f.g, f.p, f.ncov, false), out.loglik,
                                           static_cast<std::int32_t>(f.n));
    out.aic = cr.aic;
    out.bic = cr.bic;
    out.rinfo[MVMIX_RINFO_ICL - 1] = fit_icl(f, out);
    if (r.mstep_not_converged) out.status = MVMIX_FIT_WARN_MSTEP;
    return out;
}

void predict_with_holes(const PredictCall& c) noexcept {
    const bool ok = guarded([&] {
        const index_t n = *c.n, g = *c.g;
        const std::int32_t p = *c.p;
        if (c.iopt[MVMIX_IOPT_T - 1] == 1) {
            *c.ier = kHolesNoT;
            return;
        }
        Buffer<double> tau = scratch<double>(extent(n, g)), logdens = scratch<double>(extent(n));
        Buffer<std::int32_t> label = scratch<std::int32_t>(extent(n));
        const HolesEvaluation r =
            evaluate_with_holes(n, p, g, c.x, c.mu, c.sigma, c.prop, tau.data(), label.data(), logdens.data());
        c.info[MVMIX_INFO_THREADS - 1] = 1;
        c.info[MVMIX_INFO_MISSING_ROWS - 1] = static_cast<std::int32_t>(r.counts.missing_rows);
        c.rinfo[MVMIX_RINFO_MISSING_CELLS - 1] = static_cast<double>(r.counts.missing_cells);
        if (r.status != kHolesOk) {
            c.info[MVMIX_INFO_ROW - 1] = r.row;
            c.info[MVMIX_INFO_COLUMN - 1] = r.column;
            c.info[MVMIX_INFO_COMPONENT - 1] = r.component;
            *c.ier = r.status;
            return;
        }
        double loglik = 0.0;
        for (index_t j = 0; j < n; ++j) loglik = loglik + logdens[static_cast<std::size_t>(j)];
        std::copy(tau.begin(), tau.end(), c.tau);
        std::copy(label.begin(), label.end(), c.label);
        std::copy(logdens.begin(), logdens.end(), c.logdens);
        *c.loglik = loglik;
        c.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = loglik;
        *c.ier = MVMIX_FIT_OK;
    });
    if (!ok) {
        *c.loglik = kNaN;
        std::fill(c.info, c.info + MVMIX_NINFO, 0);
        std::fill(c.rinfo, c.rinfo + MVMIX_NRINFO, 0.0);
        *c.ier = MVMIX_FIT_BAD_ARGUMENT;
    }
}

void impute_call(const ImputeCall& c) noexcept {
    std::fill(c.info, c.info + MVMIX_NINFO, 0);
    std::fill(c.rinfo, c.rinfo + MVMIX_NRINFO, 0.0);
    const bool ok = guarded([&] {
        auto bad = [&](int argument, std::int32_t entry = 0, std::int32_t row = 0) {
            c.info[MVMIX_INFO_ARGUMENT - 1] = argument;
            c.info[MVMIX_INFO_OPTION - 1] = entry;
            c.info[MVMIX_INFO_ROW - 1] = row;
            *c.ier = MVMIX_FIT_BAD_ARGUMENT;
        };
        const std::int32_t n = *c.n, p = *c.p, g = *c.g;
        if (n < 0) return bad(2);
        if (p < 1) return bad(3);
        if (g < 1) return bad(4);
        const std::size_t gp = extent(g, p), gpp = extent(g, p, p);
        for (std::size_t q = 0; q < gp; ++q)
            if (!std::isfinite(c.mu[q])) return bad(5);
        for (std::size_t q = 0; q < gpp; ++q)
            if (!std::isfinite(c.sigma[q])) return bad(6);
        bool some_component = false;
        for (index_t i = 0; i < g; ++i) {
            if (!(c.prop[i] >= 0.0) || !std::isfinite(c.prop[i]))
                return bad(7, 0, static_cast<std::int32_t>(i + 1));
            some_component = some_component || c.prop[i] > kThreshold;
        }
        if (!some_component) return bad(7);
        const std::int32_t t = c.iopt[MVMIX_IOPT_T - 1];
        if (t != 0 && t != 1) return bad(8, MVMIX_IOPT_T);
        if (t == 1) {
            *c.ier = kHolesNoT;
            return;
        }
        Buffer<double> out = scratch<double>(extent(n, p));
        const HolesEvaluation r = impute_with_holes(n, p, g, c.x, c.mu, c.sigma, c.prop, out.data());
        c.info[MVMIX_INFO_MISSING_ROWS - 1] = static_cast<std::int32_t>(r.counts.missing_rows);
        c.rinfo[MVMIX_RINFO_MISSING_CELLS - 1] = static_cast<double>(r.counts.missing_cells);
        if (r.status != kHolesOk) {
            c.info[MVMIX_INFO_ROW - 1] = r.row;
            c.info[MVMIX_INFO_COLUMN - 1] = r.column;
            c.info[MVMIX_INFO_COMPONENT - 1] = r.component;
            *c.ier = r.status;
            return;
        }
        std::copy(out.begin(), out.end(), c.ximp);
        *c.ier = MVMIX_FIT_OK;
    });
    if (!ok) {
        std::fill(c.info, c.info + MVMIX_NINFO, 0);
        std::fill(c.rinfo, c.rinfo + MVMIX_NRINFO, 0.0);
        *c.ier = MVMIX_FIT_BAD_ARGUMENT;
    }
}

}  // namespace mvmix
