// Shared pieces of the libFuzzer harnesses: a reader that turns the input bytes into arguments,
// caller arrays at their exact extents between two guard regions, invariant checks that abort
// (libFuzzer then keeps the input as a crash), and the record of everything a run hands back.
//
// Every harness runs in a fresh temporary directory in which fort.1 .. fort.99 are empty files; the
// records a run writes to them are part of its outputs. Units 0 and 6 (the standard streams) are
// never chosen.
//
// Differential runs (RunDifferential): the input runs under the scalar kernels, then under the
// fastest kernels the processor has, and the two records must agree (every byte, except that a NaN
// matches any NaN; see CompareRecords): arrays, statuses, log-likelihoods, the control block and the
// message records. A build that only reaches the public header defines MVMIX_FUZZ_PUBLIC_ONLY; it
// runs every input once (the identity tool, which digests the record of each run through
// Observer()).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mvmix.h"
#if !defined(MVMIX_FUZZ_PUBLIC_ONLY)
#include "speed/kernels.hpp"
#endif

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
    std::fprintf(stderr, "mvmix fuzz invariant broken in %s: %s (ier %ld, on entry %ld)\n", routine, what, ier,
                 entry);
    std::fprintf(stderr, "control block after the call:");
    for (int k = 1; k <= 44; ++k)
        if (store2_[k - 1] != 0) std::fprintf(stderr, " store2_(%d) = %ld", k, static_cast<long>(store2_[k - 1]));
    std::fprintf(stderr, "\n");
    std::abort();
}
// A status check that reports the values.
#define MVMIX_FUZZ_CHECK_STATUS(routine, cond, ier, entry)                 \
    do {                                                                   \
        if (!(cond)) ::mvmix_fuzz::FailStatus(routine, #cond, ier, entry); \
    } while (0)
#define MVMIX_FUZZ_CHECK(routine, cond)                  \
    do {                                                 \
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
            static const std::int32_t edges[] = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, -1000, 1000,
                                                 1001,    300,         99,      100,         22,    5};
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
            static const double specials[] = {0.0,
                                              -0.0,
                                              1.0,
                                              -1.0,
                                              0.5,
                                              2.0,
                                              1e-30,
                                              1.0000000031710769e-30,
                                              9.999999747378752e-05,
                                              175.0,
                                              300.0,
                                              300.5,
                                              1e308,
                                              -1e308,
                                              1.7976931348623157e308,
                                              4.9406564584124654e-324,
                                              2.2250738585072014e-308,
                                              1e-300,
                                              1e300,
                                              1e154,
                                              1e-154,
                                              std::numeric_limits<double>::infinity(),
                                              -std::numeric_limits<double>::infinity(),
                                              std::numeric_limits<double>::quiet_NaN(),
                                              -std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::signaling_NaN(),
                                              0.0010000000474974513,
                                              1e-6,
                                              1e6,
                                              1e11,
                                              -4.5,
                                              -5.0};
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
            static const double odd[] = {
                -std::numeric_limits<double>::infinity(), -1.0, 0.0, 0.5, 1.5, 29.9, 30.0, 11.0};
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
// ---- The record of a run --------------------------------------------------------------------------

// One output: what it is ("estep_ tau", "fort.22"), its bytes, and whether they are doubles.
struct Output {
    std::string what;
    std::vector<unsigned char> bytes;
    bool reals = false;
};
using Outputs = std::vector<Output>;

// The record of the run in progress.
inline Outputs& Recorded() {
    static Outputs outputs;
    return outputs;
}
inline void AddOutput(std::string what, const void* data, std::size_t bytes, bool reals) {
    const auto* b = static_cast<const unsigned char*>(data);
    Recorded().push_back(Output{std::move(what), std::vector<unsigned char>(b, b + bytes), reals});
}

// Records the state after a call: the control block, then every array and scalar named, e.g.
//   Record("estep_").Of("tau", tau).Of("ier", ier);
// Arrays are recorded whole (inputs too: a routine must leave them alone alike under every kernel
// set); scalars by their bytes.
class Record {
public:
    explicit Record(const char* routine) : routine_(routine) {
        AddOutput(routine_ + " store2_", store2_, sizeof(std::int32_t) * 44, false);
    }
    template <class T>
    Record& Of(const char* name, const Guarded<T>& a) {
        AddOutput(routine_ + " " + name, a.data(), a.size() * sizeof(T), std::is_same_v<T, double>);
        return *this;
    }
    template <class T>
    Record& Of(const char* name, const std::vector<T>& a) {
        AddOutput(routine_ + " " + name, a.data(), a.size() * sizeof(T), std::is_same_v<T, double>);
        return *this;
    }
    template <class T>
    Record& Of(const char* name, const T& value) {
        static_assert(std::is_arithmetic_v<T>);
        AddOutput(routine_ + " " + name, &value, sizeof value, std::is_same_v<T, double>);
        return *this;
    }

private:
    std::string routine_;
};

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
                    (r == c) ? 0.25 + static_cast<double>(in.Byte()) / 32.0
                             : static_cast<double>(in.Byte() % 9) / 64.0;
    // Symmetric upper and lower triangles.
    for (std::int64_t c = 0; c < p; ++c)
        for (std::int64_t r = c + 1; r < p; ++r)
            for (std::int64_t k = 0; k < g; ++k)
                sigma[static_cast<std::size_t>(k + r * g + c * g * p)] =
                    sigma[static_cast<std::size_t>(k + c * g + r * g * p)];
}

