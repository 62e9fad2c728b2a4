// exp and log on four-lane AVX vectors, for processors with AVX2 and FMA (chosen at run time). This
// unit is compiled with -mavx2 -mfma and -ffp-contract=off: fused multiply-adds occur only where
// the code asks for one (the C library's fused build of exp and log), never by contraction.
#include "vmath/lanes.hpp"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include <cstdint>

#include "vmath/lanes_array.hpp"

namespace mvmix {

namespace {

struct VAvx2 {
    using R = __m256d;
    using I = __m256i;
    using M = __m256d;  // all ones in the lanes that hold
    static constexpr int W = 4;
    static R set1(double v) { return _mm256_set1_pd(v); }
    static I iset1(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    static R load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, R v) { _mm256_storeu_pd(p, v); }
    static R add(R a, R b) { return _mm256_add_pd(a, b); }
    static R sub(R a, R b) { return _mm256_sub_pd(a, b); }
    static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R fma(R a, R b, R c) { return _mm256_fmadd_pd(a, b, c); }
    static R fnma(R a, R b, R c) { return _mm256_fnmadd_pd(a, b, c); }
    static R abs(R a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static I bits(R a) { return _mm256_castpd_si256(a); }
    static R from_bits(I a) { return _mm256_castsi256_pd(a); }
    static I iadd(I a, I b) { return _mm256_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm256_sub_epi64(a, b); }
    static I iand(I a, I b) { return _mm256_and_si256(a, b); }
    template <int N>
    static I srl(I a) {
        return _mm256_srli_epi64(a, N);
    }
    template <int N>
    static I sll(I a) {
        return _mm256_slli_epi64(a, N);
    }
    // The pairs of the lanes' entries, loaded one pair at a time (cheaper than gathers here):
    // lanes 0 and 2, 1 and 3 side by side, then split into firsts and seconds.
    static void pairs(const double* t, I idx, R& a, R& b) {
        alignas(32) std::int64_t k[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(k), idx);
        const R p02 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(t + 2 * k[0])), _mm_load_pd(t + 2 * k[2]), 1);
        const R p13 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(t + 2 * k[1])), _mm_load_pd(t + 2 * k[3]), 1);
        a = _mm256_unpacklo_pd(p02, p13);
        b = _mm256_unpackhi_pd(p02, p13);
    }
    // (double) of t >> 52 (arithmetic): the high halves shifted by 20, packed, converted.
    static R k_of(I t) {
        const I hi =
            _mm256_permutevar8x32_epi32(_mm256_srai_epi32(t, 20), _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
        return _mm256_cvtepi32_pd(_mm256_castsi256_si128(hi));
    }
    static M ge(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M lt(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M eq(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M mand(M a, M b) { return _mm256_and_pd(a, b); }
    static M mandnot(M a, M b) { return _mm256_andnot_pd(a, b); }
    static M mnot(M a) { return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1))); }
    static unsigned mbits(M a) { return static_cast<unsigned>(_mm256_movemask_pd(a)); }
    static R select(M m, R a, R b) { return _mm256_blendv_pd(b, a, m); }
};

const LaneMath kFused{&vmath::exp_array<VAvx2, true>, &vmath::log_array<VAvx2, true>, "avx2 fused", 4};
const LaneMath kPlain{&vmath::exp_array<VAvx2, false>, &vmath::log_array<VAvx2, false>, "avx2", 4};

}  // namespace

const LaneMath* avx2_lane_math(bool fused) { return fused ? &kFused : &kPlain; }

}  // namespace mvmix

#else

namespace mvmix {
const LaneMath* avx2_lane_math(bool) { return nullptr; }
}  // namespace mvmix

#endif
