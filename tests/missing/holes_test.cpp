// EM with holes against a plain implementation written here: per-row inversion of the observed
// block by Gauss-Jordan elimination, raw moments, one model at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "family/codes.hpp"
#include "family/family.hpp"
#include "missing/holes.hpp"
#include "mvmix.h"
#include "support/adjusted_rand.hpp"
#include "support/plain_inverse.hpp"

namespace {

using mvmix::HolesFit;
using mvmix::HolesOptions;
using mvmix::HolesProblem;
using mvmix::HolesStop;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The library's log density uses pi rounded to single precision.
constexpr double kPiSingle = 3.1415927410125732;

// ---------------------------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------------------------

struct Table {
    int n = 0, p = 0;
    std::vector<double> x;           // column-major x(n,p)
    std::vector<std::string> label;  // a text column, when the file has one
    double at(int i, int k) const { return x[static_cast<std::size_t>(i + k * n)]; }
};

Table read_csv(const std::string& name) {
    const char* source = std::getenv("MVMIX_SOURCE_DIR");
    const std::filesystem::path root =
        source ? std::filesystem::path(source)
               : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / "data" / (name + ".csv"));
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    Table t;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream s(line);
        std::string cell, text;
        while (std::getline(s, cell, ',')) {
            char* end = nullptr;
            const double v = std::strtod(cell.c_str(), &end);
            if (end != cell.c_str() && *end == '\0')
                row.push_back(v);
            else
                text = cell;
        }
        if (row.empty()) continue;
        rows.push_back(row);
        t.label.push_back(text);
    }
    t.n = static_cast<int>(rows.size());
    t.p = static_cast<int>(rows[0].size());
    t.x.resize(static_cast<std::size_t>(t.n) * t.p);
    for (int i = 0; i < t.n; ++i)
        for (int k = 0; k < t.p; ++k)
            t.x[static_cast<std::size_t>(i + k * t.n)] =
                rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
    return t;
}

// frac of the cells removed completely at random (a fixed seed), skipping a cell whose removal
// would leave its row with nothing observed.
Table remove_cells(const Table& t, double frac, std::uint64_t seed) {
    Table out = t;
    std::mt19937_64 rng(seed);
    std::vector<std::size_t> cells(out.x.size());
    for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = c;
    for (std::size_t c = cells.size(); c > 1; --c) std::swap(cells[c - 1], cells[rng() % c]);
    const std::size_t target = static_cast<std::size_t>(std::llround(frac * static_cast<double>(cells.size())));
    std::vector<int> left(static_cast<std::size_t>(t.n), t.p);
    std::size_t removed = 0;
    for (std::size_t c : cells) {
        if (removed == target) break;
        const std::size_t i = c % static_cast<std::size_t>(t.n);
        if (left[i] == 1) continue;
        --left[i];
        out.x[c] = kNaN;
        ++removed;
    }
    return out;
}

