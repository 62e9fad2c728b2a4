// The vector vocabulary of four-lane AVX vectors (__m256d), for units compiled with -mavx2 (and
// never with FMA: every product is rounded before it is added). Internal linkage.
#pragma once

#if !defined(__AVX2__)
#error "speed/vector_avx2.hpp needs -mavx2"
#endif

#include <immintrin.h>

#include <cstdint>

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

// For a mask of four lanes, the lanes whose bit is set, in order (the rest 0): the control of a
// permutation that packs the set lanes of a vector to its front.
alignas(16) constexpr std::int32_t kPackLanes[16][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                                        {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
                                                        {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
                                                        {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
constexpr unsigned char kLaneCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct VAvx2 {
    using reg = __m256d;
    using mask = __m256d;
    static constexpr int W = 4;
    static reg zero() { return _mm256_setzero_pd(); }
    static reg set1(double v) { return _mm256_set1_pd(v); }
    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg v) { _mm256_storeu_pd(p, v); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
    static mask gt(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static mask ge(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static mask lt(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static mask eq(reg a, reg b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static reg select(mask m, reg a, reg b) { return _mm256_blendv_pd(b, a, m); }
    static unsigned nonzero(reg v) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_UQ)));
    }
    static void stream(double* p, reg v) {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        if ((a & 31u) == 0) {
            _mm256_stream_pd(p, v);
        } else if ((a & 15u) == 0) {
            _mm_stream_pd(p, _mm256_castpd256_pd128(v));
            _mm_stream_pd(p + 2, _mm256_extractf128_pd(v, 1));
        } else {
            _mm256_storeu_pd(p, v);
        }
    }
    static void fence() { _mm_sfence(); }
    static void pin(reg& v) { asm("" : "+x"(v)); }
    // Rows q = 0..3 of dev (stride apart) receive the deviations x[s][j + q] - mu[s] of the slots
    // s = 0..3: four loads of four observations, four subtractions, a 4 x 4 transposition.
    static constexpr bool kTranspose = true;
    static reg add_first(reg a, reg b) {
        reg r;
        asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
    static void transpose_deviations(double* dev, int stride, const double* const* x, const double* mu,
                                     kindex_t j) {
        const reg a = _mm256_sub_pd(_mm256_loadu_pd(x[0] + j), _mm256_set1_pd(mu[0]));
        const reg b = _mm256_sub_pd(_mm256_loadu_pd(x[1] + j), _mm256_set1_pd(mu[1]));
        const reg c = _mm256_sub_pd(_mm256_loadu_pd(x[2] + j), _mm256_set1_pd(mu[2]));
        const reg d = _mm256_sub_pd(_mm256_loadu_pd(x[3] + j), _mm256_set1_pd(mu[3]));
        const reg ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
        const reg cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
        _mm256_storeu_pd(dev, _mm256_permute2f128_pd(ab0, cd0, 0x20));
        _mm256_storeu_pd(dev + stride, _mm256_permute2f128_pd(ab1, cd1, 0x20));
        _mm256_storeu_pd(dev + 2 * stride, _mm256_permute2f128_pd(ab0, cd0, 0x31));
        _mm256_storeu_pd(dev + 3 * stride, _mm256_permute2f128_pd(ab1, cd1, 0x31));
    }
    // Appends base + l to list for every lane l whose bit is set (four entries are written, the
    // length advances by the set bits); returns the new length.
    static kindex_t append(std::int32_t* list, kindex_t len, unsigned bits, std::int32_t base) {
        const __m128i idx = _mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i ctl = _mm_load_si128(reinterpret_cast<const __m128i*>(kPackLanes[bits & 15u]));
        const __m128 packed = _mm_permutevar_ps(_mm_castsi128_ps(idx), ctl);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list + len), _mm_castps_si128(packed));
        return len + kLaneCount[bits & 15u];
    }
    template <int NV>
    static reg gather(const double* const* c, kindex_t j) {
        static_assert(NV >= 1 && NV <= 4);
        if constexpr (NV == 1)
            return _mm256_set_pd(0.0, 0.0, 0.0, c[0][j]);
        else if constexpr (NV == 2)
            return _mm256_set_pd(0.0, 0.0, c[1][j], c[0][j]);
        else if constexpr (NV == 3)
            return _mm256_set_pd(0.0, c[2][j], c[1][j], c[0][j]);
        else
            return _mm256_set_pd(c[3][j], c[2][j], c[1][j], c[0][j]);
    }
};

}  // namespace
}  // namespace mvmix
