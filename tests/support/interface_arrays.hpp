// The vocabulary every test shares for the interface's arrays and the control block: column-major
// positions from 1-based indices (the indices first, then the extents), the control block's slots,
// and the comparison of integer arrays.
//
// Include as "support/interface_arrays.hpp"; engine_fixtures.hpp and hardening_support.hpp bring
// these names into their own namespaces.
#ifndef MVMIX_TESTS_SUPPORT_INTERFACE_ARRAYS_HPP
#define MVMIX_TESTS_SUPPORT_INTERFACE_ARRAYS_HPP

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mvmix.h"

namespace mvmix_test {

// Position (0-based) of A(i,j) in an array of rows rows, and of C(k,r,c) in a (g,p,p) array.
inline std::size_t at2(std::int64_t i, std::int64_t j, std::int64_t rows) {
    return static_cast<std::size_t>((i - 1) + (j - 1) * rows);
}
inline std::size_t at3(std::int64_t k, std::int64_t r, std::int64_t c, std::int64_t g, std::int64_t p) {
    return static_cast<std::size_t>((k - 1) + (r - 1) * g + (c - 1) * g * p);
}

// Every slot of the control block back to its load state (all 0), and slot k (1-based).
inline void reset_control() {
    for (int k = 0; k < 44; ++k) store2_[k] = 0;
}
inline std::int32_t& slot(int k) { return store2_[k - 1]; }

// Element-wise equality of 32-bit integer arrays, reporting the first difference by 1-based index.
inline ::testing::AssertionResult SameInts(const std::int32_t* want, const std::int32_t* got, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (want[i] != got[i])
            return ::testing::AssertionFailure() << "first difference at element " << (i + 1) << " of " << count
                                                 << ": want " << want[i] << ", got " << got[i];
    return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult SameInts(const std::vector<std::int32_t>& want,
                                           const std::vector<std::int32_t>& got) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "size differs: want " << want.size() << ", got " << got.size();
    return SameInts(want.data(), got.data(), want.size());
}

}  // namespace mvmix_test

#endif  // MVMIX_TESTS_SUPPORT_INTERFACE_ARRAYS_HPP
