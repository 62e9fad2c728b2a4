// The family of covariance models Sigma_k = lambda_k D_k A_k D_k^T (volume lambda_k, shape A_k
// diagonal with determinant 1, orientation D_k orthogonal), named by the three letters of mclust:
// E equal over the components, V varying, I the identity. Each model has its M-step for the
// covariance matrices from the weighted sums the EM already forms, its count of free parameters and
// the classification-likelihood criterion ICL. A plain EM over the family sits beside them for
// checking the M-steps; the fitting workflow drives them through family_m_step.
//
// Normal components only, no held component (fixnull): the t weights and the held identity are not
// part of the family's M-steps yet.
#pragma once

#include <cstdint>

#include "base/boundary.hpp"
#include "base/views.hpp"
#include "steps/steps.hpp"

namespace mvmix::family {

// The models, in mclust's order. E and V are the two models of one variable (equal or varying
// variance); the fourteen others need at least one variable and are mclust's models of several.
enum class Model : std::int32_t {
    E,
    V,
    EII,
    VII,
    EEI,
    VEI,
    EVI,
    VVI,
    EEE,
    VEE,
    EVE,
    VVE,
    EEV,
    VEV,
    EVV,
    VVV,
};
inline constexpr int kModelCount = 16;

// mclust's code of a model ("VEV"), and the model of a code (false for an unknown code).
const char* model_code(Model m);
bool model_from_code(const char* code, Model& m);

// Whether the model applies to data of p variables: E and V for p = 1 only, the others for p >= 2.
bool model_fits_order(Model m, std::int32_t p);

// The existing covariance structure whose M-step the model keeps bit for bit (1 pooled full, 2 full per
// component, 3 pooled diagonal, 4 diagonal per component; E is 1 and V is 2), 0 for the ten others.
std::int32_t existing_structure(Model m);

// Free parameters of the covariance matrices (mclust's nVarParams) and of the whole mixture
// (nMclustParams: those, g * p means and g - 1 proportions). Computed in 64-bit integers.
std::int64_t covariance_parameters(Model m, std::int32_t p, std::int32_t g);
std::int64_t mixture_parameters(Model m, std::int32_t p, std::int32_t g);

// BIC of a fit in mvmix's convention (smaller is better): -2 loglik + k L, L the logarithm of n
// rounded to single precision, as the criteria of the four existing structures.
double model_bic(Model m, double loglik, std::int32_t n, std::int32_t p, std::int32_t g);

// ICL in mvmix's convention: bic - 2 * sum over i of log z(i, c_i), c_i the component of the largest
// posterior of observation i (ties to the lowest), a posterior of 0 adding nothing; the sum runs in
// observation order. mclust's ICL is the same penalty with the opposite sign on its BIC
// (2 loglik - k log n), so the two rank fits alike. z holds the posteriors, rows summing to 1.
double classification_penalty(index_t n, index_t g, const Matrix<const double>& z);
double model_icl(double bic, index_t n, index_t g, const Matrix<const double>& z);

// How an M-step of the family ended.
enum class Status : std::int32_t {
    kConverged = 0,        // closed form, or an iterative M-step within its tolerance
    kNotConverged = -1,    // an iterative M-step stopped at its iteration cap; the parameters are its last
    kEmptyComponent = 22,  // a component's sum of tau is exactly 0; nothing but the earlier proportions written
    kSingular = 2,         // a covariance matrix is not positive definite (or its volume is 0 or not finite)
    kWrongOrder = 1,       // the model does not apply to p variables (model_fits_order)
};

// Tolerance and cap of the iterative M-steps (VEI, VEE, VEV by Celeux and Govaert's alternation of
// volumes and shape or matrix; EVE and VVE by Browne and McNicholas's majorisation of the common
// orientation). Each iteration lowers the criterion sum over k of n_k log det Sigma_k +
// tr(W_k Sigma_k^-1); they stop when no volume lambda_k (VEI, VEE, VEV) or no eigenvalue lambda_k a_kj
// (EVE, VVE) has changed by more than tolerance relative to its new value in one iteration.
// Each iteration of EVE and VVE takes a sweep of plane rotations of the orientation (each turn the
// least of the criterion in the plane of two columns, the two shapes of that plane then set to
// their least values), then both of Browne and McNicholas's majorisation steps, one for each factor
// of tr(D^T W_k D C_k^-1): every step lowers the criterion, and the rotations take far fewer
// iterations to the tolerance than the majorisations alone (about 10 to 20 per M-step of the EM on
// iris and banknote; mvmix()'s grid over banknote with a search per cell fell from 1.9 s to
// 0.85 s). warm_start: EVE and VVE start from the orientation of the
// scratch's previous M-step of the same model (the EM's successive M-steps), not from the
// eigenvectors of the summed scatter.
struct IterationControl {
    double tolerance = 1e-10;
    std::int32_t max_iterations = 1000;      // VEI, VEE, VEV
    std::int32_t max_majorisations = 20000;  // EVE, VVE
    bool warm_start = false;
};

struct MStepResult {
    Status status = Status::kConverged;
    std::int32_t iterations = 0;  // of the iterative M-steps; 0 for closed forms
    std::int32_t ier = 0;         // the status of the existing M-step for the four models it serves
};

// Scratch of family_m_step, sized for p and g at resize (nothing of size n); reused over the calls
// of one EM.
struct MStepScratch {
    mvmix::MStepScratch existing;
    Buffer<double> sigmainv, dets;
    // The scatter matrices (g of p by p), the eigenvectors of each (g of p by p), per component
    // vectors of p (eigenvalues, diagonals, rotated diagonals), the volumes, and p by p work.
    Buffer<double> scatter, vectors, values, diagonal, volume, previous, w1, w2, w3, w4, w5, w6;
    // The orientation of the last EVE or VVE M-step (E: none yet).
    Buffer<double> orientation;
    Model orientation_of = Model::E;
    index_t g = -1;
    std::int32_t p = -1;
    void resize(std::int32_t p, index_t g);
};

// The M-step of model m. tau(n, g) holds the posteriors times the observation weights and sumwt the
// total weight (the EM's conventions). Writes prop(g), mu(g, p) and sigma(g, p, p): prop and mu
// as the existing M-step forms them, each component's scatter W_k = n_k S_k from its covariance
// matrix S_k about the new mean (divided by n_k = sum of tau), the model's matrices from those.
// EEE, VVV, EEI, VVI (and E, V) run the existing M-step itself with structure existing_structure(m),
// so their bits are today's; result.ier then carries its status (22, or the inversion's failures and
// 4, which are kSingular). The ten others run that M-step's phases up to the per-component matrices
// (the same proportions, means and S_k) and then their own forms; every matrix they end with is
// checked for a Cholesky factor. On kSingular and kEmptyComponent sigma (and, for an empty
// component, mu) hold no usable values; on kNotConverged they hold the last iteration's matrices,
// which have the model's form.
MStepResult family_m_step(Model m, index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                          const Matrix<const double>& tau, double sumwt, double* prop, const Matrix<double>& mu,
                          const Cube<double>& sigma, const IterationControl& control, MStepScratch& s);

// The second half of family_m_step on its own, for an EM that forms its sums elsewhere (over blocks
// of rows, or over the workers of a cluster): sigma holds each component's covariance matrix S_k
// about its mean (divided by sumtau[k-1], as the existing M-step forms it) and is overwritten by the
// model's matrices; sumtau the components' sums of tau, sumwt the total weight. The four existing
// structures (and E, V) run the existing structure step (pooling, diagonal, inversion) with the
// same bits as family_m_step.
MStepResult family_structure(Model m, std::int32_t p, index_t g, const Cube<double>& sigma, const double* sumtau,
                             double sumwt, const IterationControl& control, MStepScratch& s);

// The plain EM over the family, for checking its M-steps: from the posteriors tau (n by g, rows
// summing to 1) it alternates the M-step and an E-step with exact log densities (Cholesky factors of
// the covariance matrices, the log-sum-exp of the weighted log densities, no floor on any distance)
// until the log-likelihood rises by at most tolerance * |loglik| or max_iterations M-steps have run.
// wt may be null (unit weights). On return tau holds the last posteriors, prop, mu and sigma the
// last M-step's parameters and loglik the log-likelihood of the last E-step (of those parameters).
struct EmControl {
    double tolerance = 1e-10;
    std::int32_t max_iterations = 5000;
    IterationControl m_step{.warm_start = true};
};
struct EmResult {
    Status status = Status::kConverged;  // the last M-step's status, or kNotConverged at the EM's cap
    std::int32_t iterations = 0;         // M-steps run
    double loglik = 0.0;
    std::int32_t m_step_not_converged = 0;  // M-steps that stopped at their cap
};
EmResult family_em(Model m, index_t n, std::int32_t p, index_t g, const Matrix<const double>& x, const double* wt,
                   const Matrix<double>& tau, double* prop, const Matrix<double>& mu, const Cube<double>& sigma,
                   const EmControl& control);

// The log-likelihood of the parameters and the posteriors they give (the E-step of family_em); false
// when a covariance matrix is not positive definite or the log-likelihood is not finite. The scratch
// holds the Cholesky factors and is sized for p and g.
struct EStepScratch {
    Buffer<double> factors, logdet, a, z, terms;
    index_t g = -1;
    std::int32_t p = -1;
    void resize(std::int32_t p, index_t g);
};
bool family_e_step(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x, const double* wt,
                   const double* prop, const Matrix<const double>& mu, const Cube<const double>& sigma,
                   const Matrix<double>& tau, double& loglik, EStepScratch& s);

// Symmetric eigendecomposition by cyclic Jacobi rotations: a (p by p, column-major, both triangles)
// is destroyed; values receive the eigenvalues in decreasing order and vectors (p by p) the
// matching unit eigenvectors as columns. Sweeps run until every off-diagonal element is negligible
// against its diagonal pair (at most 100 sweeps).
void symmetric_eigen(std::int32_t p, double* a, double* values, double* vectors);

}  // namespace mvmix::family
