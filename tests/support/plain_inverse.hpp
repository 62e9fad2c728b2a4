// A plain inverse for the tests' independent implementations: no library code, nothing shared with
// the library's factorisations.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

namespace mvmix_test {

// Inverse of a symmetric positive definite matrix by Gauss-Jordan elimination with partial
// pivoting; logdet receives log det a.
inline std::vector<std::vector<double>> inverse(std::vector<std::vector<double>> a, double& logdet) {
    const int q = static_cast<int>(a.size());
    std::vector<std::vector<double>> inv(q, std::vector<double>(q, 0.0));
    for (int i = 0; i < q; ++i) inv[i][i] = 1.0;
    logdet = 0.0;
    for (int c = 0; c < q; ++c) {
        int piv = c;
        for (int r = c + 1; r < q; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        std::swap(a[c], a[piv]);
        std::swap(inv[c], inv[piv]);
        const double d = a[c][c];
        logdet += std::log(std::fabs(d));
        for (int j = 0; j < q; ++j) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (int r = 0; r < q; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < q; ++j) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    return inv;
}

}  // namespace mvmix_test
