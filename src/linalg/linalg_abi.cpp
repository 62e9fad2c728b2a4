// C-ABI adapters of the matrix kernels.
#include "base/boundary.hpp"
#include "linalg/linalg.hpp"
#include "mvmix.h"

using namespace mvmix;

extern "C" {

MVMIX_API void chola_(const double* a, const std::int32_t* m, double* u, std::int32_t* nullity,
                      std::int32_t* ifault, double* rmax, double* r, const double* eta) noexcept {
    factor_packed(a, *m, u, *nullity, *ifault, *rmax, r, *eta);
}

MVMIX_API void syminv_(const double* a, const std::int32_t* m, double* c, double* w,
                       std::int32_t* nullity, std::int32_t* ifault, double* rmax, double* factor,
                       const double* eta) noexcept {
    invert_packed(a, *m, c, w, *nullity, *ifault, *rmax, factor, *eta);
}

MVMIX_API void gdet_(const std::int32_t* p, const std::int32_t* g, const double* sigma,
                     double* sigmainv, double* dets, std::int32_t* ier,
                     std::int32_t* nullity) noexcept {
    const std::int32_t pp = *p, gg = *g;
    if (gg <= 0) {
        *nullity = 0;
        return;
    }
    InversionScratch s;
    if (!guarded([&] { s.resize(pp); })) {
        *ier = 1;
        return;
    }
    invert_components(pp, gg, Cube<const double>(sigma, gg, pp), Cube<double>(sigmainv, gg, pp), dets,
                      *ier, *nullity, s);
}

}  // extern "C"
