// A self-contained SVG scatter plot of two fitted variables: the observations coloured by their
// fitted component, drawn first, then on top of them each component's mean marked with a cross and
// its 95% ellipse drawn from the 2 by 2 block of its covariance matrix (with a white halo, so that
// it stays visible over points of its own colour). Above kPlotAllPoints rows the points are
// thinned: every component keeps its share of kPlotAllPoints points (at least kPlotMinPoints, or
// all it has), evenly spread over its rows, so the file stays small and no component disappears.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "layer.hpp"

namespace mvmix_fit {

// 0.95 quantile of the chi-square distribution with 2 degrees of freedom, -2 log(0.05).
inline constexpr double kChiSquare2Dof95 = 5.991464547107979;

inline constexpr int kPlotAllPoints = 5000;
inline constexpr int kPlotMinPoints = 100;

// The SVG document for variables vx and vy (1-based among the fitted variables). A plot whose
// coordinates cannot be represented throws Failure with status kExitBadInput.
std::string svg_plot(const Dataset& data, const FitResult& fit, int vx, int vy);

// The rows (0-based) that the plot draws, in row order.
std::vector<int> plotted_rows(const std::vector<std::int32_t>& label, int g);

}  // namespace mvmix_fit
