// C-ABI adapters of the fit driver and the main entry.
#include <limits>

#include "base/adapter.hpp"
#include "base/control.hpp"
#include "entry/entry.hpp"

using namespace mvmix;

extern "C" {

// Exposes the complete fit at two levels: one call where the caller chooses structure, tolerances
// and known components, and one where these are fixed and no status is returned. Both size their
// scratch, gather the caller's arrays into an argument struct, prepare the shared control block,
// and only then read the settings from it. Slot changes recorded during the fit are written back
// last, under the same lock.
MVMIX_API void foooo_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, std::int32_t* ncov,
                      const double* x, const double* tolrec, const std::int32_t* known, const void* /*unused1*/,
                      const void* /*unused2*/, const void* /*unused3*/, const double* mu0, double* sigma0,
                      const double* prop0, const std::int32_t* label0, double* tau, double* mu, double* sigma,
                      double* prop, double* aic, double* bic, std::int32_t* label, double* loglik,
                      std::int32_t* ier, const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    DriverScratch s;
    // Unlike zorna_, a return here writes no NaN, so the caller must check ier before using
    // loglik, aic or bic.
    if (!open_call(d.g > 0, ier, [&] { s.resize(d.n, d.g, d.p_given); })) return;
    // The null sigmainv, dets and dof of fit are replaced by scratch arrays in drive_fit's own
    // copy of the model; start supplies only mu, sigma and prop.
    const DriveArgs a{.n = d.n,
                      .n_given = d.n_given,
                      .p = d.p_given,
                      .g = d.g,
                      .ncov = *ncov,
                      .x = d.n_by_p(x),
                      .known = known,
                      .label0 = label0,
                      .start = model_of(d.g, d.p, mu0, sigma0, nullptr, nullptr, prop0, nullptr),
                      .label = label,
                      .fit = model_of(d.g, d.p, mu, sigma, nullptr, nullptr, prop, nullptr),
                      .tau = d.n_by_g(tau),
                      .loglik = loglik,
                      .aic = aic,
                      .bic = bic,
                      .tolrec = tolrec,
                      .fixnull = *fixnull};
    Control::set_message_unit(kDriverUnit);
    Control::set_inverted();
    SlotChanges changes;
    drive_fit(a, Control::settings(), *ier, s, changes);
    // With g = 1 this also carries the runner's tolerance_pair = 1 into the control block.
    Control::apply(changes);
}

MVMIX_API void zorna_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                      const double* mu0, const double* sigma0, const double* prop0, const std::int32_t* fixnull,
                      double* aic, double* bic, double* loglik, double* mu, double* sigma, double* prop,
                      std::int32_t* label, double* tau) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    MainScratch s;
    // Every outcome other than run is handled alike, before the control block is reset; label, tau
    // and the fitted parameters are not written.
    if (open_call(d.g > 0, [&] { s.resize(d.n, d.g, d.p_given); }) != Opening::run) {
        // No status: a fit that could not start shows as NaN.
        *loglik = *aic = *bic = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const MainArgs a{.n = d.n,
                     .n_given = d.n_given,
                     .p = d.p_given,
                     .g = d.g,
                     .x = d.n_by_p(x),
                     .start = model_of(d.g, d.p, mu0, sigma0, nullptr, nullptr, prop0, nullptr),
                     .label = label,
                     .fit = model_of(d.g, d.p, mu, sigma, nullptr, nullptr, prop, nullptr),
                     .tau = d.n_by_g(tau),
                     .loglik = loglik,
                     .aic = aic,
                     .bic = bic,
                     .fixnull = *fixnull};
    // Must come first: it clears slots 1..40, slot 3 included, which set_inverted then sets to 1.
    Control::reset_for_main_entry();
    Control::set_message_unit(kDriverUnit);
    Control::set_inverted();
    SlotChanges changes;
    fit_normal_mixture(a, Control::settings(), s, changes);
    Control::apply(changes);
}

}  // extern "C"
