// A self-contained SVG scatter plot of two fitted variables: the observations coloured by their
// fitted component, each component's mean marked with a cross and its 95% ellipse drawn from the
// 2 by 2 block of its covariance matrix.
#pragma once

#include <string>

#include "dataset.hpp"
#include "search.hpp"

namespace mvmix_fit {

// 0.95 quantile of the chi-square distribution with 2 degrees of freedom, -2 log(0.05).
inline constexpr double kChiSquare2Dof95 = 5.991464547107979;

// The SVG document for variables vx and vy (1-based among the fitted variables). A plot whose
// coordinates cannot be represented throws Failure with status kExitBadInput.
std::string svg_plot(const Dataset& data, const FitSettings& settings, const FitResult& fit, int vx,
                     int vy);

}  // namespace mvmix_fit
