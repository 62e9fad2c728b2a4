// The kernels on four-lane AVX vectors, for processors with AVX2 (chosen at run time). This unit is
// compiled with -mavx2 and never with FMA: every product is rounded before it is added. Groups of
// one or two components use two-lane vectors (the SSE2 vocabulary in its VEX encoding).
#if defined(__AVX2__)

#include "speed/kernel_set.hpp"
#include "speed/vector_avx2.hpp"
#include "speed/vector_sse2.hpp"

namespace mvmix {

namespace {

void means_avx2(const MomentTile& t) {
    switch (t.lanes) {
        case 1: run_means_tile<VSse2, 1>(t); break;
        case 2: run_means_tile<VSse2, 2>(t); break;
        case 3: run_means_tile<VAvx2, 3>(t); break;
        default: run_means_tile<VAvx2, 4>(t); break;
    }
}
void covariance_avx2(const CovarianceRun& r) {
    if (r.by_elements) {
        run_elements<VAvx2>(r);
        return;
    }
    switch (r.lanes) {
        case 1: run_components<VSse2, 1>(r); break;
        case 2: run_components<VSse2, 2>(r); break;
        case 3: run_components<VAvx2, 3>(r); break;
        default: run_components<VAvx2, 4>(r); break;
    }
}

const KernelTable kAvx2Table{.set = KernelSet::Avx2,
                             .name = "avx2",
                             .lanes = 4,
                             .group_lanes = 4,
                             .element_lanes = 4,
                             .estep_block = &estep_block<VAvx2>,
                             .distances = &distances_only<VAvx2>,
                             .means_tile = &means_avx2,
                             .covariance_run = &covariance_avx2};

}  // namespace

// Returned without asking the processor, so a caller must check for AVX2 before using the kernels
// in it.
const KernelTable* avx2_kernel_table() { return &kAvx2Table; }

}  // namespace mvmix

#else

#include "speed/kernels.hpp"

namespace mvmix {
// Null makes the automatic choice fall back to SSE2 and a request for the AVX2 set fail.
const KernelTable* avx2_kernel_table() { return nullptr; }
}  // namespace mvmix

#endif
