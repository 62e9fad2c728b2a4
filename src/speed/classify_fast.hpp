// Hard classification without the per-component sums, split over the observations: what the EM
// loop needs after every E-step (it never reads csum).
#pragma once

#include <cstdint>

#include "base/views.hpp"

namespace mvmix {

// label(i), i = 1..n: the labels of classify (the first of the largest entries of row i, 0 when the
// row sum in component order is below the threshold), computed row by row on the worker threads.
void classify_labels(index_t n, index_t g, const Matrix<const double>& tau, std::int32_t* label);

}  // namespace mvmix
