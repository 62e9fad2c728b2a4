/*
 * mvmix.h - finite mixtures of multivariate normal (and t) distributions fitted by EM.
 *
 * Conventions of the whole interface
 * ----------------------------------
 * - Every argument is passed by address: integers are int32_t, reals are IEEE binary64 (double).
 * - Matrices are column-major with 1-based indices in the descriptions: x(n,p) data, mu(g,p) means,
 *   sigma(g,p,p) and sigmainv(g,p,p) covariance matrices and their inverses (component index first),
 *   dets(g), prop(g), dof(g), tau(n,g) posterior probabilities, wt(n) observation weights,
 *   label(n) hard classification (1..g, 0 = no component), known(n) known components (-1 = none).
 * - ncov, the covariance structure: 1 one shared unrestricted matrix, 2 one unrestricted matrix per
 *   component, 3 one shared diagonal matrix, 4 one diagonal matrix per component. The fitting
 *   workflow (mvfit_, mvselect_), mvbparams_, mvbholes_ and mvbholesparams_ also take the other
 *   models of the covariance family, codes 5..16 (see "Covariance models" below); every other
 *   routine takes 1..4 only.
 * - Status ier: 0 success, positive failure (every caller stops the work in hand), negative warning.
 * - Threading: every call holds one lock of the library; what that makes safe and what it does
 *   not is told with the control block at the end of this header.
 *
 * Rules that hold for every routine, whatever the arguments
 * ---------------------------------------------------------
 * - Nothing is read or written outside the extents that n, p and g give the caller's arrays; an array
 *   whose extent is zero is never dereferenced (a null pointer may be passed for it).
 * - No exception leaves a routine; the host's floating-point environment is not changed; the library
 *   never calls abort, exit, printf or puts. Standard output and error are touched only by the message
 *   units 6 and 0.
 * - Scratch is zero-initialised and sized in 64-bit arithmetic, and it is allocated without being
 *   written (fresh pages are zero), so a call refused for want of memory returns at once, having
 *   filled nothing. When it cannot be allocated the routine sets ier = 1 (where it has an ier) and writes nothing else; zorna_ then returns NaN in
 *   loglik, aic and bic.
 * - g of 0 or less is rejected before any work: no array is written, no control slot changed and no
 *   message written; ier = 1 where the routine has one (see each routine for the exceptions).
 * - NaN, infinite or huge data and parameters follow IEEE arithmetic through the steps as written;
 *   there is no pre-scan. Labels always stay within 0..g and every loop is bounded.
 *
 * Where to read
 * -------------
 * The version first, then the fitting workflow (mvfit_, mvpredict_, mvselect_, mvdefaults_,
 * mvnotes_: what a user calls), then the EM over blocks of rows, then the routines of the EM one
 * by one (the main entry, the fit driver, the loop, the steps, the matrix kernels, the criteria
 * and the random-start fit), and last the control block and the threads. How the sources under
 * src/ are laid out is described in docs/internals.md.
 */
#ifndef MVMIX_H
#define MVMIX_H

#include <stdint.h>

#if defined(MVMIX_BUILDING_LIBRARY)
#define MVMIX_API __attribute__((visibility("default")))
#else
#define MVMIX_API
#endif

