// The kernels on two-lane SSE2 vectors, the baseline of every x86-64 processor.
#include "speed/kernels_impl.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace mvmix {

namespace {

// Supplies the two-lane vector operations that the shared kernel templates are instantiated with.
// The tile functions below pick the lane count from each tile or run, and the table exposes the
// resulting instances as function pointers.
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
    static mask gt(reg a, reg b) { return _mm_cmpgt_pd(a, b); }
    static mask ge(reg a, reg b) { return _mm_cmpge_pd(a, b); }
    static mask lt(reg a, reg b) { return _mm_cmplt_pd(a, b); }
    static mask eq(reg a, reg b) { return _mm_cmpeq_pd(a, b); }
    // Blends bit by bit, so each lane of m must be all ones or all zeros, as the comparisons above
    // return it.
    static reg select(mask m, reg a, reg b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    // NaN compares unequal and sets its lane's bit; -0.0 does not.
    static unsigned nonzero(reg v) { return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpneq_pd(v, _mm_setzero_pd()))); }
    static void stream(double* p, reg v) {
        // The streaming store faults unless p is 16-byte aligned.
        if ((reinterpret_cast<std::uintptr_t>(p) & 15u) == 0)
            _mm_stream_pd(p, v);
        else
            _mm_storeu_pd(p, v);
    }
    static void fence() { _mm_sfence(); }
    static void pin(reg& v) { asm("" : "+x"(v)); }
    static constexpr bool kTranspose = false;
    // Fixes a as the destination operand: when both inputs are NaN, addpd keeps the first one's.
    static reg add_first(reg a, reg b) { asm("addpd %1, %0" : "+x"(a) : "x"(b)); return a; }
    // Appends base + l to list for every lane l whose bit is set; returns the new length.
    static kindex_t append(std::int32_t* list, kindex_t len, unsigned bits, std::int32_t base) {
        // Both stores are unconditional, so list needs room through index len + 1. With len 5,
        // bits 2 and base 8, slot 5 gets 8, then 9, and 6 is returned.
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

void means_sse2(const MomentTile& t) {
    if (t.lanes == 1)
        run_means_tile<VSse2, 1>(t);
    else
        run_means_tile<VSse2, 2>(t);
}
void covariance_sse2(const CovarianceRun& r) {
    // Tested first because a run by elements also has one lane.
    if (r.by_elements)
        run_elements<VSse2>(r);
    else if (r.lanes == 1)
        run_components<VSse2, 1>(r);
    else
        run_components<VSse2, 2>(r);
}

const KernelTable kSse2Table{"sse2", 2, &estep_block<VSse2>, &distances_only<VSse2>, &means_sse2, &covariance_sse2, 2};

}  // namespace

const KernelTable* sse2_kernel_table() { return &kSse2Table; }

}  // namespace mvmix

#else

namespace mvmix {
// Keeps the symbol defined without SSE2; callers must check for null.
const KernelTable* sse2_kernel_table() { return nullptr; }
}  // namespace mvmix

#endif
