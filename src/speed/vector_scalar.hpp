// The vector vocabulary of plain doubles: one lane. The kernels of the scalar set run on it, and
// every vector kernel runs its tail (the observations past the last whole vector) on it.
//
// Every vocabulary provides what this one does (speed/kernel_set.hpp states the contract); this
// one is also its plainest statement. Internal linkage: each kernel-set unit has its own copy.
#pragma once

#include <cstdint>

#include "speed/kernels.hpp"

namespace mvmix {
namespace {

struct VScalar {
    using reg = double;
    using mask = bool;
    static constexpr int W = 1;
    static reg zero() { return 0.0; }
    static reg set1(double v) { return v; }
    static reg load(const double* p) { return *p; }
    static void store(double* p, reg v) { *p = v; }
    static reg add(reg a, reg b) { return a + b; }
    static reg sub(reg a, reg b) { return a - b; }
    static reg mul(reg a, reg b) { return a * b; }
    static reg div(reg a, reg b) { return a / b; }
    static mask gt(reg a, reg b) { return a > b; }
    static mask ge(reg a, reg b) { return a >= b; }
    static mask lt(reg a, reg b) { return a < b; }
    static mask eq(reg a, reg b) { return a == b; }
    static reg select(mask m, reg a, reg b) { return m ? a : b; }
    static unsigned nonzero(reg v) { return v != 0.0 ? 1u : 0u; }
    static void stream(double* p, reg v) { *p = v; }
    static void fence() {}
    static constexpr bool kTranspose = false;  // no transpose_deviations
    // a + b, passing on a's NaN when both are NaN: for +, the compiler may swap the operands, and
    // which operand comes first decides which NaN comes out.
    static reg add_first(reg a, reg b) {
#if defined(__AVX__)
        reg r;
        asm("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
#elif defined(__SSE2__)
        asm("addsd %1, %0" : "+x"(a) : "x"(b));
        return a;
#else
        return a + b;
#endif
    }
    // Keeps v in a register at this point (no instruction).
    static void pin(reg& v) {
#if defined(__x86_64__) || defined(__SSE2__)
        asm("" : "+x"(v));
#else
        (void)v;
#endif
    }
    // Appends base + l to list for every lane l whose bit is set; returns the new length. No branch
    // on the data: the length advances by the bit.
    static kindex_t append(std::int32_t* list, kindex_t len, unsigned bits, std::int32_t base) {
        list[len] = base;
        return len + (bits & 1u);
    }
    template <int NV>
    static reg gather(const double* const* c, kindex_t j) {
        static_assert(NV == 1);
        return c[0][j];
    }
};

}  // namespace
}  // namespace mvmix
