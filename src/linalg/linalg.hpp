// Packed Cholesky factorisation with rank detection, packed (generalised) inverse, and the
// per-component inverses and determinants built on them.
#pragma once

#include <cstdint>
#include "base/boundary.hpp"
#include "base/views.hpp"

namespace mvmix {

// Tolerance factor of the inversion: 1e-6 rounded to single precision.
inline constexpr double kEtaFactor = 9.999999974752427e-07;
// A pivot is null when its magnitude is at most this many times its rounding bound.
inline constexpr double kNullPivotFactor = 5.0;

// Cholesky factor a = U'U of the packed matrix a of order m into u (both m(m+1)/2 reals), accuracy
// vector r (m reals, written only for columns that are not null). ifault: 0 success, 1 m < 1
// (nothing else written), 2 not non-negative definite. a must not share storage with u.
void factor_packed(const double* a, std::int32_t m, double* u, std::int32_t& nullity, std::int32_t& ifault,
                   double& rmax, double* r, double eta);

// Inverse (generalised for null columns) of the packed matrix a into c, through factor_packed; w
// receives the accuracy vector, then serves as work space; factor receives a copy of U.
void invert_packed(const double* a, std::int32_t m, double* c, double* w, std::int32_t& nullity,
                   std::int32_t& ifault, double& rmax, double* factor, double eta);

// Scratch of the per-component inversion, sized once for order p and reused for every matrix.
struct InversionScratch {
    Buffer<double> a, c, w, factor;
    // The factor of the rank test's tolerance eta (gdet_'s). The factor and inverse do not depend
    // on it unless a column is found null; the fitting workflow lowers it to kFloorEtaFactor under
    // a covariance floor and in its exact evaluation, where every matrix it inverts is positive
    // definite by construction and gdet_'s tolerance would take the floor itself for rank loss.
    double eta_factor = kEtaFactor;
    void resize(std::int32_t p);
};
inline constexpr double kFloorEtaFactor = 1e-12;

// Inverts sigma(i,.,.) for i = 1..count (count <= sigma.components()) into sigmainv and dets, with the
// status rules of the exported gdet_: ier 1, 2 or 5 end the call at once; nullity is the saved count
// on completion. count of 0 or less: nothing computed, nullity = 0.
void invert_components(std::int32_t p, index_t count, const Cube<const double>& sigma,
                       const Cube<double>& sigmainv, double* dets, std::int32_t& ier, std::int32_t& nullity,
                       InversionScratch& scratch);

}  // namespace mvmix
