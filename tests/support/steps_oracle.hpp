// An independent evaluation of the EM steps for the tests of the kernels: the E-step, the weighted
// moments, the M-step, the estimates from a grouping and the EM loop, written as plain loops over
// the interface's column-major arrays in the order the steps are defined (every sum in its stated
// index order, every product as written, a * b * c being (a * b) * c). The tests compile with
// -ffp-contract=off, so no product is fused into an addition here.
//
// Nothing here includes the library's sources: the constants are written out again, and the only
// library routine called is the exported inversion gdet_, which tests/linalg checks against its own
// independent reference (tests/linalg/packed_reference.hpp). No message is written. The control
// block store2_ is read as the routines read it.
//
// The choices the library makes where the steps leave them open are taken as mvmix.h documents
// them: a known label 0 or above g leaves an E-step observation unclassified; a grouping label
// outside 1..g is in no group; a known label above g does not replace the grouping's.
#ifndef MVMIX_TESTS_SUPPORT_STEPS_ORACLE_HPP
#define MVMIX_TESTS_SUPPORT_STEPS_ORACLE_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "mvmix.h"

namespace steps_oracle {

// Single-precision values of the decimal constants, and the fixed ones.
inline constexpr double kPi = 3.1415927410125732;             // pi in single precision
inline constexpr double kThreshold = 1.0000000031710769e-30;  // 1e-30 in single precision
inline constexpr double kLimit = 175.0, kFloor = -175.0, kCeiling = 300.0;
inline constexpr double kRowSum = 9.999999747378752e-05;  // 1e-4 in single precision
inline constexpr double kTiny = 1.0000000180025095e-35, kLow = 0.9900000095367432, kHigh = 1.0099999904632568;
static_assert(static_cast<double>(3.14159265358979f) == kPi);
static_assert(static_cast<double>(1e-30f) == kThreshold);
static_assert(static_cast<double>(1e-4f) == kRowSum);
static_assert(static_cast<double>(1e-35f) == kTiny && static_cast<double>(0.99f) == kLow &&
              static_cast<double>(1.01f) == kHigh);

inline std::int32_t& slot(int k) { return store2_[k - 1]; }

// Column-major, 1-based: A(i, j) of an array with r rows, C(k, r, c) of a (g, p, p) array.
inline std::size_t ix2(int rows, int i, int j) {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(rows);
}
inline std::size_t ix3(int g, int p, int k, int r, int c) {
    return static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(g) +
           static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(g) * static_cast<std::size_t>(p);
}

// The six-term series of the log-gamma function with its single-precision coefficients.
inline double gammln(double xx) {
    const double cof[6] = {76.18009185791016,   -86.50531768798828,    24.01409912109375,
                           -1.2317395210266113, 0.0012085799826309085, -5.3638200370187405e-06};
    double x = xx - 1.0;
    double tmp = x + 5.5;
    tmp = std::log(tmp) * (x + 0.5) - tmp;
    double ser = 1.0;
    for (int j = 0; j < 6; ++j) {
        x = x + 1.0;
        ser = cof[j] / x + ser;
    }
    return std::log(2.5066282749176025 * ser) + tmp;
}

// ---- E-step (estep_) ---------------------------------------------------------------------------

inline void estep(int n, int p, int g, const double* x, const double* mu, const double* sigmainv,
                  const double* prop, double* dens, const double* wt, double* tau, double* dof,
                  const std::int32_t* known, const double* dets, double* llhist, int iter, double* dist,
                  std::int32_t& ier) {
    for (int i = 1; i <= g; ++i)
        if (dets[i - 1] == 0.0) {
            ier = 5;
            return;
        }
    double& ll = llhist[iter - 1];
    ll = 0.0;
    const bool t = slot(7) >= 1, store = slot(6) == 1, partial = slot(12) >= 1;
    const double pr = static_cast<double>(p);
    std::vector<double> lf(static_cast<std::size_t>(g));
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= g; ++i) {
            double d = 0.0;
            for (int k1 = 1; k1 <= p; ++k1)
                for (int k2 = 1; k2 <= p; ++k2)
                    d = d + ((x[ix2(n, j, k1)] - mu[ix2(g, i, k1)]) * sigmainv[ix3(g, p, i, k1, k2)]) *
                                (x[ix2(n, j, k2)] - mu[ix2(g, i, k2)]);
            dist[ix2(n, j, i)] = d;
            double& l = lf[static_cast<std::size_t>(i - 1)];
            if (!t) {
                l = d > kLimit ? kFloor : -0.5 * ((std::log(dets[i - 1]) + d) + pr * std::log(2.0 * kPi));
            } else {
                if (dof[i - 1] > kCeiling) {
                    dof[i - 1] = kCeiling;
                    ier = -53;
                }
                const double nu = dof[i - 1];
                l = gammln(nu / 2.0 + pr / 2.0);
                l = l - std::log(dets[i - 1]) / 2.0;
                l = l - (pr / 2.0) * std::log(nu * kPi);
                l = l - gammln(nu / 2.0);
                l = l - ((pr + nu) / 2.0) * std::log(d / nu + 1.0);
            }
            if (store) dens[ix2(n, j, i)] = std::exp(l);
        }
        double m = kFloor;
        for (int i = 1; i <= g; ++i)
            if (prop[i - 1] > kThreshold) {
                const double v = std::log(prop[i - 1]) + lf[static_cast<std::size_t>(i - 1)];
                if (v >= m) m = v;
            }
        double s = 0.0;
        for (int i = 1; i <= g; ++i)
            if (prop[i - 1] > kThreshold)
                s = s + std::exp(std::log(prop[i - 1]) + lf[static_cast<std::size_t>(i - 1)] - m);
        if (s > 0.0) dens[ix2(n, j, g + 1)] = std::log(s) + m;
        const std::int32_t k = partial ? known[j - 1] : -1;
        if (k >= 1 && k <= g) {
            for (int i = 1; i <= g; ++i) tau[ix2(n, j, i)] = 0.0;
            tau[ix2(n, j, k)] = wt[j - 1];
            const double lk = lf[static_cast<std::size_t>(k - 1)];
            if (std::exp(lk) > kThreshold && prop[k - 1] > kThreshold)
                ll = ll + (std::log(prop[k - 1]) + lk) * wt[j - 1];
        } else if (s == 0.0) {
            for (int i = 1; i <= g; ++i) tau[ix2(n, j, i)] = 0.0;
            ier = -111;
        } else {
            for (int i = 1; i <= g; ++i) {
                double v = 0.0;
                if (!(prop[i - 1] < kThreshold)) {
                    v = std::exp(std::log(prop[i - 1]) + lf[static_cast<std::size_t>(i - 1)] - m) / s;
                    v = v * wt[j - 1];
                }
                tau[ix2(n, j, i)] = v;
            }
            ll = ll + (std::log(s) + m) * wt[j - 1];
        }
    }
}

