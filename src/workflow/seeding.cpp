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
        for (index_t q = 0; q < m; ++q) r.known[static_cast<std::size_t>(q)] = f.known[index[static_cast<std::size_t>(q)] - 1];
        r.k = r.known.data();
    }
    r.view = Matrix<const double>(r.x.data(), m, f.p, m);
    r.w = r.wt.data();
    return r;
}

}  // namespace mvmix::search
