// The rules of the E-step, each stated once as a small scalar function: which components take part
// in an observation's mixture density, what a classified observation receives, what an observation
// of zero density receives, and the status each rule raises. The set-up of the E-step and the
// scalar fix-ups of every kernel set call them; the vector lanes only do the arithmetic of the
// posteriors and sums that these rules leave to them.
//
// Internal linkage on purpose: the per-instruction-set kernel units include this header, and an
// inline function with external linkage compiled in the AVX2 unit could be the one copy the linker
// keeps for every caller, on processors without AVX2 too (tests/layout/isa_units_test.sh checks
// that unit for such symbols).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "mvmix.h"
#include "rules/estep_constants.hpp"

namespace mvmix {
namespace {

// A determinant exactly 0 stops the E-step before anything is written; a NaN one passes.
inline bool singular_determinant(double det) { return det == 0.0; }

// t components: degrees of freedom above the ceiling are lowered to it in the caller's array, with
// a warning. A value at the ceiling (or NaN) stays.
inline void lower_to_dof_ceiling(double& dof, std::int32_t& ier) {
    if (dof > kDofCeiling) {
        dof = kDofCeiling;
        ier = MVMIX_WARN_DOF_CEILING;
    }
}

// Log density of a t component at squared distance d: the part that does not depend on the
// distance (t_const), less (p + nu) / 2 (t_exponent) times log(d / nu + 1). No distance limit. In
// two halves for the kernels that take the logs of a whole row at once: the argument of the log,
// and the log density from that log.
inline double t_log_argument(double d, double nu) { return d / nu + 1.0; }
inline double t_log_density_of_log(double log_argument, double t_const, double t_exponent) {
    return t_const - t_exponent * log_argument;
}
inline double t_log_density(double d, double nu, double t_const, double t_exponent) {
    return t_log_density_of_log(std::log(t_log_argument(d, nu)), t_const, t_exponent);
}

// A component takes part in the floored maximum M and the sum S of an unclassified observation
// only when its proportion is strictly above the threshold.
inline bool in_mixture(double prop) { return prop > kThreshold; }

// A component whose proportion is strictly below the threshold is left out: its posterior is
// exactly 0, not multiplied by the weight.
inline bool left_out(double prop) { return prop < kThreshold; }
inline constexpr double kLeftOutPosterior = 0.0;

// A proportion equal to the threshold (or NaN) is neither: the component is left out of M and S
// but still receives a posterior computed from them.
inline bool at_threshold(double prop) { return !in_mixture(prop) && !left_out(prop); }
inline double threshold_posterior(double log_prop, double lf, double m, double s, double wt) {
    return (std::exp(log_prop + lf - m) / s) * wt;
}

// Observation j is classified when partial classification is on and known(j) names a component
// 1..g; any other value (negative, 0, above g) leaves it unclassified.
inline bool classified(std::int32_t k, std::ptrdiff_t g) { return k >= 1 && k <= g; }

// A classified observation's posterior: its weight for its component k, 0 for the others, as every
// computed posterior is multiplied by the observation's weight (so that the proportions, sums of
// posteriors over the total weight, still sum to 1 with weights other than 1).
inline double classified_posterior(std::ptrdiff_t i, std::int32_t k, double wt) { return i == k ? wt : 0.0; }

// A classified observation's term of the log-likelihood: (log prop(k) + lf(k)) * wt(j) when both
// exp(lf(k)) and prop(k) are above the threshold; otherwise it adds nothing, written +0 (the running
// sum starts at +0 and is never -0, so adding +0 leaves it unchanged).
inline double classified_term(double lf, double prop, double log_prop, double wt) {
    return (std::exp(lf) > kThreshold && in_mixture(prop)) ? (log_prop + lf) * wt : 0.0;
}

// An unclassified observation whose sum S is exactly 0 (every component left out, or every shifted
// term underflowed) has a zero density: its posterior row is 0, it adds nothing to the
// log-likelihood, its log mixture density is not stored, and the call reports a warning. A NaN sum
// is not zero: it reaches the posteriors and the log-likelihood.
inline bool zero_density(double s) { return s == 0.0; }
inline constexpr double kZeroDensityPosterior = 0.0;
inline constexpr double kNoTerm = 0.0;
inline void report_zero_density(std::int32_t& ier) { ier = MVMIX_WARN_ZERO_DENSITY; }

// log(S) + M, the log mixture density, is stored only for a positive sum.
inline bool stores_mixture_density(double s) { return s > 0.0; }

// The exact log densities (the fitting workflow's E-step): a normal component's log density is the
// full formula at every distance, and the maximum M starts at -infinity, so that it is the largest
// term log(prop) + lf of the components in the mixture (a NaN term never replaces it). When no term
// is above -infinity (every distance overflowed, or no component is in the mixture), M reads 0
// instead: every shifted term is then -infinity, its exponential 0, and S = 0 gives the row a zero
// density as above. (A NaN term still makes S NaN, whatever M is.)
inline constexpr double kExactMaximumStart = -std::numeric_limits<double>::infinity();
inline constexpr double kNoDistanceLimit = std::numeric_limits<double>::infinity();
inline double exact_maximum(double m) { return m == kExactMaximumStart ? 0.0 : m; }

}  // namespace
}  // namespace mvmix
