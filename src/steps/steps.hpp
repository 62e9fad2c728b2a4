// The EM steps: E-step, M-step with its weighted moments, and estimates from a hard grouping.
// Core functions take views and a scratch object sized at entry; they never allocate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/boundary.hpp"
#include "base/model.hpp"
#include "base/settings.hpp"
#include "base/views.hpp"
#include "linalg/linalg.hpp"
#include "rules/estep_constants.hpp"
#include "steps/log_gamma.hpp"

namespace mvmix {

// Per-call scratch of the E-step: the per-component values that every observation would recompute
// identically, and one block work space per thread (sized for the thread count at the time of
// resize); when the observations are split over threads, each observation's term of the
// log-likelihood and a flag per finished block (sized at the first split call, so once per loop).
// resize must have been called for the g of the call.
struct EStepScratch {
    Buffer<double> log_prop, log_det, t_const, t_exponent;
    Buffer<double> work, terms;
    std::unique_ptr<std::atomic<unsigned char>[]> done;
    index_t done_size = 0;
    int slots = 0;
    void resize(index_t g);
    static std::size_t slot_size(index_t g);
};

// The sums of the M-step's first pass under normal components, which the E-step can take while its
// posteriors are at hand: means(i, k) = sum over j of x(j,k) * tau(j,i) and tau_sums[i-1] = sum
// over j of tau(j,i), each in observation order. Owned by the EM loop and handed to both steps.
struct FirstPassSums {
    Buffer<double> means;     // g by p
    Buffer<double> tau_sums;  // g
    // Set by the E-step: whether its call took the sums, for exactly the posteriors it wrote.
    bool taken = false;
    void resize(index_t g, std::int32_t p);
};

struct EStepArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    Matrix<const double> x;
    // Reads mu, sigmainv, dets, prop and (t components) dof, which it lowers to the ceiling in place.
    Model model;
    Matrix<double> dens;  // n by g+1
    const double* wt;
    Matrix<double> tau;
    const std::int32_t* known;
    double* llhist_iter;  // the element llhist(iter)
    Matrix<double> dist;
    // False: the caller never reads dist, which may then be left as it was (the distances stay in
    // the block work space).
    bool store_dist = true;
    // False: the caller never reads dens, which is then left as it was (neither the component
    // densities nor the log mixture densities are written).
    bool store_densities = true;
    // Not null: a request for the sums of the next M-step's first pass (sized g by p). They are taken
    // under normal components when the kernels' tiles can carry them; first_pass->taken says whether
    // this call did.
    FirstPassSums* first_pass = nullptr;
};

// How the E-step forms the log densities. floored: the exported routines' rule, a normal
// component's log density is the floor beyond the distance limit and the maximum M starts at the
// floor. exact: the full formula at every distance and M from -infinity, so that a row far from
// every component gets its true log density and the posteriors of its nearest components
// (rules/estep.hpp: a row without a term above -infinity has a zero density).
enum class EStepMode {
    floored,
    exact
};

// The E-step, blocks of observations through the kernels of kernels() on one or more threads.
// ier: MVMIX_ERR_SINGULAR (a zero determinant, nothing written), MVMIX_WARN_DOF_CEILING,
// MVMIX_WARN_ZERO_DENSITY; never cleared.
void e_step(const EStepArgs& a, const Settings& set, std::int32_t& ier, EStepScratch& s,
            EStepMode mode = EStepMode::floored);

// Weighted means and covariance matrices of every component (the exported lcal_), through the tile
// kernels. uwt may be null, which stands for a matrix of ones (a product with 1.0 is exact, so
// leaving it out changes nothing). x, tau and uwt are addressed with their own leading dimensions,
// rows 1..n; without observations they may be null. No scratch.
void weighted_moments(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<double>& mu, const double* sumtau,
                      const double* sumtu, const Cube<double>& sigma, const Matrix<const double>* uwt,
                      std::int32_t fixnull);

// Scratch of the M-step: the component sums, and the mean sums (g by p) until the proportions have
// been checked. The inversion's scratch is sized first: for an order whose packed matrices cannot
// exist it fails before anything of size g * p is allocated.
struct MStepScratch {
    InversionScratch inversion;
    Buffer<double> sumtau, sumtu, means;
    void resize(index_t g, std::int32_t p);
};

struct MStepArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Matrix<const double> x;
    Model model;  // writes mu, sigma, sigmainv, dets and prop; reads dof (t components)
    double sumwt;
    Matrix<const double> tau;
    Matrix<const double> dist;
    double tflag;
    Matrix<double> uwt;
    std::int32_t fixnull;
    // Not null and taken: the first-pass sums of the E-step that wrote tau (normal components),
    // used instead of summing again.
    const FirstPassSums* first_pass = nullptr;
    // False: uwt already holds 1.0 in every entry (the EM loop's own array after its first M-step
    // under normal components), so an M-step that forms no t weights leaves it as it is.
    bool store_unit_weights = true;
    // Not null: reg[k-1] is added to element (k,k) of every covariance matrix before the inversion
    // (a held component 1 keeps its identity under structures 2 and 4). Null: no floor.
    const double* reg = nullptr;
};

// The M-step. ier: MVMIX_ERR_EMPTY_COMPONENT, the inversion's statuses, MVMIX_ERR_RANK.
void m_step(const MStepArgs& a, const Settings& set, std::int32_t& ier, MStepScratch& s);

// The M-step of a covariance model formed from the per-component matrices: the same phases as
// m_step up to the matrices about the new means (the t weights' scatter under t components), then
// the floor (reg) added to each component's matrix, then structure(context, sigma, sumtau, sumwt),
// which overwrites them with the model's matrices and returns 0 or a positive status (the M-step
// stops with it), then the inversion of every component's own matrix as under structure 2. No held
// component (fixnull is not read).
using StructureHook = std::int32_t (*)(void* context, const Cube<double>& sigma, const double* sumtau,
                                       double sumwt);
void m_step_with(const MStepArgs& a, const Settings& set, StructureHook structure, void* context,
                 std::int32_t& ier, MStepScratch& s);

// The M-step is these phases one after the other (the EM over row blocks runs the passes over the
// rows on each block and the rest once, on the sums combined over the blocks):
//
// 1. The first pass over the rows: the t weights into uwt (unit weights when none are formed and
//    store_unit_weights is set), then sumtau and sumtu into s and the mean sums (g by p) of every
//    component, each in observation order; returns where the mean sums are (s.means, or the
//    E-step's first-pass sums when they were taken). Reads n, p, g, x, tau, dof, dist, uwt and
//    first_pass of a.
const double* m_step_first_pass(const MStepArgs& a, bool t_weights, MStepScratch& s);
// 2. Proportions and means from the first-pass sums: prop(i) = sumtau(i) / sumwt in component
//    order, stopping with MVMIX_ERR_EMPTY_COMPONENT at the first component whose sumtu is exactly 0
//    (returns false; the earlier proportions are written, the means are not); then mu(i, k) =
//    sums(i, k) / sumtu(i), the held component's mean 0.
bool m_step_means(std::int32_t p, index_t g, const double* sumtau, const double* sumtu,
                  const Matrix<const double>& sums, double sumwt, std::int32_t fixnull, double* prop,
                  const Matrix<double>& mu, std::int32_t& ier);
// 3. The second pass over the rows: each component's covariance sums about the new means divided by
//    its sumtau (covariances_fast); then the held component's matrix becomes the identity:
void hold_first_component(std::int32_t p, const Cube<double>& sigma, std::int32_t fixnull);
// 4. The covariance structure, the floor and the inverses: pooled (1, 3) with weights sumtau and
//    divisor sumwt, or per component (2, 4); the failure note on a positive status of the
//    inversion, the rank note and MVMIX_ERR_RANK on a nonzero nullity. Any other code keeps the
//    per-component matrices and inverts nothing.
struct StructureArgs {
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Model model;  // sigma, sigmainv and dets
    const double* sumtau;
    double sumwt;
    std::int32_t fixnull;
    const double* reg;  // as MStepArgs::reg
};
void structure_and_inverses(const StructureArgs& a, std::int32_t& ier, InversionScratch& s);

// Pools the per-component matrices into sigma(1,.,.): sum of weight(v) * sigma(v,r,w) in component
// order, divided by divisor; structure 3 keeps the diagonal only; then copies to every component.
void pool_covariances(std::int32_t p, index_t g, const Cube<double>& sigma, const double* weight, double divisor,
                      bool diagonal);
// Inverts the shared matrix once, as component 1's, and copies inverse and determinant to the
// others when that succeeded.
void invert_shared(std::int32_t p, index_t g, const Cube<double>& sigma, const Cube<double>& sigmainv,
                   double* dets, std::int32_t& ier, std::int32_t& nullity, InversionScratch& s);
// Sets every off-diagonal element of components 1..g to 0.
void keep_diagonal(std::int32_t p, index_t g, const Cube<double>& sigma);
// Adds reg[k-1] to element (k,k) of components first..g.
void add_diagonal_floor(std::int32_t p, index_t first, index_t g, const Cube<double>& sigma, const double* reg);

struct EstimatesScratch {
    Buffer<double> membership, group_sum;
    InversionScratch inversion;
    void resize(index_t n, index_t g, std::int32_t p);
};

struct EstimatesArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Matrix<const double> x;
    const double* wt;
    const std::int32_t* known;
    std::int32_t* label;
    Model model;  // writes mu, sigma, sigmainv, dets and prop
    std::int32_t fixnull;
    const double* reg = nullptr;  // as for the M-step
};

void estimates_from_grouping(const EstimatesArgs& a, const Settings& set, std::int32_t& ier, EstimatesScratch& s);

}  // namespace mvmix
