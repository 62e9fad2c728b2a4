// EM over blocks of rows: the passes of one iteration that read the rows, run on each block by
// itself, and the steps that turn the sums of all blocks into the next parameters. A host that holds
// its rows in blocks (on several machines, say) runs the E-step and the first pass on every block,
// adds the blocks' sums in block order, forms the means, runs the second pass about them on every
// block, adds those sums in block order and forms the covariance matrices and their inverses. The
// arithmetic is the EM loop's: with one block holding every row it is the same sequence of
// operations, and the sums of several blocks are the same sums in another (fixed) association.
#pragma once

#include <cstdint>

#include "base/boundary.hpp"
#include "base/views.hpp"
#include "em/em.hpp"
#include "family/family.hpp"
#include "steps/steps.hpp"

namespace mvmix {

// The block sums vector of the first pass, sums(1..block_sums_size(g, p)):
//   sums(1)                      the block's log-likelihood: each row's term as the E-step adds it,
//                                added in row order from +0
//   sums(2)                      the sum of the rows' weights, in row order
//   sums(2 + i)                  sumtau(i), the sum of tau(j,i) over the rows, i = 1..g
//   sums(2 + g + i)              sumtu(i), the sum of tau(j,i) * uwt(j,i) (equal to sumtau(i) for
//                                normal components)
//   sums(2 + 2g + i + (k-1) g)   the mean sum of component i and variable k: the sum of
//                                x(j,k) * tau(j,i) [* uwt(j,i)] over the rows
// Every sum runs over the block's rows in row order, as the M-step's first pass sums over all rows.
inline constexpr index_t kBlockLoglik = 0, kBlockWeight = 1, kBlockTau = 2;
inline index_t block_sums_size(index_t g, index_t p) { return 2 + 2 * g + g * p; }

// Components of a block fit.
enum class BlockKind : std::int32_t {
    normal = 0,
    t = 1
};

struct BlockEStepArgs {
    index_t m;  // rows of the block (0 or more)
    std::int32_t p;
    index_t g;
    BlockKind kind;
    Matrix<const double> x;  // m by p
    // Read only: mu, sigmainv, dets, prop and (t components) dof, where a value above the ceiling is
    // used as the ceiling.
    Model model;
    const double* wt;    // m weights
    Matrix<double> tau;  // m by g
    Matrix<double> uwt;  // m by g, written for t components only
    double* sums;        // block_sums_size(g, p)
    // The E-step's log densities: floored (the distance floor of estep_ and loop_, mvbestep_'s) or
    // exact (no floor, the fitting workflow's).
    EStepMode mode = EStepMode::floored;
};

// Scratch of one block E-step: the E-step's and the first pass's, the distances and the log mixture
// densities the E-step writes (m by g and m by g+1; under normal components the distances are not
// written and only the last column of the densities is, so the rest of those pages is never
// touched), and a copy of the degrees of freedom that the E-step may lower.
struct BlockEStepScratch {
    EStepScratch estep;
    FirstPassSums first_pass;
    MStepScratch mstep;
    Buffer<double> dist, dens, dof;
    void resize(index_t m, index_t g, std::int32_t p);
};

// The E-step on the block's rows, then the M-step's first pass over them (the t weights first, for
// t components). ier: the E-step's statuses (MVMIX_ERR_SINGULAR: nothing written; the warnings).
// The E-step runs with the kind's components, no stored densities and no partial classification,
// whatever the control block says.
void block_e_step(const BlockEStepArgs& a, std::int32_t& ier, BlockEStepScratch& s);

// Scratch of the second pass: a copy of the means (the tile planner takes a writable view) and g
// divisors of 1.0.
struct BlockCovarianceScratch {
    Buffer<double> mu, ones;
    void resize(index_t g, std::int32_t p);
};

// The second pass on the block's rows: covs(i, r, k) = the sum over rows j, in row order, of
// (x(j,r) - mu(i,r)) * (x(j,k) - mu(i,k)) * tau(j,i) [* uwt(j,i)], both triangles written. uwt may be
// null (normal components).
void block_covariance_sums(index_t m, std::int32_t p, index_t g, const Matrix<const double>& x,
                           const Matrix<const double>& tau, const Matrix<const double>* uwt, const double* mu,
                           const Cube<double>& covs, BlockCovarianceScratch& s);

// Proportions and means from first-pass sums combined over the blocks (the layout above): the
// M-step's division. Returns false with ier = MVMIX_ERR_EMPTY_COMPONENT at the first component
// whose sumtu is exactly 0.
bool block_means(std::int32_t p, index_t g, const double* sums, std::int32_t fixnull, const Matrix<double>& mu,
                 double* prop, std::int32_t& ier);

// Covariance matrices, inverses and determinants from the first-pass sums and the second-pass sums
// combined over the blocks: each component's sums divided by its sumtau and mirrored, the held
// component's identity, then the M-step's structure, floor (reg, may be null) and inversion. No
// message is written; ier says what the M-step's notes would. ncov is a model code of the workflow
// (1..16, family/codes.hpp): the family's models (5..14) take their matrices from family_structure
// (with fs, started afresh: kBlockFamilyControl), then the floor and each component's inversion;
// a matrix of the family that is not positive definite is status 2.
void block_parameters(std::int32_t p, index_t g, std::int32_t ncov, const double* sums,
                      const Cube<const double>& covs, std::int32_t fixnull, const double* reg,
                      const Cube<double>& sigma, const Cube<double>& sigmainv, double* dets, std::int32_t& ier,
                      InversionScratch& s, family::MStepScratch& fs);

// The loop's decision after the E-step of iteration iter (1..1000) has been recorded in llhist:
// 1 the iteration limit, 2 the relative change over 10 iterations, 3 the Aitken rule (llhist(iter)
// then holds its estimate), 0 go on; loglik receives the log-likelihood the loop returns when it
// ends at this iteration (after this decision, or after a failed M-step of this iteration).
struct BlockStop {
    std::int32_t stop;
    double loglik;
};
BlockStop block_stop(index_t iter, double tol, std::int32_t limit, bool aitken, double* llhist, double* linf,
                     double& ratio);

}  // namespace mvmix
