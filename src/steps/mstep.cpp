#include <algorithm>

#include "base/boundary.hpp"
#include "base/control.hpp"
#include "base/threads.hpp"
#include "messages/messages.hpp"
#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "steps/steps.hpp"

namespace mvmix {

void MStepScratch::resize(index_t g, std::int32_t p) {
    sumtau = scratch<double>(extent(g));
    sumtu = scratch<double>(extent(g));
    acc = scratch<double>(extent_sum(packed_extent(p), extent(p)));
    means = scratch<double>(extent(g, p));
    inversion.resize(p);
    ones = nullptr;
    sums_given = false;
}

void weighted_moments_reference(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<double>& mu, const double* sumtau,
                      const double* sumtu, const Cube<double>& sigma, const Matrix<const double>* uwt,
                      std::int32_t fixnull, Buffer<double>& acc) {
    const index_t order = p;
    if (order < 1) return;
    // acc holds p running sums of the means, then the packed upper triangle of one covariance
    // matrix; each is a whole sum over the observations in order, computed side by side.
    double* sums = acc.data();
    double* cov = acc.data() + order;

    for (index_t i = 1; i <= g; ++i) {
        const double* t = tau.column(i);
        const double* u = uwt ? uwt->column(i) : nullptr;
        for (index_t k = 0; k < order; ++k) sums[k] = 0.0;
        for (index_t j = 1; j <= n; ++j) {
            const double tj = t[j - 1];
            if (u) {
                const double uj = u[j - 1];
                for (index_t k = 1; k <= order; ++k) sums[k - 1] = sums[k - 1] + (x(j, k) * tj) * uj;
            } else {
                for (index_t k = 1; k <= order; ++k) sums[k - 1] = sums[k - 1] + x(j, k) * tj;
            }
        }
        for (index_t k = 1; k <= order; ++k) mu(i, k) = sums[k - 1] / sumtu[i - 1];
        if (i == 1 && fixnull == 1)
            for (index_t k = 1; k <= order; ++k) mu(1, k) = 0.0;
    }

    for (index_t i = 1; i <= g; ++i) {
        const double* t = tau.column(i);
        const double* u = uwt ? uwt->column(i) : nullptr;
        const index_t npacked = packed_size(order);
        for (index_t q = 0; q < npacked; ++q) cov[q] = 0.0;
        double* dev = sums;  // deviations of observation j from the new mean of component i
        for (index_t j = 1; j <= n; ++j) {
            for (index_t r = 1; r <= order; ++r) dev[r - 1] = x(j, r) - mu(i, r);
            const double tj = t[j - 1];
            double* c = cov;
            if (u) {
                const double uj = u[j - 1];
                for (index_t k = 1; k <= order; ++k) {
                    const double dk = dev[k - 1];
                    for (index_t r = 1; r <= k; ++r) c[r - 1] = c[r - 1] + ((dev[r - 1] * dk) * tj) * uj;
                    c += k;
                }
            } else {
                for (index_t k = 1; k <= order; ++k) {
                    const double dk = dev[k - 1];
                    for (index_t r = 1; r <= k; ++r) c[r - 1] = c[r - 1] + (dev[r - 1] * dk) * tj;
                    c += k;
                }
            }
        }
        const double st = sumtau[i - 1];
        for (index_t k = 1; k <= order; ++k)
            for (index_t r = 1; r <= k; ++r) {
                const double v = cov[packed_pos(r, k) - 1] / st;
                sigma(i, r, k) = v;
                sigma(i, k, r) = v;
            }
        if (i == 1 && fixnull == 1)
            for (index_t k = 1; k <= order; ++k)
                for (index_t r = 1; r <= order; ++r) sigma(1, r, k) = (r == k) ? 1.0 : 0.0;
    }
}

// Sets sigma(1,.,.) to the identity when component 1 is held (fixnull = 1).
static void hold_component_one(std::int32_t p, const Cube<double>& sigma) {
    for (index_t k = 1; k <= p; ++k)
        for (index_t r = 1; r <= p; ++r) sigma(1, r, k) = (r == k) ? 1.0 : 0.0;
}

void weighted_moments(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<double>& mu, const double* sumtau,
                      const double* sumtu, const Cube<double>& sigma, const Matrix<const double>* uwt,
                      std::int32_t fixnull, Buffer<double>& acc) {
    // Without observations or variables the arrays may be null: the plain loops never offset them.
    if (use_reference_paths() || p < 1 || n < 1 || mu.ld() != g) {
        weighted_moments_reference(n, p, g, x, tau, mu, sumtau, sumtu, sigma, uwt, fixnull, acc);
        return;
    }
    // The mean sums go straight into mu and are divided in place.
    mean_sums_fast(n, p, g, x, tau, uwt, mu.data(), nullptr, nullptr);
    for (index_t i = 1; i <= g; ++i) {
        for (index_t k = 1; k <= p; ++k) mu(i, k) = mu(i, k) / sumtu[i - 1];
        if (i == 1 && fixnull == 1)
            for (index_t k = 1; k <= p; ++k) mu(1, k) = 0.0;
    }
    covariances_fast(n, p, g, x, tau, uwt, mu, sumtau, sigma);
    if (fixnull == 1) hold_component_one(p, sigma);
}

void pool_covariances(std::int32_t p, index_t g, const Cube<double>& sigma, const double* weight,
                      double divisor, bool diagonal) {
    const index_t order = p;
    // In place: each upper element (r, w) is read only for its own sum, and the mirror writes land in
    // the lower triangle, which is never read.
    for (index_t w = 1; w <= order; ++w)
        for (index_t r = 1; r <= w; ++r) {
            double s = 0.0;
            for (index_t v = 1; v <= g; ++v) s = s + weight[v - 1] * sigma(v, r, w);
            const double q = s / divisor;
            sigma(1, r, w) = q;
            sigma(1, w, r) = q;
        }
    if (diagonal) keep_diagonal(p, 1, sigma);
    for (index_t v = 2; v <= g; ++v)
        for (index_t c = 1; c <= order; ++c)
            for (index_t r = 1; r <= order; ++r) sigma(v, r, c) = sigma(1, r, c);
}

void keep_diagonal(std::int32_t p, index_t g, const Cube<double>& sigma) {
    for (index_t i = 1; i <= g; ++i)
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r)
                if (r != c) sigma(i, r, c) = 0.0;
}

