// C-ABI adapters of the fitting workflow.
#include "base/call_lock.hpp"
#include "mvmix.h"
#include "rules/estep_constants.hpp"
#include "workflow/missing_values.hpp"
#include "workflow/progress.hpp"
#include "workflow/workflow.hpp"

using namespace mvmix;

extern "C" {

// Lets C and Fortran callers reach the workflow through unmangled functions that take every
// argument as a pointer. Each entry first constructs a CallLock that lives until the entry
// returns, then hands the work on: the fit, prediction, selection and imputation entries pack
// their arguments into a call struct, the short ones pass them on directly or write constants. No
// argument is checked here, and results, with ier where there is one, go back through the caller's
// arrays. All entries are noexcept, so an exception that reached one would end the process instead
// of crossing the C boundary.
MVMIX_API void mvdefaults_(std::int32_t* iopt, double* ropt) noexcept {
    const CallLock lock;
    default_options(iopt, ropt);
}

// The option ranges come from option_limits; the three scalar limits are written here, so seed,
// dofmax and maxthreads must point to writable storage.
MVMIX_API void mvlimits_(std::int32_t* ilow, std::int32_t* ihigh, double* rhigh, std::int32_t* seed,
                         double* dofmax, std::int32_t* maxthreads) noexcept {
    // The lock needs a name: an unnamed temporary would be destroyed at the end of this statement,
    // before the work below starts.
    const CallLock lock;
    option_limits(ilow, ihigh, rhigh);
    *seed = MVMIX_DEFAULT_SEED;
    *dofmax = kDofCeiling;
    *maxthreads = kMaxCallThreads;
}

MVMIX_API void mvfit_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                      const std::int32_t* ncov, const double* wt, const std::int32_t* known, const double* dof,
                      const std::int32_t* seed, const std::int32_t* nthreads, const std::int32_t* iopt,
                      const double* ropt, double* mu, double* sigma, double* prop, double* tau,
                      std::int32_t* label, double* loglik, double* aic, double* bic, std::int32_t* info,
                      double* rinfo, std::int32_t* ier) noexcept {
    const CallLock lock;
    // The struct is filled by position, and neighbours such as n, p, g and ncov share one type, so
    // two swapped entries would still compile. Keep this list, the parameter list and the members
    // of FitCall in the same order.
    fit_call(FitCall{x,  n,     p,    g,   ncov,  wt,     known, dof, seed, nthreads, iopt, ropt,
                     mu, sigma, prop, tau, label, loglik, aic,   bic, info, rinfo,    ier});
}

// There is no wt, known or ropt argument: beyond the parameters, an evaluation is steered by
// nthreads and iopt alone.
MVMIX_API void mvpredict_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                          const double* mu, const double* sigma, const double* prop, const double* dof,
                          const std::int32_t* nthreads, const std::int32_t* iopt, double* tau, std::int32_t* label,
                          double* logdens, double* loglik, std::int32_t* info, double* rinfo,
                          std::int32_t* ier) noexcept {
    const CallLock lock;
    predict_call(PredictCall{x, n, p, g, mu, sigma, prop, dof, nthreads, iopt, tau, label, logdens, loglik, info,
                             rinfo, ier});
}

MVMIX_API void mvselect_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* gs,
                         const std::int32_t* ng, const std::int32_t* ncovs, const std::int32_t* nncov,
                         const double* wt, const std::int32_t* known, const double* dof, const std::int32_t* seed,
                         const std::int32_t* nthreads, const std::int32_t* iopt, const double* ropt,
                         double* bictab, double* lltab, std::int32_t* sttab, std::int32_t* ibest,
                         std::int32_t* jbest, double* mu, double* sigma, double* prop, double* tau,
                         std::int32_t* label, double* loglik, double* aic, double* bic, std::int32_t* info,
                         double* rinfo, std::int32_t* ier) noexcept {
    const CallLock lock;
    // Here gs and ncovs are followed by ng and nncov, all pointers to 32-bit integers, so the
    // order within these four matters most.
    select_call(SelectCall{x,     n,        p,    gs,    ng,     ncovs, nncov, wt,    known, dof,
                           seed,  nthreads, iopt, ropt,  bictab, lltab, sttab, ibest, jbest, mu,
                           sigma, prop,     tau,  label, loglik, aic,   bic,   info,  rinfo, ier});
}

MVMIX_API void mvimpute_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                         const double* mu, const double* sigma, const double* prop, const std::int32_t* iopt,
                         double* ximp, std::int32_t* info, double* rinfo, std::int32_t* ier) noexcept {
    const CallLock lock;
    impute_call(ImputeCall{x, n, p, g, mu, sigma, prop, iopt, ximp, info, rinfo, ier});
}

MVMIX_API void mvnotes_(std::int32_t* counts, std::int32_t* text, const std::int32_t* ntext,
                        std::int32_t* length) noexcept {
    const CallLock lock;
    notes_call(counts, text, ntext, length);
}

// Takes no seed, unlike mvfit_, because the caller's start replaces the seeded search. The start
// arrays end in 0 and are const; the fitted parameters go to the separate mu, sigma and prop.
MVMIX_API void mvfitfrom_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                          const std::int32_t* ncov, const double* wt, const std::int32_t* known, const double* dof,
                          const std::int32_t* nthreads, const std::int32_t* iopt, const double* ropt,
                          const std::int32_t* kind, const std::int32_t* label0, const double* tau0,
                          const double* mu0, const double* sigma0, const double* prop0, double* mu, double* sigma,
                          double* prop, double* tau, std::int32_t* label, double* loglik, double* aic, double* bic,
                          std::int32_t* info, double* rinfo, std::int32_t* ier) noexcept {
    const CallLock lock;
    fit_from_call(FitFromCall{x,    n,     p,      g,    ncov, wt,     known, dof, nthreads, iopt,
                              ropt, kind,  label0, tau0, mu0,  sigma0, prop0, mu,  sigma,    prop,
                              tau,  label, loglik, aic,  bic,  info,   rinfo, ier});
}

MVMIX_API void mvsetprogress_(mvmix_progress_fn fn, void* data) noexcept {
    const CallLock lock;
    // Function and data pointer go on in one call, so they are replaced as a pair.
    set_progress(fn, data);
}

}  // extern "C"
