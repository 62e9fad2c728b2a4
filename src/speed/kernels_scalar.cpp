// The kernels on plain doubles, one lane: the portable fallback, and the lane logic of the vector
// kernels at its plainest.
#include "speed/kernel_set.hpp"

namespace mvmix {

namespace {

void means_scalar(const MomentTile& t) { run_means_tile<VScalar, 1>(t); }
void covariance_scalar(const CovarianceRun& r) { run_components<VScalar, 1>(r); }

const KernelTable kScalarTable{.set = KernelSet::Scalar,
                               .name = "scalar",
                               .lanes = 1,
                               .group_lanes = 1,
                               .element_lanes = 0,
                               .estep_block = &estep_block<VScalar>,
                               .distances = &distances_only<VScalar>,
                               .means_tile = &means_scalar,
                               .covariance_run = &covariance_scalar};

}  // namespace

const KernelTable* scalar_kernel_table() { return &kScalarTable; }

}  // namespace mvmix
