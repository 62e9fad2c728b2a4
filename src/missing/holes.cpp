// The fit with holes: starts, EM loop, screening; the evaluation and imputation of rows with holes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/boundary.hpp"
#include "missing/engine.hpp"
#include "missing/holes.hpp"

namespace mvmix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 1e-4 rounded to single precision: a row whose posteriors sum below it gets label 0 (loop_'s rule).
constexpr double kLabelThreshold = 9.999999747378752e-05;
// The collapse rule of the fitting workflow: a standardised eigenvalue below this.
constexpr double kCollapsedEigenvalue = 1e-10;

// SplitMix64, the generator of the fitting workflow's search, with the same seeding of a stream.
class Random {
public:
    Random(std::int32_t seed, std::uint64_t stream)
        : state_((static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed)) << 32) ^
                 (stream * 0xD1B54A32D192ED03ull)) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    std::uint64_t below(std::uint64_t m) {
        const std::uint64_t reject_below = (0 - m) % m;
        while (true) {
            const std::uint64_t r = next();
            if (r >= reject_below) return r % m;
        }
    }

private:
    std::uint64_t state_;
};

struct Params {
    std::vector<double> mu, sigma, prop;
    void resize(index_t g, std::int32_t p) {
        mu.assign(extent(g, p), 0.0);
        sigma.assign(extent(g, p, p), 0.0);
        prop.assign(extent(g), 0.0);
    }
};

struct EmResult {
    std::int32_t status = 0, component = 0, iterations = 0;
    double loglik = kNaN;
};

// The largest change of any parameter, each on its own scale (HolesStop::parameters).
double parameter_change(const Params& a, const Params& b, index_t g, std::int32_t p) {
    const Matrix<const double> ma(a.mu.data(), g, p), mb(b.mu.data(), g, p);
    const Cube<const double> sa(a.sigma.data(), g, p), sb(b.sigma.data(), g, p);
    double worst = 0.0;
    for (index_t k = 1; k <= g; ++k) {
        worst = std::max(worst, std::fabs(b.prop[static_cast<std::size_t>(k - 1)] - a.prop[static_cast<std::size_t>(k - 1)]));
        for (index_t r = 1; r <= p; ++r) {
            const double sr = std::sqrt(sb(k, r, r));
            worst = std::max(worst, std::fabs(mb(k, r) - ma(k, r)) / sr);
            for (index_t c = 1; c <= r; ++c)
                worst = std::max(worst, std::fabs(sb(k, r, c) - sa(k, r, c)) / (sr * std::sqrt(sb(k, c, c))));
        }
    }
    return std::isnan(worst) ? std::numeric_limits<double>::infinity() : worst;
}

// EM with holes from par (replaced by the parameters of the last E-step). Statuses: 0, or
// MVMIX_ERR_NOT_PSD (a block of component `component` cannot be factorised) or
// MVMIX_ERR_EMPTY_COMPONENT; loglik is that of the last E-step (NaN when none ran).
EmResult run_em(HoleEngine& e, Params& par, index_t g, std::int32_t p, std::int32_t limit, double tol,
                HolesStop stop, double reg, const double* reg_each) {
    EmResult out;
    std::vector<double> ll(static_cast<std::size_t>(limit) + 1, 0.0);
    Params previous;
    if (stop == HolesStop::parameters) previous.resize(g, p);
    double change = std::numeric_limits<double>::infinity();
    for (std::int32_t iter = 1;; ++iter) {
        out.iterations = iter;
        const index_t bad = e.factorise(par.sigma.data());
        if (bad != 0) {
            out.status = MVMIX_ERR_NOT_PSD;
            out.component = static_cast<std::int32_t>(bad);
            out.loglik = iter > 1 ? ll[static_cast<std::size_t>(iter - 1)] : kNaN;
            return out;
        }
        ll[static_cast<std::size_t>(iter)] = e.e_step(par.mu.data(), par.prop.data());
        out.loglik = ll[static_cast<std::size_t>(iter)];
        if (iter >= limit) return out;
        if (stop == HolesStop::loglik && iter > 10) {
            const double old = ll[static_cast<std::size_t>(iter - 10)];
            if (std::fabs(out.loglik - old) <= std::fabs(tol * old)) return out;
        }
        if (stop == HolesStop::parameters && iter >= 2 && change <= tol) return out;
        if (stop == HolesStop::parameters) previous = par;
        std::int32_t component = 0;
        const std::int32_t st = e.m_step(par.mu.data(), par.sigma.data(), par.prop.data(), reg, reg_each, component);
        if (st != 0) {
            out.status = st;
            out.component = component;
            return out;
        }
        if (stop == HolesStop::parameters) change = parameter_change(previous, par, g, p);
    }
}

