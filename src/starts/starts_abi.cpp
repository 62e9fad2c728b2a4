// C-ABI adapters of the random-start fit and the grouping repair.
#include "base/adapter.hpp"
#include "base/control.hpp"
#include "starts/starts.hpp"

using namespace mvmix;

extern "C" {

// Gives the start search and the grouping repair entry points callable from C, with scalars passed
// by pointer. Each one holds a CallLock until it returns, wraps the sizes in Dims and rejects a
// group count that is not positive before handing the caller's arrays to the internal routine.
// Results go straight into those arrays, and scratch space lives only for the one call.
MVMIX_API void swap_(std::int32_t* label, std::int32_t* gsize, const std::int32_t* n, const std::int32_t* p,
                     const std::int32_t* g, const std::int32_t* kgrp) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    if (d.g <= 0) return;
    move_to_group(label, gsize, d.n, d.p_given, d.g, *kgrp);
}

MVMIX_API void check_(const std::int32_t* g, const std::int32_t* n, const std::int32_t* p, std::int32_t* label,
                      double* fixgrp) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    // Declared outside the lambda because repair_groups still needs the buffer after open_call
    // returns.
    Buffer<std::int32_t> gsize;
    // No status: a refused call, or one without scratch, does nothing.
    if (open_call(d.g > 0, [&] { gsize = scratch<std::int32_t>(extent(d.g)); }) != Opening::run) return;
    repair_groups(d.g, d.n, d.p_given, label, *fixgrp, gsize);
}

MVMIX_API void fit_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const std::int32_t* ncov,
                    const double* x, const double* wt, const double* dof, double* dofbest,
                    const std::int32_t* known, std::int32_t* label, double* taubest, double* llstart,
                    double* llbest, std::int32_t* istart, const std::int32_t* nstart, const double* tolrec,
                    double* tau, double* startflag, double* havebest, std::int32_t* ier,
                    const std::int32_t* fixnull) noexcept {
    const CallLock lock;
    const Dims d(*n, *p, *g);
    StartScratch s;
    // At least one start is required as well as one group; scratch is sized inside the callback,
    // before any work begins.
    if (!open_call(d.g > 0 && *nstart >= 1, ier, [&] { s.resize(d.n, d.g, d.p_given); })) return;
    // istart, llbest and havebest bind as references, so fit_start updates the caller's variables
    // directly, while nstart, ncov and fixnull are copies.
    const StartArgs a{.n = d.n,
                      .p = d.p_given,
                      .g = d.g,
                      .ncov = *ncov,
                      .x = d.n_by_p(x),
                      .wt = wt,
                      .known = known,
                      .label = label,
                      .dof = dof,
                      .tau = d.n_by_g(tau),
                      .nstart = *nstart,
                      .istart = *istart,
                      .llstart = llstart,
                      .startflag = startflag,
                      .llbest = *llbest,
                      .havebest = *havebest,
                      .dofbest = dofbest,
                      .taubest = d.n_by_g(taubest),
                      .tolrec = tolrec,
                      .fixnull = *fixnull};
    // Filled during the start and applied only after fit_start returns, still under the lock.
    SlotChanges changes;
    fit_start(a, Control::settings(), *ier, s, changes);
    Control::apply(changes);
}

}  // extern "C"
