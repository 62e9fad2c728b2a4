// The machinery of EM with holes, its steps: the E-step pattern by pattern (log densities,
// posteriors and the M-step's sums), the imputation, and the M-step from the sums.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/boundary.hpp"
#include "missing/engine.hpp"
#include "vmath/lanes.hpp"

namespace mvmix {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The sums of one pattern's rows (positions first .. first + count - 1) under one component,
// continued from their values in s (p reals) and sc (upper triangle of p x p, column-major): with
// d = h - a, s += w d and sc(r,c) += (d_r d_c) w, rows in order; returns the rows' weight sum.
// P > 0 fixes the order at compile time (the loops unrolled); P = 0 takes p from the argument and
// uses scratch (p reals) for the deviations.
template <int P>
double sum_rows(index_t first, index_t count, index_t n, std::int32_t p_, const double* h, const double* a,
                const double* w, double* s, double* sc, double* scratch) {
    constexpr int kMax = P > 0 ? P : 1;
    const std::size_t p = P > 0 ? static_cast<std::size_t>(P) : static_cast<std::size_t>(p_);
    // With the order fixed the sums are carried in local arrays (kept in registers), else in place.
    double local_s[kMax], local_sc[kMax * kMax], local_d[kMax];
    double* ls = P > 0 ? local_s : s;
    double* lsc = P > 0 ? local_sc : sc;
    double* d = P > 0 ? local_d : scratch;
    if constexpr (P > 0)
        for (std::size_t c = 0; c < p; ++c) {
            ls[c] = s[c];
            for (std::size_t r = 0; r <= c; ++r) lsc[r + c * p] = sc[r + c * p];
        }
    double wp = 0.0;
    for (index_t j = first; j < first + count; ++j) {
        const double wj = w[j];
        wp = wp + wj;
        for (std::size_t c = 0; c < p; ++c)
            d[c] = h[static_cast<std::size_t>(j) + c * static_cast<std::size_t>(n)] - a[c];
        for (std::size_t c = 0; c < p; ++c) {
            ls[c] = ls[c] + wj * d[c];
            for (std::size_t r = 0; r <= c; ++r) lsc[r + c * p] = lsc[r + c * p] + (d[r] * d[c]) * wj;
        }
    }
    if constexpr (P > 0)
        for (std::size_t c = 0; c < p; ++c) {
            s[c] = ls[c];
            for (std::size_t r = 0; r <= c; ++r) sc[r + c * p] = lsc[r + c * p];
        }
    return wp;
}

// Squared Mahalanobis distances of len rows of a pattern (their q observed columns start at
// z[obs[b] * n], 0-based) from mean m (q values), r = x_o - m. Up to kFixedOrders observed
// coordinates (Q = q fixed at compile time): u = L^-1 r from the inverse factor li, u_a =
// sum_{b <= a} li(a,b) r_b from +0.0. Beyond (Q = 0): forward substitution with the factor l and the
// reciprocals rd of its diagonal, u_a = (r_a - sum_{b < a} l(a,b) u_b) rd_a in order b = 1, 2, ...,
// with rr (q len reals) as scratch. Then d = sum_a u_a^2 from +0.0.
template <int Q>
void distances(index_t len, index_t n, std::size_t q_, const double* z, const std::int32_t* obs, const double* m,
               const double* l, const double* li, const double* rd, double* dist, double* rr) {
    const std::size_t q = Q > 0 ? static_cast<std::size_t>(Q) : q_;
    if constexpr (Q > 0) {
        const double* col[Q];
        for (std::size_t b = 0; b < q; ++b) col[b] = z + static_cast<index_t>(obs[b]) * n;
        double w[Q * Q], mm[Q];
        for (std::size_t e = 0; e < q * q; ++e) w[e] = li[e];
        for (std::size_t b = 0; b < q; ++b) mm[b] = m[b];
        for (index_t j = 0; j < len; ++j) {
            double r[Q];
            for (std::size_t b = 0; b < q; ++b) r[b] = col[b][j] - mm[b];
            double d = 0.0;
            for (std::size_t a = 0; a < q; ++a) {
                double u = 0.0;
                for (std::size_t b = 0; b <= a; ++b) u = u + w[a + b * q] * r[b];
                d = d + u * u;
            }
            dist[j] = d;
        }
    } else {
        for (index_t j = 0; j < len; ++j) dist[j] = 0.0;
        for (std::size_t a = 0; a < q; ++a) {
            const double* za = z + static_cast<index_t>(obs[a]) * n;
            double* ua = rr + static_cast<index_t>(a) * len;
            for (index_t j = 0; j < len; ++j) ua[j] = za[j] - m[a];
            for (std::size_t b = 0; b < a; ++b) {
                const double lab = l[a + b * q];
                const double* ub = rr + static_cast<index_t>(b) * len;
                for (index_t j = 0; j < len; ++j) ua[j] = ua[j] - lab * ub[j];
            }
            for (index_t j = 0; j < len; ++j) {
                ua[j] = ua[j] * rd[a];
                dist[j] = dist[j] + ua[j] * ua[j];
            }
        }
    }
}

using Distances = void (*)(index_t, index_t, std::size_t, const double*, const std::int32_t*, const double*,
                           const double*, const double*, const double*, double*, double*);

Distances distances_for(std::size_t q) {
    switch (q) {
        case 1: return distances<1>;
        case 2: return distances<2>;
        case 3: return distances<3>;
        case 4: return distances<4>;
        case 5: return distances<5>;
        case 6: return distances<6>;
        case 7: return distances<7>;
        case 8: return distances<8>;
        case 9: return distances<9>;
        case 10: return distances<10>;
        case 11: return distances<11>;
        case 12: return distances<12>;
        default: return distances<0>;
    }
}

using SumRows = double (*)(index_t, index_t, index_t, std::int32_t, const double*, const double*, const double*,
                           double*, double*, double*);

SumRows sum_rows_for(std::int32_t p) {
    switch (p) {
        case 1: return sum_rows<1>;
        case 2: return sum_rows<2>;
        case 3: return sum_rows<3>;
        case 4: return sum_rows<4>;
        case 5: return sum_rows<5>;
        case 6: return sum_rows<6>;
        case 7: return sum_rows<7>;
        case 8: return sum_rows<8>;
        case 9: return sum_rows<9>;
        case 10: return sum_rows<10>;
        case 11: return sum_rows<11>;
        case 12: return sum_rows<12>;
        default: return sum_rows<0>;
    }
}

}  // namespace

