// exp and log on eight-lane AVX-512 vectors, for processors with AVX-512F (chosen at run time).
// This unit is compiled with -mavx512f -mfma and -ffp-contract=off: fused multiply-adds occur
// only where the code asks for one (the C library's fused build of exp and log), never by
// contraction.
#include "vmath/lanes.hpp"

#if defined(__AVX512F__) && defined(__FMA__)
// GCC 12 sees the intrinsics' own undefined start values (_mm512_undefined_*) as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "vmath/lanes_array.hpp"

namespace mvmix {

namespace {

struct VAvx512 {
    using R = __m512d;
    using I = __m512i;
    using M = __mmask8;
    static constexpr int W = 8;
    static R set1(double v) { return _mm512_set1_pd(v); }
    static I iset1(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
    static R load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, R v) { _mm512_storeu_pd(p, v); }
    static R add(R a, R b) { return _mm512_add_pd(a, b); }
    static R sub(R a, R b) { return _mm512_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm512_mul_pd(a, b); }
    static R fma(R a, R b, R c) { return _mm512_fmadd_pd(a, b, c); }
    static R fnma(R a, R b, R c) { return _mm512_fnmadd_pd(a, b, c); }
    static R abs(R a) { return _mm512_abs_pd(a); }
    static I bits(R a) { return _mm512_castpd_si512(a); }
    static R from_bits(I a) { return _mm512_castsi512_pd(a); }
    static I iadd(I a, I b) { return _mm512_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm512_sub_epi64(a, b); }
    static I iand(I a, I b) { return _mm512_and_epi64(a, b); }
    template <int N>
    static I srl(I a) {
        return _mm512_srli_epi64(a, N);
    }
    template <int N>
    static I sll(I a) {
        return _mm512_slli_epi64(a, N);
    }
    // The pairs of the lanes' entries, loaded one pair at a time (much cheaper than gathers here):
    // lanes 0, 2, 4, 6 and 1, 3, 5, 7 side by side, then split into firsts and seconds.
    static void pairs(const double* t, I idx, R& a, R& b) {
        alignas(64) std::int64_t k[8];
        _mm512_store_si512(k, idx);
        const auto two = [&](int l, int m) {
            return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(t + 2 * k[l])),
                                        _mm_load_pd(t + 2 * k[m]), 1);
        };
        const R even = _mm512_insertf64x4(_mm512_castpd256_pd512(two(0, 2)), two(4, 6), 1);
        const R odd = _mm512_insertf64x4(_mm512_castpd256_pd512(two(1, 3)), two(5, 7), 1);
        a = _mm512_unpacklo_pd(even, odd);
        b = _mm512_unpackhi_pd(even, odd);
    }
    static R k_of(I t) { return _mm512_cvtepi32_pd(_mm512_cvtepi64_epi32(_mm512_srai_epi64(t, 52))); }
    static M ge(R a, R b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M lt(R a, R b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M eq(R a, R b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M mand(M a, M b) { return static_cast<M>(a & b); }
    static M mandnot(M a, M b) { return static_cast<M>(~a & b); }
    static M mnot(M a) { return static_cast<M>(~a); }
    static unsigned mbits(M a) { return static_cast<unsigned>(a); }
    static R select(M m, R a, R b) { return _mm512_mask_blend_pd(m, b, a); }
};

const LaneMath kFused{&vmath::exp_array<VAvx512, true>, &vmath::log_array<VAvx512, true>, "avx512 fused", 8};
const LaneMath kPlain{&vmath::exp_array<VAvx512, false>, &vmath::log_array<VAvx512, false>, "avx512", 8};

}  // namespace

const LaneMath* avx512_lane_math(bool fused) { return fused ? &kFused : &kPlain; }

}  // namespace mvmix

#else

namespace mvmix {
const LaneMath* avx512_lane_math(bool) { return nullptr; }
}  // namespace mvmix

#endif