// The smallest eigenvalue of the symmetric q x q matrix a (column-major) by cyclic Jacobi rotations.
double smallest_eigenvalue(std::vector<double> a, std::int32_t q) {
    for (double v : a)
        if (!std::isfinite(v)) return kNaN;
    auto at = [&](std::int32_t r, std::int32_t c) -> double& { return a[static_cast<std::size_t>(r + c * q)]; };
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (std::int32_t c = 0; c < q; ++c)
            for (std::int32_t r = 0; r < q; ++r) (r == c ? diag : off) += at(r, c) * at(r, c);
        if (off <= 1e-30 * diag || off == 0.0) break;
        for (std::int32_t r = 0; r < q; ++r)
            for (std::int32_t c = r + 1; c < q; ++c) {
                if (at(r, c) == 0.0) continue;
                const double theta = (at(c, c) - at(r, r)) / (2.0 * at(r, c));
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
                for (std::int32_t k = 0; k < q; ++k) {
                    const double akr = at(k, r), akc = at(k, c);
                    at(k, r) = cs * akr - sn * akc;
                    at(k, c) = sn * akr + cs * akc;
                }
                for (std::int32_t k = 0; k < q; ++k) {
                    const double ark = at(r, k), ack = at(c, k);
                    at(r, k) = cs * ark - sn * ack;
                    at(c, k) = sn * ark + cs * ack;
                }
            }
    }
    double low = std::numeric_limits<double>::infinity();
    for (std::int32_t c = 0; c < q; ++c) low = std::min(low, at(c, c));
    return low;
}

// The first collapsed component (1-based) or 0: the fitting workflow's rule, with the variables
// divided by their observed standard deviations sd.
index_t first_collapsed(const Params& par, index_t g, std::int32_t p, std::int32_t ncov, double rows,
                        const std::vector<double>& sd) {
    const Cube<const double> s(par.sigma.data(), g, p);
    std::vector<double> a(extent(p, p));
    for (index_t k = 1; k <= g; ++k) {
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r)
                a[static_cast<std::size_t>((r - 1) + (c - 1) * p)] =
                    s(k, r, c) / (sd[static_cast<std::size_t>(r - 1)] * sd[static_cast<std::size_t>(c - 1)]);
        const double low = smallest_eigenvalue(a, p);
        if (!(low >= kCollapsedEigenvalue)) return k;
        const double share = par.prop[static_cast<std::size_t>(k - 1)] * rows;
        if (ncov == 2 && share < static_cast<double>(p) + 1.0) return k;
        if (ncov == 4 && share < 2.0) return k;
    }
    return 0;
}

// Weighted mean and standard deviation of every column over its observed cells (rows of positive
// weight), sums in row order; a standard deviation that is not positive and finite is 1.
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

