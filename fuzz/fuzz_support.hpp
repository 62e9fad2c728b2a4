// Shared pieces of the libFuzzer harnesses: a reader that turns the input bytes into arguments,
// caller arrays at their exact extents between two guard regions, and invariant checks that abort
// (libFuzzer then keeps the input as a crash).
//
// Every harness runs in a fresh temporary directory in which fort.1 .. fort.99 are links to
// /dev/null, so that message records cost nothing; units 0 and 6 (the standard streams) are never
// chosen.
#pragma once

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mvmix.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MVMIX_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MVMIX_FUZZ_ASAN 1
#endif
#if defined(MVMIX_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace mvmix_fuzz {

[[noreturn]] inline void Fail(const char* routine, const char* what) {
    std::fprintf(stderr, "mvmix fuzz invariant broken in %s: %s\n", routine, what);
    std::abort();
}
[[noreturn]] inline void FailStatus(const char* routine, const char* what, long ier, long entry) {
    std::fprintf(stderr, "mvmix fuzz invariant broken in %s: %s (ier %ld, on entry %ld)\n", routine, what, ier, entry);
    std::fprintf(stderr, "control block after the call:");
    for (int k = 1; k <= 44; ++k)
        if (store2_[k - 1] != 0) std::fprintf(stderr, " store2_(%d) = %ld", k, static_cast<long>(store2_[k - 1]));
    std::fprintf(stderr, "\n");
    std::abort();
}
// A status check that reports the values.
#define MVMIX_FUZZ_CHECK_STATUS(routine, cond, ier, entry) \
    do {                                                    \
        if (!(cond)) ::mvmix_fuzz::FailStatus(routine, #cond, ier, entry); \
    } while (0)
#define MVMIX_FUZZ_CHECK(routine, cond) \
    do {                                \
        if (!(cond)) ::mvmix_fuzz::Fail(routine, #cond); \
    } while (0)

// Consumes the input from the front; past its end every read gives 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    std::uint8_t Byte() { return n_ ? (--n_, *p_++) : 0; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | Byte();
        return v;
    }
    std::uint64_t U64() { return (static_cast<std::uint64_t>(U32()) << 32) | U32(); }
    // lo..hi inclusive, hi - lo < 256.
    std::int32_t Small(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(Byte() % static_cast<unsigned>(hi - lo + 1));
    }
    bool Flag() { return Byte() & 1; }

    // An extent: mostly -1..6, sometimes a large negative value.
    std::int32_t Extent() {
        const std::uint8_t b = Byte();
        if (b < 240) return static_cast<std::int32_t>(b % 8) - 1;
        if (b < 248) return INT_MIN;
        return -1 - static_cast<std::int32_t>(b);
    }

    // Any 32-bit integer, biased towards small values and the edges.
    std::int32_t AnyInt() {
        const std::uint8_t b = Byte();
        if (b < 160) return static_cast<std::int32_t>(b % 12) - 3;
        if (b < 200) {
            static const std::int32_t edges[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, -1000, 1000, 1001, 300,
                                                 99, 100, 22, 5};
            return edges[b % 12];
        }
        return static_cast<std::int32_t>(U32());
    }

    // A label for g components: mostly 0..g, sometimes -1, g + 1 or any integer.
    std::int32_t Label(std::int32_t g) {
        const std::uint8_t b = Byte();
        if (b < 200) return g > 0 ? static_cast<std::int32_t>(b % static_cast<unsigned>(g + 1)) : 0;
        if (b < 220) return -1;
        if (b < 235) return g + 1;
        return AnyInt();
    }

    // Any double: small multiples of 1/8, special values (NaN, infinities, subnormals, 1e308, the
    // library's thresholds) or raw bit patterns.
    double Real() {
        const std::uint8_t b = Byte();
        if (b < 150) return static_cast<double>(static_cast<int>(Byte()) - 64) / 8.0;
        if (b < 170) return static_cast<double>(Byte()) / 256.0;
        if (b < 230) {
            static const double specials[] = {
                0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-30, 1.0000000031710769e-30, 9.999999747378752e-05, 175.0,
                300.0, 300.5, 1e308, -1e308, 1.7976931348623157e308, 4.9406564584124654e-324,
                2.2250738585072014e-308, 1e-300, 1e300, 1e154, 1e-154,
                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::signaling_NaN(), 0.0010000000474974513, 1e-6, 1e6, 1e11, -4.5, -5.0};
            constexpr unsigned count = sizeof specials / sizeof specials[0];
            return specials[b % count];
        }
        const std::uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    // A positive, well-behaved real (for data that should let a fit run).
    double Tame() { return static_cast<double>(static_cast<int>(Byte()) - 128) / 16.0; }

    // An iteration limit kept small: -inf, -1, 0, 0.5 or 1..30.
    double Limit() {
        const std::uint8_t b = Byte();
        if (b < 8) {
            static const double odd[] = {-std::numeric_limits<double>::infinity(), -1.0, 0.0, 0.5, 1.5, 29.9, 30.0, 11.0};
            return odd[b];
        }
        return static_cast<double>(1 + b % 30);
    }

    // A tolerance: the usual one, 0, a negative or NaN value, or any real.
    double Tolerance() {
        const std::uint8_t b = Byte();
        if (b < 128) return 0.0010000000474974513;
        if (b < 150) return 0.0;
        if (b < 170) return std::numeric_limits<double>::quiet_NaN();
        return Real();
    }

    // A message unit: never 0 or 6 (the standard streams).
    std::int32_t Unit() {
        std::int32_t u = AnyInt();
        if (u == 0 || u == 6) u = -1;
        return u;
    }

    std::size_t Remaining() const { return n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

inline std::size_t Extent(std::int64_t a, std::int64_t b = 1, std::int64_t c = 1) {
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    return static_cast<std::size_t>(a * b * c);
}

// A caller array of exactly `count` elements between two guard regions of sentinel bytes. Under
// AddressSanitizer the guards are poisoned, so any access to them is reported at once; otherwise
// Intact() finds a write into them. An array of 0 elements is a null pointer.
template <class T>
class Guarded {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr unsigned char kByte = 0xCD;

    explicit Guarded(std::size_t count) : count_(count) {
        if (count_ == 0) return;
        // The data starts after the front guard, aligned for T.
        raw_.resize(kGuard + count_ * sizeof(T) + kGuard);
        std::memset(raw_.data(), kByte, raw_.size());
#if defined(MVMIX_FUZZ_ASAN)
        ASAN_POISON_MEMORY_REGION(raw_.data(), kGuard);
        ASAN_POISON_MEMORY_REGION(raw_.data() + kGuard + count_ * sizeof(T), kGuard);
#endif
    }
    ~Guarded() { Unpoison(); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T* data() { return count_ ? reinterpret_cast<T*>(raw_.data() + kGuard) : nullptr; }
    const T* data() const { return count_ ? reinterpret_cast<const T*>(raw_.data() + kGuard) : nullptr; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data()[i]; }

    bool Intact() {
        if (count_ == 0) return true;
        Unpoison();
        bool ok = true;
        for (std::size_t i = 0; i < kGuard; ++i)
            ok = ok && raw_[i] == kByte && raw_[kGuard + count_ * sizeof(T) + i] == kByte;
#if defined(MVMIX_FUZZ_ASAN)
        ASAN_POISON_MEMORY_REGION(raw_.data(), kGuard);
        ASAN_POISON_MEMORY_REGION(raw_.data() + kGuard + count_ * sizeof(T), kGuard);
#endif
        return ok;
    }
    std::vector<unsigned char> Bytes() const {
        if (count_ == 0) return {};
        const unsigned char* b = raw_.data() + kGuard;
        return std::vector<unsigned char>(b, b + count_ * sizeof(T));
    }
    bool Same(const std::vector<unsigned char>& before) const { return Bytes() == before; }

private:
    void Unpoison() {
#if defined(MVMIX_FUZZ_ASAN)
        if (!raw_.empty()) ASAN_UNPOISON_MEMORY_REGION(raw_.data(), raw_.size());
#endif
    }
    std::size_t count_;
    std::vector<unsigned char> raw_;
};

template <class T>
void FillReal(Guarded<T>& a, Reader& in) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.Real();
}
inline void FillTame(Guarded<double>& a, Reader& in) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.Tame();
}
// Mostly tame data with an occasional arbitrary value.
inline void FillMixed(Guarded<double>& a, Reader& in) {
    const bool wild = in.Byte() < 64;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = wild ? in.Real() : in.Tame();
}
inline void FillLabels(Guarded<std::int32_t>& a, Reader& in, std::int32_t g) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = in.Label(g);
}

// Positive definite starting matrices diag(d) plus small off-diagonal values, or arbitrary ones.
inline void FillCovariances(Guarded<double>& sigma, std::int32_t g, std::int32_t p, Reader& in) {
    if (sigma.size() == 0) return;
    if (in.Byte() < 48) return FillReal(sigma, in);
    for (std::int64_t c = 0; c < p; ++c)
        for (std::int64_t r = 0; r < p; ++r)
            for (std::int64_t k = 0; k < g; ++k)
                sigma[static_cast<std::size_t>(k + r * g + c * g * p)] =
                    (r == c) ? 0.25 + static_cast<double>(in.Byte()) / 32.0 : static_cast<double>(in.Byte() % 9) / 64.0;
    // Symmetric upper and lower triangles.
    for (std::int64_t c = 0; c < p; ++c)
        for (std::int64_t r = c + 1; r < p; ++r)
            for (std::int64_t k = 0; k < g; ++k)
                sigma[static_cast<std::size_t>(k + r * g + c * g * p)] = sigma[static_cast<std::size_t>(k + c * g + r * g * p)];
}

// Control block: all 0, then a few slots from the input, then a message unit.
inline void PrimeControl(Reader& in) {
    for (int k = 0; k < 44; ++k) store2_[k] = 0;
    const int count = in.Byte() % 6;
    for (int i = 0; i < count; ++i) {
        static const int useful[] = {6, 7, 8, 9, 11, 12, 14, 21};
        const std::uint8_t b = in.Byte();
        const int slot = b < 200 ? useful[b % 8] : 1 + b % 44;
        store2_[slot - 1] = in.AnyInt();
    }
    store2_[MVMIX_SLOT_UNIT - 1] = in.Unit();
}

inline bool DocumentedStatus(std::int32_t ier) {
    switch (ier) {
        case 0: case 1: case 2: case 4: case 5: case 21: case 22: case -53: case -111:
            return true;
        default:
            return false;
    }
}

inline bool LabelsWithin(const Guarded<std::int32_t>& label, std::int32_t g) {
    for (std::size_t i = 0; i < label.size(); ++i)
        if (label.data()[i] < 0 || label.data()[i] > g) return false;
    return true;
}

// Every label within 0..g or as it was before the call.
inline bool LabelsWithinOrKept(const Guarded<std::int32_t>& label, const std::vector<unsigned char>& before,
                               std::int32_t lo, std::int32_t g) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        std::int32_t old;
        std::memcpy(&old, before.data() + i * sizeof old, sizeof old);
        const std::int32_t v = label.data()[i];
        if ((v < lo || v > g) && v != old) return false;
    }
    return true;
}