double HoleEngine::e_step(const double* mu_, const double* prop, bool sums) {
    const index_t n = d_.n, g = g_, p = d_.p;
    const std::size_t pp = static_cast<std::size_t>(p);
    const Matrix<const double> mu(mu_, g, p);
    for (index_t k = 0; k < g; ++k)
        logprop_[static_cast<std::size_t>(k)] = prop[k] > 0.0 ? std::log(prop[k]) : -kInf;
    if (sums) {
        std::fill(sums_.begin(), sums_.end(), 0.0);
        std::fill(scatter_.begin(), scatter_.end(), 0.0);
        std::fill(wsum_.begin(), wsum_.end(), 0.0);
        for (index_t k = 1; k <= g; ++k)
            for (std::size_t r = 0; r < pp; ++r)
                means_[r + static_cast<std::size_t>(k - 1) * pp] = mu(k, static_cast<index_t>(r) + 1);
    }
    for (std::size_t t = 0; t < d_.patterns.size(); ++t) {
        factor_pattern(t);
        pattern_densities(t, mu_);
        posteriors(d_.patterns[t].first, d_.patterns[t].count, prop);
        if (sums) pattern_sums(t, mu_);
    }
    double loglik = 0.0;
    for (index_t i = 0; i < n; ++i) {
        const index_t at = d_.pos[static_cast<std::size_t>(i)];
        loglik = loglik + d_.w[static_cast<std::size_t>(at)] * logdens_[static_cast<std::size_t>(at)];
    }
    return loglik;
}

void HoleEngine::pattern_densities(std::size_t t, const double* mu_) {
    const index_t n = d_.n, g = g_, p = d_.p;
    const Matrix<const double> mu(mu_, g, p);
    const double* z = d_.z.data();
    const HolePattern& pat = d_.patterns[t];
    const index_t cnt = pat.count, first = pat.first;
    const std::size_t q = pat.obs.size();
    const double qlog = static_cast<double>(q) * log_two_pi_;
    const Distances distance = distances_for(q);
    for (index_t k = 1; k <= g; ++k) {
        const index_t s = sets_ == 1 ? 0 : k - 1;
        const Block bl = block(t, s);
        const double* l = l_.data() + bl.l;
        const double* li = li_.data() + bl.l;
        const double* rd = rd_.data() + bl.d;
        const double ld = logdet_[static_cast<std::size_t>(s)];
        double* m = u_.data();
        for (std::size_t b = 0; b < q; ++b) m[b] = mu(k, pat.obs[b] + 1);
        // The rows of a chunk side by side (a chunk's work stays in the first-level cache).
        for (index_t c0 = 0; c0 < cnt; c0 += kChunk) {
            const index_t len = std::min(kChunk, cnt - c0);
            double* dist = dist_.data();
            distance(len, n, q, z + first + c0, pat.obs.data(), m, l, li, rd, dist, u_.data() + p);
            double* lf = lf_.data() + first + c0 + (k - 1) * n;
            for (index_t j = 0; j < len; ++j) lf[j] = -0.5 * ((ld + dist[j]) + qlog);
        }
    }
}

