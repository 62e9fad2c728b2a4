// exp and log over vectors, written once over a vector type V and instantiated by each
// instruction-set unit (lanes_avx2_fma.cpp, lanes_avx512_fma.cpp) with its own V. Every lane
// returns the bits of the C library's exp or log: the same table-driven algorithm with the
// library's own data (vmath/lanes_tables.hpp), every operation with the same operands and the
// same rounding.
//
// The C library comes in two builds of that algorithm and picks one at process start: one
// compiled for processors with FMA and AVX2, where the compiler fused a product into the
// following addition wherever the source allowed it, and one without fused operations. The two
// differ in the last bit of some results (about 0.5 per mille of exp's on the E-step's arguments,
// 0.3 per mille of log's near 1, fewer elsewhere), so both are written here and the template
// parameter F chooses: F = true fuses exactly where that build fuses (each fused operation is
// V::fma or V::fnma, read off the library's machine code), F = false rounds every product. This
// is the C library's arithmetic reproduced, not a formula of the fitting steps: the units are
// compiled with -ffp-contract=off like the rest of the library, so every V::mul and V::add below
// stays a separate rounding and only the explicit fused calls fuse.
//
// Operand order: IEEE addition and multiplication are commutative for every non-NaN operand, and no
// NaN arises on the paths that return a computed value (NaN arguments take the special paths), so
// a + b here may stand for the library's b + a.
//
// V provides: R (doubles), I (64-bit integers), M (a lane mask), W (lanes), set1, iset1, add, sub,
// mul, fma(a, b, c) = a b + c, fnma(a, b, c) = c - a b (one rounding each), bits/from_bits,
// iadd, isub, iand, srl<n>, sll<n>, pairs(t, idx, a, b) (a = t[2 idx], b = t[2 idx + 1] in every
// lane: the tables hold their entries by pairs), k_of(t) ((double) of t >> 52, arithmetic), abs,
// the ordered comparisons ge, lt, eq (false for NaN), mand, mandnot(a, b) = b and not a, mnot,
// mbits (bit l for lane l), select(m, a, b) (a where m).
#pragma once

#include <cstdint>
#include <limits>

#include "vmath/lanes_tables.hpp"