// ---- Message records ---------------------------------------------------------------------------
// The library writes a record to the unit in store2_(41) at the time (foooo_ sets 22). A run watches
// the unit that PrimeControl chose, 22, and the unit in the slot when it ends; the bytes that were
// added to their files during the run are part of its record.
struct MessageFiles {
    int fd[100];
    off_t seen[100];
    bool watched[100];
    MessageFiles() {
        for (int u = 0; u < 100; ++u) {
            fd[u] = -1;
            seen[u] = 0;
            watched[u] = false;
        }
    }
};
inline MessageFiles& Messages() {
    static MessageFiles files;
    return files;
}
inline bool FileUnit(std::int32_t unit) { return unit >= 1 && unit <= 99 && unit != 5 && unit != 6; }
inline void WatchUnit(std::int32_t unit) {
    if (FileUnit(unit)) Messages().watched[unit] = true;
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
    WatchUnit(store2_[MVMIX_SLOT_UNIT - 1]);
}

inline bool DocumentedStatus(std::int32_t ier) {
    switch (ier) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5:
        case 21:
        case 22:
        case -53:
        case -111: return true;
        default: return false;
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
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) Messages().fd[unit] = fd;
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

// Adds the records that the watched units received since the last look to the record of the run.
// The bytes already read are given back to the file system (the file keeps its size, so the offsets
// the library writes at stay valid), so a long campaign does not fill the disk.
inline void CollectMessages() {
    std::fflush(nullptr);
    MessageFiles& m = Messages();
    m.watched[22] = true;
    WatchUnit(store2_[MVMIX_SLOT_UNIT - 1]);
    for (int u = 1; u < 100; ++u) {
        if (!m.watched[u]) continue;
        m.watched[u] = false;
        struct stat st;
        if (m.fd[u] < 0 || ::fstat(m.fd[u], &st) != 0 || st.st_size <= m.seen[u]) continue;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size - m.seen[u]));
        const ssize_t got = ::pread(m.fd[u], bytes.data(), bytes.size(), m.seen[u]);
        if (got < 0) continue;
        bytes.resize(static_cast<std::size_t>(got));
        m.seen[u] += got;
        Recorded().push_back(Output{"fort." + std::to_string(u), std::move(bytes)});
#if defined(FALLOC_FL_PUNCH_HOLE) && defined(FALLOC_FL_KEEP_SIZE)
        if (m.seen[u] > (off_t{1} << 20))
            (void)::fallocate(m.fd[u], FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, m.seen[u]);
#endif
    }
}

// The identity tool's hook: called with the record of every run.
using OutputObserver = void (*)(const Outputs&);
inline OutputObserver& Observer() {
    static OutputObserver observer = nullptr;
    return observer;
}

using Body = void (*)(const std::uint8_t* data, std::size_t size);

inline void RunRecorded(Body body, const std::uint8_t* data, std::size_t size) {
    Recorded().clear();
    body(data, size);
    CollectMessages();
    if (Observer() != nullptr) Observer()(Recorded());
}

// One run of the input under the kernels in use.
inline int RunOnce(Body body, const std::uint8_t* data, std::size_t size) {
    InScratch scratch;
    RunRecorded(body, data, size);
    return 0;
}

inline void PrintOutputByte(const char* label, const Output& o, std::size_t at) {
    std::fprintf(stderr, "  %s: %zu bytes", label, o.bytes.size());
    if (at < o.bytes.size()) {
        const std::size_t word = at / 8 * 8;
        if (word + 8 <= o.bytes.size()) {
            double v;
            std::uint64_t bits;
            std::memcpy(&v, o.bytes.data() + word, 8);
            std::memcpy(&bits, o.bytes.data() + word, 8);
            std::fprintf(stderr, ", bytes %zu..%zu as a double: %a (0x%016llx)", word, word + 7, v,
                         static_cast<unsigned long long>(bits));
        } else {
            std::fprintf(stderr, ", byte %zu: 0x%02x", at, o.bytes[at]);
        }
        if (o.what.find("fort.") == 0)
            std::fprintf(stderr, "\n  text: %.*s", static_cast<int>(o.bytes.size()),
                         reinterpret_cast<const char*>(o.bytes.data()));
    }
    std::fprintf(stderr, "\n");
}

