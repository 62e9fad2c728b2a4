// C-ABI adapters of the EM loop, the classification, the EM runner and the initial inversion.
#include <algorithm>

#include "base/adapter.hpp"
#include "base/control.hpp"
#include "em/em.hpp"

using namespace mvmix;

extern "C" {

// Turns arguments passed by pointer into sized views and runs the EM code on them. Each call holds
// the lock and derives its sizes through Dims; apart from the plain classification, each also
// opens with a callback that sizes its local scratch. The loop and the runner take their settings
// from the shared control block and record slot changes locally, to be written back after they
// return. Results go straight into the caller's arrays.
MVMIX_API void capart_(const std::int32_t* n, const std::int32_t* /*p*/, const std::int32_t* g, const double* tau,
                       std::int32_t* label, double* csum) noexcept {
    const CallLock lock;
    const Dims d(*n, 0, *g);
    // classify adds to csum at the chosen component, so it needs at least one; here csum is left
    // untouched.
    if (d.g <= 0) {
        // Refused: every observation in no component.
        std::fill_n(label, d.n, 0);
        return;
    }
    classify(d.n, d.g, d.n_by_g(tau), label, csum);
}

// Calls em_loop directly even for g = 1, so run_em's single-component start (labels of 1,
// estimates from the whole data set, second tolerance pair) does not happen here.
MVMIX_API void loop_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                     double* mu, double* sigmainv, double* sigma, double* dets, double* prop,
                     const std::int32_t* ncov, std::int32_t* ier, double* loglik, std::int32_t* label,
                     const double* wt, double* tau, double* dof, const std::int32_t* known, const double* tolrec,
                     const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    LoopScratch s;
    if (!open_call(d.g > 0, ier, [&] { s.resize(d.n, d.g, d.p_given); })) return;
    const LoopArgs a{.n = d.n,
                     .p = d.p_given,
                     .g = d.g,
                     .ncov = *ncov,
                     .x = d.n_by_p(x),
                     .wt = wt,
                     .known = known,
                     .label = label,
                     .model = model_of(d.g, d.p, mu, sigma, sigmainv, dets, prop, dof),
                     .tau = d.n_by_g(tau),
                     .loglik = loglik,
                     .tolrec = tolrec,
                     .fixnull = *fixnull};
    SlotChanges changes;
    em_loop(a, Control::settings(), *ier, s, changes);
    // Applied whatever ier holds: a failed final pass leaves partial at 0 in changes, and the
    // control block must receive that too.
    Control::apply(changes);
}

MVMIX_API void nmm_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, std::int32_t* ncov,
                    std::int32_t* label, double* tau, const double* x, const double* wt, double* loglik,
                    double* dets, double* sigmainv, const double* tolrec, double* mu, double* sigma, double* prop,
                    double* dof, const std::int32_t* known, const void* /*unused*/, std::int32_t* ier,
                    const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    RunScratch s;
    if (!open_call(d.g > 0, ier, [&] { s.resize(d.n, d.g, d.p_given); })) return;
    const LoopArgs a{.n = d.n,
                     .p = d.p_given,
                     .g = d.g,
                     .ncov = *ncov,
                     .x = d.n_by_p(x),
                     .wt = wt,
                     .known = known,
                     .label = label,
                     .model = model_of(d.g, d.p, mu, sigma, sigmainv, dets, prop, dof),
                     .tau = d.n_by_g(tau),
                     .loglik = loglik,
                     .tolrec = tolrec,
                     .fixnull = *fixnull};
    SlotChanges changes;
    // With g = 1 run_em sets the caller's ncov to 1 for the fit and restores it on both exits, so
    // ncov must be writable.
    run_em(a, Control::settings(), *ncov, *ier, s, changes);
    Control::apply(changes);
}

MVMIX_API void invrt_(const std::int32_t* p, const std::int32_t* ncov, const std::int32_t* g, double* sigma,
                      double* sigmainv, double* dets, std::int32_t* ier, std::int32_t* nullity) noexcept {
    const CallLock lock;
    const Dims d(0, *p, *g);
    InversionScratch s;
    const Opening o = open_call(d.g > 0, [&] { s.resize(d.p_given); });
    if (o != Opening::run) {
        *ier = MVMIX_ERR_ARGUMENT;
        // Only a refusal sets nullity; after another failed opening it keeps the caller's value.
        if (o == Opening::refused) *nullity = 0;
        return;
    }
    // With ncov = 1 and g = 3, components 2 and 3 of sigma, sigmainv and dets are overwritten with
    // component 1's, even after a failed inversion.
    invert_initial(d.p_given, *ncov, d.g, d.g_by_p_by_p(sigma), d.g_by_p_by_p(sigmainv), dets, *ier, *nullity, s);
}

}  // extern "C"
