// The machinery of EM with holes, its factorisations: every matrix's Cholesky factor once per
// iteration, and from it, pattern by pattern, the factor of the observed block and the regression
// of the missing coordinates on the observed ones.
#include <algorithm>
#include <cmath>

#include "base/boundary.hpp"
#include "missing/engine.hpp"

namespace mvmix {

namespace {

// pi rounded to single precision, twice (exact): the value of the E-step of complete rows.
constexpr double kTwoPiSingle = 6.2831854820251465;
// A Cholesky pivot at or below this fraction of its diagonal element means a block that is singular
// to working precision (the variable is, to 12 digits, a linear function of the earlier ones).
constexpr double kPivotFloor = 1e-12;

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

}  // namespace

HoleEngine::HoleEngine(const HoleData& d, index_t g, std::int32_t ncov)
    : d_(d), g_(g), ncov_(ncov), structure_(family_step(ncov) ? 2 : steps_structure(ncov)),
      sets_(structure_ == 1 || structure_ == 3 ? 1 : g), log_two_pi_(std::log(kTwoPiSingle)) {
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
    ex_.assign(extent(kChunk, g), 0.0);
    top_.assign(extent(kChunk), 0.0);
    rowsum_.assign(extent(kChunk), 0.0);
    ex_log_.assign(extent(kChunk), 0.0);
    if (family_step(ncov)) family_.begin(ncov, p, g, kFinalFamilyControl);
}

void HoleEngine::begin(const family::IterationControl& control) {
    if (family_step(ncov_)) family_.begin(ncov_, d_.p, g_, control);
}

HoleEngine::Block HoleEngine::block(std::size_t t, index_t s) const {
    const std::size_t q = d_.patterns[t].obs.size(), m = d_.patterns[t].mis.size(),
                      u = static_cast<std::size_t>(s);
    return Block{u * q * q, u * m * q, u * m * m, u * q};
}

void HoleEngine::factor_pattern(std::size_t t) {
    const bool missing = !d_.patterns[t].mis.empty();
    for (index_t s = 0; s < sets_; ++s) {
        delete_missing(t, s);
        observed_factor(t, s);
        if (missing) regression(t, s);
    }
}

void HoleEngine::delete_missing(std::size_t t, index_t s) {
    const std::size_t pp = static_cast<std::size_t>(d_.p);
    const HolePattern& pat = d_.patterns[t];
    const std::size_t q = pat.obs.size(), m = pat.mis.size();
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
        const std::size_t from = static_cast<std::size_t>(
            std::upper_bound(pat.obs.begin(), pat.obs.end(), pat.mis[e]) - pat.obs.begin());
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
}

void HoleEngine::observed_factor(std::size_t t, index_t s) {
    const std::size_t pp = static_cast<std::size_t>(d_.p);
    const HolePattern& pat = d_.patterns[t];
    const std::size_t q = pat.obs.size();
    const Block bl = block(t, s);
    double* l = l_.data() + bl.l;
    const double* w = chol_work_.data();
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
}

void HoleEngine::regression(std::size_t t, index_t s) {
    const Cube<const double> sigma(factored_.data(), g_, d_.p);
    const HolePattern& pat = d_.patterns[t];
    const std::size_t q = pat.obs.size(), m = pat.mis.size();
    const Block bl = block(t, s);
    const double* l = l_.data() + bl.l;
    const double* rd = rd_.data() + bl.d;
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

}  // namespace mvmix
