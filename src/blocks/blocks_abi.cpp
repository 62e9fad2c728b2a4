// C-ABI adapters of the EM over blocks of rows.
#include <cmath>
#include <cstdint>

#include "base/adapter.hpp"
#include "base/threads.hpp"
#include "blocks/block_storage.hpp"
#include "blocks/blocks.hpp"
#include "family/codes.hpp"

using namespace mvmix;

namespace {

// Flags and kinds are matched exactly: a 2 is refused, not taken as true.
bool valid_kind(std::int32_t kind) { return kind == 0 || kind == 1; }
bool valid_flag(std::int32_t flag) { return flag == 0 || flag == 1; }

// mvbestep_ and mvbestepx_: the E-step of a block with the log densities of mode (the caller holds
// the call lock).
void block_estep_call(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                      const double* mu, const double* sigmainv, const double* dets, const double* prop,
                      const double* dof, const double* wt, const std::int32_t* kind, const std::int32_t* nthreads,
                      double* tau, double* uwt, double* sums, std::int32_t* ier, EStepMode mode) noexcept {
    *ier = MVMIX_OK;
    const Dims d(*m, *p, *g);
    // The thread count holds until this function returns, so it covers the E-step and the first
    // pass.
    const ThreadCountScope threads(*nthreads);
    BlockEStepScratch s;
    // An empty block (m = 0) is accepted and adds zero weight to the totals; p and g must be at
    // least 1.
    const bool accepted = *m >= 0 && d.p_given >= 1 && d.g_given >= 1 && valid_kind(*kind);
    bool alias = false;
    std::size_t nsums = 0;
    // Sizing and the overlap test run inside open_call, whose false result ends the call. The
    // overlap is carried out in alias and answered below.
    if (!open_call(accepted, ier, [&] {
            s.resize(d.n, d.g, d.p_given);
            const std::size_t mg = extent(d.n, d.g), gp = extent(d.g, d.p), ng = extent(d.g);
            // The length of sums as 2 + 2g + gp, built with the extent functions instead of plain
            // products; g = 2 and p = 3 give 2 + 4 + 6 = 12.
            nsums = extent_sum(extent_sum(2, extent(d.g, 2)), gp);
            const bool t = *kind == 1;
            // The first list holds the arrays written, the second those read. For normal
            // components uwt and dof count as length 0, since neither array is used then.
            alias = aliased({span(tau, mg), span(uwt, t ? mg : 0), span(sums, nsums)},
                            {span(x, extent(d.n, d.p)), span(mu, gp), span(sigmainv, extent(d.g, d.p, d.p)),
                             span(dets, ng), span(prop, ng), span(dof, t ? ng : 0), span(wt, extent(d.n))});
        }))
        return;
    // Refused before tau, uwt or sums is touched; an output lying over an input would change
    // values still to be read.
    if (alias) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    const BlockKind k = *kind == 1 ? BlockKind::t : BlockKind::normal;
    // The covariance matrices are passed as null because the E-step works from their inverses and
    // determinants.
    const BlockEStepArgs a{.m = d.n,
                           .p = d.p_given,
                           .g = d.g,
                           .kind = k,
                           .x = d.n_by_p(x),
                           .model = model_of(d.g, d.p, mu, nullptr, sigmainv, dets, prop, dof),
                           .wt = wt,
                           .tau = d.n_by_g(tau),
                           .uwt = d.n_by_g(uwt),
                           .sums = sums,
                           .mode = mode};
    // This function is noexcept, so an exception leaving it would end the program; a false from
    // guarded becomes a status instead.
    if (!guarded([&] { block_e_step(a, *ier, s); })) *ier = MVMIX_ERR_ARGUMENT;
    // After a positive E-step status sums was never written, so it is not inspected. A non-finite
    // sum replaces a warning, because it would spoil the total over all blocks.
    if (*ier <= 0 && !all_finite(sums, nsums)) *ier = MVMIX_ERR_NOT_FINITE;
}

}  // namespace