// Start parameters from a grouping of the m rows of xs(m,p) (label 1..g): means of each group's
// observed cells (the column's mean when the group has none), one pooled covariance matrix of the
// rows with holes at their group's means, divided by the total weight, diagonal under 3 and 4.
// False when a group has no weight.
bool grouping_estimates(index_t m, std::int32_t p, index_t g, std::int32_t ncov, const double* xs, const double* ws,
                        const std::int32_t* label, const std::vector<double>& mean, Params& par) {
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
            mu(k + 1, c + 1) = sw[static_cast<std::size_t>(k)] > 0.0 ? sx[static_cast<std::size_t>(k)] / sw[static_cast<std::size_t>(k)]
                                                                    : mean[static_cast<std::size_t>(c)];
    }
    Cube<double> sigma(par.sigma.data(), g, p);
    for (index_t c = 1; c <= p; ++c)
        for (index_t r = 1; r <= c; ++r) {
            if ((ncov == 3 || ncov == 4) && r != c) continue;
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
    auto draw = [&](auto weight) -> index_t {
        double total = 0.0;
        for (index_t j = 0; j < m; ++j) total = total + weight(j);
        if (!(total > 0.0) || !std::isfinite(total)) return static_cast<index_t>(rng.below(static_cast<std::uint64_t>(m)));
        const double u = rng.uniform() * total;
        double run = 0.0;
        index_t last = 0;
        for (index_t j = 0; j < m; ++j) {
            const double w = weight(j);
            if (!(w > 0.0)) continue;
            run = run + w;
            last = j;
            if (run > u) return j;
        }
        return last;
    };
    auto distance = [&](index_t j, index_t s) {
        double dd = 0.0;
        for (index_t k = 0; k < p; ++k) {
            const double v = ys[j + k * m] - ys[s + k * m];
            dd = dd + v * v;
        }
        return dd;
    };
    std::vector<index_t> seeds;
    seeds.push_back(draw([&](index_t j) { return ws[j]; }));
    nearest.assign(static_cast<std::size_t>(m), 0.0);
    for (index_t j = 0; j < m; ++j) nearest[static_cast<std::size_t>(j)] = distance(j, seeds[0]);
    for (index_t k = 1; k < g; ++k) {
        const index_t s = draw([&](index_t j) { return ws[j] * nearest[static_cast<std::size_t>(j)]; });
        seeds.push_back(s);
        for (index_t j = 0; j < m; ++j) nearest[static_cast<std::size_t>(j)] = std::min(nearest[static_cast<std::size_t>(j)], distance(j, s));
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

// The outputs of a final EM in row order.
void hand_over(const HoleData& d, const HoleEngine& e, const Params& par, const EmResult& r, index_t g, HolesFit& out) {
    const index_t n = d.n;
    out.mu = par.mu;
    out.sigma = par.sigma;
    out.prop = par.prop;
    out.loglik = r.loglik;
    out.iterations = r.iterations;
    out.em_status = r.status;
    out.tau.assign(extent(n, g), 0.0);
    out.label.assign(extent(n), 0);
    const double* tau = e.tau();
    for (index_t i = 0; i < n; ++i) {
        const index_t at = d.pos[static_cast<std::size_t>(i)];
        // '>' sends ties to the lowest component, and component 1 stays the choice when its
        // entry is the largest or not a number.
        double best = tau[at], sum = 0.0;
        std::int32_t lab = 1;
        for (index_t k = 0; k < g; ++k) {
            const double t = tau[at + k * n];
            out.tau[static_cast<std::size_t>(i + k * n)] = t;
            if (t > best) {
                lab = static_cast<std::int32_t>(k + 1);
                best = t;
            }
            sum = sum + t;
        }
        out.label[static_cast<std::size_t>(i)] = sum < kLabelThreshold ? 0 : lab;
    }
}

bool options_ok(const HolesOptions& o) {
    return o.starts >= 1 && o.start_iterations >= 1 && o.start_iterations <= 1000 && o.iterations >= 1 &&
           o.iterations <= 100000 && o.start_rows >= 1 && o.tolerance >= 0.0 && std::isfinite(o.tolerance) &&
           o.start_tolerance >= 0.0 && std::isfinite(o.start_tolerance) && o.reg >= 0.0 && std::isfinite(o.reg) &&
           (o.stop == HolesStop::loglik || o.stop == HolesStop::parameters);
}

// Checks of the arguments and the data shared by the fit and the EM from given parameters.
bool prepare(const HolesProblem& f, const HolesOptions& o, HoleData& d, HolesFit& out) {
    auto bad = [&](std::int32_t argument) {
        out.status = kHolesBadArgument;
        out.argument = argument;
        return false;
    };
    if (f.n < 1) return bad(2);
    if (f.p < 1) return bad(3);
    if (f.g < 1 || f.g > f.n) return bad(4);
    if (f.ncov < 1 || f.ncov > 4) return bad(5);
    if (f.wt) {
        double total = 0.0;
        for (index_t j = 0; j < f.n; ++j) {
            if (!(f.wt[j] >= 0.0) || !std::isfinite(f.wt[j])) {
                out.row = static_cast<std::int32_t>(j + 1);
                return bad(6);
            }
            total = total + f.wt[j];
        }
        if (!(total > 0.0) || !std::isfinite(total)) return bad(6);
    }
    if (!options_ok(o)) return bad(7);
    if (o.t) {
        out.status = kHolesNoT;
        return false;
    }
    out.status = group_rows(f.n, f.p, f.x, f.wt, true, d, out.row, out.column);
    out.counts = d.counts;
    return out.status == kHolesOk;
}

}  // namespace

HolesFit em_with_holes(const HolesProblem& f, const HolesOptions& o, const double* mu, const double* sigma,
                       const double* prop) {
    HolesFit out;
    HoleData d;
    if (!prepare(f, o, d, out)) return out;
    Params par;
    par.resize(f.g, f.p);
    std::copy(mu, mu + par.mu.size(), par.mu.begin());
    std::copy(sigma, sigma + par.sigma.size(), par.sigma.begin());
    std::copy(prop, prop + par.prop.size(), par.prop.begin());
    HoleEngine e(d, f.g, f.ncov);
    const EmResult r = run_em(e, par, f.g, f.p, o.iterations, o.tolerance, o.stop, o.reg, o.reg_each);
    hand_over(d, e, par, r, f.g, out);
    out.final_fits = 1;
    if (r.status > 0) {
        out.status = kHolesFinalFailed;
        out.component = r.component;
        out.loglik = kNaN;
    }
    return out;
}

HolesFit fit_with_holes(const HolesProblem& f, const HolesOptions& o) {
    HolesFit out;
    HoleData d;
    if (!prepare(f, o, d, out)) return out;
    const index_t n = f.n, g = f.g;
    const std::int32_t p = f.p;
    std::vector<double> mean, sd;
    observed_scales(d, f.x, f.wt, mean, sd);
    double rows = 0.0;
    for (index_t j = 0; j < n; ++j)
        if (!f.wt || f.wt[j] > 0.0) rows = rows + 1.0;

    // Candidates for the final EM, best first.
    std::vector<Params> cands;
    std::vector<std::int32_t> cand_start;  // the start number of each
    if (g == 1) {
        std::vector<std::int32_t> one(static_cast<std::size_t>(n), 1);
        std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
        Params par;
        grouping_estimates(n, p, 1, f.ncov, f.x, f.wt ? f.wt : ones.data(), one.data(), mean, par);
        cands.push_back(std::move(par));
    } else {
        // The rows of the starts: all, or start_rows of them drawn by the seed, in row order.
        std::vector<index_t> pick(static_cast<std::size_t>(n));
        std::iota(pick.begin(), pick.end(), 0);
        if (o.start_rows < n) {
            Random rng(o.seed, 0);
            const index_t m = o.start_rows;
            for (index_t j = 0; j < m; ++j) {
                const index_t r = j + static_cast<index_t>(rng.below(static_cast<std::uint64_t>(n - j)));
                std::swap(pick[static_cast<std::size_t>(j)], pick[static_cast<std::size_t>(r)]);
            }
            pick.resize(static_cast<std::size_t>(m));
            std::sort(pick.begin(), pick.end());
        }
        std::vector<double> xs, ys, ws;
        auto take = [&]() {
            const index_t m = static_cast<index_t>(pick.size());
            xs.assign(extent(m, p), 0.0);
            ys.assign(extent(m, p), 0.0);
            ws.assign(extent(m), 0.0);
            for (index_t j = 0; j < m; ++j) {
                const index_t i = pick[static_cast<std::size_t>(j)];
                ws[static_cast<std::size_t>(j)] = f.wt ? f.wt[i] : 1.0;
                for (index_t k = 0; k < p; ++k) {
                    const double v = f.x[i + k * n];
                    xs[static_cast<std::size_t>(j + k * m)] = v;
                    ys[static_cast<std::size_t>(j + k * m)] =
                        std::isnan(v) ? 0.0 : (v - mean[static_cast<std::size_t>(k)]) / sd[static_cast<std::size_t>(k)];
                }
            }
        };
        take();
        HoleData ds;
        bool sub = false;
        if (static_cast<index_t>(pick.size()) < n) {
            std::int32_t r0 = 0, c0 = 0;
            sub = group_rows(static_cast<index_t>(pick.size()), p, xs.data(), ws.data(), true, ds, r0, c0) == kHolesOk;
            if (!sub) {  // the subsample lost a column: the starts use every row
                pick.resize(static_cast<std::size_t>(n));
                std::iota(pick.begin(), pick.end(), 0);
                take();
            }
        }
        const index_t m = static_cast<index_t>(pick.size());
        out.start_rows = m;
        const HoleData& dstart = sub ? ds : d;
        HoleEngine es(dstart, g, f.ncov);
        std::vector<std::int32_t> label(static_cast<std::size_t>(m));
        std::vector<double> nearest;
        std::vector<double> start_ll;
        std::vector<Params> start_par;
        std::vector<std::int32_t> start_number;
        for (std::int32_t s = 1; s <= o.starts; ++s) {
            Random rng(o.seed, static_cast<std::uint64_t>(s));
            seed_grouping(m, p, g, ys.data(), ws.data(), rng, label.data(), nearest);
            ++out.starts;
            Params par;
            if (!grouping_estimates(m, p, g, f.ncov, xs.data(), ws.data(), label.data(), mean, par)) {
                ++out.failed;
                continue;
            }
            const EmResult r = run_em(es, par, g, p, o.start_iterations, o.start_tolerance, HolesStop::loglik, o.reg, o.reg_each);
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
            return out;
        }
        std::vector<std::size_t> order(start_par.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return start_ll[a] > start_ll[b]; });
        for (std::size_t t : order) {
            cands.push_back(std::move(start_par[t]));
            cand_start.push_back(start_number[t]);
        }
    }

    HoleEngine e(d, g, f.ncov);
    std::int32_t first_status = 0;
    for (std::size_t t = 0; t < cands.size(); ++t) {
        Params par = cands[t];
        const EmResult r = run_em(e, par, g, p, o.iterations, o.tolerance, o.stop, o.reg, o.reg_each);
        ++out.final_fits;
        const bool failed = r.status > 0 || !std::isfinite(r.loglik);
        const index_t collapsed = failed ? 0 : first_collapsed(par, g, p, f.ncov, rows, sd);
        if (!failed && collapsed == 0) {
            hand_over(d, e, par, r, g, out);
            out.best = g == 1 ? 0 : cand_start[t];
            out.status = kHolesOk;
            return out;
        }
        if (t == 0) {
            hand_over(d, e, par, r, g, out);
            out.best = g == 1 ? 0 : cand_start[t];
            out.component = failed ? r.component : static_cast<std::int32_t>(collapsed);
            first_status = failed ? kHolesFinalFailed : kHolesFinalCollapsed;
        }
    }
    out.status = first_status;
    out.loglik = kNaN;
    return out;
}

