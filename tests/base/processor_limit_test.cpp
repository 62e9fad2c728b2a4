// The library never runs more threads than the processors the process may run on: a thread that
// shares a processor holds up every sum in observation order that waits for its part (W2 with 15
// threads on two processors took twice as long as with two). The limit follows the process's CPU
// affinity as it is when a thread count is set. (The test suite itself lifts the limit, through
// MVMIX_THREADS_BEYOND_PROCESSORS=1, so that a small machine runs the splits of many threads too;
// this test turns it back on.)
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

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

}  // namespace
