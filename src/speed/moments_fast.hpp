// The weighted sums of the M-step and of lcal_ through the tile kernels (kernels.hpp), split over
// threads by whole sums: every sum still runs over the observations in observation order. The mean
// sums are in speed/mean_sums.cpp, the covariance sums in speed/covariance_sums.cpp, what they share
// (the columns, the chunks, the thread rules and the scheduler of their shares) in
// speed/sum_scheduler.hpp.
//
// x, tau and uwt are addressed with their own leading dimensions, rows 1..n. Without observations
// (n < 1) they may be null: no offset is applied to them and every sum is +0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/views.hpp"
#include "speed/tuning.hpp"

namespace mvmix {

// Mean sums of every component: sums(i, k) = sum over j of (x(j,k) * tau(j,i)) [* uwt(j,i)], in
// observation order (sums is g by p). With sumtau not null, also sumtau(i) = sum of tau(j,i) and,
// with uwt, sumtu(i) = sum of tau(j,i) * uwt(j,i) (without uwt sumtu is not written).
void mean_sums_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                    const Matrix<const double>& tau, const Matrix<const double>* uwt, const Matrix<double>& sums,
                    double* sumtau, double* sumtu);

// Covariance matrices about the means mu: sigma(i,r,k) = sum over j of
// ((x(j,r) - mu(i,r)) * (x(j,k) - mu(i,k)) * tau(j,i)) [* uwt(j,i)], divided by sumtau(i), for
// r <= k, and mirrored.
void covariances_fast(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<const double>* uwt, const Matrix<double>& mu,
                      const double* sumtau, const Cube<double>& sigma);

// Sizes of the split over threads, for tests: below thread_rows observations the weighted sums run
// on the calling thread alone; chunk_rows (when positive) replaces the chunk length chosen from the
// cache size; the E-step gives every thread at least estep_blocks blocks of observations and keeps
// the terms of estep_term_blocks blocks; the covariance layout and the size above which its
// threads keep in step. Results never depend on any
// of them. The defaults are those of tuning.hpp.
struct MomentSplit {
    index_t thread_rows = kThreadRows;
    index_t chunk_rows = 0;
    index_t estep_blocks = kEStepBlocksPerThread;
    // The layout of the covariance sums: chosen by their count of vector products (0), or every
    // group by components or, where the kernels have element lanes, by elements.
    int covariance_layout = 0;
    static constexpr int kChosen = 0, kByComponents = 1, kByElements = 2;
    // The covariance sums keep their threads in step above this many bytes of columns.
    std::size_t shared_cache_bytes = kSharedCacheBytes;
    // A one-thread E-step that takes the M-step's first sums streams tau above this many bytes of
    // x and tau (its sums then read the block's posteriors from its work space).
    std::size_t stream_tau_bytes = kSharedCacheBytes;
    // The blocks of terms of the log-likelihood a split E-step holds (at least 1).
    index_t estep_term_blocks = kEStepTermBlocks;
};
void set_moment_split(const MomentSplit& split);
MomentSplit moment_split();

}  // namespace mvmix
