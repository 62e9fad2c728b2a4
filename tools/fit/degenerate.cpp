/*
 * Decides whether a component of a fit has collapsed, by rebuilding its covariance matrix from the
 * posterior weights and testing how close it is to singular. The caller first obtains the scales
 * from the data and passes them with tau; each component is then checked in turn and the first
 * that fails is returned. Dividing by the scales makes one threshold serve variables of any unit.
 * The tests are written so that a NaN counts as degenerate.
 */
#include "degenerate.hpp"

#include <cmath>

namespace mvmix_fit {

std::vector<double> variable_scales(const Dataset& data) {
    std::vector<double> scales(data.p, 1.0);
    for (int k = 1; k <= data.p; ++k) {
        double sum = 0.0;
        for (int i = 1; i <= data.n; ++i) sum += data.at(i, k);
        const double mean = sum / data.n;
        double squares = 0.0;
        for (int i = 1; i <= data.n; ++i) squares += (data.at(i, k) - mean) * (data.at(i, k) - mean);
        const double sd = std::sqrt(squares / data.n);
        // Divides by n, not n - 1: the values 2 and 6 give sqrt(8 / 2) = 2. A zero, infinite or
        // NaN result leaves the scale at 1, so later divisions by it are well defined.
        if (sd > 0.0 && std::isfinite(sd)) scales[k - 1] = sd;
    }
    return scales;
}

// The matrix is taken by value because the rotations overwrite it; p must be at least 1.
double smallest_eigenvalue(std::vector<double> a, int p) {
    const auto at = [&](int r, int c) -> double& { return a[static_cast<std::size_t>(c) * p + r]; };
    for (double v : a)
        if (!std::isfinite(v)) return std::nan("");
    constexpr int kSweeps = 60;
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        double off = 0.0;
        for (int r = 0; r < p; ++r)
            for (int c = r + 1; c < p; ++c) off += at(r, c) * at(r, c);
        // Stops once every off-diagonal element is exactly zero; the sweep limit bounds the work
        // if rounding keeps that from happening.
        if (off == 0.0) break;
        for (int r = 0; r < p; ++r) {
            for (int c = r + 1; c < p; ++c) {
                // Nothing to rotate, and theta would divide by zero.
                if (at(r, c) == 0.0) continue;
                // The rotation that zeroes a(r,c) (Golub and Van Loan, symmetric Schur).
                const double theta = (at(c, c) - at(r, r)) / (2.0 * at(r, c));
                // The smaller root of t*t + 2*theta*t - 1 = 0, which keeps the angle within 45
                // degrees. For the matrix with 2 on the diagonal and 1 off it, theta = 0 and t =
                // 1, and the diagonal becomes 1 and 3.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
                for (int k = 0; k < p; ++k) {  // columns r and c
                    const double akr = at(k, r), akc = at(k, c);
                    at(k, r) = cs * akr - sn * akc;
                    at(k, c) = sn * akr + cs * akc;
                }
                // Must follow the column pass and use its results: together they apply the
                // rotation on both sides, which preserves the eigenvalues.
                for (int k = 0; k < p; ++k) {  // rows r and c
                    const double ark = at(r, k), ack = at(c, k);
                    at(r, k) = cs * ark - sn * ack;
                    at(c, k) = sn * ark + cs * ack;
                }
            }
        }
    }
    // The diagonal now holds the eigenvalues, in no particular order.
    double smallest = at(0, 0);
    for (int k = 1; k < p; ++k) smallest = std::fmin(smallest, at(k, k));
    return smallest;
}

namespace {

// The covariance matrix of the standardised variables with weights w(1..n), about its weighted
// mean; total receives the sum of the weights.
std::vector<double> weighted_covariance(const Dataset& data, const std::vector<double>& scales,
                                        const double* w, double& total) {
    const int n = data.n, p = data.p;
    const auto z = [&](int i, int k) { return data.at(i, k) / scales[k - 1]; };
    total = 0.0;
    for (int i = 1; i <= n; ++i) total += w[i - 1];
    std::vector<double> mean(p, 0.0);
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int i = 1; i <= n; ++i) sum += w[i - 1] * z(i, k);
        // With a total of 0 this is NaN; degenerate_component tests the total before it looks at
        // the matrix.
        mean[k - 1] = sum / total;
    }
    std::vector<double> cov(static_cast<std::size_t>(p) * p, 0.0);
    for (int c = 1; c <= p; ++c) {
        for (int r = 1; r <= c; ++r) {
            double sum = 0.0;
            for (int i = 1; i <= n; ++i) sum += w[i - 1] * (z(i, r) - mean[r - 1]) * (z(i, c) - mean[c - 1]);
            // One triangle is computed and mirrored, so the matrix is exactly symmetric, as the
            // Jacobi rotations require.
            cov[static_cast<std::size_t>(c - 1) * p + (r - 1)] = sum / total;
            cov[static_cast<std::size_t>(r - 1) * p + (c - 1)] = sum / total;
        }
    }
    return cov;
}

bool degenerate_component(const Dataset& data, const std::vector<double>& scales, const double* w,
                          int ncov) {
    const int p = data.p;
    double total = 0.0;
    std::vector<double> cov = weighted_covariance(data, scales, w, total);
    // The eigenvalues of a diagonal matrix are its variances, so the covariances are ignored and
    // no rotations are needed.
    if (ncov == 4) {
        if (!(total >= 2.0)) return true;
        for (int k = 0; k < p; ++k)
            if (!(cov[static_cast<std::size_t>(k) * p + k] >= kSingularEigenvalue)) return true;
        return false;
    }
    // Fewer than p + 1 observations cannot span p dimensions about their own mean; with p = 4 the
    // weight must reach 5.
    if (!(total >= p + 1.0)) return true;
    return !(smallest_eigenvalue(std::move(cov), p) >= kSingularEigenvalue);
}

}  // namespace

int first_degenerate_component(const Dataset& data, const std::vector<double>& scales,
                               const std::vector<double>& tau, int g, int ncov) {
    if (ncov != 2 && ncov != 4) return 0;
    // tau is column-major, so the weights of a component start at (comp - 1) * n: with n = 150,
    // component 3 starts at element 300.
    for (int comp = 1; comp <= g; ++comp)
        if (degenerate_component(data, scales, tau.data() + static_cast<std::size_t>(comp - 1) * data.n,
                                 ncov))
            return comp;
    return 0;
}

}  // namespace mvmix_fit