void add_diagonal_floor(std::int32_t p, index_t first, index_t g, const Cube<double>& sigma,
                        const double* reg) {
    for (index_t i = first; i <= g; ++i)
        for (index_t k = 1; k <= p; ++k) sigma(i, k, k) = sigma(i, k, k) + reg[k - 1];
}

void invert_shared(std::int32_t p, index_t g, const Cube<double>& sigma, const Cube<double>& sigmainv,
                   double* dets, std::int32_t& ier, std::int32_t& nullity, InversionScratch& s) {
    const Cube<const double> shared(sigma.data(), g, p);
    invert_components(p, 1, shared, sigmainv, dets, ier, nullity, s);
    if (ier > 0) return;
    for (index_t v = 2; v <= g; ++v) {
        dets[v - 1] = dets[0];
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r) sigmainv(v, r, c) = sigmainv(1, r, c);
    }
}

// Weights and component sums of the plain loops: components in order, observations in order.
static void weights_and_sums_reference(const MStepArgs& a, bool t_weights, double* sumtau, double* sumtu) {
    const index_t n = a.n, g = a.g;
    const double p_real = static_cast<double>(a.p);
    for (index_t i = 1; i <= g; ++i) {
        const double* t = a.tau.column(i);
        double* u = a.uwt.column(i);
        double st = 0.0;
        if (t_weights) {
            const double* d = a.dist.column(i);
            const double nu = a.dof[i - 1];
            double stu = 0.0;
            for (index_t j = 0; j < n; ++j) {
                u[j] = (p_real + nu) / (nu + d[j]);
                stu = stu + t[j] * u[j];
                st = st + t[j];
            }
            sumtu[i - 1] = stu;
        } else {
            for (index_t j = 0; j < n; ++j) {
                u[j] = 1.0;
                st = st + t[j];
            }
            sumtu[i - 1] = st;
        }
        sumtau[i - 1] = st;
    }
}

