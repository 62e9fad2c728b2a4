// C-ABI adapters of the EM steps.
#include "base/boundary.hpp"
#include "steps/steps.hpp"
#include "mvmix.h"

using namespace mvmix;

extern "C" {

MVMIX_API double gammln_(const double* xx) noexcept { return log_gamma(*xx); }

MVMIX_API void estep_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                      const double* mu, const double* sigmainv, const double* prop, double* dens,
                      const double* wt, double* tau, double* dof, const std::int32_t* known,
                      const double* dets, double* llhist, const std::int32_t* iter, double* dist,
                      std::int32_t* ier) noexcept {
    const index_t nn = idx(*n) > 0 ? idx(*n) : 0, pp = *p, gg = *g;
    if (gg <= 0 || *iter < 1) {
        *ier = 1;
        return;
    }
    EStepScratch s;
    if (!guarded([&] { s.resize(gg); })) {
        *ier = 1;
        return;
    }
    const index_t pc = pp > 0 ? pp : 0;
    const EStepArgs a{nn,
                      *p,
                      gg,
                      Matrix<const double>(x, nn, pc, nn > 0 ? nn : 1),
                      Matrix<const double>(mu, gg, pc),
                      Cube<const double>(sigmainv, gg, pc),
                      prop,
                      Matrix<double>(dens, nn, gg + 1, nn > 0 ? nn : 1),
                      wt,
                      Matrix<double>(tau, nn, gg, nn > 0 ? nn : 1),
                      dof,
                      known,
                      dets,
                      llhist + (*iter - 1),
                      Matrix<double>(dist, nn, gg, nn > 0 ? nn : 1)};
    e_step(a, *ier, s);
}

MVMIX_API void lcal_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                     const double* tau, double* mu, const double* sumtau, const double* sumtu,
                     double* sigma, const double* uwt, const std::int32_t* fixnull) noexcept {
    const index_t nn = idx(*n) > 0 ? idx(*n) : 0, gg = *g;
    const index_t pc = *p > 0 ? idx(*p) : 0;
    if (gg <= 0) return;
    Buffer<double> acc;
    if (!guarded([&] { acc = scratch<double>(extent_sum(packed_extent(pc), extent(pc))); }))
        return;
    const index_t ld = nn > 0 ? nn : 1;
    const Matrix<const double> u(uwt, nn, gg, ld);
    weighted_moments(nn, *p, gg, Matrix<const double>(x, nn, pc, ld), Matrix<const double>(tau, nn, gg, ld),
                     Matrix<double>(mu, gg, pc), sumtau, sumtu, Cube<double>(sigma, gg, pc), &u, *fixnull,
                     acc);
}

MVMIX_API void mstep_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                      const std::int32_t* ncov, const double* x, double* sigma, double* sigmainv,
                      double* dets, double* mu, const double* sumwt, double* prop, const double* tau,
                      const double* dof, const double* dist, const double* tflag, double* uwt,
                      std::int32_t* ier, const std::int32_t* fixnull) noexcept {
    const index_t nn = idx(*n) > 0 ? idx(*n) : 0, gg = *g;
    const index_t pc = *p > 0 ? idx(*p) : 0;
    if (gg <= 0) {
        *ier = 1;
        return;
    }
    MStepScratch s;
    if (!guarded([&] { s.resize(gg, *p); })) {
        *ier = 1;
        return;
    }
    const index_t ld = nn > 0 ? nn : 1;
    const MStepArgs a{nn,
                      *p,
                      gg,
                      *ncov,
                      Matrix<const double>(x, nn, pc, ld),
                      Cube<double>(sigma, gg, pc),
                      Cube<double>(sigmainv, gg, pc),
                      dets,
                      Matrix<double>(mu, gg, pc),
                      *sumwt,
                      prop,
                      Matrix<const double>(tau, nn, gg, ld),
                      dof,
                      Matrix<const double>(dist, nn, gg, ld),
                      *tflag,
                      Matrix<double>(uwt, nn, gg, ld),
                      *fixnull};
    m_step(a, *ier, s);
}

MVMIX_API void estimates_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                          const double* x, std::int32_t* label, const double* wt, const std::int32_t* ncov,
                          double* mu, double* sigmainv, double* sigma, double* dets, double* prop,
                          const std::int32_t* known, std::int32_t* ier, const std::int32_t* fixnull) noexcept {
    const index_t nn = idx(*n) > 0 ? idx(*n) : 0, gg = *g;
    const index_t pc = *p > 0 ? idx(*p) : 0;
    if (gg <= 0) {
        *ier = 1;
        return;
    }
    EstimatesScratch s;
    if (!guarded([&] { s.resize(nn, gg, *p); })) {
        *ier = 1;
        return;
    }
    const EstimatesArgs a{nn,
                          *p,
                          gg,
                          Matrix<const double>(x, nn, pc, nn > 0 ? nn : 1),
                          label,
                          wt,
                          *ncov,
                          Matrix<double>(mu, gg, pc),
                          Cube<double>(sigmainv, gg, pc),
                          Cube<double>(sigma, gg, pc),
                          dets,
                          prop,
                          known,
                          *fixnull};
    estimates_from_grouping(a, *ier, s);
}

}  // extern "C"
