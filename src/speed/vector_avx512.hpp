// The vector vocabulary of eight-lane AVX-512 vectors (__m512d), for units compiled with -mavx512f
// -mavx512dq (and -ffp-contract=off: AVX-512F has fused multiply-adds, which the compiler may then
// never form, so every product is rounded before it is added). Comparisons give mask registers of
// eight bits, one per lane. Internal linkage.
#pragma once

#if !defined(__AVX512F__) || !defined(__AVX512DQ__)
#error "speed/vector_avx512.hpp needs -mavx512f -mavx512dq"
#endif

#include <immintrin.h>

#include <cstdint>

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

// Set bits of each four-bit value.
constexpr unsigned char kNibbleCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct VAvx512 {
    using reg = __m512d;
    using mask = __mmask8;
    static constexpr int W = 8;
    static reg zero() { return _mm512_setzero_pd(); }
    static reg set1(double v) { return _mm512_set1_pd(v); }
    static reg load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, reg v) { _mm512_storeu_pd(p, v); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm512_div_pd(a, b); }
    // The ordered, quiet predicates: false where either operand is NaN.
    static mask gt(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static mask ge(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static mask lt(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static mask eq(reg a, reg b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    // The blend takes its second vector where the mask bit is set.
    static reg select(mask m, reg a, reg b) { return _mm512_mask_blend_pd(m, b, a); }
    // The unordered not-equal: NaN lanes count as nonzero.
    static unsigned nonzero(reg v) {
        return static_cast<unsigned>(_mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_NEQ_UQ));
    }
    // A 512-bit streaming store needs 64-byte alignment; a column aligned to 32 or 16 bytes only
    // streams in halves or quarters.
    static void stream(double* p, reg v) {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        if ((a & 63u) == 0) {
            _mm512_stream_pd(p, v);
        } else if ((a & 31u) == 0) {
            // The halves by the compiler's shuffle: the extract and cast intrinsics of GCC 12 warn
            // of the undefined vector they start from.
            _mm256_stream_pd(p, __builtin_shufflevector(v, v, 0, 1, 2, 3));
            _mm256_stream_pd(p + 4, __builtin_shufflevector(v, v, 4, 5, 6, 7));
        } else if ((a & 15u) == 0) {
            _mm_stream_pd(p, __builtin_shufflevector(v, v, 0, 1));
            _mm_stream_pd(p + 2, __builtin_shufflevector(v, v, 2, 3));
            _mm_stream_pd(p + 4, __builtin_shufflevector(v, v, 4, 5));
            _mm_stream_pd(p + 6, __builtin_shufflevector(v, v, 6, 7));
        } else {
            _mm512_storeu_pd(p, v);
        }
    }
    static void fence() { _mm_sfence(); }
    static void pin(reg& v) { asm("" : "+v"(v)); }
    // Rows q = 0..3 of dev (stride apart) receive the deviations x[s][j + q] - mu[s] of the slots
    // s = 0..3, on four-lane vectors as VAvx2 takes them (the same subtractions).
    static constexpr bool kTranspose = true;
    static void transpose_deviations(double* dev, int stride, const double* const* x, const double* mu,
                                     kindex_t j) {
        const __m256d a = _mm256_sub_pd(_mm256_loadu_pd(x[0] + j), _mm256_set1_pd(mu[0]));
        const __m256d b = _mm256_sub_pd(_mm256_loadu_pd(x[1] + j), _mm256_set1_pd(mu[1]));
        const __m256d c = _mm256_sub_pd(_mm256_loadu_pd(x[2] + j), _mm256_set1_pd(mu[2]));
        const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(x[3] + j), _mm256_set1_pd(mu[3]));
        const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
        const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
        _mm256_storeu_pd(dev, _mm256_permute2f128_pd(ab0, cd0, 0x20));
        _mm256_storeu_pd(dev + stride, _mm256_permute2f128_pd(ab1, cd1, 0x20));
        _mm256_storeu_pd(dev + 2 * stride, _mm256_permute2f128_pd(ab0, cd0, 0x31));
        _mm256_storeu_pd(dev + 3 * stride, _mm256_permute2f128_pd(ab1, cd1, 0x31));
    }
    // a + b with a as the first source operand (see VScalar::add_first).
    static reg add_first(reg a, reg b) {
        reg r;
        asm("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
        return r;
    }
    // Appends base + l to list for every lane l whose bit is set: the indices of the set lanes
    // packed to the front of a vector (eight entries are written), the length advanced by the set
    // bits; returns the new length.
    static kindex_t append(std::int32_t* list, kindex_t len, unsigned bits, std::int32_t base) {
        const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(base),
                                             _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0));
        const __m512i packed = _mm512_maskz_compress_epi32(static_cast<__mmask16>(bits & 255u), idx);
        const __m256i front = __builtin_shufflevector(packed, packed, 0, 1, 2, 3);  // (as above)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + len), front);
        return len + kNibbleCount[bits & 15u] + kNibbleCount[(bits >> 4) & 15u];
    }
    template <int NV>
    static reg gather(const double* const* c, kindex_t j) {
        static_assert(NV >= 1 && NV <= W);
        alignas(64) double v[W] = {};
        for (int l = 0; l < NV; ++l) v[l] = c[l][j];
        return _mm512_load_pd(v);
    }
};

}  // namespace
}  // namespace mvmix
