// The fitting workflow over data with missing cells (MVMIX_IOPT_MISSING = 1): mvfit_, mvselect_ and
// mvpredict_ hand data with at least one NaN cell to these; data without one never come here.
#pragma once

#include <cstdint>

#include "missing/holes.hpp"
#include "workflow/workflow.hpp"

namespace mvmix {

// Whether x(n,p) holds a NaN cell.
bool has_holes(index_t n, std::int32_t p, const Matrix<const double>& x);

// The entry of the option vector that a fit with holes does not offer (MVMIX_IOPT_KNOWN,
// MVMIX_IOPT_FIXNULL), or 0.
std::int32_t option_refused_with_holes(const FitOptions& o);

// Whether structure ncov is offered with holes (the four of loop_: 1..4).
bool structure_with_holes(std::int32_t ncov);

// The checks of data with holes, in this order: a cell that is infinite (106), a row with nothing
// observed (110), a column with nothing observed in a row of positive weight (111), a column with
// fewer than two distinct observed values there (104), a column equal to an earlier one, holes
// included, over those rows (105). The counts of what is missing are set whatever the outcome
// (as far as the rows were read).
DataFault check_data_with_holes(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                                HolesCounts& counts);

// mvfit_'s fit of data with holes: t components refused (112); the data checked; the fit with holes
// (fit_with_holes) in standardised coordinates from the observed means and standard deviations
// (MVMIX_IOPT_SCALE 2, the default) or in data units (1), on one thread; the parameters mapped back
// to data units; the observed-data log-likelihood in data units and AIC, BIC with n the number of
// rows. Known labels and a held component are refused by the caller (option_refused_with_holes).
FitOutcome fit_mixture_with_holes(const FitProblem& f, const FitOptions& o);

// mvpredict_ for x with holes, after mvpredict_'s argument checks.
void predict_with_holes(const PredictCall& c) noexcept;

struct ImputeCall {
    const double* x;
    const std::int32_t *n, *p, *g;
    const double *mu, *sigma, *prop;
    const std::int32_t* iopt;
    double* ximp;
    std::int32_t* info;
    double* rinfo;
    std::int32_t* ier;
};
void impute_call(const ImputeCall& c) noexcept;

}  // namespace mvmix
