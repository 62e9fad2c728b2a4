// Repair of undersized groups (check_, swap_): a group with p or fewer members is filled up to
// p + 2 from donors 1..g that keep at least p + 2, lowest-numbered observations first; fixgrp
// names the last group repaired. Expected groupings are derived by hand from the size rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::SameInts;
using IVec = std::vector<std::int32_t>;

struct CheckCase {
    std::string name;
    std::int32_t g, p;
    IVec label;
    double fixgrp_in;
    IVec want;
    double fixgrp_want;
};

TEST(Repair, CheckTable) {
    const CheckCase cases[] = {
        // Sizes 10, 1, 5 with p = 2: group 2 needs three; donor 1 has six to spare and gives its
        // three lowest-numbered observations (1, 2, 4). Sizes become 7, 4, 5.
        {"sizes 10, 1, 5",
         3,
         2,
         {1, 1, 3, 1, 2, 1, 3, 1, 1, 3, 1, 1, 3, 1, 3, 1},
         0.0,
         {2, 2, 3, 2, 2, 1, 3, 1, 1, 3, 1, 1, 3, 1, 3, 1},
         2.0},
        {"a group of exactly p + 1 is not repaired",
         2,
         2,
         {1, 2, 2, 1, 2, 2, 1, 2, 2},
         0.5,
         {1, 2, 2, 1, 2, 2, 1, 2, 2},
         0.5},
        // Group 3 (one member) needs three; donor 1 has exactly p + 2 and gives nothing, donor 2
        // has p + 3 and gives one (observation 2). Group 3 stays undersized but was repaired.
        {"donors with p + 2 and p + 3",
         3,
         2,
         {1, 2, 1, 2, 3, 1, 2, 1, 2, 2},
         0.0,
         {1, 3, 1, 2, 3, 1, 2, 1, 2, 2},
         3.0},
        // Sizes 2, 12, 1: group 1 takes observations 1 and 3 from group 2, then group 3 takes the
        // next three of group 2 (4, 6, 7); fixgrp names the higher group.
        {"two undersized groups",
         3,
         2,
         {2, 1, 2, 2, 3, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2},
         0.0,
         {1, 1, 1, 3, 3, 3, 3, 1, 2, 2, 2, 2, 2, 2, 2},
         3.0},
        // p = 1: group 2 (one member) needs two; donor 1 (four members) has one to spare.
        {"label 0 neither counted nor moved", 2, 1, {0, 1, 0, 1, 1, 1, 2, 0}, 0.0, {0, 2, 0, 1, 1, 1, 2, 0}, 2.0},
        {"labels -3 and g + 1 neither counted nor moved",
         2,
         1,
         {-3, 1, 1, 1, 1, 3, 2, 3},
         0.0,
         {-3, 2, 1, 1, 1, 3, 2, 3},
         2.0},
        {"an empty group with no donor stays empty", 2, 2, {1, 1, 1, 1}, 0.0, {1, 1, 1, 1}, 2.0},
        {"nothing undersized: fixgrp left as it was", 2, 1, {1, 2, 1, 2}, -4.0, {1, 2, 1, 2}, -4.0},
        {"g = 0: nothing done", 0, 1, {1, 2, 0}, 0.25, {1, 2, 0}, 0.25},
        {"g = -1: nothing done", -1, 1, {1, 2, 0}, 0.25, {1, 2, 0}, 0.25},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE("case " + c.name);
        IVec label = c.label;
        double fixgrp = c.fixgrp_in;
        const std::int32_t n = static_cast<std::int32_t>(label.size());
        check_(&c.g, &n, &c.p, label.data(), &fixgrp);
        EXPECT_TRUE(SameInts(c.want, label));
        EXPECT_TRUE(SameBits(c.fixgrp_want, fixgrp));
    }
}

struct SwapCase {
    std::string name;
    std::int32_t g, p, kgrp;
    IVec label, gsize;
    IVec want_label, want_gsize;
};

TEST(Repair, SwapTable) {
    const SwapCase cases[] = {
        {"fills to p + 2 and keeps the sizes",
         2,
         2,
         2,
         {1, 1, 1, 1, 1, 1, 2},
         {6, 1},
         {2, 2, 1, 1, 1, 1, 2},
         {4, 3}},
        // Need 3: donors 2 and 3 have one spare each, so group 1 ends with two members.
        {"donors reached in group order",
         3,
         1,
         1,
         {2, 3, 3, 2, 3, 3, 2, 2},
         {0, 4, 4},
         {1, 1, 3, 2, 3, 3, 2, 2},
         {2, 3, 3}},
        {"kgrp 0 moves nothing", 2, 1, 0, {1, 1, 1, 1, 2}, {4, 1}, {1, 1, 1, 1, 2}, {4, 1}},
        {"kgrp g + 1 moves nothing", 2, 1, 3, {1, 1, 1, 1, 2}, {4, 1}, {1, 1, 1, 1, 2}, {4, 1}},
        {"kgrp -1 moves nothing", 2, 1, -1, {1, 1, 1, 1, 2}, {4, 1}, {1, 1, 1, 1, 2}, {4, 1}},
        {"g = 0 moves nothing", 0, 1, 1, {1, 1, 1, 1, 2}, {4, 1}, {1, 1, 1, 1, 2}, {4, 1}},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE("case " + c.name);
        IVec label = c.label, gsize = c.gsize;
        const std::int32_t n = static_cast<std::int32_t>(label.size());
        swap_(label.data(), gsize.data(), &n, &c.p, &c.g, &c.kgrp);
        EXPECT_TRUE(SameInts(c.want_label, label));
        EXPECT_TRUE(SameInts(c.want_gsize, gsize));
    }
}

}  // namespace
