// The benchmark workloads: synthetic, well-separated normal mixtures from a fixed seed, and one
// common start for every program that fits them.
//
// Layouts are those of the library: x(n,p), mu(g,p), sigma(g,p,p) column-major. Files written by
// mvmix_bench_data hold the raw little-endian doubles of each array:
//   <name>.x (n*p)  <name>.mu0 (g*p)  <name>.sigma0 (g*p*p)  <name>.prop0 (g)  <name>.shape ("n p g")
#ifndef MVMIX_BENCH_BENCH_DATA_HPP
#define MVMIX_BENCH_BENCH_DATA_HPP

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace mvmix_bench {

struct Shape {
    const char* name;
    int n, p, g;
    double separation;  // expected distance between two means, in units of the data's spread
};

// W1..W5 of the performance issue. The separations keep the mixtures well separated while EM still
// moves after the benchmark's iterations (in 20 dimensions it converges fastest, hence W4's value).
inline const Shape kWorkloads[] = {
    {"W1", 10000, 2, 3, 4.0},  {"W2", 100000, 5, 4, 4.0},  {"W3", 100000, 10, 5, 4.0},
    {"W4", 20000, 20, 3, 2.0}, {"W5", 1000000, 3, 3, 4.0},
};

// The data of the fit benchmark (bench/fit.sh): 200000 rows of 5 variables from 4 components, written
// as a CSV table for every program of that run.
inline const Shape kFitSynthetic = {"synthetic", 200000, 5, 4, 4.0};

inline Shape find_shape(const std::string& name) {
    for (const Shape& s : kWorkloads)
        if (name == s.name) return s;
    throw std::runtime_error("unknown workload " + name);
}

class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double normal() {
        const double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t s_;
};

struct Workload {
    Shape shape;
    std::vector<double> x, mu0, sigma0, prop0;
};

// Means about shape.separation apart, covariance matrices B B'/p + 0.5 I, proportions
// 2:3:4:...; the start moves every mean by about one standard deviation, takes identity matrices
// and equal proportions. n may be lowered (the quick smoke run) with everything else unchanged.
inline Workload make_workload(const Shape& shape, std::uint64_t seed = 20240601) {
    const int n = shape.n, p = shape.p, g = shape.g;
    Rng rng(seed + static_cast<std::uint64_t>(p) * 1000 + static_cast<std::uint64_t>(g));
    std::vector<double> means(static_cast<std::size_t>(g) * p), chol(static_cast<std::size_t>(g) * p * p, 0.0);
    std::vector<double> prop(g);
    double total = 0.0;
    const double spread = shape.separation / std::sqrt(2.0 * p);
    for (int i = 0; i < g; ++i) {
        for (int k = 0; k < p; ++k) means[i + k * g] = spread * rng.normal();
        std::vector<double> b(static_cast<std::size_t>(p) * p), s(b.size());
        for (auto& v : b) v = rng.normal();
        for (int r = 0; r < p; ++r)
            for (int c = 0; c < p; ++c) {
                double acc = 0.0;
                for (int k = 0; k < p; ++k) acc += b[r * p + k] * b[c * p + k];
                s[r * p + c] = acc / p + (r == c ? 0.5 : 0.0);
            }
        // Lower Cholesky factor of s, stored row-major in chol(i).
        double* l = &chol[static_cast<std::size_t>(i) * p * p];
        for (int r = 0; r < p; ++r)
            for (int c = 0; c <= r; ++c) {
                double acc = s[r * p + c];
                for (int k = 0; k < c; ++k) acc -= l[r * p + k] * l[c * p + k];
                l[r * p + c] = r == c ? std::sqrt(acc) : acc / l[c * p + c];
            }
        prop[i] = 2.0 + i;
        total += prop[i];
    }
    for (auto& v : prop) v /= total;

    Workload w{
        shape, std::vector<double>(static_cast<std::size_t>(n) * p), {}, {}, std::vector<double>(g, 1.0 / g)};
    std::vector<double> z(p);
    for (int j = 0; j < n; ++j) {
        double u = rng.uniform() * 0.9999999999, c = 0.0;
        int i = 0;
        for (; i < g - 1; ++i) {
            c += prop[i];
            if (u < c) break;
        }
        for (auto& v : z) v = rng.normal();
        const double* l = &chol[static_cast<std::size_t>(i) * p * p];
        for (int r = 0; r < p; ++r) {
            double acc = means[i + r * g];
            for (int k = 0; k <= r; ++k) acc += l[r * p + k] * z[k];
            w.x[j + static_cast<std::size_t>(r) * n] = acc;
        }
    }
    w.mu0 = means;
    for (auto& v : w.mu0) v += rng.normal() / std::sqrt(static_cast<double>(p)) * 1.0;
    w.sigma0.assign(static_cast<std::size_t>(g) * p * p, 0.0);
    for (int i = 0; i < g; ++i)
        for (int k = 0; k < p; ++k) w.sigma0[i + k * g + static_cast<std::size_t>(k) * g * p] = 1.0;
    return w;
}

inline void write_array(const std::string& path, const std::vector<double>& v) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size())
        throw std::runtime_error("cannot write " + path);
    std::fclose(f);
}

inline std::vector<double> read_array(const std::string& path, std::size_t count) {
    std::vector<double> v(count);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(v.data(), sizeof(double), count, f) != count)
        throw std::runtime_error("cannot read " + path);
    std::fclose(f);
    return v;
}

inline void write_workload(const std::string& dir, const Workload& w) {
    const std::string base = dir + "/" + w.shape.name;
    write_array(base + ".x", w.x);
    write_array(base + ".mu0", w.mu0);
    write_array(base + ".sigma0", w.sigma0);
    write_array(base + ".prop0", w.prop0);
    std::FILE* f = std::fopen((base + ".shape").c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + base + ".shape");
    std::fprintf(f, "%d %d %d\n", w.shape.n, w.shape.p, w.shape.g);
    std::fclose(f);
}

// x as a CSV table with a header x1..xp and every value in 17 significant digits, so that each
// program reads back the same doubles.
inline void write_csv(const std::string& path, const Workload& w) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    const int n = w.shape.n, p = w.shape.p;
    for (int k = 1; k <= p; ++k) std::fprintf(f, "%sx%d", k > 1 ? "," : "", k);
    std::fprintf(f, "\n");
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < p; ++k)
            std::fprintf(f, "%.17g%s", w.x[i + static_cast<std::size_t>(k) * n], k + 1 < p ? "," : "\n");
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

inline Workload read_workload(const std::string& dir, const std::string& name) {
    const std::string base = dir + "/" + name;
    Workload w{};
    std::FILE* f = std::fopen((base + ".shape").c_str(), "r");
    int n = 0, p = 0, g = 0;
    if (!f || std::fscanf(f, "%d %d %d", &n, &p, &g) != 3)
        throw std::runtime_error("cannot read " + base + ".shape");
    std::fclose(f);
    w.shape = find_shape(name);
    w.shape.n = n;
    w.x = read_array(base + ".x", static_cast<std::size_t>(n) * p);
    w.mu0 = read_array(base + ".mu0", static_cast<std::size_t>(g) * p);
    w.sigma0 = read_array(base + ".sigma0", static_cast<std::size_t>(g) * p * p);
    w.prop0 = read_array(base + ".prop0", static_cast<std::size_t>(g));
    return w;
}

}  // namespace mvmix_bench

#endif  // MVMIX_BENCH_BENCH_DATA_HPP
