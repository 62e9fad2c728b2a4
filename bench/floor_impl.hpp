// The distance pass of floor_kernels.hpp over a vector type of L doubles (GCC vector extensions;
// each translation unit instantiates it for its own instruction set). Compiled with
// -ffp-contract=off and without FMA: a * b + c stays a rounded product and a rounded sum.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#include "floor_kernels.hpp"

namespace mvmix_floor {
namespace {

template <int L>
struct Vec {
    typedef double type __attribute__((vector_size(L * 8)));
};

template <int L>
inline typename Vec<L>::type load(const double* p) {
    typename Vec<L>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int L>
inline void store(double* p, typename Vec<L>::type v) {
    std::memcpy(p, &v, sizeof v);
}

// Every lane v (a -0 stays -0). One initializer of L copies, which the compiler takes for a
// broadcast (a loop over the lanes became one masked broadcast per lane at eight lanes).
template <int L, std::size_t... I>
inline typename Vec<L>::type splat_of(double v, std::index_sequence<I...>) {
    return typename Vec<L>::type{((void)I, v)...};
}
template <int L>
inline typename Vec<L>::type splat(double v) {
    return splat_of<L>(v, std::make_index_sequence<L>{});
}

// U vectors of L observations from observation j (four or more variables): their deviations once
// into the buffer (row k
// holds U * L deviations of variable k), then the p x p terms of each lane in order.
template <int L, int U>
inline void batch(const DistanceInput& in, std::ptrdiff_t j, double* dist, double* buf) {
    using V = typename Vec<L>::type;
    const int p = in.p;
    constexpr int R = U * L;
    for (int k = 0; k < p; ++k) {
        const double* xk = in.x + j + k * in.ldx;
        const V mu = splat<L>(in.mu[k]);
        for (int u = 0; u < U; ++u) store<L>(buf + k * R + u * L, load<L>(xk + u * L) - mu);
    }
    V d[U];
    for (int u = 0; u < U; ++u) d[u] = V{};
    for (int k1 = 0; k1 < p; ++k1) {
        V a[U];
        for (int u = 0; u < U; ++u) a[u] = load<L>(buf + k1 * R + u * L);
        const double* srow = in.s + k1 * p;
        for (int k2 = 0; k2 < p; ++k2) {
            const V s = splat<L>(srow[k2]);
            const double* b = buf + k2 * R;
            for (int u = 0; u < U; ++u) d[u] = d[u] + (a[u] * s) * load<L>(b + u * L);
        }
    }
    for (int u = 0; u < U; ++u) store<L>(dist + u * L, d[u]);
}

// The same for P variables, P at most 3: every deviation stays in a register.
template <int L, int U, int P>
inline void small_batch(const DistanceInput& in, std::ptrdiff_t j, double* dist) {
    using V = typename Vec<L>::type;
    V dev[P][U];
    for (int k = 0; k < P; ++k) {
        const double* xk = in.x + j + k * in.ldx;
        const V mu = splat<L>(in.mu[k]);
        for (int u = 0; u < U; ++u) dev[k][u] = load<L>(xk + u * L) - mu;
    }
    V d[U];
    for (int u = 0; u < U; ++u) d[u] = V{};
    for (int k1 = 0; k1 < P; ++k1)
        for (int k2 = 0; k2 < P; ++k2) {
            const V s = splat<L>(in.s[k1 * P + k2]);
            for (int u = 0; u < U; ++u) d[u] = d[u] + (dev[k1][u] * s) * dev[k2][u];
        }
    for (int u = 0; u < U; ++u) store<L>(dist + u * L, d[u]);
}

// One observation, plain doubles: the tail of every pass.
inline double one(const DistanceInput& in, std::ptrdiff_t j) {
    double d = 0.0;
    for (int k1 = 0; k1 < in.p; ++k1) {
        const double a = in.x[j + k1 * in.ldx] - in.mu[k1];
        for (int k2 = 0; k2 < in.p; ++k2) d = d + (a * in.s[k1 * in.p + k2]) * (in.x[j + k2 * in.ldx] - in.mu[k2]);
    }
    return d;
}

template <int L, int U, int P>
void small_distances(const DistanceInput& in, std::ptrdiff_t j0, std::ptrdiff_t j1, double* dist) {
    std::ptrdiff_t j = j0;
    for (; j + U * L <= j1; j += U * L) small_batch<L, U, P>(in, j, dist + (j - j0));
    for (; j + L <= j1; j += L) small_batch<L, 1, P>(in, j, dist + (j - j0));
    for (; j < j1; ++j) dist[j - j0] = one(in, j);
}

template <int L, int U>
void distances(const DistanceInput& in, std::ptrdiff_t j0, std::ptrdiff_t j1, double* dist, double* scratch) {
    if (in.p == 1) return small_distances<L, U, 1>(in, j0, j1, dist);
    if (in.p == 2) return small_distances<L, U, 2>(in, j0, j1, dist);
    if (in.p == 3) return small_distances<L, U, 3>(in, j0, j1, dist);
    std::ptrdiff_t j = j0;
    for (; j + U * L <= j1; j += U * L) batch<L, U>(in, j, dist + (j - j0), scratch);
    for (; j + L <= j1; j += L) batch<L, 1>(in, j, dist + (j - j0), scratch);
    for (; j < j1; ++j) dist[j - j0] = one(in, j);
}

template <int L>
void divide(const double* num, const double* den, double* out, std::ptrdiff_t n) {
    std::ptrdiff_t j = 0;
    for (; j + 2 * L <= n; j += 2 * L) {
        store<L>(out + j, load<L>(num + j) / load<L>(den + j));
        store<L>(out + j + L, load<L>(num + j + L) / load<L>(den + j + L));
    }
    for (; j + L <= n; j += L) store<L>(out + j, load<L>(num + j) / load<L>(den + j));
    for (; j < n; ++j) out[j] = num[j] / den[j];
}

}  // namespace
}  // namespace mvmix_floor
