// exp and log over arrays, several values per instruction, returning for every value exactly the
// bits of the C library's exp and log in the build of them the process runs.
//
// The C library's exp and log are table-driven algorithms; this library evaluates the same
// algorithm with the same data in vector registers (vmath/lanes_impl.hpp), in the library's
// fused-multiply-add build or in its other build. Which one the process runs is not known in
// advance (the C library chooses at start, by the processor and its tunables), nor is it certain
// that the C library is that one at all: so the vector versions are used only after a check at
// their first use has compared them with the process's own exp and log on a few hundred thousand
// arguments (every range of both functions, the boundaries of the tables and of the special
// paths, the special values), and the widest that agrees is taken; when none agrees, or the
// processor has no vector set for them, the functions below are plain loops over exp and log.
//
// The functions take any double. The E-step's arguments, which the check and the tests cover
// densely: the shifted terms log(prop) + lf - M (exp; <= 0, 0 for the component that set the
// maximum, any depth below for far components, NaN); the log densities lf when the component
// densities are stored (exp; any sign); the sums S (log; 1..g when the maximum is above the floor,
// below 1 down to 0 or a subnormal when it is the floor, NaN); and for t components d / nu + 1
// (log; 1 up). exp(+-0) = 1 and log(1) = +0 come out of them exactly, so a caller may pass a whole
// row, zeros and ones included: for example one component's row of shifted terms in place,
// lane_math().exp(e, e, m), or the block's sums into their logs, lane_math().log(s, lm, m).
#pragma once

#include <cstddef>

namespace mvmix {

// out[j] = exp(in[j]) (or log) for j < n; in and out may be the same array, otherwise they do not
// overlap.
using LanesFn = void (*)(const double* in, double* out, std::ptrdiff_t n);

struct LaneMath {
    LanesFn exp;
    LanesFn log;
    const char* name;  // "avx512 fused", "avx512", "avx2 fused", "avx2" or "scalar"
    int lanes;         // values per vector: 8, 4, or 1 for the scalar loops
};

// The functions in use: the widest vector versions that agreed with exp and log at the first
// call, or the scalar loops.
const LaneMath& lane_math();

// Whether the check at first use has run (lane_math() then costs nothing more). The check takes
// about 2 ms; a caller with little work can keep to the scalar loops until it has done enough.
bool lane_math_checked();

// For tests and benchmarks: false selects the scalar loops for later calls of lane_math().
void use_vector_lane_math(bool on);

// For tests and benchmarks.
enum class LaneSet {
    Scalar,
    Avx2,
    Avx512
};
// The versions of one instruction set in one of the C library's two builds (fused: the build with
// fused multiply-adds), unchecked; nullptr when this processor (or this build of the library)
// lacks the set. Scalar gives the scalar loops for either build.
const LaneMath* lane_math_of(LaneSet set, bool fused);
// Whether m returns the bits of exp and log on every argument of the check at first use.
bool lane_math_agrees(const LaneMath& m);

// The versions of the instruction-set units (nullptr where the unit was compiled without its set);
// lane_math_of adds the processor's check.
const LaneMath* avx2_lane_math(bool fused);
const LaneMath* avx512_lane_math(bool fused);

}  // namespace mvmix
