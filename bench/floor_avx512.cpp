// The floor's distance pass on eight-lane vectors. Compiled with -mavx512f -mavx512dq and
// -ffp-contract=off (AVX-512F has fused multiply-adds, which the compiler then never forms); chosen
// only when the processor has AVX-512F and DQ.
#include "floor_impl.hpp"

namespace mvmix_floor {

#if defined(__AVX512F__) && defined(__AVX512DQ__)
namespace {
constexpr int kBatch[] = {2, 4, 6};
constexpr DistanceFn kKernels[] = {&distances<8, 2>, &distances<8, 4>, &distances<8, 6>};
const DistanceKernels kAvx512{"avx512", 8, 3, kBatch, kKernels, &divide<8>};
}  // namespace

const DistanceKernels* avx512_distance_kernels() { return &kAvx512; }
#else
const DistanceKernels* avx512_distance_kernels() { return nullptr; }
#endif

}  // namespace mvmix_floor
