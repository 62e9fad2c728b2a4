// C-ABI adapters of the EM steps.
#include "base/adapter.hpp"
#include "base/control.hpp"
#include "steps/steps.hpp"

using namespace mvmix;

extern "C" {

// Like the other entries, this takes its scalar by address and holds the CallLock object until it
// returns, so the computation runs within the lock's lifetime.
MVMIX_API double gammln_(const double* xx) noexcept {
    const CallLock lock;
    return log_gamma(*xx);
}

// dens needs room for g + 1 columns, one more than tau and dist. The optional members of EStepArgs
// keep their defaults, so densities and distances are both stored for the caller, and the default
// floored mode applies.
MVMIX_API void estep_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                      const double* mu, const double* sigmainv, const double* prop, double* dens, const double* wt,
                      double* tau, double* dof, const std::int32_t* known, const double* dets, double* llhist,
                      const std::int32_t* iter, double* dist, std::int32_t* ier) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    EStepScratch s;
    // iter counts from 1, and a smaller value is refused because it would place the history
    // element before the start of llhist. The scratch is sized inside open_call, so no part of the
    // step runs when that call refuses.
    if (!open_call(d.g > 0 && *iter >= 1, ier, [&] { s.resize(d.g); })) return;
    // sigma is passed as null since the E-step works from the inverses and determinants. For the
    // history, iter = 3 selects llhist[2].
    const EStepArgs a{.n = d.n,
                      .p = d.p_given,
                      .g = d.g,
                      .x = d.n_by_p(x),
                      .model = model_of(d.g, d.p, mu, nullptr, sigmainv, dets, prop, dof),
                      .dens = d.n_by(dens, d.g + 1),
                      .wt = wt,
                      .tau = d.n_by_g(tau),
                      .known = known,
                      .llhist_iter = llhist + (*iter - 1),
                      .dist = d.n_by_g(dist)};
    e_step(a, Control::settings(), *ier, s);
}

// The caller supplies sumtau and sumtu, which are used as divisors and not recomputed, so they
// have to be formed from the same tau and uwt beforehand.
MVMIX_API void lcal_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                     const double* tau, double* mu, const double* sumtau, const double* sumtu, double* sigma,
                     const double* uwt, const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    // No scratch: sizes whose arrays could not be indexed (sigma(g,p,p) beyond memory) are refused
    // before anything is read or written, as a call without memory would be. No status: a refused
    // call does nothing.
    const auto sizes = [&] { (void)extent(d.g, d.p, d.p); };
    if (open_call(d.g > 0, sizes) != Opening::run) return;
    // Because an address is always passed, uwt is always read; a caller without t weights has to
    // fill it with ones.
    const Matrix<const double> u = d.n_by_g(uwt);  // weighted_moments takes the weights by address
    weighted_moments(d.n, d.p_given, d.g, d.n_by_p(x), d.n_by_g(tau), d.g_by_p(mu), sumtau, sumtu,
                     d.g_by_p_by_p(sigma), &u, *fixnull);
}

// Members of MStepArgs not named below keep their defaults: no E-step sums are reused, unit
// weights are written to uwt under normal components, and no floor is added to the diagonals.
MVMIX_API void mstep_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                      const std::int32_t* ncov, const double* x, double* sigma, double* sigmainv, double* dets,
                      double* mu, const double* sumwt, double* prop, const double* tau, const double* dof,
                      const double* dist, const double* tflag, double* uwt, std::int32_t* ier,
                      const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    MStepScratch s;
    // The scratch has to be sized for this g and p before m_step writes its sums into it.
    if (!open_call(d.g > 0, ier, [&] { s.resize(d.g, d.p_given); })) return;
    // Designated initializers must follow the order in which MStepArgs declares its members, so a
    // reordering there has to be repeated here.
    const MStepArgs a{.n = d.n,
                      .p = d.p_given,
                      .g = d.g,
                      .ncov = *ncov,
                      .x = d.n_by_p(x),
                      .model = model_of(d.g, d.p, mu, sigma, sigmainv, dets, prop, dof),
                      .sumwt = *sumwt,
                      .tau = d.n_by_g(tau),
                      .dist = d.n_by_g(dist),
                      .tflag = *tflag,
                      .uwt = d.n_by_g(uwt),
                      .fixnull = *fixnull};
    m_step(a, Control::settings(), *ier, s);
}

// Computes starting parameters from the grouping in label. Its scratch depends on n as well as on
// g and p, unlike that of the M-step.
MVMIX_API void estimates_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                          std::int32_t* label, const double* wt, const std::int32_t* ncov, double* mu,
                          double* sigmainv, double* sigma, double* dets, double* prop, const std::int32_t* known,
                          std::int32_t* ier, const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    EstimatesScratch s;
    if (!open_call(d.g > 0, ier, [&] { s.resize(d.n, d.g, d.p_given); })) return;
    // dof is null because the estimates write only mu, sigma, sigmainv, dets and prop. reg keeps
    // its null default, so no floor is added.
    const EstimatesArgs a{.n = d.n,
                          .p = d.p_given,
                          .g = d.g,
                          .ncov = *ncov,
                          .x = d.n_by_p(x),
                          .wt = wt,
                          .known = known,
                          .label = label,
                          .model = model_of(d.g, d.p, mu, sigma, sigmainv, dets, prop, nullptr),
                          .fixnull = *fixnull};
    estimates_from_grouping(a, Control::settings(), *ier, s);
}

}  // extern "C"
