// Mixtures of normal components fitted to data with missing cells (NaN) by EM under
// missing-at-random: the fit with holes, the evaluation of rows with holes under given parameters,
// and the imputation of the missing cells.
//
// Rows are grouped by their pattern of missing coordinates (patterns in order of their first row,
// rows in row order within one). Once per iteration every component's covariance matrix is
// factorised (Cholesky, S = F F'; one matrix under the pooled structures 1 and 3); a matrix that is
// not positive definite to working precision (a pivot not above 1e-12 times its diagonal element)
// ends the EM. Then, pattern by pattern and once per matrix, the factor of the block on the
// pattern's observed coordinates (S_oo = L L', obtained from F by rank-one updates that delete the
// missing coordinates), its log-determinant, and the regression of the missing coordinates on the
// observed ones: B = S_mo S_oo^-1 and the conditional covariance C = S_mm - S_mo S_oo^-1 S_om. The
// rows without a missing cell form one pattern, whose factor is F itself, with nothing to regress.
//
// E-step: a row's log density under component k is the normal log density of its observed
// coordinates, -((log det S_oo + d) + q log(2 pi)) / 2, d the squared Mahalanobis distance on the q
// observed coordinates, exact (no distance floor); pi is the library's single-precision value,
// 3.1415927410125732, as in the E-step of complete rows. Posteriors come from a log-sum-exp over
// the components of positive proportion; the log-likelihood is the observed-data log-likelihood,
// the sum over rows in row order of wt(i) times the row's log mixture density.
//
// M-step: with xhat the row completed by E[x_m | x_o, k] = mu_m + B (x_o - mu_o) and tau(i,k) the
// posterior times the row weight, W_k = sum tau(i,k), prop_k = W_k / sum wt, mu_k = sum tau xhat /
// W_k, and the scatter A_k = sum tau (xhat - mu_k)(xhat - mu_k)' + sum over patterns of (the
// pattern's W_k) C placed on its missing coordinates. Structure 2: sigma_k = A_k / W_k; 4: its
// diagonal; 1: sum_k W_k sigma_k / sum wt (the pooled matrix divides by the total weight); 3: the
// diagonal of that. The sums are taken in one pass about the previous mean a, pattern by pattern
// (its rows in order, then its W_k C): s = sum tau (xhat - a), S = sum tau (xhat - a)(xhat - a)',
// then mu = a + s / W and A = (S + C terms) - s s' / W. A positive floor reg is added to every
// diagonal element after the structure is formed. The models of the covariance family (ncov 5..14,
// the workflow's codes; 15 and 16 are structures 1 and 2) take the matrices A_k / W_k, the floor on
// their diagonals, to the family's M-step (family_structure through FamilyStep), as the M-step of
// complete rows hands it its matrices: their A_k are the expected sufficient statistics.
//
// Normal components only: t components are refused (kHolesNoT), since their conditional
// expectations need the t weights of the observed coordinates, not built here. Known labels and a
// held null component are not offered. One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/views.hpp"
#include "mvmix.h"

