// Recognising degenerate components.
//
// The likelihood of a normal (or t) mixture is unbounded: a component that collapses onto a set of
// observations lying in a lower-dimensional subspace (for example rows that share one value of a
// rounded variable) has a covariance matrix that is singular up to rounding and a huge likelihood.
// The library reports only a determinant of exactly 0, so such fits come back as successes. This
// program sets them aside: a component is degenerate when its covariance matrix, with every
// variable divided by its standard deviation over the whole table, has an eigenvalue below
// kSingularEigenvalue, or when its posterior weight is below p + 1 observations. With a diagonal
// matrix per component the variances alone are tested (and the weight against 2 observations);
// a matrix shared by all components pools every observation and is not tested.
#pragma once

#include <vector>

#include "dataset.hpp"

namespace mvmix_fit {

// Far below any within-component variance of real data relative to its total variance, far above
// the rounding residue of a collapsed component (about 1e-30 for the iris data).
inline constexpr double kSingularEigenvalue = 1e-12;

// The standard deviation of every variable over the whole table (1 for a constant or overflowing
// variable).
std::vector<double> variable_scales(const Dataset& data);

// The smallest eigenvalue of the symmetric p by p matrix a (column-major), by cyclic Jacobi
// rotations; NaN when an element is not finite.
double smallest_eigenvalue(std::vector<double> a, int p);

// The first degenerate component of posterior probabilities tau(n,g) under structure ncov, or 0
// when there is none.
int first_degenerate_component(const Dataset& data, const std::vector<double>& scales,
                               const std::vector<double>& tau, int g, int ncov);

}  // namespace mvmix_fit