namespace mvmix::vmath {
namespace {

// exp of the lanes that leave the main path: 512 <= |x| < 1024 (the main path's values rescaled
// so that the scale's exponent cannot overflow, with the careful rounding of subnormal results),
// |x| >= 1024, infinities and NaN. tmp and sbits are the main path's values
// for every lane; y its result, kept where the mask is clear.
template <class V, bool F>
[[gnu::noinline]] typename V::R exp_special(typename V::R x, typename V::R tmp, typename V::I sbits,
                                            typename V::R y, typename V::M special) {
    using R = typename V::R;
    using M = typename V::M;
    const R one = V::set1(1.0), zero = V::set1(0.0), inf = V::set1(std::numeric_limits<double>::infinity());
    const R a = V::abs(x);
    const M mid = V::mand(V::ge(a, V::set1(512.0)), V::lt(a, V::set1(1024.0)));
    const M negative = V::lt(x, zero);
    // 512 <= x < 1024: the scale less 2^1009, then times 2^1009 (overflow to infinity from 709.78).
    // Each band's scale is a number only in its own lanes; 1 stands in elsewhere, so that no
    // operation meets a subnormal (slow here) in a lane whose result is not kept.
    const M positive_mid = V::mandnot(negative, mid), negative_mid = V::mand(negative, mid);
    const R sp = V::select(positive_mid, V::from_bits(V::isub(sbits, V::iset1(1009ull << 52))), one);
    const R yp = V::mul(F ? V::fma(sp, tmp, sp) : V::add(sp, V::mul(sp, tmp)), V::set1(0x1p1009));
    // -1024 < x <= -512: the scale times 2^1022, then times 2^-1022; a result below 2^-1022 is first
    // rounded to its final precision against 1 (hi + lo - 1), so that it is rounded only once. The
    // product scale * tmp is not fused in either build (it is used twice).
    const R sn = V::select(negative_mid, V::from_bits(V::iadd(sbits, V::iset1(1022ull << 52))), one);
    const R st = V::mul(sn, tmp);
    const R yn = V::add(sn, st);
    const R hi = V::add(yn, one);
    const R lo = V::add(V::sub(sn, yn), st);
    const R lo2 = V::add(V::add(V::sub(one, hi), yn), lo);
    R ys = V::sub(V::add(lo2, hi), one);
    ys = V::select(V::eq(ys, zero), zero, ys);  // +0, never -0
    // ys 2^-1022 is subnormal (or 2^-1022 itself): its bits are those of the integer ys 2^52, which
    // ys 2^52 + 2^52 holds exactly in its low bits. The same value as the C library's product,
    // without an arithmetic operation on a subnormal result (which costs a slow assist here).
    const R two52 = V::set1(0x1p52);
    const R ysub = V::from_bits(V::isub(V::bits(V::add(V::mul(ys, two52), two52)), V::bits(two52)));
    const M below = V::lt(yn, one);
    const R yneg = V::select(below, ysub, V::mul(V::select(below, one, yn), V::set1(0x1p-1022)));
    // |x| >= 1024, infinities and NaN: 0 below (underflow), infinity above, 1 + x for +inf and NaN.
    const M nan_or_inf = V::mnot(V::lt(a, inf));
    R big = V::select(negative, zero, inf);
    big = V::select(nan_or_inf, V::add(x, one), big);
    big = V::select(V::eq(x, V::set1(-std::numeric_limits<double>::infinity())), zero, big);
    R out = V::select(negative, yneg, yp);
    out = V::select(mid, out, big);
    return V::select(special, out, y);
}

// exp(x) in every lane.
template <class V, bool F>
inline typename V::R exp_vec(typename V::R x) {
    using R = typename V::R;
    using I = typename V::I;
    using M = typename V::M;
    const R shift = V::set1(kExpShift);
    // k = round(x 128 / ln 2) in the low bits of kd + shift; r = x - k ln2/128 in two parts.
    R kd = F ? V::fma(x, V::set1(kExpInvLn2N), shift) : V::add(V::mul(V::set1(kExpInvLn2N), x), shift);
    const I ki = V::bits(kd);
    kd = V::sub(kd, shift);
    const R r = F ? V::fma(kd, V::set1(kExpNegLn2LoN), V::fma(kd, V::set1(kExpNegLn2HiN), x))
                  : V::add(V::add(x, V::mul(kd, V::set1(kExpNegLn2HiN))), V::mul(kd, V::set1(kExpNegLn2LoN)));
    const I idx = V::iand(ki, V::iset1(127));
    R tail, sb;
    V::pairs(reinterpret_cast<const double*>(kExpTable), idx, tail, sb);
    const I sbits = V::iadd(V::bits(sb), V::template sll<45>(ki));
    // tmp = tail + r + r^2 (C2 + r C3) + r^4 (C4 + r C5): exp(x) = scale + scale tmp.
    const R r2 = V::mul(r, r);
    const R c2 = V::set1(kExpC2), c3 = V::set1(kExpC3), c4 = V::set1(kExpC4), c5 = V::set1(kExpC5);
    const R tmp = F ? V::fma(V::mul(r2, r2), V::fma(r, c5, c4), V::fma(V::fma(r, c3, c2), r2, V::add(tail, r)))
                    : V::add(V::add(V::add(tail, r), V::mul(r2, V::add(c2, V::mul(r, c3)))),
                             V::mul(V::mul(r2, r2), V::add(c4, V::mul(r, c5))));
    // The main path holds for 2^-54 <= |x| < 512; below, the result is 1 + x (the E-step's zeros,
    // which are common, stay on this path). Below -745.2 the result is +0 (exp_special's result
    // there: 2^1022 exp(x) < 2^-53.1, so hi + lo rounds to 1 and the difference to +0; below -1024
    // the underflow's +0), which also keeps the E-step's far terms here. The rest goes to
    // exp_special. Beyond 512 the scale is no number (its exponent has wrapped): 1 stands in, so
    // that no operation meets a subnormal (slow here) in a lane whose result is not kept.
    const R a = V::abs(x);
    const M main = V::lt(a, V::set1(512.0));
    const R scale = V::select(main, V::from_bits(sbits), V::set1(1.0));
    R y = F ? V::fma(scale, tmp, scale) : V::add(scale, V::mul(scale, tmp));
    y = V::select(V::lt(a, V::set1(0x1p-54)), V::add(x, V::set1(1.0)), y);
    const M vanish = V::lt(x, V::set1(-745.2));
    y = V::select(vanish, V::set1(0.0), y);
    const M special = V::mandnot(vanish, V::mnot(main));
    if (V::mbits(special) != 0) return exp_special<V, F>(x, tmp, sbits, y, special);
    return y;
}

// log(x) away from 1 (the table path), for x normal, positive and finite.
template <class V, bool F>
inline typename V::R log_table(typename V::R x) {
    using R = typename V::R;
    using I = typename V::I;
    const I ix = V::bits(x);
    // x = 2^k z with z in [OFF, 2 OFF); i the interval of z.
    const I tmp = V::isub(ix, V::iset1(kLogOff));
    const I i = V::iand(V::template srl<45>(tmp), V::iset1(127));
    const R kd = V::k_of(tmp);
    const R z = V::from_bits(V::isub(ix, V::iand(tmp, V::iset1(0xfffull << 52))));
    R invc, logc;
    V::pairs(kLogTable, i, invc, logc);
    const R ln2hi = V::set1(kLogLn2Hi), ln2lo = V::set1(kLogLn2Lo);
    const R a0 = V::set1(kLogA[0]), a1 = V::set1(kLogA[1]), a2 = V::set1(kLogA[2]), a3 = V::set1(kLogA[3]),
            a4 = V::set1(kLogA[4]);
    if constexpr (F) {
        // r = z/c - 1 = z (1/c) - 1 in one rounding.
        const R r = V::fma(z, invc, V::set1(-1.0));
        const R w = V::fma(kd, ln2hi, logc);
        const R hi = V::add(w, r);
        const R lo = V::fma(kd, ln2lo, V::add(V::sub(w, hi), r));
        const R r2 = V::mul(r, r);
        const R p = V::fma(V::fma(r, a4, a3), r2, V::fma(r, a2, a1));
        const R y = V::fma(V::mul(r, r2), p, V::fma(r2, a0, lo));
        return V::add(y, hi);
    } else {
        // r = (z - c) / c with c in two parts, exact up to the last product.
        R chi, clo;
        V::pairs(kLogTable2, i, chi, clo);
        const R r = V::mul(V::sub(V::sub(z, chi), clo), invc);
        const R w = V::add(V::mul(kd, ln2hi), logc);
        const R hi = V::add(w, r);
        const R lo = V::add(V::add(V::sub(w, hi), r), V::mul(kd, ln2lo));
        const R r2 = V::mul(r, r);
        const R p = V::add(V::add(a1, V::mul(r, a2)), V::mul(r2, V::add(a3, V::mul(r, a4))));
        const R y = V::add(V::add(lo, V::mul(r2, a0)), V::mul(V::mul(r, r2), p));
        return V::add(y, hi);
    }
}

// log(x) near 1: a polynomial in r = x - 1, with r^2 / 2 taken in two parts (the head rhi of r
// has 26 bits, so rhi^2 is exact).
template <class V, bool F>
inline typename V::R log_near(typename V::R x) {
    using R = typename V::R;
    const R b0 = V::set1(kLogB[0]);
    const R r = V::sub(x, V::set1(1.0));
    const R r2 = V::mul(r, r);
    const R r3 = V::mul(r, r2);
    const R split = V::set1(kLogSplit);
    R b[11];
    for (int j = 1; j < 11; ++j) b[j] = V::set1(kLogB[j]);
    if constexpr (F) {
        const R p1 = V::fma(r2, b[3], V::fma(r, b[2], b[1]));
        const R p4 = V::fma(r2, b[6], V::fma(r, b[5], b[4]));
        const R p7 = V::fma(r3, b[10], V::fma(r2, b[9], V::fma(r, b[8], b[7])));
        const R inner = V::fma(V::fma(p7, r3, p4), r3, p1);
        // rhi = (r + r 2^27) - r 2^27, both steps fused (r 2^27 is exact).
        const R rhi = V::fnma(split, r, V::fma(r, split, r));
        const R rr = V::mul(rhi, rhi);
        const R hi = V::fma(rr, b0, r);
        const R lo = V::fma(rr, b0, V::sub(r, hi));
        const R lo2 = V::fma(V::mul(b0, V::sub(r, rhi)), V::add(r, rhi), lo);
        const R y = V::fma(inner, r3, lo2);
        return V::add(hi, y);
    } else {
        const R p1 = V::add(V::add(b[1], V::mul(r, b[2])), V::mul(r2, b[3]));
        const R p4 = V::add(V::add(b[4], V::mul(r, b[5])), V::mul(r2, b[6]));
        const R p7 = V::add(V::add(V::add(b[7], V::mul(r, b[8])), V::mul(r2, b[9])), V::mul(r3, b[10]));
        const R y = V::mul(r3, V::add(p1, V::mul(r3, V::add(p4, V::mul(r3, p7)))));
        const R w = V::mul(r, split);
        const R rhi = V::sub(V::add(r, w), w);
        const R rlo = V::sub(r, rhi);
        const R w2 = V::mul(V::mul(rhi, rhi), b0);
        const R hi = V::add(r, w2);
        const R lo = V::add(V::add(V::sub(r, hi), w2), V::mul(V::mul(b0, rlo), V::add(rhi, r)));
        return V::add(V::add(y, lo), hi);
    }
}

// log(x) in every lane whose bit is clear in the returned mask; the lanes with their bit set (x
// not a positive normal finite number: zeros, subnormals, negative numbers, infinity, NaN) are left
// to the scalar call. log(1) = +0 exactly.
template <class V, bool F>
inline typename V::R log_vec(typename V::R x, unsigned& special) {
    using R = typename V::R;
    using M = typename V::M;
    constexpr unsigned all = (1u << V::W) - 1u;
    const M near = V::mand(V::ge(x, V::set1(kLogNearLo)), V::lt(x, V::set1(kLogNearHi)));
    const M normal =
        V::mand(V::ge(x, V::set1(0x1p-1022)), V::lt(x, V::set1(std::numeric_limits<double>::infinity())));
    special = all & ~V::mbits(normal);
    const unsigned near_bits = V::mbits(near);
    R y;
    if (near_bits == 0) {
        y = log_table<V, F>(x);
    } else if (near_bits == all) {
        y = log_near<V, F>(x);
    } else {
        y = V::select(near, log_near<V, F>(x), log_table<V, F>(x));
    }
    return V::select(V::eq(x, V::set1(1.0)), V::set1(0.0), y);
}

}  // namespace
}  // namespace mvmix::vmath
