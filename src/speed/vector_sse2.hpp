// The vector vocabulary of two-lane SSE2 vectors (__m128d). The SSE2 set runs on it, and so do
// the groups of one or two components of the wider sets: there it is compiled with their flags,
// and where those allow it takes their forms of the same operations (the three-operand VEX
// encoding, which does not mix legacy SSE instructions into AVX code, and a one-instruction
// select), with the same results lane for lane.
//
// Include only where __SSE2__ is defined (every x86-64 compiler). Internal linkage.
#pragma once

#if !defined(__SSE2__)
#error "speed/vector_sse2.hpp needs SSE2"
#endif

#include <emmintrin.h>
#if defined(__SSE4_1__) || defined(__AVX__)
#include <immintrin.h>
#endif

#include <cstdint>

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

struct VSse2 {
    using reg = __m128d;
    using mask = __m128d;
    static constexpr int W = 2;
    static reg zero() { return _mm_setzero_pd(); }
    static reg set1(double v) { return _mm_set1_pd(v); }
    static reg load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, reg v) { _mm_storeu_pd(p, v); }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm_div_pd(a, b); }
    // The ordered comparisons: false where either operand is NaN (with AVX the quiet predicates,
    // the same results).
#if defined(__AVX__)
    static mask gt(reg a, reg b) { return _mm_cmp_pd(a, b, _CMP_GT_OQ); }
    static mask ge(reg a, reg b) { return _mm_cmp_pd(a, b, _CMP_GE_OQ); }
    static mask lt(reg a, reg b) { return _mm_cmp_pd(a, b, _CMP_LT_OQ); }
#else
    static mask gt(reg a, reg b) { return _mm_cmpgt_pd(a, b); }
    static mask ge(reg a, reg b) { return _mm_cmpge_pd(a, b); }
    static mask lt(reg a, reg b) { return _mm_cmplt_pd(a, b); }
#endif
    static mask eq(reg a, reg b) { return _mm_cmpeq_pd(a, b); }
    // a where the mask (all ones or all zeros per lane) holds, b elsewhere.
#if defined(__SSE4_1__) || defined(__AVX__)
    static reg select(mask m, reg a, reg b) { return _mm_blendv_pd(b, a, m); }
#else
    static reg select(mask m, reg a, reg b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
#endif
    // Bit l set where lane l is not 0 (NaN included: the unordered not-equal).
    static unsigned nonzero(reg v) {
        return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpneq_pd(v, _mm_setzero_pd())));
    }
    static void stream(double* p, reg v) {
        if ((reinterpret_cast<std::uintptr_t>(p) & 15u) == 0)
            _mm_stream_pd(p, v);
        else
            _mm_storeu_pd(p, v);
    }
    static void fence() { _mm_sfence(); }
    static void pin(reg& v) { asm("" : "+x"(v)); }
    static constexpr bool kTranspose = false;
    // a + b with a as the first operand (see VScalar::add_first).
#if defined(__AVX__)
    static reg add_first(reg a, reg b) {
        reg r;
        asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
#else
    static reg add_first(reg a, reg b) {
        asm("addpd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
#endif
    // Appends base + l to list for every lane l whose bit is set; returns the new length.
    static kindex_t append(std::int32_t* list, kindex_t len, unsigned bits, std::int32_t base) {
        list[len] = base;
        len += bits & 1u;
        list[len] = base + 1;
        return len + ((bits >> 1) & 1u);
    }
    template <int NV>
    static reg gather(const double* const* c, kindex_t j) {
        static_assert(NV == 1 || NV == 2);
        if constexpr (NV == 1)
            return _mm_set_pd(0.0, c[0][j]);
        else
            return _mm_set_pd(c[1][j], c[0][j]);
    }
};

}  // namespace
}  // namespace mvmix