extern "C" {

MVMIX_API void mvbestep_(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                         const double* mu, const double* sigmainv, const double* dets, const double* prop,
                         const double* dof, const double* wt, const std::int32_t* kind,
                         const std::int32_t* nthreads, double* tau, double* uwt, double* sums,
                         std::int32_t* ier) noexcept {
    // Taken here because block_estep_call expects the lock to be held already; it lasts until the
    // call returns.
    const CallLock lock;
    block_estep_call(x, m, p, g, mu, sigmainv, dets, prop, dof, wt, kind, nthreads, tau, uwt, sums, ier,
                     EStepMode::floored);
}

MVMIX_API void mvbestepx_(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                          const double* mu, const double* sigmainv, const double* dets, const double* prop,
                          const double* dof, const double* wt, const std::int32_t* kind, const std::int32_t* floor,
                          const std::int32_t* nthreads, double* tau, double* uwt, double* sums,
                          std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    // The flag is checked before the shared routine runs, which only sees the resulting mode: 1
    // gives floored, 0 gives exact.
    if (!valid_flag(*floor)) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    block_estep_call(x, m, p, g, mu, sigmainv, dets, prop, dof, wt, kind, nthreads, tau, uwt, sums, ier,
                     *floor == 1 ? EStepMode::floored : EStepMode::exact);
}

// Needs the tau, and for t components the uwt, that the E-step left for the same rows, with mu
// taken from the sums of all blocks. Means of one block alone would give sums that can't be added
// to the others.
MVMIX_API void mvbcov_(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                       const double* tau, const double* uwt, const std::int32_t* kind, const double* mu,
                       const std::int32_t* nthreads, double* covs, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(*m, *p, *g);
    const ThreadCountScope threads(*nthreads);
    BlockCovarianceScratch s;
    // With m = 0 the block still takes part, its sums running over no rows.
    const bool accepted = *m >= 0 && d.p_given >= 1 && d.g_given >= 1 && valid_kind(*kind);
    bool alias = false;
    std::size_t ncovs = 0;
    if (!open_call(accepted, ier, [&] {
            s.resize(d.g, d.p_given);
            ncovs = extent(d.g, d.p, d.p);
            const std::size_t mg = extent(d.n, d.g);
            // covs is the only array written, so it alone is tested against the inputs; uwt counts
            // only for t components.
            alias = aliased({span(covs, ncovs)}, {span(x, extent(d.n, d.p)), span(tau, mg),
                                                  span(uwt, *kind == 1 ? mg : 0), span(mu, extent(d.g, d.p))});
        }))
        return;
    if (alias) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    // The view is formed for either kind, but its address is passed only for t components; null
    // tells the pass to weight by tau alone.
    const Matrix<const double> w = d.n_by_g(uwt);
    block_covariance_sums(d.n, d.p_given, d.g, d.n_by_p(x), d.n_by_g(tau), *kind == 1 ? &w : nullptr, mu,
                          d.g_by_p_by_p(covs), s);
    // Checked over all g * p * p entries, both triangles included.
    if (!all_finite(covs, ncovs)) *ier = MVMIX_ERR_NOT_FINITE;
}

MVMIX_API void mvbmeans_(const std::int32_t* p, const std::int32_t* g, const double* sums,
                         const std::int32_t* fixnull, double* mu, double* prop, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    // No rows are read here, so the row count is 0 and only p and g set the extents.
    const Dims d(0, *p, *g);
    bool alias = false;
    if (!open_call(d.p_given >= 1 && d.g_given >= 1 && valid_flag(*fixnull), ier, [&] {
            // Must match the length the E-step adapters use for sums; the terms are only added in
            // another order.
            const std::size_t nsums = extent_sum(extent(d.g, d.p), extent_sum(extent(d.g, 2), 2));
            alias = aliased({span(mu, extent(d.g, d.p)), span(prop, extent(d.g))}, {span(sums, nsums)});
        }))
        return;
    if (alias) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    // A false from block_means skips the finite check, so the empty-component status is kept and
    // mu and prop, which may be only partly filled, are not inspected.
    if (block_means(d.p_given, d.g, sums, *fixnull, d.g_by_p(mu), prop, *ier) &&
        !(all_finite(mu, extent(d.g, d.p)) && all_finite(prop, extent(d.g))))
        *ier = MVMIX_ERR_NOT_FINITE;
}

// Takes the first-pass and second-pass sums after they have been added over the blocks; the sums
// vector must be the one whose means the second pass used.
MVMIX_API void mvbparams_(const std::int32_t* p, const std::int32_t* g, const std::int32_t* ncov,
                          const double* sums, const double* covs, const std::int32_t* fixnull, const double* reg,
                          double* sigma, double* sigmainv, double* dets, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(0, *p, *g);
    // The workflow's model codes: the family's models apply to their number of variables and hold
    // no component.
    const bool sizes = d.p_given >= 1 && d.g_given >= 1 && model_code_fits(*ncov, d.p_given) &&
                       valid_flag(*fixnull) && !(family_step(*ncov) && *fixnull != 0);
    InversionScratch s;
    family::MStepScratch fs;
    bool alias = false;
    std::size_t gpp = 0;
    if (!open_call(sizes, ier, [&] {
            gpp = extent(d.g, d.p, d.p);
            s.resize(d.p_given);
            // The family's scratch is sized only for the codes that use it; for other models fs
            // stays as constructed and is passed along unused.
            if (family_step(*ncov)) fs.resize(d.p_given, d.g);
            const std::size_t nsums = extent_sum(extent(d.g, d.p), extent_sum(extent(d.g, 2), 2));
            // sigma, sigmainv and dets must be apart from each other as well as from the inputs,
            // since each is written while others are still read.
            alias = aliased({span(sigma, gpp), span(sigmainv, gpp), span(dets, extent(d.g))},
                            {span(sums, nsums), span(covs, gpp), span(reg, extent(d.p))});
        }))
        return;
    if (alias) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    // The floor is read once its extent is known to be the caller's.
    const double* floor = nullptr;
    // floor stays null unless read_floor sets it, and null means that no floor is added.
    if (!read_floor(reg, d.p_given, floor)) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    block_parameters(d.p_given, d.g, *ncov, sums, d.g_by_p_by_p(covs), *fixnull, floor, d.g_by_p_by_p(sigma),
                     d.g_by_p_by_p(sigmainv), dets, *ier, s, fs);
    // A positive status of the inversion says more than the values it left.
    if ((*ier == MVMIX_OK || *ier == MVMIX_ERR_RANK) &&
        !(all_finite(sigma, gpp) && all_finite(sigmainv, gpp) && all_finite(dets, extent(d.g))))
        *ier = MVMIX_ERR_NOT_FINITE;
}

// The host calls this once for each iteration, in order, with the same llhist, linf and ratio,
// since the rules look back at earlier entries and carry ratio forward.
MVMIX_API void mvbstop_(const std::int32_t* iter, const double* tol, const std::int32_t* limit,
                        const std::int32_t* aitken, double* llhist, double* linf, double* ratio,
                        std::int32_t* stop, double* loglik, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    // iter is bounded before it indexes the histories, and both are taken to be kMaxIterations
    // long whatever the limit is.
    if (*iter < 1 || *iter > kMaxIterations || (*aitken != 0 && *aitken != 1) ||
        aliased({span(llhist, kMaxIterations), span(linf, kMaxIterations), span(ratio, 1)}, {})) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    // The limit is clamped to 1..1000: 5000 acts as 1000, and 0 acts as 1, which stops at the
    // first iteration.
    const BlockStop r =
        block_stop(*iter, *tol, iteration_limit(static_cast<double>(*limit)), *aitken == 1, llhist, linf, *ratio);
    *stop = r.stop;
    *loglik = r.loglik;
    // Tested after the decision, so it sees an Aitken estimate that replaced the entry; stop and
    // loglik are written even when this status is set.
    if (!std::isfinite(llhist[*iter - 1])) *ier = MVMIX_ERR_NOT_FINITE;
}

}  // extern "C"