void HoleEngine::pattern_sums(std::size_t t, const double* mu_) {
    const index_t n = d_.n, g = g_, p = d_.p;
    const std::size_t pp = static_cast<std::size_t>(p);
    const HolePattern& pat = d_.patterns[t];
    const index_t cnt = pat.count, first = pat.first;
    const std::size_t mq = pat.mis.size();
    const SumRows sum = sum_rows_for(d_.p);
    // The M-step's sums of the pattern, while its blocks are at hand: per component about the
    // previous mean a, the rows' sums, then the pattern's weight times its conditional
    // covariance.
    for (index_t k = 1; k <= g; ++k) {
        if (mq > 0) complete_pattern(t, k, mu_);
        const std::size_t kk = static_cast<std::size_t>(k - 1);
        double* s = sums_.data() + kk * pp;
        double* sc = scatter_.data() + kk * pp * pp;
        const double wp = sum(first, cnt, n, p, h_.data(), means_.data() + kk * pp, tau_.data() + (k - 1) * n, s,
                              sc, scratch_.data());
        wsum_[kk] = wsum_[kk] + wp;
        if (mq == 0) continue;
        const double* cm = c_.data() + block(t, sets_ == 1 ? 0 : k - 1).c;
        for (std::size_t e2 = 0; e2 < mq; ++e2)
            for (std::size_t e1 = 0; e1 <= e2; ++e1) {
                const std::size_t r = static_cast<std::size_t>(pat.mis[e1]),
                                  c = static_cast<std::size_t>(pat.mis[e2]);
                sc[r + c * pp] = sc[r + c * pp] + wp * cm[e1 + e2 * mq];
            }
    }
}

void HoleEngine::posteriors(index_t first, index_t count, const double* prop) {
    // Log-sum-exp over the components of positive proportion, kChunk rows at a time: the shifted
    // terms of every component (-inf for a component of proportion 0, and for every component of a
    // row whose terms are all -inf), their exponentials and the logarithms of the rows' sums over
    // arrays (lane_math: the C library's bits; exp(0) = 1 exactly for the largest term).
    const index_t n = d_.n, g = g_;
    const double* logprop = logprop_.data();
    const LaneMath& lm = lane_math();
    double* ex = ex_.data();
    double* top = top_.data();
    double* sum = rowsum_.data();
    for (index_t c0 = first; c0 < first + count; c0 += kChunk) {
        const index_t len = std::min(kChunk, first + count - c0);
        for (index_t j = 0; j < len; ++j) {
            double t = -kInf;
            for (index_t k = 0; k < g; ++k)
                if (prop[k] > 0.0) {
                    const double v = logprop[k] + lf_[static_cast<std::size_t>(c0 + j + k * n)];
                    if (v > t) t = v;
                }
            top[j] = t;
        }
        for (index_t k = 0; k < g; ++k) {
            double* e = ex + k * kChunk;
            const double* lf = lf_.data() + c0 + k * n;
            for (index_t j = 0; j < len; ++j)
                e[j] = prop[k] > 0.0 && top[j] > -kInf ? (logprop[k] + lf[j]) - top[j] : -kInf;
        }
        for (index_t k = 0; k < g; ++k) lm.exp(ex + k * kChunk, ex + k * kChunk, len);
        for (index_t j = 0; j < len; ++j) {
            double s = 0.0;
            for (index_t k = 0; k < g; ++k) s = s + ex[j + k * kChunk];
            sum[j] = s;
        }
        lm.log(sum, ex_log_.data(), len);
        for (index_t j = 0; j < len; ++j) {
            const index_t row = c0 + j;
            const double wj = d_.w[static_cast<std::size_t>(row)];
            if (!(top[j] > -kInf)) {
                for (index_t k = 0; k < g; ++k) tau_[static_cast<std::size_t>(row + k * n)] = 0.0;
                logdens_[static_cast<std::size_t>(row)] = -kInf;
                continue;
            }
            const double scale = wj / sum[j];
            for (index_t k = 0; k < g; ++k)
                tau_[static_cast<std::size_t>(row + k * n)] = ex[j + k * kChunk] * scale;
            logdens_[static_cast<std::size_t>(row)] = top[j] + ex_log_[static_cast<std::size_t>(j)];
        }
    }
}

