// Choice of the kernel tables: the fastest the processor runs, or the set a test asked for.
#include "speed/kernels.hpp"

#include <atomic>

namespace mvmix {

namespace {

// Holds the requested set, not the table: Best stays Best here and kernels() resolves it. Relaxed
// order is enough because no other data is published through it.
std::atomic<int> g_set{static_cast<int>(KernelSet::Best)};

const KernelTable* best_table() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor check alone is not enough: a build without AVX2 returns null here and the
    // search goes on to SSE2.
    if (__builtin_cpu_supports("avx2"))
        if (const KernelTable* t = avx2_kernel_table()) return t;
#endif
    if (const KernelTable* t = sse2_kernel_table()) return t;
    return scalar_kernel_table();
}

const KernelTable* table_of(KernelSet set) {
    switch (set) {
        case KernelSet::Best: return best_table();
        case KernelSet::Scalar: return scalar_kernel_table();
        case KernelSet::Sse2: return sse2_kernel_table();
        case KernelSet::Avx2:
#if defined(__x86_64__) || defined(__i386__)
            // Asked before the table is handed out, since a build may contain AVX2 code the
            // processor cannot run.
            if (!__builtin_cpu_supports("avx2")) return nullptr;
            return avx2_kernel_table();
#else
            return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace

const KernelTable& kernels() {
    // Detected once, on the first call.
    static const KernelTable* const best = best_table();
    const auto set = static_cast<KernelSet>(g_set.load(std::memory_order_relaxed));
    if (set == KernelSet::Best) return *best;
    // The dereference relies on set_kernel_set storing only sets whose table is not null.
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
