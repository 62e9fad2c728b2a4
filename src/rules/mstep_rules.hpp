// The rules of the M-step and of the weighted moments, each stated once as a small scalar function:
// when t weights are formed and what they are, when a component is empty, the proportions, the
// means' and covariances' divisions and the held first component.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mvmix.h"

namespace mvmix {

// t weights are formed only for t components and a tflag of exactly 1.0 (NaN included, any other
// value gives the normal-mixture M-step).
inline bool forms_t_weights(bool t_components, double tflag) { return t_components && tflag == 1.0; }

// The t weight of an observation at squared distance d from a component with nu degrees of freedom,
// p variables entering as a real. Without t weights every weight is 1.0.
inline double t_weight(double p, double nu, double d) { return (p + nu) / (nu + d); }
inline constexpr double kUnitWeight = 1.0;

// A component whose sum of tau * uwt is exactly 0 (a NaN sum is not) stops the M-step with
// MVMIX_ERR_EMPTY_COMPONENT before anything but the weights and the earlier proportions is written.
inline bool empty_component(double sumtu) { return sumtu == 0.0; }

inline double proportion(double sumtau, double sumwt) { return sumtau / sumwt; }

// fixnull = 1 holds component 1 at mean 0 and identity covariance.
inline bool held_component(std::ptrdiff_t i, std::int32_t fixnull) { return i == 1 && fixnull == 1; }
inline constexpr double kHeldMean = 0.0;
inline double held_covariance(std::ptrdiff_t r, std::ptrdiff_t c) { return r == c ? 1.0 : 0.0; }

// A component's mean is its mean sum divided by its sum of tau * uwt (of tau alone without extra
// weights); the held component's mean is 0.
inline double component_mean(double sum, double sumtu, bool held) { return held ? kHeldMean : sum / sumtu; }

// A covariance element is its weighted sum divided by the component's plain sum of tau.
inline double component_covariance(double sum, double sumtau) { return sum / sumtau; }

}  // namespace mvmix
