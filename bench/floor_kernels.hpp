// The distance pass of the exact-order floor (mvmix_floor.cpp): the squared distances
//   d(j, i) = sum over k1 = 1..p, k2 = 1..p, in that order, of ((x(j,k1) - mu(i,k1)) * s(k1,k2)) * (x(j,k2) - mu(i,k2))
// of every observation from one component, with s the component's inverse matrix. Observations sit
// side by side in the lanes of a vector, each lane adding its observation's terms in the order
// above, every product rounded on its own (no FMA): the fastest way the bench knows to get these
// values with these bits. The deviations of a batch of observations are taken once (the same
// subtraction gives the same value) and the matrix is read from a contiguous copy.
#pragma once

#include <cstddef>

namespace mvmix_floor {

// One component's side of the pass: x(n, p) column-major with leading dimension ldx, the
// component's mean (p values) and inverse matrix (p * p values, s[k1 * p + k2] = s(k1, k2)).
struct DistanceInput {
    const double* x;
    std::ptrdiff_t ldx;
    int p;
    const double* mu;
    const double* s;
};

// Distances of observations j0..j1-1 (0-based) into dist[0 .. j1-j0-1]. scratch holds p * 64 reals.
using DistanceFn = void (*)(const DistanceInput& in, std::ptrdiff_t j0, std::ptrdiff_t j1, double* dist,
                            double* scratch);

// The posteriors' quotients: out[j] = num[j] / den[j] for j < n, each lane one correctly rounded
// division (the E-step divides every exponential of a row by the row's sum).
using DivideFn = void (*)(const double* num, const double* den, double* out, std::ptrdiff_t n);

// The variants of one instruction set: batches of 2, 4 or 6 vectors of observations.
struct DistanceKernels {
    const char* name;
    int lanes;
    int count;
    const int* batch;          // vectors per batch of each variant
    const DistanceFn* kernel;  // each variant
    DivideFn divide;
};

const DistanceKernels* sse2_distance_kernels();
const DistanceKernels* avx2_distance_kernels();    // null without AVX2 in the build
const DistanceKernels* avx512_distance_kernels();  // null without AVX-512 in the build

inline constexpr int kScratchRows = 64;  // observations of the deviation buffer (at least 6 * 8)

}  // namespace mvmix_floor