// ---- Weighted moments (lcal_); uwt null stands for ones --------------------------------------------

inline void lcal(int n, int p, int g, const double* x, const double* tau, double* mu, const double* sumtau,
                 const double* sumtu, double* sigma, const double* uwt, int fixnull) {
    auto u = [&](int j, int i) { return uwt ? uwt[ix2(n, j, i)] : 1.0; };
    for (int i = 1; i <= g; ++i)
        for (int k = 1; k <= p; ++k) {
            double s = 0.0;
            for (int j = 1; j <= n; ++j) s = s + (x[ix2(n, j, k)] * tau[ix2(n, j, i)]) * u(j, i);
            mu[ix2(g, i, k)] = s / sumtu[i - 1];
            if (i == 1 && fixnull == 1) mu[ix2(g, 1, k)] = 0.0;
        }
    for (int i = 1; i <= g; ++i) {
        for (int k = 1; k <= p; ++k)
            for (int r = 1; r <= k; ++r) sigma[ix3(g, p, i, r, k)] = 0.0;
        for (int j = 1; j <= n; ++j)
            for (int k = 1; k <= p; ++k)
                for (int r = 1; r <= k; ++r) {
                    const double dr = x[ix2(n, j, r)] - mu[ix2(g, i, r)], dk = x[ix2(n, j, k)] - mu[ix2(g, i, k)];
                    double& c = sigma[ix3(g, p, i, r, k)];
                    c = c + ((dr * dk) * tau[ix2(n, j, i)]) * u(j, i);
                }
        for (int k = 1; k <= p; ++k)
            for (int r = 1; r <= k; ++r) {
                const double v = sigma[ix3(g, p, i, r, k)] / sumtau[i - 1];
                sigma[ix3(g, p, i, r, k)] = v;
                sigma[ix3(g, p, i, k, r)] = v;
            }
        if (i == 1 && fixnull == 1)
            for (int k = 1; k <= p; ++k)
                for (int r = 1; r <= p; ++r) sigma[ix3(g, p, 1, r, k)] = r == k ? 1.0 : 0.0;
    }
}