// Which NaN comes out of an operation on two NaNs depends on the operand order, and C++ leaves a
// compiler free to swap the operands of + and *: the sign and payload of a NaN result are not part
// of what the library defines. Two records therefore agree when every double is the same bit
// pattern or both are NaN, and every other byte is the same (in message text a NaN prints as NAN
// or -NAN). MVMIX_FUZZ_EXACT_NAN=1 in the environment compares NaNs bit for bit as well.
inline bool ExactNaN() {
    static const bool exact = [] {
        const char* v = std::getenv("MVMIX_FUZZ_EXACT_NAN");
        return v != nullptr && v[0] == '1';
    }();
    return exact;
}
inline bool IsNaNBits(const unsigned char* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return std::isnan(v);
}
inline std::string WithoutNaNSigns(const std::vector<unsigned char>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    for (std::size_t at = text.find("-NAN"); at != std::string::npos; at = text.find("-NAN", at + 1))
        text[at] = ' ';
    return text;
}
// The first byte at which two outputs differ, or the size when they agree.
inline std::size_t FirstDifference(const Output& a, const Output& b) {
    const std::size_t n = a.bytes.size() < b.bytes.size() ? a.bytes.size() : b.bytes.size();
    if (a.bytes.size() == b.bytes.size() && !ExactNaN()) {
        if (a.reals && a.bytes.size() % 8 == 0) {
            for (std::size_t w = 0; w < n; w += 8)
                if (std::memcmp(a.bytes.data() + w, b.bytes.data() + w, 8) != 0 &&
                    !(IsNaNBits(a.bytes.data() + w) && IsNaNBits(b.bytes.data() + w)))
                    return w;
            return n;
        }
        if (a.what.compare(0, 5, "fort.") == 0 && WithoutNaNSigns(a.bytes) == WithoutNaNSigns(b.bytes)) return n;
    }
    std::size_t at = 0;
    while (at < n && a.bytes[at] == b.bytes[at]) ++at;
    return at;
}

// Aborts unless the two records agree.
inline void CompareRecords(const char* first, const Outputs& a, const char* second, const Outputs& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t k = 0; k <= n; ++k) {
        if (k == n) {
            if (a.size() == b.size()) return;
            const Output& extra = a.size() > b.size() ? a[k] : b[k];
            std::fprintf(stderr, "mvmix fuzz: the %s kernels and the %s kernels differ: only one run has %s\n",
                         first, second, extra.what.c_str());
            std::abort();
        }
        if (a[k].what != b[k].what) {
            std::fprintf(stderr, "mvmix fuzz: the %s kernels and the %s kernels differ: %s against %s\n", first,
                         second, a[k].what.c_str(), b[k].what.c_str());
            std::abort();
        }
        if (a[k].bytes == b[k].bytes) continue;
        const std::size_t at = FirstDifference(a[k], b[k]);
        if (a[k].bytes.size() == b[k].bytes.size() && at == a[k].bytes.size()) continue;
        std::fprintf(stderr, "mvmix fuzz: the %s kernels and the %s kernels differ in %s\n", first, second,
                     a[k].what.c_str());
        PrintOutputByte(first, a[k], at);
        PrintOutputByte(second, b[k], at);
        std::abort();
    }
}

#if !defined(MVMIX_FUZZ_PUBLIC_ONLY)
// A build whose AVX2 or AVX-512 kernels compiled to their null stub would compare the scalar kernels
// with narrower ones only, on a processor that runs the wider ones in production.
inline void RequireShippedKernels() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool checked = [] {
        if (__builtin_cpu_supports("avx2") && !mvmix::kernel_set_available(mvmix::KernelSet::Avx2)) {
            std::fprintf(stderr, "mvmix fuzz: this processor has AVX2 but the build has no AVX2 kernels\n");
            std::abort();
        }
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            !mvmix::kernel_set_available(mvmix::KernelSet::Avx512)) {
            std::fprintf(stderr, "mvmix fuzz: this processor has AVX-512 but the build has no AVX-512 kernels\n");
            std::abort();
        }
        return true;
    }();
    (void)checked;
#endif
}
#endif

// The input under the scalar kernels and under the fastest ones; every output byte must agree.
inline int RunDifferential(Body body, const std::uint8_t* data, std::size_t size) {
#if defined(MVMIX_FUZZ_PUBLIC_ONLY)
    return RunOnce(body, data, size);
#else
    RequireShippedKernels();
    InScratch scratch;
    if (!mvmix::set_kernel_set(mvmix::KernelSet::Scalar)) Fail("harness", "no scalar kernels");
    RunRecorded(body, data, size);
    const Outputs scalar = Recorded();
    if (!mvmix::set_kernel_set(mvmix::KernelSet::Best)) Fail("harness", "no best kernels");
    RunRecorded(body, data, size);
    CompareRecords("scalar", scalar, "best", Recorded());
    return 0;
#endif
}

}  // namespace mvmix_fuzz
