// The EM steps: E-step, M-step with its weighted moments, and estimates from a hard grouping.
// Core functions take views and a scratch object sized at entry; they never allocate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/boundary.hpp"
#include "base/views.hpp"
#include "linalg/linalg.hpp"

namespace mvmix {

// pi rounded to single precision, and twice that value (exact).
inline constexpr double kPi = 3.1415927410125732;
inline constexpr double kTwoPi = 6.2831854820251465;
// Normal components: distances beyond the limit get the floor as their log density; the floor also
// starts the running maximum of the mixture density.
inline constexpr double kDistanceLimit = 175.0;
inline constexpr double kLogDensityFloor = -175.0;
// Degrees of freedom of t components are lowered to this ceiling.
inline constexpr double kDofCeiling = 300.0;
// 1e-30 rounded to single precision: proportions and densities at or below it are left out.
inline constexpr double kThreshold = 1.0000000031710769e-30;

double log_gamma(double xx);

// Per-call scratch of the E-step: the component log densities of the current observation and the
// per-component values that the specified order recomputes identically for every observation; for
// the fast path, one block work space per thread (sized for the thread count at the time of
// resize) and, when the observations are split over threads, each observation's term of the
// log-likelihood and a flag per finished block (sized at the first split call, so once per loop).
struct EStepScratch {
    Buffer<double> lf, shifted, log_prop, log_det, t_const, t_exponent;
    Buffer<double> work, terms;
    std::unique_ptr<std::atomic<unsigned char>[]> done;
    index_t done_size = 0;
    int slots = 0;
    bool sums_done = false;  // the last call computed EStepArgs::mean_sums and tau_sums
    void resize(index_t g);
    static std::size_t slot_size(index_t g);
};

struct EStepArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    Matrix<const double> x, mu;
    Cube<const double> sigmainv;
    const double* prop;
    Matrix<double> dens;  // n by g+1
    const double* wt;
    Matrix<double> tau;
    double* dof;
    const std::int32_t* known;
    const double* dets;
    double* llhist_iter;  // the element llhist(iter)
    Matrix<double> dist;
    // False: the caller never reads dist, which may then be left as it was (the fast path keeps
    // the distances in its block work space).
    bool store_dist = true;
    // Not null (normal components only): also the sums of the next M-step's first pass, taken
    // while the posteriors are at hand: mean_sums[(i-1) + (k-1) * g] = sum over j of
    // x(j,k) * tau(j,i) and tau_sums[i-1] = sum over j of tau(j,i), in observation order.
    // EStepScratch::sums_done tells whether this call computed them.
    double* mean_sums = nullptr;
    double* tau_sums = nullptr;
};

// The E-step. ier: 5 (a zero determinant, nothing written), -53, -111; never cleared.
void e_step(const EStepArgs& a, std::int32_t& ier, EStepScratch& s);
// The plain scalar E-step, kept as the reference of the fast path.
void e_step_reference(const EStepArgs& a, std::int32_t& ier, EStepScratch& s);

// Weighted means and covariance matrices of every component (the exported lcal_). uwt may be null,
// which stands for a matrix of ones (a product with 1.0 is exact, so leaving it out changes nothing).
// x, tau and uwt are addressed with their own leading dimensions, rows 1..n. The fast path (tile
// kernels, threads) needs no scratch; acc serves the plain loops.
void weighted_moments(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<double>& mu, const double* sumtau,
                      const double* sumtu, const Cube<double>& sigma, const Matrix<const double>* uwt,
                      std::int32_t fixnull, Buffer<double>& acc);
// The plain scalar loops, kept as the reference of the fast path.
void weighted_moments_reference(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                                const Matrix<const double>& tau, const Matrix<double>& mu,
                                const double* sumtau, const double* sumtu, const Cube<double>& sigma,
                                const Matrix<const double>* uwt, std::int32_t fixnull,
                                Buffer<double>& acc);

// Scratch of the M-step. means holds the mean sums of the fast path (g by p) until the proportions
// have been checked. ones remembers the weight matrix that the last M-step with this scratch filled
// with 1.0 (in the EM loop nothing else writes it), so that the next one need not write it again.
struct MStepScratch {
    Buffer<double> sumtau, sumtu, acc, means;
    InversionScratch inversion;
    const double* ones = nullptr;
    index_t ones_n = 0, ones_g = 0, ones_ld = 0;
    // Set by the EM loop when the E-step just left the first-pass sums of normal components (mean
    // sums in means, sums of tau in sumtau) for exactly the posteriors this M-step gets; the next
    // M-step uses them instead of summing again and clears the flag.
    bool sums_given = false;
    void resize(index_t g, std::int32_t p);
};

struct MStepArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Matrix<const double> x;
    Cube<double> sigma, sigmainv;
    double* dets;
    Matrix<double> mu;
    double sumwt;
    double* prop;
    Matrix<const double> tau;
    const double* dof;
    Matrix<const double> dist;
    double tflag;
    Matrix<double> uwt;
    std::int32_t fixnull;
    // Not null: reg[k-1] is added to element (k,k) of every covariance matrix before the inversion
    // (a held component 1 keeps its identity under structures 2 and 4). Null: no floor.
    const double* reg = nullptr;
};

void m_step(const MStepArgs& a, std::int32_t& ier, MStepScratch& s);

// Pools the per-component matrices into sigma(1,.,.): sum of weight(v) * sigma(v,r,w) in component
// order, divided by divisor; structure 3 keeps the diagonal only; then copies to every component.
void pool_covariances(std::int32_t p, index_t g, const Cube<double>& sigma, const double* weight,
                      double divisor, bool diagonal);
// Inverts the shared matrix once, as component 1's, and copies inverse and determinant to the
// others when that succeeded.
void invert_shared(std::int32_t p, index_t g, const Cube<double>& sigma, const Cube<double>& sigmainv,
                   double* dets, std::int32_t& ier, std::int32_t& nullity, InversionScratch& s);
// Sets every off-diagonal element of components 1..g to 0.
void keep_diagonal(std::int32_t p, index_t g, const Cube<double>& sigma);
// Adds reg[k-1] to element (k,k) of components first..g.
void add_diagonal_floor(std::int32_t p, index_t first, index_t g, const Cube<double>& sigma,
                        const double* reg);

struct EstimatesScratch {
    Buffer<double> membership, group_sum, acc;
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
    Matrix<double> mu;
    Cube<double> sigma, sigmainv;
    double* dets;
    double* prop;
    std::int32_t fixnull;
    const double* reg = nullptr;  // as for the M-step
};

void estimates_from_grouping(const EstimatesArgs& a, std::int32_t& ier, EstimatesScratch& s);

}  // namespace mvmix
