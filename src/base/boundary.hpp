// What every exported routine shares at the boundary: a catch-all guard and scratch sized in 64-bit
// arithmetic with an overflow check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "base/views.hpp"

namespace mvmix {

// Thrown (and caught at the boundary) when scratch cannot be sized or allocated.
struct ScratchError {};

// Product of extents, each clamped at 0, or ScratchError when it would not fit in memory.
inline std::size_t extent(std::int64_t a, std::int64_t b = 1, std::int64_t c = 1) {
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 16;
    std::int64_t v = 1;
    for (std::int64_t f : {a, b, c}) {
        if (f <= 0) return 0;
        if (v > limit / f) throw ScratchError{};
        v *= f;
    }
    return static_cast<std::size_t>(v);
}

// Zero-initialised scratch of the given extent.
template <class T>
std::vector<T> scratch(std::size_t count) {
    if (count > std::vector<T>().max_size()) throw ScratchError{};
    return std::vector<T>(count);
}

// Runs body(); returns false when it failed for want of memory (or any other exception), so that the
// adapter can report status 1. Nothing escapes into the host.
template <class F>
bool guarded(F&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace mvmix
