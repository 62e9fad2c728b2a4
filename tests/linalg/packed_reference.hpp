// An independent reference of the packed factorisation and inverse, written in matrix terms over
// full square arrays (no packed walks), with every sum in the library's order. The tests compile
// with -ffp-contract=off, so no product is fused into an addition here.
//
//   U(i,k) = (a(i,k) - sum_{j<i} U(j,i) U(j,k)) / U(i,i), j ascending;
//   pivot   s = a(k,k) - sum_{j<k} U(j,k)^2, with the rounding bound
//   rsq     = sqrt((a(k,k) e)^2 + sum_{j<k} ((U(j,k)^2) r(j))^2), null when |s| <= 5 rsq;
//   B(i,c)  = (delta(i,c)/U(i,i) - sum_{k=m..i+1} U(i,k) B(k,c)) / U(i,i), c = m down to i,
//             the subtractions one at a time from k = m down.
#ifndef MVMIX_TESTS_LINALG_PACKED_REFERENCE_HPP
#define MVMIX_TESTS_LINALG_PACKED_REFERENCE_HPP

#include <cmath>
#include <cstdint>
#include <vector>

namespace packed_ref {

// Position of (r, c), r <= c, 1-based, in packed storage.
inline int pos(int r, int c) { return c * (c - 1) / 2 + r; }

// Square m-by-m matrix, 1-based, row-major inside (the layout does not matter to the tests).
struct Square {
    int m;
    std::vector<double> v;
    explicit Square(int order) : m(order), v(static_cast<std::size_t>(order * order), 0.0) {}
    double& operator()(int r, int c) { return v[static_cast<std::size_t>((r - 1) * m + (c - 1))]; }
    double operator()(int r, int c) const { return v[static_cast<std::size_t>((r - 1) * m + (c - 1))]; }
};

// Packs the upper triangle of a square matrix.
inline std::vector<double> pack_upper(const Square& s) {
    std::vector<double> out(static_cast<std::size_t>(s.m * (s.m + 1) / 2));
    for (int c = 1; c <= s.m; ++c)
        for (int r = 1; r <= c; ++r) out[static_cast<std::size_t>(pos(r, c) - 1)] = s(r, c);
    return out;
}

struct Factor {
    Square u;
    std::vector<double> r;  // accuracy vector, 1-based through r[k - 1]
    double rmax = 0.0;
    std::int32_t nullity = 0;
    std::int32_t ifault = 0;
    explicit Factor(int m) : u(m), r(static_cast<std::size_t>(m), 0.0) {}
};

// r_given is the accuracy vector as the caller hands it in (entries of null columns keep it).
inline Factor factor(const Square& a, double e, const std::vector<double>& r_given) {
    const int m = a.m;
    Factor f(m);
    f.r = r_given;
    f.rmax = e;
    f.r[0] = e;
    for (int k = 1; k <= m; ++k) {
        for (int i = 1; i < k; ++i) {
            double s = a(i, k);
            for (int j = 1; j < i; ++j) s = s - f.u(j, i) * f.u(j, k);
            if (f.u(i, i) != 0.0) {
                f.u(i, k) = s / f.u(i, i);
            } else {
                f.u(i, k) = 0.0;
                if (std::fabs(s) > std::fabs(f.rmax * a(i, k))) {
                    f.ifault = 2;
                    return f;
                }
            }
        }
        double s = a(k, k);
        double rsq = (s * e) * (s * e);
        for (int j = 1; j < k; ++j) {
            s = s - f.u(j, k) * f.u(j, k);
            const double t = (f.u(j, k) * f.u(j, k)) * f.r[static_cast<std::size_t>(j - 1)];
            rsq = rsq + t * t;
        }
        rsq = std::sqrt(rsq);
        if (std::fabs(s) <= 5.0 * rsq) {
            f.u(k, k) = 0.0;
            ++f.nullity;
        } else if (s < 0.0) {
            f.ifault = 2;
            return f;
        } else {
            f.u(k, k) = std::sqrt(s);
            const double rk = rsq / s;
            f.r[static_cast<std::size_t>(k - 1)] = rk;
            if (rk > f.rmax) f.rmax = rk;
        }
    }
    f.ifault = 0;
    return f;
}

// (Generalised) inverse from a factor; a null column gives a zero row and column.
inline Square inverse(const Square& u) {
    const int m = u.m;
    Square b(m);
    for (int i = m; i >= 1; --i) {
        if (u(i, i) == 0.0) {
            for (int t = i; t <= m; ++t) b(i, t) = b(t, i) = 0.0;
            continue;
        }
        for (int c = m; c >= i; --c) {
            double x = (c == i) ? 1.0 / u(i, i) : 0.0;
            for (int k = m; k > i; --k) x = x - u(i, k) * b(k, c);
            b(i, c) = b(c, i) = x / u(i, i);
        }
    }
    return b;
}

// Determinant as the product of the squared factor diagonal, (d * det) * d column by column.
inline double determinant(const Square& u) {
    double det = 1.0;
    for (int c = 1; c <= u.m; ++c) {
        const double d = u(c, c);
        det = (d * det) * d;
    }
    return det;
}

// The inversion tolerance: mean square root of the diagonal times 1e-6 rounded to single precision.
inline double eta_of(const Square& a) {
    double s = 0.0;
    for (int c = 1; c <= a.m; ++c) s = s + std::sqrt(a(c, c));
    return (s / static_cast<double>(a.m)) * 9.999999974752427e-07;
}

}  // namespace packed_ref

#endif  // MVMIX_TESTS_LINALG_PACKED_REFERENCE_HPP
