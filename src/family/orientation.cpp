// The models of one orientation for every component (EVE, VVE): Browne and McNicholas's
// majorisation of the common orientation, with the closed shapes and volumes given it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "family/dense.hpp"
#include "family/family.hpp"
#include "family/mstep_sums.hpp"
#include "linalg/rotations.hpp"

namespace mvmix::family {

namespace {

// The closed C_k given the orientation d: m_kj = d_j^T W_k d_j into cvals (g by p), then the
// volumes (equal or varying). False when an m_kj is not positive and finite.
bool common_shapes(const Sums& s, bool equal_volume, const double* d, double* cvals) {
    const std::int32_t p = s.p;
    const std::int64_t m = p;
    // m_kj = d_j^T W_k d_j into cvals, then the closed C_k.
    double total_gm = 0.0;
    for (index_t k = 1; k <= s.g; ++k) {
        const double* wk = s.scatter(k);
        double* ck = cvals + (k - 1) * m;
        for (std::int64_t j = 0; j < m; ++j) {
            double t = 0.0;
            for (std::int64_t c = 0; c < m; ++c) {
                double u = 0.0;
                for (std::int64_t r = 0; r < m; ++r) u = u + d[r + j * m] * wk[r + c * m];
                t = t + u * d[c + j * m];
            }
            if (!(t > 0.0) || !std::isfinite(t)) return false;
            ck[j] = t;
        }
        if (equal_volume) total_gm = total_gm + geometric_mean(p, ck);
    }
    if (equal_volume) {
        const double lambda = total_gm / s.total;
        for (index_t k = 1; k <= s.g; ++k) {
            double* ck = cvals + (k - 1) * m;
            const double gm = geometric_mean(p, ck);
            for (std::int64_t j = 0; j < m; ++j) ck[j] = lambda * (ck[j] / gm);
        }
    } else {
        for (index_t k = 1; k <= s.g; ++k) {
            double* ck = cvals + (k - 1) * m;
            for (std::int64_t j = 0; j < m; ++j) ck[j] = ck[j] / s.nk[k - 1];
        }
    }
    return true;
}

// The first majorisation's matrix: G(j, c) = sum over k of (w_k d(c, j) - (D^T W_k)(j, c)) / C_kj,
// w_k the largest eigenvalue of W_k.
void first_majoriser(const Sums& s, const double* d, const double* largest, const double* cvals, double* gmat) {
    const std::int64_t m = s.p;
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t j = 0; j < m; ++j) {
            double t = 0.0;
            for (index_t k = 1; k <= s.g; ++k) {
                const double* wk = s.scatter(k);
                double u = 0.0;
                for (std::int64_t r = 0; r < m; ++r) u = u + d[r + j * m] * wk[r + c * m];
                t = t + (largest[k - 1] * d[c + j * m] - u) / cvals[(k - 1) * m + j];
            }
            gmat[j + c * m] = t;
        }
}

// The second majorisation's matrix: H = sum over k of (g_k I - C_k^-1) D^T W_k, g_k the largest of
// the 1 / C_kj.
void second_majoriser(const Sums& s, const double* d, const double* cvals, double* gmat) {
    const std::int64_t m = s.p;
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t j = 0; j < m; ++j) {
            double t = 0.0;
            for (index_t k = 1; k <= s.g; ++k) {
                const double* wk = s.scatter(k);
                const double* ck = cvals + (k - 1) * m;
                double top = 0.0;
                for (std::int64_t i = 0; i < m; ++i) top = std::max(top, 1.0 / ck[i]);
                double u = 0.0;
                for (std::int64_t r = 0; r < m; ++r) u = u + d[r + j * m] * wk[r + c * m];
                t = t + (top - 1.0 / ck[j]) * u;
            }
            gmat[j + c * m] = t;
        }
}

