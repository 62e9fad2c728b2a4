#include "base/math_entries.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__GLIBC__) && !defined(MVMIX_NO_DIRECT_MATH)
#include <dlfcn.h>
#define MVMIX_DIRECT_MATH 1
#endif

namespace mvmix {

namespace {

double std_exp(double v) { return std::exp(v); }
double std_log(double v) { return std::log(v); }

const MathEntries kStandard{&std_exp, &std_log, "standard"};

// The references of the comparison, called through pointers the compiler cannot see through, so
// that no call with a constant argument is evaluated at compile time (by a correctly rounded
// evaluation, which is not what the C library returns in every case).
RealFn volatile g_ref_exp = &std_exp;
RealFn volatile g_ref_log = &std_log;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Arguments across every range of exp and log: zeros, subnormals, the E-step's shifted terms and
// sums, the ends of the finite results, overflow, underflow, infinities, NaN and negative numbers.
bool agrees(RealFn e, RealFn l) {
    const RealFn ref_exp = g_ref_exp, ref_log = g_ref_log;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double fixed[] = {0.0,       -0.0,   1.0,   -1.0,   0.5,    2.0,     1e-300,        4.9e-324,
                            -4.9e-324, 1e-310, 708.0, 709.78, 709.79, 710.0,   -708.0,        -745.0,
                            -745.2,    -746.0, -1e5,  1e5,    inf,    -inf,    nan,           -nan,
                            1e308,     -1e308, 175.0, -175.0, -35.5,  0x1p-53, 1.0 + 0x1p-52, 1.0 - 0x1p-53};
    for (double v : fixed)
        if (!same_bits(e(v), ref_exp(v)) || !same_bits(l(v), ref_log(v))) return false;
    // A walk through exp's arguments of the E-step (-180..0 and a little beyond) and log's (sums of
    // about 1..g and tiny ones), by a fixed step that hits every table interval many times.
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    for (int k = 0; k < 4096; ++k) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(s >> 11) * 0x1.0p-53;
        const double a = -200.0 * u + 10.0, b = 0.5 + 40.0 * u,
                     c = std::ldexp(1.0 + u, static_cast<int>(k % 2100) - 1075);
        if (!same_bits(e(a), ref_exp(a)) || !same_bits(l(b), ref_log(b)) || !same_bits(l(c), ref_log(c)))
            return false;
    }
    return true;
}

MathEntries find_direct() {
#ifdef MVMIX_DIRECT_MATH
    // The libm that provides exp here (already loaded: the library links it).
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::exp)), &info) == 0 || !info.dli_fname)
        return kStandard;
    void* libm = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!libm) return kStandard;
    MathEntries d = kStandard;
    for (const char* version : {"GLIBC_2.15", "GLIBC_2.17"}) {
        void* e = dlvsym(libm, "__exp_finite", version);
        void* l = dlvsym(libm, "__log_finite", version);
        if (e && l) {
            d = MathEntries{reinterpret_cast<RealFn>(e), reinterpret_cast<RealFn>(l), "direct"};
            break;
        }
    }
    // libm stays loaded as this library's dependency; the handle only added a reference.
    dlclose(libm);
    if (d.exp == kStandard.exp || !agrees(d.exp, d.log)) return kStandard;
    return d;
#else
    return kStandard;
#endif
}

const MathEntries& direct() {
    static const MathEntries d = find_direct();
    return d;
}

std::atomic<bool> g_direct{true};

}  // namespace

const MathEntries& math_entries() { return g_direct.load(std::memory_order_relaxed) ? direct() : kStandard; }

void use_direct_math_entries(bool on) { g_direct.store(on, std::memory_order_relaxed); }

bool direct_math_entries_available() { return direct().exp != kStandard.exp; }

}  // namespace mvmix
