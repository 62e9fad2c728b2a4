// Progress and interruption of the fitting workflow: the host's progress function (mvsetprogress_)
// and the watch of one call, which calls that function on the calling thread only and carries the
// request to stop to every thread of the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "em/em.hpp"
#include "mvmix.h"

namespace mvmix {

// The process's progress function and its data (set under the library's lock).
void set_progress(mvmix_progress_fn fn, void* data);

// The watch of one workflow call, made on the calling thread. Workers only read stopped().
class CallWatch {
public:
    CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    // Reports to the host on the calling thread (anywhere else: nothing); a nonzero answer stops
    // the call. Returns stopped().
    bool report(std::int32_t kind, std::int64_t done, std::int64_t total, double loglik);
    // As report, at most every kPeriod on the calling thread.
    bool report_now_and_then(std::int32_t kind, std::int64_t done, std::int64_t total, double loglik);

    // The starts of a search: counted by every thread.
    void begin_starts(std::int64_t total);
    void start_done() { starts_done_.fetch_add(1, std::memory_order_relaxed); }
    bool report_starts(bool now_and_then);

private:
    static constexpr std::chrono::milliseconds kPeriod{50};
    std::thread::id caller_;
    mvmix_progress_fn fn_;
    void* data_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> starts_done_{0};
    std::int64_t starts_total_ = 0;
    std::chrono::steady_clock::time_point last_;
};

// The watch of the workflow call in progress (null outside one); calls never overlap (the lock).
CallWatch* current_watch();
class WatchScope {
public:
    explicit WatchScope(CallWatch* w);
    ~WatchScope();
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;

private:
    CallWatch* saved_;
};

// The loop's check of a start's short EM: the stop of the call, and the starts' progress when on
// the calling thread.
class StartLoopWatch final : public LoopWatch {
public:
    explicit StartLoopWatch(CallWatch* w) : w_(w) {}
    bool iteration(index_t, double) override { return w_ != nullptr && w_->report_starts(true); }

private:
    CallWatch* w_;
};

// The loop's check of the final EM: every iteration reported, its log-likelihood in data units
// (offset subtracted from the loop's).
class FinalLoopWatch final : public LoopWatch {
public:
    FinalLoopWatch(CallWatch* w, std::int64_t limit, double offset) : w_(w), limit_(limit), offset_(offset) {}
    bool iteration(index_t iter, double loglik) override {
        return w_ != nullptr && w_->report(MVMIX_PROGRESS_ITERATIONS, iter, limit_, loglik - offset_);
    }

private:
    CallWatch* w_;
    std::int64_t limit_;
    double offset_;
};

}  // namespace mvmix
