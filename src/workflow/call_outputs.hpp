// What the routines of the interface write on the caller's arrays, shared by their units: the
// cleared info, a bad argument, the fitted model laid out for its own g, the scalars, the settings a
// fit used, and a call that ran out of memory.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/views.hpp"
#include "rules/estep_constants.hpp"
#include "workflow/workflow.hpp"

namespace mvmix::calls {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline void clear_info(std::int32_t* info, double* rinfo) {
    std::fill(info, info + MVMIX_NINFO, 0);
    std::fill(rinfo, rinfo + MVMIX_NRINFO, 0.0);
}

inline void bad_argument(std::int32_t* info, std::int32_t* ier, int argument, std::int32_t entry = 0,
                         std::int32_t row = 0) {
    info[MVMIX_INFO_ARGUMENT - 1] = argument;
    info[MVMIX_INFO_OPTION - 1] = entry;
    info[MVMIX_INFO_ROW - 1] = row;
    *ier = MVMIX_FIT_BAD_ARGUMENT;
}

// Copies the fitted model into arrays laid out for its own g, padding up to gmax components with 0.
inline void store_model(const FitOutcome& r, index_t n, index_t p, index_t g, index_t gmax, double* mu,
                        double* sigma, double* prop, double* tau, std::int32_t* label) {
    const std::size_t gp = extent(g, p), gpp = extent(g, p, p), ng = extent(n, g);
    std::copy(r.mu.begin(), r.mu.end(), mu);
    std::fill(mu + gp, mu + extent(gmax, p), 0.0);
    std::copy(r.sigma.begin(), r.sigma.end(), sigma);
    std::fill(sigma + gpp, sigma + extent(gmax, p, p), 0.0);
    std::copy(r.prop.begin(), r.prop.end(), prop);
    std::fill(prop + g, prop + gmax, 0.0);
    std::copy(r.tau.begin(), r.tau.end(), tau);
    std::fill(tau + ng, tau + extent(n, gmax), 0.0);
    std::copy(r.label.begin(), r.label.end(), label);
}

inline void store_scalars(const FitOutcome& r, double* loglik, double* aic, double* bic, std::int32_t* info,
                          double* rinfo, std::int32_t* ier) {
    *loglik = r.loglik;
    *aic = r.aic;
    *bic = r.bic;
    std::copy(r.info.begin(), r.info.end(), info);
    std::copy(r.rinfo.begin(), r.rinfo.end(), rinfo);
    *ier = r.status;
}

// What the fit used, beside what it found: the seed, the covariance floor and the largest degrees
// of freedom after the E-step's ceiling.
inline void store_settings(const FitProblem& f, const FitOptions& o, std::int32_t* info, double* rinfo) {
    info[MVMIX_INFO_SEED - 1] = f.seed;
    rinfo[MVMIX_RINFO_REG - 1] = o.reg;
    double dof = 0.0;
    if (f.dof)
        for (index_t i = 0; i < f.g; ++i) dof = std::fmax(dof, std::fmin(f.dof[i], kDofCeiling));
    rinfo[MVMIX_RINFO_DOF - 1] = dof;
}

// Writes the outcome of a call that ran out of memory.
inline void no_memory(std::int32_t* info, double* rinfo, std::int32_t* ier) {
    clear_info(info, rinfo);
    *ier = MVMIX_FIT_BAD_ARGUMENT;
}

}  // namespace mvmix::calls