// n rows of a normal with mean m and covariance L L' (row-major lower factor).
Table simulate_normal(int n, const std::vector<double>& m, const std::vector<double>& l, std::uint64_t seed) {
    const int p = static_cast<int>(m.size());
    Table t;
    t.n = n;
    t.p = p;
    t.x.resize(static_cast<std::size_t>(n) * p);
    std::mt19937_64 rng(seed);
    auto uniform = [&] { return (static_cast<double>(rng() >> 11) + 0.5) * 0x1.0p-53; };
    std::vector<double> e(static_cast<std::size_t>(p));
    for (int i = 0; i < n; ++i) {
        for (int a = 0; a < p; ++a)
            e[static_cast<std::size_t>(a)] =
                std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * M_PI * uniform());
        for (int a = 0; a < p; ++a) {
            double v = m[static_cast<std::size_t>(a)];
            for (int b = 0; b <= a; ++b)
                v += l[static_cast<std::size_t>(a * p + b)] * e[static_cast<std::size_t>(b)];
            t.x[static_cast<std::size_t>(i + a * n)] = v;
        }
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// The plain implementation: a model as nested vectors, every row on its own.
// ---------------------------------------------------------------------------------------------

struct Model {
    std::vector<std::vector<double>> mu;                  // mu[k][r]
    std::vector<std::vector<std::vector<double>>> sigma;  // sigma[k][r][c]
    std::vector<double> prop;
    int g() const { return static_cast<int>(prop.size()); }
};

Model from_library(const HolesFit& f, int g, int p) {
    Model m;
    m.mu.assign(g, std::vector<double>(p));
    m.sigma.assign(g, std::vector<std::vector<double>>(p, std::vector<double>(p)));
    m.prop = f.prop;
    for (int k = 0; k < g; ++k)
        for (int r = 0; r < p; ++r) {
            m.mu[k][r] = f.mu[static_cast<std::size_t>(k + r * g)];
            for (int c = 0; c < p; ++c)
                m.sigma[k][r][c] = f.sigma[static_cast<std::size_t>(k + r * g + c * g * p)];
        }
    return m;
}

void to_library(const Model& m, int p, std::vector<double>& mu, std::vector<double>& sigma) {
    const int g = m.g();
    mu.assign(static_cast<std::size_t>(g) * p, 0.0);
    sigma.assign(static_cast<std::size_t>(g) * p * p, 0.0);
    for (int k = 0; k < g; ++k)
        for (int r = 0; r < p; ++r) {
            mu[static_cast<std::size_t>(k + r * g)] = m.mu[k][r];
            for (int c = 0; c < p; ++c) sigma[static_cast<std::size_t>(k + r * g + c * g * p)] = m.sigma[k][r][c];
        }
}

using mvmix_test::inverse;

// What one row gives under one component: the log density of its observed cells, the completed
// row and the conditional covariance of its holes (zero elsewhere).
struct RowPart {
    double logf;
    std::vector<double> xhat;
    std::vector<std::vector<double>> cov;
};

RowPart row_part(const Model& m, int k, const Table& t, int i) {
    const int p = t.p;
    std::vector<int> o, h;
    for (int c = 0; c < p; ++c) (std::isnan(t.at(i, c)) ? h : o).push_back(c);
    const int q = static_cast<int>(o.size());
    std::vector<std::vector<double>> soo(q, std::vector<double>(q));
    for (int a = 0; a < q; ++a)
        for (int b = 0; b < q; ++b) soo[a][b] = m.sigma[k][o[a]][o[b]];
    double logdet = 0.0;
    const auto inv = inverse(soo, logdet);
    std::vector<double> dev(q);
    for (int a = 0; a < q; ++a) dev[a] = t.at(i, o[a]) - m.mu[k][o[a]];
    std::vector<double> w(q, 0.0);  // inv * dev
    for (int a = 0; a < q; ++a)
        for (int b = 0; b < q; ++b) w[a] += inv[a][b] * dev[b];
    double dist = 0.0;
    for (int a = 0; a < q; ++a) dist += dev[a] * w[a];
    RowPart r;
    r.logf = -0.5 * (logdet + dist + q * std::log(2.0 * kPiSingle));
    r.xhat.assign(p, 0.0);
    r.cov.assign(p, std::vector<double>(p, 0.0));
    for (int a = 0; a < q; ++a) r.xhat[o[a]] = t.at(i, o[a]);
    for (int e : h) {
        double v = m.mu[k][e];
        for (int a = 0; a < q; ++a) v += m.sigma[k][e][o[a]] * w[a];
        r.xhat[e] = v;
    }
    for (int e1 : h)
        for (int e2 : h) {
            double v = m.sigma[k][e1][e2];
            for (int a = 0; a < q; ++a)
                for (int b = 0; b < q; ++b) v -= m.sigma[k][e1][o[a]] * inv[a][b] * m.sigma[k][o[b]][e2];
            r.cov[e1][e2] = v;
        }
    return r;
}

// Posteriors of row i and its log mixture density.
std::vector<double> posteriors(const Model& m, const Table& t, int i, double& logmix,
                               std::vector<RowPart>* parts) {
    const int g = m.g();
    std::vector<double> v(g);
    double top = -INFINITY;
    for (int k = 0; k < g; ++k) {
        RowPart r = row_part(m, k, t, i);
        v[k] = std::log(m.prop[k]) + r.logf;
        top = std::max(top, v[k]);
        if (parts) parts->push_back(std::move(r));
    }
    double s = 0.0;
    for (int k = 0; k < g; ++k) s += std::exp(v[k] - top);
    logmix = top + std::log(s);
    for (int k = 0; k < g; ++k) v[k] = std::exp(v[k] - logmix);
    return v;
}

double observed_loglik(const Model& m, const Table& t, const std::vector<double>* wt = nullptr) {
    double ll = 0.0;
    for (int i = 0; i < t.n; ++i) {
        double lm = 0.0;
        posteriors(m, t, i, lm, nullptr);
        ll += (wt ? (*wt)[static_cast<std::size_t>(i)] : 1.0) * lm;
    }
    return ll;
}

// A symmetric matrix's eigenvalues (decreasing) and unit eigenvectors (columns) by cyclic Jacobi
// rotations.
void jacobi(std::vector<std::vector<double>> a, std::vector<double>& values, std::vector<std::vector<double>>& v) {
    const int p = static_cast<int>(a.size());
    v.assign(p, std::vector<double>(p, 0.0));
    for (int r = 0; r < p; ++r) v[r][r] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c) (r == c ? diag : off) += a[r][c] * a[r][c];
        if (off <= 1e-32 * diag) break;
        for (int r = 0; r < p; ++r)
            for (int c = r + 1; c < p; ++c) {
                if (a[r][c] == 0.0) continue;
                const double theta = (a[c][c] - a[r][r]) / (2.0 * a[r][c]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
                for (int k = 0; k < p; ++k) {
                    const double akr = a[k][r], akc = a[k][c];
                    a[k][r] = cs * akr - sn * akc;
                    a[k][c] = sn * akr + cs * akc;
                }
                for (int k = 0; k < p; ++k) {
                    const double ark = a[r][k], ack = a[c][k];
                    a[r][k] = cs * ark - sn * ack;
                    a[c][k] = sn * ark + cs * ack;
                }
                for (int k = 0; k < p; ++k) {
                    const double vkr = v[k][r], vkc = v[k][c];
                    v[k][r] = cs * vkr - sn * vkc;
                    v[k][c] = sn * vkr + cs * vkc;
                }
            }
    }
    std::vector<int> order(p);
    for (int k = 0; k < p; ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](int x, int y) { return a[x][x] > a[y][y]; });
    values.assign(p, 0.0);
    std::vector<std::vector<double>> sorted(p, std::vector<double>(p));
    for (int j = 0; j < p; ++j) {
        values[j] = a[order[j]][order[j]];
        for (int k = 0; k < p; ++k) sorted[k][j] = v[k][order[j]];
    }
    v = sorted;
}

double determinant_root(const std::vector<double>& values) {
    double s = 0.0;
    for (double v : values) s += std::log(v);
    return std::exp(s / static_cast<double>(values.size()));
}

using Matrix2 = std::vector<std::vector<double>>;
using Cube3 = std::vector<Matrix2>;

// D diag(c) D'.
Matrix2 rotated(const Matrix2& d, const std::vector<double>& c) {
    const int p = static_cast<int>(c.size());
    Matrix2 out(p, std::vector<double>(p, 0.0));
    for (int r = 0; r < p; ++r)
        for (int q = 0; q < p; ++q)
            for (int j = 0; j < p; ++j) out[r][q] += d[r][j] * c[j] * d[q][j];
    return out;
}

// The covariance matrices of the models of the family with a closed form (mclust's formulas) from the
// scatter matrices W_k about the new means, the weights n_k and their total n: EII, VII, EVI, EEV,
// EVV. Ncov as the workflow numbers them; false for a model without a closed form.
bool closed_form(int ncov, const std::vector<Matrix2>& w, const std::vector<double>& nk, double n,
                 std::vector<Matrix2>& sigma) {
    const int g = static_cast<int>(w.size()), p = static_cast<int>(w[0].size());
    sigma.assign(g, Matrix2(p, std::vector<double>(p, 0.0)));
    auto trace = [&](const Matrix2& a) {
        double t = 0.0;
        for (int r = 0; r < p; ++r) t += a[r][r];
        return t;
    };
    if (ncov == 5) {  // EII: sigma^2 I, sigma^2 = sum_k tr W_k / (n p)
        double t = 0.0;
        for (int k = 0; k < g; ++k) t += trace(w[k]);
        for (int k = 0; k < g; ++k)
            for (int r = 0; r < p; ++r) sigma[k][r][r] = t / (n * p);
    } else if (ncov == 6) {  // VII: sigma_k^2 = tr W_k / (n_k p)
        for (int k = 0; k < g; ++k)
            for (int r = 0; r < p; ++r) sigma[k][r][r] = trace(w[k]) / (nk[k] * p);
    } else if (ncov == 8) {  // EVI: lambda B_k, B_k = diag W_k / det(diag W_k)^(1/p)
        double lambda = 0.0;
        std::vector<double> roots(g);
        for (int k = 0; k < g; ++k) {
            std::vector<double> dg(p);
            for (int r = 0; r < p; ++r) dg[r] = w[k][r][r];
            roots[k] = determinant_root(dg);
            lambda += roots[k] / n;
        }
        for (int k = 0; k < g; ++k)
            for (int r = 0; r < p; ++r) sigma[k][r][r] = lambda * w[k][r][r] / roots[k];
    } else if (ncov == 12) {  // EEV: lambda D_k A D_k', W_k = D_k Omega_k D_k', A from sum_k Omega_k
        std::vector<double> omega(p, 0.0), values;
        std::vector<Matrix2> d(g);
        for (int k = 0; k < g; ++k) {
            jacobi(w[k], values, d[k]);
            for (int j = 0; j < p; ++j) omega[j] += values[j];
        }
        std::vector<double> c(p);
        for (int j = 0; j < p; ++j) c[j] = omega[j] / n;
        for (int k = 0; k < g; ++k) sigma[k] = rotated(d[k], c);
    } else if (ncov == 14) {  // EVV: lambda C_k, C_k = W_k / det(W_k)^(1/p), lambda = sum det^(1/p) / n
        double lambda = 0.0;
        std::vector<double> roots(g), values;
        Matrix2 vectors;
        for (int k = 0; k < g; ++k) {
            jacobi(w[k], values, vectors);
            roots[k] = determinant_root(values);
            lambda += roots[k] / n;
        }
        for (int k = 0; k < g; ++k)
            for (int r = 0; r < p; ++r)
                for (int q = 0; q < p; ++q) sigma[k][r][q] = lambda * w[k][r][q] / roots[k];
    } else {
        return false;
    }
    return true;
}

