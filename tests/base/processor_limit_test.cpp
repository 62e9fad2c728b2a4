// The library never runs more threads than the processors the process may run on: a thread that
// shares a processor holds up every sum in observation order that waits for its part (W2 with 15
// threads on two processors took twice as long as with two). The limit follows the process's CPU
// affinity as it is when a thread count is set. (The test suite itself lifts the limit, through
// MVMIX_THREADS_BEYOND_PROCESSORS=1, so that a small machine runs the splits of many threads too;
// this test turns it back on.)
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/threads.hpp"
#include "mvmix.h"
#include "workflow/workflow.hpp"

namespace {

TEST(ProcessorLimit, ThreadsFollowTheProcessorsTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int processors = CPU_COUNT(&all);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);

    mvmix::allow_threads_beyond_processors(false);
    const std::int32_t eight = 8, unit = 1;
    setthreads_(&eight);
    EXPECT_EQ(mvmix::available_processors(), 1);
    EXPECT_EQ(mvmix::worker_threads(), 1);
    {
        const mvmix::ThreadCountScope scope(8);
        EXPECT_EQ(mvmix::worker_threads(), 1);
    }
    // The fitting layer's count (reported as the threads used) is limited the same way.
    EXPECT_EQ(mvmix::resolve_threads(8), 1);

    // Given its processors back, the process may use them again from the next count set.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    setthreads_(&eight);
    EXPECT_EQ(mvmix::available_processors(), processors);
    EXPECT_EQ(mvmix::worker_threads(), std::min(8, processors));
    EXPECT_EQ(mvmix::resolve_threads(8), std::min(8, processors));
    EXPECT_EQ(mvmix::resolve_threads(1), 1);

    // Lifted (the test suite's setting), the count asked for is the count used.
    mvmix::allow_threads_beyond_processors(true);
    EXPECT_EQ(mvmix::worker_threads(), 8);
    setthreads_(&unit);
}

// The steps leave the processors that other work keeps busy: with k threads of the process spinning
// (not the library's workers), a step splits into at most processors - k threads (never below half
// the processors, nor above the count set), whatever else the machine runs. Lifted, the count set is
// the count used.
TEST(ProcessorLimit, StepsLeaveTheProcessorsOtherWorkKeepsBusy) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int processors = CPU_COUNT(&all);
    if (processors < 2) GTEST_SKIP() << "one processor";
    mvmix::allow_threads_beyond_processors(false);
    const mvmix::ThreadCountScope scope(processors);
    ASSERT_EQ(mvmix::worker_threads(), processors);
    const int busy = (processors + 3) / 4;
    // The runnable tasks are counted over the whole system: a process on some of the processors
    // takes its share of them.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int seen = online > processors ? static_cast<int>(busy * processors / online) : busy;
    const int most = std::max(std::max(1, processors / 2), processors - seen);
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int k = 0; k < busy; ++k)
        spinners.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {}
        });
    // The load is sampled at most every 20 ms: the first reading may be older than the spinners.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    int last = 0;
    while (std::chrono::steady_clock::now() < until) {
        last = mvmix::step_threads();
        EXPECT_GE(last, 1);
        EXPECT_LE(last, processors);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LE(last, most) << busy << " threads spinning on " << processors << " processors";
    stop.store(true);
    for (auto& t : spinners) t.join();

    mvmix::allow_threads_beyond_processors(true);
    {
        const mvmix::ThreadCountScope many(3 * processors);
        EXPECT_EQ(mvmix::step_threads(), 3 * processors);
    }
}

}  // namespace
