// C-ABI adapter of the information criteria.
#include "base/adapter.hpp"
#include "criteria/criteria.hpp"

extern "C" MVMIX_API void criteria_(const std::int32_t* g, const double* loglik, const std::int32_t* n,
                                    const std::int32_t* p, const std::int32_t* ncov, double* aic, double* bic,
                                    double* awe) noexcept {
    const mvmix::CallLock lock;
    // With g = 2, p = 3 and ncov = 2 the count is 6 + 2 + 12 - 1 = 19, so aic adds 38 to -2
    // loglik.
    const mvmix::Criteria c = mvmix::information_criteria(*g, *loglik, *n, *p, *ncov);
    *aic = c.aic;
    *bic = c.bic;
    *awe = c.awe;
}
