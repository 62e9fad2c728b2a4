// What the mean sums (speed/mean_sums.cpp) and the covariance sums (speed/covariance_sums.cpp)
// share: the columns their tiles read, the chunks of rows they take them in, the thread rules, and
// the scheduler that hands the chunks of their shares to the threads (run_shares). None of it
// changes a result: every sum still runs over the observations in observation order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/threads.hpp"
#include "base/views.hpp"
#include "speed/moments_fast.hpp"
#include "speed/tuning.hpp"

namespace mvmix::schedule {

// The split in force (set_moment_split).
const MomentSplit& split();

inline index_t ceil_div(index_t a, index_t b) { return (a + b - 1) / b; }

// The columns the tiles read. Without observations x, tau and uwt may be null (zero extent): a
// one-element dummy with leading dimension 0 then stands for each, so that describing a tile applies
// no offset to a null pointer; no row of it is ever read.
struct Columns {
    Matrix<const double> x, tau, uwt;
    bool weighted;
    Columns(index_t n, const Matrix<const double>& x0, const Matrix<const double>& tau0,
            const Matrix<const double>* uwt0)
        : x(n >= 1 ? x0 : none()), tau(n >= 1 ? tau0 : none()), uwt(n >= 1 && uwt0 ? *uwt0 : none()),
          weighted(uwt0 != nullptr) {}
    static Matrix<const double> none() {
        static const double dummy[1] = {0.0};
        return Matrix<const double>(dummy, 0, 0, 0);
    }
    // Reals of one row across the columns a tile reads.
    index_t row_reals(index_t p, index_t g) const { return p + g * (weighted ? 2 : 1); }
    // Whether those columns, over n rows, outgrow the shared cache (they are then read from memory).
    bool outgrow_cache(index_t n, index_t p, index_t g) const {
        return static_cast<double>(n) * static_cast<double>(row_reals(p, g)) * 8.0 >
               static_cast<double>(split().shared_cache_bytes);
    }
};

// The threads of sums of up to kTriangleVars variables over columns read from memory: cut into
// tiles, every thread reads the columns of its tiles and every tau column again, which pays only from
// split_from threads on; below, one thread reads them once.
int small_order_threads(int split_from, std::int32_t p, bool outgrown);

// Rows per chunk: the chunk's columns of x, tau and uwt fill about kChunkReals reals.
index_t chunk_rows(index_t columns);

// Whether threads pay off for `units` tiles over n observations: many observations (each tile's
// sums are one chain of additions) or many tiles over fewer observations (many variables).
inline bool threads_pay(index_t n, index_t units) {
    return n >= split().thread_rows || n * units >= 2 * split().thread_rows;
}

// Runs step(share, chunk) for every share 0..shares-1 (at most kTileBatch) and chunk 0..chunks-1 on
// `threads` parts: the chunks of a share in order, never two of one share at once, so that every
// sum a share carries continues where its last chunk left it. Which part runs which chunk is decided
// as they go: the free share that is furthest behind first, a part's own share (part t % shares)
// on a tie. A part on a busy or slower processor then holds its share up by the chunk it is running
// instead of the whole call holding up for its fixed share, and a part that cannot be given to a
// worker (it runs after part 0) finds nothing left. A part that finds every share left held by
// another part ends: each holder takes a share again (its own, or one furthest behind) as it
// finishes a chunk, so every share keeps a thread, and the part's processor is left to other work. With in_step, no share starts chunk c before
// every share has finished chunk c - kChunkWindow, so that the parts read the same rows while they
// are in the shared cache.
struct alignas(64) ShareState {
    std::atomic<index_t> done{0};   // chunks finished
    std::atomic<bool> busy{false};  // a part runs one of its chunks
};

template <class Step>
void run_shares(int threads, index_t shares, index_t chunks, bool in_step, Step&& step) {
    if (threads <= 1 || shares <= 1) {
        for (index_t s = 0; s < shares; ++s)
            for (index_t c = 0; c < chunks; ++c) step(s, c);
        return;
    }
    ShareState state[kTileBatch];
    auto part = [&](int t) {
        const index_t own = t % shares;
        Backoff backoff;
        while (true) {
            index_t pick = -1, pick_done = chunks, behind = chunks;
            for (index_t q = 0; q < shares; ++q) {
                const index_t s = (own + q) % shares;
                const index_t d = state[s].done.load(std::memory_order_acquire);
                behind = std::min(behind, d);
                if (d < pick_done && !state[s].busy.load(std::memory_order_relaxed)) {
                    pick = s;
                    pick_done = d;
                }
            }
            if (behind >= chunks) return;  // every share is through
            // Every share left is held by a running part, which takes a share again as soon as it
            // has finished its chunk: this part is not needed any more, and leaves its processor.
            if (pick < 0) return;
            if (in_step && pick_done >= behind + kChunkWindow) {
                // The free shares are far enough ahead: wait for the slowest to move on.
                backoff.pause();
                continue;
            }
            bool expected = false;
            if (!state[pick].busy.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
                continue;
            // Under the claim nobody else moves the share on.
            const index_t c = state[pick].done.load(std::memory_order_relaxed);
            if (c < chunks) {
                step(pick, c);
                state[pick].done.store(c + 1, std::memory_order_release);
            }
            state[pick].busy.store(false, std::memory_order_release);
            backoff.reset();
        }
    };
    run_parts(threads, part);
}

}  // namespace mvmix::schedule
