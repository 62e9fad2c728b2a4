// EM over blocks of rows with missing cells (NaN): the pass of one iteration over a block, and the
// step that turns the sums of all blocks into the next parameters. The arithmetic is the EM with
// holes of missing/ (HoleEngine), split where its M-step's sums are complete: a block's pass is
// that engine's E-step over the block's rows, which forms the M-step's sums in the same pass about
// the E-step's mean; the blocks' sums are added in block order and the engine's M-step forms the
// parameters from them. With one block holding every row it is the same sequence of operations as
// the fit with holes in one process (em_with_holes), so one iteration needs one pass over the rows.
#pragma once

#include <cstdint>

#include "base/views.hpp"

namespace mvmix {

// The sums vector of a block pass with holes, sums(1..block_holes_sums_size(g, p)), 0-based here:
//   [0]                                the block's observed-data log-likelihood: wt(j) times the
//                                      row's log mixture density, added in row order from +0
//   [1]                                the sum of the rows' weights, in row order
//   [2 + i]                            W_i, the sum of tau(j,i) (posterior times weight)
//   [2 + g + i + k g]                  s(i,k) = sum of tau(j,i) (xhat_i(j,k) - mu(i,k)), xhat the
//                                      row completed by its conditional means under component i
//   [2 + g + g p + i + r g + c g p]    S(i,r,c) = sum of tau(j,i) (xhat(j,r) - mu(i,r))
//                                      (xhat(j,c) - mu(i,c)), plus each pattern's W_i times the
//                                      conditional covariance of its missing coordinates; both
//                                      triangles written
// (i = 0..g-1, k, r, c = 0..p-1). Rows are taken pattern by pattern (patterns in order of their
// first row in the block, rows in row order within one), as the engine takes them.
inline index_t block_holes_sums_size(index_t g, index_t p) { return 2 + g + g * p + g * p * p; }

// Where a pass with holes stopped (1-based; 0 when it does not apply).
struct BlockHolesFault {
    std::int32_t row = 0, column = 0, component = 0;
};

// The pass over a block x(m,p) (NaN = missing) under mu(g,p), sigma(g,p,p), prop(g), weights wt(m)
// and model ncov (1..16 applying to p; 1 and 3: component 1's matrix is every component's). Returns 0 with the sums
// written; kHolesNonfinite (an infinite cell: row, column) or kHolesEmptyRow (a row with nothing
// observed: row) with nothing written; MVMIX_ERR_NOT_PSD (sigma of `component` is not positive
// definite to working precision) with nothing written.
std::int32_t block_holes_pass(index_t m, std::int32_t p, index_t g, std::int32_t ncov, const double* x,
                              const double* mu, const double* sigma, const double* prop, const double* wt,
                              double* sums, BlockHolesFault& fault);

// The new mu, sigma, prop from the sums of every block added in block order, centred on mu0 (the
// means of the pass): the engine's M-step, with floor(k) (may be null) added to element (k,k) of
// every matrix (under the family's models 5..14 to each component's matrix before the model is
// formed, with the control of mvbparams_: EVE and VVE start from the eigenvectors of the summed
// scatter). Returns 0, MVMIX_ERR_EMPTY_COMPONENT when some W_i is exactly 0 (nothing written), or
// MVMIX_ERR_NOT_PSD when the model's matrices are not positive definite.
std::int32_t block_holes_parameters(std::int32_t p, index_t g, std::int32_t ncov, const double* sums,
                                    const double* mu0, const double* floor, double* mu, double* sigma,
                                    double* prop);

}  // namespace mvmix
