// Worker-thread count of later calls.
#include <atomic>

#include "driver/threads.hpp"
#include "mvmix.h"

namespace mvmix {

namespace {
// Nothing else is published through this count, so relaxed loads and stores suffice.
std::atomic<int> g_threads{1};
}

int worker_threads() { return g_threads.load(std::memory_order_relaxed); }

}  // namespace mvmix

extern "C" MVMIX_API void setthreads_(const std::int32_t* nthreads) noexcept {
    std::int32_t v = *nthreads;
    // Out-of-range requests are clamped, not refused: -5 gives 1, 1000 gives 256.
    if (v < 1) v = 1;
    if (v > 256) v = 256;
    mvmix::g_threads.store(v, std::memory_order_relaxed);
}