namespace {

// Shared by the evaluation and the imputation: rows grouped, the model factorised, one E-step.
HolesEvaluation evaluate(index_t n, std::int32_t p, index_t g, const double* x, const double* mu, const double* sigma,
                         const double* prop, HoleData& d, std::vector<HoleEngine>& engine) {
    HolesEvaluation out;
    if (n < 0 || p < 1 || g < 1) {
        out.status = kHolesBadArgument;
        return out;
    }
    for (index_t k = 0; k < g; ++k)
        if (!(prop[k] >= 0.0) || !std::isfinite(prop[k])) {
            out.status = kHolesBadArgument;
            out.component = static_cast<std::int32_t>(k + 1);
            return out;
        }
    out.status = group_rows(n, p, x, nullptr, false, d, out.row, out.column);
    out.counts = d.counts;
    if (out.status != kHolesOk) return out;
    engine.emplace_back(d, g, 2);
    const index_t bad = engine.back().factorise(sigma);
    if (bad != 0) {
        out.status = kHolesBadModel;
        out.component = static_cast<std::int32_t>(bad);
        return out;
    }
    out.loglik = engine.back().e_step(mu, prop, false);
    return out;
}

}  // namespace

HolesEvaluation evaluate_with_holes(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                                    const double* sigma, const double* prop, double* tau, std::int32_t* label,
                                    double* logdens) {
    HoleData d;
    std::vector<HoleEngine> engine;
    HolesEvaluation out = evaluate(n, p, g, x, mu, sigma, prop, d, engine);
    if (out.status != kHolesOk) return out;
    const HoleEngine& e = engine.back();
    for (index_t i = 0; i < n; ++i) {
        const index_t at = d.pos[static_cast<std::size_t>(i)];
        if (logdens) logdens[i] = e.logdens()[at];
        std::int32_t lab = 0;
        double best = 0.0;
        for (index_t k = 0; k < g; ++k) {
            const double t = e.tau()[at + k * n];
            if (tau) tau[i + k * n] = t;
            if (t > best) {
                best = t;
                lab = static_cast<std::int32_t>(k + 1);
            }
        }
        if (label) label[i] = lab;
    }
    return out;
}

HolesEvaluation impute_with_holes(index_t n, std::int32_t p, index_t g, const double* x, const double* mu,
                                  const double* sigma, const double* prop, double* xout) {
    HoleData d;
    std::vector<HoleEngine> engine;
    HolesEvaluation out = evaluate(n, p, g, x, mu, sigma, prop, d, engine);
    if (out.status != kHolesOk) return out;
    HoleEngine& e = engine.back();
    std::vector<double> filled(extent(n, p), 0.0);
    e.impute(mu, filled.data());
    std::copy(x, x + extent(n, p), xout);
    for (const HolePattern& pat : d.patterns)
        for (std::int32_t c : pat.mis)
            for (index_t at = pat.first; at < pat.first + pat.count; ++at)
                xout[d.row[static_cast<std::size_t>(at)] + c * n] = filled[static_cast<std::size_t>(at + c * n)];
    return out;
}

}  // namespace mvmix
