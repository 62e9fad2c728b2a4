#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/boundary.hpp"
#include "missing/engine.hpp"

namespace mvmix {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// pi rounded to single precision, twice (exact): the value of the E-step of complete rows.
constexpr double kTwoPiSingle = 6.2831854820251465;
// A Cholesky pivot at or below this fraction of its diagonal element means a block that is singular
// to working precision (the variable is, to 12 digits, a linear function of the earlier ones).
constexpr double kPivotFloor = 1e-12;
// Rows of a pattern whose forward substitutions run side by side.
constexpr index_t kChunk = 256;
// Orders up to which the kernels are fixed at compile time; up to it the E-step uses L^-1.
constexpr std::size_t kFixedOrders = 12;

// Lower Cholesky factor of the q x q block of sigma(k,.,.) on columns idx into l (column-major, q x
// q, only a >= b written): false when a pivot is not above kPivotFloor times its diagonal.
bool factor_block(const Cube<const double>& s, index_t k, const std::vector<std::int32_t>& idx, double* l,
                  double& logdet) {
    const std::size_t q = idx.size();
    double half = 0.0;
    for (std::size_t b = 0; b < q; ++b) {
        const index_t cb = idx[b] + 1;
        const double diag = s(k, cb, cb);
        double v = diag;
        for (std::size_t t = 0; t < b; ++t) v = v - l[b + t * q] * l[b + t * q];
        if (!(v > kPivotFloor * diag) || !std::isfinite(v)) return false;
        const double root = std::sqrt(v);
        l[b + b * q] = root;
        half = half + std::log(root);
        for (std::size_t a = b + 1; a < q; ++a) {
            double u = s(k, idx[a] + 1, cb);
            for (std::size_t t = 0; t < b; ++t) u = u - l[a + t * q] * l[b + t * q];
            l[a + b * q] = u / root;
        }
    }
    logdet = 2.0 * half;
    return true;
}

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
    double wp = 0.0;
    if constexpr (P > 0) {
        double ls[kMax], lsc[kMax * kMax], d[kMax];
        for (std::size_t c = 0; c < p; ++c) {
            ls[c] = s[c];
            for (std::size_t r = 0; r <= c; ++r) lsc[r + c * p] = sc[r + c * p];
        }
        for (index_t j = first; j < first + count; ++j) {
            const double wj = w[j];
            wp = wp + wj;
            for (std::size_t c = 0; c < p; ++c) d[c] = h[static_cast<std::size_t>(j) + c * static_cast<std::size_t>(n)] - a[c];
            for (std::size_t c = 0; c < p; ++c) {
                ls[c] = ls[c] + wj * d[c];
                for (std::size_t r = 0; r <= c; ++r) lsc[r + c * p] = lsc[r + c * p] + (d[r] * d[c]) * wj;
            }
        }
        for (std::size_t c = 0; c < p; ++c) {
            s[c] = ls[c];
            for (std::size_t r = 0; r <= c; ++r) sc[r + c * p] = lsc[r + c * p];
        }
    } else {
        double* d = scratch;
        for (index_t j = first; j < first + count; ++j) {
            const double wj = w[j];
            wp = wp + wj;
            for (std::size_t c = 0; c < p; ++c) d[c] = h[static_cast<std::size_t>(j) + c * static_cast<std::size_t>(n)] - a[c];
            for (std::size_t c = 0; c < p; ++c) {
                s[c] = s[c] + wj * d[c];
                for (std::size_t r = 0; r <= c; ++r) sc[r + c * p] = sc[r + c * p] + (d[r] * d[c]) * wj;
            }
        }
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

std::int32_t group_rows(index_t n, std::int32_t p, const double* x_, const double* wt, bool check_columns,
                        HoleData& d, std::int32_t& row, std::int32_t& column) {
    row = column = 0;
    const Matrix<const double> x(x_, n, p);
    d = HoleData{};
    d.n = n;
    d.p = p;
    for (index_t k = 1; k <= p; ++k)
        for (index_t j = 1; j <= n; ++j)
            if (std::isinf(x(j, k))) {
                row = static_cast<std::int32_t>(j);
                column = static_cast<std::int32_t>(k);
                return kHolesNonfinite;
            }
    // Pattern of every row, numbered in order of first appearance.
    std::vector<std::int32_t> id(static_cast<std::size_t>(n));
    std::unordered_map<std::string, std::int32_t> seen;
    std::string key(static_cast<std::size_t>(p), '0');
    std::vector<index_t> size;
    for (index_t j = 1; j <= n; ++j) {
        std::int32_t observed = 0;
        for (index_t k = 1; k <= p; ++k) {
            const bool hole = std::isnan(x(j, k));
            key[static_cast<std::size_t>(k - 1)] = hole ? '1' : '0';
            if (hole) ++d.counts.missing_cells;
            else ++observed;
        }
        if (observed == 0) {
            row = static_cast<std::int32_t>(j);
            return kHolesEmptyRow;
        }
        if (observed < p) ++d.counts.missing_rows;
        auto [it, fresh] = seen.try_emplace(key, static_cast<std::int32_t>(size.size()));
        if (fresh) {
            size.push_back(0);
            HolePattern pat;
            for (std::int32_t k = 0; k < p; ++k) (key[static_cast<std::size_t>(k)] == '1' ? pat.mis : pat.obs).push_back(k);
            d.patterns.push_back(std::move(pat));
        }
        id[static_cast<std::size_t>(j - 1)] = it->second;
        ++size[static_cast<std::size_t>(it->second)];
    }
    d.counts.patterns = static_cast<std::int64_t>(d.patterns.size());
    index_t first = 0;
    for (std::size_t t = 0; t < d.patterns.size(); ++t) {
        d.patterns[t].first = first;
        d.patterns[t].count = size[t];
        first += size[t];
    }
    d.row.assign(static_cast<std::size_t>(n), 0);
    d.pos.assign(static_cast<std::size_t>(n), 0);
    std::vector<index_t> next(d.patterns.size());
    for (std::size_t t = 0; t < d.patterns.size(); ++t) next[t] = d.patterns[t].first;
    for (index_t j = 0; j < n; ++j) {
        const index_t at = next[static_cast<std::size_t>(id[static_cast<std::size_t>(j)])]++;
        d.row[static_cast<std::size_t>(at)] = j;
        d.pos[static_cast<std::size_t>(j)] = at;
    }
    d.z.assign(extent(n, p), 0.0);
    d.w.assign(extent(n), 1.0);
    for (index_t k = 0; k < p; ++k)
        for (index_t at = 0; at < n; ++at)
            d.z[static_cast<std::size_t>(at + k * n)] = x_[d.row[static_cast<std::size_t>(at)] + k * n];
    if (wt)
        for (index_t at = 0; at < n; ++at) d.w[static_cast<std::size_t>(at)] = wt[d.row[static_cast<std::size_t>(at)]];
    d.total_weight = 0.0;
    for (index_t j = 0; j < n; ++j) d.total_weight = d.total_weight + (wt ? wt[j] : 1.0);
    if (!check_columns) return kHolesOk;
    for (index_t k = 1; k <= p; ++k) {
        bool any = false, distinct = false;
        double first_value = 0.0;
        for (index_t j = 1; j <= n && !distinct; ++j) {
            if ((wt && !(wt[j - 1] > 0.0)) || std::isnan(x(j, k))) continue;
            if (!any) {
                any = true;
                first_value = x(j, k);
            } else if (x(j, k) != first_value) {
                distinct = true;
            }
        }
        if (!any || !distinct) {
            column = static_cast<std::int32_t>(k);
            return any ? kHolesConstantColumn : kHolesEmptyColumn;
        }
    }
    return kHolesOk;
}

HoleEngine::HoleEngine(const HoleData& d, index_t g, std::int32_t ncov)
    : d_(d), g_(g), ncov_(ncov), sets_(ncov == 1 || ncov == 3 ? 1 : g), log_two_pi_(std::log(kTwoPiSingle)) {
    const index_t n = d.n, p = d.p;
    std::size_t widest_l = 0, widest_b = 0, widest_c = 0, widest_r = 0;
    for (const HolePattern& pat : d.patterns) {
        const std::size_t q = pat.obs.size(), m = pat.mis.size();
        widest_l = std::max(widest_l, q * q);
        widest_b = std::max(widest_b, m * q);
        widest_c = std::max(widest_c, m * m);
        widest_r = std::max(widest_r, q);
    }
    l_.assign(extent(static_cast<std::int64_t>(widest_l), sets_), 0.0);
    li_.assign(l_.size(), 0.0);
    rd_.assign(extent(static_cast<std::int64_t>(widest_r), sets_), 0.0);
    b_.assign(extent(static_cast<std::int64_t>(widest_b), sets_), 0.0);
    c_.assign(extent(static_cast<std::int64_t>(widest_c), sets_), 0.0);
    logdet_.assign(extent(sets_), 0.0);
    factored_.assign(extent(g, p, p), 0.0);
    full_.assign(extent(sets_, p, p), 0.0);
    chol_work_.assign(extent(p, p), 0.0);
    rot_.assign(extent(p), 0.0);
    all_.resize(static_cast<std::size_t>(p));
    for (std::int32_t k = 0; k < p; ++k) all_[static_cast<std::size_t>(k)] = k;
    lf_.assign(extent(n, g), 0.0);
    tau_.assign(extent(n, g), 0.0);
    logdens_.assign(extent(n), 0.0);
    u_.assign(extent_sum(extent(kChunk, p), extent(p)), 0.0);
    dist_.assign(extent(kChunk), 0.0);
    h_ = d.z;
    work_.assign(extent(p, p), 0.0);
    sums_.assign(extent(g, p), 0.0);
    means_.assign(extent(g, p), 0.0);
    scatter_.assign(extent(g, p, p), 0.0);
    logprop_.assign(extent(g), 0.0);
    scratch_.assign(extent(p), 0.0);
    wsum_.assign(extent(g), 0.0);
}

HoleEngine::Block HoleEngine::block(std::size_t t, index_t s) const {
    const std::size_t q = d_.patterns[t].obs.size(), m = d_.patterns[t].mis.size(), u = static_cast<std::size_t>(s);
    return Block{u * q * q, u * m * q, u * m * m, u * q};
}

void HoleEngine::factor_pattern(std::size_t t) {
    const index_t p = d_.p;
    const std::size_t pp = static_cast<std::size_t>(p);
    const Cube<const double> sigma(factored_.data(), g_, p);
    const HolePattern& pat = d_.patterns[t];
    const std::size_t q = pat.obs.size(), m = pat.mis.size();
    for (index_t s = 0; s < sets_; ++s) {
        const Block bl = block(t, s);
        double* l = l_.data() + bl.l;
        // The factor of the observed block from the whole matrix's factor F: deleting coordinate c
        // (the highest first) leaves the rows and columns before it as they are and adds f f' to the
        // block of the observed coordinates after it, f their column-c entries of F, by a rank-one
        // update of that block's factor (plane rotations in coordinate order).
        double* w = chol_work_.data();
        const double* full = full_.data() + static_cast<std::size_t>(s) * pp * pp;
        std::copy(full, full + pp * pp, w);
        double* f = rot_.data();
        for (std::size_t e = m; e-- > 0;) {
            const std::size_t c = static_cast<std::size_t>(pat.mis[e]);
            const std::size_t from = static_cast<std::size_t>(std::upper_bound(pat.obs.begin(), pat.obs.end(), pat.mis[e]) - pat.obs.begin());
            for (std::size_t a = from; a < q; ++a) f[a] = w[static_cast<std::size_t>(pat.obs[a]) + c * pp];
            for (std::size_t a = from; a < q; ++a) {
                const std::size_t i = static_cast<std::size_t>(pat.obs[a]);
                const double lii = w[i + i * pp];
                const double r = std::sqrt(lii * lii + f[a] * f[a]);
                const double cs = r / lii, sn = f[a] / lii;
                w[i + i * pp] = r;
                for (std::size_t b = a + 1; b < q; ++b) {
                    const std::size_t j = static_cast<std::size_t>(pat.obs[b]);
                    const double v = (w[j + i * pp] + sn * f[b]) / cs;
                    w[j + i * pp] = v;
                    f[b] = cs * f[b] - sn * v;
                }
            }
        }
        double half = 0.0;
        double* rd = rd_.data() + bl.d;
        for (std::size_t b = 0; b < q; ++b) {
            const std::size_t cb = static_cast<std::size_t>(pat.obs[b]);
            for (std::size_t a = b; a < q; ++a) l[a + b * q] = w[static_cast<std::size_t>(pat.obs[a]) + cb * pp];
            rd[b] = 1.0 / l[b + b * q];
            half = half + std::log(l[b + b * q]);
        }
        logdet_[static_cast<std::size_t>(s)] = 2.0 * half;
        if (q <= kFixedOrders) {
            // L^-1, column by column: L^-1(a,b) = -(sum_{b <= h < a} L(a,h) L^-1(h,b)) rd_a.
            double* li = li_.data() + bl.l;
            for (std::size_t b = 0; b < q; ++b) {
                li[b + b * q] = rd[b];
                for (std::size_t a = b + 1; a < q; ++a) {
                    double u = 0.0;
                    for (std::size_t h = b; h < a; ++h) u = u + l[a + h * q] * li[h + b * q];
                    li[a + b * q] = -u * rd[a];
                }
            }
        }
        if (m == 0) continue;
        // V = L^-1 S_om (q x m, in work), then B = V' L^-1 (m x q) and C = S_mm - V'V.
        double* v = work_.data();
        for (std::size_t e = 0; e < m; ++e)
            for (std::size_t a = 0; a < q; ++a) {
                double u = sigma(s + 1, pat.obs[a] + 1, pat.mis[e] + 1);
                for (std::size_t h = 0; h < a; ++h) u = u - l[a + h * q] * v[h + e * q];
                v[a + e * q] = u * rd[a];
            }
        double* bm = b_.data() + bl.b;  // B(e,a) at e + a m
        for (std::size_t e = 0; e < m; ++e)
            for (std::size_t a = q; a-- > 0;) {
                // Row e of B solves L' B(e,.)' = V(.,e), from the last coordinate back.
                double u = v[a + e * q];
                for (std::size_t h = a + 1; h < q; ++h) u = u - l[h + a * q] * bm[e + h * m];
                bm[e + a * m] = u * rd[a];
            }
        double* cm = c_.data() + bl.c;
        for (std::size_t e2 = 0; e2 < m; ++e2)
            for (std::size_t e1 = 0; e1 <= e2; ++e1) {
                double inner = 0.0;
                for (std::size_t a = 0; a < q; ++a) inner = inner + v[a + e1 * q] * v[a + e2 * q];
                const double cv = sigma(s + 1, pat.mis[e1] + 1, pat.mis[e2] + 1) - inner;
                cm[e1 + e2 * m] = cv;
                cm[e2 + e1 * m] = cv;
            }
    }
}

index_t HoleEngine::factorise(const double* sigma) {
    std::copy(sigma, sigma + factored_.size(), factored_.begin());
    const index_t p = d_.p;
    const std::size_t pp = static_cast<std::size_t>(p);
    const Cube<const double> s3(factored_.data(), g_, p);
    for (index_t s = 0; s < sets_; ++s) {
        double ld = 0.0;
        if (!factor_block(s3, s + 1, all_, full_.data() + static_cast<std::size_t>(s) * pp * pp, ld)) return s + 1;
    }
    return 0;
}

double HoleEngine::e_step(const double* mu_, const double* prop, bool sums) {
    const index_t n = d_.n, g = g_, p = d_.p;
    const std::size_t pp = static_cast<std::size_t>(p);
    const Matrix<const double> mu(mu_, g, p);
    const double* z = d_.z.data();
    for (index_t k = 0; k < g; ++k) logprop_[static_cast<std::size_t>(k)] = prop[k] > 0.0 ? std::log(prop[k]) : -kInf;
    if (sums) {
        std::fill(sums_.begin(), sums_.end(), 0.0);
        std::fill(scatter_.begin(), scatter_.end(), 0.0);
        std::fill(wsum_.begin(), wsum_.end(), 0.0);
        for (index_t k = 1; k <= g; ++k)
            for (std::size_t r = 0; r < pp; ++r) means_[r + static_cast<std::size_t>(k - 1) * pp] = mu(k, static_cast<index_t>(r) + 1);
    }
    const SumRows sum = sum_rows_for(d_.p);
    for (std::size_t t = 0; t < d_.patterns.size(); ++t) {
        factor_pattern(t);
        const HolePattern& pat = d_.patterns[t];
        const index_t cnt = pat.count, first = pat.first;
        const std::size_t q = pat.obs.size(), mq = pat.mis.size();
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
        posteriors(first, cnt, prop);
        if (!sums) continue;
        // The M-step's sums of the pattern, while its blocks are at hand: per component about the
        // previous mean a, the rows' sums, then the pattern's weight times its conditional
        // covariance.
        for (index_t k = 1; k <= g; ++k) {
            if (mq > 0) complete_pattern(t, k, mu_);
            const std::size_t kk = static_cast<std::size_t>(k - 1);
            double* s = sums_.data() + kk * pp;
            double* sc = scatter_.data() + kk * pp * pp;
            const double wp = sum(first, cnt, n, p, h_.data(), means_.data() + kk * pp, tau_.data() + (k - 1) * n, s, sc,
                                  scratch_.data());
            wsum_[kk] = wsum_[kk] + wp;
            if (mq == 0) continue;
            const double* cm = c_.data() + block(t, sets_ == 1 ? 0 : k - 1).c;
            for (std::size_t e2 = 0; e2 < mq; ++e2)
                for (std::size_t e1 = 0; e1 <= e2; ++e1) {
                    const std::size_t r = static_cast<std::size_t>(pat.mis[e1]), c = static_cast<std::size_t>(pat.mis[e2]);
                    sc[r + c * pp] = sc[r + c * pp] + wp * cm[e1 + e2 * mq];
                }
        }
    }
    double loglik = 0.0;
    for (index_t i = 0; i < n; ++i) {
        const index_t at = d_.pos[static_cast<std::size_t>(i)];
        loglik = loglik + d_.w[static_cast<std::size_t>(at)] * logdens_[static_cast<std::size_t>(at)];
    }
    return loglik;
}

void HoleEngine::posteriors(index_t first, index_t count, const double* prop) {
    // Log-sum-exp over the components of positive proportion. The largest term gives exp(0) = 1
    // exactly, so its exponential is not called.
    const index_t n = d_.n, g = g_;
    const double* logprop = logprop_.data();
    for (index_t j = first; j < first + count; ++j) {
        double top = -kInf;
        for (index_t k = 0; k < g; ++k)
            if (prop[k] > 0.0) {
                const double v = logprop[k] + lf_[static_cast<std::size_t>(j + k * n)];
                if (v > top) top = v;
            }
        const double wj = d_.w[static_cast<std::size_t>(j)];
        if (!(top > -kInf)) {
            for (index_t k = 0; k < g; ++k) tau_[static_cast<std::size_t>(j + k * n)] = 0.0;
            logdens_[static_cast<std::size_t>(j)] = -kInf;
            continue;
        }
        double sum = 0.0;
        for (index_t k = 0; k < g; ++k) {
            double e = 0.0;
            if (prop[k] > 0.0) {
                const double shifted = (logprop[k] + lf_[static_cast<std::size_t>(j + k * n)]) - top;
                e = shifted == 0.0 ? 1.0 : std::exp(shifted);
            }
            tau_[static_cast<std::size_t>(j + k * n)] = e;
            sum = sum + e;
        }
        const double scale = wj / sum;
        for (index_t k = 0; k < g; ++k) {
            double& t = tau_[static_cast<std::size_t>(j + k * n)];
            t = t * scale;
        }
        logdens_[static_cast<std::size_t>(j)] = top + std::log(sum);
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
        for (std::size_t c = 0; c < pp; ++c) mu(k, static_cast<index_t>(c) + 1) = means_[c + kk * pp] + s[c] / total;
    }
    for (index_t k = 0; k < g; ++k) prop[k] = wsum_[static_cast<std::size_t>(k)] / d_.total_weight;
    if (ncov_ == 1 || ncov_ == 3) {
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
            if (ncov_ == 3 || ncov_ == 4)
                for (index_t r = 1; r <= p; ++r)
                    if (r != c) sigma(k, r, c) = 0.0;
            const double floor = reg_each ? reg_each[c - 1] : reg;
            if (floor > 0.0) sigma(k, c, c) = sigma(k, c, c) + floor;
        }
    return 0;
}

}  // namespace mvmix