namespace mvmix {

// Statuses of the routines with holes. 0 and below: results; positive: none. The values of the
// fitting workflow are kept where the meaning is the same.
enum : std::int32_t {
    kHolesOk = MVMIX_FIT_OK,
    kHolesBadArgument = MVMIX_FIT_BAD_ARGUMENT,        // n, p, g, ncov, wt or an option (see argument)
    kHolesNoStart = MVMIX_FIT_NO_START,                // every start failed or collapsed
    kHolesFinalFailed = MVMIX_FIT_FINAL_FAILED,        // every final EM failed (em_status)
    kHolesFinalCollapsed = MVMIX_FIT_FINAL_COLLAPSED,  // every final EM collapsed (component)
    kHolesConstantColumn = MVMIX_FIT_CONSTANT_COLUMN,  // column: fewer than two distinct observed values
    kHolesNonfinite = MVMIX_FIT_NONFINITE,             // x(row, column) is infinite (NaN is a hole)
    kHolesBadModel = MVMIX_FIT_BAD_MODEL,              // evaluation: sigma(component) restricted to
                                                       // some pattern cannot be factorised
    kHolesEmptyRow = MVMIX_FIT_EMPTY_ROW,              // row: nothing observed
    kHolesEmptyColumn = MVMIX_FIT_EMPTY_COLUMN,        // column: nothing observed (in a row of positive weight)
    kHolesNoT = MVMIX_FIT_MISSING_T                    // t components asked for
};

// The stopping rules of the EM with holes.
enum class HolesStop : std::int32_t {
    // loop_'s rule: after iteration 10 or later, |ll(it) - ll(it - 10)| <= |tol ll(it - 10)|.
    loglik = 1,
    // After iteration 2 or later, the largest change of any parameter in the last M-step is at most
    // tol, each measured on its own scale: |d prop_k|, |d mu_kr| / sqrt(sigma_krr), |d sigma_krc| /
    // sqrt(sigma_krr sigma_kcc), with sigma the newer matrix. The returned parameters are then a
    // fixed point of the iteration to that tolerance.
    parameters = 2
};

struct HolesOptions {
    std::int32_t starts = 20;            // random starts (g >= 2)
    std::int32_t start_iterations = 20;  // iteration limit of each start's short EM
    std::int32_t iterations = 1000;      // iteration limit of the final EM, 1..100000 (the workflow's)
    std::int32_t start_rows = 5000;      // rows the starts are fitted on (a seeded subsample)
    double tolerance = 1e-8;             // of the final EM
    double start_tolerance = 1e-4;       // of each start (loglik rule)
    double reg = 0.0;                    // added to every diagonal element after each M-step
    const double* reg_each = nullptr;    // or, when not null, reg_each[k] to that of variable k + 1
    HolesStop stop = HolesStop::loglik;  // rule of the final EM
    std::int32_t seed = 0;
    bool t = false;  // t components: refused
    // g >= 2: when not null, one more start beside the seeded ones, these parameters (mu(g,p),
    // sigma(g,p,p), prop(g), e.g. the complete-data fit of the data with holes filled by the
    // column means, an imputation used only to start): its short EM with holes runs on the rows
    // of the starts as every start's, and it competes by that EM's observed-data log-likelihood.
    // It is start number starts + 1.
    const double* start_mu = nullptr;
    const double* start_sigma = nullptr;
    const double* start_prop = nullptr;
};

struct HolesProblem {
    index_t n;
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    const double* x;   // x(n,p), NaN = missing
    const double* wt;  // wt(n), or null for unit weights
};

// What the data hold, and where a refusal points (1-based; 0 when it does not apply).
struct HolesCounts {
    std::int64_t missing_cells = 0, missing_rows = 0, patterns = 0;
};

// Outputs on failure: with a refusal (1, 104, 106, 110..112) or kHolesNoStart only status, argument,
// row, column, counts and the start counts are set; with kHolesFinalFailed or kHolesFinalCollapsed
// the parameters, posteriors and labels of the first final EM as it stopped (for inspection) and
// loglik NaN.
struct HolesFit {
    std::int32_t status = kHolesOk;
    std::int32_t argument = 0;  // status 1: 1-based position in (x, n, p, g, ncov, wt, options)
    std::int32_t row = 0, column = 0, component = 0;
    std::vector<double> mu, sigma, prop;  // mu(g,p), sigma(g,p,p), prop(g)
    std::vector<double> tau;              // tau(n,g): posteriors times the weights, last E-step
    std::vector<std::int32_t> label;      // loop_'s rule; 0 where the row's tau sums below 1e-4
    double loglik = 0.0;                  // observed-data log-likelihood of mu, sigma, prop
    std::int32_t iterations = 0, em_status = 0;
    bool mstep_not_converged = false;  // the last M-step, an iterative one of the family, stopped at its cap
    std::int32_t starts = 0, failed = 0, collapsed = 0, best = 0, final_fits = 0;
    std::int64_t start_rows = 0;  // rows the starts were fitted on (all when a subsample
                                  // would have lost a column)
    HolesCounts counts;
};

// The seeded fit. g = 1: EM from the estimates of the data with every hole filled by its column's
// (weighted) observed mean. g >= 2: for each start, g seeds drawn by D^2 sampling on the
// standardised data with holes at the column mean (the first in proportion to the weight), each row
// to its nearest seed; from that grouping, means of each group's observed cells and one pooled
// covariance matrix of the data with holes at the group means (diagonal under 3, 4 and EII, VII,
// VEI, EVI) for every component; then the given start of the options, if any; a short EM with
// holes on start_rows rows (drawn once by the seed); a start is failed when its EM fails or its
// log-likelihood is not finite, collapsed by the rule of the fitting workflow (a standardised
// eigenvalue below 1e-10, or too small a share of the rows for what the model lets a component
// have of its own: rows_needed). The final EM runs on every row from the best start (largest
// log-likelihood, ties to the lower start), then from the next when it fails or collapses.
HolesFit fit_with_holes(const HolesProblem& f, const HolesOptions& o);

// EM with holes from the given parameters (mu(g,p), sigma(g,p,p), prop(g)) to the options'
// iteration limit, tolerance and rule: no start, no screening.
HolesFit em_with_holes(const HolesProblem& f, const HolesOptions& o, const double* mu, const double* sigma,
                       const double* prop);

struct HolesEvaluation {
    std::int32_t status = kHolesOk;
    std::int32_t row = 0, column = 0, component = 0;
    double loglik = 0.0;
    HolesCounts counts;
};

// Posteriors tau(n,g) (rows sum to 1, no weights), labels (largest posterior, ties to the lowest)
// and log mixture densities of the observed coordinates of every row, under the given parameters.
// Any of tau, label, logdens may be null. Rows with nothing observed are refused (kHolesEmptyRow),
// infinite values too (kHolesNonfinite).
HolesEvaluation evaluate_with_holes(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                                    const double* sigma, const double* prop, double* tau, std::int32_t* label,
                                    double* logdens);

// The data with every hole replaced by its conditional mean given the row's observed coordinates,
// posterior-weighted over the components: sum_k tau_k E_k[x_m | x_o] in component order. Observed
// cells are copied. xout(n,p).
HolesEvaluation impute_with_holes(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                                  const double* sigma, const double* prop, double* xout);

}  // namespace mvmix
