// C-ABI adapters of the EM over blocks of rows.
#include <cmath>

#include "base/adapter.hpp"
#include "base/threads.hpp"
#include "blocks/blocks.hpp"

using namespace mvmix;

namespace {

bool valid_kind(std::int32_t kind) { return kind == 0 || kind == 1; }

// A covariance floor of p entries, each finite and 0 or more; all 0 is no floor (null).
bool read_floor(const double* reg, std::int32_t p, const double*& floor) {
    floor = nullptr;
    for (std::int32_t k = 0; k < p; ++k) {
        if (!(reg[k] >= 0.0) || !std::isfinite(reg[k])) return false;
        if (reg[k] != 0.0) floor = reg;
    }
    return true;
}

}  // namespace

extern "C" {

MVMIX_API void mvbestep_(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                         const double* mu, const double* sigmainv, const double* dets, const double* prop,
                         const double* dof, const double* wt, const std::int32_t* kind,
                         const std::int32_t* nthreads, double* tau, double* uwt, double* sums,
                         std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(*m, *p, *g);
    const ThreadCountScope threads(*nthreads);
    BlockEStepScratch s;
    const bool accepted = *m >= 0 && d.p_given >= 1 && d.g_given >= 1 && valid_kind(*kind);
    if (!open_call(accepted, ier, [&] { s.resize(d.n, d.g, d.p_given); })) return;
    const BlockKind k = *kind == 1 ? BlockKind::t : BlockKind::normal;
    const BlockEStepArgs a{.m = d.n,
                           .p = d.p_given,
                           .g = d.g,
                           .kind = k,
                           .x = d.n_by_p(x),
                           .model = model_of(d.g, d.p, mu, nullptr, sigmainv, dets, prop, dof),
                           .wt = wt,
                           .tau = d.n_by_g(tau),
                           .uwt = d.n_by_g(uwt),
                           .sums = sums};
    if (!guarded([&] { block_e_step(a, *ier, s); })) *ier = MVMIX_ERR_ARGUMENT;
}

MVMIX_API void mvbcov_(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                       const double* tau, const double* uwt, const std::int32_t* kind, const double* mu,
                       const std::int32_t* nthreads, double* covs, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(*m, *p, *g);
    const ThreadCountScope threads(*nthreads);
    BlockCovarianceScratch s;
    const bool accepted = *m >= 0 && d.p_given >= 1 && d.g_given >= 1 && valid_kind(*kind);
    if (!open_call(accepted, ier, [&] {
            s.resize(d.g, d.p_given);
            (void)extent(d.g, d.p, d.p);
        }))
        return;
    const Matrix<const double> w = d.n_by_g(uwt);
    block_covariance_sums(d.n, d.p_given, d.g, d.n_by_p(x), d.n_by_g(tau), *kind == 1 ? &w : nullptr, mu,
                          d.g_by_p_by_p(covs), s);
}

MVMIX_API void mvbmeans_(const std::int32_t* p, const std::int32_t* g, const double* sums,
                         const std::int32_t* fixnull, double* mu, double* prop, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(0, *p, *g);
    if (!open_call(d.p_given >= 1 && d.g_given >= 1, ier,
                   [&] { (void)extent_sum(extent(d.g, d.p), extent_sum(extent(d.g, 2), 2)); }))
        return;
    block_means(d.p_given, d.g, sums, *fixnull, d.g_by_p(mu), prop, *ier);
}

MVMIX_API void mvbparams_(const std::int32_t* p, const std::int32_t* g, const std::int32_t* ncov,
                          const double* sums, const double* covs, const std::int32_t* fixnull, const double* reg,
                          double* sigma, double* sigmainv, double* dets, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(0, *p, *g);
    const bool sizes = d.p_given >= 1 && d.g_given >= 1 && *ncov >= 1 && *ncov <= 4;
    InversionScratch s;
    if (!open_call(sizes, ier, [&] {
            (void)extent(d.g, d.p, d.p);
            s.resize(d.p_given);
        }))
        return;
    // The floor is read once its extent is known to be the caller's.
    const double* floor = nullptr;
    if (!read_floor(reg, d.p_given, floor)) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    block_parameters(d.p_given, d.g, *ncov, sums, d.g_by_p_by_p(covs), *fixnull, floor, d.g_by_p_by_p(sigma),
                     d.g_by_p_by_p(sigmainv), dets, *ier, s);
}

MVMIX_API void mvbstop_(const std::int32_t* iter, const double* tol, const std::int32_t* limit,
                        const std::int32_t* aitken, double* llhist, double* linf, double* ratio, std::int32_t* stop,
                        double* loglik, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    if (*iter < 1 || *iter > kMaxIterations || (*aitken != 0 && *aitken != 1)) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    const BlockStop r =
        block_stop(*iter, *tol, iteration_limit(static_cast<double>(*limit)), *aitken == 1, llhist, linf, *ratio);
    *stop = r.stop;
    *loglik = r.loglik;
}

}  // extern "C"
