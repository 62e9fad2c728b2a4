// The packed factorisation chola_ and the packed (generalised) inverse syminv_: hand-derived cases,
// the rank-detection boundaries, the outputs a failing or rejected call leaves alone, and agreement
// with an independent reference over larger matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "linalg/linalg.hpp"
#include "linalg/packed_reference.hpp"
#include "mvmix.h"
#include "support/bits.hpp"

namespace {

using packed_ref::Square;

constexpr double kSentinel = -777.25;
constexpr std::int32_t kIntSentinel = -31337;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kE = 0.0009765625;  // 2^-10: products with small integers stay exact

std::size_t packed_count(int m) { return m > 0 ? static_cast<std::size_t>(m * (m + 1) / 2) : 0; }

struct CholaOut {
    std::vector<double> u, r;
    std::int32_t nullity = kIntSentinel, ifault = kIntSentinel;
    double rmax = kSentinel;
};

CholaOut run_chola(const std::vector<double>& a, std::int32_t m, double eta, const std::vector<double>& r_in) {
    CholaOut o;
    o.u.assign(packed_count(m), kSentinel);
    o.r = r_in;
    const std::vector<double> a_copy = a;
    chola_(a.data(), &m, o.u.data(), &o.nullity, &o.ifault, &o.rmax, o.r.data(), &eta);
    EXPECT_TRUE(SameBits(a_copy, a)) << "the matrix argument is not modified";
    return o;
}

struct SyminvOut {
    std::vector<double> c, w, factor;
    std::int32_t nullity = kIntSentinel, ifault = kIntSentinel;
    double rmax = kSentinel;
};

SyminvOut run_syminv(const std::vector<double>& a, std::int32_t m, double eta,
                     std::int32_t ifault_in = kIntSentinel) {
    SyminvOut o;
    o.c.assign(packed_count(m), kSentinel);
    o.factor.assign(packed_count(m), kSentinel);
    o.w.assign(m > 0 ? static_cast<std::size_t>(m) : 0, 0.0);
    o.ifault = ifault_in;
    const std::vector<double> a_copy = a;
    syminv_(a.data(), &m, o.c.data(), o.w.data(), &o.nullity, &o.ifault, &o.rmax, o.factor.data(), &eta);
    EXPECT_TRUE(SameBits(a_copy, a)) << "the matrix argument is not modified";
    return o;
}

Square square_from_packed(const std::vector<double>& a, int m) {
    Square s(m);
    for (int c = 1; c <= m; ++c)
        for (int r = 1; r <= c; ++r) s(r, c) = s(c, r) = a[static_cast<std::size_t>(packed_ref::pos(r, c) - 1)];
    return s;
}

// ------------------------------------------------------------------------------------------------
// chola_: hand-derived cases. U is packed (1,1), (1,2), (2,2), (1,3), ...; an entry equal to the
// sentinel was not written.
// ------------------------------------------------------------------------------------------------
struct CholaCase {
    const char* name;
    std::int32_t m;
    std::vector<double> a;
    double eta;
    std::vector<double> r_in;
    std::int32_t ifault, nullity;
    std::vector<double> u;
    double rmax;
    std::vector<double> r;
};

TEST(Chola, HandDerivedCases) {
    const double S = kSentinel;
    const double e = kE;
    const std::vector<CholaCase> cases = {
        {"identity", 2, {1, 0, 1}, e, {S, S}, 0, 0, {1, 0, 1}, e, {e, e}},
        // Bounds 4e and 9e over pivots 4 and 9: both r entries are e, so rmax stays e.
        {"diag(4,9)", 2, {4, 0, 9}, e, {S, S}, 0, 0, {2, 0, 3}, e, {e, e}},
        // The second pivot is 1 - 1*1 = 0 exactly: null column; its r entry is not written.
        {"rank one [[1,1],[1,1]]", 2, {1, 1, 1}, e, {S, S}, 0, 1, {1, 1, 0}, e, {e, S}},
        {"rank one [[1,0],[0,0]]", 2, {1, 0, 0}, e, {S, S}, 0, 1, {1, 0, 0}, e, {e, S}},
        // The second pivot is 1 - 2*2 = -3, far beyond its bound: failure before U(2,2) is stored.
        {"indefinite [[1,2],[2,1]]", 2, {1, 2, 1}, e, {S, S}, 2, 0, {1, 2, S}, e, {e, S}},
        // Column 1 null (|1| <= 5 * 1); the null row's remainder 3 is not greater than
        // |rmax * 3| = 3, so the factorisation goes on and column 2 (9 <= 45) is null as well.
        {"null row remainder equal to its bound", 2, {1, 3, 9}, 1.0, {S, S}, 0, 2, {0, 0, 0}, 1.0, {1.0, S}},
        // With eta = 0.5 the remainder 3 exceeds |0.5 * 3|: failure, U(2,2) not stored.
        {"null row remainder over its bound", 2, {1, 3, 9}, 0.5, {S, S}, 2, 1, {0, 0, S}, 0.5, {0.5, S}},
        // rsq = sqrt((1 * 0.2)^2) = 0.2 and 5 * 0.2 rounds to 1: a pivot equal to five times its
        // bound is null.
        {"pivot at five times its bound", 1, {1}, 0.2, {S}, 0, 1, {0}, 0.2, {0.2}},
        // A negative pivot within its bound is null, not a failure.
        {"negative pivot within its bound", 1, {-1}, 0.2, {S}, 0, 1, {0}, 0.2, {0.2}},
        {"negative pivot", 1, {-1}, e, {S}, 2, 0, {S}, e, {e}},
        // Column 2 null: its r entry keeps the caller's 123; column 3 multiplies it by zeros.
        {"null column keeps the caller's accuracy entry",
         3,
         {1, 0, 0, 0, 0, 1},
         e,
         {7, 123, 7},
         0,
         1,
         {1, 0, 0, 0, 0, 1},
         e,
         {e, 123, e}},
        // rank 2: (1,2,3)(1,2,3)' + (0,1,1)(0,1,1)'; U = [[1,2,3],[.,1,1],[.,.,0]].
        {"rank two of order three",
         3,
         {1, 2, 5, 3, 7, 10},
         e,
         {S, S, S},
         0,
         1,
         {1, 2, 1, 3, 1, 0},
         std::sqrt((5 * e) * (5 * e) + ((2.0 * 2.0) * e) * ((2.0 * 2.0) * e)) / 1.0,
         {e, std::sqrt((5 * e) * (5 * e) + ((2.0 * 2.0) * e) * ((2.0 * 2.0) * e)) / 1.0, S}},
    };
    ASSERT_EQ(1.0, 5.0 * std::sqrt((1.0 * 0.2) * (1.0 * 0.2))) << "boundary case premise";
    for (const CholaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CholaOut o = run_chola(c.a, c.m, c.eta, c.r_in);
        EXPECT_EQ(c.ifault, o.ifault);
        EXPECT_EQ(c.nullity, o.nullity);
        EXPECT_TRUE(SameBits(c.u, o.u)) << "u";
        EXPECT_TRUE(SameBits(c.rmax, o.rmax)) << "rmax";
        EXPECT_TRUE(SameBits(c.r, o.r)) << "r";
    }
}

TEST(Chola, NaNInANullColumnsEntryReachesLaterColumns) {
    // The caller's NaN in r(2) is multiplied by U(2,3)^2 = 0 in column 3: its bound becomes NaN,
    // the null test is false, the pivot 1 is taken and r(3) is NaN; rmax keeps eta (NaN > rmax is
    // false).
    const CholaOut o = run_chola({1, 0, 0, 0, 0, 1}, 3, kE, {7, kNaN, 7});
    EXPECT_EQ(0, o.ifault);
    EXPECT_EQ(1, o.nullity);
    const std::vector<double> u = {1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(SameBits(u, o.u));
    EXPECT_TRUE(SameBits(kE, o.rmax));
    EXPECT_TRUE(SameBits(kE, o.r[0]));
    EXPECT_TRUE(std::isnan(o.r[1]));
    EXPECT_TRUE(std::isnan(o.r[2])) << HexOf(o.r[2]);
}

TEST(Chola, OrderBelowOneWritesNothingButTheStatus) {
    for (std::int32_t m : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        double u[3] = {kSentinel, kSentinel, kSentinel};
        double r[2] = {kSentinel, kSentinel};
        const double a[3] = {1, 0, 1};
        std::int32_t nullity = kIntSentinel, ifault = kIntSentinel;
        double rmax = kSentinel, eta = kE;
        chola_(a, &m, u, &nullity, &ifault, &rmax, r, &eta);
        EXPECT_EQ(1, ifault);
        EXPECT_EQ(kIntSentinel, nullity);
        EXPECT_TRUE(SameBits(kSentinel, rmax));
        const double su[3] = {kSentinel, kSentinel, kSentinel};
        EXPECT_TRUE(SameBits(su, u, 3));
        EXPECT_TRUE(SameBits(su, r, 2));
        // Nothing of zero extent is dereferenced.
        chola_(nullptr, &m, nullptr, &nullity, &ifault, &rmax, nullptr, &eta);
        EXPECT_EQ(1, ifault);
    }
}

// ------------------------------------------------------------------------------------------------
// syminv_: hand-derived inverses.
// ------------------------------------------------------------------------------------------------
struct SyminvCase {
    const char* name;
    std::int32_t m;
    std::vector<double> a;
    std::int32_t ifault, nullity;
    std::vector<double> c;       // packed inverse
    std::vector<double> factor;  // packed U
};

TEST(Syminv, HandDerivedCases) {
    // [[2,1],[1,2]] in the order of the steps: U(1,1) = sqrt 2, U(1,2) = 1 / U(1,1),
    // U(2,2) = sqrt(2 - U(1,2)^2); B(2,2) = (1/U22)/U22, B(1,2) = (0 - U12 B22)/U11,
    // B(1,1) = (1/U11 - U12 B12)/U11.
    const double u11 = std::sqrt(2.0);
    const double u12 = 1.0 / u11;
    const double u22 = std::sqrt(2.0 - u12 * u12);
    const double b22 = (1.0 / u22) / u22;
    const double b12 = (0.0 - u12 * b22) / u11;
    const double b11 = (1.0 / u11 - u12 * b12) / u11;
    const std::vector<SyminvCase> cases = {
        {"identity of order three", 3, {1, 0, 1, 0, 0, 1}, 0, 0, {1, 0, 1, 0, 0, 1}, {1, 0, 1, 0, 0, 1}},
        {"diag(4,9)", 2, {4, 0, 9}, 0, 0, {0.25, 0, (1.0 / 3.0) / 3.0}, {2, 0, 3}},
        {"[[2,1],[1,2]]", 2, {2, 1, 2}, 0, 0, {b11, b12, b22}, {u11, u12, u22}},
        // Null column 2: zero row and column, B(1,1) = 1.
        {"rank one [[1,1],[1,1]]", 2, {1, 1, 1}, 0, 1, {1, 0, 0}, {1, 1, 0}},
        {"rank one [[1,0],[0,0]]", 2, {1, 0, 0}, 0, 1, {1, 0, 0}, {1, 0, 0}},
        // Null column 3: the inverse of the leading block [[1,2],[2,5]] bordered by zeros.
        {"rank two of order three", 3, {1, 2, 5, 3, 7, 10}, 0, 1, {5, -2, 1, 0, 0, 0}, {1, 2, 1, 3, 1, 0}},
    };
    for (const SyminvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SyminvOut o = run_syminv(c.a, c.m, kE);
        EXPECT_EQ(c.ifault, o.ifault);
        EXPECT_EQ(c.nullity, o.nullity);
        EXPECT_TRUE(SameBits(c.c, o.c)) << "inverse";
        EXPECT_TRUE(SameBits(c.factor, o.factor)) << "factor";
    }
    // [[2,1],[1,2]] is inverted to rounding: [[2/3, -1/3], [-1/3, 2/3]].
    EXPECT_NEAR(2.0 / 3.0, b11, 4e-16);
    EXPECT_NEAR(-1.0 / 3.0, b12, 4e-16);
    EXPECT_NEAR(2.0 / 3.0, b22, 4e-16);
}

TEST(Syminv, FailureLeavesTheFactorCopyAlone) {
    const SyminvOut o = run_syminv({1, 2, 1}, 2, kE);
    EXPECT_EQ(2, o.ifault);
    EXPECT_EQ(0, o.nullity);
    const std::vector<double> untouched(3, kSentinel);
    EXPECT_TRUE(SameBits(untouched, o.factor)) << "factor";
    // The partial factor lands in c: U(1,1) = 1, U(1,2) = 2, U(2,2) never stored.
    const std::vector<double> partial = {1, 2, kSentinel};
    EXPECT_TRUE(SameBits(partial, o.c)) << "c";
}

TEST(Syminv, StatusIsClearedOnSuccess) {
    for (std::int32_t before : {1, 2, 5, -111, kIntSentinel}) {
        const SyminvOut o = run_syminv({4, 0, 9}, 2, kE, before);
        EXPECT_EQ(0, o.ifault) << "status before " << before;
    }
}

TEST(Syminv, OrderBelowOneWritesNothingButTheStatus) {
    for (std::int32_t m : {0, -5}) {
        SCOPED_TRACE("m = " + std::to_string(m));
        double c[3] = {kSentinel, kSentinel, kSentinel}, f[3] = {kSentinel, kSentinel, kSentinel};
        double w[2] = {kSentinel, kSentinel};
        const double a[3] = {1, 0, 1};
        std::int32_t nullity = kIntSentinel, ifault = kIntSentinel;
        double rmax = kSentinel, eta = kE;
        syminv_(a, &m, c, w, &nullity, &ifault, &rmax, f, &eta);
        EXPECT_EQ(1, ifault);
        EXPECT_EQ(kIntSentinel, nullity);
        EXPECT_TRUE(SameBits(kSentinel, rmax));
        const double s[3] = {kSentinel, kSentinel, kSentinel};
        EXPECT_TRUE(SameBits(s, c, 3));
        EXPECT_TRUE(SameBits(s, f, 3));
        EXPECT_TRUE(SameBits(s, w, 2));
        syminv_(nullptr, &m, nullptr, nullptr, &nullity, &ifault, &rmax, nullptr, &eta);
        EXPECT_EQ(1, ifault);
    }
}

// ------------------------------------------------------------------------------------------------
// Larger matrices against the independent reference, with the invariants U'U = A and A B = I to
// locate a fault.
// ------------------------------------------------------------------------------------------------
struct RefCase {
    const char* name;
    std::int32_t m;
    std::vector<double> a;  // packed upper triangle
    double eta;
};

std::vector<RefCase> reference_cases() {
    // Diagonally dominant matrices with non-integer entries, so that every step rounds, and two
    // singular ones (a null last column; a zero middle column).
    std::vector<RefCase> cases = {
        {"order 3", 3, {4, 1.5, 3, 0.3, -0.7, 2.2}, 1e-6},
        {"order 4", 4, {5, 1, 4, 0.5, 0.2, 3, -1, 0.3, 0.1, 6}, 1e-6},
        {"order 3 rank two", 3, {1, 2, 5, 3, 7, 10}, 1e-6},
        {"order 4 with a zero column", 4, {2, 0.25, 3, 0, 0, 0, -0.5, 0.75, 0, 5}, 1e-6},
    };
    // Order 6, diagonally dominant with entries from a fixed recurrence.
    {
        const int m = 6;
        RefCase c{"order 6", m, std::vector<double>(packed_count(m)), 9.999999974752427e-07};
        unsigned state = 12345u;
        for (int col = 1; col <= m; ++col)
            for (int row = 1; row <= col; ++row) {
                state = state * 1103515245u + 12345u;
                const double v = static_cast<double>((state >> 8) % 2001u) / 1000.0 - 1.0;
                c.a[static_cast<std::size_t>(packed_ref::pos(row, col) - 1)] = row == col ? 7.0 + v : v / 3.0;
            }
        cases.push_back(c);
    }
    return cases;
}

TEST(PackedKernels, AgreeWithTheReference) {
    for (const RefCase& c : reference_cases()) {
        SCOPED_TRACE(c.name);
        const Square a = square_from_packed(c.a, c.m);
        const std::vector<double> r_in(static_cast<std::size_t>(c.m), 0.0);
        const packed_ref::Factor f = packed_ref::factor(a, c.eta, r_in);
        ASSERT_EQ(0, f.ifault);
        const std::vector<double> u_want = packed_ref::pack_upper(f.u);

        const CholaOut ch = run_chola(c.a, c.m, c.eta, r_in);
        EXPECT_EQ(0, ch.ifault);
        EXPECT_EQ(f.nullity, ch.nullity);
        EXPECT_TRUE(SameBits(u_want, ch.u)) << "chola_ u";
        EXPECT_TRUE(SameBits(f.r, ch.r)) << "chola_ r";
        EXPECT_TRUE(SameBits(f.rmax, ch.rmax)) << "chola_ rmax";

        const Square b = packed_ref::inverse(f.u);
        const std::vector<double> c_want = packed_ref::pack_upper(b);
        const SyminvOut si = run_syminv(c.a, c.m, c.eta);
        EXPECT_EQ(0, si.ifault);
        EXPECT_EQ(f.nullity, si.nullity);
        EXPECT_TRUE(SameBits(c_want, si.c)) << "syminv_ inverse";
        EXPECT_TRUE(SameBits(u_want, si.factor)) << "syminv_ factor";
        EXPECT_TRUE(SameBits(f.rmax, si.rmax)) << "syminv_ rmax";

        // The core functions behind the adapters give the same.
        std::vector<double> u2(packed_count(c.m)), c2(packed_count(c.m)), f2(packed_count(c.m));
        std::vector<double> w2(static_cast<std::size_t>(c.m), 0.0);
        std::int32_t nul = -1, ifault = -1;
        double rmax = 0.0;
        mvmix::invert_packed(c.a.data(), c.m, c2.data(), w2.data(), nul, ifault, rmax, f2.data(), c.eta);
        EXPECT_EQ(0, ifault);
        EXPECT_TRUE(SameBits(c_want, c2)) << "invert_packed";
        EXPECT_TRUE(SameBits(u_want, f2)) << "invert_packed factor";
        std::vector<double> r2(static_cast<std::size_t>(c.m), 0.0);
        mvmix::factor_packed(c.a.data(), c.m, u2.data(), nul, ifault, rmax, r2.data(), c.eta);
        EXPECT_TRUE(SameBits(u_want, u2)) << "factor_packed";

        // Invariants, to rounding: U'U = A always; A B = I when no column is null.
        for (int i = 1; i <= c.m; ++i)
            for (int k = 1; k <= c.m; ++k) {
                double utu = 0.0, ab = 0.0;
                for (int j = 1; j <= c.m; ++j) {
                    utu += f.u(j, i) * f.u(j, k);
                    ab += a(i, j) * b(j, k);
                }
                EXPECT_NEAR(a(i, k), utu, 1e-13) << "U'U at (" << i << "," << k << ")";
                if (f.nullity == 0) {
                    EXPECT_NEAR(i == k ? 1.0 : 0.0, ab, 1e-13) << "AB at (" << i << "," << k << ")";
                }
            }
    }
}

}  // namespace
