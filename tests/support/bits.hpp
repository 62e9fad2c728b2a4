// Bit-for-bit comparison of doubles for GoogleTest.
//
//   EXPECT_TRUE(SameBits(want, got, count)) << "case " << name;
//   EXPECT_TRUE(SameBits(want_value, got_value)) << "case " << name;
//
// Include as "support/bits.hpp". Two doubles are the same when their 64-bit patterns are equal:
// +0 and -0 differ, and a NaN equals only a NaN with the same payload. On a mismatch the message
// gives the first differing element by its 1-based index and both values in %a and as raw hex.
// Stream the case name into the assertion (or use SCOPED_TRACE) to label it.
#ifndef MVMIX_TESTS_SUPPORT_BITS_HPP
#define MVMIX_TESTS_SUPPORT_BITS_HPP

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mvmix_test {

inline std::uint64_t BitsOf(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// "%a (0x...)" of one value.
inline std::string HexOf(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a (0x%016" PRIx64 ")", v, BitsOf(v));
    return buf;
}

inline ::testing::AssertionResult SameBits(const double* want, const double* got, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (BitsOf(want[i]) != BitsOf(got[i])) {
            return ::testing::AssertionFailure() << "first difference at element " << (i + 1) << " of " << count
                                                 << ": want " << HexOf(want[i]) << ", got " << HexOf(got[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameBits(double want, double got) {
    if (BitsOf(want) != BitsOf(got)) {
        return ::testing::AssertionFailure() << "want " << HexOf(want) << ", got " << HexOf(got);
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameBits(const std::vector<double>& want, const std::vector<double>& got) {
    if (want.size() != got.size()) {
        return ::testing::AssertionFailure() << "size differs: want " << want.size() << ", got " << got.size();
    }
    return SameBits(want.data(), got.data(), want.size());
}

// Byte-for-byte equality of two memory regions (for "untouched" checks on any type).
inline ::testing::AssertionResult SameBytes(const void* want, const void* got, std::size_t bytes) {
    const auto* a = static_cast<const unsigned char*>(want);
    const auto* b = static_cast<const unsigned char*>(got);
    for (std::size_t i = 0; i < bytes; ++i) {
        if (a[i] != b[i]) {
            return ::testing::AssertionFailure()
                   << "first differing byte at " << (i + 1) << " of " << bytes << ": want 0x" << std::hex
                   << int(a[i]) << ", got 0x" << int(b[i]) << std::dec;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mvmix_test

// Usable unqualified in every test.
using mvmix_test::BitsOf;
using mvmix_test::HexOf;
using mvmix_test::SameBits;
using mvmix_test::SameBytes;

#endif  // MVMIX_TESTS_SUPPORT_BITS_HPP
