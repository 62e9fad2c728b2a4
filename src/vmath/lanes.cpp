/*
 * Supplies exp and log over arrays of doubles, as vector routines where the processor has them and
 * as scalar loops otherwise. A vector routine is used only after its results match the standard
 * library's bit for bit on a large fixed set of arguments. The first lane_math call with vectors
 * enabled runs that search and keeps its outcome for the process; later calls just read it. A
 * separate switch selects the scalar loops without discarding the outcome.
 */
#include "vmath/lanes.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/math_entries.hpp"

namespace mvmix {

namespace {

// The function pointer is fetched once per call, not per element. in and out may be the same
// array, since each element is read before it is written.
void scalar_exp(const double* in, double* out, std::ptrdiff_t n) {
    const RealFn f = math_entries().exp;
    for (std::ptrdiff_t j = 0; j < n; ++j) out[j] = f(in[j]);
}
void scalar_log(const double* in, double* out, std::ptrdiff_t n) {
    const RealFn f = math_entries().log;
    for (std::ptrdiff_t j = 0; j < n; ++j) out[j] = f(in[j]);
}

const LaneMath kScalar{&scalar_exp, &scalar_log, "scalar", 1};

// std::exp is overloaded; this wrapper has the single double signature that a RealFn pointer
// needs.
double std_exp(double v) { return std::exp(v); }
double std_log(double v) { return std::log(v); }

// The references of the check, called through pointers the compiler cannot see through, so that
// no call with a constant argument is evaluated at compile time.
RealFn volatile g_ref_exp = &std_exp;
RealFn volatile g_ref_log = &std_log;

// memcpy moves the bits without breaking the aliasing rules, which a pointer cast between the two
// types would do.
double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
std::uint64_t to_bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The sequence depends on the seed alone, so every run checks the same arguments and a
// disagreement can be reproduced.
struct Random {
    std::uint64_t s;
    std::uint64_t next() {
        s += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The top 53 bits scaled by 2^-53 fit a double exactly, giving values from 0 up to 1 - 2^-53.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double in(double a, double b) { return a + (b - a) * unit(); }
    // A value in [2^e, 2^(e+1)), e a normal exponent.
    double binade(int e) { return from_bits((static_cast<std::uint64_t>(e + 1023) << 52) | (next() >> 12)); }
};

// Each buffer of this length takes 4096 * 8 = 32768 bytes of stack. chunk_agrees holds two of them
// while the Checker that calls it holds a third.
constexpr std::ptrdiff_t kChunk = 4096;

// Compares a chunk: fn against ref on every argument of args, bit for bit.
bool chunk_agrees(LanesFn fn, RealFn ref, const double* args, std::ptrdiff_t n) {
    double out[kChunk];
    fn(args, out, n);
    // Bits are compared instead of values: == would call -0.0 and 0.0 equal and would reject every
    // NaN, even an identical one.
    for (std::ptrdiff_t j = 0; j < n; ++j)
        if (to_bits(out[j]) != to_bits(ref(args[j]))) return false;
    // In place, with a length that leaves a tail.
    double again[kChunk];
    std::memcpy(again, args, static_cast<std::size_t>(n) * sizeof(double));
    // A full chunk of 4096 becomes 4093, which leaves 5 elements over after groups of 8 and 1
    // after groups of 4. Lengths of 3 or less are kept, so m never reaches 0.
    const std::ptrdiff_t m = n > 3 ? n - 3 : n;
    fn(again, again, m);
    for (std::ptrdiff_t j = 0; j < m; ++j)
        if (to_bits(again[j]) != to_bits(out[j])) return false;
    return true;
}

// Collects arguments in chunks and checks each full chunk; false at the first difference.
class Checker {
public:
    Checker(LanesFn fn, RealFn ref) : fn_(fn), ref_(ref) {}
    // A difference shows only when a chunk is flushed, so ok() can stay true for up to 4095
    // further arguments. After a failure new arguments are dropped.
    void add(double v) {
        if (!ok_) return;
        buf_[len_++] = v;
        if (len_ == kChunk) flush();
    }
    // Needed at the end of each run: it checks the last, partly filled chunk, which add has not
    // compared.
    bool finish() {
        flush();
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    void flush() {
        if (ok_ && len_ > 0) ok_ = chunk_agrees(fn_, ref_, buf_, len_);
        len_ = 0;
    }
    LanesFn fn_;
    RealFn ref_;
    double buf_[kChunk];
    std::ptrdiff_t len_ = 0;
    bool ok_ = true;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// exp: the special values and the ends of every path; the boundaries of the table (x where
// x 128/ln2 is half-way between integers, and its neighbours) from the overflow down past the
// last subnormal result; the E-step's shifted terms (-800..10); magnitudes from 2^-60 to 2^10 of
// either sign; the subnormal results densely.
bool exp_agrees(LanesFn fn) {
    Checker c(fn, g_ref_exp);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double fixed[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0x1p-54,
                            -0x1p-54,
                            0x1.fffffffffffffp-55,
                            -0x1.fffffffffffffp-55,
                            1e-300,
                            -1e-300,
                            4.9e-324,
                            -4.9e-324,
                            512.0,
                            -512.0,
                            0x1.fffffffffffffp8,
                            -0x1.fffffffffffffp8,
                            1024.0,
                            -1024.0,
                            0x1.fffffffffffffp9,
                            -0x1.fffffffffffffp9,
                            709.78,
                            709.79,
                            710.0,
                            -708.39,
                            -708.4,
                            -744.4,
                            -745.13,
                            -745.1332,
                            -745.14,
                            -745.2,
                            -746.0,
                            1e5,
                            -1e5,
                            kInf,
                            -kInf,
                            nan,
                            -nan,
                            1e308,
                            -1e308,
                            175.0,
                            -175.0,
                            -35.5,
                            -69.07755278982137};
    for (double v : fixed) c.add(v);
    // The step 31 is odd, so k passes through all 128 residues modulo 128 and thus every table
    // entry's boundary. The 8742 values of k take x from about -758 to about 709.
    for (int k = -140000; k <= 131000 && c.ok(); k += 31) {
        const double x = (k + 0.5) * 0x1.62e42fefa39efp-8;
        c.add(x);
        // Adding or subtracting 1 in the bits gives the adjacent doubles. x is never 0 because k +
        // 0.5 is not, so the step cannot wrap below zero.
        c.add(from_bits(to_bits(x) + 1));
        c.add(from_bits(to_bits(x) - 1));
    }
    Random r{0x243f6a8885a308d3ull};
    for (int j = 0; j < 32768 && c.ok(); ++j) c.add(r.in(-800.0, 10.0));
    for (int j = 0; j < 16384 && c.ok(); ++j) {
        // The remainder 0..70 less 61 gives exponents -61..9, hence magnitudes from 2^-61 to just
        // below 2^10; odd j makes them negative.
        const double m = r.binade(static_cast<int>(r.next() % 71) - 61);
        c.add((j & 1) ? -m : m);
    }
    for (int j = 0; j < 8192 && c.ok(); ++j) c.add(r.in(-745.2, -708.3));
    return c.finish();
}

// log: the special values; 1 and its neighbours; the ends of the path near 1; the boundaries of
// the table's intervals at every exponent of the E-step's sums and at random others; the sums
// themselves (1..64), the region near 1, magnitudes over the whole range, subnormals.
bool log_agrees(LanesFn fn) {
    Checker c(fn, g_ref_log);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double fixed[] = {0.0,        -0.0,
                            4.9e-324,   -4.9e-324,
                            0x1p-1022,  0x1.fffffffffffffp-1023,
                            1e-310,     1.0,
                            -1.0,       kInf,
                            -kInf,      nan,
                            -nan,       std::numeric_limits<double>::max(),
                            0.5,        2.0,
                            0x1.ep-1,   0x1.dffffffffffffp-1,
                            0x1.109p+0, 0x1.108ffffffffffp+0,
                            1e-300,     1e300,
                            3.0,        6.0,
                            30.0};
    for (double v : fixed) c.add(v);
    // For negative j the cast wraps modulo 2^64, so the sum steps down from 1. This covers 4096
    // neighbours on either side and 1 itself.
    for (int j = -4096; j <= 4096; ++j) c.add(from_bits(to_bits(1.0) + static_cast<std::uint64_t>(j)));
    const std::uint64_t off = 0x3fe6000000000000ull;
    Random r{0x13198a2e03707344ull};
    for (int e = -1022; e <= 1022 && c.ok(); ++e) {
        const bool all = e >= -4 && e <= 7;
        for (std::uint64_t i = 0; i < 128; ++i) {
            // Outside exponents -4..7 about one boundary in 32 is kept, which holds down the cost
            // of over two thousand exponents. The 12 full exponents add 12 * 128 * 3 = 4608
            // arguments.
            if (!all && (r.next() & 31u) != 0) continue;
            // i << 45 moves in steps of 1/128 of the significand, and e is added to the exponent
            // field, wrapping correctly when negative. For e = 0, i = 0 gives 0.6875, i = 80 gives
            // 1.0 and i = 127 gives 1.3671875.
            const std::uint64_t b = off + (i << 45) + (static_cast<std::uint64_t>(e) << 52);
            c.add(from_bits(b));
            c.add(from_bits(b - 1));
            c.add(from_bits(b + 1));
        }
    }
    for (int j = 0; j < 32768 && c.ok(); ++j) c.add(r.in(1.0, 64.0));
    for (int j = 0; j < 16384 && c.ok(); ++j) c.add(r.in(0x1.dp-1, 0x1.12p+0));
    for (int j = 0; j < 16384 && c.ok(); ++j) c.add(r.binade(static_cast<int>(r.next() % 2046) - 1022));
    // Shifting by 12 leaves 52 bits and an exponent field of zero, so each value is a positive
    // subnormal or zero.
    for (int j = 0; j < 1024 && c.ok(); ++j) c.add(from_bits(r.next() >> 12));
    return c.finish();
}

// The order is the preference: AVX-512 before AVX2, and fused before not fused within each. The
// first candidate that exists and agrees wins; null means the scalar loops are used.
const LaneMath* find_vector() {
    for (LaneSet set : {LaneSet::Avx512, LaneSet::Avx2})
        for (bool fused : {true, false})
            if (const LaneMath* m = lane_math_of(set, fused))
                if (lane_math_agrees(*m)) return m;
    return nullptr;
}

std::atomic<bool> g_checked{false};

const LaneMath* proved() {
    // Initialization of a local static runs once, and other threads arriving meanwhile wait for
    // it. The flag is set after it, so a reader that sees true knows the search is over.
    static const LaneMath* const m = find_vector();
    g_checked.store(true, std::memory_order_release);
    return m;
}

std::atomic<bool> g_vector{true};

}  // namespace

const LaneMath* lane_math_of(LaneSet set, bool fused) {
    switch (set) {
        case LaneSet::Scalar: return &kScalar;
        case LaneSet::Avx2:
#if defined(__x86_64__) || defined(__i386__)
            // The processor is asked before the routines are fetched. FMA is required for both
            // values of fused, so a processor lacking it gets null either way.
            if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return nullptr;
            return avx2_lane_math(fused);
#else
            return nullptr;
#endif
        case LaneSet::Avx512:
#if defined(__x86_64__) || defined(__i386__)
            if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("fma")) return nullptr;
            return avx512_lane_math(fused);
#else
            return nullptr;
#endif
    }
    return nullptr;
}

// log is not tested once exp has failed; both must agree for the pair to be accepted.
bool lane_math_agrees(const LaneMath& m) { return exp_agrees(m.exp) && log_agrees(m.log); }

const LaneMath& lane_math() {
    // With the switch off this returns before proved(), so turning vectors off ahead of the first
    // call also avoids the cost of the check.
    if (!g_vector.load(std::memory_order_relaxed)) return kScalar;
    const LaneMath* m = proved();
    return m ? *m : kScalar;
}

// Only reports; it never starts the search, so it stays false while all lane_math calls have been
// made with vectors off.
bool lane_math_checked() { return g_checked.load(std::memory_order_acquire); }

void use_vector_lane_math(bool on) { g_vector.store(on, std::memory_order_relaxed); }

}  // namespace mvmix
