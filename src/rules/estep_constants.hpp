// The constants of the E-step, and nothing else: plain values that every unit may include, the
// per-instruction-set kernel units among them.
#pragma once

namespace mvmix {

// pi rounded to single precision, and twice that value (exact): the normal and t log densities.
inline constexpr double kPi = 3.1415927410125732;
inline constexpr double kTwoPi = 6.2831854820251465;
// Normal components: a distance beyond the limit gets the floor as its log density; the floor also
// starts the running maximum of every observation, so that maximum is never below it.
inline constexpr double kDistanceLimit = 175.0;
inline constexpr double kLogDensityFloor = -175.0;
// Degrees of freedom of t components are lowered to this ceiling.
inline constexpr double kDofCeiling = 300.0;
// 1e-30 rounded to single precision: proportions and densities at or below it are left out.
inline constexpr double kThreshold = 1.0000000031710769e-30;

}  // namespace mvmix
