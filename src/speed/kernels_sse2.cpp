// The kernels on two-lane SSE2 vectors, the baseline of every x86-64 processor.
#if defined(__SSE2__)

#include "speed/kernel_set.hpp"
#include "speed/vector_sse2.hpp"

namespace mvmix {

namespace {

// An odd component count leaves a last group of one (g = 5 gives 2, 2, 1), whose second tau column
// is null, so it needs the one-lane instantiation.
void means_sse2(const MomentTile& t) {
    if (t.lanes == 1)
        run_means_tile<VSse2, 1>(t);
    else
        run_means_tile<VSse2, 2>(t);
}
// The layout is tested first because a run by elements also has lanes == 1.
void covariance_sse2(const CovarianceRun& r) {
    if (r.by_elements)
        run_elements<VSse2>(r);
    else if (r.lanes == 1)
        run_components<VSse2, 1>(r);
    else
        run_components<VSse2, 2>(r);
}

// With two lanes each way, full groups go by components unless a layout is forced; a lone last
// component goes by elements from p = 2 on (2 vectors against 3 elements).
const KernelTable kSse2Table{.set = KernelSet::Sse2,
                             .name = "sse2",
                             .lanes = 2,
                             .group_lanes = 2,
                             .element_lanes = 2,
                             .estep_block = &estep_block<VSse2>,
                             .distances = &distances_only<VSse2>,
                             .means_tile = &means_sse2,
                             .covariance_run = &covariance_sse2};

}  // namespace

const KernelTable* sse2_kernel_table() { return &kSse2Table; }

}  // namespace mvmix

#else

#include "speed/kernels.hpp"

namespace mvmix {
// Keeps the symbol defined without SSE2; callers must check for null.
const KernelTable* sse2_kernel_table() { return nullptr; }
}  // namespace mvmix

#endif
