// Every size threshold of the speed layer, with what it is and why it has its value. None of them
// changes a result: they decide how work is cut into blocks, tiles, chunks and thread parts, never
// the order of a sum (the tests run every kernel set at several thread counts and with the
// splitting forced down to single blocks and short chunks, against an independent evaluation).
//
// Each note says which trade-off the value settles, so that a later measurement knows what to vary;
// where alternatives were measured (on the Zen 3 of the benchmark report, a shared machine: the
// differences named are those that stood out of its noise), the note says what was found. The
// distance batch is not fixed here but measured per processor (speed/distance_batch.hpp). The
// benchmark (bench/run.sh) measures the whole iteration with these values.
//
// Plain values only: the per-instruction-set kernel units include this header.
#pragma once

#include <cstddef>

namespace mvmix {

// ---- E-step ------------------------------------------------------------------------------------

// Observations per E-step block. A block's passes (distances, maximum, exponentials, sums,
// posteriors, fix-ups) each walk its work space of about (3.5 g + 3) * kEBlock reals, which should
// stay in the first- or second-level cache between passes (g = 6: 48 KiB); longer blocks spread
// the per-block set-up (the component loops, the fix-up scan) over more observations.
inline constexpr std::ptrdiff_t kEBlock = 256;

// Vectors of observations per distance batch: enough independent running sums to cover the
// latency of the additions, few enough that they and the rows' deviations stay in the 16 vector
// registers. The two- and four-lane kernels have a variant for each width below (the same values:
// every lane keeps its observation's order); which one runs is chosen per processor and order
// by a short measurement at the first call large enough for it (speed/distance_batch.hpp), 4 before
// that. Measured on Zen 3 (W1..W5, one thread): 4 is fastest or within 1 % on every workload, 2 is
// 20-35 % slower from 10 variables on, 3 and 6 are 1-5 % slower. Plain doubles use 2.
inline constexpr int kDistanceBatches[] = {2, 3, 4, 6};
inline constexpr int kDistanceBatchCount = 4;
inline constexpr int kDefaultDistanceBatch = 2;  // the index of 4
// The measurement: every width on the first kChoiceBlocks blocks of the call, kChoiceRounds times,
// the least time counting; only calls of at least kChoiceMinBlocks blocks measure (the measurement
// then costs a few per cent of that one call, once per process and order class).
inline constexpr int kChoiceBlocks = 4;
inline constexpr int kChoiceRounds = 3;
inline constexpr std::ptrdiff_t kChoiceMinBlocks = 32;

// The least number of blocks a thread of the E-step is given (8 blocks: 2048 observations). Below
// that, handing out and waiting for the parts costs about what the split saves.
inline constexpr std::ptrdiff_t kEStepBlocksPerThread = 8;

// The per-observation terms of the log-likelihood of a split E-step wait in a ring of this many
// blocks (4 MiB, 524288 observations) until the first thread adds them in observation order: a
// thread takes a block only once the terms of the block kEStepTermBlocks before it have been added.
// The ring holds the terms of n rows in a fixed room (10^7 rows would take 76 MiB). It is long so
// that the other threads run far ahead when the first thread's processor is taken for a while by
// another process (with a ring of 128 blocks W5 ran up to 3 times slower at 8 and 15 threads on a
// machine with 30-40 runnable tasks on 15 processors; that load also spoilt the comparison).
inline constexpr std::ptrdiff_t kEStepTermBlocks = 2048;

// The first-pass sums of the next M-step are taken along with the E-step (the posteriors of a
// block are still in the cache) when they need no more than this many tiles; otherwise the M-step
// takes them in its own pass, which costs one more read of x and tau. Eight tiles cover p <= 8 with
// g <= 32 on four lanes, or p <= 64 with g <= 4.
inline constexpr int kFusedTiles = 8;

// ---- Weighted sums of the M-step ---------------------------------------------------------------

// Sums per tile: each is one accumulator register, next to the registers of tau, the extra
// weights and the means, within the 16 vector registers of SSE2 and AVX2. The tile tables of the
// kernels are instantiated for 0..kMaxTile elements.
inline constexpr int kMaxTile = 8;

// Observations of x, tau and uwt per chunk of the threaded sums: the chunk's columns fill about
// 256 KiB (32768 reals), a second-level cache, so that threads working on the same rows read them
// from a shared cache; a whole number of 256 rows, at least 256.
inline constexpr std::ptrdiff_t kChunkReals = 32768;
inline constexpr std::ptrdiff_t kChunkRowStep = 256;

// Below this many observations the weighted sums run on the calling thread alone, unless the tiles
// times the observations reach twice it (many variables): a shorter chain of additions is done
// before a woken thread would have started.
inline constexpr std::ptrdiff_t kThreadRows = 32768;

// Tiles described and run together: their descriptions live on the stack (about 1.3 KiB each),
// and a batch bounds the number of threads that share it.
inline constexpr std::ptrdiff_t kTileBatch = 48;

// Shares of the covariance sums per thread: the threads take the shares' chunks as they come free
// (the share furthest behind first), so with more shares than threads a thread whose shares are
// cheaper, or whose processor is less busy, takes on more of them. Shares cut finer repeat more of
// the gathers of tau and of the deviations. Measured on Zen 3 (W3, the two alternated six times):
// 2 took 9-10 % less time per iteration than 1 at 8 and 15 threads; 4 was no better than 1; W2, W4
// and W5 were within the noise with any of them.
inline constexpr int kSharesPerThread = 2;

// How many chunks the threads of one batch may be apart: far enough that a thread rarely waits for
// the slowest, near enough that the rows they read are still in the shared cache.
inline constexpr std::ptrdiff_t kChunkWindow = 4;

// The covariance sums keep their threads within kChunkWindow chunks of each other only when the
// columns they read are larger than this: smaller ones stay in the shared third-level cache (32 MiB
// on the Zen 3 this was measured on) whatever the threads' distance, and there every wait for the
// slowest thread only cost time (W3, 12 MB: 25 % of the M-step at 8 threads on a busy machine).
inline constexpr std::size_t kSharedCacheBytes = std::size_t{16} << 20;

// Deviation slots of a run of covariance tiles (the distinct variables of consecutive tiles of one
// group or component, row groups by elements padded to whole vectors): a run whose tiles need more
// is cut in two.
inline constexpr int kRunSlots = 64;
// The deviations a covariance run buffers at a time: kRunBuffer reals (16 KiB, within the
// first-level cache while every tile of the run reads them), that is kRunBuffer / (slots * lanes)
// observations, at least kRunMinRows and at most kRunMaxRows. Every tile loads and stores its
// accumulators once per buffer and is called once per buffer: with 8 observations a buffer that
// overhead took a third of the tiles' time (W4, Zen 3); from 32 on it is a few per cent.
inline constexpr int kRunBuffer = 2048;
// Up to this many variables the covariance sums of a group by components are one tile whose
// deviations and sums all stay in registers (3 variables: 3 deviations and 6 sums), without a buffer:
// for W1 and W5 the buffer's stores and loads cost more than the products.
inline constexpr int kTriangleVars = 3;
// Threads from which the covariance sums of such a triangle are cut into elements when the columns
// they read outgrow the shared cache; with fewer, one thread reads the columns once for the whole
// triangle. Measured on Zen 3 (W5's shape, 1000000 x 3 with 3 components, three rounds): one thread
// 2.5-2.6 ms; cut into elements 2.9-4.2 ms on 2 threads, 3.2-3.5 on 3, 2.4-2.9 on 4, 1.9-2.2 from 6 on.
inline constexpr int kTriangleSplitThreads = 6;
// The same for the mean sums of up to kTriangleVars variables (the same shape: one thread 2.1 ms; cut
// into tiles 2.9-3.0 ms on 2 threads, 2.7-3.5 on 3, 1.8-2.2 from 4 on).
inline constexpr int kMeansSplitThreads = 4;
// A run by components buffers its deviations only when it has more than kDirectRatio / 2 elements
// per slot: buffering costs about 3 operations per slot and observation and saves about 2 per
// element (two subtractions of a deviation taken straight from x). The runs of one thread are
// small when the covariance sums are split over many threads; then every thread would fill its own
// buffer, the same work again and again.
inline constexpr int kDirectRatio = 3;
inline constexpr int kRunMinRows = 4;
inline constexpr int kRunMaxRows = 64;

// Observations per thread when the M-step writes its weights (one division or one store each): a
// shorter part does not pay for its hand-out.
inline constexpr std::ptrdiff_t kWeightRowsPerThread = 4096;

// ---- Classification ----------------------------------------------------------------------------

// Observations per thread of the labels-only classification (a few comparisons each).
inline constexpr std::ptrdiff_t kClassifyRowsPerThread = 16384;

}  // namespace mvmix
