// The top of the call chain: the fit driver (the exported foooo_) and the main entry (zorna_), over
// the EM runner and the information criteria.
#pragma once

#include <cstdint>

#include "base/boundary.hpp"
#include "em/em.hpp"
#include "rules/estep_constants.hpp"

namespace mvmix {

// 0.001 rounded to single precision, the main entry's tolerance, and its iteration limit.
inline constexpr double kDefaultTolerance = 0.0010000000474974513;
inline constexpr double kDefaultLimit = 500.0;
// The main entry's covariance structure: one unrestricted matrix per component.
inline constexpr std::int32_t kMainStructure = 2;
// Degrees of freedom the fit driver hands to t components (the ceiling: close to normal).
inline constexpr double kDriverDof = kDofCeiling;
// The message unit the fit driver selects: the file fort.22.
inline constexpr std::int32_t kDriverUnit = 22;

// Scratch of the fit driver: the initial inverses and determinants (zero until the inversion writes
// them), the weights, the degrees of freedom, and the EM runner's own.
struct DriverScratch {
    Buffer<double> dets, sigmainv, wt, dof;
    RunScratch run;
    void resize(index_t n, index_t g, std::int32_t p);
};

// The arguments of the fit driver. Arrays have the extents n (the caller's n clamped at 0), p
// (clamped) and g; n_given and p are the caller's values, which the criteria and the inversion's
// status see.
struct DriveArgs {
    index_t n;
    std::int32_t n_given;
    std::int32_t p;
    index_t g;
    std::int32_t& ncov;
    Matrix<const double> x;
    const std::int32_t* known;
    const std::int32_t* label0;
    Model start;  // mu, sigma, prop: the initial parameters (sigma written under structure 1)
    std::int32_t* label;
    Model fit;  // mu, sigma, prop: the fitted parameters
    Matrix<double> tau;
    double* loglik;
    double* aic;
    double* bic;
    const double* tolrec;
    std::int32_t fixnull;
};

// drive_fit: fits from given initial parameters with weights 1.0, then computes the criteria.
//
//   a.n, a.p, a.g      [in]  sizes; g of 1 or more.
//   a.ncov             [in, written and restored]  covariance structure.
//   a.x(n,p)           [in]  data.
//   a.known(n)         [in]  known components, read while store2_(12) > 0.
//   a.label0(n)        [in]  copied into label (the fit writes every label again).
//   a.start.mu(g,p), a.start.prop(g)  [in]  initial means and proportions.
//   a.start.sigma(g,p,p)  [in,out]  initial matrices; with ncov = 1 components 2..g receive
//                      component 1's.
//   a.label(n), a.fit.mu(g,p), a.fit.sigma(g,p,p), a.fit.prop(g), a.tau(n,g)  [out]  the fit.
//   a.loglik, a.aic, a.bic  [out]  final log-likelihood (NaN when the fit never reaches the EM
//                      loop) and the criteria computed from it whatever the status (AWE dropped).
//   a.tolrec(4)        [in]  tolerances and iteration limits.
//   a.fixnull          [in]  1: component 1 held at mean 0 and identity covariance.
//   ier                [out] 0, or the status the EM runner left; the initial inversion's status
//                      is not looked at.
//   s                  [scratch] sized for n, g and p.
//
// Every weight is 1.0 (also when store2_(14) is 1: there is no other source) and every degree of
// freedom 300.0 (read only with store2_(7) >= 1). The initial inverses and determinants start at 0,
// so a component that the initial inversion leaves unwritten stops the first E-step with status 5.
// The adapter selects the message unit 22 and sets store2_(3) = 1 before the call (the initial
// inversion writes no message), and writes back the changes of the EM runner and the EM loop.
void drive_fit(const DriveArgs& a, const Settings& set, std::int32_t& ier, DriverScratch& s, SlotChanges& changes);

// Scratch of the main entry: the driver's, the unused initial labels, the known components (all
// -1) and a copy of the initial matrices for the driver to write.
struct MainScratch {
    DriverScratch driver;
    Buffer<std::int32_t> label0, known;
    Buffer<double> sigma0;
    void resize(index_t n, index_t g, std::int32_t p);
};

// The arguments of the main entry, with the extents and given values of DriveArgs.
struct MainArgs {
    index_t n;
    std::int32_t n_given;
    std::int32_t p;
    index_t g;
    Matrix<const double> x;
    Model start;  // mu, sigma, prop: the initial parameters, only read
    std::int32_t* label;
    Model fit;  // mu, sigma, prop: the fitted parameters
    Matrix<double> tau;
    double* loglik;
    double* aic;
    double* bic;
    std::int32_t fixnull;
};

// fit_normal_mixture: the main entry; a normal mixture with one unrestricted matrix per component
// fitted by EM from the given initial parameters, through the fit driver.
//
//   a.n, a.p, a.g      [in]  sizes; g of 1 or more.
//   a.x(n,p)           [in]  data.
//   a.start.mu(g,p), a.start.sigma(g,p,p), a.start.prop(g)  [in]  initial parameters, never changed.
//   a.label(n), a.fit.mu(g,p), a.fit.sigma(g,p,p), a.fit.prop(g), a.tau(n,g)  [out]  the fit.
//   a.loglik, a.aic, a.bic  [out]  as the fit driver leaves them.
//   a.fixnull          [in]  1: component 1 held at mean 0 and identity covariance.
//   s                  [scratch] sized for n, g and p.
//
// No status is returned. The adapter first sets slots 1..40 of the control block to 0, then
// store2_(8) = 2, store2_(4) = 2 and store2_(22) = 1, and reads the settings from that; then the
// fit driver's.
void fit_normal_mixture(const MainArgs& a, const Settings& set, MainScratch& s, SlotChanges& changes);

}  // namespace mvmix