#ifdef __cplusplus
#define MVMIX_NOEXCEPT noexcept
extern "C" {
#else
#define MVMIX_NOEXCEPT
#endif

/* ------------------------------------------------------------------------------------------------ */
/* Version                                                                                           */
/* ------------------------------------------------------------------------------------------------ */
/* The version of this header. The library built from it carries the same one (mvversion_), and
 * its soname is libmvmix.so.MAJOR. While the major version is 0 a new minor version may change
 * the interface; the patch version never does. */
#define MVMIX_VERSION_MAJOR 0
#define MVMIX_VERSION_MINOR 1
#define MVMIX_VERSION_PATCH 0
#define MVMIX_VERSION "0.1.0"

/* mvversion_: the version of the library that is loaded, the three numbers of its MVMIX_VERSION.
 * A host built against this header compares them with MVMIX_VERSION_MAJOR and _MINOR.
 *   major, minor, patch [out] */
MVMIX_API void mvversion_(int32_t *major, int32_t *minor, int32_t *patch) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* Fitting workflow: the fit, new data, model choice, notes                                          */
/* ------------------------------------------------------------------------------------------------ */
/*
 * These routines are the whole fitting workflow of a user: fit a mixture to a table by a seeded
 * multi-start search, classify and score new rows, choose g and the structure by BIC, read the
 * notes of the last fit. They are built on the cores of the routines below and never change their
 * behaviour. Every argument is by address; only int32_t and double arrays cross the interface, so
 * R's .C and ctypes can call them.
 */

/*
 * Covariance models (ncov of mvfit_, mvselect_ and mvbparams_). Sigma_k = lambda_k D_k A_k D_k^T:
 * volume lambda_k, shape A_k (diagonal, determinant 1) and orientation D_k (orthogonal), each
 * Equal over the components, Varying, or the Identity, named by those three letters as mclust
 * names them:
 *    1 EEE   2 VVV   3 EEI   4 VVI  (the four structures, with exactly their arithmetic)
 *    5 EII   6 VII   7 VEI   8 EVI   9 VEE  10 EVE  11 VVE  12 EEV  13 VEV  14 EVV
 *   15 E    16 V    (one variable: equal or varying variances; the arithmetic of 1 and 2)
 * Codes 5..14 need p >= 2 and 15, 16 need p = 1 (else status 1, MVMIX_INFO_ARGUMENT the ncov
 * argument); 1..4 take every p. The M-steps of 5..14 are closed forms (EII, VII, EVI, EEV, EVV) or
 * iterative ones (VEI, VEE, VEV: Celeux and Govaert's alternation of the volumes and the shape or
 * matrix; EVE, VVE: Browne and McNicholas's majorisation of the common orientation, each of its
 * iterations after a sweep of plane rotations that lowers the same criterion exactly in each plane
 * of two of its columns, the two shapes of the plane following each turn) that stop when
 * no volume or eigenvalue lambda_k a_kj changes by more than 1.4901161193847656e-08 relative in one
 * iteration, each started from the orientation of the M-step before it in the same EM; in the final
 * fit at most 1000 alternations or 20000 majorisations (the last M-step of the returned fit stopping
 * at its cap is the warning MVMIX_FIT_WARN_MSTEP), in a start's short EM at most 5 majorisations
 * (a generalised M-step: it lowers the criterion without reaching its minimum). Every start begins
 * from the estimates of its grouping under structure 4 (EII, VII, VEI, EVI) or 2 (the others); the
 * first M-step forms the model. The covariance floor (MVMIX_ROPT_REG) is added to each
 * component's matrix about its mean before the model's matrices are formed from them (so they keep
 * the model's form; the four structures add it after, as below). t components (MVMIX_IOPT_T) are taken by every model: the
 * t-weighted scatter of each component replaces its scatter. MVMIX_IOPT_FIXNULL is refused with
 * codes 5..14 (status 1, MVMIX_INFO_ARGUMENT the ncov argument). Parameter counts (aic, bic):
 * g p means, g - 1 proportions and the model's covariance parameters (mclust's): EII 1, VII g,
 * EEI p, VEI g + p - 1, EVI 1 + g (p - 1), VVI g p, EEE p (p + 1) / 2, VEE g + p (p + 1) / 2 - 1,
 * EVE 1 + g (p - 1) + p (p - 1) / 2, VVE g p + p (p - 1) / 2, EEV p + g p (p - 1) / 2,
 * VEV g + p - 1 + g p (p - 1) / 2, EVV 1 + g (p (p + 1) / 2 - 1), VVV g p (p + 1) / 2, E 1, V g.
 * Standardised coordinates (MVMIX_IOPT_SCALE 2) divide every variable by its own standard
 * deviation under the models whose form that keeps; under EII, VII, EVE, VVE, EEV and VEV, whose
 * form it would not keep, every variable is divided by one common scale, the largest standard
 * deviation (MVMIX_INFO_SCALED is 1 either way). The screening's share rule (below) asks p + 1 rows
 * of a component under VVV, EVV and V, 2 under every other model in which anything varies, none
 * under EEE, EEI, EII and E; its eigenvalue test is made on every component's matrix (once under
 * EEE, EEI, EII and E; on the variances under EEI, VVI, EII, VII, VEI and EVI).
 */

/* mvfit_: fit a g-component mixture to the rows of x by the seeded multi-start search.
 *   x(n,p)      [in]  data, finite
 *   n, p, g     [in]  n >= g >= 1, p >= 1
 *   ncov        [in]  covariance model 1..16 (Covariance models, above)
 *   wt(n)       [in]  observation weights, read when iopt(MVMIX_IOPT_WEIGHTS) = 1
 *   known(n)    [in]  known components, read when iopt(MVMIX_IOPT_KNOWN) = 1: -1 or 1..g
 *   dof(g)      [in]  degrees of freedom of t components, read when iopt(MVMIX_IOPT_T) = 1: positive
 *                     and finite (values above 300 act as 300, the E-step's ceiling); held fixed
 *   seed        [in]  any value; the same seed gives the same fit on every machine and thread count
 *   nthreads    [in]  threads to use; 0 or less: the count set by setthreads_ (default 1)
 *   iopt(MVMIX_NIOPT), ropt(MVMIX_NROPT) [in] options (below)
 *   mu(g,p), sigma(g,p,p), prop(g) [out] fitted parameters in data units
 *   tau(n,g)    [out] posterior probabilities of the last E-step (times the weights, like estep_)
 *   label(n)    [out] hard classification (loop_'s rule), 0 for a row of weight below 1e-4
 *   loglik      [out] final log-likelihood in data units (exact unless MVMIX_IOPT_FLOOR is 1)
 *   aic, bic    [out] -2 loglik + 2k and -2 loglik + k L (criteria_'s formulas, L = log n rounded to
 *                     single precision), k the free parameters of model ncov; with
 *                     MVMIX_IOPT_FIXNULL component 1's mean (and under structures 2 and 4 its
 *                     covariance matrix) is not counted. Smaller is better.
 *   info(MVMIX_NINFO), rinfo(MVMIX_NRINFO) [out] what happened (below)
 *   ier         [out] 0, -101 (only with MVMIX_IOPT_FLOOR 1), -104, or 1, 101..106, 109, 113
 *                     (statuses below; 113: stopped by the progress function of mvsetprogress_)
 * Checks, in order: scalar arguments (n, p, g, ncov), option vectors, wt, known, dof (status 1);
 * the sizes (status 1 with MVMIX_INFO_ARGUMENT 0 when the parameters and posteriors cannot be
 * held: refused at once, before any pass over x); x finite (106); without a covariance floor, no
 * constant column among the rows of positive weight (104), no column equal to an earlier one
 * (105); the range of the data
 * (109). The notes of the call replace those of the previous fit (mvnotes_).
 * Edges of double precision. Data whose squares overflow or underflow are standardised with sums
 * in units of each variable's largest magnitude, so that they fit wherever the fitted variances
 * can be written in data units (data scaled by 1e153 or 1e-150 fit; by 1e200 or 1e-200 they are
 * status 109, as is any fit whose returned numbers would not be finite). In data units
 * (MVMIX_IOPT_SCALE 1, or with MVMIX_IOPT_FIXNULL) a variable whose squared deviations overflow or
 * fall below the normal numbers is status 109 before any start. Weights whose largest is below
 * 2^-64 are scaled by a power of two into [1, 2) for the fit (the fit of any constant multiple of
 * the weights is the same): tau and the log-likelihoods are returned in the caller's units, and
 * the labels are those of the returned tau. */
MVMIX_API void mvfit_(const double *x, const int32_t *n, const int32_t *p, const int32_t *g, const int32_t *ncov,
                      const double *wt, const int32_t *known, const double *dof, const int32_t *seed,
                      const int32_t *nthreads, const int32_t *iopt, const double *ropt, double *mu, double *sigma,
                      double *prop, double *tau, int32_t *label, double *loglik, double *aic, double *bic,
                      int32_t *info, double *rinfo, int32_t *ier) MVMIX_NOEXCEPT;

/* mvpredict_: posteriors, labels and log densities of rows under given parameters, through the
 * E-step of the fit (the covariance matrices are inverted by gdet_'s rules first).
 *   x(n,p)      [in]  rows, finite; n >= 0, p >= 1, g >= 1
 *   mu(g,p), sigma(g,p,p), prop(g) [in] parameters in data units (as mvfit_ returns them); prop
 *                     finite and >= 0, at least one above 1.0000000031710769e-30 (the E-step's
 *                     threshold: without one every row would have density 0)
 *   dof(g)      [in]  read when iopt(MVMIX_IOPT_T) = 1 (positive, finite)
 *   nthreads    [in]  as for mvfit_
 *   iopt(MVMIX_NIOPT) [in] the vector of the fit may be passed; only three entries are read:
 *                     MVMIX_IOPT_T (0 or 1), MVMIX_IOPT_FIXNULL (0 or 1), MVMIX_IOPT_SCALE (0..2),
 *                     which together choose the coordinates of the evaluation as for mvfit_, and
 *                     MVMIX_IOPT_FLOOR (0 or 1: the log densities exact or floored); a value
 *                     outside those is status 1 with the entry in MVMIX_INFO_OPTION. Besides,
 *                     MVMIX_IOPT_MISSING = 1 scores rows with NaN cells on their observed cells
 *                     (below, "Missing values"); any other value of that entry, and the other
 *                     entries, are neither read nor checked
 *   tau(n,g)    [out] posterior probabilities (rows sum to 1; all 0 where the mixture density is 0)
 *   label(n)    [out] the component of the largest posterior (ties to the lowest), 0 where every
 *                     posterior is 0
 *   logdens(n)  [out] log mixture density of each row (exact; with MVMIX_IOPT_FLOOR 1 the floored one);
 *                     -inf where the mixture density is 0
 *   loglik      [out] sum of logdens over the rows with a positive density, in row order
 *                     (MVMIX_RINFO_EXACT_LOGLIK: the same without the distance floor)
 *   info(MVMIX_NINFO), rinfo(MVMIX_NRINFO) [out] MVMIX_INFO_ARGUMENT, _OPTION, _ROW, _COLUMN,
 *                     _COMPONENT, _EM_STATUS, _FLOORED, _SCALED, _THREADS and
 *                     MVMIX_RINFO_EXACT_LOGLIK
 *   ier         [out] 0, -101, 1 (bad argument; checked in the order mu, sigma, prop, iopt's t entry,
 *                     dof, iopt's fixnull and scale entries), 106 (x not finite), 108 (sigma(k,.,.)
 *                     cannot be inverted: MVMIX_INFO_COMPONENT = k, MVMIX_INFO_EM_STATUS = gdet_'s
 *                     status), 109 (the squared distance of row MVMIX_INFO_ROW to a component goes
 *                     beyond the doubles, |x| about 1e154 or more: nothing else written)
 * Does not touch the notes of the last fit. */
MVMIX_API void mvpredict_(const double *x, const int32_t *n, const int32_t *p, const int32_t *g, const double *mu,
                          const double *sigma, const double *prop, const double *dof, const int32_t *nthreads,
                          const int32_t *iopt, double *tau, int32_t *label, double *logdens, double *loglik,
                          int32_t *info, double *rinfo, int32_t *ier) MVMIX_NOEXCEPT;

/* mvselect_: model choice: mvfit_ for every g in gs(1..ng) and every structure in ncovs(1..nncov),
 * with the same data, seed and options; the model with the smallest BIC is returned.
 *   x(n,p), n, p [in] as for mvfit_
 *   gs(ng), ng  [in]  numbers of components, each 1..n; ng >= 1
 *   ncovs(nncov), nncov [in] models, each 1..16 and applying to p (Covariance models, above);
 *                     nncov >= 1
 *   wt(n), known(n) [in] as for mvfit_ (a known label must not exceed the smallest g)
 *   dof(gmax)   [in]  gmax = the largest of gs; a cell with g components uses dof(1..g)
 *   seed, nthreads, iopt, ropt [in] as for mvfit_
 *   bictab(ng,nncov), lltab(ng,nncov) [out] BIC and log-likelihood of cell (i,j) = (gs(i),
 *                     ncovs(j)); NaN for a cell that was not fitted
 *   sttab(ng,nncov) [out] the status mvfit_ gave for the cell. The three tables are written on every
 *                     status: when the call fits no cell for a reason of its own (status 1, also
 *                     for no memory, 104..106, and with missing values 110..112) every cell holds
 *                     NaN, NaN and that status; with
 *                     ng or nncov below 1 they have no extent and nothing is written
 *   ibest, jbest [out] the chosen cell: the smallest BIC among cells of status 0 or less, ties to
 *                     the first in column order (i fastest); 0 and 0 when none
 *   mu(gmax,p), sigma(gmax,p,p), prop(gmax), tau(n,gmax) [out] the chosen model, laid out for its
 *                     own g = gs(ibest) (mu(g,p) in the first g*p elements, and so on); the rest 0
 *   label(n), loglik, aic, bic, info, rinfo [out] of the chosen model
 *   ier         [out] 0, -101 or -104 (the chosen model's), 1 (bad argument: the data checks of mvfit_
 *                     are made once, before any cell, after the sizes of the largest g), 104..106,
 *                     110..112 (missing values: see "Missing values" below),
 *                     107 (no cell fitted; a cell of status 109 is one that was not fitted),
 *                     113 (stopped by the progress function: see mvsetprogress_ for the tables)
 * Each cell's numbers are those of mvfit_ with the same arguments. The notes of every cell are
 * kept, in cell order.
 * The shared search (MVMIX_ROPT_SHARED_SEARCH = 1; R's mvmix() asks for it) fits the cells g by g
 * in the order of gs, and at each g >= 2 only one model runs the search: structure 2 (VVV), or V
 * (16) on one variable, when the grid holds it, else the grid's first model (ncovs(1)); its cell
 * is mvfit_'s. Every other model at that g, in the order of ncovs, runs final fits only (the final
 * EM and its rules, as mvfitfrom_ from posteriors, MVMIX_START_POSTERIORS) from the posteriors of
 * that searched fit and from those of the cell of the smallest BIC fitted before it at that g
 * (when it is another), and keeps the one of the larger log-likelihood (ties to the first); when
 * neither is there or neither fits (a status above 0), the model runs mvfit_ with one start of the
 * k-means kind (MVMIX_IOPT_INIT 1, MVMIX_IOPT_STARTS 1), and when that fails too its own search,
 * mvfit_'s.
 * The posteriors of a fit carry no weights there (each row of tau over its sum). Cells of g = 1
 * are always mvfit_'s, and with missing values (MVMIX_IOPT_MISSING with NaN cells) every cell is.
 * The search of one model stands for all, as mclust's grid starts every model of a g from one
 * hierarchical grouping: on nine of ten of mclust's data sets (bench/family/choice.R) the choice
 * equalled or bettered mclust's, in a sixth to three quarters of the time of a search per cell (on
 * chevron, VEV with 9 components, 20 above mclust's EEV with 9 in BIC; a search per cell chose
 * EEV with 8, 14 above). Cells that do not decide the choice may end lower than their own search
 * would. A cell fitted from shared posteriors reports 0 starts (MVMIX_INFO_STARTS) and no start
 * log-likelihood; the notes are kept in cell order as ever. */
MVMIX_API void mvselect_(const double *x, const int32_t *n, const int32_t *p, const int32_t *gs, const int32_t *ng,
                         const int32_t *ncovs, const int32_t *nncov, const double *wt, const int32_t *known,
                         const double *dof, const int32_t *seed, const int32_t *nthreads, const int32_t *iopt,
                         const double *ropt, double *bictab, double *lltab, int32_t *sttab, int32_t *ibest,
                         int32_t *jbest, double *mu, double *sigma, double *prop, double *tau, int32_t *label,
                         double *loglik, double *aic, double *bic, int32_t *info, double *rinfo,
                         int32_t *ier) MVMIX_NOEXCEPT;

/* mvdefaults_: the values that the 0 entries of the option vectors stand for.
 *   iopt(MVMIX_NIOPT), ropt(MVMIX_NROPT) [out]: every documented entry set to its default (for
 *   MVMIX_IOPT_START_ROWS 5000, for MVMIX_IOPT_SCALE 2), reserved entries 0. For
 *   MVMIX_IOPT_STARTS it writes 20, the most starts the sized search of a 0 entry runs: passed
 *   back, 20 runs all twenty starts, which the sized search may stop short of. */
MVMIX_API void mvdefaults_(int32_t *iopt, double *ropt) MVMIX_NOEXCEPT;

/* The seed of a fit whose caller gives none: every host (the program, Python, R) passes this one,
 * so that a fit without a seed is the same everywhere. */
#define MVMIX_DEFAULT_SEED 0

/* mvlimits_: the ranges the workflow accepts, for hosts that check or describe their arguments
 * with the library's own numbers instead of restating them.
 *   ilow(MVMIX_NIOPT), ihigh(MVMIX_NIOPT) [out] the smallest and largest value of each iopt entry
 *                     other than 0 (0, the default, is always accepted; reserved entries: 0 and 0)
 *   rhigh(MVMIX_NROPT) [out] the largest value of each ropt entry (every entry takes 0, the
 *                     default, and finite values above 0 up to it; reserved entries: 0)
 *   seed        [out] MVMIX_DEFAULT_SEED
 *   dofmax      [out] the E-step's ceiling of the degrees of freedom of t components (300): any
 *                     positive finite dof is accepted, a larger one acts as this (MVMIX_RINFO_DOF)
 *   maxthreads  [out] the largest thread count a call uses (256; larger counts act as it) */
MVMIX_API void mvlimits_(int32_t *ilow, int32_t *ihigh, double *rhigh, int32_t *seed, double *dofmax,
                         int32_t *maxthreads) MVMIX_NOEXCEPT;

/* mvnotes_: the notes of the last call of mvfit_ or mvselect_ in the process.
 *   counts(MVMIX_NOTE_KINDS) [out] notes per kind (MVMIX_NOTE_...)
 *   text(ntext) [out] the lines, one character code (1..255) per element, each line ended by 10;
 *                     at most ntext elements are written, ntext of 0 or less writes none
 *   ntext       [in]
 *   length      [out] the number of characters of all lines kept (call again with a larger text to
 *                     get them all). At most 1048576 characters are kept, always whole lines: the
 *                     first line that does not fit and every later one are dropped (the text is
 *                     never cut inside a line); counts go on beyond. */
MVMIX_API void mvnotes_(int32_t *counts, int32_t *text, const int32_t *ntext, int32_t *length) MVMIX_NOEXCEPT;

/* mvimpute_: the data with every missing cell (NaN) replaced by its conditional mean given the
 * row's observed cells under a mixture of normal components: sum over the components, in order, of
 * the row's posterior (from its observed cells) times mu_m + S_mo S_oo^-1 (x_o - mu_o). Observed
 * cells are copied as they are.
 *   x(n,p)      [in]  rows, NaN in the missing cells; n >= 0, p >= 1, g >= 1
 *   mu(g,p), sigma(g,p,p), prop(g) [in] as for mvpredict_ (data units)
 *   iopt(MVMIX_NIOPT) [in] the vector of the fit may be passed; only MVMIX_IOPT_T is read (0 or 1;
 *                     1 is status 112: t components are not offered)
 *   ximp(n,p)   [out] the completed data (written only with status 0)
 *   info(MVMIX_NINFO), rinfo(MVMIX_NRINFO) [out] MVMIX_INFO_ARGUMENT, _OPTION, _ROW, _COLUMN,
 *                     _COMPONENT, MVMIX_INFO_MISSING_ROWS and MVMIX_RINFO_MISSING_CELLS
 *   ier         [out] 0, 1 (bad argument, checked in the order n, p, g, mu, sigma, prop, iopt),
 *                     106 (an infinite cell), 108 (sigma(MVMIX_INFO_COMPONENT,.,.) restricted to
 *                     the observed cells of some row cannot be factorised), 110 (row
 *                     MVMIX_INFO_ROW has nothing observed), 112
 * Does not touch the notes of the last fit. */
MVMIX_API void mvimpute_(const double *x, const int32_t *n, const int32_t *p, const int32_t *g, const double *mu,
                         const double *sigma, const double *prop, const int32_t *iopt, double *ximp, int32_t *info,
                         double *rinfo, int32_t *ier) MVMIX_NOEXCEPT;

/* mvfitfrom_: the fit of mvfit_ from a start the caller gives instead of the search: the start's
 * parameters go straight to the final fit (EM on all rows to the final tolerance and iteration
 * limit, the screening, the evaluation in data units), with no other start to fall back to.
 *   x .. dof, nthreads, iopt, ropt [in] as for mvfit_ (there is no seed: nothing is drawn; the
 *                     entry MVMIX_IOPT_INIT is checked as for mvfit_ but not used)
 *   kind        [in]  the start given: MVMIX_START_GROUPING, MVMIX_START_POSTERIORS or
 *                     MVMIX_START_PARAMETERS; only that one's arrays are read
 *   label0(n)   [in]  a grouping: 1..g, or 0 for a row in no group; the estimates of estimates_
 *                     (with the weights and known labels) start the EM, their proportions divided
 *                     by their sum (a row in no group counts in none); no group is repaired
 *   tau0(n,g)   [in]  posteriors, finite and >= 0 (the rows need not sum to 1); one M-step of them
 *                     times the weights starts the EM (under t components a normal M-step), its
 *                     proportions divided by their sum; a classified row (known labels) counts for
 *                     its own component only
 *   mu0(g,p), sigma0(g,p,p), prop0(g) [in] parameters in data units, laid out as mvfit_ returns
 *                     them: finite; under structures 1 and 3 sigma0(1,.,.) is every component's,
 *                     under 3 and 4 only the diagonal is read; prop0 >= 0 with a positive sum (it is
 *                     divided by its sum). The matrices are inverted by gdet_'s rules; dof as for
 *                     mvfit_. MVMIX_IOPT_MAX_ITER = 1 gives their posteriors with no M-step; 2 one
 *                     EM iteration from them (E-step, M-step, E-step)
 *   mu .. ier   [out] as for mvfit_: MVMIX_INFO_STARTS 0, MVMIX_INFO_BEST 0 and
 *                     MVMIX_RINFO_START_LOGLIK NaN; ier 0, -101, 1 (a bad argument: position as in
 *                     this list, 1-based, with the row or component in MVMIX_INFO_ROW), 102 (the
 *                     start's estimates or M-step, or the final fit, failed: MVMIX_INFO_EM_STATUS),
 *                     103, 104..106, 108 (sigma0(MVMIX_INFO_COMPONENT,.,.) cannot be inverted),
 *                     109, 113 (stopped by the progress function)
 * Checks in the order of mvfit_, then kind and its arrays, then the data. */
enum {
    MVMIX_START_GROUPING = 1,
    MVMIX_START_POSTERIORS = 2,
    MVMIX_START_PARAMETERS = 3
};
MVMIX_API void mvfitfrom_(const double *x, const int32_t *n, const int32_t *p, const int32_t *g,
                          const int32_t *ncov, const double *wt, const int32_t *known, const double *dof,
                          const int32_t *nthreads, const int32_t *iopt, const double *ropt, const int32_t *kind,
                          const int32_t *label0, const double *tau0, const double *mu0, const double *sigma0,
                          const double *prop0, double *mu, double *sigma, double *prop, double *tau,
                          int32_t *label, double *loglik, double *aic, double *bic, int32_t *info, double *rinfo,
                          int32_t *ier) MVMIX_NOEXCEPT;

/* Progress and interruption of the fitting workflow (mvfit_, mvfitfrom_, mvselect_).
 * mvsetprogress_ sets the progress function of the process (a null fn removes it; there is none
 * when the library is loaded); it stays until the next mvsetprogress_. During the workflow's calls
 * the library calls fn(kind, done, total, loglik, data) with the data pointer given here:
 *   MVMIX_PROGRESS_STARTS      done starts of total have run (loglik NaN); also while a start runs,
 *                              at most about every 0.05 s
 *   MVMIX_PROGRESS_ITERATIONS  iteration done of the final EM, whose limit is total, has made its
 *                              E-step; loglik its log-likelihood in data units (before the final
 *                              evaluation, so it may differ from the returned one in the last digits)
 *   MVMIX_PROGRESS_CELLS       mvselect_: done cells of total have been fitted (loglik the last
 *                              cell's, NaN when it was not fitted)
 * fn is called on the thread that made the call only (never on a worker thread), while the call
 * holds the library's lock: it must not call any routine of the library (the lock would let it
 * in, and the call's state would change under it). It returns 0 to go on; any other value asks
 * the call to stop: the starts, the final EM or the grid stop at their next check (every EM
 * iteration of every start on every thread, every start, every cell), and the call returns
 * MVMIX_FIT_INTERRUPTED. That status writes what any other failure of the call writes and nothing
 * more: info (what had been done: starts run, iterations), rinfo and ier, loglik, aic and bic NaN;
 * nothing of mu, sigma, prop, tau or label; mvselect_ writes its tables, the cells fitted before the
 * stop with their numbers, the cell that was stopped and every later one NaN, NaN and 113, ibest
 * and jbest 0. The notes are those of the work done up to the stop. fn is not called by the
 * workflow's checks of the arguments and of the data, nor by the final evaluation (each a pass or
 * two over the rows).
 * Threads: the function is one of the process, like the control block: a host that calls the
 * workflow from several threads with different functions holds a lock of its own over each
 * mvsetprogress_ and the calls it is meant for. mvsetprogress_ itself takes the library's lock (it
 * waits for a call in progress). */
typedef int (*mvmix_progress_fn)(int32_t kind, int32_t done, int32_t total, double loglik, void *data);
enum {
    MVMIX_PROGRESS_STARTS = 1,
    MVMIX_PROGRESS_ITERATIONS = 2,
    MVMIX_PROGRESS_CELLS = 3
};
MVMIX_API void mvsetprogress_(mvmix_progress_fn fn, void *data) MVMIX_NOEXCEPT;

/*
 * Option vectors. iopt(MVMIX_NIOPT) integers and ropt(MVMIX_NROPT) reals, indexed 1-based by the
 * names below (iopt[MVMIX_IOPT_STARTS - 1] in C). An entry of 0 selects the default, so a vector of
 * zeros asks for the defaults and a host written for fewer options keeps working when options are
 * added; mvdefaults_ writes the values the defaults stand for. Reserved entries must be 0 (a
 * nonzero one is a bad argument, so an option a library does not know is never silently ignored).
 *
 * The search (mvfit_, and every cell of mvselect_). With g = 1 there is no search: the single
 * component starts from the estimates of the whole data set under the requested structure (so
 * g = 1 under structures 3 and 4 is a diagonal fit). With g >= 2:
 *  0. How many starts: MVMIX_IOPT_STARTS of 1 or more runs exactly that many. Its default, 0, sizes
 *     the search to the data: the starts run in start order (in waves of as many as there are
 *     threads, read in start order, so that the count is the same at every thread count) and stop
 *     as soon as two of those that ran to the end have short-EM log-likelihoods within 1e-4 per
 *     unit of start weight of the best so far, among them a k-means start and a seeded grouping
 *     when the search has both (starts that agree have found one maximum, and more of them rarely
 *     find another; k-means starts alone meet at one clustering too often), or once the budget has
 *     run: 8000 start rows over all starts, that is floor(8000 / start rows) starts, at least 5 and
 *     at most 20 (20 starts for 400 rows or fewer, 8 for 1000, 5 for the 5000 rows of large data),
 *     and with 12 variables or more 64 p^2 start rows, at most 100 starts (many variables on few
 *     rows scatter the starts over many maxima: 100 starts for digits' 1797 rows of 64, 60 for
 *     wine's 178 rows of 13). MVMIX_INFO_STARTS says how many ran.
 *  1. Starting groupings: for start s = 1..starts a grouping of the rows a start uses (all rows,
 *     or one subsample of MVMIX_IOPT_START_ROWS rows drawn by the seed and shared by every start).
 *     Starts s = 1, 5, 9, ... (one in four) are k-means in the data's own distances, as
 *     scikit-learn starts: greedy k-means++ seeds (kind 2 of MVMIX_IOPT_INIT below, the draws
 *     walking the rows in the order of their values) then Lloyd's iterations (kind 1), every
 *     distance the sum of squared deviations in data units; on fewer than 2 g (p + 1) start rows
 *     no start is k-means. Every other start's grouping
 *     is formed from g seeds chosen by D^2 sampling on the standardised variables (the first with
 *     probability proportional to its weight, each next one proportional to its weight times its
 *     squared distance to the nearest seed so far, the draws walking the rows in the order of
 *     their values, lexicographic over the variables); each row goes to its nearest seed. The
 *     random numbers are the library's own generator of the seed and s: the same seed gives the
 *     same starts on every machine, compiler and thread count, and (on all rows) whatever the
 *     order of the rows and whatever rows of weight 0 are among them. With known labels,
 *     classified rows keep their component.
 *  2. Each start: undersized groups repaired (the rule of check_; under a covariance floor,
 *     MVMIX_ROPT_REG, only empty groups, given two rows: a small group's floored matrix is
 *     invertible), estimates from the grouping
 *     (estimates_), then a short EM (loop_ with the start tolerance and iteration limit, and the
 *     E-step of MVMIX_IOPT_FLOOR). A start fails on the statuses that make fit_ fail, with a note
 *     of the workflow saying which start and why.
 *  3. Screening: a start whose fit has a collapsed component (below) is set aside.
 *  4. The final fit: EM on all rows from the parameters of the start with the largest
 *     log-likelihood (ties, within 1e-10 relative of the largest, to the lowest start number), to
 *     the final stopping rule (below) and limit. When it
 *     fails (a failing step, or a log-likelihood that is not finite) or collapses, the next start
 *     in that order is run to the end instead (at most every start); MVMIX_INFO_FINAL_FITS counts
 *     the final fits run. A start whose log-likelihood is not finite counts as failed.
 * Starts run side by side on nthreads threads (each start on one thread); the final fit splits
 * its E- and M-steps over the same threads. Results are bit-identical at every thread count.
 *
 * Collapsed component (the one screening rule). Under every structure, the component's covariance
 * matrix, with each variable divided by its standard deviation over the data (weighted when
 * weights are given), has an eigenvalue below 1e-10 (for diagonal structures: a variance below
 * 1e-10); or, under a structure with a matrix per component, its share of the rows (proportion
 * times the number of rows of positive weight the fit used) is below p + 1 (structure 2) or below
 * 2 (structure 4): too few rows to determine its own matrix. A held null component
 * (MVMIX_IOPT_FIXNULL) is never collapsed. Such a fit has an unbounded likelihood (a component on
 * a few tied or collinear rows) and is never returned with status 0. With a covariance floor
 * (MVMIX_ROPT_REG above 0) every matrix has at least the floor on its diagonal, the likelihood is
 * bounded and no component is screened as collapsed.
 *
 * Stopping rule of the final EM. After iteration iter above 10 it stops when the log-likelihood
 * has changed by at most MVMIX_ROPT_TOL relative over the last 10 iterations (loop_'s rule), or,
 * by default (MVMIX_IOPT_STOP 0), once it has stalled: risen by at most MVMIX_ROPT_STALL (default
 * 1e-6) times the total weight over the last 10 iterations; or at MVMIX_IOPT_MAX_ITER (at most
 * 100000). The stall was chosen by measurement (bench/select_blobs.py: mvselect_ over 200000 x 5
 * blobs, g = 1..9, structures 1, 2, 4, at 15 threads): with it the grid took 5.6 s, the relative
 * rule alone 26.9 s (over-fitted cells ran to 1000 iterations), a stall of 1e-5 2.3 s and 1e-7
 * 18.0 s; the log-likelihoods of 1e-6 were within 25 of the relative rule's in every cell and
 * above scikit-learn's (tol 1e-3 per row and iteration, n_init 1) in all 27. MVMIX_IOPT_STOP 1
 * keeps the relative rule alone (a caller asking for a tiny tol, say). Each start's short EM
 * keeps loop_'s rule.
 *
 * Coordinates (MVMIX_IOPT_SCALE). By default the fit runs in standardised coordinates: every
 * variable is centred by its (weighted) mean m_k and divided by its (weighted) standard deviation
 * s_k, and the fitted means and covariance matrices are mapped back to data units (mu = m + s z,
 * sigma(r,c) = s_r s_c sigma_z(r,c)). The model and its likelihood are the same as in data units;
 * only the rounding differs. It keeps the inversion's rank test, which is relative to the mean
 * diagonal of each matrix, meaningful when the variables' scales differ by orders of magnitude (in
 * data units such data fail with a zero determinant although every matrix is positive definite).
 * Option 1 fits in data units with exactly the arithmetic of the routines below. A held null
 * component (mean 0, identity covariance) is defined in data units: with MVMIX_IOPT_FIXNULL the
 * default is data units and option 2 is a bad argument.
 * The posteriors, labels and log-likelihood that a fit returns are those of its parameters in data
 * units evaluated as mvpredict_ evaluates them with the same options (with the fit's weights and
 * known labels): without weights and known labels, mvpredict_ on the fitted rows gives them back
 * bit for bit. In standardised coordinates that evaluation divides variable k by d_k, the square
 * root of the mean over the components of sigma(i,k,k), before the inversion and the E-step, and
 * subtracts sum_k log d_k from every row's log density; in data units it is gdet_ and estep_.
 *
 * Covariance floor (MVMIX_ROPT_REG, default 0). When positive, it is added to every diagonal
 * element of every covariance matrix in data units, after each M-step's (and each start's
 * estimates') matrices are formed and before they are inverted, like scikit-learn's reg_covar.
 * 0 leaves the numbers of the steps as they are. With a floor above 0 constant columns (104) and
 * duplicated columns (105) are accepted: the floor is the variance a constant column gets, and the
 * floored matrix of duplicated columns is positive definite (the inversion's rank test may still
 * fail a start when the floor is tiny against the variances). MVMIX_RINFO_REG reports the floor
 * used. The hosts document their own defaults: Python's GaussianMixture passes 1e-6
 * (scikit-learn's), Python's mvmix.fit, R's mvmix and mvmix_fit and the program pass 0.
 *
 * Two numbers of the E-step to know when comparing with other software. The normal density uses pi
 * rounded to single precision, 3.1415927410125732, so a log-likelihood is lower than the textbook
 * value by about n p / 2 x 2.78e-8. And the distance floor: the E-step of the routines below gives
 * a normal component's log density the value -175 when its squared Mahalanobis distance exceeds
 * 175, instead of the density's own value, which may be larger (many variables, small
 * determinants) or smaller. The workflow's E-steps (every start, the final EM, the evaluation,
 * mvpredict_ and every cell of mvselect_) have no floor by default: each component's log density
 * is the full formula at every distance and the log-sum-exp over the components starts its maximum
 * at -infinity, so that a far row gets its true log density and the posterior of its nearest
 * component. MVMIX_IOPT_FLOOR 1 gives the floor of the routines below back, with their numbers;
 * the rest of this paragraph is about that option. The reported log-likelihood is the E-step's.
 * MVMIX_RINFO_EXACT_LOGLIK gives the
 * log-likelihood of the same parameters without the floor and MVMIX_INFO_FLOORED the rows whose
 * log density it changed (a component of the row was beyond the limit and the row's value moved by
 * more than 1e-9 (1 + |value|)); when the two log-likelihoods differ by more than 1e-6 (1 +
 * |exact|), the status is the warning MVMIX_FIT_WARN_FLOOR and a note of kind MVMIX_NOTE_FLOOR is
 * kept. t components have no floor.
 *
 * Notes. The notes that the routines write during a fit (repairs, failed starts, the M-step's
 * notes) and the workflow's own notes are kept by the library, not written to any message unit:
 * store2_(41) is not used by these routines. mvnotes_ hands over the notes of the last call of
 * mvfit_ or mvselect_ (a count per kind and the lines). The routines below, called directly,
 * write to their units as before.
 *
 * Control block. These routines set the slots they need (6, 7, 8, 9, 11, 12, 21) for the duration
 * of the call and restore every one of them before returning; the caller's slots do not change
 * what they compute. Calls must not overlap (see the threading rules at the end).
 *
 * Outputs on failure. With a positive status loglik, aic and bic are NaN. Statuses 1, 101,
 * 104..109 and 113 write nothing else except info, rinfo and ier (and mvselect_'s tables); statuses 102
 * and 103 (every final fit failed or collapsed) also return the parameters, posteriors and labels
 * of the first final fit (from the best start) as it stopped, for inspection, and its info (with
 * MVMIX_INFO_FINAL_FITS counting all of them). With g = 1, when the single component's estimates
 * fail (status 102 with their status in MVMIX_INFO_EM_STATUS), no final fit runs and nothing is
 * written. A bad argument is reported with its 1-based position in MVMIX_INFO_ARGUMENT, and for an
 * option vector the entry in MVMIX_INFO_OPTION; with status 1 and MVMIX_INFO_ARGUMENT 0, scratch
 * could not be allocated.
 *
 * Missing values (MVMIX_IOPT_MISSING = 1). A NaN cell of x is a missing value, fitted by EM for
 * incomplete data under missing-at-random: each row's E-step uses the marginal of every component
 * on the row's observed coordinates, the M-step the conditional expectations of the missing
 * coordinates and of their products, with the rows grouped by their pattern of missing
 * coordinates (one factorisation per pattern and component per iteration). Data without a NaN cell
 * take the path above untouched: the same bits as with the entry 0. With a NaN cell, mvfit_ and
 * mvselect_: the seeded search of the fit with holes (g seeds by D^2 sampling on the standardised
 * data with holes at the column means, each start a short EM with holes on the start rows; g = 1
 * from the observed means), in standardised coordinates from each variable's observed weighted
 * mean and standard deviation (MVMIX_IOPT_SCALE 2, the default) or in data units (1), on one
 * thread; the log-likelihood is the observed-data log-likelihood in data units (exact log
 * densities, no distance floor: MVMIX_RINFO_EXACT_LOGLIK is the same and MVMIX_INFO_FLOORED 0),
 * AIC and BIC from it with n the number of rows; the notes are empty and
 * MVMIX_RINFO_START_LOGLIK is NaN. MVMIX_INFO_MISSING_ROWS counts the rows with a missing cell and
 * MVMIX_RINFO_MISSING_CELLS the missing cells. With g >= 2 the search has one start more than
 * MVMIX_IOPT_STARTS says (counted in MVMIX_INFO_STARTS, number starts + 1): the complete-data fit
 * (this workflow's own, in the fit's coordinates, to the default iteration limit) of the data with
 * every hole at its variable's observed mean, an imputation used only to start (left out with a
 * covariance floor in standardised coordinates, whose floor differs from variable to variable,
 * and when that fit fails); its short EM with
 * holes competes with the other starts' by the observed-data log-likelihood. MVMIX_RINFO_ICL is
 * the ICL of the fit's posteriors. Under every covariance model (1..16): the family's M-steps
 * take the scatter of the completed rows plus the conditional covariances (the expected sufficient
 * statistics), the models a scaling of single variables breaks are fitted in one common scale as
 * for complete data, and -104 reports an iterative M-step at its cap. Offered: normal components;
 * refused: t components (status 112), known labels, MVMIX_IOPT_FIXNULL and a kind of start
 * MVMIX_IOPT_INIT other than 0 (status 1 with MVMIX_INFO_OPTION the entry), mvfitfrom_ (106: a
 * given start needs complete data); the progress function is not called by the fit with holes,
 * which therefore cannot be stopped early. The data checks with holes, in order: an infinite cell (106), a row
 * with nothing observed (110, MVMIX_INFO_ROW), a column with nothing observed in a row of positive
 * weight (111, MVMIX_INFO_COLUMN), a column with fewer than two distinct observed values (104), a
 * column equal to an earlier one, holes in the same rows (105). mvpredict_ scores rows with NaN
 * cells on their observed cells, in data units, with exact log densities (statuses 110, 112 for t
 * components, 108 when a covariance matrix restricted to some row's observed cells cannot be
 * factorised); mvimpute_ fills the missing cells under given parameters.
 */

/* Sizes of the option, information and note vectors. */
enum {
    MVMIX_NIOPT = 16,
    MVMIX_NROPT = 8,
    MVMIX_NINFO = 20,
    MVMIX_NRINFO = 8,
    MVMIX_NOTE_KINDS = 16
};

/* Integer options, iopt(k). 0 is the default of every entry; negative values are bad arguments. */
enum {
    MVMIX_IOPT_STARTS = 1,     /* random starts (g >= 2); 1 or more: exactly that many; default 0:
                                   the sized search, at most 20 starts (see "The search" above;
                                   mvdefaults_ writes 20, its ceiling, and an explicit 20 runs
                                   every one of them) */
    MVMIX_IOPT_START_ITER = 2, /* iteration limit of each start's short EM, 1..1000; default 20 */
    MVMIX_IOPT_MAX_ITER = 3,   /* iteration limit of the final EM, 1..100000; default 1000 */
    MVMIX_IOPT_T = 4,          /* 0 normal components; 1 t components with the fixed dof(g) */
    MVMIX_IOPT_WEIGHTS = 5,    /* 0 every weight 1; 1 wt(n) is read (finite, >= 0, sum > 0) */
    MVMIX_IOPT_KNOWN = 6,      /* 0 no known labels; 1 known(n) is read: -1 unclassified, 1..g the
                                   component of a classified row (held through every E-step) */
    MVMIX_IOPT_FIXNULL = 7,    /* 0 no constraint; 1 component 1 held at mean 0, identity covariance */
    MVMIX_IOPT_SCALE = 8,      /* 0 default: 2, or 1 with FIXNULL; 1 data units; 2 standardised */
    MVMIX_IOPT_START_ROWS = 9, /* rows each start is fitted on: default min(n, 5000) (a subsample
                                   drawn once by the seed when smaller than n); 1 or more: that many
                                   (n when larger) */
    MVMIX_IOPT_LISTING = 10,   /* 0 default: no listing; 1 the notes list every repaired grouping */
    MVMIX_IOPT_FLOOR = 11,     /* 0 default: exact log densities (no distance floor) in every E-step
                                   of the workflow, in mvpredict_ and in model choice; 1 the distance
                                   floor of estep_ (the numbers of the routines below) */
    MVMIX_IOPT_STOP = 12,      /* stopping rule of the final EM: 0 default: the relative rule of
                                   MVMIX_ROPT_TOL or the stall of MVMIX_ROPT_STALL, whichever comes
                                   first; 1 the relative rule alone */
    MVMIX_IOPT_MISSING = 13,   /* 0 default: a NaN cell is refused (106); 1 NaN cells are missing
                                   values fitted by EM (below; infinite values still refused) */
    MVMIX_IOPT_INIT = 14       /* the starting points of the search (MVMIX_INIT_...; default 0, the
                                   seeded D^2 groupings with one k-means start in four); read by
                                   mvfit_ and mvselect_, not by
                                   mvfitfrom_ */
    /* 15..16 reserved: must be 0 */
};

/* The kinds of start of MVMIX_IOPT_INIT. Each of the MVMIX_IOPT_STARTS starts draws from its own
 * stream of the seed (as the default's groupings do), on the rows the starts are fitted on, in the
 * coordinates of the fit (standardised by default); then, as for the default, undersized groups are
 * repaired, each start runs its short EM, the screening sets collapsed starts aside and the best one
 * is run to the end on all rows. With known labels, classified rows keep their component.
 *  1 k-means: the k-means++ seeds of 2 below, then Lloyd's iterations (every row to its nearest
 *    centre, ties to the lower; every centre the weighted mean of its rows, summed in row order; a
 *    centre without rows stays) until no row changes or 300 iterations; its grouping is the start.
 *  2 k-means++: greedy D^2 seeding (the first seed drawn with probability proportional to the
 *    weight; each next one the best of 2 + floor(log g) candidates drawn with probability
 *    proportional to weight times squared distance to the nearest seed so far, the best being the
 *    one that leaves the smallest weighted sum of those distances, ties to the first drawn); every
 *    row to its nearest seed.
 *  3 random posteriors: every row's posteriors uniform draws on [0, 1) divided by their sum (in
 *    component order, rows in order); the start's parameters are one M-step of them (with the
 *    weights; normal M-step for t components, the dof as given). Every component then starts
 *    near the whole data's parameters, a saddle that EM leaves slowly and mostly towards lower
 *    maxima (on iris, g = 3, about 1.5 % of such starts reach the largest). So under this kind the
 *    defaults differ: each short EM runs to MVMIX_ROPT_START_TOL 1e-6 with up to 1000 iterations
 *    (MVMIX_IOPT_START_ITER), and a count of 0 (MVMIX_IOPT_STARTS) runs 60000 / m starts (integer
 *    division, m the start rows), at least 20 and at most 400, every one of them (no sized stop):
 *    400 on iris, 20 from 3000 start rows on. Entries given explicitly are used as they stand.
 *  4 random rows as means: g distinct rows drawn with probability proportional to their weight;
 *    every row to its nearest drawn row.
 * A start the caller gives (a grouping, posteriors or parameters) is mvfitfrom_'s. */
enum {
    MVMIX_INIT_SEARCH = 0,
    MVMIX_INIT_KMEANS = 1,
    MVMIX_INIT_KMEANSPP = 2,
    MVMIX_INIT_RANDOM_POSTERIORS = 3,
    MVMIX_INIT_RANDOM_ROWS = 4
};

/* Real options, ropt(k). 0 is the default of every entry; negative or non-finite values are bad. */
enum {
    MVMIX_ROPT_TOL = 1,       /* relative tolerance of the final EM (change over 10 iterations);
                                   default 1e-8 */
    MVMIX_ROPT_START_TOL = 2, /* relative tolerance of each start's short EM; default 1e-4 */
    MVMIX_ROPT_REG = 3,       /* covariance floor added to every diagonal element in data units;
                                   default 0 (none) */
    MVMIX_ROPT_STALL = 4,     /* stall of the final EM: it stops once the log-likelihood has risen
                                   by at most STALL times the total weight over 10 iterations;
                                   default 1e-6 (per row and 10 iterations) */
    /* 5..6 reserved: must be 0 */
    MVMIX_ROPT_SHARED_SEARCH = 7 /* mvselect_ only: 0 default: every cell its own search (mvfit_'s);
                                   1 the models of one g share their starts (see mvselect_); any
                                   other value is a bad argument. mvfit_ accepts 0 and 1 alike */
    /* 8 reserved: must be 0 */
};

/* Information about a call, info(k) (integers) and rinfo(k) (reals); entries that do not apply
 * are 0. */
enum {
    MVMIX_INFO_ARGUMENT = 1,     /* status 1: 1-based position of the first bad argument (0: no memory) */
    MVMIX_INFO_OPTION = 2,       /* status 1 for iopt or ropt: the entry that is bad */
    MVMIX_INFO_ROW = 3,          /* the row of a bad value (x not finite, wt, known) */
    MVMIX_INFO_COLUMN = 4,       /* the constant, duplicated or non-finite column of x (104..106) */
    MVMIX_INFO_OTHER_COLUMN = 5, /* status 105: the earlier column that the duplicated one equals */
    MVMIX_INFO_STARTS = 6,       /* starts run */
    MVMIX_INFO_FAILED = 7,       /* starts that failed on a status of the steps */
    MVMIX_INFO_COLLAPSED = 8,    /* starts set aside by the screening */
    MVMIX_INFO_BEST = 9,         /* the start whose final fit is returned (0 with g = 1) */
    MVMIX_INFO_ITERATIONS = 10,  /* iterations of the returned final EM */
    MVMIX_INFO_EM_STATUS = 11,   /* the status the returned final EM ended with (loop_'s codes:
                                    0 or -53; with status 102 the failure, 108 the inversion's) */
    MVMIX_INFO_COMPONENT = 12,   /* the collapsed component (103), or the matrix that failed (108) */
    MVMIX_INFO_FLOORED = 13,     /* rows whose log density the distance floor changed */
    MVMIX_INFO_NOTES = 14,       /* notes kept (the sum of mvnotes_'s counts) */
    MVMIX_INFO_SCALED = 15,      /* 1: the fit ran in standardised coordinates; 0: in data units */
    MVMIX_INFO_START_ROWS = 16,  /* rows each start was fitted on */
    MVMIX_INFO_FINAL_FITS = 17,  /* final fits run (more than 1 when the best start's failed) */
    MVMIX_INFO_THREADS = 18,     /* threads used: the count asked for, at most the processors */
    MVMIX_INFO_SEED = 19,        /* the seed the fit used (mvfit_'s argument; hosts without a seed
                                    of the caller pass MVMIX_DEFAULT_SEED) */
    MVMIX_INFO_MISSING_ROWS = 20 /* rows with at least one missing cell (MVMIX_IOPT_MISSING = 1) */
};
enum {
    MVMIX_RINFO_EXACT_LOGLIK = 1,  /* log-likelihood of the returned parameters without the distance
                                     floor, in data units */
    MVMIX_RINFO_START_LOGLIK = 2,  /* log-likelihood the returned start reached in its short EM (on
                                     its rows, in data units); NaN with g = 1 */
    MVMIX_RINFO_EIGENVALUE = 3,    /* smallest standardised eigenvalue over the returned components
                                     (the screening's measure) */
    MVMIX_RINFO_WEIGHT = 4,        /* smallest component share of the rows (the screening's measure) */
    MVMIX_RINFO_REG = 5,           /* the covariance floor the fit used, in data units (0: none) */
    MVMIX_RINFO_DOF = 6,           /* t components: the largest degrees of freedom used, after the
                                     E-step's ceiling of 300 (dof of 500 reports 300); 0 otherwise */
    MVMIX_RINFO_MISSING_CELLS = 7, /* missing cells of x (MVMIX_IOPT_MISSING = 1) */
    MVMIX_RINFO_ICL = 8            /* ICL of the returned fit in the sign of bic (smaller is better):
                                     bic - 2 sum_i w_i log z_i,c(i), z_i = tau(i,.) / w_i the
                                     posteriors of row i, c(i) the component of the largest (ties
                                     to the lowest), over the rows of positive weight in row order
                                     (a posterior of 0 adds nothing); mclust's ICL is its negative
                                     for unit weights. 0 with a positive status */
};

/* Statuses of the fitting workflow (ier). 0 and negative: fitted; positive: no fit. */
enum {
    MVMIX_FIT_OK = 0,
    MVMIX_FIT_WARN_FLOOR = -101,      /* fitted; the distance floor changed the log-likelihood */
    MVMIX_FIT_WARN_MSTEP = -104,      /* fitted; the last M-step of the returned fit, an iterative one
                                          of the family (VEI, VEE, EVE, VVE, VEV), stopped at its
                                          iteration cap: its parameters are its last iterate (-101
                                          takes precedence) */
    MVMIX_FIT_BAD_ARGUMENT = 1,       /* see MVMIX_INFO_ARGUMENT / MVMIX_INFO_OPTION; or no memory */
    MVMIX_FIT_NO_START = 101,         /* no start succeeded (every one failed or collapsed) */
    MVMIX_FIT_FINAL_FAILED = 102,     /* every final fit stopped on a failure (MVMIX_INFO_EM_STATUS) */
    MVMIX_FIT_FINAL_COLLAPSED = 103,  /* every final fit collapsed (MVMIX_INFO_COMPONENT) */
    MVMIX_FIT_CONSTANT_COLUMN = 104,  /* column MVMIX_INFO_COLUMN of x is constant (weighted rows) */
    MVMIX_FIT_DUPLICATE_COLUMN = 105, /* column MVMIX_INFO_COLUMN equals column MVMIX_INFO_OTHER_COLUMN */
    MVMIX_FIT_NONFINITE = 106,        /* x(MVMIX_INFO_ROW, MVMIX_INFO_COLUMN) is NaN or infinite */
    MVMIX_FIT_NO_MODEL = 107,         /* mvselect_: no cell of the grid was fitted */
    MVMIX_FIT_BAD_MODEL = 108,        /* mvpredict_: a covariance matrix cannot be inverted */
    MVMIX_FIT_INTERRUPTED = 113,      /* the progress function asked to stop (mvsetprogress_) */
    MVMIX_FIT_OUT_OF_RANGE = 109,     /* the fit's numbers go beyond the doubles: a variance of
                                          variable MVMIX_INFO_COLUMN that data units cannot hold (the
                                          arithmetic of data units cannot square its deviations; in
                                          standardised coordinates its sd^2 overflows or is below
                                          the smallest normal double), or fitted
                                          parameters or posteriors that are not finite, or an
                                          unclassified row MVMIX_INFO_ROW of positive weight whose
                                          density underflows to 0 */
    MVMIX_FIT_EMPTY_ROW = 110,        /* MVMIX_IOPT_MISSING = 1: row MVMIX_INFO_ROW has nothing observed */
    MVMIX_FIT_EMPTY_COLUMN = 111,     /* MVMIX_IOPT_MISSING = 1: column MVMIX_INFO_COLUMN has nothing
                                          observed in a row of positive weight */
    MVMIX_FIT_MISSING_T = 112         /* MVMIX_IOPT_MISSING = 1: t components with missing cells */
};

/* Kinds of notes, counts(k) of mvnotes_. */
enum {
    MVMIX_NOTE_REPAIR = 1,       /* a starting grouping had an undersized group (fit_'s lines R1..R3,
                                    and with MVMIX_IOPT_LISTING R4 and the listing) */
    MVMIX_NOTE_FAILED_START = 2, /* fit_'s "No solution found" lines */
    MVMIX_NOTE_INVERSION = 3,    /* fit_'s "Problem with Inversion." lines */
    MVMIX_NOTE_RANK = 4,         /* the M-step's rank note */
    MVMIX_NOTE_SINGULAR = 5,     /* the M-step's failure note */
    MVMIX_NOTE_COLLAPSED = 6,    /* a start or final fit set aside by the screening */
    MVMIX_NOTE_FLOOR = 7,        /* the distance floor changed the log-likelihood */
    MVMIX_NOTE_FALLBACK = 8      /* a final fit failed or collapsed and the next start was run */
    /* 9..16 reserved */
};

/* ------------------------------------------------------------------------------------------------ */
/* EM over blocks of rows: the same EM when the rows are spread over several processes or machines  */
/* ------------------------------------------------------------------------------------------------ */
/*
 * loop_ needs every row in one process. These routines split one EM iteration into the passes that
 * read the rows, each run on one block of rows by itself (where the block is held), and the steps
 * that turn the sums of all blocks into the next parameters (on one process, the host's). Only
 * sums cross between them: per block 2 + 2g + gp numbers after the first pass and g p p after the
 * second. The arithmetic is loop_'s, with mstep_'s M-step split at its two passes over the rows.
 *
 * One iteration it = 1, 2, ... of a block fit, from parameters mu, sigmainv, dets, prop (initially
 * as the host would pass them to loop_; invrt_ inverts a starting sigma):
 *  1. mvbestep_ on every block b with the current parameters: the block's posteriors tau_b (and,
 *     for t components, its t weights uwt_b) and its first-pass sums s_b.
 *  2. Combine in block order: S = s_1, then S = S + s_b for b = 2, 3, ... (element by element, in
 *     IEEE double arithmetic; or add s_b into S as each block's sums arrive, always in block order).
 *     llhist(it) = S(1). An E-step status above 0 (5: a zero determinant, the same in every block)
 *     ends the fit with a log-likelihood of NaN, as loop_ returns then.
 *  3. mvbstop_ for it: stop = 0 goes on; any other value ends the fit with the parameters at which
 *     this E-step was evaluated (as loop_ stops right after an E-step), loglik as returned.
 *  4. mvbmeans_ on S: the new prop and mu (status 22 ends the fit: a component without weight).
 *  5. mvbcov_ on every block b with tau_b (uwt_b) and the new mu: c_b. Combine in block order into C
 *     as in step 2.
 *  6. mvbparams_ on S and C: the new sigma, sigmainv, dets. A positive status ends the fit (the
 *     loglik of step 3 is then the one loop_ returns); otherwise go to step 1 with it + 1.
 * The host keeps llhist and linf (1000 entries each; linf all 0 and ratio 0 at the start) for
 * mvbstop_. A host that cannot keep tau_b (and uwt_b) between steps 1 and 5 may run mvbestep_ on
 * the block again in step 5 with the same parameters: it gives the same posteriors bit for bit.
 *
 * Exactness. Every sum of a block runs over its rows in row order, as loop_'s over all rows. With
 * one block holding all n rows in order, steps 1 to 6 are loop_'s operations one for one: the
 * parameters, the log-likelihood history and so the iterations and the returned loglik are
 * bit-identical to loop_ with the same starting values, settings and weights (store2_(21) for the
 * Aitken rule, aitken = 1 here; no partial classification). With several blocks, each combined sum is
 * the sum of the blocks' partial sums, in block order: a different association of the same terms,
 * so results agree with loop_ to rounding, and they are the same for the same blocking however the
 * blocks are spread over processes, machines or threads (every routine here is bit-identical at
 * every thread count). Blocks may hold different numbers of rows, and a block of 0 rows has sums
 * of 0 (adding it changes nothing).
 *
 * These routines set the control slots they need for the call (7 for t components, 6 and 12 off)
 * and restore them, and read no other: their results do not depend on the caller's slots, so
 * threads may call them without a lock of their own. They write no message (mvbparams_'s status
 * says what the M-step's notes would).
 *
 * Storage. An output array (tau, uwt, sums; covs; mu, prop; sigma, sigmainv, dets; llhist, linf,
 * ratio of mvbstop_) must share no byte with an input array or with another output of the same
 * call: such a call is refused with status 1 and nothing written (arrays of extent 0 never
 * overlap). Inputs may share storage with each other. Non-finite results are reported: status 6
 * (MVMIX_ERR_NOT_FINITE) when a result is NaN or infinite, the values written as computed; a host
 * stops the fit on it as on any positive status.
 */

/* Length of the first-pass sums vector of a block. */
#define MVMIX_BLOCK_SUMS(g, p) (2 + 2 * (g) + (g) * (p))

/* mvbestep_: the E-step on a block of rows and the sums of the M-step's first pass over them.
 *   x(m,p)      [in]  the block's rows; m >= 0, p >= 1, g >= 1
 *   mu(g,p), sigmainv(g,p,p), dets(g), prop(g) [in] the current parameters (estep_'s)
 *   dof(g)      [in]  kind 1: the degrees of freedom of the t components, read only: a value above
 *                     300 is used as 300 (status -53) but dof is not changed; not read with kind 0
 *   wt(m)       [in]  observation weights of the rows
 *   kind        [in]  0 normal components, 1 t components
 *   nthreads    [in]  worker threads of the call; 0 or less: the setting of setthreads_
 *   tau(m,g)    [out] posterior probabilities times the weights, as estep_ writes them
 *   uwt(m,g)    [out] kind 1: the t weights (p + dof(i)) / (dof(i) + dist(j,i)) as mstep_ forms them;
 *                     not touched with kind 0
 *   sums(MVMIX_BLOCK_SUMS(g,p)) [out] each a sum over the block's rows in row order, from +0:
 *                     sums(1) the log-likelihood (each row's term as estep_ adds it to llhist);
 *                     sums(2) the sum of wt; sums(2+i) = sum of tau(j,i) and sums(2+g+i) = sum of
 *                     tau(j,i) * uwt(j,i) (with kind 0 the same as sums(2+i)), i = 1..g;
 *                     sums(2+2g+i+(k-1)g) = sum of x(j,k) * tau(j,i) [* uwt(j,i)], the mean sums
 *   ier         [out] 0; the E-step's warnings -53 and -111 (a row of density 0: its tau row is 0 and
 *                     it adds nothing); 5 (some dets(i) is exactly 0: nothing else written); 6 (a sum
 *                     is NaN or infinite); 1 (m below 0, p or g below 1, kind not 0 or 1, an output
 *                     sharing storage with an input or another output, or no memory: nothing written) */
MVMIX_API void mvbestep_(const double *x, const int32_t *m, const int32_t *p, const int32_t *g, const double *mu,
                         const double *sigmainv, const double *dets, const double *prop, const double *dof,
                         const double *wt, const int32_t *kind, const int32_t *nthreads, double *tau, double *uwt,
                         double *sums, int32_t *ier) MVMIX_NOEXCEPT;

/* mvbcov_: the covariance sums of the M-step's second pass over a block of rows.
 *   x(m,p), m, p, g, kind, nthreads [in] as for mvbestep_
 *   tau(m,g)    [in]  the block's posteriors from mvbestep_
 *   uwt(m,g)    [in]  kind 1: the block's t weights from mvbestep_; not read with kind 0
 *   mu(g,p)     [in]  the new means (from mvbmeans_)
 *   covs(g,p,p) [out] covs(i,r,k) = sum over the rows j, in row order from +0, of
 *                     (x(j,r) - mu(i,r)) * (x(j,k) - mu(i,k)) * tau(j,i) [* uwt(j,i)]; symmetric
 *                     (both triangles written); all 0 when m = 0
 *   ier         [out] 0; 6 (a sum is NaN or infinite); 1 (m below 0, p or g below 1, kind not 0 or 1,
 *                     covs sharing storage with an input, no memory: nothing written) */
MVMIX_API void mvbcov_(const double *x, const int32_t *m, const int32_t *p, const int32_t *g, const double *tau,
                       const double *uwt, const int32_t *kind, const double *mu, const int32_t *nthreads,
                       double *covs, int32_t *ier) MVMIX_NOEXCEPT;

/* mvbmeans_: the new proportions and means from first-pass sums combined over the blocks.
 *   p, g        [in]  p >= 1, g >= 1
 *   sums(MVMIX_BLOCK_SUMS(g,p)) [in] the combined sums
 *   fixnull     [in]  1: component 1's mean is held at 0; 0: not held (any other value: status 1)
 *   mu(g,p)     [out] mu(i,k) = sums(2+2g+i+(k-1)g) / sums(2+g+i) (0 for a held component 1)
 *   prop(g)     [out] prop(i) = sums(2+i) / sums(2), in component order
 *   ier         [out] 0; 22 when sums(2+g+i) is exactly 0 for some i: the proportions of the
 *                     components before it are written, mu is not (as mstep_); 6 (a proportion or
 *                     mean is NaN or infinite); 1 (p or g below 1, fixnull not 0 or 1, mu or prop
 *                     sharing storage with sums or each other: nothing written) */
MVMIX_API void mvbmeans_(const int32_t *p, const int32_t *g, const double *sums, const int32_t *fixnull,
                         double *mu, double *prop, int32_t *ier) MVMIX_NOEXCEPT;

/* mvbparams_: the new covariance matrices, inverses and determinants from the combined sums of
 * both passes, through the M-step's own code.
 *   p, g        [in]  p >= 1, g >= 1
 *   ncov        [in]  covariance model, 1..16 (Covariance models, above): 5..14 form the model's
 *                     matrices from sigma(i,.,.) below by the workflow's M-step (EVE and VVE starting
 *                     from the eigenvectors of the summed scatter, at most 20000 majorisations; a
 *                     matrix that is not positive definite is status 2), the floor added to each
 *                     component's matrix before, then invert every component's own matrix as
 *                     structure 2 does; 15, 16 are 1, 2
 *   sums(MVMIX_BLOCK_SUMS(g,p)) [in] the combined first-pass sums (sums(2): the total weight;
 *                     sums(2+i): sumtau(i))
 *   covs(g,p,p) [in]  the combined second-pass sums; only the upper triangles (r <= k) are read
 *   fixnull     [in]  1: component 1's matrix is the identity (under structures 1 and 3 it enters
 *                     the pooled matrix with weight sumtau(1), as in mstep_); 0: not held; any other
 *                     value: status 1
 *   reg(p)      [in]  covariance floor: reg(k) is added to element (k,k) of every matrix after
 *                     pooling and before the inversion (a held component 1 keeps its identity under
 *                     structures 2 and 4); each finite and 0 or more; all 0: no floor
 *   sigma(g,p,p), sigmainv(g,p,p), dets(g) [out] sigma(i,r,k) = covs(i,r,k) / sums(2+i), mirrored,
 *                     then the structure (pooled with weights sumtau and divisor sums(2) for 1 and 3,
 *                     off-diagonal elements 0 for 3 and 4) and gdet_'s inversion, as mstep_ leaves
 *                     them (also on a failed inversion)
 *   ier         [out] 0; the inversion's positive statuses (2, 5); 4 (the inversion completed with a
 *                     nonzero nullity: mstep_'s rank note); 6 (otherwise, an element of sigma,
 *                     sigmainv or dets is NaN or infinite); 1 (p or g below 1, ncov outside 1..16
 *                     or not applying to p, fixnull not 0 or 1 or 1 with ncov 5..14, a reg entry negative or not finite, an output sharing
 *                     storage with an input or another output, no memory: nothing written). No
 *                     message is written. */
MVMIX_API void mvbparams_(const int32_t *p, const int32_t *g, const int32_t *ncov, const double *sums,
                          const double *covs, const int32_t *fixnull, const double *reg, double *sigma,
                          double *sigmainv, double *dets, int32_t *ier) MVMIX_NOEXCEPT;

/* mvbstop_: loop_'s stopping decision after the E-step of iteration iter.
 *   iter        [in]  1..1000; llhist(iter) holds that E-step's combined log-likelihood
 *   tol         [in]  relative tolerance
 *   limit       [in]  iteration limit (above 1000 is 1000, below 1 is 1)
 *   aitken      [in]  1: the Aitken rule and estimate are on (loop_ with store2_(21) below 0); 0: off
 *   llhist(1000), linf(1000) [in,out] the histories, entry k for iteration k (linf all 0 before
 *                     iteration 1); the Aitken rule writes linf(iter) and, when it stops,
 *                     llhist(iter) = linf(iter)
 *   ratio       [in,out] the Aitken ratio carried between iterations (0 before iteration 1)
 *   stop        [out] 0 go on; 1 the iteration limit (iter >= limit); 2 the log-likelihood changed
 *                     by at most |tol x llhist(iter-10)| over the last 10 iterations; 3 the Aitken
 *                     rule (both only from iteration 11 on, in loop_'s order)
 *   loglik      [out] the log-likelihood loop_ returns when it ends at this iteration, whether
 *                     after this decision or after a failed M-step that follows it
 *   ier         [out] 0; 6 (llhist(iter) is NaN or infinite: stop and loglik written as computed);
 *                     1 (iter outside 1..1000, aitken not 0 or 1, or llhist, linf and ratio not
 *                     apart: nothing else written) */
MVMIX_API void mvbstop_(const int32_t *iter, const double *tol, const int32_t *limit, const int32_t *aitken,
                        double *llhist, double *linf, double *ratio, int32_t *stop, double *loglik,
                        int32_t *ier) MVMIX_NOEXCEPT;

/* mvbestepx_: mvbestep_ with the choice of the log densities, for a host that fits as the fitting
 * workflow does (mvfit_ evaluates the exact log densities unless MVMIX_IOPT_FLOOR is 1).
 *   floor       [in]  0: the exact log densities (no distance floor; the running maximum over the
 *                     components from -inf), the workflow's E-step; 1: mvbestep_'s numbers bit for
 *                     bit (estep_'s floor); any other value: status 1, nothing written
 *   the other arguments as for mvbestep_ (floor comes after kind). With floor 0 and one block
 *   holding every row, the EM over the blocks runs the workflow's final EM operations one for one. */
MVMIX_API void mvbestepx_(const double *x, const int32_t *m, const int32_t *p, const int32_t *g, const double *mu,
                          const double *sigmainv, const double *dets, const double *prop, const double *dof,
                          const double *wt, const int32_t *kind, const int32_t *floor, const int32_t *nthreads,
                          double *tau, double *uwt, double *sums, int32_t *ier) MVMIX_NOEXCEPT;

/* The fitting workflow's rules for the result of an EM a host ran itself (over blocks, say): one
 * rule for every host.
 *
 * mvncriteria_: the free parameters and the criteria of a fit as mvfit_ forms them, for any number
 * of rows (criteria_ takes a 32-bit n).
 *   g, p, ncov  [in]  components, variables, a model code of mvfit_ (1..16, applying to p)
 *   fixnull     [in]  1: component 1's mean held at 0 (MVMIX_IOPT_FIXNULL; structures 1..4 only); 0 not
 *   loglik      [in]  the log-likelihood
 *   n           [in]  the rows (a whole number, at least 1)
 *   k           [out] the free parameters (for t components the same: the degrees of freedom are
 *                     given, not fitted)
 *   aic, bic    [out] -2 loglik + 2 k and -2 loglik + k log n, log n rounded to single precision
 *   ier         [out] 0; 1 (an argument out of its range: nothing written)
 *
 * mvbscreen_: the first collapsed component by the screening of mvfit_ (0: none).
 *   p, g, ncov  [in]  as for mvncriteria_
 *   sigma(g,p,p) [in] the fitted matrices in the fit's coordinates
 *   prop(g)     [in]  the fitted proportions
 *   scale(p)    [in]  each variable's unit in the fit's coordinates, in standard deviations of the
 *                     data: sigma(i,r,c) / (scale(r) scale(c)) is screened
 *   rows        [in]  the rows of positive weight the fit used
 *   fixnull     [in]  1: component 1 is held (not screened); 0 not held
 *   reg         [in]  the covariance floor of the fit (0: none); above 0 no component collapses
 *   component   [out] the first component with too small a share of the rows for what the model
 *                     lets it have of its own (p + 1 rows for its own unrestricted matrix, 2 when
 *                     only its size or shape varies), or whose standardised matrix has an eigenvalue
 *                     below 1e-10 (or is not a number); 0 when none
 *   ier         [out] 0; 1 (an argument out of its range: nothing written)
 *
 * mvbfloor_: the status of the warning of the distance floor, as mvfit_ decides it.
 *   loglik      [in]  the log-likelihood under the floor (or the one reported)
 *   exact       [in]  the same parameters' log-likelihood without the floor
 *   status      [out] MVMIX_FIT_WARN_FLOOR (-101) when they differ by more than 1e-6 (1 + |exact|)
 *                     (or exact is not finite and not equal to loglik), else 0 */
MVMIX_API void mvncriteria_(const int32_t *g, const int32_t *p, const int32_t *ncov, const int32_t *fixnull,
                            const double *loglik, const double *n, double *k, double *aic, double *bic,
                            int32_t *ier) MVMIX_NOEXCEPT;
MVMIX_API void mvbscreen_(const int32_t *p, const int32_t *g, const int32_t *ncov, const double *sigma,
                          const double *prop, const double *scale, const double *rows, const int32_t *fixnull,
                          const double *reg, int32_t *component, int32_t *ier) MVMIX_NOEXCEPT;
MVMIX_API void mvbfloor_(const double *loglik, const double *exact, int32_t *status) MVMIX_NOEXCEPT;

/* The EM over blocks of rows with missing cells (NaN), normal components only. The EM with holes
 * of MVMIX_IOPT_MISSING (each row's E-step on its observed coordinates; the M-step with the
 * conditional expectations of the missing ones and the conditional covariance) split at its one
 * pass over the rows: its M-step's sums are taken in the E-step's pass, about the means of that
 * E-step, so an iteration is one pass over the blocks and one combination.
 *
 * One iteration it = 1, 2, ... from parameters mu, sigma, prop (sigma itself: no inverses):
 *  1. mvbholes_ on every block b with the current parameters: its sums h_b.
 *  2. Combine in block order as for mvbestep_'s sums (H = h_1, then H = H + h_b); llhist(it) =
 *     H(1). A positive status of any block ends the fit (2: a matrix that is not positive definite
 *     to working precision, the same in every block; the log-likelihood is then that of iteration
 *     it - 1, as the fit with holes returns it).
 *  3. mvbstop_ for it, with aitken = 0: stop = 0 goes on; any other value ends the fit with the
 *     parameters of this pass (their log-likelihood llhist(it)).
 *  4. mvbholesparams_ on H and the means of step 1: the new mu, sigma, prop (status 22 ends the
 *     fit); go to step 1 with it + 1.
 * With one block holding all n rows in order, this is the fit with holes of mvfit_ in one process
 * from the same parameters (its final EM, MVMIX_IOPT_MISSING = 1, in the same coordinates, no floor
 * or the same one) operation for operation: the same parameters, log-likelihoods and iterations.
 * With several blocks each combined sum is the blocks' partial sums in block order (a different
 * association of the same terms); every row's terms are the same whatever the blocking.
 * Storage and non-finite results as for the block routines above. One thread; no control slot is
 * read or changed; no message is written. */

/* Length of the sums vector of a block pass with holes. */
#define MVMIX_BLOCK_HOLES_SUMS(g, p) (2 + (g) + (g) * (p) + (g) * (p) * (p))

/* mvbholes_: the E-step with holes on a block of rows and the M-step's sums over them.
 *   x(m,p)      [in]  the block's rows, NaN in the missing cells; m >= 0, p >= 1, g >= 1
 *   ncov        [in]  covariance model 1..16 applying to p (Covariance models); under 1 and 3
 *                     sigma(1,.,.) is every component's matrix (the pooled one)
 *   mu(g,p), sigma(g,p,p), prop(g) [in] the current parameters; the sums are centred on mu
 *   wt(m)       [in]  observation weights of the rows
 *   kind        [in]  0 normal components; 1 t components: refused (status 112)
 *   sums(MVMIX_BLOCK_HOLES_SUMS(g,p)) [out] with xhat the row completed by its conditional means
 *                     E_i[x_m | x_o] = mu_m + S_mo S_oo^-1 (x_o - mu_o) under component i, and
 *                     tau(j,i) the posterior times wt(j) (from the exact log densities of the
 *                     observed coordinates, no distance floor):
 *                     sums(1) the observed-data log-likelihood, sum of wt(j) times the row's log
 *                     mixture density in row order; sums(2) the sum of wt in row order;
 *                     sums(2+i) = W_i = sum of tau(j,i), i = 1..g;
 *                     sums(2+g+i+(k-1)g) = sum of tau(j,i) (xhat(j,k) - mu(i,k)), k = 1..p;
 *                     sums(2+g+gp+i+(r-1)g+(c-1)gp) = sum of tau(j,i) (xhat(j,r) - mu(i,r))
 *                     (xhat(j,c) - mu(i,c)), plus for every pattern of missing coordinates its
 *                     rows' W_i times the conditional covariance C_i = S_mm - S_mo S_oo^-1 S_om
 *                     on the missing coordinates (symmetric, both triangles written).
 *                     Rows are taken pattern by pattern (patterns in order of their first row,
 *                     rows in row order within one); all 0 when m = 0
 *   where(3)    [out] 1-based row, column and component of a refusal (0 where it does not apply)
 *   ier         [out] 0; 2 (sigma(where(3)) is not positive definite to working precision: a
 *                     Cholesky pivot not above 1e-12 times its diagonal element); 6 (a sum is NaN
 *                     or infinite, e.g. a row of density 0); 106 (x(where(1), where(2)) is
 *                     infinite); 110 (row where(1) has nothing observed); with 2, 106 and 110
 *                     only where is written; 112 (kind 1: nothing else written); 1 (m below 0, p
 *                     or g below 1, ncov not a model of p variables, kind not 0 or 1, sums or where sharing
 *                     storage with an input or each other, no memory: nothing written) */
MVMIX_API void mvbholes_(const double *x, const int32_t *m, const int32_t *p, const int32_t *g,
                         const int32_t *ncov, const double *mu, const double *sigma, const double *prop,
                         const double *wt, const int32_t *kind, double *sums, int32_t *where,
                         int32_t *ier) MVMIX_NOEXCEPT;

/* mvbholesparams_: the new parameters from the sums of mvbholes_ combined over the blocks.
 *   p, g        [in]  p >= 1, g >= 1
 *   ncov        [in]  covariance model 1..16 applying to p (Covariance models)
 *   sums(MVMIX_BLOCK_HOLES_SUMS(g,p)) [in] the combined sums; only the upper triangles (r <= c)
 *                     of the second moments are read
 *   mu0(g,p)    [in]  the means the sums are centred on (those of the pass)
 *   reg(p)      [in]  covariance floor: reg(k) is added to element (k,k) of every matrix after the
 *                     structure is formed (under 5..14 to each component's A_i / W_i before the
 *                     model is formed, as mvbparams_ does); each finite and 0 or more; all 0: no floor
 *   mu(g,p), sigma(g,p,p), prop(g) [out] with W_i, s_i, S_i the sums of component i:
 *                     mu(i,.) = mu0(i,.) + s_i / W_i; A_i = S_i - s_i s_i' / W_i (each element
 *                     (S - (s_r s_c) / W)); structure 2: sigma_i = A_i / W_i; 4: its diagonal; 1:
 *                     sum_i W_i sigma_i / sums(2) for every component; 3: the diagonal of that;
 *                     5..14: the family's M-step from the matrices A_i / W_i, as mvbparams_ forms
 *                     it (EVE and VVE from the eigenvectors of the summed scatter, not from an
 *                     earlier M-step, so that over blocks they reach the fit's fixed point to
 *                     their M-step's tolerance rather than its bits); 15, 16 as 1, 2;
 *                     prop(i) = W_i / sums(2)
 *   ier         [out] 0; 22 (some W_i is exactly 0: nothing written); 2 (5..14: a matrix of the
 *                     model is not positive definite; mu and prop written); 6 (an element of mu, sigma
 *                     or prop is NaN or infinite, written as computed); 1 (p or g below 1, ncov
 *                     not a model of p variables, a reg entry negative or not finite, an output sharing storage
 *                     with an input or another output, no memory: nothing written) */
MVMIX_API void mvbholesparams_(const int32_t *p, const int32_t *g, const int32_t *ncov, const double *sums,
                               const double *mu0, const double *reg, double *mu, double *sigma, double *prop,
                               int32_t *ier) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* The routines of the EM one by one: statuses, main entry and fit driver                            */
/* ------------------------------------------------------------------------------------------------ */
/* Status values (ier) of the routines below. */
enum {
    MVMIX_OK = 0,
    MVMIX_ERR_ARGUMENT = 1,         /* order (p) below 1, g below 1, iter below 1, nstart below 1, no memory */
    MVMIX_ERR_NOT_PSD = 2,          /* factorisation failed (not non-negative definite); fit_: other failure */
    MVMIX_ERR_RANK = 4,             /* M-step: inversion completed with a nonzero nullity (rank note) */
    MVMIX_ERR_SINGULAR = 5,         /* a determinant is exactly 0 */
    MVMIX_ERR_NOT_FINITE = 6,       /* block routines: a result is NaN or infinite (NaN or infinite
                                      inputs, or an overflow); the values are written as computed */
    MVMIX_ERR_EMPTY_GROUP = 21,     /* estimates_: a group has total weight exactly 0 */
    MVMIX_ERR_EMPTY_COMPONENT = 22, /* mstep_: a component has total posterior weight exactly 0 */
    MVMIX_WARN_DOF_CEILING = -53,   /* estep_: a t degree of freedom above 300 was lowered to 300 */
    MVMIX_WARN_ZERO_DENSITY = -111  /* estep_: an observation's mixture density was exactly 0 */
};

/* zorna_: fit a g-component normal mixture (one unrestricted covariance matrix per component) by EM
 * from initial parameters.
 *   x(n,p) [in] data; n, p, g [in]; mu0(g,p), sigma0(g,p,p), prop0(g) [in] initial parameters, never
 *   changed; fixnull [in] 1 holds component 1 at mean 0 and identity covariance in every M-step;
 *   aic, bic, loglik [out]; mu(g,p), sigma(g,p,p), prop(g) [out] fitted parameters;
 *   label(n) [out] hard classification; tau(n,g) [out] posterior probabilities of the last E-step.
 * Control block: slots 1..40 are set to 0 at entry, then store2_(8) = 2, store2_(4) = 2,
 * store2_(22) = 1; foooo_ sets store2_(41) = 22 and store2_(3) = 1; with g = 1 store2_(9) ends at 1.
 * Tolerances (0.0010000000474974513, 500, 0.0010000000474974513, 500). No status is returned.
 * A fit that could not start (a zero determinant at the first E-step, a failed single-component
 * estimate, g of 0 or less, no memory) returns NaN in loglik, aic and bic. With g of 0 or less
 * nothing else is written and no slot changed. */
MVMIX_API void zorna_(const double *x, const int32_t *n, const int32_t *p, const int32_t *g, const double *mu0,
                      const double *sigma0, const double *prop0, const int32_t *fixnull, double *aic, double *bic,
                      double *loglik, double *mu, double *sigma, double *prop, int32_t *label,
                      double *tau) MVMIX_NOEXCEPT;

/* foooo_: the fit driver. Sets every weight to 1.0 (also when store2_(14) is 1: it has no other
 * source of weights), inverts sigma0 through invrt_ (status not looked at), sets store2_(41) = 22 and
 * store2_(3) = 1, copies label0, prop0, mu0 and sigma0 into label, prop, mu and sigma, sets ier = 0,
 * runs nmm_ and computes the criteria (AWE dropped) whatever the status.
 *   n, p, g [in]; ncov [in, written and restored]; x(n,p) [in]; tolrec(4) [in]; known(n) [in];
 *   unused1..3 never read; mu0(g,p) [in]; sigma0(g,p,p) [in,out] (ncov = 1: components 2..g receive
 *   component 1's matrix); prop0(g), label0(n) [in]; tau(n,g), mu(g,p), sigma(g,p,p), prop(g), aic,
 *   bic, label(n), loglik, ier [out]; fixnull [in].
 * The degrees of freedom handed to the fit are g values of 300.0 (the ceiling: no -53), read only
 * when store2_(7) is 1 or more. The initial inverses and determinants start at 0, so when the initial
 * inversion stops on status 1 or 2 the first E-step meets a zero determinant and stops with status 5
 * (posteriors 0, labels 0, parameters unchanged). g of 0 or less: ier = 1, nothing written. */
MVMIX_API void foooo_(const int32_t *n, const int32_t *p, const int32_t *g, int32_t *ncov, const double *x,
                      const double *tolrec, const int32_t *known, const void *unused1, const void *unused2,
                      const void *unused3, const double *mu0, double *sigma0, const double *prop0,
                      const int32_t *label0, double *tau, double *mu, double *sigma, double *prop, double *aic,
                      double *bic, int32_t *label, double *loglik, int32_t *ier,
                      const int32_t *fixnull) MVMIX_NOEXCEPT;

/* invrt_: inverts every component's covariance matrix through gdet_; with ncov = 1 components 2..g
 * then receive component 1's determinant, matrix and inverse, whatever the status.
 *   p, ncov, g [in]; sigma(g,p,p) [in,out]; sigmainv(g,p,p), dets(g) [out]; ier [in,out];
 *   nullity [out]. g of 0 or less: ier = 1, nullity = 0, nothing else written. */
MVMIX_API void invrt_(const int32_t *p, const int32_t *ncov, const int32_t *g, double *sigma, double *sigmainv,
                      double *dets, int32_t *ier, int32_t *nullity) MVMIX_NOEXCEPT;

/* nmm_: runs the EM loop; with g = 1 it first sets every label to 1, store2_(9) = 1 and ncov = 1
 * (restored on every return) and replaces the parameters by estimates_ from the whole data set,
 * returning at once (loglik and tau not written) when those fail.
 *   n, p, g [in]; ncov [in, written and restored]; label(n) [out]; tau(n,g) [out]; x(n,p), wt(n) [in];
 *   loglik [out]; dets(g), sigmainv(g,p,p) [in,out]; tolrec(4) [in]; mu(g,p), sigma(g,p,p),
 *   prop(g), dof(g) [in,out]; known(n) [in]; unused never read; ier [out]; fixnull [in].
 * With g = 1 the single component is always fitted with structure 1 (one unrestricted matrix),
 * whatever ncov holds. Statuses: those of loop_, or 21 / an inversion status from the
 * single-component estimates. */
MVMIX_API void nmm_(const int32_t *n, const int32_t *p, const int32_t *g, int32_t *ncov, int32_t *label,
                    double *tau, const double *x, const double *wt, double *loglik, double *dets, double *sigmainv,
                    const double *tolrec, double *mu, double *sigma, double *prop, double *dof,
                    const int32_t *known, const void *unused, int32_t *ier, const int32_t *fixnull) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* EM loop and classification                                                                        */
/* ------------------------------------------------------------------------------------------------ */

/* loop_: EM from the given parameters until the iteration limit, the 10-iteration relative-change
 * rule, the Aitken rule (store2_(21) < 0) or a failing step; then the final log-likelihood and
 * classification, and the partial-classification final pass when store2_(12) > 0 and store2_(9) = 1
 * (store2_(12) ends at 1, or 0 when the pass failed).
 *   n, p, g [in]; x(n,p) [in]; mu(g,p), sigmainv(g,p,p), sigma(g,p,p), dets(g), prop(g) [in,out];
 *   ncov [in]; ier [in,out] (callers pass 0; a positive value ends the loop after the first E-step);
 *   loglik [out]; label(n) [out]; wt(n) [in]; tau(n,g) [out]; dof(g) [in,out]; known(n) [in];
 *   tolrec(4) [in]; fixnull [in].
 * Pair: store2_(9) = 1 selects tolrec(3..4), anything else tolrec(1..2). The iteration limit is
 * clamped in floating point before the conversion toward zero: above 1000 or NaN gives 1000, below 1
 * gives 1. When the first E-step fails, loglik is NaN. Statuses: 0, 1, 2, 4, 5, 22, -53 or the value
 * received (-111 is replaced by 0 when the iterations end; the final pass's E-step can set it again,
 * and it stays when the pass's M-step completes without an inversion, that is with ncov outside
 * 1..4). g of 0 or less: ier = 1, nothing written. */
MVMIX_API void loop_(const int32_t *n, const int32_t *p, const int32_t *g, const double *x, double *mu,
                     double *sigmainv, double *sigma, double *dets, double *prop, const int32_t *ncov,
                     int32_t *ier, double *loglik, int32_t *label, const double *wt, double *tau, double *dof,
                     const int32_t *known, const double *tolrec, const int32_t *fixnull) MVMIX_NOEXCEPT;

/* capart_: hard classification by the maximum rule (strictly greater replaces, so the first of equal
 * maxima wins and a row whose first entry is NaN keeps component 1); label 0 when the row sum, added
 * in component order, is below 9.999999747378752e-05. csum(j) sums tau(i,j) over the observations
 * that the maximum rule assigns to j.
 *   n [in]; p [in, not read]; g [in]; tau(n,g) [in]; label(n), csum(g) [out].
 * g of 0 or less: every label is set to 0, csum not written. */
MVMIX_API void capart_(const int32_t *n, const int32_t *p, const int32_t *g, const double *tau, int32_t *label,
                       double *csum) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* EM steps                                                                                          */
/* ------------------------------------------------------------------------------------------------ */

/* estep_: squared Mahalanobis distances, component log densities (normal, or t when store2_(7) >= 1),
 * weighted posterior probabilities and the log-likelihood, added into llhist(iter).
 *   n, p, g [in]; x(n,p), mu(g,p), sigmainv(g,p,p), prop(g) [in]; dens(n,g+1) [out] (columns 1..g
 *   only when store2_(6) = 1; column g+1 the log mixture density where it is positive); wt(n) [in];
 *   tau(n,g) [out]; dof(g) [in,out] (lowered to 300); known(n) [in]; dets(g) [in];
 *   llhist(iter) [in,out]; iter [in]; dist(n,g) [out]; ier [in,out] (never cleared).
 * Statuses: 5 (some dets(i) exactly 0: nothing written), -53, -111. With store2_(12) >= 1 an
 * observation with known(j) in 1..g is classified: its tau row is 0 except tau(j,known(j)) = wt(j)
 * (its posterior 1 times its weight, like every posterior, so that constant weights give the fit of
 * unit weights), and it adds (log prop(k) + lf(k)) wt(j) to the log-likelihood; a known(j) of 0 or
 * above g is treated as unclassified, like -1. iter below 1 or g of 0 or less: ier = 1, nothing
 * written. */
MVMIX_API void estep_(const int32_t *n, const int32_t *p, const int32_t *g, const double *x, const double *mu,
                      const double *sigmainv, const double *prop, double *dens, const double *wt, double *tau,
                      double *dof, const int32_t *known, const double *dets, double *llhist, const int32_t *iter,
                      double *dist, int32_t *ier) MVMIX_NOEXCEPT;

/* gammln_: log Gamma(xx) by the six-term Lanczos series with single-precision coefficients.
 * Not checked: gammln_(0) is +inf, below -4.5 the result is NaN. */
MVMIX_API double gammln_(const double *xx) MVMIX_NOEXCEPT;

/* mstep_: new proportions (sumtau / sumwt), means and covariance matrices under structure ncov, their
 * inverses and determinants. t weights uwt(j,i) = (p + dof(i)) / (dof(i) + dist(j,i)) when
 * store2_(7) >= 1 and tflag is exactly 1.0, otherwise uwt = 1.0. Pooled structures divide by sumwt.
 *   n, p, g, ncov [in]; x(n,p) [in]; sigma(g,p,p), sigmainv(g,p,p), dets(g), mu(g,p) [out];
 *   sumwt [in]; prop(g) [out]; tau(n,g), dof(g), dist(n,g), tflag [in]; uwt(n,g) [out];
 *   ier [in,out]; fixnull [in].
 * Statuses: 22 (a component with zero posterior weight; no note), a positive inversion status (the
 * failure note is written), 4 (completed inversion with nonzero nullity; the rank note is written),
 * else 0 after a completed inversion. Notes go to the unit in store2_(41). An ncov outside 1..4 leaves
 * the per-component matrices of lcal_, recomputes no inverse and gives no rank note.
 * g of 0 or less: ier = 1, nothing written. */
MVMIX_API void mstep_(const int32_t *n, const int32_t *p, const int32_t *g, const int32_t *ncov, const double *x,
                      double *sigma, double *sigmainv, double *dets, double *mu, const double *sumwt, double *prop,
                      const double *tau, const double *dof, const double *dist, const double *tflag, double *uwt,
                      int32_t *ier, const int32_t *fixnull) MVMIX_NOEXCEPT;

/* lcal_: weighted means mu(i,k) = sum x*tau*uwt / sumtu(i) and covariance matrices
 * sum (dev*dev)*tau*uwt / sumtau(i) of every component; fixnull = 1 gives component 1 mean 0 and
 * the identity. Divisors are not checked.
 *   n, p, g [in]; x(n,p), tau(n,g) [in]; mu(g,p) [out]; sumtau(g), sumtu(g) [in];
 *   sigma(g,p,p) [out]; uwt(n,g) [in]; fixnull [in]. g of 0 or less: nothing is done. */
MVMIX_API void lcal_(const int32_t *n, const int32_t *p, const int32_t *g, const double *x, const double *tau,
                     double *mu, const double *sumtau, const double *sumtu, double *sigma, const double *uwt,
                     const int32_t *fixnull) MVMIX_NOEXCEPT;

/* estimates_: parameters from a hard grouping. Note the order: sigmainv before sigma.
 *   n [in] (never changed); p, g [in]; x(n,p) [in]; label(n) [in,out]; wt(n) [in]; ncov [in];
 *   mu(g,p), sigmainv(g,p,p), sigma(g,p,p), dets(g), prop(g) [out]; known(n) [in]; ier [out];
 *   fixnull [in].
 * With store2_(12) > 0 the known labels 0..g replace the grouping's labels (store2_(8) = 4: they are
 * packed into label(1..c) and only observations 1..c are used); a known label above g is ignored.
 * A label below 0 or above g counts in the total weight and in no group, and is left as it was.
 * Proportions divide by the total weight; pooled structures divide by (total weight - g).
 * Statuses: 21 (empty group), or the inversion's status (its nullity is not used).
 * g of 0 or less: ier = 1, nothing written. */
MVMIX_API void estimates_(const int32_t *n, const int32_t *p, const int32_t *g, const double *x, int32_t *label,
                          const double *wt, const int32_t *ncov, double *mu, double *sigmainv, double *sigma,
                          double *dets, double *prop, const int32_t *known, int32_t *ier,
                          const int32_t *fixnull) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* Matrix kernels (packed storage: element (i,k), i <= k, at k(k-1)/2 + i)                           */
/* ------------------------------------------------------------------------------------------------ */

/* gdet_: inverse (both triangles) and determinant (product of the squared factor diagonal) of each
 * of g matrices sigma(i,.,.), only their upper triangles read; tolerance
 * eta = (mean square root of the diagonal) * 9.999999974752427e-07.
 *   p, g [in]; sigma(g,p,p) [in]; sigmainv(g,p,p), dets(g) [out]; ier [out]; nullity [out].
 * Statuses: 0; 1 (p below 1: nothing written, nullity untouched); 2 (factorisation of component i
 * failed: i and later untouched); 5 (dets(i) exactly 0: the generalised inverse written, later
 * components untouched, nullity = component i's null columns). g of 0 or less: nothing computed,
 * ier unchanged, nullity = 0. The accuracy vector is cleared before each inversion. */
MVMIX_API void gdet_(const int32_t *p, const int32_t *g, const double *sigma, double *sigmainv, double *dets,
                     int32_t *ier, int32_t *nullity) MVMIX_NOEXCEPT;

/* syminv_: (generalised) inverse of a packed non-negative definite matrix through chola_.
 *   a(m(m+1)/2) [in]; m [in]; c(m(m+1)/2) [out] factor then inverse; w(m) [in,out] accuracy vector,
 *   then work space; nullity [out]; ifault [out] 0, 1 (m below 1), 2 (not non-negative definite);
 *   rmax [out]; factor(m(m+1)/2) [out] copy of the factor; eta [in] tolerance.
 * a must not share storage with c or factor. */
MVMIX_API void syminv_(const double *a, const int32_t *m, double *c, double *w, int32_t *nullity, int32_t *ifault,
                       double *rmax, double *factor, const double *eta) MVMIX_NOEXCEPT;

/* chola_: Cholesky factor a = U'U of a packed non-negative definite matrix with rank detection
 * (a pivot is null when its magnitude is at most 5 times its rounding bound).
 *   a [in]; m [in]; u [out]; nullity [out]; ifault [out] 0, 1 (m below 1: nothing else written),
 *   2 (not non-negative definite); rmax [out]; r(m) [in,out] accuracy vector, written only for
 *   columns that are not null (a null column's entry stays as the caller gave it, and is read by
 *   later columns multiplied by zeros); eta [in]. a must not share storage with u. */
MVMIX_API void chola_(const double *a, const int32_t *m, double *u, int32_t *nullity, int32_t *ifault,
                      double *rmax, double *r, const double *eta) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* Information criteria                                                                              */
/* ------------------------------------------------------------------------------------------------ */

/* criteria_: aic = -2 loglik + 2k, bic = -2 loglik + k L, awe = -2 loglik + 2k (L + 1.5), with L the
 * natural logarithm of n rounded to single precision and k the parameter count of structure ncov
 * (0 for a code outside 1..4), formed modulo 2^32 as a signed 32-bit integer (no undefined overflow).
 *   g, loglik, n, p, ncov [in]; aic, bic, awe [out]. n of 0 or less: L is -inf or NaN and the
 *   criteria follow from it. */
MVMIX_API void criteria_(const int32_t *g, const double *loglik, const int32_t *n, const int32_t *p,
                         const int32_t *ncov, double *aic, double *bic, double *awe) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* Random-start fit                                                                                  */
/* ------------------------------------------------------------------------------------------------ */

/* fit_: one start of a multi-start search: repairs undersized groups (check_), writes R1..R4 and the
 * listing (store2_(11) = 0), takes estimates_ from the grouping, sets store2_(9) = 2, runs loop_ with
 * the first tolerance pair, records the start and keeps the best start's tau and dof.
 *   n, p, g, ncov [in]; x(n,p), wt(n), dof(g) [in] (dof copied, never changed); dofbest(g) [out];
 *   known(n) [in]; label(n) [in,out]; taubest(n,g) [out]; llstart(nstart) [out]; llbest [in,out];
 *   istart [in,out] (raised to 1 when below 1, lowered to nstart when above); nstart [in];
 *   tolrec(4) [in]; tau(n,g) [in,out]; startflag(nstart) [in,out]; havebest [in,out]; ier [in,out];
 *   fixnull [in].
 * Outcomes: estimates fail -> P1..P3, llstart 0, startflag -1; loop status 1 -> the same; 2 or 5 ->
 * S1..S3, llstart 0, startflag -1; other positive -> ier = 2, no line; 0 or negative -> best-start
 * bookkeeping (the first successful start wins; later only a strictly greater loglik; a start whose
 * startflag is negative is never the best). A label below 0 or above g is treated as 0 by the repair.
 * nstart below 1 or g of 0 or less: ier = 1, nothing done or written. A start only fails on the
 * statuses above: a component that collapses onto a few tied observations (a tiny but nonzero
 * determinant) gives a huge log-likelihood and can become the best; hosts that search many starts
 * check the best start's components themselves. */
MVMIX_API void fit_(const int32_t *n, const int32_t *p, const int32_t *g, const int32_t *ncov, const double *x,
                    const double *wt, const double *dof, double *dofbest, const int32_t *known, int32_t *label,
                    double *taubest, double *llstart, double *llbest, int32_t *istart, const int32_t *nstart,
                    const double *tolrec, double *tau, double *startflag, double *havebest, int32_t *ier,
                    const int32_t *fixnull) MVMIX_NOEXCEPT;

/* check_: group sizes of label(1..n) (labels 1..g counted; others, including out-of-range values, are
 * in no group), then for k = 1..g every group with fewer than p + 1 members is filled by swap_ and
 * fixgrp set to k.  g [in] (0 or less: nothing done); n, p [in]; label(n) [in,out]; fixgrp [in,out]. */
MVMIX_API void check_(const int32_t *g, const int32_t *n, const int32_t *p, int32_t *label,
                      double *fixgrp) MVMIX_NOEXCEPT;

/* swap_: fills group kgrp up to p + 2 members from donors 1..g that keep at least p + 2, moving the
 * lowest-numbered observations first. label(n), gsize(g) [in,out]; n, p, g, kgrp [in].
 * kgrp outside 1..g or g of 0 or less: nothing moved. */
MVMIX_API void swap_(int32_t *label, int32_t *gsize, const int32_t *n, const int32_t *p, const int32_t *g,
                     const int32_t *kgrp) MVMIX_NOEXCEPT;

/* ------------------------------------------------------------------------------------------------ */
/* Control block and threads                                                                         */
/* ------------------------------------------------------------------------------------------------ */
/*
 * - Threading: every exported routine (getslot_, setslot_, setthreads_ and gammln_ included) holds
 *   one process-wide lock of the library from entry to return. Calls made from several threads at
 *   once therefore run one after another, each whole: a call is atomic and sees the control block,
 *   the message destinations and the worker threads change only by its own statements. The lock is
 *   recursive (a thread that holds it, in a signal handler say, takes it again at once); the
 *   library's worker threads never take it. A fork waits until the call in progress has returned,
 *   and the child starts with the lock free.
 *   What the lock does not make safe:
 *   - A sequence of calls is not atomic. The routines read the control slots as they stand when they
 *     run, so a sequence that sets slots, makes its calls and restores the slots (t components,
 *     partial classification, the Aitken rule, stored densities) changes every call that another
 *     thread makes in between, and a call of another thread that sets slots (zorna_, foooo_, fit_,
 *     nmm_ with g = 1, loop_'s final pass, setslot_) changes them under the sequence. A host that
 *     runs such sequences from several threads holds a lock of its own over each whole sequence, from
 *     the first slot it saves to the last it restores, and takes that lock around every call of its
 *     other threads that reads or sets a slot.
 *   - Without a host lock, calls from several threads give exactly the results of the same calls
 *     made one after another when none of them changes a slot that another reads: estimates_,
 *     loop_ (without its final pass), estep_, mstep_, capart_, lcal_, the matrix kernels, criteria_
 *     and gammln_ change no slot, and zorna_ with g of 2 or more always leaves the same values (so
 *     once one zorna_ has returned, further ones change nothing that the others read).
 *   - Reading or writing store2_ directly while another thread is in a call is a data race; use
 *     getslot_ and setslot_ (or the host's own lock over both).
 *   - The library must not be unloaded while a thread is in a call.
 *   setthreads_ lets one call use worker threads internally; the results are bit-identical at every
 *   thread count.
 */

/* 44 slots, store2_(k) = store2_[k - 1]; all 0 when the library is loaded. */
MVMIX_API extern int32_t store2_[44];

/* Slot numbers (1-based, as store2_(k)). */
enum {
    MVMIX_SLOT_INVERTED = 3,      /* set to 1 by foooo_ after its initial inversion; read by no routine */
    MVMIX_SLOT_MAIN_4 = 4,        /* set to 2 by zorna_; read by no routine */
    MVMIX_SLOT_DENSITIES = 6,     /* 1: estep_ stores every component density in dens(.,1..g) */
    MVMIX_SLOT_T = 7,             /* 1 or more: t components with degrees of freedom dof */
    MVMIX_SLOT_KNOWN_MODE = 8,    /* 4 (with slot 12 > 0): estimates_ uses the classified observations only */
    MVMIX_SLOT_TOLPAIR = 9,       /* 1: loop_ uses tolrec(3..4) and may run the final pass; else tolrec(1..2) */
    MVMIX_SLOT_NO_LISTING = 11,   /* 0: fit_ lists a repaired grouping on the message unit */
    MVMIX_SLOT_PARTIAL = 12,      /* greater than 0: partial classification with known labels is on */
    MVMIX_SLOT_KEEP_WEIGHTS = 14, /* read by foooo_ (which sets the weights to 1.0 in every case) */
    MVMIX_SLOT_AITKEN = 21,       /* below 0: Aitken stopping rule and Aitken final log-likelihood */
    MVMIX_SLOT_MAIN_22 = 22,      /* set to 1 by zorna_; read by no routine */
    MVMIX_SLOT_UNIT = 41          /* unit number of the diagnostic messages; foooo_ sets 22 */
};
/* Message units: 0 standard error, 6 standard output, 1..4 and 7..99 the file "fort.<unit>" in the
 * working directory, opened at its first byte without truncation on the first record and kept open
 * for the life of the process. The file is opened without waiting and never through a symbolic link
 * (a link in its place, dangling or not, is not followed), and it is written only when it is a
 * regular file of the process's effective user with no other hard link, a file that this open
 * created (O_CREAT | O_EXCL: a missing file is created only by the library itself), a terminal or
 * the null device. Every record is written whole when it ends, never
 * waiting: a write that fails or would block (a full disk) drops the record, and the next record
 * starts where the dropped one began. Nothing of a file unit is left buffered, so the flush of every
 * stream at the library's unload has nothing of its own to write. Unit 5, units outside 0..99, files
 * that cannot be opened or created and anything else in the file's place (a symbolic link, a file of
 * another user, a directory, a FIFO, a socket, any other device) drop the record: nothing is written
 * and nothing is created, and the unit stays unconnected, so a later record tries again. In a
 * folder that other users may write (a shared temporary folder), a name they planted therefore
 * never redirects the records. */

/* Reads store2_(*slot) into *value; a slot outside 1..44 leaves *value as it was. For hosts that
 * cannot reach a data symbol (R's .C, some FFIs). */
MVMIX_API void getslot_(const int32_t *slot, int32_t *value) MVMIX_NOEXCEPT;

/* Writes *value into store2_(*slot); a slot outside 1..44 changes nothing. */
MVMIX_API void setslot_(const int32_t *slot, const int32_t *value) MVMIX_NOEXCEPT;

/* Sets the number of worker threads used inside later calls (default 1). A value below 1 means 1;
 * values above 256 mean 256. Results are bit-identical at every thread count: work is split over
 * observations or over independent sums only. A call never runs more threads than the processors
 * the process may run on (its CPU affinity, read again by every count above 1 that is set, here or
 * through an nthreads argument): a thread that had to share a processor would hold up every sum in
 * observation order that waits for its part (15 threads on 2 processors took about 2.4 times as
 * long as 2). A CPU quota of a container that leaves the affinity whole is not seen. Each step of
 * a call (an E-step, the sums of an M-step, a classification) also leaves the processors that
 * other processes keep busy: it splits into at most the processors less the other runnable tasks
 * of the system (read from /proc/loadavg at most every 20 ms; a process limited to some of the
 * processors counts its share of them), but into no fewer than half the processors, however loaded
 * the machine. Work is handed to the threads as they come free, so a thread whose processor is
 * taken holds up only the piece it is running. None of this changes a result. */
MVMIX_API void setthreads_(const int32_t *nthreads) MVMIX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* MVMIX_H */
