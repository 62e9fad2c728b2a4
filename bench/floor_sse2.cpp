// The floor's distance pass on two-lane vectors (SSE2, every x86-64).
#include "floor_impl.hpp"

namespace mvmix_floor {

namespace {
constexpr int kBatch[] = {2, 4, 6};
constexpr DistanceFn kKernels[] = {&distances<2, 2>, &distances<2, 4>, &distances<2, 6>};
const DistanceKernels kSse2{"sse2", 2, 3, kBatch, kKernels, &divide<2>};
}  // namespace

const DistanceKernels* sse2_distance_kernels() { return &kSse2; }

}  // namespace mvmix_floor
