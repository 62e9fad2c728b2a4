// The worker count of a call: a scope overrides the library's setting on its thread only, and work
// split inside a part of a split runs in place on that part's thread with a count of 1, so that
// whole EM runs can be parts of a split without waiting on the pool they run in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/threads.hpp"
#include "mvmix.h"

namespace {

TEST(ThreadScope, OverridesTheSettingOnItsThreadOnly) {
    const std::int32_t one = 1;
    setthreads_(&one);
    {
        const mvmix::ThreadCountScope scope(6);
        EXPECT_EQ(mvmix::worker_threads(), 6);
        int elsewhere = 0;
        std::thread([&] { elsewhere = mvmix::worker_threads(); }).join();
        EXPECT_EQ(elsewhere, 1);
        {
            const mvmix::ThreadCountScope none(0);  // 0: no change
            EXPECT_EQ(mvmix::worker_threads(), 6);
        }
    }
    EXPECT_EQ(mvmix::worker_threads(), 1);
}

TEST(ThreadScope, SplitsInsideAPartRunInPlace) {
    const mvmix::ThreadCountScope scope(4);
    constexpr int kParts = 4;
    std::atomic<int> inner_count[kParts];
    std::thread::id outer_thread[kParts], inner_thread[kParts][3];
    int inner_workers[kParts];
    for (auto& c : inner_count) c = 0;
    auto part = [&](int t) {
        outer_thread[t] = std::this_thread::get_id();
        inner_workers[t] = mvmix::worker_threads();
        auto inner = [&](int u) {
            inner_thread[t][u] = std::this_thread::get_id();
            ++inner_count[t];
        };
        mvmix::run_parts(3, inner);
    };
    mvmix::run_parts(kParts, part);
    for (int t = 0; t < kParts; ++t) {
        EXPECT_EQ(inner_workers[t], 1) << "part " << t;
        EXPECT_EQ(inner_count[t], 3) << "part " << t;
        for (int u = 0; u < 3; ++u)
            EXPECT_EQ(inner_thread[t][u], outer_thread[t]) << "part " << t << ", inner " << u;
    }
    // Outside the parts the scope's count is back.
    EXPECT_EQ(mvmix::worker_threads(), 4);
}

}  // namespace
