// C-ABI adapters of the random-start fit and the grouping repair.
#include "base/boundary.hpp"
#include "mvmix.h"
#include "starts/starts.hpp"

using namespace mvmix;

extern "C" {

MVMIX_API void swap_(std::int32_t* label, std::int32_t* gsize, const std::int32_t* n, const std::int32_t* p,
                     const std::int32_t* g, const std::int32_t* kgrp) noexcept {
    if (*g <= 0) return;
    move_to_group(label, gsize, *n > 0 ? idx(*n) : 0, *p, *g, *kgrp);
}

MVMIX_API void check_(const std::int32_t* g, const std::int32_t* n, const std::int32_t* p, std::int32_t* label,
                      double* fixgrp) noexcept {
    const index_t gg = *g;
    if (gg <= 0) return;
    Buffer<std::int32_t> gsize;
    if (!guarded([&] { gsize = scratch<std::int32_t>(extent(gg)); })) return;
    repair_groups(gg, *n > 0 ? idx(*n) : 0, *p, label, *fixgrp, gsize);
}

MVMIX_API void fit_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const std::int32_t* ncov,
                    const double* x, const double* wt, const double* dof, double* dofbest,
                    const std::int32_t* known, std::int32_t* label, double* taubest, double* llstart,
                    double* llbest, std::int32_t* istart, const std::int32_t* nstart, const double* tolrec,
                    double* tau, double* startflag, double* havebest, std::int32_t* ier,
                    const std::int32_t* fixnull) noexcept {
    const index_t nn = *n > 0 ? idx(*n) : 0, gg = *g;
    if (gg <= 0 || *nstart < 1) {
        *ier = 1;
        return;
    }
    StartScratch s;
    if (!guarded([&] { s.resize(nn, gg, *p); })) {
        *ier = 1;
        return;
    }
    const index_t pc = *p > 0 ? idx(*p) : 0;
    const index_t ld = nn > 0 ? nn : 1;
    const StartArgs a{nn,      *p,     gg,       *ncov,   Matrix<const double>(x, nn, pc, ld),
                      wt,      dof,    dofbest,  known,   label,
                      Matrix<double>(taubest, nn, gg, ld), llstart, *llbest, *istart, *nstart,
                      tolrec,  Matrix<double>(tau, nn, gg, ld), startflag, *havebest, *fixnull};
    fit_start(a, *ier, s);
}

}  // extern "C"
