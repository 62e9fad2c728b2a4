/*
 * Keeps the split settings in one global and derives chunk lengths and small-order thread counts
 * for the sums.
 */
#include "speed/sum_scheduler.hpp"

namespace mvmix {

namespace {

MomentSplit g_split;

}  // namespace

void set_moment_split(const MomentSplit& split) { g_split = split; }
MomentSplit moment_split() { return g_split; }

namespace schedule {

// Refers to the live global, so a later set_moment_split shows through; moment_split returns a
// copy.
const MomentSplit& split() { return g_split; }

int small_order_threads(int split_from, std::int32_t p, bool outgrown) {
    const int threads = step_threads();
    return threads < split_from && p <= kTriangleVars && outgrown ? 1 : threads;
}

index_t chunk_rows(index_t columns) {
    if (g_split.chunk_rows > 0) return g_split.chunk_rows;
    // Integer division rounds down to whole steps, so very many columns give 0, which the next
    // line lifts to one step.
    const index_t rows = (kChunkReals / std::max<index_t>(columns, 1)) / kChunkRowStep * kChunkRowStep;
    return std::max<index_t>(rows, kChunkRowStep);
}

}  // namespace schedule

}  // namespace mvmix
