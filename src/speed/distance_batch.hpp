// The distance batch of the E-step kernels, the one choice of the kernels that depends on the
// processor: made by measurement and recorded.
//
// The distance batch of the E-step (tuning.hpp: kDistanceBatches, every width gives the same bits)
// is chosen per kernel set and class of the number of variables by timing every width on the first
// blocks of the first call that is large enough, on the calling thread, the least of a few rounds
// counting; until then, and for smaller calls, the default width. The environment variable
// MVMIX_DISTANCE_BATCH (one of the widths, read once) or set_distance_batch() fixes the width for
// every call instead, for tests and benchmarks.
#pragma once

#include <cstddef>

#include "speed/kernels.hpp"

namespace mvmix {

// Classes of the number of variables p: 1-2, 3-4, 5-8, 9-16, 17-32, 33-64, above 64.
inline constexpr int kOrderClasses = 7;
int order_class(std::ptrdiff_t p);

// The index into kDistanceBatches for a call of the kernel set k with block b (its j0, m and work
// are used for the measurement) and blocks blocks. May measure: then the work space of b is written
// and dist and dens are left alone.
int distance_batch_for(const KernelTable& k, const EStepBlock& b, std::ptrdiff_t blocks);

// For tests and benchmarks: a width of kDistanceBatches for every later call, or 0 to choose again
// (the measured choices are kept).
bool set_distance_batch(int width);

// What was chosen so far for kernel set `table` and order class c: the width (0 when nothing was
// chosen yet) and whether it was measured.
struct DistanceChoice {
    int width;
    bool measured;
};
DistanceChoice distance_choice(const KernelTable& table, int c);
// Forgets the measured choices (tests).
void forget_distance_choices();

}  // namespace mvmix
