// Small dense kernels of the family's M-steps, on p by p column-major matrices (element (r, c) at
// r + c * p, 0-based): Cholesky factors, inverses and the orthogonal polar factor.
#pragma once

#include <cstdint>

namespace mvmix::family {

// Lower Cholesky factor of the symmetric a (its lower triangle read) into l (upper triangle zeroed);
// false when a pivot is not positive or not finite. logdet = log det a.
bool cholesky_lower(std::int32_t p, const double* a, double* l, double& logdet);

// Inverse of the symmetric positive definite a into inv through its Cholesky factor (l: p * p work);
// false as cholesky_lower.
bool invert_spd(std::int32_t p, const double* a, double* inv, double* l, double& logdet);

// The orthogonal matrix d maximising tr(g d), that is V U^T for the singular value decomposition
// g = U S V^T, by one-sided Jacobi rotations (work: 2 p * p + 2 p). false when g is zero or not
// finite (d then left as it was). warm: the rotations start from the V that the last call left in
// work (p * p reals from work + p * p), for a g near that call's; else from the identity.
bool polar_maximiser(std::int32_t p, const double* g, double* d, double* work, bool warm = false);

}  // namespace mvmix::family
