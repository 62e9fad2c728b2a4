#include "speed/distance_batch.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace mvmix {

namespace {

// Measured choices per kernel set (in the order of kKernelSets) and order class: the index + 1, 0
// before.
std::atomic<int> g_measured[kKernelSetCount][kOrderClasses];
// The width fixed by a test or by MVMIX_DISTANCE_BATCH: the index + 1, 0 to choose.
std::atomic<int> g_fixed{-1};

int table_index(const KernelTable& k) { return kernel_set_index(k.set); }

int index_of(int width) {
    for (int i = 0; i < kDistanceBatchCount; ++i)
        if (kDistanceBatches[i] == width) return i;
    return -1;
}

int fixed_index() {
    int f = g_fixed.load(std::memory_order_relaxed);
    if (f < 0) {
        // Read once: a width of kDistanceBatches, anything else chooses.
        const char* env = std::getenv("MVMIX_DISTANCE_BATCH");
        const int i = env ? index_of(std::atoi(env)) : -1;
        int expected = -1;
        g_fixed.compare_exchange_strong(expected, i + 1, std::memory_order_relaxed);
        f = g_fixed.load(std::memory_order_relaxed);
    }
    return f - 1;
}

// Times the first pass of kChoiceBlocks blocks spread over the call (so that their rows come from
// where the pass finds them, not all from the first-level cache) with every width; the fastest by
// its least time over kChoiceRounds rounds. Only full blocks (of the n_blocks first) are timed.
int measure(const KernelTable& k, EStepBlock b, std::ptrdiff_t n_blocks) {
    b.store_dist = false;
    b.store_dens = false;
    const std::ptrdiff_t count = n_blocks < kChoiceBlocks ? n_blocks : kChoiceBlocks;
    double best[kDistanceBatchCount];
    for (int i = 0; i < kDistanceBatchCount; ++i) best[i] = 1e300;
    for (int round = 0; round < kChoiceRounds; ++round)
        for (int i = 0; i < kDistanceBatchCount; ++i) {
            b.batch = i;
            const auto t0 = std::chrono::steady_clock::now();
            for (std::ptrdiff_t q = 0; q < count; ++q) {
                const std::ptrdiff_t blk = (n_blocks * (q * kChoiceRounds + round)) / (count * kChoiceRounds);
                b.j0 = blk * kEBlock;
                b.m = kEBlock;
                k.distances(b);
            }
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (t < best[i]) best[i] = t;
        }
    int choice = kDefaultDistanceBatch;
    for (int i = 0; i < kDistanceBatchCount; ++i)
        if (best[i] < best[choice]) choice = i;
    return choice;
}

}  // namespace

int order_class(std::ptrdiff_t p) {
    int c = 0;
    for (std::ptrdiff_t limit = 2; c < kOrderClasses - 1 && p > limit; limit *= 2) ++c;
    return c;
}

int distance_batch_for(const KernelTable& k, const EStepBlock& b, std::ptrdiff_t blocks) {
    if (k.lanes < 2) return 0;  // plain doubles: one width
    const int f = fixed_index();
    if (f >= 0) return f;
    std::atomic<int>& slot = g_measured[table_index(k)][order_class(b.p)];
    const int known = slot.load(std::memory_order_relaxed);
    if (known > 0) return known - 1;
    // Only full blocks are timed, and only when the call is large enough to pay for it.
    if (blocks < kChoiceMinBlocks) return kDefaultDistanceBatch;
    const int chosen = measure(k, b, blocks - 1);
    slot.store(chosen + 1, std::memory_order_relaxed);
    return chosen;
}

bool set_distance_batch(int width) {
    if (width == 0) {
        g_fixed.store(0, std::memory_order_relaxed);
        return true;
    }
    const int i = index_of(width);
    if (i < 0) return false;
    g_fixed.store(i + 1, std::memory_order_relaxed);
    return true;
}

DistanceChoice distance_choice(const KernelTable& table, int c) {
    if (table.lanes < 2) return {2, false};
    const int f = fixed_index();
    if (f >= 0) return {kDistanceBatches[f], false};
    const int known = g_measured[table_index(table)][c].load(std::memory_order_relaxed);
    return known > 0 ? DistanceChoice{kDistanceBatches[known - 1], true} : DistanceChoice{0, false};
}

void forget_distance_choices() {
    for (auto& row : g_measured)
        for (auto& v : row) v.store(0, std::memory_order_relaxed);
}

}  // namespace mvmix
