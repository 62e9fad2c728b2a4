// What every exported routine shares at the boundary: a catch-all guard and scratch sized in 64-bit
// arithmetic with an overflow check, allocated without touching its pages.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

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

// Sum of two extents, or ScratchError beyond the same limit.
inline std::size_t extent_sum(std::size_t a, std::size_t b) {
    const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() / 16);
    if (a > limit || b > limit - a) throw ScratchError{};
    return a + b;
}

// Elements of a packed symmetric matrix of order m, m(m+1)/2 (0 for m <= 0).
inline std::size_t packed_extent(std::int64_t m) {
    if (m <= 0) return 0;
    return extent(m, m + 1) / 2;
}

// Owned scratch of trivially copyable elements, zero when it is handed out. The memory comes from
// calloc: a large block is fresh pages from the kernel, zero without being written, so sizing a
// buffer costs neither time nor resident memory until its elements are used. A call that is
// refused for want of memory therefore fails at once, before it has filled anything. Move-only;
// sized once (by scratch() or assign()), never grown in place.
template <class T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                  "all-zero bytes must be a valid zero of the element type");

public:
    Buffer() = default;
    // count zero elements; ScratchError when they cannot be allocated.
    explicit Buffer(std::size_t count) {
        if (count == 0) return;
        if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
            throw ScratchError{};
        data_ = static_cast<T*>(std::calloc(count, sizeof(T)));
        if (data_ == nullptr) throw ScratchError{};
        size_ = count;
    }
    ~Buffer() { std::free(data_); }
    Buffer(Buffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    Buffer& operator=(Buffer&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // count elements, each equal to value (a fresh block when the size changes).
    void assign(std::size_t count, const T& value) {
        if (count != size_) {
            *this = Buffer(count);
            if (is_zero(value)) return;
        }
        std::fill(begin(), end(), value);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) {
        assert(i < size_);
        return data_[i];
    }
    const T& operator[](std::size_t i) const {
        assert(i < size_);
        return data_[i];
    }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    static bool is_zero(const T& v) {
        const unsigned char zero[sizeof(T)] = {};
        return std::memcmp(&v, zero, sizeof(T)) == 0;
    }
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Zero-initialised scratch of the given extent.
template <class T>
Buffer<T> scratch(std::size_t count) {
    return Buffer<T>(count);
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