// ---- The covariance structures and their inverses (shared by the M-step and the estimates) --------

// sigma(1,.,.) = the sum over v of weight(v) * sigma(v,.,.) (upper triangles, component order) over
// divisor, mirrored; the diagonal alone for structure 3; copied to every component.
inline void pool(int p, int g, double* sigma, const double* weight, double divisor, bool diagonal) {
    std::vector<double> pooled(static_cast<std::size_t>(p > 0 ? p * p : 0));
    for (int w = 1; w <= p; ++w)
        for (int r = 1; r <= w; ++r) {
            double s = 0.0;
            for (int v = 1; v <= g; ++v) s = s + weight[v - 1] * sigma[ix3(g, p, v, r, w)];
            const double q = s / divisor;
            pooled[ix2(p, r, w)] = q;
            pooled[ix2(p, w, r)] = q;
        }
    for (int v = 1; v <= g; ++v)
        for (int c = 1; c <= p; ++c)
            for (int r = 1; r <= p; ++r)
                sigma[ix3(g, p, v, r, c)] = diagonal && r != c ? 0.0 : pooled[ix2(p, r, c)];
}

// Component 1's matrix inverted alone (through a one-component copy); on success its inverse and
// determinant are copied to every component.
inline void invert_first(int p, int g, const double* sigma, double* sigmainv, double* dets, std::int32_t& ier,
                         std::int32_t& nullity) {
    const std::size_t pp = static_cast<std::size_t>(p > 0 ? p * p : 0);
    std::vector<double> s1(pp + 1), si1(pp + 1);
    for (int c = 1; c <= p; ++c)
        for (int r = 1; r <= p; ++r) {
            s1[ix2(p, r, c)] = sigma[ix3(g, p, 1, r, c)];
            si1[ix2(p, r, c)] = sigmainv[ix3(g, p, 1, r, c)];
        }
    double det1 = dets[0];
    const std::int32_t one = 1;
    gdet_(&p, &one, s1.data(), si1.data(), &det1, &ier, &nullity);
    dets[0] = det1;
    for (int c = 1; c <= p; ++c)
        for (int r = 1; r <= p; ++r) sigmainv[ix3(g, p, 1, r, c)] = si1[ix2(p, r, c)];
    if (ier > 0) return;
    for (int v = 2; v <= g; ++v) {
        dets[v - 1] = dets[0];
        for (int c = 1; c <= p; ++c)
            for (int r = 1; r <= p; ++r) sigmainv[ix3(g, p, v, r, c)] = sigmainv[ix3(g, p, 1, r, c)];
    }
}

inline void keep_diagonal(int p, int g, double* sigma) {
    for (int i = 1; i <= g; ++i)
        for (int c = 1; c <= p; ++c)
            for (int r = 1; r <= p; ++r)
                if (r != c) sigma[ix3(g, p, i, r, c)] = 0.0;
}

// ---- M-step (mstep_) ------------------------------------------------------------------------------

