// The kernels on eight-lane AVX-512 vectors, for processors with AVX-512F and DQ whose system keeps
// the state of the 512-bit registers (chosen at run time). This unit is compiled with -mavx512f
// -mavx512dq and -ffp-contract=off: every product is rounded before it is added. The E-step puts
// eight observations side by side, and a covariance tile by elements eight elements of one
// component; the groups of components in the weighted sums stay at four (the four-lane vocabulary,
// and the two-lane one for groups of one or two components, in the EVEX forms of the same
// operations); groups of eight components side by side have not been tried.
#if defined(__AVX512F__) && defined(__AVX512DQ__)

#include "speed/kernel_set.hpp"
#include "speed/vector_avx2.hpp"
#include "speed/vector_avx512.hpp"
#include "speed/vector_sse2.hpp"

namespace mvmix {

namespace {

void means_avx512(const MomentTile& t) {
    switch (t.lanes) {
        case 1: run_means_tile<VSse2, 1>(t); break;
        case 2: run_means_tile<VSse2, 2>(t); break;
        case 3: run_means_tile<VAvx2, 3>(t); break;
        default: run_means_tile<VAvx2, 4>(t); break;
    }
}
void covariance_avx512(const CovarianceRun& r) {
    if (r.by_elements) {
        run_elements<VAvx512>(r);
        return;
    }
    switch (r.lanes) {
        case 1: run_components<VSse2, 1>(r); break;
        case 2: run_components<VSse2, 2>(r); break;
        case 3: run_components<VAvx2, 3>(r); break;
        default: run_components<VAvx2, 4>(r); break;
    }
}

const KernelTable kAvx512Table{.set = KernelSet::Avx512,
                               .name = "avx512",
                               .lanes = 8,
                               .group_lanes = 4,
                               .element_lanes = 8,
                               .estep_block = &estep_block<VAvx512>,
                               .distances = &distances_only<VAvx512>,
                               .means_tile = &means_avx512,
                               .covariance_run = &covariance_avx512};

}  // namespace

const KernelTable* avx512_kernel_table() { return &kAvx512Table; }

}  // namespace mvmix

#else

#include "speed/kernels.hpp"

namespace mvmix {
const KernelTable* avx512_kernel_table() { return nullptr; }
}  // namespace mvmix

#endif