// The family's own M-step (family_structure) for the models without a closed form (VEI, VEE, EVE,
// VVE, VEV), on the plain implementation's per-component matrices W_k / n_k.
void family_iterative(int ncov, const std::vector<Matrix2>& w, const std::vector<double>& nk, double n,
                      std::vector<Matrix2>& sigma) {
    const int g = static_cast<int>(w.size()), p = static_cast<int>(w[0].size());
    std::vector<double> cube(static_cast<std::size_t>(g) * p * p);
    for (int k = 0; k < g; ++k)
        for (int r = 0; r < p; ++r)
            for (int q = 0; q < p; ++q) cube[static_cast<std::size_t>(k + r * g + q * g * p)] = w[k][r][q] / nk[k];
    mvmix::family::MStepScratch scratch;
    scratch.resize(p, g);
    mvmix::family::IterationControl control;
    control.tolerance = 1e-13;
    control.max_iterations = 100000;
    control.max_majorisations = 1000000;
    const mvmix::family::MStepResult r =
        mvmix::family::family_structure(mvmix::family_model_of(ncov), p, g, mvmix::Cube<double>(cube.data(), g, p),
                                        nk.data(), n, control, scratch);
    EXPECT_EQ(r.status, mvmix::family::Status::kConverged) << "model " << ncov;
    sigma.assign(g, Matrix2(p, std::vector<double>(p)));
    for (int k = 0; k < g; ++k)
        for (int r2 = 0; r2 < p; ++r2)
            for (int q = 0; q < p; ++q) sigma[k][r2][q] = cube[static_cast<std::size_t>(k + r2 * g + q * g * p)];
}

// One EM iteration under model ncov (1..14), from raw moments: the expected sufficient statistics
// of every component (the completed rows and the conditional covariances of their holes), then the
// model's matrices from the scatter about the new means.
Model em_iteration(const Model& m, const Table& t, int ncov) {
    const int g = m.g(), p = t.p;
    std::vector<double> w(g, 0.0);
    std::vector<std::vector<double>> s1(g, std::vector<double>(p, 0.0));
    std::vector<std::vector<std::vector<double>>> s2(
        g, std::vector<std::vector<double>>(p, std::vector<double>(p, 0.0)));
    for (int i = 0; i < t.n; ++i) {
        double lm = 0.0;
        std::vector<RowPart> parts;
        const auto tau = posteriors(m, t, i, lm, &parts);
        for (int k = 0; k < g; ++k) {
            w[k] += tau[k];
            for (int r = 0; r < p; ++r) {
                s1[k][r] += tau[k] * parts[k].xhat[r];
                for (int c = 0; c < p; ++c)
                    s2[k][r][c] += tau[k] * (parts[k].xhat[r] * parts[k].xhat[c] + parts[k].cov[r][c]);
            }
        }
    }
    Model out = m;
    std::vector<std::vector<double>> pooled(p, std::vector<double>(p, 0.0));
    for (int k = 0; k < g; ++k) {
        out.prop[k] = w[k] / t.n;
        for (int r = 0; r < p; ++r) out.mu[k][r] = s1[k][r] / w[k];
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c) {
                out.sigma[k][r][c] = s2[k][r][c] / w[k] - out.mu[k][r] * out.mu[k][c];
                pooled[r][c] += w[k] * out.sigma[k][r][c] / t.n;
            }
    }
    if (ncov >= 5) {
        std::vector<Matrix2> scatter(g, Matrix2(p, std::vector<double>(p)));
        for (int k = 0; k < g; ++k)
            for (int r = 0; r < p; ++r)
                for (int c = 0; c < p; ++c) scatter[k][r][c] = w[k] * out.sigma[k][r][c];
        if (!closed_form(ncov, scatter, w, t.n, out.sigma)) family_iterative(ncov, scatter, w, t.n, out.sigma);
        return out;
    }
    for (int k = 0; k < g; ++k)
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c) {
                if (ncov == 1 || ncov == 3) out.sigma[k][r][c] = pooled[r][c];
                if ((ncov == 3 || ncov == 4) && r != c) out.sigma[k][r][c] = 0.0;
            }
    return out;
}

// The largest change between two models, each parameter on its own scale (as the fit measures it).
double change(const Model& a, const Model& b) {
    double worst = 0.0;
    const int p = static_cast<int>(a.mu[0].size());
    for (int k = 0; k < a.g(); ++k) {
        worst = std::max(worst, std::fabs(a.prop[k] - b.prop[k]));
        for (int r = 0; r < p; ++r) {
            worst = std::max(worst, std::fabs(a.mu[k][r] - b.mu[k][r]) / std::sqrt(b.sigma[k][r][r]));
            for (int c = 0; c < p; ++c)
                worst = std::max(worst, std::fabs(a.sigma[k][r][c] - b.sigma[k][r][c]) /
                                            std::sqrt(b.sigma[k][r][r] * b.sigma[k][c][c]));
        }
    }
    return worst;
}

// EM for one normal with holes to convergence, from the observed means and variances: per
// iteration, the inverse of each distinct observed block (Gauss-Jordan) and the conditional
// covariance of its holes, then for every row the completed row; raw moments T1 = sum xhat, T2 =
// sum (xhat xhat' + C), mu = T1 / n, sigma = T2 / n - mu mu'.
Model one_normal_mle(const Table& t) {
    const int p = t.p;
    Model m;
    m.prop = {1.0};
    m.mu.assign(1, std::vector<double>(p, 0.0));
    m.sigma.assign(1, std::vector<std::vector<double>>(p, std::vector<double>(p, 0.0)));
    for (int c = 0; c < p; ++c) {
        double s = 0.0, ss = 0.0;
        int cnt = 0;
        for (int i = 0; i < t.n; ++i)
            if (!std::isnan(t.at(i, c))) {
                s += t.at(i, c);
                ss += t.at(i, c) * t.at(i, c);
                ++cnt;
            }
        m.mu[0][c] = s / cnt;
        m.sigma[0][c][c] = ss / cnt - m.mu[0][c] * m.mu[0][c];
    }
    struct Block {
        std::vector<int> o, h;
        std::vector<std::vector<double>> inv, cov;
    };
    for (int it = 0; it < 5000; ++it) {
        const auto& mu = m.mu[0];
        const auto& sg = m.sigma[0];
        std::map<std::uint64_t, Block> blocks;
        std::vector<double> t1(p, 0.0), xhat(p), w(p);
        std::vector<std::vector<double>> t2(p, std::vector<double>(p, 0.0));
        for (int i = 0; i < t.n; ++i) {
            std::uint64_t key = 0;
            for (int c = 0; c < p; ++c)
                if (std::isnan(t.at(i, c))) key |= std::uint64_t{1} << c;
            auto found = blocks.find(key);
            if (found == blocks.end()) {
                Block bl;
                for (int c = 0; c < p; ++c) ((key >> c) & 1 ? bl.h : bl.o).push_back(c);
                const int q = static_cast<int>(bl.o.size());
                std::vector<std::vector<double>> soo(q, std::vector<double>(q));
                for (int a = 0; a < q; ++a)
                    for (int b = 0; b < q; ++b) soo[a][b] = sg[bl.o[a]][bl.o[b]];
                double logdet = 0.0;
                bl.inv = inverse(soo, logdet);
                bl.cov.assign(p, std::vector<double>(p, 0.0));
                for (int e1 : bl.h)
                    for (int e2 : bl.h) {
                        double v = sg[e1][e2];
                        for (int a = 0; a < q; ++a)
                            for (int b = 0; b < q; ++b) v -= sg[e1][bl.o[a]] * bl.inv[a][b] * sg[bl.o[b]][e2];
                        bl.cov[e1][e2] = v;
                    }
                found = blocks.emplace(key, std::move(bl)).first;
            }
            const Block& bl = found->second;
            const int q = static_cast<int>(bl.o.size());
            for (int a = 0; a < q; ++a) {
                w[a] = 0.0;
                for (int b = 0; b < q; ++b) w[a] += bl.inv[a][b] * (t.at(i, bl.o[b]) - mu[bl.o[b]]);
            }
            for (int c : bl.o) xhat[c] = t.at(i, c);
            for (int e : bl.h) {
                double v = mu[e];
                for (int a = 0; a < q; ++a) v += sg[e][bl.o[a]] * w[a];
                xhat[e] = v;
            }
            for (int r = 0; r < p; ++r) {
                t1[r] += xhat[r];
                for (int c = 0; c < p; ++c) t2[r][c] += xhat[r] * xhat[c] + bl.cov[r][c];
            }
        }
        Model next = m;
        for (int r = 0; r < p; ++r) next.mu[0][r] = t1[r] / t.n;
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c) next.sigma[0][r][c] = t2[r][c] / t.n - next.mu[0][r] * next.mu[0][c];
        const double d = change(m, next);
        m = next;
        if (d < 1e-14) break;
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

HolesProblem problem(const Table& t, int g, int ncov, const double* wt = nullptr) {
    return HolesProblem{t.n, t.p, g, ncov, t.x.data(), wt};
}

Table mean_imputed(const Table& t) {
    Table out = t;
    for (int c = 0; c < t.p; ++c) {
        double s = 0.0;
        int cnt = 0;
        for (int i = 0; i < t.n; ++i)
            if (!std::isnan(t.at(i, c))) {
                s += t.at(i, c);
                ++cnt;
            }
        for (int i = 0; i < t.n; ++i)
            if (std::isnan(t.at(i, c))) out.x[static_cast<std::size_t>(i + c * t.n)] = s / cnt;
    }
    return out;
}

void expect_close_to_mle(const HolesFit& f, const Model& ref, double rel, const std::string& what) {
    const Model m = from_library(f, 1, static_cast<int>(ref.mu[0].size()));
    const int p = static_cast<int>(ref.mu[0].size());
    for (int r = 0; r < p; ++r) {
        const double sr = std::sqrt(ref.sigma[0][r][r]);
        EXPECT_LE(std::fabs(m.mu[0][r] - ref.mu[0][r]), rel * (std::fabs(ref.mu[0][r]) + sr))
            << what << " mu " << r + 1;
        for (int c = 0; c < p; ++c)
            EXPECT_LE(std::fabs(m.sigma[0][r][c] - ref.sigma[0][r][c]),
                      rel * std::sqrt(ref.sigma[0][r][r] * ref.sigma[0][c][c]))
                << what << " sigma " << r + 1 << "," << c + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// One component: the incomplete-data maximum-likelihood estimate
// ---------------------------------------------------------------------------------------------

// The simulated normal of the one-component checks: mean m, covariance L L'.
const std::vector<double> kSimMean = {1.0, -2.0, 0.5, 3.0, 10.0};
const std::vector<double> kSimFactor = {1.0, 0, 0,   0,   0,   0.6, 0.8, 0,   0,    0,   -0.3, 0.2, 0.9,
                                        0,   0, 0.5, 0.5, 0.5, 0.5, 0,   0.1, -0.4, 0.3, 0.2,  2.0};

// g = 1 with the cells of t removed at 10 and 30 %: the fit with holes is the incomplete-data
// maximum-likelihood estimate of the plain EM to 1e-8.
void expect_one_component_mle(const std::string& name, const Table& t) {
    HolesOptions o;
    o.stop = HolesStop::parameters;
    o.tolerance = 1e-12;
    for (double frac : {0.1, 0.3}) {
        const Table holes = remove_cells(t, frac, 11);
        const std::string what = name + " " + std::to_string(frac);
        const HolesFit f = mvmix::fit_with_holes(problem(holes, 1, 2), o);
        ASSERT_EQ(f.status, 0) << what;
        EXPECT_LT(f.iterations, 1000) << what;
        EXPECT_EQ(f.counts.missing_cells, std::llround(frac * holes.n * holes.p)) << what;
        expect_close_to_mle(f, one_normal_mle(holes), 1e-8, what);
    }
}

TEST(HolesOneComponent, EqualsThePlainEmOnIrisAndASimulatedNormal) {
    expect_one_component_mle("iris", read_csv("iris"));
    expect_one_component_mle("simulated", simulate_normal(20000, kSimMean, kSimFactor, 7));
}

// The same on wine (13 variables: nearly every row a pattern of its own, and a slow EM at 30 %)
// and on 100000 rows: about 3 s natively, left out under valgrind, where they take minutes.
TEST(HolesOneComponent, EqualsThePlainEmOnWineAndALargeSimulatedNormal) {
    expect_one_component_mle("wine", read_csv("wine"));
    expect_one_component_mle("simulated 100000", simulate_normal(100000, kSimMean, kSimFactor, 13));
}

// ---------------------------------------------------------------------------------------------
// Mixtures: the reported log-likelihood, the fixed point, the classification
// ---------------------------------------------------------------------------------------------

TEST(HolesMixtures, LoglikFixedPointAndClassificationOnIrisAndFaithful) {
    const Table iris = read_csv("iris"), faithful = read_csv("faithful");
    HolesOptions o;
    o.stop = HolesStop::parameters;
    o.tolerance = 1e-7;
    o.seed = 3;
    double ari_holes = 0.0, ari_imputed = 0.0;
    for (const auto& [name, t] : {std::pair<std::string, const Table&>{"iris", iris}, {"faithful", faithful}})
        for (double frac : {0.1, 0.2, 0.3}) {
            const Table holes = remove_cells(t, frac, 5);
            const Table imputed = mean_imputed(holes);
            for (int ncov = 1; ncov <= 4; ++ncov)
                for (int g = 2; g <= 4; ++g) {
                    const std::string what = name + " " + std::to_string(frac) + " ncov " + std::to_string(ncov) +
                                             " g " + std::to_string(g);
                    HolesFit f = mvmix::fit_with_holes(problem(holes, g, ncov), o);
                    if (f.status == mvmix::kHolesNoStart || f.status == mvmix::kHolesFinalCollapsed) continue;
                    ASSERT_EQ(f.status, 0) << what;
                    // A slow fit (a component drifting along a ridge) goes on from where it stopped.
                    for (int more = 0; more < 4 && f.iterations == o.iterations; ++more) {
                        f = mvmix::em_with_holes(problem(holes, g, ncov), o, f.mu.data(), f.sigma.data(),
                                                 f.prop.data());
                        ASSERT_EQ(f.status, 0) << what;
                    }
                    ASSERT_LT(f.iterations, o.iterations) << what;
                    const Model fitted = from_library(f, g, t.p);
                    const double ll = observed_loglik(fitted, holes);
                    EXPECT_LE(std::fabs(f.loglik - ll), 1e-10 * std::fabs(ll)) << what;
                    EXPECT_LT(change(fitted, em_iteration(fitted, holes, ncov)), o.tolerance) << what;
                    if (name == "iris") {
                        const HolesFit c = mvmix::fit_with_holes(problem(imputed, g, ncov), o);
                        ASSERT_EQ(c.status, 0) << what;
                        const double a = mvmix_test::adjusted_rand(f.label, holes.label),
                                     b = mvmix_test::adjusted_rand(c.label, holes.label);
                        // Per fit under the unrestricted structure; under the others in sum (one of
                        // the 27, 10 % under structure 4 with g = 4, is 0.671 against 0.685).
                        if (ncov == 2) EXPECT_GE(a, b) << what;
                        ari_holes += a;
                        ari_imputed += b;
                    }
                }
        }
    EXPECT_GE(ari_holes, ari_imputed);
    std::printf(
        "ARI on iris, g = 2..4, structures 1..4, 10/20/30%%, mean of 36: with holes %.4f, mean imputation %.4f\n",
        ari_holes / 36, ari_imputed / 36);
}

// The models of the family with holes: the expected sufficient statistics feed the family's M-step.
// The reported log-likelihood is the observed-data one of the returned parameters, and one more
// iteration of the plain implementation (closed forms written here; the family's own M-step, to a
// far tighter tolerance, for the iterative models) moves them by less than the fit's tolerance (the
// iterative M-steps stop at a relative change of 1.49e-8 of a volume or an eigenvalue, which bounds
// how close their fixed point can be).
TEST(HolesFamily, LoglikAndFixedPointUnderTheModels) {
    const Table iris = read_csv("iris"), faithful = read_csv("faithful");
    struct Case {
        const char* data;
        double frac;
        int ncov, g;
    };
    const Case cases[] = {
        {"iris", 0.1, 5, 3},  {"iris", 0.3, 6, 2},      {"iris", 0.2, 8, 3},     {"iris", 0.1, 12, 2},
        {"iris", 0.3, 14, 3}, {"faithful", 0.2, 5, 2},  {"faithful", 0.3, 6, 3}, {"faithful", 0.1, 12, 3},
        {"iris", 0.2, 7, 3},  {"iris", 0.1, 9, 2},      {"iris", 0.2, 10, 3},    {"iris", 0.3, 11, 2},
        {"iris", 0.1, 13, 3}, {"faithful", 0.2, 14, 2},
    };
    for (const Case& c : cases) {
        const Table& t = std::string(c.data) == "iris" ? iris : faithful;
        const Table holes = remove_cells(t, c.frac, 5);
        const bool closed = c.ncov == 5 || c.ncov == 6 || c.ncov == 8 || c.ncov == 12 || c.ncov == 14;
        HolesOptions o;
        o.stop = HolesStop::parameters;
        o.tolerance = closed ? 1e-8 : 1e-6;
        o.seed = 3;
        const std::string what = std::string(c.data) + " " + std::to_string(c.frac) + " model " +
                                 std::to_string(c.ncov) + " g " + std::to_string(c.g);
        HolesFit f = mvmix::fit_with_holes(problem(holes, c.g, c.ncov), o);
        ASSERT_EQ(f.status, 0) << what;
        ASSERT_LT(f.iterations, o.iterations) << what;
        const Model fitted = from_library(f, c.g, t.p);
        const double ll = observed_loglik(fitted, holes);
        EXPECT_LE(std::fabs(f.loglik - ll), 1e-10 * std::fabs(ll)) << what;
        const double moved = change(fitted, em_iteration(fitted, holes, c.ncov));
        EXPECT_LT(moved, o.tolerance) << what;
        std::printf("%s: %d iterations, moved %.3g\n", what.c_str(), f.iterations, moved);
        // The model's form: diagonal matrices under EII, VII, VEI, EVI; equal ones under EII; under
        // EEV and EVV one volume.
        const Cube3 sg = fitted.sigma;
        if (c.ncov <= 8)
            for (int k = 0; k < c.g; ++k)
                for (int r = 0; r < t.p; ++r)
                    for (int q = 0; q < t.p; ++q)
                        if (r != q) EXPECT_EQ(sg[k][r][q], 0.0) << what;
        if (c.ncov == 5)
            for (int k = 1; k < c.g; ++k) EXPECT_EQ(sg[k], sg[0]) << what;
    }
}

// More variables than the kernels fixed at compile time (12): the same checks on 14 variables.
TEST(HolesMixtures, FourteenVariables) {
    const int p = 14;
    std::vector<double> m0(p), m1(p), l(static_cast<std::size_t>(p) * p, 0.0);
    for (int a = 0; a < p; ++a) {
        m0[a] = 0.1 * a;
        m1[a] = 3.0 - 0.2 * a;
        for (int b = 0; b <= a; ++b) l[static_cast<std::size_t>(a * p + b)] = a == b ? 1.0 : 0.3 / (1 + a - b);
    }
    const Table a = simulate_normal(300, m0, l, 1), b = simulate_normal(300, m1, l, 2);
    Table both = a;
    both.n = 600;
    both.x.clear();
    for (int c = 0; c < p; ++c) {
        both.x.insert(both.x.end(), a.x.begin() + c * 300, a.x.begin() + (c + 1) * 300);
        both.x.insert(both.x.end(), b.x.begin() + c * 300, b.x.begin() + (c + 1) * 300);
    }
    const Table holes = remove_cells(both, 0.1, 8);
    HolesOptions o;
    o.stop = HolesStop::parameters;
    o.tolerance = 1e-11;
    const HolesFit one = mvmix::fit_with_holes(problem(remove_cells(a, 0.1, 8), 1, 2), o);
    ASSERT_EQ(one.status, 0);
    expect_close_to_mle(one, one_normal_mle(remove_cells(a, 0.1, 8)), 1e-8, "one component, 14 variables");
    o.tolerance = 1e-7;
    o.starts = 5;
    for (int ncov : {2, 3}) {  // the kernels are those of every structure; one per kind of matrix
        const HolesFit f = mvmix::fit_with_holes(problem(holes, 2, ncov), o);
        ASSERT_EQ(f.status, 0) << ncov;
        ASSERT_LT(f.iterations, o.iterations) << ncov;
        const Model fitted = from_library(f, 2, p);
        const double ll = observed_loglik(fitted, holes);
        EXPECT_LE(std::fabs(f.loglik - ll), 1e-10 * std::fabs(ll)) << ncov;
        EXPECT_LT(change(fitted, em_iteration(fitted, holes, ncov)), o.tolerance) << ncov;
        EXPECT_GT(f.counts.patterns, 100) << ncov;
    }
}

// Starts on a seeded subsample of the rows: a fit whose log-likelihood and fixed point check as
// above, the same for the same seed. When the subsample would lose a column (here column 2, seen
// in rows 1 and 150 only), the starts use every row.
TEST(HolesMixtures, StartsOnASubsample) {
    const Table complete = read_csv("iris");
    const Table iris = remove_cells(complete, 0.2, 6);
    HolesOptions o;
    o.stop = HolesStop::parameters;
    o.tolerance = 1e-7;
    o.start_rows = 50;
    o.seed = 12;
    const HolesFit f = mvmix::fit_with_holes(problem(iris, 3, 4), o);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.start_rows, 50);
    EXPECT_EQ(f.starts, o.starts);
    ASSERT_LT(f.iterations, o.iterations);
    const Model fitted = from_library(f, 3, iris.p);
    const double ll = observed_loglik(fitted, iris);
    EXPECT_LE(std::fabs(f.loglik - ll), 1e-10 * std::fabs(ll));
    EXPECT_LT(change(fitted, em_iteration(fitted, iris, 4)), o.tolerance);
    const HolesFit again = mvmix::fit_with_holes(problem(iris, 3, 4), o);
    EXPECT_EQ(again.mu, f.mu);
    EXPECT_EQ(again.sigma, f.sigma);
    EXPECT_EQ(again.label, f.label);

    Table sparse = remove_cells(complete, 0.1, 6);
    for (int i = 1; i < sparse.n - 1; ++i) sparse.x[static_cast<std::size_t>(i + 1 * sparse.n)] = kNaN;
    sparse.x[static_cast<std::size_t>(0 + 1 * sparse.n)] = 3.5;
    sparse.x[static_cast<std::size_t>(149 + 1 * sparse.n)] = 3.0;
    for (int i = 0; i < sparse.n; ++i) {  // a row left with nothing gets its first cell back
        bool any = false;
        for (int c = 0; c < sparse.p; ++c) any = any || !std::isnan(sparse.at(i, c));
        if (!any) sparse.x[static_cast<std::size_t>(i)] = complete.at(i, 0);
    }
    HolesOptions d;
    d.start_rows = 50;
    d.seed = 1;  // its 50 rows hold at most one of rows 1 and 150
    const HolesFit s = mvmix::fit_with_holes(problem(sparse, 2, 1), d);
    ASSERT_EQ(s.status, 0);
    EXPECT_EQ(s.start_rows, sparse.n);
    const double sll = observed_loglik(from_library(s, 2, sparse.p), sparse);
    EXPECT_LE(std::fabs(s.loglik - sll), 1e-10 * std::fabs(sll));
}

// ---------------------------------------------------------------------------------------------
// Agreement with the complete-data steps, weights, evaluation and imputation
// ---------------------------------------------------------------------------------------------

// Without holes, EM with holes from a start follows loop_ from the same start (the same formulas in
// another order of operations) under every structure.
TEST(HolesSteps, WithoutHolesFollowLoopUnderEveryStructure) {
    const Table iris = read_csv("iris");
    const int n = iris.n, p = iris.p, g = 3;
    Model start;
    start.prop = {0.3, 0.3, 0.4};
    start.mu = {{5.0, 3.4, 1.5, 0.3}, {5.9, 2.8, 4.3, 1.3}, {6.6, 3.0, 5.5, 2.0}};
    start.sigma.assign(g, std::vector<std::vector<double>>(p, std::vector<double>(p, 0.0)));
    for (int k = 0; k < g; ++k)
        for (int r = 0; r < p; ++r) start.sigma[k][r][r] = std::vector<double>{0.68, 0.19, 3.1, 0.58}[r];
    std::int32_t saved[44];
    for (int s = 0; s < 44; ++s) saved[s] = store2_[s];
    for (int s = 0; s < 44; ++s) store2_[s] = 0;
    for (int ncov = 1; ncov <= 4; ++ncov) {
        std::vector<double> mu, sigma;
        to_library(start, p, mu, sigma);
        HolesOptions o;
        o.iterations = 40;
        o.tolerance = 0.0;
        const HolesFit f =
            mvmix::em_with_holes(problem(iris, g, ncov), o, mu.data(), sigma.data(), start.prop.data());
        ASSERT_EQ(f.status, 0);
        EXPECT_EQ(f.counts.missing_cells, 0);
        EXPECT_EQ(f.counts.patterns, 1);

        std::vector<double> sigmainv(sigma.size()), dets(g),
            prop = start.prop, tau(static_cast<std::size_t>(n) * g), wt(n, 1.0), dof(g, 300.0);
        std::vector<std::int32_t> label(n), known(n, -1);
        std::int32_t ier = 0, nullity = 0, fixnull = 0, N = n, P = p, G = g, NC = ncov;
        gdet_(&P, &G, sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
        ASSERT_EQ(ier, 0);
        double loglik = 0.0;
        const double tolrec[4] = {0.0, 40.0, 0.0, 40.0};
        loop_(&N, &P, &G, iris.x.data(), mu.data(), sigmainv.data(), sigma.data(), dets.data(), prop.data(), &NC,
              &ier, &loglik, label.data(), wt.data(), tau.data(), dof.data(), known.data(), tolrec, &fixnull);
        ASSERT_EQ(ier, 0);
        EXPECT_NEAR(f.loglik, loglik, 1e-11 * std::fabs(loglik)) << ncov;
        for (std::size_t e = 0; e < mu.size(); ++e)
            EXPECT_NEAR(f.mu[e], mu[e], 1e-10 * (1 + std::fabs(mu[e]))) << ncov;
        for (std::size_t e = 0; e < sigma.size(); ++e) EXPECT_NEAR(f.sigma[e], sigma[e], 1e-10) << ncov;
        for (int k = 0; k < g; ++k) EXPECT_NEAR(f.prop[k], prop[k], 1e-11) << ncov;
        EXPECT_EQ(f.label, label) << ncov;
    }
    for (int s = 0; s < 44; ++s) store2_[s] = saved[s];
}

// Integer weights are the rows repeated; the counts of holes are those of the data.
TEST(HolesSteps, WeightsActAsRepeatedRows) {
    const Table holes = remove_cells(read_csv("iris"), 0.2, 9);
    std::vector<double> wt(holes.n);
    Table repeated;
    repeated.p = holes.p;
    std::vector<std::vector<double>> cols(holes.p);
    for (int i = 0; i < holes.n; ++i) {
        wt[i] = 1 + i % 3;
        for (int r = 0; r < wt[i]; ++r)
            for (int c = 0; c < holes.p; ++c) cols[c].push_back(holes.at(i, c));
    }
    repeated.n = static_cast<int>(cols[0].size());
    for (auto& c : cols) repeated.x.insert(repeated.x.end(), c.begin(), c.end());
    Model start;
    start.prop = {0.5, 0.5};
    start.mu = {{5.0, 3.4, 1.5, 0.3}, {6.3, 2.9, 4.9, 1.7}};
    start.sigma.assign(2, std::vector<std::vector<double>>(4, std::vector<double>(4, 0.0)));
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) start.sigma[k][r][c] = r == c ? 0.5 : 0.1;
    std::vector<double> mu, sigma;
    to_library(start, 4, mu, sigma);
    HolesOptions o;
    o.iterations = 60;
    for (int ncov = 1; ncov <= 4; ++ncov) {
        const HolesFit a = mvmix::em_with_holes(problem(holes, 2, ncov, wt.data()), o, mu.data(), sigma.data(),
                                                start.prop.data());
        const HolesFit b =
            mvmix::em_with_holes(problem(repeated, 2, ncov), o, mu.data(), sigma.data(), start.prop.data());
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(a.iterations, b.iterations);
        EXPECT_NEAR(a.loglik, b.loglik, 1e-10 * std::fabs(b.loglik));
        EXPECT_NEAR(a.loglik, observed_loglik(from_library(a, 2, 4), holes, &wt), 1e-10 * std::fabs(b.loglik));
        for (std::size_t e = 0; e < a.mu.size(); ++e) EXPECT_NEAR(a.mu[e], b.mu[e], 1e-10);
        for (std::size_t e = 0; e < a.sigma.size(); ++e) EXPECT_NEAR(a.sigma[e], b.sigma[e], 1e-10);
        // tau carries the weights.
        for (int i = 0; i < holes.n; ++i) EXPECT_NEAR(a.tau[i] + a.tau[i + holes.n], wt[i], 1e-12);
    }
}

// The floor reg is added to every diagonal element after the M-step; a component without weight
// and a start that cannot be factorised end the EM with the component named.
TEST(HolesSteps, FloorAndFailingStart) {
    const Table holes = remove_cells(read_csv("iris"), 0.2, 3);
    Model start;
    start.prop = {0.5, 0.5};
    start.mu = {{5.0, 3.4, 1.5, 0.3}, {6.3, 2.9, 4.9, 1.7}};
    start.sigma.assign(2, std::vector<std::vector<double>>(4, std::vector<double>(4, 0.0)));
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 4; ++r) start.sigma[k][r][r] = 0.5;
    std::vector<double> mu, sigma;
    to_library(start, 4, mu, sigma);
    HolesOptions o;
    o.iterations = 2;  // one M-step, and the E-step of its parameters
    for (int ncov = 1; ncov <= 4; ++ncov) {
        const HolesFit a =
            mvmix::em_with_holes(problem(holes, 2, ncov), o, mu.data(), sigma.data(), start.prop.data());
        HolesOptions r = o;
        r.reg = 0.25;
        const HolesFit b =
            mvmix::em_with_holes(problem(holes, 2, ncov), r, mu.data(), sigma.data(), start.prop.data());
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(a.mu, b.mu);
        for (int k = 0; k < 2; ++k)
            for (int rr = 0; rr < 4; ++rr)
                for (int c = 0; c < 4; ++c) {
                    const std::size_t e = static_cast<std::size_t>(k + rr * 2 + c * 8);
                    EXPECT_EQ(b.sigma[e], rr == c ? a.sigma[e] + 0.25 : a.sigma[e]) << ncov;
                }
    }
    // A component of proportion 0 gets no weight: the M-step stops before writing anything.
    const std::vector<double> lopsided = {1.0, 0.0};
    const HolesFit z = mvmix::em_with_holes(problem(holes, 2, 2), o, mu.data(), sigma.data(), lopsided.data());
    EXPECT_EQ(z.status, mvmix::kHolesFinalFailed);
    EXPECT_EQ(z.em_status, MVMIX_ERR_EMPTY_COMPONENT);
    EXPECT_EQ(z.component, 2);
    EXPECT_EQ(z.mu, mu);
    EXPECT_EQ(z.sigma, sigma);
    EXPECT_EQ(z.prop, lopsided);

    sigma[1 + 3 * 2 + 3 * 8] = 0.0;  // component 2, variable 4: a zero variance
    const HolesFit f = mvmix::em_with_holes(problem(holes, 2, 2), o, mu.data(), sigma.data(), start.prop.data());
    EXPECT_EQ(f.status, mvmix::kHolesFinalFailed);
    EXPECT_EQ(f.em_status, MVMIX_ERR_NOT_PSD);
    EXPECT_EQ(f.component, 2);
    EXPECT_TRUE(std::isnan(f.loglik));
}

// The evaluation gives the fit's posteriors and log-likelihood back, and the imputation is the
// posterior-weighted conditional mean of the plain implementation.
TEST(HolesEvaluation, PosteriorsDensitiesAndImputation) {
    const Table holes = remove_cells(read_csv("iris"), 0.3, 21);
    const int n = holes.n, p = holes.p, g = 3;
    HolesOptions o;
    const HolesFit f = mvmix::fit_with_holes(problem(holes, g, 2), o);
    ASSERT_EQ(f.status, 0);
    std::vector<double> tau(static_cast<std::size_t>(n) * g), logdens(n), xout(static_cast<std::size_t>(n) * p);
    std::vector<std::int32_t> label(n);
    const mvmix::HolesEvaluation ev =
        mvmix::evaluate_with_holes(n, p, g, holes.x.data(), f.mu.data(), f.sigma.data(), f.prop.data(), tau.data(),
                                   label.data(), logdens.data());
    ASSERT_EQ(ev.status, 0);
    EXPECT_EQ(ev.loglik, f.loglik);
    EXPECT_EQ(tau, f.tau);
    EXPECT_EQ(label, f.label);
    EXPECT_EQ(ev.counts.missing_cells, f.counts.missing_cells);
    EXPECT_GT(ev.counts.patterns, 4);
    const Model m = from_library(f, g, p);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double lm = 0.0;
        posteriors(m, holes, i, lm, nullptr);
        EXPECT_NEAR(logdens[i], lm, 1e-11 * (1 + std::fabs(lm)));
        sum += logdens[i];
    }
    EXPECT_NEAR(sum, ev.loglik, 1e-12 * std::fabs(sum));

    const mvmix::HolesEvaluation im =
        mvmix::impute_with_holes(n, p, g, holes.x.data(), f.mu.data(), f.sigma.data(), f.prop.data(), xout.data());
    ASSERT_EQ(im.status, 0);
    for (int i = 0; i < n; ++i) {
        double lm = 0.0;
        std::vector<RowPart> parts;
        const auto post = posteriors(m, holes, i, lm, &parts);
        for (int c = 0; c < p; ++c) {
            const double got = xout[static_cast<std::size_t>(i + c * n)];
            if (!std::isnan(holes.at(i, c))) {
                EXPECT_EQ(got, holes.at(i, c));
                continue;
            }
            double want = 0.0;
            for (int k = 0; k < g; ++k) want += post[k] * parts[k].xhat[c];
            EXPECT_NEAR(got, want, 1e-11 * (1 + std::fabs(want))) << i + 1 << "," << c + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

TEST(HolesRefusals, RowsColumnsValuesAndComponents) {
    Table t = read_csv("iris");
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> holes;  // 0-based cells made NaN
        double inf_at_row;                       // a row (0-based) given an infinite first cell, or -1
        std::int32_t status, row, column;
    };
    std::vector<std::pair<int, int>> whole_row, whole_column;
    for (int c = 0; c < t.p; ++c) whole_row.push_back({41, c});
    for (int i = 0; i < t.n; ++i) whole_column.push_back({i, 2});
    const Case cases[] = {
        {"row 42 empty", whole_row, -1, mvmix::kHolesEmptyRow, 42, 0},
        {"column 3 empty", whole_column, -1, mvmix::kHolesEmptyColumn, 0, 3},
        {"infinite cell", {{3, 1}}, 7, mvmix::kHolesNonfinite, 8, 1},
    };
    for (const Case& c : cases) {
        Table u = t;
        for (auto [i, k] : c.holes) u.x[static_cast<std::size_t>(i + k * u.n)] = kNaN;
        if (c.inf_at_row >= 0) u.x[static_cast<std::size_t>(c.inf_at_row)] = INFINITY;
        const HolesFit f = mvmix::fit_with_holes(problem(u, 2, 2), HolesOptions{});
        EXPECT_EQ(f.status, c.status) << c.name;
        EXPECT_EQ(f.row, c.row) << c.name;
        EXPECT_EQ(f.column, c.column) << c.name;
        EXPECT_TRUE(f.mu.empty() && f.tau.empty()) << c.name;
    }
    // A column observed in one row only is constant; one observed only in rows of weight 0 is empty.
    {
        Table u = t;
        for (int i = 1; i < u.n; ++i) u.x[static_cast<std::size_t>(i + 3 * u.n)] = kNaN;
        EXPECT_EQ(mvmix::fit_with_holes(problem(u, 2, 2), HolesOptions{}).status, mvmix::kHolesConstantColumn);
        std::vector<double> wt(u.n, 1.0);
        wt[0] = 0.0;
        const HolesFit f = mvmix::fit_with_holes(problem(u, 2, 2, wt.data()), HolesOptions{});
        EXPECT_EQ(f.status, mvmix::kHolesEmptyColumn);
        EXPECT_EQ(f.column, 4);
    }
    HolesOptions t_components;
    t_components.t = true;
    EXPECT_EQ(mvmix::fit_with_holes(problem(t, 2, 2), t_components).status, mvmix::kHolesNoT);
    // Model codes beyond the workflow's 1..16, and those of one variable (E, V) on four.
    for (int ncov : {0, 15, 16, 17}) {
        const HolesFit f = mvmix::fit_with_holes(problem(t, 2, ncov), HolesOptions{});
        EXPECT_EQ(f.status, mvmix::kHolesBadArgument) << ncov;
        EXPECT_EQ(f.argument, 5) << ncov;
    }

    // The evaluation refuses an empty row and names a matrix that cannot be factorised.
    std::vector<double> mu = {5.0, 6.0, 3.0, 3.0, 2.0, 5.0, 0.5, 1.5}, sigma(2 * 4 * 4, 0.0), prop = {0.5, 0.5};
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 4; ++r) sigma[static_cast<std::size_t>(k + r * 2 + r * 8)] = 1.0;
    Table u = t;
    for (int c = 0; c < t.p; ++c) u.x[static_cast<std::size_t>(9 + c * u.n)] = kNaN;
    std::vector<double> tau(static_cast<std::size_t>(u.n) * 2);
    mvmix::HolesEvaluation ev = mvmix::evaluate_with_holes(u.n, 4, 2, u.x.data(), mu.data(), sigma.data(),
                                                           prop.data(), tau.data(), nullptr, nullptr);
    EXPECT_EQ(ev.status, mvmix::kHolesEmptyRow);
    EXPECT_EQ(ev.row, 10);
    sigma[static_cast<std::size_t>(1 + 2 * 2 + 2 * 8)] = -1.0;  // component 2, variable 3
    ev = mvmix::evaluate_with_holes(t.n, 4, 2, t.x.data(), mu.data(), sigma.data(), prop.data(), tau.data(),
                                    nullptr, nullptr);
    EXPECT_EQ(ev.status, mvmix::kHolesBadModel);
    EXPECT_EQ(ev.component, 2);
}

}  // namespace