inline void mstep(int n, int p, int g, int ncov, const double* x, double* sigma, double* sigmainv, double* dets,
                  double* mu, double sumwt, double* prop, const double* tau, const double* dof, const double* dist,
                  double tflag, double* uwt, std::int32_t& ier, int fixnull) {
    const bool t = slot(7) >= 1 && tflag == 1.0;
    std::vector<double> sumtau(static_cast<std::size_t>(g)), sumtu(static_cast<std::size_t>(g));
    for (int i = 1; i <= g; ++i) {
        double st = 0.0, stu = 0.0;
        for (int j = 1; j <= n; ++j) {
            const double w = t ? (static_cast<double>(p) + dof[i - 1]) / (dof[i - 1] + dist[ix2(n, j, i)]) : 1.0;
            uwt[ix2(n, j, i)] = w;
            if (t) stu = stu + tau[ix2(n, j, i)] * w;
            st = st + tau[ix2(n, j, i)];
        }
        sumtau[static_cast<std::size_t>(i - 1)] = st;
        sumtu[static_cast<std::size_t>(i - 1)] = t ? stu : st;
    }
    for (int i = 1; i <= g; ++i) {
        if (sumtu[static_cast<std::size_t>(i - 1)] == 0.0) {
            ier = 22;
            return;
        }
        prop[i - 1] = sumtau[static_cast<std::size_t>(i - 1)] / sumwt;
    }
    lcal(n, p, g, x, tau, mu, sumtau.data(), sumtu.data(), sigma, uwt, fixnull);
    std::int32_t nullity = 0;
    if (ncov == 1 || ncov == 3) {
        pool(p, g, sigma, sumtau.data(), sumwt, ncov == 3);
        invert_first(p, g, sigma, sigmainv, dets, ier, nullity);
        if (ier > 0) return;
    } else if (ncov == 2 || ncov == 4) {
        if (ncov == 4) keep_diagonal(p, g, sigma);
        gdet_(&p, &g, sigma, sigmainv, dets, &ier, &nullity);
        if (ier > 0) return;
    }
    if (nullity != 0) ier = 4;
}

// ---- Estimates from a grouping (estimates_) -----------------------------------------------------

inline void estimates(int n, int p, int g, const double* x, std::int32_t* label, const double* wt, int ncov,
                      double* mu, double* sigmainv, double* sigma, double* dets, double* prop,
                      const std::int32_t* known, std::int32_t& ier, int fixnull) {
    int rows = n;
    if (slot(12) > 0) {
        int c = 0;
        for (int j = 1; j <= n; ++j) {
            const std::int32_t k = known[j - 1];
            if (k < 0 || k > g) continue;
            if (slot(8) == 4)
                label[c++] = k;
            else
                label[j - 1] = k;
        }
        if (slot(8) == 4) rows = c;
    }
    double total = 0.0;
    for (int j = 1; j <= rows; ++j) total = total + wt[j - 1];
    // The memberships and the data rows in use, laid out for `rows` rows.
    std::vector<double> z(static_cast<std::size_t>(rows) * static_cast<std::size_t>(g), 0.0);
    std::vector<double> xr(static_cast<std::size_t>(rows) * static_cast<std::size_t>(p > 0 ? p : 0));
    std::vector<double> sums(static_cast<std::size_t>(g), 0.0);
    for (int j = 1; j <= rows; ++j) {
        for (int k = 1; k <= p; ++k) xr[ix2(rows, j, k)] = x[ix2(n, j, k)];
        const std::int32_t k = label[j - 1];
        if (k >= 1 && k <= g) {
            z[ix2(rows, j, k)] = wt[j - 1];
            sums[static_cast<std::size_t>(k - 1)] = sums[static_cast<std::size_t>(k - 1)] + wt[j - 1];
        }
    }
    for (int i = 1; i <= g; ++i) {
        if (sums[static_cast<std::size_t>(i - 1)] == 0.0) {
            ier = 21;
            return;
        }
        prop[i - 1] = sums[static_cast<std::size_t>(i - 1)] / total;
    }
    lcal(rows, p, g, xr.data(), z.data(), mu, sums.data(), sums.data(), sigma, nullptr, fixnull);
    std::int32_t nullity = 0;
    if (ncov == 1 || ncov == 3) {
        pool(p, g, sigma, sums.data(), total - static_cast<double>(g), ncov == 3);
        invert_first(p, g, sigma, sigmainv, dets, ier, nullity);
    } else {
        if (ncov == 4) keep_diagonal(p, g, sigma);
        gdet_(&p, &g, sigma, sigmainv, dets, &ier, &nullity);
    }
}