inline std::vector<unsigned char> ControlBytes() {
    const auto* b = reinterpret_cast<const unsigned char*>(store2_);
    return std::vector<unsigned char>(b, b + sizeof(std::int32_t) * 44);
}

// The loop's final pass ran (store2_(12) > 0 and store2_(9) = 1 on entry) with a structure code whose
// M-step inverts nothing, so a -111 of the final E-step reaches the caller.
inline bool FinalPassWithoutInversion(const std::vector<unsigned char>& control_before, std::int32_t ncov) {
    std::int32_t s9, s12;
    std::memcpy(&s9, control_before.data() + 4 * (MVMIX_SLOT_TOLPAIR - 1), 4);
    std::memcpy(&s12, control_before.data() + 4 * (MVMIX_SLOT_PARTIAL - 1), 4);
    return s12 > 0 && s9 == 1 && (ncov < 1 || ncov > 4);
}

// A scratch directory whose message files fort.1 .. fort.99 all lead to /dev/null; removed at exit.
// The library runs inside it (InScratch), while libFuzzer keeps the caller's working directory for
// its corpus and crash files.
inline char* ScratchDirectory() {
    static char dir[4096] = "";
    if (dir[0] == '\0') {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(dir, sizeof dir, "%s/mvmix-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    }
    return dir;
}
inline int& ScratchFd() {
    static int fd = -1;
    return fd;
}
inline int& HomeFd() {
    static int fd = -1;
    return fd;
}
inline void RemoveScratchDirectory() {
    for (int unit = 1; unit <= 99; ++unit) {
        const std::string name = std::string(ScratchDirectory()) + "/fort." + std::to_string(unit);
        (void)::unlink(name.c_str());
    }
    (void)::rmdir(ScratchDirectory());
}
inline void MakeScratchDirectory() {
    if (::mkdtemp(ScratchDirectory()) == nullptr) return;
    for (int unit = 1; unit <= 99; ++unit) {
        const std::string name = std::string(ScratchDirectory()) + "/fort." + std::to_string(unit);
        (void)::symlink("/dev/null", name.c_str());
    }
    ScratchFd() = ::open(ScratchDirectory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    HomeFd() = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::atexit(RemoveScratchDirectory);
}
// The working directory is the scratch directory for the life of the object.
class InScratch {
public:
    InScratch() {
        if (ScratchFd() < 0) MakeScratchDirectory();
        if (ScratchFd() >= 0) (void)::fchdir(ScratchFd());
    }
    ~InScratch() {
        if (HomeFd() >= 0) (void)::fchdir(HomeFd());
    }
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;
};

}  // namespace mvmix_fuzz

// Harness entry points are named through this macro so that the same sources can also be built into a
// replay program without libFuzzer.
#ifndef MVMIX_FUZZ_ENTRY
#define MVMIX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif
