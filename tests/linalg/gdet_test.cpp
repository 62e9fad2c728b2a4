// gdet_: per-component inverses and determinants of sigma(g,p,p). Hand-derived cases, the scale of
// the tolerance, the status and nullity rules, what a failing component leaves alone, the addressing
// of the component-first arrays, and the absence of fused multiply-adds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "criteria/criteria.hpp"
#include "linalg/linalg.hpp"
#include "linalg/packed_reference.hpp"
#include "mvmix.h"
#include "support/bits.hpp"

namespace {

using packed_ref::Square;

constexpr double kSentinel = -777.25;
constexpr std::int32_t kIntSentinel = -31337;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A p-by-p matrix given row by row (as it is read), stored column-major.
struct Mat {
    int p;
    std::vector<double> v;  // column-major
    double operator()(int r, int c) const { return v[static_cast<std::size_t>((r - 1) + (c - 1) * p)]; }
};

Mat rows(int p, std::vector<double> by_rows) {
    Mat m{p, std::vector<double>(by_rows.size())};
    for (int r = 1; r <= p; ++r)
        for (int c = 1; c <= p; ++c)
            m.v[static_cast<std::size_t>((r - 1) + (c - 1) * p)] =
                by_rows[static_cast<std::size_t>((r - 1) * p + (c - 1))];
    return m;
}

Square to_square(const Mat& m) {
    Square s(m.p);
    for (int r = 1; r <= m.p; ++r)
        for (int c = 1; c <= m.p; ++c) s(r, c) = m(r, c);
    return s;
}

// sigma(g,p,p) from g matrices, component index fastest.
std::vector<double> cube(const std::vector<Mat>& comps) {
    const int g = static_cast<int>(comps.size());
    const int p = comps.empty() ? 0 : comps[0].p;
    std::vector<double> out(static_cast<std::size_t>(g * p * p));
    for (int i = 1; i <= g; ++i)
        for (int r = 1; r <= p; ++r)
            for (int c = 1; c <= p; ++c)
                out[static_cast<std::size_t>((i - 1) + (r - 1) * g + (c - 1) * g * p)] = comps[i - 1](r, c);
    return out;
}

// Component i of a (g,p,p) array, column-major.
std::vector<double> component(const std::vector<double>& a, int g, int p, int i) {
    std::vector<double> out(static_cast<std::size_t>(p * p));
    for (int r = 1; r <= p; ++r)
        for (int c = 1; c <= p; ++c)
            out[static_cast<std::size_t>((r - 1) + (c - 1) * p)] =
                a[static_cast<std::size_t>((i - 1) + (r - 1) * g + (c - 1) * g * p)];
    return out;
}

struct GdetOut {
    std::vector<double> sigmainv, dets;
    std::int32_t ier, nullity;
};

GdetOut run_gdet(std::int32_t p, std::int32_t g, const std::vector<double>& sigma,
                 std::int32_t ier_in = kIntSentinel, std::int32_t nullity_in = kIntSentinel) {
    GdetOut o{std::vector<double>(sigma.size(), kSentinel),
              std::vector<double>(g > 0 ? static_cast<std::size_t>(g) : 0, kSentinel), ier_in, nullity_in};
    const std::vector<double> copy = sigma;
    gdet_(&p, &g, sigma.data(), o.sigmainv.data(), o.dets.data(), &o.ier, &o.nullity);
    EXPECT_TRUE(SameBits(copy, sigma)) << "sigma is not modified";
    return o;
}

// Expected inverse and determinant of one matrix from the reference, as gdet_ forms them: the
// tolerance from the diagonal, a cleared accuracy vector, the product of the squared diagonal.
struct Expected {
    std::vector<double> inverse;  // column-major p*p
    double det;
    std::int32_t nullity;
};

Expected reference_of(const Mat& m) {
    const Square a = to_square(m);
    const packed_ref::Factor f =
        packed_ref::factor(a, packed_ref::eta_of(a), std::vector<double>(static_cast<std::size_t>(m.p), 0.0));
    EXPECT_EQ(0, f.ifault) << "reference factorisation";
    const Square b = packed_ref::inverse(f.u);
    Expected e{std::vector<double>(static_cast<std::size_t>(m.p * m.p)), packed_ref::determinant(f.u), f.nullity};
    for (int r = 1; r <= m.p; ++r)
        for (int c = 1; c <= m.p; ++c) e.inverse[static_cast<std::size_t>((r - 1) + (c - 1) * m.p)] = b(r, c);
    return e;
}

// ------------------------------------------------------------------------------------------------
// One matrix at a time (g = 1), expectations by hand.
// ------------------------------------------------------------------------------------------------
struct OneCase {
    const char* name;
    Mat sigma;
    std::int32_t ier, nullity;
    bool written;  // false: sigmainv and dets must keep the sentinel
    Mat inverse;   // by rows
    double det;
};

TEST(Gdet, HandDerivedSingleMatrices) {
    // [[2,1],[1,2]] in the order of the steps.
    const double u11 = std::sqrt(2.0), u12 = 1.0 / u11, u22 = std::sqrt(2.0 - u12 * u12);
    const double b22 = (1.0 / u22) / u22;
    const double b12 = (0.0 - u12 * b22) / u11;
    const double b11 = (1.0 / u11 - u12 * b12) / u11;
    const double det21 = (u22 * ((u11 * 1.0) * u11)) * u22;
    // diag(4e10, 4e10): U = diag(200000, 200000), eta just under 0.2.
    const double small = (1.0 / 200000.0) / 200000.0;
    const std::vector<OneCase> cases = {
        {"identity of order three", rows(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0, 0, true,
         rows(3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 1.0},
        {"diag(4,9)", rows(2, {4, 0, 0, 9}), 0, 0, true, rows(2, {0.25, 0, 0, (1.0 / 3.0) / 3.0}), 36.0},
        {"[[2,1],[1,2]]", rows(2, {2, 1, 1, 2}), 0, 0, true, rows(2, {b11, b12, b12, b22}), det21},
        {"rank one [[1,1],[1,1]]", rows(2, {1, 1, 1, 1}), 5, 1, true, rows(2, {1, 0, 0, 0}), 0.0},
        {"rank one [[1,0],[0,0]]", rows(2, {1, 0, 0, 0}), 5, 1, true, rows(2, {1, 0, 0, 0}), 0.0},
        {"rank two of order three", rows(3, {1, 2, 3, 2, 5, 7, 3, 7, 10}), 5, 1, true,
         rows(3, {5, -2, 0, -2, 1, 0, 0, 0, 0}), 0.0},
        // The second pivot is -3: failure, nothing of the component written.
        {"indefinite [[1,2],[2,1]]", rows(2, {1, 2, 2, 1}), 2, 0, false, rows(2, {0, 0, 0, 0}), 0.0},
        {"diag(4e10,4e10)", rows(2, {4e10, 0, 0, 4e10}), 0, 0, true, rows(2, {small, 0, 0, small}), 1.6e21},
        // eta = sqrt(1e11) * 1e-6 > 0.2: every pivot is null.
        {"diag(1e11,1e11)", rows(2, {1e11, 0, 0, 1e11}), 5, 2, true, rows(2, {0, 0, 0, 0}), 0.0},
        // Column 1 null; the null row's remainder 1 exceeds rmax * 1 = eta: failure, with the one
        // null column counted.
        {"[[1e11,1],[1,1e11]]", rows(2, {1e11, 1, 1, 1e11}), 2, 1, false, rows(2, {0, 0, 0, 0}), 0.0},
    };
    for (const OneCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GdetOut o = run_gdet(c.sigma.p, 1, c.sigma.v);
        EXPECT_EQ(c.ier, o.ier);
        EXPECT_EQ(c.nullity, o.nullity);
        if (c.written) {
            EXPECT_TRUE(SameBits(c.inverse.v, o.sigmainv)) << "sigmainv";
            EXPECT_TRUE(SameBits(c.det, o.dets[0])) << "det";
        } else {
            EXPECT_TRUE(SameBits(std::vector<double>(o.sigmainv.size(), kSentinel), o.sigmainv))
                << "sigmainv untouched";
            EXPECT_TRUE(SameBits(kSentinel, o.dets[0])) << "det untouched";
        }
    }
    // The stated values, to rounding.
    EXPECT_NEAR(3.0, det21, 1e-15);
    EXPECT_NEAR(2.5e-11, small, 1e-26);
    const double eta = ((std::sqrt(4e10) + std::sqrt(4e10)) / 2.0) * mvmix::kEtaFactor;
    EXPECT_LT(eta, 0.2);
    EXPECT_GT(eta, 0.19999999);
}

TEST(Gdet, ToleranceConstantIsSinglePrecisionMillionth) {
    EXPECT_TRUE(SameBits(9.999999974752427e-07, mvmix::kEtaFactor));
    EXPECT_TRUE(SameBits(static_cast<double>(1e-6f), mvmix::kEtaFactor));
}

// A diagonal whose mean square root puts eta at the point where the first pivot turns null: the
// tolerance is (sum / p) * factor, and the other order, sum * (factor / p), would not make it null.
TEST(Gdet, ToleranceAtTheNullBoundary) {
    const Mat m = rows(3, {0x1.4f46b04p+34, 0, 0,  // 150000^2
                           0, 0x1.4892132p+35, 0,  // 210000^2
                           0, 0, 0x1.ad27485ae4294p+35});
    const Square a = to_square(m);
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) s = s + std::sqrt(a(c, c));
    const double eta = (s / 3.0) * mvmix::kEtaFactor;
    const double other = s * (mvmix::kEtaFactor / 3.0);
    const std::vector<double> zeros(3, 0.0);
    const packed_ref::Factor f = packed_ref::factor(a, eta, zeros);
    ASSERT_EQ(0, f.ifault);
    ASSERT_EQ(0.0, f.u(1, 1)) << "premise: column 1 is null";
    ASSERT_NE(0.0, packed_ref::factor(a, other, zeros).u(1, 1)) << "premise: the other order keeps it";
    const Expected e = reference_of(m);
    const GdetOut o = run_gdet(3, 1, m.v, 0, 0);
    EXPECT_EQ(e.det == 0.0 ? 5 : 0, o.ier);
    EXPECT_EQ(e.nullity, o.nullity);
    EXPECT_TRUE(SameBits(e.inverse, o.sigmainv));
    EXPECT_TRUE(SameBits(e.det, o.dets[0]));
}

TEST(Gdet, OnlyTheUpperTriangleIsRead) {
    const Mat clean = rows(3, {4, 1.5, 0.3, 1.5, 3, -0.7, 0.3, -0.7, 2.2});
    const GdetOut want = run_gdet(3, 1, clean.v);
    ASSERT_EQ(0, want.ier);
    for (double junk : {kNaN, 1e300, -5.0}) {
        SCOPED_TRACE("lower triangle " + HexOf(junk));
        Mat dirty = clean;
        dirty.v[1] = junk;  // sigma(1,2,1)
        dirty.v[2] = junk;  // sigma(1,3,1)
        dirty.v[5] = junk;  // sigma(1,3,2)
        const GdetOut o = run_gdet(3, 1, dirty.v);
        EXPECT_EQ(0, o.ier);
        EXPECT_EQ(0, o.nullity);
        EXPECT_TRUE(SameBits(want.sigmainv, o.sigmainv)) << "sigmainv";
        EXPECT_TRUE(SameBits(want.dets, o.dets)) << "dets";
    }
}

// With g = 1 the arrays are (1,p,p): element (row,col) at flat position row + (col-1)p. The
// arrays are sized exactly, so an address past them shows under the sanitizers.
TEST(Gdet, SingleComponentAddressing) {
    const Mat m = rows(3, {6, 1, -2, 1, 5, 0.5, -2, 0.5, 4});
    const Expected e = reference_of(m);
    const GdetOut o = run_gdet(3, 1, m.v);
    EXPECT_EQ(0, o.ier);
    EXPECT_EQ(0, o.nullity);
    EXPECT_TRUE(SameBits(e.inverse, o.sigmainv));
    EXPECT_TRUE(SameBits(e.det, o.dets[0]));
    // Both triangles hold the same values.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_TRUE(SameBits(o.sigmainv[static_cast<std::size_t>(r + (c - 1) * 3 - 1)],
                                 o.sigmainv[static_cast<std::size_t>(c + (r - 1) * 3 - 1)]))
                << "(" << r << "," << c << ")";
}

TEST(Gdet, ComponentsAreInterleavedComponentFirst) {
    const std::vector<Mat> comps = {rows(2, {4, 0, 0, 9}), rows(2, {2, 1, 1, 2}), rows(2, {3, 2, 2, 4})};
    const std::vector<double> sigma = cube(comps);
    const GdetOut o = run_gdet(2, 3, sigma);
    EXPECT_EQ(0, o.ier);
    EXPECT_EQ(0, o.nullity);
    for (int i = 1; i <= 3; ++i) {
        const Expected e = reference_of(comps[static_cast<std::size_t>(i - 1)]);
        EXPECT_TRUE(SameBits(e.inverse, component(o.sigmainv, 3, 2, i))) << "component " << i;
        EXPECT_TRUE(SameBits(e.det, o.dets[static_cast<std::size_t>(i - 1)])) << "det " << i;
    }
    EXPECT_TRUE(SameBits(36.0, o.dets[0]));
}

// Component 2 fails: component 1 is complete, component 2 and later keep what they held.
TEST(Gdet, FailingComponentStopsTheCall) {
    const Mat good = rows(2, {4, 0, 0, 9});
    const Expected e1 = reference_of(good);
    const struct {
        const char* name;
        Mat second;
        std::int32_t ier, nullity;
        bool second_written;
        std::vector<double> second_inverse;
    } cases[] = {
        {"indefinite", rows(2, {1, 2, 2, 1}), 2, 0, false, {}},
        {"remainder of a null row", rows(2, {1e11, 1, 1, 1e11}), 2, 1, false, {}},
        {"rank one", rows(2, {1, 1, 1, 1}), 5, 1, true, {1, 0, 0, 0}},
        {"all null", rows(2, {1e11, 0, 0, 1e11}), 5, 2, true, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> sigma = cube({good, c.second, rows(2, {1, 0, 0, 1})});
        const GdetOut o = run_gdet(2, 3, sigma, 0, 0);
        EXPECT_EQ(c.ier, o.ier);
        EXPECT_EQ(c.nullity, o.nullity);
        EXPECT_TRUE(SameBits(e1.inverse, component(o.sigmainv, 3, 2, 1))) << "component 1";
        EXPECT_TRUE(SameBits(e1.det, o.dets[0])) << "det 1";
        const std::vector<double> untouched(4, kSentinel);
        if (c.second_written) {
            EXPECT_TRUE(SameBits(c.second_inverse, component(o.sigmainv, 3, 2, 2))) << "component 2";
            EXPECT_TRUE(SameBits(0.0, o.dets[1])) << "det 2";
        } else {
            EXPECT_TRUE(SameBits(untouched, component(o.sigmainv, 3, 2, 2))) << "component 2";
            EXPECT_TRUE(SameBits(kSentinel, o.dets[1])) << "det 2";
        }
        EXPECT_TRUE(SameBits(untouched, component(o.sigmainv, 3, 2, 3))) << "component 3";
        EXPECT_TRUE(SameBits(kSentinel, o.dets[2])) << "det 3";
    }
}

TEST(Gdet, SuccessOverwritesAnEarlierStatus) {
    const std::vector<double> sigma = cube({rows(2, {4, 0, 0, 9}), rows(2, {2, 1, 1, 2})});
    for (std::int32_t before : {1, 2, 5, -53, -111}) {
        const GdetOut o = run_gdet(2, 2, sigma, before, 9);
        EXPECT_EQ(0, o.ier) << "status before " << before;
        EXPECT_EQ(0, o.nullity) << "status before " << before;
    }
}

// A determinant that underflows to 0 ends the call with status 5 although no column is null.
TEST(Gdet, UnderflowingDeterminantIsStatusFive) {
    const Mat m = rows(2, {1e-200, 0, 0, 1e-200});
    const Expected e = reference_of(m);
    ASSERT_EQ(0, e.nullity);
    ASSERT_EQ(0.0, e.det);
    const GdetOut o = run_gdet(2, 1, m.v, 0, kIntSentinel);
    EXPECT_EQ(5, o.ier);
    EXPECT_EQ(0, o.nullity);
    EXPECT_TRUE(SameBits(0.0, o.dets[0]));
    // The inverse is written: U = diag(1e-100, 1e-100), B(k,k) = (1/U)/U.
    const double b = (1.0 / 1e-100) / 1e-100;
    EXPECT_TRUE(SameBits(std::vector<double>{b, 0, 0, b}, o.sigmainv));
}

// The squared pivots of 30 columns overflow to infinity, the null 31st column then makes the
// product NaN, which is not 0: the call completes with status 0 and nullity = null columns + 1.
TEST(Gdet, NaNDeterminantAfterOverflowKeepsTheNullityNote) {
    const int p = 31;
    Mat m{p, std::vector<double>(static_cast<std::size_t>(p * p), 0.0)};
    for (int k = 1; k < p; ++k) m.v[static_cast<std::size_t>((k - 1) + (k - 1) * p)] = 3.9e10;
    const Expected e = reference_of(m);
    ASSERT_EQ(1, e.nullity);
    ASSERT_TRUE(std::isnan(e.det));
    {
        const GdetOut o = run_gdet(p, 1, m.v, 7, kIntSentinel);
        EXPECT_EQ(0, o.ier);
        EXPECT_EQ(2, o.nullity);
        EXPECT_TRUE(std::isnan(o.dets[0])) << HexOf(o.dets[0]);
        EXPECT_TRUE(SameBits(e.inverse, o.sigmainv));
    }
    {
        // A later component of full rank does not clear the saved note.
        Mat id{p, std::vector<double>(static_cast<std::size_t>(p * p), 0.0)};
        for (int k = 1; k <= p; ++k) id.v[static_cast<std::size_t>((k - 1) + (k - 1) * p)] = 1.0;
        const GdetOut o = run_gdet(p, 2, cube({m, id}), 7, kIntSentinel);
        EXPECT_EQ(0, o.ier);
        EXPECT_EQ(2, o.nullity);
        EXPECT_TRUE(SameBits(1.0, o.dets[1]));
        EXPECT_TRUE(SameBits(id.v, component(o.sigmainv, 2, p, 2)));
    }
}

// Component 1 (all NaN work) leaves non-finite values in the scratch vector; component 2 has null
// column 2 followed by a zero pivot in column 3. Its rounding bound multiplies the column-2 entry
// by zeros: cleared scratch gives bound 0 and a null column 3 (nullity 2); a stale NaN would make
// the bound NaN and column 3 not null (nullity 1), as chola_ shows with such an entry.
TEST(Gdet, ScratchIsClearedBetweenComponents) {
    const Mat first = rows(3, {0, 0, 0, 0, kNaN, 0, 0, 0, 0});
    const Mat second = rows(3, {1, 0, 0, 0, 0, 0, 0, 0, 0});
    const GdetOut o = run_gdet(3, 2, cube({first, second}), 0, 0);
    EXPECT_EQ(5, o.ier);
    EXPECT_EQ(2, o.nullity);
    EXPECT_TRUE(std::isnan(o.dets[0])) << HexOf(o.dets[0]);
    EXPECT_TRUE(SameBits(0.0, o.dets[1]));
    EXPECT_TRUE(SameBits(rows(3, {1, 0, 0, 0, 0, 0, 0, 0, 0}).v, component(o.sigmainv, 2, 3, 2)));

    // The premise: the same matrix with a NaN in the null column's accuracy entry.
    const double a[6] = {1, 0, 0, 0, 0, 0};
    double u[6], r[3] = {0.0, kNaN, 0.0}, rmax = 0.0, eta = 1e-6;
    std::int32_t m = 3, nullity = 0, ifault = 0;
    chola_(a, &m, u, &nullity, &ifault, &rmax, r, &eta);
    EXPECT_EQ(0, ifault);
    EXPECT_EQ(1, nullity);
}

TEST(Gdet, OrderBelowOneIsStatusOneWithNothingWritten) {
    for (std::int32_t p : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        for (std::int32_t g : {1, 3}) {
            SCOPED_TRACE("p = " + std::to_string(p) + ", g = " + std::to_string(g));
            std::vector<double> dets(static_cast<std::size_t>(g), kSentinel);
            std::int32_t ier = kIntSentinel, nullity = kIntSentinel;
            // sigma and sigmainv have zero extent: null pointers are never dereferenced.
            gdet_(&p, &g, nullptr, nullptr, dets.data(), &ier, &nullity);
            EXPECT_EQ(1, ier);
            EXPECT_EQ(kIntSentinel, nullity);
            EXPECT_TRUE(SameBits(std::vector<double>(static_cast<std::size_t>(g), kSentinel), dets));
        }
    }
}

// No pre-scan: non-finite and negative entries go through the steps as written.
TEST(Gdet, NonFiniteEntriesFollowTheSteps) {
    const double inf = std::numeric_limits<double>::infinity();
    {
        // sqrt(-1) makes eta NaN, so the bound of the pivot -1 is NaN: not null, negative: status 2.
        const GdetOut o = run_gdet(2, 1, rows(2, {-1, 0, 0, 4}).v, 0, 0);
        EXPECT_EQ(2, o.ier);
        EXPECT_EQ(0, o.nullity);
        EXPECT_TRUE(SameBits(std::vector<double>(4, kSentinel), o.sigmainv));
        EXPECT_TRUE(SameBits(kSentinel, o.dets[0]));
    }
    {
        // All NaN: every null test and the sign test are false, the factor and the determinant
        // are NaN, and NaN is not 0: the call completes.
        const GdetOut o = run_gdet(2, 1, std::vector<double>(4, kNaN), 5, 5);
        EXPECT_EQ(0, o.ier);
        EXPECT_EQ(0, o.nullity);
        EXPECT_TRUE(std::isnan(o.dets[0]));
        for (double v : o.sigmainv) EXPECT_TRUE(std::isnan(v)) << HexOf(v);
    }
    {
        // diag(inf, 1): eta = inf; column 1 is null (inf <= 5 inf); column 2's bound multiplies
        // r(1) = inf by 0, is NaN, so the pivot 1 is kept. Determinant 0: status 5, nullity 1,
        // generalised inverse [[0,0],[0,1]].
        const GdetOut o = run_gdet(2, 1, rows(2, {inf, 0, 0, 1}).v, 0, 0);
        EXPECT_EQ(5, o.ier);
        EXPECT_EQ(1, o.nullity);
        EXPECT_TRUE(SameBits(0.0, o.dets[0]));
        EXPECT_TRUE(SameBits(rows(2, {0, 0, 0, 1}).v, o.sigmainv));
    }
}

// Scratch for an order whose packed size cannot exist: status 1 and nothing else written. The
// matrices are never reached, so one element stands in for them.
TEST(Gdet, ScratchThatCannotBeSizedIsStatusOne) {
    for (std::int32_t g : {1, std::numeric_limits<std::int32_t>::max()}) {
        std::int32_t p = std::numeric_limits<std::int32_t>::max();
        const double sigma[1] = {1.0};
        double sigmainv[1] = {kSentinel}, dets[1] = {kSentinel};
        std::int32_t ier = 0, nullity = kIntSentinel;
        gdet_(&p, &g, sigma, sigmainv, dets, &ier, &nullity);
        EXPECT_EQ(1, ier) << "g = " << g;
        EXPECT_EQ(kIntSentinel, nullity) << "g = " << g;
        EXPECT_TRUE(SameBits(kSentinel, sigmainv[0])) << "g = " << g;
        EXPECT_TRUE(SameBits(kSentinel, dets[0])) << "g = " << g;
    }
}

TEST(Gdet, NoComponentsComputesNothing) {
    for (std::int32_t g : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        for (std::int32_t ier_in : {0, 2, -111}) {
            SCOPED_TRACE("g = " + std::to_string(g) + ", ier = " + std::to_string(ier_in));
            std::int32_t p = 2, ier = ier_in, nullity = kIntSentinel;
            gdet_(&p, &g, nullptr, nullptr, nullptr, &ier, &nullity);
            EXPECT_EQ(ier_in, ier);
            EXPECT_EQ(0, nullity);
        }
    }
}

// The core routine behind gdet_ over a view whose leading dimension exceeds the count: only the
// first count components are inverted.
TEST(Gdet, CoreInvertsTheFirstCountComponents) {
    const std::vector<Mat> comps = {rows(2, {4, 0, 0, 9}), rows(2, {2, 1, 1, 2}), rows(2, {1, 2, 2, 1})};
    const std::vector<double> sigma = cube(comps);
    std::vector<double> inv(sigma.size(), kSentinel), dets(3, kSentinel);
    std::int32_t ier = kIntSentinel, nullity = kIntSentinel;
    mvmix::InversionScratch scratch;
    scratch.resize(2);
    mvmix::invert_components(2, 2, mvmix::Cube<const double>(sigma.data(), 3, 2),
                             mvmix::Cube<double>(inv.data(), 3, 2), dets.data(), ier, nullity, scratch);
    EXPECT_EQ(0, ier);
    EXPECT_EQ(0, nullity);
    for (int i = 1; i <= 2; ++i) {
        const Expected e = reference_of(comps[static_cast<std::size_t>(i - 1)]);
        EXPECT_TRUE(SameBits(e.inverse, component(inv, 3, 2, i))) << "component " << i;
        EXPECT_TRUE(SameBits(e.det, dets[static_cast<std::size_t>(i - 1)])) << "det " << i;
    }
    EXPECT_TRUE(SameBits(std::vector<double>(4, kSentinel), component(inv, 3, 2, 3)));
    EXPECT_TRUE(SameBits(kSentinel, dets[2]));
}

// ------------------------------------------------------------------------------------------------
// No fused multiply-add: inputs whose results change when a*b+c is rounded once. The expected
// values use separate roundings (this file is compiled without contraction); std::fma shows that
// the fused form differs, so the checks can fail.
// ------------------------------------------------------------------------------------------------
TEST(NoContraction, FactorInverseAndDeterminant) {
    // [[3,2],[2,4]]: U(2,2) = sqrt(4 - U(1,2)^2) with U(1,2) = 2 / sqrt(3).
    const double u11 = std::sqrt(3.0);
    const double u12 = 2.0 / u11;
    const double u22 = std::sqrt(4.0 - u12 * u12);
    const double u22_fused = std::sqrt(std::fma(-u12, u12, 4.0));
    ASSERT_NE(u22, u22_fused) << "premise: the fused pivot differs";
    const double b22 = (1.0 / u22) / u22;
    const double b12 = (0.0 - u12 * b22) / u11;
    const double b11 = (1.0 / u11 - u12 * b12) / u11;
    const double det = (u22 * ((u11 * 1.0) * u11)) * u22;

    const double a[3] = {3, 2, 4};
    double u[3], r[2] = {0, 0}, rmax = 0, eta = 1e-6;
    std::int32_t m = 2, nullity = -1, ifault = -1;
    chola_(a, &m, u, &nullity, &ifault, &rmax, r, &eta);
    EXPECT_EQ(0, ifault);
    const double want_u[3] = {u11, u12, u22};
    EXPECT_TRUE(SameBits(want_u, u, 3)) << "chola_ factor";

    const GdetOut o = run_gdet(2, 1, rows(2, {3, 2, 2, 4}).v);
    EXPECT_EQ(0, o.ier);
    EXPECT_TRUE(SameBits(std::vector<double>{b11, b12, b12, b22}, o.sigmainv)) << "gdet_ inverse";
    EXPECT_TRUE(SameBits(det, o.dets[0])) << "gdet_ determinant";
    // The fused B(1,1) differs as well.
    EXPECT_NE(b11, std::fma(-u12, b12, 1.0 / u11) / u11);
}

TEST(NoContraction, Criteria) {
    // g = 2, p = 715827882, shared diagonal: k = 2^31 - 1, so k * L is not exact.
    const std::int32_t g = 2, p = 715827882, ncov = 3, n = 100;
    ASSERT_EQ(2147483647, mvmix::parameter_count(g, p, ncov));
    const double k = 2147483647.0;
    const double L = static_cast<double>(static_cast<float>(std::log(100.0)));
    {
        const double ll = -1.7;
        const double want = -2.0 * ll + k * L;
        ASSERT_NE(want, std::fma(k, L, -2.0 * ll)) << "premise: the fused bic differs";
        const mvmix::Criteria c = mvmix::information_criteria(g, ll, n, p, ncov);
        EXPECT_TRUE(SameBits(want, c.bic)) << "bic";
    }
    {
        const double ll = -0.3;
        const double want = -2.0 * ll + (2.0 * k) * (L + 1.5);
        ASSERT_NE(want, std::fma(2.0 * k, L + 1.5, -2.0 * ll)) << "premise: the fused awe differs";
        double aic, bic, awe, loglik = ll;
        criteria_(&g, &loglik, &n, &p, &ncov, &aic, &bic, &awe);
        EXPECT_TRUE(SameBits(want, awe)) << "awe";
    }
}

}  // namespace
