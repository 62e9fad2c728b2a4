// Information criteria: parameter counts of the four covariance structures, AIC / BIC / AWE with the
// logarithm of n rounded to single precision, and the inputs the routine does not check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "criteria/criteria.hpp"
#include "mvmix.h"
#include "support/bits.hpp"

namespace {

struct Outputs {
    double aic, bic, awe;
};

Outputs call_criteria(std::int32_t g, double loglik, std::int32_t n, std::int32_t p, std::int32_t ncov) {
    Outputs o{-1.0, -1.0, -1.0};
    criteria_(&g, &loglik, &n, &p, &ncov, &o.aic, &o.bic, &o.awe);
    return o;
}

// The natural logarithm of n as the criteria use it: rounded to single precision.
double single_log(std::int32_t n) {
    return static_cast<double>(static_cast<float>(std::log(static_cast<double>(n))));
}

// The parameter count from its definition, in exact 128-bit arithmetic, reduced modulo 2^32 and
// read as a signed 32-bit value.
std::int32_t count_mod_2_32(std::int64_t g, std::int64_t p, std::int32_t ncov) {
    using wide = __int128;
    const wide G = g, P = p;
    wide k = 0;
    switch (ncov) {
        case 1: k = G * P + G + P * (P + 1) / 2 - 1; break;
        case 2: k = G * P + G + G * P * (P + 1) / 2 - 1; break;
        case 3: k = G * P + G + P - 1; break;
        case 4: k = G * P + G + G * P - 1; break;
        default: return 0;
    }
    const auto low = static_cast<std::uint32_t>(static_cast<unsigned __int128>(k) & 0xffffffffu);
    return static_cast<std::int32_t>(low);
}

struct CountCase {
    const char* name;
    std::int32_t g, p, ncov;
    std::int32_t k;
};

TEST(ParameterCount, StructuresByHand) {
    const std::vector<CountCase> cases = {
        // g = 2, p = 3: 6 means, 1 proportion, and 6, 12, 3 or 6 covariance parameters.
        {"shared unrestricted", 2, 3, 1, 13},
        {"unrestricted per component", 2, 3, 2, 19},
        {"shared diagonal", 2, 3, 3, 10},
        {"diagonal per component", 2, 3, 4, 13},
        {"g1 p1 shared unrestricted", 1, 1, 1, 2},
        {"g3 p4 unrestricted per component", 3, 4, 2, 12 + 2 + 30},
        {"g3 p4 diagonal per component", 3, 4, 4, 12 + 2 + 12},
        {"code 0", 2, 3, 0, 0},
        {"code 5", 2, 3, 5, 0},
        {"code -1", 2, 3, -1, 0},
        {"code INT32_MAX", 2, 3, std::numeric_limits<std::int32_t>::max(), 0},
        {"code INT32_MIN", 2, 3, std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(c.k, mvmix::parameter_count(c.g, c.p, c.ncov)) << c.name;
    }
}

TEST(ParameterCount, OneComponentMakesSharedAndPerComponentEqual) {
    for (std::int32_t p : {1, 2, 3, 7, 40}) {
        EXPECT_EQ(mvmix::parameter_count(1, p, 1), mvmix::parameter_count(1, p, 2)) << "p " << p;
        EXPECT_EQ(mvmix::parameter_count(1, p, 3), mvmix::parameter_count(1, p, 4)) << "p " << p;
        // And so do the criteria built on them.
        const Outputs a = call_criteria(1, -123.25, 50, p, 1);
        const Outputs b = call_criteria(1, -123.25, 50, p, 2);
        EXPECT_TRUE(SameBits(&a.aic, &b.aic, 3)) << "structures 1 and 2, p " << p;
        const Outputs c = call_criteria(1, -123.25, 50, p, 3);
        const Outputs d = call_criteria(1, -123.25, 50, p, 4);
        EXPECT_TRUE(SameBits(&c.aic, &d.aic, 3)) << "structures 3 and 4, p " << p;
    }
}

// Extents far beyond any real fit: the count wraps modulo 2^32 and the criteria follow from the
// wrapped value. Run under the sanitizers, this also shows that no signed overflow happens.
TEST(ParameterCount, HugeExtentsWrapModulo2To32) {
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const std::int32_t low = std::numeric_limits<std::int32_t>::min();
    const struct {
        const char* name;
        std::int32_t g, p;
    } cases[] = {
        {"g and p at INT32_MAX", big, big},
        {"p at INT32_MAX", 2, big},
        {"g at INT32_MAX", big, 3},
        {"p 65536", 5, 65536},
        {"p 100000", 1, 100000},
        {"g 1e6 p 1000", 1000000, 1000},
        {"negative g", -1, 3},
        {"negative p", 2, -3},
        {"g and p at INT32_MIN", low, low},
    };
    for (const auto& c : cases) {
        for (std::int32_t ncov = 1; ncov <= 4; ++ncov) {
            const std::int32_t want = count_mod_2_32(c.g, c.p, ncov);
            EXPECT_EQ(want, mvmix::parameter_count(c.g, c.p, ncov)) << c.name << ", ncov " << ncov;
            const double k = static_cast<double>(want);
            const double ll = -500.0;
            const Outputs o = call_criteria(c.g, ll, 100, c.p, ncov);
            EXPECT_TRUE(SameBits(-2.0 * ll + 2.0 * k, o.aic)) << c.name << ", ncov " << ncov;
            EXPECT_TRUE(SameBits(-2.0 * ll + k * single_log(100), o.bic)) << c.name << ", ncov " << ncov;
        }
    }
    // A hand-checked wrap: g = 1, p = 65536, shared unrestricted: 65536 + 1 + 2147516416 - 1
    // = 2147581952 = 2^31 + 98304, which reads as -2147385344.
    EXPECT_EQ(-2147385344, mvmix::parameter_count(1, 65536, 1));
}

struct CriteriaCase {
    const char* name;
    std::int32_t g, n, p, ncov;
    double loglik;
    double aic, bic, awe;
};

TEST(Criteria, ValuesToTheLastBit) {
    const double L100 = 4.605170249938965;  // log(100) rounded to single precision
    const std::vector<CriteriaCase> cases = {
        // The worked example: k = 19.
        {"g2 p3 unrestricted n100", 2, 100, 3, 2, -500.0, 1038.0, 1087.4982347488403, 1231.9964694976807},
        // k = 0: all three are -2 loglik.
        {"code 5", 2, 100, 3, 5, -500.0, 1000.0, 1000.0, 1000.0},
        {"code 0", 2, 100, 3, 0, 12.5, -25.0, -25.0, -25.0},
        {"code -7", 2, 100, 3, -7, -0.75, 1.5, 1.5, 1.5},
        // n = 1: L = 0, bic = -2 loglik, awe = -2 loglik + 3k.
        {"n1 k19", 2, 1, 3, 2, -500.0, 1038.0, 1000.0, 1057.0},
        {"n1 k13 shared", 2, 1, 3, 1, 10.0, 6.0, -20.0, 19.0},
        // A positive log-likelihood and the other structures, by the formula in its order.
        {"g2 p3 shared n100", 2, 100, 3, 1, 3.5, -7.0 + 26.0, -7.0 + 13.0 * L100, -7.0 + 26.0 * (L100 + 1.5)},
        {"g2 p3 shared diagonal n100", 2, 100, 3, 3, -500.0, 1020.0, 1000.0 + 10.0 * L100,
         1000.0 + 20.0 * (L100 + 1.5)},
        {"g2 p3 diagonal n100", 2, 100, 3, 4, -500.0, 1026.0, 1000.0 + 13.0 * L100, 1000.0 + 26.0 * (L100 + 1.5)},
    };
    for (const CriteriaCase& c : cases) {
        const Outputs o = call_criteria(c.g, c.loglik, c.n, c.p, c.ncov);
        EXPECT_TRUE(SameBits(c.aic, o.aic)) << c.name << ": aic";
        EXPECT_TRUE(SameBits(c.bic, o.bic)) << c.name << ": bic";
        EXPECT_TRUE(SameBits(c.awe, o.awe)) << c.name << ": awe";
        // The core function gives the same three values.
        const mvmix::Criteria core = mvmix::information_criteria(c.g, c.loglik, c.n, c.p, c.ncov);
        EXPECT_TRUE(SameBits(c.aic, core.aic)) << c.name << ": core aic";
        EXPECT_TRUE(SameBits(c.bic, core.bic)) << c.name << ": core bic";
        EXPECT_TRUE(SameBits(c.awe, core.awe)) << c.name << ": core awe";
    }
}

TEST(Criteria, LogarithmIsRoundedToSinglePrecision) {
    // The value stated for n = 100, and distinct from the double logarithm.
    EXPECT_TRUE(SameBits(4.605170249938965, single_log(100)));
    EXPECT_NE(std::log(100.0), single_log(100));
    // With the double logarithm the example's bic would be 1087.4982335337738.
    const Outputs o = call_criteria(2, -500.0, 100, 3, 2);
    EXPECT_NE(1087.4982335337738, o.bic);
    // Large n, against independent arithmetic: k = 19.
    for (std::int32_t n : {2, 3, 1000, 123457, std::numeric_limits<std::int32_t>::max()}) {
        const double L = single_log(n);
        const Outputs r = call_criteria(2, -500.0, n, 3, 2);
        EXPECT_TRUE(SameBits(1000.0 + 19.0 * L, r.bic)) << "n " << n;
        EXPECT_TRUE(SameBits(1000.0 + 38.0 * (L + 1.5), r.awe)) << "n " << n;
    }
}

// n of 0 or less is not checked: L is -inf (n = 0) or NaN (n < 0) and the criteria follow.
TEST(Criteria, NonPositiveNFollowsIeee) {
    const double inf = std::numeric_limits<double>::infinity();
    {
        const Outputs o = call_criteria(2, -500.0, 0, 3, 2);  // k = 19
        EXPECT_TRUE(SameBits(1038.0, o.aic)) << "n 0: aic";
        EXPECT_TRUE(SameBits(-inf, o.bic)) << "n 0: bic";
        EXPECT_TRUE(SameBits(-inf, o.awe)) << "n 0: awe";
    }
    {
        const Outputs o = call_criteria(2, -500.0, 0, 3, 5);  // k = 0: 0 * -inf
        EXPECT_TRUE(SameBits(1000.0, o.aic)) << "n 0, k 0: aic";
        EXPECT_TRUE(std::isnan(o.bic)) << "n 0, k 0: bic " << HexOf(o.bic);
        EXPECT_TRUE(std::isnan(o.awe)) << "n 0, k 0: awe " << HexOf(o.awe);
    }
    for (std::int32_t n : {-1, -100, std::numeric_limits<std::int32_t>::min()}) {
        const Outputs o = call_criteria(2, -500.0, n, 3, 2);
        EXPECT_TRUE(SameBits(1038.0, o.aic)) << "n " << n << ": aic";
        EXPECT_TRUE(std::isnan(o.bic)) << "n " << n << ": bic " << HexOf(o.bic);
        EXPECT_TRUE(std::isnan(o.awe)) << "n " << n << ": awe " << HexOf(o.awe);
    }
}

TEST(Criteria, NonFiniteLoglikFollowsIeee) {
    const double inf = std::numeric_limits<double>::infinity();
    const Outputs a = call_criteria(2, -inf, 100, 3, 2);
    EXPECT_TRUE(SameBits(inf, a.aic));
    EXPECT_TRUE(SameBits(inf, a.bic));
    EXPECT_TRUE(SameBits(inf, a.awe));
    const Outputs b = call_criteria(2, std::numeric_limits<double>::quiet_NaN(), 100, 3, 2);
    EXPECT_TRUE(std::isnan(b.aic) && std::isnan(b.bic) && std::isnan(b.awe));
}

TEST(Criteria, ReadsNoControlSlot) {
    std::int32_t saved[44];
    for (int k = 0; k < 44; ++k) saved[k] = store2_[k];
    for (int k = 0; k < 44; ++k) store2_[k] = -1000 - k;
    const Outputs o = call_criteria(2, -500.0, 100, 3, 2);
    EXPECT_TRUE(SameBits(1087.4982347488403, o.bic));
    for (int k = 0; k < 44; ++k) EXPECT_EQ(-1000 - k, store2_[k]) << "slot " << (k + 1);
    for (int k = 0; k < 44; ++k) store2_[k] = saved[k];
}

}  // namespace