void HoleEngine::complete_pattern(std::size_t t, index_t k, const double* mu_) {
    const index_t n = d_.n;
    const Matrix<const double> mu(mu_, g_, d_.p);
    const double* z = d_.z.data();
    const HolePattern& pat = d_.patterns[t];
    const std::size_t q = pat.obs.size(), m = pat.mis.size();
    const index_t cnt = pat.count, first = pat.first;
    const double* bm = b_.data() + block(t, sets_ == 1 ? 0 : k - 1).b;
    for (std::size_t e = 0; e < m; ++e) {
        double* he = h_.data() + first + static_cast<index_t>(pat.mis[e]) * n;
        for (index_t j = 0; j < cnt; ++j) he[j] = 0.0;
        for (std::size_t a = 0; a < q; ++a) {
            const double bea = bm[e + a * m];
            const double* za = z + first + static_cast<index_t>(pat.obs[a]) * n;
            const double ma = mu(k, pat.obs[a] + 1);
            for (index_t j = 0; j < cnt; ++j) he[j] = he[j] + bea * (za[j] - ma);
        }
        const double me = mu(k, pat.mis[e] + 1);
        for (index_t j = 0; j < cnt; ++j) he[j] = me + he[j];
    }
}

void HoleEngine::impute(const double* mu, double* out) {
    const index_t n = d_.n;
    for (std::size_t t = 0; t < d_.patterns.size(); ++t) {
        const HolePattern& pat = d_.patterns[t];
        if (pat.mis.empty()) continue;
        factor_pattern(t);
        for (std::int32_t c : pat.mis)
            for (index_t at = pat.first; at < pat.first + pat.count; ++at) out[at + c * n] = 0.0;
        for (index_t k = 1; k <= g_; ++k) {
            complete_pattern(t, k, mu);
            for (std::int32_t c : pat.mis)
                for (index_t at = pat.first; at < pat.first + pat.count; ++at) {
                    const std::size_t cell = static_cast<std::size_t>(at + c * n);
                    out[cell] = out[cell] + tau_[static_cast<std::size_t>(at + (k - 1) * n)] * h_[cell];
                }
        }
    }
}

std::int32_t HoleEngine::m_step(double* mu_, double* sigma_, double* prop, double reg, const double* reg_each,
                                std::int32_t& component) {
    const index_t g = g_;
    const std::int32_t p = d_.p;
    const Matrix<double> mu(mu_, g, p);
    const Cube<double> sigma(sigma_, g, p);
    component = 0;
    const std::size_t pp = static_cast<std::size_t>(p);
    // A component without weight ends the step before anything is written.
    for (index_t k = 1; k <= g; ++k)
        if (wsum_[static_cast<std::size_t>(k - 1)] == 0.0) {
            component = static_cast<std::int32_t>(k);
            return MVMIX_ERR_EMPTY_COMPONENT;
        }
    for (index_t k = 1; k <= g; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k - 1);
        const double total = wsum_[kk];
        const double* s = sums_.data() + kk * pp;
        const double* sc = scatter_.data() + kk * pp * pp;
        for (std::size_t c = 0; c < pp; ++c)
            for (std::size_t r = 0; r <= c; ++r) {
                const double centred = sc[r + c * pp] - (s[r] * s[c]) / total;
                const double v = centred / total;
                sigma(k, static_cast<index_t>(r) + 1, static_cast<index_t>(c) + 1) = v;
                sigma(k, static_cast<index_t>(c) + 1, static_cast<index_t>(r) + 1) = v;
            }
        for (std::size_t c = 0; c < pp; ++c)
            mu(k, static_cast<index_t>(c) + 1) = means_[c + kk * pp] + s[c] / total;
    }
    for (index_t k = 0; k < g; ++k) prop[k] = wsum_[static_cast<std::size_t>(k)] / d_.total_weight;
    if (family_step(ncov_)) {
        // The floor goes into each component's matrix before the model is formed, as in the M-step
        // of complete rows, so that the model's matrices keep its form.
        for (index_t k = 1; k <= g; ++k)
            for (index_t c = 1; c <= p; ++c) {
                const double floor = reg_each ? reg_each[c - 1] : reg;
                if (floor > 0.0) sigma(k, c, c) = sigma(k, c, c) + floor;
            }
        return FamilyStep::structure(&family_, sigma, wsum_.data(), d_.total_weight);
    }
    if (structure_ == 1 || structure_ == 3) {
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= c; ++r) {
                double v = 0.0;
                for (index_t k = 1; k <= g; ++k) v = v + wsum_[static_cast<std::size_t>(k - 1)] * sigma(k, r, c);
                v = v / d_.total_weight;
                for (index_t k = 1; k <= g; ++k) {
                    sigma(k, r, c) = v;
                    sigma(k, c, r) = v;
                }
            }
    }
    for (index_t k = 1; k <= g; ++k)
        for (index_t c = 1; c <= p; ++c) {
            if (structure_ == 3 || structure_ == 4)
                for (index_t r = 1; r <= p; ++r)
                    if (r != c) sigma(k, r, c) = 0.0;
            const double floor = reg_each ? reg_each[c - 1] : reg;
            if (floor > 0.0) sigma(k, c, c) = sigma(k, c, c) + floor;
        }
    return 0;
}

}  // namespace mvmix
