// The plane rotation of the cyclic Jacobi method on a symmetric matrix, shared by the eigenvalue
// routines (the family's eigen-decomposition, the screening of fits with holes).
#pragma once

#include <cmath>
#include <cstdint>

namespace mvmix {

struct PlaneRotation {
    double cs, sn;  // cosine and sine
};

// The rotation J in the plane (r, c) for which J' A J has a zero in (r, c), from a(r,r), a(c,c) and
// a(r,c) != 0: theta = (a_cc - a_rr) / (2 a_rc), t = sign(theta) / (|theta| + sqrt(theta^2 + 1)),
// cs = 1 / sqrt(t^2 + 1), sn = t cs.
inline PlaneRotation jacobi_rotation(double arr, double acc, double arc) {
    const double theta = (acc - arr) / (2.0 * arc);
    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double cs = 1.0 / std::sqrt(t * t + 1.0);
    return PlaneRotation{cs, t * cs};
}

// A <- J' A J for a (m x m, column-major, element (i, j) at i + j m): columns r and c, then rows r
// and c.
inline void rotate_both_sides(double* a, std::int64_t m, std::int64_t r, std::int64_t c, PlaneRotation j) {
    for (std::int64_t k = 0; k < m; ++k) {
        const double akr = a[k + r * m], akc = a[k + c * m];
        a[k + r * m] = j.cs * akr - j.sn * akc;
        a[k + c * m] = j.sn * akr + j.cs * akc;
    }
    for (std::int64_t k = 0; k < m; ++k) {
        const double ark = a[r + k * m], ack = a[c + k * m];
        a[r + k * m] = j.cs * ark - j.sn * ack;
        a[c + k * m] = j.sn * ark + j.cs * ack;
    }
}

}  // namespace mvmix