// One sweep of plane rotations of the orientation d given the shapes: for each pair of columns
// (i, j) in turn, the rotation in their plane that minimises sum over k of tr(W_k D C_k^-1 D^T)
// exactly. With a_k, b_k, e_k the elements (i, i), (i, j), (j, j) of U_k = D^T W_k D and
// h_k = 1 / C_ki - 1 / C_kj, turning d_i to cos t d_i + sin t d_j and d_j to cos t d_j - sin t d_i
// changes the criterion by P (cos 2t - 1) + Q sin 2t, P = sum over k of h_k (a_k - e_k) / 2 and
// Q = sum over k of h_k b_k: least at (cos 2t, sin 2t) = -(P, Q) / sqrt(P^2 + Q^2). After each
// turn the two shapes of its plane take their least values for it (below). u: g p by p reals of
// work (the U_k, kept up to date through the sweep).
void rotate_planes(const Sums& s, bool equal_volume, double* cvals, double* d, double* u) {
    const std::int64_t m = s.p, pp = m * m;
    for (index_t k = 1; k <= s.g; ++k) {
        const double* wk = s.scatter(k);
        double* uk = u + (k - 1) * pp;
        for (std::int64_t c = 0; c < m; ++c)
            for (std::int64_t r = 0; r < m; ++r) {
                double t = 0.0;
                for (std::int64_t b = 0; b < m; ++b) {
                    double v = 0.0;
                    for (std::int64_t a = 0; a < m; ++a) v = v + d[a + r * m] * wk[a + b * m];
                    t = t + v * d[b + c * m];
                }
                uk[r + c * m] = t;
            }
    }
    for (std::int64_t i = 0; i + 1 < m; ++i)
        for (std::int64_t j = i + 1; j < m; ++j) {
            double pc = 0.0, qc = 0.0;
            for (index_t k = 1; k <= s.g; ++k) {
                const double* uk = u + (k - 1) * pp;
                const double* ck = cvals + (k - 1) * m;
                const double h = 1.0 / ck[i] - 1.0 / ck[j];
                pc = pc + h * ((uk[i + i * m] - uk[j + j * m]) / 2.0);
                qc = qc + h * uk[i + j * m];
            }
            const double radius = std::hypot(pc, qc);
            if (!(radius > 0.0) || !std::isfinite(radius)) continue;
            const double cos2 = -pc / radius, sin2 = -qc / radius;
            double cs = 0.0, sn = 0.0;
            if (cos2 >= 0.0) {
                cs = std::sqrt((1.0 + cos2) / 2.0);
                sn = sin2 / (2.0 * cs);
            } else {
                sn = std::sqrt((1.0 - cos2) / 2.0);
                if (sin2 < 0.0) sn = -sn;
                cs = sin2 / (2.0 * sn);
            }
            if (std::fabs(sn) <= std::numeric_limits<double>::epsilon()) continue;
            // In the convention of rotate_both_sides: column i becomes cs d_i + sn d_j.
            const PlaneRotation turn{cs, -sn};
            for (std::int64_t r = 0; r < m; ++r) {
                const double di = d[r + i * m], dj = d[r + j * m];
                d[r + i * m] = cs * di + sn * dj;
                d[r + j * m] = cs * dj - sn * di;
            }
            for (index_t k = 1; k <= s.g; ++k) {
                double* uk = u + (k - 1) * pp;
                rotate_both_sides(uk, m, i, j, turn);
                // The two shapes of the plane, least for the turned columns with the rest held: the
                // m_kj over n_k (VVE); for EVE, whose volume and determinant are held, in the
                // proportion of m_ki to m_kj at the same product.
                double* ck = cvals + (k - 1) * m;
                const double a = uk[i + i * m], e = uk[j + j * m];
                if (!(a > 0.0) || !(e > 0.0) || !std::isfinite(a) || !std::isfinite(e)) continue;
                if (equal_volume) {
                    const double product = ck[i] * ck[j];
                    ck[i] = std::sqrt(product * (a / e));
                    ck[j] = std::sqrt(product * (e / a));
                } else {
                    ck[i] = a / s.nk[k - 1];
                    ck[j] = e / s.nk[k - 1];
                }
            }
        }
}

}  // namespace

// Sigma_k = D C_k D^T with one orientation D: C_k = lambda A_k (EVE) or lambda_k A_k (VVE), det A_k = 1.
// Given D, the C_k are closed (from the diagonals m_k of D^T W_k D); given the C_k, D takes one step of
// Browne and McNicholas's majorisation: with w_k the largest eigenvalue of W_k, D becomes the
// orthogonal maximiser of tr(G D), G = sum over k of C_k^-1 D^T (w_k I - W_k). D starts as the
// eigenvectors of the summed W_k.
MStepResult model_common_orientation(const Sums& s, bool equal_volume, const IterationControl& control,
                                     MStepScratch& w, const Cube<double>& sigma) {
    const std::int32_t p = s.p;
    const std::int64_t m = p, pp = m * m;
    double* d = w.w1.data();
    double* gmat = w.w2.data();
    double* cvals = w.diagonal.data();  // C_k, g by p
    double* largest = w.volume.data();
    // The largest eigenvalue of each W_k, and the starting orientation.
    eigen_all(s, w);
    for (index_t k = 1; k <= s.g; ++k) largest[k - 1] = w.values[(k - 1) * p];
    for (std::int64_t i = 0; i < pp; ++i) {
        double t = 0.0;
        for (index_t k = 1; k <= s.g; ++k) t = t + s.scatter(k)[i];
        w.w3[i] = t;
    }
    if (control.warm_start && w.orientation_of == (equal_volume ? Model::EVE : Model::VVE))
        std::copy(w.orientation.data(), w.orientation.data() + pp, d);
    else
        symmetric_eigen(p, w.w3.data(), w.values.data(), d);
    MStepResult res;
    bool warm_first = false, warm_second = false;
    for (std::int32_t it = 1;; ++it) {
        if (!common_shapes(s, equal_volume, d, cvals)) return {Status::kSingular, it, 0};
        const double change = relative_change(cvals, w.previous.data(), s.g * m);
        res.iterations = it;
        if (it > 1 && change <= control.tolerance) break;
        if (it >= control.max_majorisations) {
            res.status = Status::kNotConverged;
            break;
        }
        rotate_planes(s, equal_volume, cvals, d, w.vectors.data());
        first_majoriser(s, d, largest, cvals, gmat);
        // A G without full rank (every W_k a multiple of the identity along some direction) leaves D.
        if (!polar_maximiser(p, gmat, w.w5.data(), w.w4.data(), warm_first)) break;
        warm_first = true;
        std::copy(w.w5.data(), w.w5.data() + pp, d);
        // The second majorisation, of the other factor: with g_k the largest of the 1 / C_kj, D becomes
        // the orthogonal maximiser of tr(H D), H = sum over k of (g_k I - C_k^-1) D^T W_k.
        second_majoriser(s, d, cvals, gmat);
        // Each majorisation's rotations go on from its own last ones (none after a failure).
        warm_second = polar_maximiser(p, gmat, w.w5.data(), w.w6.data(), warm_second);
        if (!warm_second) continue;
        std::copy(w.w5.data(), w.w5.data() + pp, d);
    }
    store_rotated(s, d, true, cvals, sigma);
    std::copy(d, d + pp, w.orientation.data());
    w.orientation_of = equal_volume ? Model::EVE : Model::VVE;
    return res;
}

}  // namespace mvmix::family
