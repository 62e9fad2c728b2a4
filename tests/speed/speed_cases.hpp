// Inputs and runners for the fast-path tests: random problems from fixed seeds, and a way to run a
// routine under a chosen kernel set and thread count.
#ifndef MVMIX_TESTS_SPEED_SPEED_CASES_HPP
#define MVMIX_TESTS_SPEED_SPEED_CASES_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/bits.hpp"

#include "mvmix.h"
#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "vmath/lanes.hpp"

namespace mvmix_perf {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// 1e-30 rounded to single precision: the proportion threshold of the E-step.
inline constexpr double kThreshold = 1.0000000031710769e-30;

// Bit-for-bit equality of two arrays, except that a NaN matches any NaN. Which NaN comes out of an
// operation on two NaNs (sign, payload) is not fixed by IEEE 754, and the compiler may swap the
// operands of a sum or product in either path, so only NaN-ness is compared there; every other
// value, signed zeros included, must have the same bits.
inline ::testing::AssertionResult SameValues(const double* want, const double* got, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(want[i]) && std::isnan(got[i])) continue;
        if (mvmix_test::BitsOf(want[i]) != mvmix_test::BitsOf(got[i]))
            return ::testing::AssertionFailure()
                   << "first difference at element " << (i + 1) << " of " << count << ": want "
                   << mvmix_test::HexOf(want[i]) << ", got " << mvmix_test::HexOf(got[i]);
    }
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult SameValues(const std::vector<double>& want, const std::vector<double>& got) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "size differs: want " << want.size() << ", got " << got.size();
    return SameValues(want.data(), got.data(), want.size());
}

// splitmix64: small, fixed and the same everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform on [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // Standard normal by Box-Muller.
    double normal() {
        const double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    int below(int k) { return static_cast<int>(next() % static_cast<std::uint64_t>(k)); }

private:
    std::uint64_t s_;
};

// The kernel sets to compare with the oracle (support/steps_oracle.hpp): every one this processor
// runs.
inline std::vector<mvmix::KernelSet> fast_sets() {
    std::vector<mvmix::KernelSet> v;
    for (auto s :
         {mvmix::KernelSet::Scalar, mvmix::KernelSet::Sse2, mvmix::KernelSet::Avx2, mvmix::KernelSet::Avx512})
        if (mvmix::kernel_set_available(s)) v.push_back(s);
    return v;
}

inline const char* set_name(mvmix::KernelSet s) {
    switch (s) {
        case mvmix::KernelSet::Best: return "best";
        case mvmix::KernelSet::Scalar: return "scalar";
        case mvmix::KernelSet::Sse2: return "sse2";
        case mvmix::KernelSet::Avx2: return "avx2";
        case mvmix::KernelSet::Avx512: return "avx512";
    }
    return "?";
}

inline const std::vector<int>& thread_counts() {
    static const std::vector<int> v{1, 2, 3, 8};
    return v;
}

// Runs body() with the given kernel set and thread count, then restores the defaults. With more than
// one thread the work is split even for the small problems of the tests: the E-step's blocks over
// every thread with the terms of two blocks held (the threads wait for the first to add them), the
// weighted sums in chunks short enough that the threads wait for one another (and keep in step
// however small the columns).
template <class F>
void with_setting(mvmix::KernelSet set, int threads, F&& body) {
    // The check of the vector exp and log at once, so that the kernels use them from the first call
    // (the E-step would otherwise keep to the scalar calls for its first values).
    mvmix::lane_math();
    mvmix::set_kernel_set(set);
    const std::int32_t t = threads;
    setthreads_(&t);
    const mvmix::MomentSplit saved = mvmix::moment_split();
    if (threads > 1) {
        mvmix::MomentSplit split{1, 256, 1};
        split.shared_cache_bytes = 0;  // the threads of the covariance sums keep in step
        split.estep_term_blocks = 2;
        mvmix::set_moment_split(split);
    }
    body();
    mvmix::set_moment_split(saved);
    const std::int32_t one = 1;
    setthreads_(&one);
    mvmix::set_kernel_set(mvmix::KernelSet::Best);
}

// Parameters of a g-component model in p variables, with inverse matrices that are symmetric
// positive definite (so that distances are non-negative and of a realistic size).
struct Model {
    int p = 0, g = 0;
    std::vector<double> mu, sigma, sigmainv, dets, prop, dof;
};

// Row-major p x p -> component i of a (g,p,p) array.
inline void put_matrix(std::vector<double>& cube, int g, int p, int i, const std::vector<double>& m) {
    for (int c = 0; c < p; ++c)
        for (int r = 0; r < p; ++r) cube[i + r * g + c * g * p] = m[r * p + c];
}

inline Model random_model(Rng& rng, int p, int g, double spread) {
    Model m;
    m.p = p;
    m.g = g;
    m.mu.resize(static_cast<std::size_t>(g) * p);
    m.sigma.resize(static_cast<std::size_t>(g) * p * p);
    m.sigmainv.resize(m.sigma.size());
    m.dets.resize(g);
    m.prop.resize(g);
    m.dof.resize(g);
    double total = 0.0;
    for (int i = 0; i < g; ++i) {
        for (int k = 0; k < p; ++k) m.mu[i + k * g] = spread * rng.normal();
        // sigmainv = B B' / p + 0.5 I with a random B, scaled per component.
        std::vector<double> b(static_cast<std::size_t>(p) * p), s(b.size());
        for (auto& v : b) v = rng.normal();
        const double scale = rng.uniform(0.3, 3.0);
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c) {
                double acc = 0.0;
                for (int k = 0; k < p; ++k) acc += b[r * p + k] * b[c * p + k];
                s[r * p + c] = scale * (acc / p + (r == c ? 0.5 : 0.0));
            }
        put_matrix(m.sigmainv, g, p, i, s);
        put_matrix(m.sigma, g, p, i, s);  // not the inverse; only its shape matters to the M-step
        m.dets[i] = rng.uniform(0.01, 5.0);
        m.prop[i] = rng.uniform(0.2, 1.0);
        total += m.prop[i];
        m.dof[i] = rng.uniform(1.5, 40.0);
    }
    for (auto& v : m.prop) v /= total;
    return m;
}

// n observations drawn around the model's means (component j mod g for observation j, shuffled by
// the generator), in column-major order.
inline std::vector<double> random_data(Rng& rng, const Model& m, int n, double noise) {
    std::vector<double> x(static_cast<std::size_t>(n) * m.p);
    for (int j = 0; j < n; ++j) {
        const int i = rng.below(m.g);
        for (int k = 0; k < m.p; ++k)
            x[j + static_cast<std::size_t>(k) * n] = m.mu[i + k * m.g] + noise * rng.normal();
    }
    return x;
}

}  // namespace mvmix_perf

#endif  // MVMIX_TESTS_SPEED_SPEED_CASES_HPP
