/*
 * Passes the progress of a workflow call to the host's function and turns a nonzero answer or an
 * exception into a stop flag. A CallWatch copies the registered function and data when built, so a
 * later set_progress leaves it unchanged. The throttled reports end in report, which calls the
 * host only on the thread that built the watch. WatchScope publishes a watch through g_watch and
 * puts the previous one back on exit.
 */
#include "workflow/progress.hpp"

#include <limits>

namespace mvmix {

namespace {

mvmix_progress_fn g_fn = nullptr;
void* g_data = nullptr;
CallWatch* g_watch = nullptr;

// Caps the upper end only: a count of 3000000000 reaches the host as 2147483647.
std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void set_progress(mvmix_progress_fn fn, void* data) {
    g_fn = fn;
    g_data = fn != nullptr ? data : nullptr;
}

CallWatch::CallWatch()
    : caller_(std::this_thread::get_id()), fn_(g_fn), data_(g_data), last_(std::chrono::steady_clock::now()) {}

bool CallWatch::report(std::int32_t kind, std::int64_t done, std::int64_t total, double loglik) {
    if (fn_ != nullptr && !stopped() && std::this_thread::get_id() == caller_) {
        // Taken before the host is called, so the time spent inside its function counts towards
        // kPeriod.
        last_ = std::chrono::steady_clock::now();
        int answer = 0;
        try {
            answer = fn_(kind, clamp32(done), clamp32(total), loglik, data_);
        } catch (...) {
            answer = 1;  // a host function that throws stops the call
        }
        if (answer != 0) stop_.store(true, std::memory_order_relaxed);
    }
    return stopped();
}

bool CallWatch::report_now_and_then(std::int32_t kind, std::int64_t done, std::int64_t total, double loglik) {
    if (fn_ == nullptr || stopped()) return stopped();
    // Must come before last_ is read: last_ is not atomic and belongs to the calling thread.
    if (std::this_thread::get_id() != caller_) return stopped();
    if (std::chrono::steady_clock::now() - last_ < kPeriod) return false;
    return report(kind, done, total, loglik);
}

void CallWatch::begin_starts(std::int64_t total) {
    starts_done_.store(0, std::memory_order_relaxed);
    starts_total_ = total;
}

bool CallWatch::report_starts(bool now_and_then) {
    const std::int64_t done = starts_done_.load(std::memory_order_relaxed);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return now_and_then ? report_now_and_then(MVMIX_PROGRESS_STARTS, done, starts_total_, nan)
                        : report(MVMIX_PROGRESS_STARTS, done, starts_total_, nan);
}

CallWatch* current_watch() { return g_watch; }

WatchScope::WatchScope(CallWatch* w) : saved_(g_watch) { g_watch = w; }
WatchScope::~WatchScope() { g_watch = saved_; }

}  // namespace mvmix
