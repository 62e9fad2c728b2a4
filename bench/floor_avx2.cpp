// The floor's distance pass on four-lane vectors. Compiled with -mavx2 and never with FMA; chosen
// only when the processor has AVX2.
#include "floor_impl.hpp"

namespace mvmix_floor {

#if defined(__AVX2__)
namespace {
constexpr int kBatch[] = {2, 4, 6};
constexpr DistanceFn kKernels[] = {&distances<4, 2>, &distances<4, 4>, &distances<4, 6>};
const DistanceKernels kAvx2{"avx2", 4, 3, kBatch, kKernels, &divide<4>};
}  // namespace

const DistanceKernels* avx2_distance_kernels() { return &kAvx2; }
#else
const DistanceKernels* avx2_distance_kernels() { return nullptr; }
#endif

}  // namespace mvmix_floor
