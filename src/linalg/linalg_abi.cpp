// C-ABI adapters of the matrix kernels.
#include "base/adapter.hpp"
#include "linalg/linalg.hpp"

using namespace mvmix;

extern "C" {

MVMIX_API void chola_(const double* a, const std::int32_t* m, double* u, std::int32_t* nullity,
                      std::int32_t* ifault, double* rmax, double* r, const double* eta) noexcept {
    const CallLock lock;
    factor_packed(a, *m, u, *nullity, *ifault, *rmax, r, *eta);
}

// Both c and factor need m(m+1)/2 reals and w needs m, so m = 3 takes 6, 6 and 3. The results go
// straight into the caller's arrays.
MVMIX_API void syminv_(const double* a, const std::int32_t* m, double* c, double* w, std::int32_t* nullity,
                       std::int32_t* ifault, double* rmax, double* factor, const double* eta) noexcept {
    const CallLock lock;
    invert_packed(a, *m, c, w, *nullity, *ifault, *rmax, factor, *eta);
}

MVMIX_API void gdet_(const std::int32_t* p, const std::int32_t* g, const double* sigma, double* sigmainv,
                     double* dets, std::int32_t* ier, std::int32_t* nullity) noexcept {
    const CallLock lock;
    const Dims d(0, *p, *g);
    InversionScratch s;
    // The scratch is sized inside the callback, so running out of memory comes back as a value and
    // no exception has to cross this noexcept C boundary.
    switch (open_call(d.g > 0, [&] { s.resize(d.p_given); })) {
        case Opening::refused:
            // The kernel's own rule for g of 0 or less: nothing computed, no status.
            *nullity = 0;
            return;
        // This is the same code invert_packed gives for an order below 1, so ier alone cannot tell
        // the two apart. The nullity argument is not set on this path.
        case Opening::no_memory: *ier = MVMIX_ERR_ARGUMENT; return;
        case Opening::run: break;
    }
    invert_components(d.p_given, d.g, d.g_by_p_by_p(sigma), d.g_by_p_by_p(sigmainv), dets, *ier, *nullity, s);
}

}  // extern "C"