// ---- EM loop (loop_) ------------------------------------------------------------------------------

// Label of row i: the first of the largest entries, 0 when the row sum is below the threshold.
inline std::int32_t label_row(const double* tau, int n, int g, int i) {
    int best = 1;
    for (int j = 2; j <= g; ++j)
        if (tau[ix2(n, i, j)] > tau[ix2(n, i, best)]) best = j;
    double sum = 0.0;
    for (int j = 1; j <= g; ++j) sum = sum + tau[ix2(n, i, j)];
    return sum < kRowSum ? 0 : best;
}

inline void loop(int n, int p, int g, const double* x, double* mu, double* sigmainv, double* sigma, double* dets,
                 double* prop, int ncov, std::int32_t& ier, double& loglik, std::int32_t* label, const double* wt,
                 double* tau, double* dof, const std::int32_t* known, const double* tolrec, int fixnull) {
    std::vector<double> llhist(1000, std::numeric_limits<double>::quiet_NaN()), linf(1000, 0.0);
    const std::size_t ng = static_cast<std::size_t>(n) * static_cast<std::size_t>(g);
    std::vector<double> dist(ng + 1), dens(ng + static_cast<std::size_t>(n) + 1), uwt(ng + 1);
    auto H = [&](int k) -> double& { return llhist[static_cast<std::size_t>(k - 1)]; };
    auto L = [&](int k) -> double& { return linf[static_cast<std::size_t>(k - 1)]; };
    double sumwt = 0.0;
    for (int j = 1; j <= n; ++j) sumwt = sumwt + wt[j - 1];
    const bool second = slot(9) == 1;
    const double tol = second ? tolrec[2] : tolrec[0], lim = second ? tolrec[3] : tolrec[1];
    const int limit = !(lim <= 1000.0) ? 1000 : (lim < 1.0 ? 1 : static_cast<int>(lim));
    for (std::size_t q = 0; q < ng; ++q) tau[q] = 0.0;
    double ratio = 0.0;
    int iter = 1;
    auto e = [&] {
        estep(n, p, g, x, mu, sigmainv, prop, dens.data(), wt, tau, dof, known, dets, llhist.data(), iter,
              dist.data(), ier);
    };
    auto m = [&] {
        mstep(n, p, g, ncov, x, sigma, sigmainv, dets, mu, sumwt, prop, tau, dof, dist.data(), 1.0, uwt.data(),
              ier, fixnull);
    };
    while (true) {
        e();
        if (ier > 0 || iter >= limit) break;
        if (iter > 10) {
            const int k = iter - 10;
            if (std::fabs(H(iter) - H(k)) <= std::fabs(tol * H(k))) {
                L(iter) = 0.0;
                break;
            }
            if (slot(21) < 0) {
                const double d2 = H(iter) - H(iter - 1), d3 = H(iter - 1) - H(iter - 2);
                if (!(d3 < kTiny)) ratio = d2 / d3;
                L(iter) = (ratio < kLow || ratio > kHigh) ? H(iter - 1) + d2 / (1.0 - ratio) : 0.0;
                if (L(iter) != 0.0 && std::fabs(L(iter) - L(k)) <= std::fabs(tol * L(k)) && L(iter) >= H(iter)) {
                    H(iter) = L(iter);
                    break;
                }
            }
        }
        m();
        if (ier > 0) break;
        ++iter;
    }
    if (ier == -111) ier = 0;
    loglik = (slot(21) < 0 && L(iter) != 0.0 && L(iter) >= H(iter)) ? L(iter) : H(iter);
    for (int i = 1; i <= n; ++i) label[i - 1] = label_row(tau, n, g, i);
    if (slot(12) > 0 && second) {
        slot(12) = 0;
        e();
        if (ier > 0) return;
        m();
        if (ier > 0) return;
        slot(12) = 1;
    }
}

}  // namespace steps_oracle

#endif  // MVMIX_TESTS_SUPPORT_STEPS_ORACLE_HPP
