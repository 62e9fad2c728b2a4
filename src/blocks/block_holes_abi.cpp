// C-ABI adapters of the EM over blocks of rows with missing cells.
#include <algorithm>
#include <cstdint>

#include "base/adapter.hpp"
#include "blocks/block_holes.hpp"
#include "blocks/block_storage.hpp"
#include "family/codes.hpp"
#include "missing/holes.hpp"

using namespace mvmix;

extern "C" {

// Refusals come in a fixed order: arguments and extents, then shared storage, then the kind, so a
// call wrong in several ways reports the first of these.
MVMIX_API void mvbholes_(const double* x, const std::int32_t* m, const std::int32_t* p, const std::int32_t* g,
                         const std::int32_t* ncov, const double* mu, const double* sigma, const double* prop,
                         const double* wt, const std::int32_t* kind, double* sums, std::int32_t* where,
                         std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    const Dims d(*m, *p, *g);
    // A block may have no rows (m = 0), but p and g must be at least 1.
    const bool accepted = *m >= 0 && d.p_given >= 1 && d.g_given >= 1 && model_code_fits(*ncov, d.p_given) &&
                          (*kind == 0 || *kind == 1);
    bool alias = false;
    std::size_t nsums = 0;
    if (!open_call(accepted, ier, [&] {
            const std::size_t gp = extent(d.g, d.p), gpp = extent(d.g, d.p, d.p), ng = extent(d.g);
            // The same count as block_holes_sums_size, 2 + g + gp + gpp, built from checked
            // extents.
            nsums = extent_sum(extent_sum(2, ng), extent_sum(gp, gpp));
            // The engine's arrays for the block, sized before anything is read.
            (void)extent(d.n, d.p);
            (void)extent(d.n, d.g);
            alias = aliased({span(sums, nsums), span(where, 3)},
                            {span(x, extent(d.n, d.p)), span(mu, gp), span(sigma, gpp), span(prop, ng),
                             span(wt, extent(d.n))});
        }))
        return;
    if (alias) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    // kind 1 is a valid argument with a status of its own, returned before any row is read.
    if (*kind == 1) {
        *ier = MVMIX_FIT_MISSING_T;
        return;
    }
    BlockHolesFault fault;
    std::int32_t st = MVMIX_OK;
    Buffer<double> out;
    if (!guarded([&] {
            // The pass fills a scratch vector, so the caller's sums keep their old content when it
            // stops or throws.
            out = scratch<double>(nsums);
            st = block_holes_pass(d.n, d.p_given, d.g, *ncov, x, mu, sigma, prop, wt, out.data(), fault);
        })) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    where[0] = fault.row;
    where[1] = fault.column;
    where[2] = fault.component;
    // where is already set by now: it holds the position of a fault, or zeros after a complete
    // pass.
    if (st != MVMIX_OK) {
        *ier = st;
        return;
    }
    std::copy(out.begin(), out.end(), sums);
    // The copy is made first, so with this status the caller still receives the sums, non-finite
    // values included.
    if (!all_finite(sums, nsums)) *ier = MVMIX_ERR_NOT_FINITE;
}

// Expects the sums of all blocks already added element by element. The log-likelihood in the first
// element is not used here.
MVMIX_API void mvbholesparams_(const std::int32_t* p, const std::int32_t* g, const std::int32_t* ncov,
                               const double* sums, const double* mu0, const double* reg, double* mu, double* sigma,
                               double* prop, std::int32_t* ier) noexcept {
    const CallLock lock;
    *ier = MVMIX_OK;
    // No rows take part in this step, so the row count is 0.
    const Dims d(0, *p, *g);
    const bool accepted = d.p_given >= 1 && d.g_given >= 1 && model_code_fits(*ncov, d.p_given);
    bool alias = false;
    std::size_t gp = 0, gpp = 0;
    if (!open_call(accepted, ier, [&] {
            gp = extent(d.g, d.p);
            gpp = extent(d.g, d.p, d.p);
            const std::size_t nsums = extent_sum(extent_sum(2, extent(d.g)), extent_sum(gp, gpp));
            // mu may not share storage with mu0, so the caller needs a second array for the new
            // means.
            alias = aliased({span(mu, gp), span(sigma, gpp), span(prop, extent(d.g))},
                            {span(sums, nsums), span(mu0, gp), span(reg, extent(d.p))});
        }))
        return;
    if (alias) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    // The floor is read once its extent is known to be the caller's.
    const double* floor = nullptr;
    // floor stays null when every entry is 0; one positive entry, as in (0, 0.01, 0), passes the
    // whole array on. A negative, infinite or NaN entry is refused.
    if (!read_floor(reg, d.p_given, floor)) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    std::int32_t st = MVMIX_OK;
    // The results go straight into the caller's arrays, with no scratch copy as in mvbholes_, so
    // they count only when the status is MVMIX_OK.
    if (!guarded([&] { st = block_holes_parameters(d.p_given, d.g, *ncov, sums, mu0, floor, mu, sigma, prop); })) {
        *ier = MVMIX_ERR_ARGUMENT;
        return;
    }
    *ier = st;
    // Checked only after success, so that a status from the M-step is not overwritten.
    if (st == MVMIX_OK && !(all_finite(mu, gp) && all_finite(sigma, gpp) && all_finite(prop, extent(d.g))))
        *ier = MVMIX_ERR_NOT_FINITE;
}

}  // extern "C"
