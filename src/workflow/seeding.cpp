// The seeding of the search: the rows the starts are fitted on and the D^2 groupings they start
// from.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "workflow/search.hpp"

namespace mvmix::search {

// D^2 seeding: g rows as seeds, the first drawn with probability proportional to its weight, each
// next one proportional to its weight times its squared standardised distance to the nearest seed
// so far; every row then belongs to its nearest seed (ties to the lower seed). The draws walk the
// rows in the order of their values (StartRows::order).
void seed_grouping(const Context& c, const StartRows& r, Random& rng, std::int32_t* label,
                   Buffer<double>& nearest) {
    const index_t m = r.m, g = c.f.g, p = c.f.p;
    const Matrix<const double>& x = r.view;
    const double* unit = c.unit.data();
    const std::vector<index_t>& order = r.order;
    auto draw = [&](auto weight) -> index_t {
        double total = 0.0;
        for (index_t j : order) total = total + weight(j);
        if (!(total > 0.0) || !std::isfinite(total))
            return order[static_cast<std::size_t>(rng.below(static_cast<std::uint64_t>(m)))];
        const double u = rng.uniform() * total;
        double run = 0.0;
        index_t last = 0;
        for (index_t j : order) {
            const double w = weight(j);
            if (!(w > 0.0)) continue;
            run = run + w;
            last = j;
            if (run > u) return j;
        }
        return last;
    };
    auto distance = [&](index_t j, index_t s) {
        double d = 0.0;
        for (index_t k = 1; k <= p; ++k) {
            const double v = (x(j, k) - x(s, k)) / unit[k - 1];
            d = d + v * v;
        }
        return d;
    };
    const double* w = r.w;
    index_t s = draw([&](index_t j) { return w[j - 1]; });
    for (index_t j = 1; j <= m; ++j) {
        nearest[static_cast<std::size_t>(j - 1)] = distance(j, s);
        label[j - 1] = 1;
    }
    for (index_t t = 2; t <= g; ++t) {
        s = draw([&](index_t j) { return w[j - 1] * nearest[static_cast<std::size_t>(j - 1)]; });
        for (index_t j = 1; j <= m; ++j) {
            const double d = distance(j, s);
            if (d < nearest[static_cast<std::size_t>(j - 1)]) {
                nearest[static_cast<std::size_t>(j - 1)] = d;
                label[j - 1] = static_cast<std::int32_t>(t);
            }
        }
    }
    if (r.k)
        for (index_t j = 0; j < m; ++j)
            if (r.k[j] >= 1) label[j] = r.k[j];
}

namespace {

// The rows of x in the order of their values, ties by row number.
std::vector<index_t> value_order(const Matrix<const double>& x, index_t m, index_t p) {
    std::vector<index_t> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), index_t{1});
    std::sort(order.begin(), order.end(), [&](index_t a, index_t b) {
        for (index_t k = 1; k <= p; ++k)
            if (x(a, k) != x(b, k)) return x(a, k) < x(b, k);
        return a < b;
    });
    return order;
}

}  // namespace

StartRows choose_start_rows(const Context& c) {
    StartRows r = choose_rows(c);
    r.order = value_order(r.view, r.m, c.f.p);
    return r;
}

StartRows choose_rows(const Context& c) {
    const FitProblem& f = c.f;
    StartRows r;
    index_t m = std::min<index_t>(f.n, c.o.start_rows);
    m = std::max(m, std::min<index_t>(f.n, f.g));
    r.m = m;
    if (m == f.n) {
        r.view = c.z;
        r.w = c.wt;
        r.k = f.known;
        return r;
    }
    // The first m entries of a partial Fisher-Yates shuffle, in row order.
    Random rng(f.seed, 0);
    std::vector<index_t> index(static_cast<std::size_t>(f.n));
    std::iota(index.begin(), index.end(), index_t{1});
    for (index_t k = 0; k < m; ++k) {
        const index_t j = k + static_cast<index_t>(rng.below(static_cast<std::uint64_t>(f.n - k)));
        std::swap(index[static_cast<std::size_t>(k)], index[static_cast<std::size_t>(j)]);
    }
    std::sort(index.begin(), index.begin() + m);
    r.x = scratch<double>(extent(m, f.p));
    r.wt = scratch<double>(extent(m));
    const Matrix<double> xs(r.x.data(), m, f.p, m);
    for (index_t q = 1; q <= m; ++q) {
        const index_t j = index[static_cast<std::size_t>(q - 1)];
        for (index_t k = 1; k <= f.p; ++k) xs(q, k) = c.z(j, k);
        r.wt[static_cast<std::size_t>(q - 1)] = c.wt[j - 1];
    }
    if (f.known) {
        r.known = scratch<std::int32_t>(extent(m));
        for (index_t q = 0; q < m; ++q)
            r.known[static_cast<std::size_t>(q)] = f.known[index[static_cast<std::size_t>(q)] - 1];
        r.k = r.known.data();
    }
    r.view = Matrix<const double>(r.x.data(), m, f.p, m);
    r.w = r.wt.data();
    return r;
}

}  // namespace mvmix::search

