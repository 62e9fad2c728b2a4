// What the adapters of the block routines share: the caller's arrays as the bytes they span, the
// refusal of outputs that share storage with inputs or other outputs, the check of the results.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace mvmix {

// A caller array as the bytes it spans (none for an extent of 0, whatever the pointer).
struct Span {
    std::uintptr_t at;
    std::size_t bytes;
};
template <class T>
Span span(const T* a, std::size_t count) {
    return Span{reinterpret_cast<std::uintptr_t>(a), a != nullptr ? count * sizeof(T) : 0};
}
inline bool overlap(Span a, Span b) {
    return a.bytes > 0 && b.bytes > 0 && a.at < b.at + b.bytes && b.at < a.at + a.bytes;
}

// Whether an output array shares storage with an input or with another output: such a call is
// refused, since an output written while an input is still read would change the numbers.
inline bool aliased(std::initializer_list<Span> outputs, std::initializer_list<Span> inputs) {
    for (auto o = outputs.begin(); o != outputs.end(); ++o) {
        for (const Span& i : inputs)
            if (overlap(*o, i)) return true;
        for (auto q = o + 1; q != outputs.end(); ++q)
            if (overlap(*o, *q)) return true;
    }
    return false;
}

// Whether every one of count values is finite.
inline bool all_finite(const double* a, std::size_t count) {
    for (std::size_t q = 0; q < count; ++q)
        if (!std::isfinite(a[q])) return false;
    return true;
}

// A covariance floor of p entries, each finite and 0 or more; all 0 is no floor (null).
inline bool read_floor(const double* reg, std::int32_t p, const double*& floor) {
    floor = nullptr;
    for (std::int32_t k = 0; k < p; ++k) {
        if (!(reg[k] >= 0.0) || !std::isfinite(reg[k])) return false;
        if (reg[k] != 0.0) floor = reg;
    }
    return true;
}

}  // namespace mvmix
