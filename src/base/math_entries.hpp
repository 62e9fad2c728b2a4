// The C library's exp and log, reached by the cheapest entry that returns the same values.
//
// glibc's exp is a wrapper: it calls the implementation the processor selected (an FMA variant or
// another one) and then only looks at the result to set errno on overflow and underflow; log
// checks its argument for the same reason before it jumps to the implementation. The
// implementations are also exported under their own names (__exp_finite, __log_finite), so the
// E-step's calls can go to them directly: the same function, the same bits, no errno bookkeeping
// around it. They are taken from the very libm that provides exp and log here, and used only after
// they returned exactly the bits of exp and log on a set of arguments covering every range of the
// functions; otherwise (another C library, a missing symbol, any difference) the entries are exp
// and log themselves.
#pragma once

namespace mvmix {

using RealFn = double (*)(double);

struct MathEntries {
    RealFn exp;
    RealFn log;
    const char* name;  // "direct" or "standard"
};

// The entries in use: the direct ones when they were found and agree, unless a test chose the
// standard ones.
const MathEntries& math_entries();

// For tests and benchmarks: false selects exp and log themselves for later calls.
void use_direct_math_entries(bool direct);
// Whether the direct entries were found and agreed with exp and log.
bool direct_math_entries_available();

}  // namespace mvmix