// The weights of the fast path, split over the observations: each weight stands alone. A matrix of
// ones that this scratch wrote in the previous M-step of the same loop is not written again.
static void weights_fast(const MStepArgs& a, bool t_weights, MStepScratch& s) {
    const index_t n = a.n, g = a.g;
    if (!t_weights && s.ones == a.uwt.data() && s.ones_n == n && s.ones_g == g && s.ones_ld == a.uwt.ld())
        return;
    s.ones = nullptr;
    const double p_real = static_cast<double>(a.p);
    const int threads = static_cast<int>(std::min<index_t>(worker_threads(), (n + 4095) / 4096));
    auto part = [&](int t) {
        const index_t j0 = n * t / std::max(threads, 1), j1 = n * (t + 1) / std::max(threads, 1);
        for (index_t i = 1; i <= g; ++i) {
            double* u = a.uwt.column(i);
            if (t_weights) {
                const double* d = a.dist.column(i);
                const double nu = a.dof[i - 1];
                for (index_t j = j0; j < j1; ++j) u[j] = (p_real + nu) / (nu + d[j]);
            } else {
                for (index_t j = j0; j < j1; ++j) u[j] = 1.0;
            }
        }
    };
    run_parts(std::max(threads, 1), part);
    if (!t_weights) {
        s.ones = a.uwt.data();
        s.ones_n = n;
        s.ones_g = g;
        s.ones_ld = a.uwt.ld();
    }
}

void m_step(const MStepArgs& a, std::int32_t& ier, MStepScratch& s) {
    const index_t g = a.g;
    double* sumtau = s.sumtau.data();
    double* sumtu = s.sumtu.data();
    const bool t_weights = Control::t_components() && a.tflag == 1.0;
    const Matrix<const double> uwt(a.uwt.data(), a.uwt.rows(), a.uwt.cols(), a.uwt.ld());
    const bool fast = !use_reference_paths() && a.p >= 1 && a.n >= 1 && a.mu.ld() == g;

    const bool given = s.sums_given;
    s.sums_given = false;
    if (fast) {
        weights_fast(a, t_weights, s);
        // The E-step may have left the sums of this pass (normal components): the same sums, in
        // the same order.
        if (!(given && !t_weights))
            mean_sums_fast(a.n, a.p, g, a.x, a.tau, t_weights ? &uwt : nullptr, s.means.data(), sumtau, sumtu);
        if (!t_weights)
            for (index_t i = 0; i < g; ++i) sumtu[i] = sumtau[i];
    } else {
        s.ones = nullptr;
        weights_and_sums_reference(a, t_weights, sumtau, sumtu);
    }

    for (index_t i = 1; i <= g; ++i) {
        if (sumtu[i - 1] == 0.0) {
            ier = 22;
            return;
        }
        a.prop[i - 1] = sumtau[i - 1] / a.sumwt;
    }

    if (fast) {
        // The means from the sums of the first pass, then the covariance matrices about them.
        const index_t order = a.p;
        for (index_t i = 1; i <= g; ++i) {
            for (index_t k = 1; k <= order; ++k)
                a.mu(i, k) = s.means[static_cast<std::size_t>((i - 1) + (k - 1) * g)] / sumtu[i - 1];
            if (i == 1 && a.fixnull == 1)
                for (index_t k = 1; k <= order; ++k) a.mu(1, k) = 0.0;
        }
        covariances_fast(a.n, a.p, g, a.x, a.tau, t_weights ? &uwt : nullptr, a.mu, sumtau, a.sigma);
        if (a.fixnull == 1) hold_component_one(a.p, a.sigma);
    } else {
        weighted_moments_reference(a.n, a.p, g, a.x, a.tau, a.mu, sumtau, sumtu, a.sigma,
                                   t_weights ? &uwt : nullptr, a.fixnull, s.acc);
    }

    std::int32_t nullity = 0;
    switch (a.ncov) {
        case 1:
        case 3:
            // The pooled matrix divides by the total weight itself.
            pool_covariances(a.p, g, a.sigma, sumtau, a.sumwt, a.ncov == 3);
            if (a.reg) add_diagonal_floor(a.p, 1, g, a.sigma, a.reg);
            invert_shared(a.p, g, a.sigma, a.sigmainv, a.dets, ier, nullity, s.inversion);
            if (ier > 0) {
                write_failure_note();
                return;
            }
            break;
        case 2:
        case 4:
            if (a.ncov == 4) keep_diagonal(a.p, g, a.sigma);
            if (a.reg) add_diagonal_floor(a.p, a.fixnull == 1 ? 2 : 1, g, a.sigma, a.reg);
            invert_components(a.p, g, Cube<const double>(a.sigma.data(), g, a.p), a.sigmainv, a.dets, ier,
                              nullity, s.inversion);
            if (ier > 0) {
                write_failure_note();
                return;
            }
            break;
        default:
            // Any other code keeps the per-component matrices and recomputes no inverse.
            break;
    }
    if (nullity != 0) {
        write_rank_note();
        ier = 4;
    }
}

}  // namespace mvmix
