// The control block and its accessors: store2_(k) is store2_[k - 1], getslot_ and setslot_ reach
// exactly slots 1..44 and read or write the live block, and the named slot numbers of mvmix.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "mvmix.h"

namespace {

// Saves the whole block and puts it back, so that a test leaves the process as it found it.
class ControlBlock : public ::testing::Test {
protected:
    void SetUp() override { std::memcpy(saved_, store2_, sizeof saved_); }
    void TearDown() override { std::memcpy(store2_, saved_, sizeof saved_); }

private:
    // Both copies take their length from this array, so it must match store2_ in size; the layout
    // test below pins that at 44 slots of 32 bits.
    std::int32_t saved_[44];
};

TEST(ControlBlockLayout, FortyFourSlotsOfThirtyTwoBits) { EXPECT_EQ(44u * sizeof(std::int32_t), sizeof store2_); }

// The numbers are 1-based, as setslot_ and getslot_ take them: slot 7 is store2_[6].
TEST(ControlBlockLayout, NamedSlotNumbers) {
    const struct {
        const char* name;
        int value, want;
    } slots[] = {
        {"inverted", MVMIX_SLOT_INVERTED, 3},          {"main 4", MVMIX_SLOT_MAIN_4, 4},
        {"densities", MVMIX_SLOT_DENSITIES, 6},        {"t", MVMIX_SLOT_T, 7},
        {"known mode", MVMIX_SLOT_KNOWN_MODE, 8},      {"tolerance pair", MVMIX_SLOT_TOLPAIR, 9},
        {"no listing", MVMIX_SLOT_NO_LISTING, 11},     {"partial", MVMIX_SLOT_PARTIAL, 12},
        {"keep weights", MVMIX_SLOT_KEEP_WEIGHTS, 14}, {"aitken", MVMIX_SLOT_AITKEN, 21},
        {"main 22", MVMIX_SLOT_MAIN_22, 22},           {"unit", MVMIX_SLOT_UNIT, 41},
    };
    for (const auto& s : slots) EXPECT_EQ(s.want, s.value) << s.name;
}

// Errors are positive and warnings negative, so a caller can carry on while the status is at most
// 0; a changed sign would break such a test.
TEST(ControlBlockLayout, StatusValues) {
    EXPECT_EQ(0, MVMIX_OK);
    EXPECT_EQ(1, MVMIX_ERR_ARGUMENT);
    EXPECT_EQ(2, MVMIX_ERR_NOT_PSD);
    EXPECT_EQ(4, MVMIX_ERR_RANK);
    EXPECT_EQ(5, MVMIX_ERR_SINGULAR);
    EXPECT_EQ(21, MVMIX_ERR_EMPTY_GROUP);
    EXPECT_EQ(22, MVMIX_ERR_EMPTY_COMPONENT);
    EXPECT_EQ(-53, MVMIX_WARN_DOF_CEILING);
    EXPECT_EQ(-111, MVMIX_WARN_ZERO_DENSITY);
}

TEST_F(ControlBlock, SetSlotWritesOneBasedSlots) {
    for (std::int32_t k = 1; k <= 44; ++k) {
        // Cleared in each round, so that a non-zero value in a slot other than k can only come
        // from this call.
        std::memset(store2_, 0, sizeof store2_);
        // Non-zero and different for each k, from -1003 for slot 1 to -44003 for slot 44.
        const std::int32_t v = -1000 * k - 3;
        setslot_(&k, &v);
        for (int j = 1; j <= 44; ++j)
            EXPECT_EQ(j == k ? v : 0, store2_[j - 1]) << "setslot_(" << k << ") seen in slot " << j;
    }
}

TEST_F(ControlBlock, GetSlotReadsTheLiveBlock) {
    for (int j = 0; j < 44; ++j) store2_[j] = 7 * j + 1;
    for (std::int32_t k = 1; k <= 44; ++k) {
        // The slots hold 1, 8, 15 and so on up to 302, so -1 shows a getslot_ that wrote nothing.
        std::int32_t got = -1;
        getslot_(&k, &got);
        EXPECT_EQ(7 * (k - 1) + 1, got) << "slot " << k;
        // A direct write between calls is seen by the next read.
        store2_[k - 1] = -k;
        getslot_(&k, &got);
        EXPECT_EQ(-k, got) << "slot " << k << " after a direct write";
    }
}

TEST_F(ControlBlock, ExtremeValuesRoundTrip) {
    for (std::int32_t v :
         {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()}) {
        for (std::int32_t k : {1, 22, 44}) {
            // None of the four values under test, so a getslot_ that does nothing can't pass.
            std::int32_t got = 12345;
            setslot_(&k, &v);
            getslot_(&k, &got);
            EXPECT_EQ(v, got) << "slot " << k;
            EXPECT_EQ(v, store2_[k - 1]) << "slot " << k;
        }
    }
}

TEST_F(ControlBlock, SlotsOutsideTheBlockReachNothing) {
    // Slots hold 100 to 143: a stray write of -9 changes the block, and a stray read of it can't
    // give 4242.
    for (int j = 0; j < 44; ++j) store2_[j] = 100 + j;
    std::int32_t before[44];
    std::memcpy(before, store2_, sizeof before);
    // 0 and 45 are the nearest numbers outside the range; the extremes catch a range test that
    // overflows, as k - 1 would at the minimum.
    for (std::int32_t k : {0, 45, -1, 46, 1000, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max()}) {
        const std::int32_t v = -9;
        setslot_(&k, &v);
        EXPECT_EQ(0, std::memcmp(before, store2_, sizeof before)) << "setslot_(" << k << ")";
        std::int32_t got = 4242;
        getslot_(&k, &got);
        EXPECT_EQ(4242, got) << "getslot_(" << k << ") leaves the value as it was";
    }
}

}  // namespace
