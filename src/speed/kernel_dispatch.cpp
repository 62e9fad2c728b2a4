// The run-time dispatch over the kernel sets: the widest set the processor runs, or the set a test
// or benchmark asked for.
#include "speed/kernels.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mvmix {

namespace {

// Whether the processor (and the system, for the registers' state) runs the set's instructions.
// Checked here, in a unit compiled for the baseline, never in the set's own unit.
bool always() { return true; }
bool runs_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
// AVX-512F and DQ (cpuid leaf 7, EBX bits 16 and 17), and a system that saves and restores the
// registers they use: XSAVE enabled by the system (leaf 1, ECX bit 27) and, in XCR0, the SSE and
// AVX state (bits 1, 2) with the opmask registers, the upper halves of zmm0-15 and zmm16-31
// (bits 5, 6, 7). The set's weighted sums run on AVX2 vectors: AVX2 too.
bool runs_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    if (!runs_avx2()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    constexpr unsigned kF = 1u << 16, kDq = 1u << 17;
    if ((b & (kF | kDq)) != (kF | kDq)) return false;
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned kState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
    (void)hi;
    return (lo & kState) == kState;
#else
    return false;
#endif
}

struct SetEntry {
    KernelSet set;
    const KernelTable* (*table)();
    bool (*runs_here)();
};

// In the order of kKernelSets, narrowest first. SSE2 is the baseline of the targets that build it.
constexpr SetEntry kSetEntries[] = {
    {KernelSet::Scalar, &scalar_kernel_table, &always},
    {KernelSet::Sse2, &sse2_kernel_table, &always},
    {KernelSet::Avx2, &avx2_kernel_table, &runs_avx2},
    {KernelSet::Avx512, &avx512_kernel_table, &runs_avx512},
};
static_assert(sizeof kSetEntries / sizeof kSetEntries[0] == static_cast<std::size_t>(kKernelSetCount),
              "one entry for every kernel set");

constexpr bool entries_in_order() {
    for (int i = 0; i < kKernelSetCount; ++i)
        if (kSetEntries[i].set != kKernelSets[i] || kernel_set_index(kKernelSets[i]) != i) return false;
    return true;
}
static_assert(entries_in_order(), "the entries follow kKernelSets");

std::atomic<int> g_set{static_cast<int>(KernelSet::Best)};

// The table of a set, when it was built and the processor runs it.
const KernelTable* available_table(const SetEntry& e) { return e.runs_here() ? e.table() : nullptr; }

// The widest set available (the scalar set always is).
const KernelTable* best_table() {
    for (int i = kKernelSetCount - 1; i > 0; --i)
        if (const KernelTable* t = available_table(kSetEntries[i])) return t;
    return scalar_kernel_table();
}

const KernelTable* table_of(KernelSet set) {
    if (set == KernelSet::Best) return best_table();
    const int i = kernel_set_index(set);
    return i >= 0 && i < kKernelSetCount ? available_table(kSetEntries[i]) : nullptr;
}

}  // namespace

const KernelTable& kernels() {
    static const KernelTable* const best = best_table();
    const auto set = static_cast<KernelSet>(g_set.load(std::memory_order_relaxed));
    if (set == KernelSet::Best) return *best;
    return *table_of(set);
}

bool kernel_set_available(KernelSet set) { return table_of(set) != nullptr; }

bool set_kernel_set(KernelSet set) {
    if (!kernel_set_available(set)) return false;
    g_set.store(static_cast<int>(set), std::memory_order_relaxed);
    return true;
}

KernelSet kernel_set() { return static_cast<KernelSet>(g_set.load(std::memory_order_relaxed)); }

}  // namespace mvmix
