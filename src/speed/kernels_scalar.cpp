// The kernels on plain doubles, one lane: the portable fallback, and the lane logic of the vector
// kernels at its plainest.
#include "speed/kernels_impl.hpp"

namespace mvmix {

namespace {

void means_scalar(const MomentTile& t) { run_means_tile<VScalar, 1>(t); }
void covariance_scalar(const CovarianceRun& r) { run_components<VScalar, 1>(r); }

const KernelTable kScalarTable{"scalar", 1, &estep_block<VScalar>, &distances_only<VScalar>, &means_scalar, &covariance_scalar, 0};

}  // namespace

const KernelTable* scalar_kernel_table() { return &kScalarTable; }

}  // namespace mvmix
