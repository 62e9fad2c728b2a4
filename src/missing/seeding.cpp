// The starts of the fit with holes: the scales of the columns, the rows the starts are fitted on,
// the D^2 groupings, their estimates and the short EM of each start.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/boundary.hpp"
#include "base/random.hpp"
#include "missing/fit_parts.hpp"

namespace mvmix::holes {

namespace {

// Start parameters from a grouping of the m rows of xs(m,p) (label 1..g): means of each group's
// observed cells (the column's mean when the group has none), one pooled covariance matrix of the
// rows with holes at their group's means, divided by the total weight, diagonal under the diagonal
// models (3, 4 and EII, VII, VEI, EVI); the first M-step gives it the model's form. False when a
// group has no weight.
bool grouping_estimates(index_t m, std::int32_t p, index_t g, std::int32_t ncov, const double* xs,
                        const double* ws, const std::int32_t* label, const std::vector<double>& mean,
                        Params& par) {
    par.resize(g, p);
    std::vector<double> gw(static_cast<std::size_t>(g), 0.0);
    double total = 0.0;
    for (index_t j = 0; j < m; ++j) {
        total = total + ws[j];
        gw[static_cast<std::size_t>(label[j] - 1)] += ws[j];
    }
    for (index_t k = 0; k < g; ++k) {
        if (!(gw[static_cast<std::size_t>(k)] > 0.0)) return false;
        par.prop[static_cast<std::size_t>(k)] = gw[static_cast<std::size_t>(k)] / total;
    }
    Matrix<double> mu(par.mu.data(), g, p);
    std::vector<double> sx(static_cast<std::size_t>(g)), sw(static_cast<std::size_t>(g));
    for (index_t c = 0; c < p; ++c) {
        std::fill(sx.begin(), sx.end(), 0.0);
        std::fill(sw.begin(), sw.end(), 0.0);
        for (index_t j = 0; j < m; ++j) {
            const double v = xs[j + c * m];
            if (std::isnan(v) || !(ws[j] > 0.0)) continue;
            sw[static_cast<std::size_t>(label[j] - 1)] += ws[j];
            sx[static_cast<std::size_t>(label[j] - 1)] += ws[j] * v;
        }
        for (index_t k = 0; k < g; ++k)
            mu(k + 1, c + 1) = sw[static_cast<std::size_t>(k)] > 0.0
                                   ? sx[static_cast<std::size_t>(k)] / sw[static_cast<std::size_t>(k)]
                                   : mean[static_cast<std::size_t>(c)];
    }
    Cube<double> sigma(par.sigma.data(), g, p);
    for (index_t c = 1; c <= p; ++c)
        for (index_t r = 1; r <= c; ++r) {
            if (diagonal_model(ncov) && r != c) continue;
            double v = 0.0;
            for (index_t j = 0; j < m; ++j) {
                const index_t k = label[j];
                const double xr = xs[j + (r - 1) * m], xc = xs[j + (c - 1) * m];
                const double dr = std::isnan(xr) ? 0.0 : xr - mu(k, r);
                const double dc = std::isnan(xc) ? 0.0 : xc - mu(k, c);
                v = v + (dr * dc) * ws[j];
            }
            v = v / total;
            for (index_t k = 1; k <= g; ++k) {
                sigma(k, r, c) = v;
                sigma(k, c, r) = v;
            }
        }
    return true;
}

// D^2 seeding over ys(m,p) (standardised, holes at 0): label(m) receives the grouping.
void seed_grouping(index_t m, std::int32_t p, index_t g, const double* ys, const double* ws, Random& rng,
                   std::int32_t* label, std::vector<double>& nearest) {
    auto distance = [&](index_t j, index_t s) {
        double dd = 0.0;
        for (index_t k = 0; k < p; ++k) {
            const double v = ys[j + k * m] - ys[s + k * m];
            dd = dd + v * v;
        }
        return dd;
    };
    std::vector<index_t> seeds;
    seeds.push_back(rng.pick(m, [&](index_t j) { return ws[j]; }));
    nearest.assign(static_cast<std::size_t>(m), 0.0);
    for (index_t j = 0; j < m; ++j) nearest[static_cast<std::size_t>(j)] = distance(j, seeds[0]);
    for (index_t k = 1; k < g; ++k) {
        const index_t s = rng.pick(m, [&](index_t j) { return ws[j] * nearest[static_cast<std::size_t>(j)]; });
        seeds.push_back(s);
        for (index_t j = 0; j < m; ++j)
            nearest[static_cast<std::size_t>(j)] = std::min(nearest[static_cast<std::size_t>(j)], distance(j, s));
    }
    for (index_t j = 0; j < m; ++j) {
        index_t best = 0;
        double bd = distance(j, seeds[0]);
        for (index_t k = 1; k < g; ++k) {
            const double dd = distance(j, seeds[static_cast<std::size_t>(k)]);
            if (dd < bd) {
                bd = dd;
                best = k;
            }
        }
        label[j] = static_cast<std::int32_t>(best + 1);
    }
}

// The rows of the starts: their data (holes kept), the same standardised with holes at 0, their
// weights, and their grouping by pattern when they are a subsample.
struct StartRows {
    std::vector<index_t> pick;  // rows (0-based, ascending)
    std::vector<double> xs, ys, ws;
    HoleData d;
    bool sub = false;  // a subsample, grouped in d; else the starts use every row (the fit's d)
};

// The rows of pick copied into r's xs, ys and ws.
void take_rows(const HolesProblem& f, const std::vector<double>& mean, const std::vector<double>& sd,
               StartRows& r) {
    const index_t n = f.n, m = static_cast<index_t>(r.pick.size());
    const std::int32_t p = f.p;
    r.xs.assign(extent(m, p), 0.0);
    r.ys.assign(extent(m, p), 0.0);
    r.ws.assign(extent(m), 0.0);
    for (index_t j = 0; j < m; ++j) {
        const index_t i = r.pick[static_cast<std::size_t>(j)];
        r.ws[static_cast<std::size_t>(j)] = f.wt ? f.wt[i] : 1.0;
        for (index_t k = 0; k < p; ++k) {
            const double v = f.x[i + k * n];
            r.xs[static_cast<std::size_t>(j + k * m)] = v;
            r.ys[static_cast<std::size_t>(j + k * m)] =
                std::isnan(v) ? 0.0 : (v - mean[static_cast<std::size_t>(k)]) / sd[static_cast<std::size_t>(k)];
        }
    }
}

// All rows, or start_rows of them drawn by the seed, in row order; every row again when the
// subsample lost a column.
void choose_start_rows(const HolesProblem& f, const HolesOptions& o, const std::vector<double>& mean,
                       const std::vector<double>& sd, StartRows& r) {
    const index_t n = f.n;
    r.pick.resize(static_cast<std::size_t>(n));
    std::iota(r.pick.begin(), r.pick.end(), 0);
    if (o.start_rows < n) {
        Random rng(o.seed, 0);
        const index_t m = o.start_rows;
        for (index_t j = 0; j < m; ++j) {
            const index_t k = j + static_cast<index_t>(rng.below(static_cast<std::uint64_t>(n - j)));
            std::swap(r.pick[static_cast<std::size_t>(j)], r.pick[static_cast<std::size_t>(k)]);
        }
        r.pick.resize(static_cast<std::size_t>(m));
        std::sort(r.pick.begin(), r.pick.end());
    }
    take_rows(f, mean, sd, r);
    if (static_cast<index_t>(r.pick.size()) < n) {
        std::int32_t r0 = 0, c0 = 0;
        r.sub = group_rows(static_cast<index_t>(r.pick.size()), f.p, r.xs.data(), r.ws.data(), true, r.d, r0,
                           c0) == kHolesOk;
        if (!r.sub) {  // the subsample lost a column: the starts use every row
            r.pick.resize(static_cast<std::size_t>(n));
            std::iota(r.pick.begin(), r.pick.end(), 0);
            take_rows(f, mean, sd, r);
        }
    }
}

}  // namespace

Params one_group_start(const HolesProblem& f, const std::vector<double>& mean) {
    std::vector<std::int32_t> one(static_cast<std::size_t>(f.n), 1);
    std::vector<double> ones(static_cast<std::size_t>(f.n), 1.0);
    Params par;
    grouping_estimates(f.n, f.p, 1, f.ncov, f.x, f.wt ? f.wt : ones.data(), one.data(), mean, par);
    return par;
}

bool search_starts(const HolesProblem& f, const HolesOptions& o, const HoleData& d,
                   const std::vector<double>& mean, const std::vector<double>& sd, HolesFit& out,
                   Candidates& cands) {
    const index_t g = f.g;
    const std::int32_t p = f.p;
    StartRows rows;
    choose_start_rows(f, o, mean, sd, rows);
    const index_t m = static_cast<index_t>(rows.pick.size());
    out.start_rows = m;
    HoleEngine es(rows.sub ? rows.d : d, g, f.ncov);
    std::vector<std::int32_t> label(static_cast<std::size_t>(m));
    std::vector<double> nearest;
    std::vector<double> start_ll;
    std::vector<Params> start_par;
    std::vector<std::int32_t> start_number;
    const bool given = o.start_mu != nullptr && o.start_sigma != nullptr && o.start_prop != nullptr;
    for (std::int32_t s = 1; s <= o.starts + (given ? 1 : 0); ++s) {
        ++out.starts;
        Params par;
        if (s > o.starts) {
            // The given start, after the seeded ones (whose draws it leaves as they are).
            par.resize(g, p);
            std::copy(o.start_mu, o.start_mu + par.mu.size(), par.mu.begin());
            std::copy(o.start_sigma, o.start_sigma + par.sigma.size(), par.sigma.begin());
            std::copy(o.start_prop, o.start_prop + par.prop.size(), par.prop.begin());
        } else {
            Random rng(o.seed, static_cast<std::uint64_t>(s));
            seed_grouping(m, p, g, rows.ys.data(), rows.ws.data(), rng, label.data(), nearest);
            if (!grouping_estimates(m, p, g, f.ncov, rows.xs.data(), rows.ws.data(), label.data(), mean, par)) {
                ++out.failed;
                continue;
            }
        }
        const EmResult r = run_em(es, par, g, p, o.start_iterations, o.start_tolerance, HolesStop::loglik, o.reg,
                                  o.reg_each, kStartFamilyControl);
        if (r.status > 0 || !std::isfinite(r.loglik)) {
            ++out.failed;
            continue;
        }
        if (first_collapsed(par, g, p, f.ncov, static_cast<double>(m), sd) != 0) {
            ++out.collapsed;
            continue;
        }
        start_ll.push_back(r.loglik);
        start_par.push_back(std::move(par));
        start_number.push_back(s);
    }
    if (start_par.empty()) {
        out.status = kHolesNoStart;
        out.loglik = kNaN;
        return false;
    }
    std::vector<std::size_t> order(start_par.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return start_ll[a] > start_ll[b]; });
    for (std::size_t t : order) {
        cands.par.push_back(std::move(start_par[t]));
        cands.start.push_back(start_number[t]);
    }
    return true;
}

void observed_scales(const HoleData& d, const double* x, const double* wt, std::vector<double>& mean,
                     std::vector<double>& sd) {
    const index_t n = d.n;
    mean.assign(static_cast<std::size_t>(d.p), 0.0);
    sd.assign(static_cast<std::size_t>(d.p), 1.0);
    for (index_t k = 0; k < d.p; ++k) {
        double sw = 0.0, sx = 0.0;
        for (index_t j = 0; j < n; ++j) {
            const double v = x[j + k * n], w = wt ? wt[j] : 1.0;
            if (std::isnan(v) || !(w > 0.0)) continue;
            sw = sw + w;
            sx = sx + w * v;
        }
        const double m = sx / sw;
        double ss = 0.0;
        for (index_t j = 0; j < n; ++j) {
            const double v = x[j + k * n], w = wt ? wt[j] : 1.0;
            if (std::isnan(v) || !(w > 0.0)) continue;
            ss = ss + w * ((v - m) * (v - m));
        }
        const double s = std::sqrt(ss / sw);
        mean[static_cast<std::size_t>(k)] = m;
        if (s > 0.0 && std::isfinite(s)) sd[static_cast<std::size_t>(k)] = s;
    }
}

}  // namespace mvmix::holes
