// C-ABI adapters of the fitting workflow's rules that a host running its own EM (over blocks of
// rows, say) applies to its result: the parameter count and criteria, the screening of collapsed
// components and the warning of the distance floor. One rule, the library's, for every host.
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/adapter.hpp"
#include "family/codes.hpp"
#include "workflow/workflow.hpp"

using namespace mvmix;

extern "C" {

MVMIX_API void mvncriteria_(const std::int32_t* g, const std::int32_t* p, const std::int32_t* ncov,
                            const std::int32_t* fixnull, const double* loglik, const double* n, double* k,
                            double* aic, double* bic, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    try {
        const bool accepted = *g >= 1 && *p >= 1 && model_code_fits(*ncov, *p) &&
                              (*fixnull == 0 || *fixnull == 1) && !(*fixnull == 1 && family_step(*ncov)) &&
                              std::isfinite(*n) && *n >= 1.0 && *n == std::floor(*n);
        if (!accepted) {
            *ier = MVMIX_ERR_ARGUMENT;
            return;
        }
        const double count = fit_parameter_count(*g, *p, *ncov, *fixnull == 1);
        // log n rounded to single precision, as criteria_ forms it (for any n, not only 32-bit ones).
        const double logn = static_cast<double>(static_cast<float>(std::log(*n)));
        *k = count;
        *aic = -2.0 * *loglik + 2.0 * count;
        *bic = -2.0 * *loglik + count * logn;
    } catch (...) {
        *ier = MVMIX_ERR_ARGUMENT;
    }
}

MVMIX_API void mvbscreen_(const std::int32_t* p, const std::int32_t* g, const std::int32_t* ncov,
                          const double* sigma, const double* prop, const double* scale, const double* rows,
                          const std::int32_t* fixnull, const double* reg, std::int32_t* component,
                          std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    try {
        const bool accepted = *g >= 1 && *p >= 1 && model_code_fits(*ncov, *p) &&
                              (*fixnull == 0 || *fixnull == 1) && std::isfinite(*rows) && *rows >= 0.0 &&
                              !(*reg < 0.0) && !std::isnan(*reg);
        if (!accepted) {
            *ier = MVMIX_ERR_ARGUMENT;
            return;
        }
        const Dims d(0, *p, *g);
        std::vector<double> work(extent(2 * static_cast<std::int64_t>(*p), *p));
        const ScreenArgs a{*p,    d.g,           *ncov,     Cube<const double>(sigma, d.g, *p), prop, scale,
                           *rows, *fixnull == 1, *reg > 0.0};
        *component = static_cast<std::int32_t>(first_collapsed(a, work.data()));
    } catch (...) {
        *ier = MVMIX_ERR_ARGUMENT;
    }
}

MVMIX_API void mvbfloor_(const double* loglik, const double* exact, std::int32_t* status) noexcept {
    const CallLock lock;
    *status = floor_changed(*loglik, *exact) ? MVMIX_FIT_WARN_FLOOR : MVMIX_FIT_OK;
}

}  // extern "C"
