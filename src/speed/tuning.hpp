// Every size threshold of the speed layer, with what it is and why it has its value. None of them
// changes a result: they decide how work is cut into blocks, tiles, chunks and thread parts, never
// the order of a sum (the tests run every kernel set at several thread counts and with the
// splitting forced down to single blocks and short chunks, against an independent evaluation).
//
// None of these values was chosen by a recorded measurement of alternatives: each note says which
// trade-off the value settles, so that a later measurement knows what to vary. The benchmark
// (bench/run.sh) measures the whole iteration with these values.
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
// latency of the additions, few enough that their deviations stay in the 16 vector registers.
// Plain doubles (one lane) use 2, two- and four-lane vectors 4.
inline constexpr int distance_batch_vectors(int lanes) { return lanes >= 2 ? 4 : 2; }

// The least number of blocks a thread of the E-step is given (8 blocks: 2048 observations). Below
// that, handing out and waiting for the parts costs about what the split saves.
inline constexpr std::ptrdiff_t kEStepBlocksPerThread = 8;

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

// How many chunks the threads of one batch may be apart: far enough that a thread rarely waits for
// the slowest, near enough that the rows they read are still in the shared cache.
inline constexpr std::ptrdiff_t kChunkWindow = 4;

// Observations per buffer fill of a covariance tile by elements: their deviations (at most
// 5 kMaxTile variables each, 10 KiB) stay in the first-level cache while every element reads them.
inline constexpr std::ptrdiff_t kElementRows = 32;

// Observations per thread when the M-step writes its weights (one division or one store each): a
// shorter part does not pay for its hand-out.
inline constexpr std::ptrdiff_t kWeightRowsPerThread = 4096;

// ---- Classification ----------------------------------------------------------------------------

// Observations per thread of the labels-only classification (a few comparisons each).
inline constexpr std::ptrdiff_t kClassifyRowsPerThread = 16384;

}  // namespace mvmix
