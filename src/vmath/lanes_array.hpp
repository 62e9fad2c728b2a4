// The array loops over exp_vec and log_vec (vmath/lanes_impl.hpp) that the instruction-set units
// instantiate: whole vectors, then the last few values in a padded vector; log's special lanes
// (not a positive normal finite number) through the scalar call.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "vmath/lanes_impl.hpp"

namespace mvmix::vmath {
namespace {

template <class V, bool F>
void exp_array(const double* in, double* out, std::ptrdiff_t n) {
    constexpr int W = V::W;
    std::ptrdiff_t j = 0;
    for (; j + W <= n; j += W) V::store(out + j, exp_vec<V, F>(V::load(in + j)));
    if (j < n) {
        // -1 keeps the padding lanes on the main path.
        double buf[W];
        for (int l = 0; l < W; ++l) buf[l] = -1.0;
        const auto rest = static_cast<std::size_t>(n - j);
        std::memcpy(buf, in + j, rest * sizeof(double));
        V::store(buf, exp_vec<V, F>(V::load(buf)));
        std::memcpy(out + j, buf, rest * sizeof(double));
    }
}

// The scalar call for the lanes of x whose bit is set in special; the others come from y.
template <class V>
inline void log_store(double* out, typename V::R x, typename V::R y, unsigned special) {
    V::store(out, y);
    if (special != 0) {
        double xs[V::W];
        V::store(xs, x);
        for (int l = 0; l < V::W; ++l)
            if (special & (1u << l)) out[l] = std::log(xs[l]);
    }
}

template <class V, bool F>
void log_array(const double* in, double* out, std::ptrdiff_t n) {
    constexpr int W = V::W;
    std::ptrdiff_t j = 0;
    for (; j + W <= n; j += W) {
        const typename V::R x = V::load(in + j);
        unsigned special;
        const typename V::R y = log_vec<V, F>(x, special);
        log_store<V>(out + j, x, y, special);
    }
    if (j < n) {
        // 2 keeps the padding lanes on the table path.
        double buf[W];
        for (int l = 0; l < W; ++l) buf[l] = 2.0;
        const auto rest = static_cast<std::size_t>(n - j);
        std::memcpy(buf, in + j, rest * sizeof(double));
        const typename V::R x = V::load(buf);
        unsigned special;
        const typename V::R y = log_vec<V, F>(x, special);
        log_store<V>(buf, x, y, special);
        std::memcpy(out + j, buf, rest * sizeof(double));
    }
}

}  // namespace
}  // namespace mvmix::vmath