namespace mvmix::search {

namespace {

// A row drawn with probability proportional to weight(j) (1-based) along the rows rows(m) (1-based
// row numbers); uniform over them when the weights do not have a positive finite sum.
template <class Rows, class Weight>
index_t draw_row(index_t m, Random& rng, Rows rows, Weight weight) {
    double total = 0.0;
    for (index_t q = 0; q < m; ++q) total = total + weight(rows(q));
    if (!(total > 0.0) || !std::isfinite(total))
        return rows(static_cast<index_t>(rng.below(static_cast<std::uint64_t>(m))));
    const double u = rng.uniform() * total;
    double run = 0.0;
    index_t last = 0;
    for (index_t q = 0; q < m; ++q) {
        const index_t j = rows(q);
        const double w = weight(j);
        if (!(w > 0.0)) continue;
        run = run + w;
        last = j;
        if (run > u) return j;
    }
    return last;
}

// The rows in row order.
template <class Weight>
index_t draw_row(index_t m, Random& rng, Weight weight) {
    return draw_row(
        m, rng, [](index_t q) { return q + 1; }, weight);
}

// The squared distance of row j of x to centre i of centres(g,p), in units of the fit's scales.
double to_centre(const Matrix<const double>& x, index_t j, const Matrix<const double>& centres, index_t i,
                 std::int32_t p, const double* unit) {
    double d = 0.0;
    for (index_t k = 1; k <= p; ++k) {
        const double v = (x(j, k) - centres(i, k)) / unit[k - 1];
        d = d + v * v;
    }
    return d;
}

double between_rows(const Matrix<const double>& x, index_t j, index_t s, std::int32_t p, const double* unit) {
    double d = 0.0;
    for (index_t k = 1; k <= p; ++k) {
        const double v = (x(j, k) - x(s, k)) / unit[k - 1];
        d = d + v * v;
    }
    return d;
}

// Every row to its nearest centre, ties to the lower; returns whether a label changed.
bool assign_rows(const Context& c, const StartRows& r, const Matrix<const double>& centres, std::int32_t* label,
                 const double* unit) {
    const index_t m = r.m, g = c.f.g;
    bool changed = false;
    for (index_t j = 1; j <= m; ++j) {
        std::int32_t best = 1;
        double bd = to_centre(r.view, j, centres, 1, c.f.p, unit);
        for (index_t i = 2; i <= g; ++i) {
            const double d = to_centre(r.view, j, centres, i, c.f.p, unit);
            if (d < bd) {
                bd = d;
                best = static_cast<std::int32_t>(i);
            }
        }
        if (label[j - 1] != best) changed = true;
        label[j - 1] = best;
    }
    return changed;
}

// The centres of seeds(g) (rows of r).
void centres_of_rows(const Context& c, const StartRows& r, const index_t* seeds, const Matrix<double>& centres) {
    for (index_t k = 1; k <= c.f.p; ++k)
        for (index_t i = 1; i <= c.f.g; ++i) centres(i, k) = r.view(seeds[i - 1], k);
}

// Greedy D^2 seeding into seeds(g): each seed the best of 2 + floor(log g) candidates drawn in
// proportion to the weight times the squared distance to the nearest seed so far. The draws walk
// the rows in row order, or in the order of their values (StartRows::order) when by_value.
void greedy_seeds(const Context& c, const StartRows& r, Random& rng, index_t* seeds, StartWork& w,
                  const double* unit, bool by_value = false) {
    const index_t m = r.m, g = c.f.g;
    const std::int32_t p = c.f.p;
    const double* wt = r.w;
    double* nearest = w.nearest.data();
    const std::vector<index_t>& order = r.order;
    auto draw = [&](auto weight) {
        if (by_value)
            return draw_row(
                m, rng, [&](index_t q) { return order[static_cast<std::size_t>(q)]; }, weight);
        return draw_row(m, rng, weight);
    };
    const int trials = 2 + static_cast<int>(std::floor(std::log(static_cast<double>(g))));
    index_t s = draw([&](index_t j) { return wt[j - 1]; });
    seeds[0] = s;
    for (index_t j = 1; j <= m; ++j) nearest[j - 1] = between_rows(r.view, j, s, p, unit);
    for (index_t t = 2; t <= g; ++t) {
        index_t best = 0;
        double best_potential = 0.0;
        for (int q = 0; q < trials; ++q) {
            const index_t cand = draw([&](index_t j) { return wt[j - 1] * nearest[j - 1]; });
            double potential = 0.0;
            for (index_t j = 1; j <= m; ++j) {
                const double d = between_rows(r.view, j, cand, p, unit);
                potential = potential + wt[j - 1] * std::fmin(nearest[j - 1], d);
            }
            if (best == 0 || potential < best_potential) {
                best = cand;
                best_potential = potential;
            }
        }
        seeds[t - 1] = best;
        for (index_t j = 1; j <= m; ++j)
            nearest[j - 1] = std::fmin(nearest[j - 1], between_rows(r.view, j, best, p, unit));
    }
}

// Lloyd's iterations from the centres: until no row changes or kLloydIterations.
constexpr int kLloydIterations = 300;
void lloyd(const Context& c, const StartRows& r, const Matrix<double>& centres, std::int32_t* label, StartWork& w,
           const double* unit) {
    const index_t m = r.m, g = c.f.g;
    const std::int32_t p = c.f.p;
    const Matrix<double> sums(w.sums.data(), g, p);
    double* weight = w.weight.data();
    for (index_t j = 0; j < m; ++j) label[j] = 0;
    for (int it = 0; it < kLloydIterations; ++it) {
        if (!assign_rows(c, r, Matrix<const double>(centres.data(), g, p), label, unit)) break;
        for (index_t i = 0; i < g; ++i) weight[i] = 0.0;
        for (index_t k = 1; k <= p; ++k)
            for (index_t i = 1; i <= g; ++i) sums(i, k) = 0.0;
        for (index_t j = 1; j <= m; ++j) {
            const index_t i = label[j - 1];
            const double wj = r.w[j - 1];
            weight[i - 1] = weight[i - 1] + wj;
            for (index_t k = 1; k <= p; ++k) sums(i, k) = sums(i, k) + wj * r.view(j, k);
        }
        for (index_t i = 1; i <= g; ++i)
            if (weight[i - 1] > 0.0)
                for (index_t k = 1; k <= p; ++k) centres(i, k) = sums(i, k) / weight[i - 1];
    }
}

}  // namespace

void seed_kind(const Context& c, const StartRows& r, Random& rng, std::int32_t* label, StartWork& w) {
    const index_t m = r.m, g = c.f.g;
    const std::int32_t p = c.f.p;
    index_t* seeds = w.seeds.data();
    const Matrix<double> centres(w.centres.data(), g, p);
    switch (c.o.init) {
        case MVMIX_INIT_KMEANS:
            greedy_seeds(c, r, rng, seeds, w, c.unit.data());
            centres_of_rows(c, r, seeds, centres);
            lloyd(c, r, centres, label, w, c.unit.data());
            break;
        case MVMIX_INIT_KMEANSPP:
            greedy_seeds(c, r, rng, seeds, w, c.unit.data());
            centres_of_rows(c, r, seeds, centres);
            assign_rows(c, r, Matrix<const double>(centres.data(), g, p), label, c.unit.data());
            break;
        case MVMIX_INIT_RANDOM_ROWS: {
            // Drawn without replacement: a drawn row's weight is 0 for the later draws.
            double* left = w.nearest.data();
            for (index_t j = 0; j < m; ++j) left[j] = r.w[j];
            for (index_t i = 0; i < g; ++i) {
                const index_t s = draw_row(m, rng, [&](index_t j) { return left[j - 1]; });
                seeds[i] = s;
                left[s - 1] = 0.0;
            }
            centres_of_rows(c, r, seeds, centres);
            assign_rows(c, r, Matrix<const double>(centres.data(), g, p), label, c.unit.data());
            break;
        }
        default: break;
    }
    if (r.k)
        for (index_t j = 0; j < m; ++j)
            if (r.k[j] >= 1) label[j] = r.k[j];
}

void seed_kmeans(const Context& c, const StartRows& r, Random& rng, std::int32_t* label, StartWork& w,
                 const double* unit) {
    const Matrix<double> centres(w.centres.data(), c.f.g, c.f.p);
    greedy_seeds(c, r, rng, w.seeds.data(), w, unit, true);
    centres_of_rows(c, r, w.seeds.data(), centres);
    lloyd(c, r, centres, label, w, unit);
    if (r.k)
        for (index_t j = 0; j < r.m; ++j)
            if (r.k[j] >= 1) label[j] = r.k[j];
}

void random_posteriors(const Context& c, const StartRows& r, Random& rng, const Matrix<double>& tau) {
    const index_t m = r.m, g = c.f.g;
    for (index_t j = 1; j <= m; ++j) {
        double sum = 0.0;
        for (index_t i = 1; i <= g; ++i) {
            tau(j, i) = rng.uniform();
            sum = sum + tau(j, i);
        }
        for (index_t i = 1; i <= g; ++i) tau(j, i) = sum > 0.0 ? tau(j, i) / sum : 1.0 / static_cast<double>(g);
        if (r.k && r.k[j - 1] >= 1)
            for (index_t i = 1; i <= g; ++i) tau(j, i) = i == r.k[j - 1] ? 1.0 : 0.0;
    }
}

}  // namespace mvmix::search
