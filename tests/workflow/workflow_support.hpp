// Helpers of the fitting-layer tests: the data sets of data/, one call of mvfit_, mvpredict_ or
// mvselect_ with every output in a vector, and option vectors by name.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/bits.hpp"

namespace fit_test {

// RunFit fills the real-valued output vectors with this before the call, so an element the library
// leaves unwritten reads as NaN instead of passing for an estimate.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A table x(n,p), column-major.
struct Table {
    std::int32_t n = 0, p = 0;
    std::vector<double> x;
    // Indices are 1-based and the row varies fastest: with n = 150, at(2, 3) is x[1 + 2 * 150] =
    // x[301]. Nothing checks the range.
    double& at(std::int32_t i, std::int32_t k) {
        return x[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(k - 1) * n];
    }
    double at(std::int32_t i, std::int32_t k) const {
        return x[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(k - 1) * n];
    }
};

// The numeric columns of data/<name>.csv (the header and any text column skipped).
inline Table ReadData(const std::string& name) {
    const char* source = std::getenv("MVMIX_SOURCE_DIR");
    // Without the environment variable the root is found by climbing from this header: the first
    // parent is its directory, the second tests, the third the root that holds data.
    const std::filesystem::path root =
        source ? std::filesystem::path(source)
               : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / "data" / (name + ".csv"));
    std::string line;
    // Drops the header. If the file could not be opened, this read and the loop below both fail at
    // once, and the result is a table with n = 0 and p = 0.
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) {
            char* end = nullptr;
            const double v = std::strtod(cell.c_str(), &end);
            // A cell counts as numeric only when strtod consumes all of it, so 5.1 is kept while a
            // word or an empty cell is dropped and the later cells of that row move left.
            if (end != cell.c_str() && *end == '\0') row.push_back(v);
        }
        if (!row.empty()) rows.push_back(row);
    }
    Table t;
    t.n = static_cast<std::int32_t>(rows.size());
    // The first row fixes p, and the copy below reads that many cells from every row, so each row
    // must have at least as many numeric cells as the first.
    t.p = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
    t.x.resize(static_cast<std::size_t>(t.n) * t.p);
    for (std::int32_t i = 1; i <= t.n; ++i)
        for (std::int32_t k = 1; k <= t.p; ++k)
            t.at(i, k) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(k - 1)];
    return t;
}

// Both arrays start at zero. The setters take the 1-based option numbers of mvmix.h, and return
// the object so that several options can be chained in one expression.
struct Options {
    std::array<std::int32_t, MVMIX_NIOPT> iopt{};
    std::array<double, MVMIX_NROPT> ropt{};
    Options& set(int name, std::int32_t v) {
        iopt[static_cast<std::size_t>(name - 1)] = v;
        return *this;
    }
    Options& real(int name, double v) {
        ropt[static_cast<std::size_t>(name - 1)] = v;
        return *this;
    }
};

// Everything mvfit_ (or mvselect_'s chosen model) returns.
struct Fit {
    std::int32_t g = 0;
    std::vector<double> mu, sigma, prop, tau;
    std::vector<std::int32_t> label;
    double loglik = 0.0, aic = 0.0, bic = 0.0;
    std::array<std::int32_t, MVMIX_NINFO> info{};
    std::array<double, MVMIX_NRINFO> rinfo{};
    // A starting value that makes a status never stored by the call recognisable.
    std::int32_t ier = -999;
    std::int32_t info_at(int name) const { return info[static_cast<std::size_t>(name - 1)]; }
    double rinfo_at(int name) const { return rinfo[static_cast<std::size_t>(name - 1)]; }
    // sigma is laid out as (g, p, p) with the component fastest, and p is passed in because the
    // struct does not hold it. With g = 3 and p = 4, cov(4, 2, 3, 1) reads element 1 + 2 * 3 + 0 =
    // 7.
    double cov(std::int32_t p, std::int32_t k, std::int32_t r, std::int32_t c) const {
        return sigma[static_cast<std::size_t>((k - 1) + (r - 1) * g + (c - 1) * g * p)];
    }
    // mu is g by p with the component fastest: for g = 3, mean(2, 4) reads element 1 + 3 * 3 = 10.
    double mean(std::int32_t k, std::int32_t v) const {
        return mu[static_cast<std::size_t>((k - 1) + (v - 1) * g)];
    }
};

// A vector left empty is replaced in RunFit by a default of the right length: weights of 1, dof of
// 0 and known of -1. One that is not empty is passed on unchecked, so it must already have n
// elements, or g for dof.
struct Inputs {
    std::vector<double> wt, dof;
    std::vector<std::int32_t> known;
    std::int32_t seed = 1, threads = 1;
};

// Sizes every output from t and g before the call, since mvfit_ receives bare pointers. The status
// is returned in ier and not asserted here, so a test can also examine a call that is meant to
// fail.
inline Fit RunFit(const Table& t, std::int32_t g, std::int32_t ncov, const Options& o = Options{},
                  const Inputs& in = Inputs{}) {
    Fit f;
    f.g = g;
    const std::size_t n = static_cast<std::size_t>(t.n), p = static_cast<std::size_t>(t.p),
                      gg = static_cast<std::size_t>(g);
    f.mu.assign(gg * p, kNaN);
    f.sigma.assign(gg * p * p, kNaN);
    f.prop.assign(gg, kNaN);
    f.tau.assign(n * gg, kNaN);
    f.label.assign(n, -7);
    std::vector<double> wt = in.wt.empty() ? std::vector<double>(n, 1.0) : in.wt;
    std::vector<double> dof = in.dof.empty() ? std::vector<double>(gg, 0.0) : in.dof;
    std::vector<std::int32_t> known = in.known.empty() ? std::vector<std::int32_t>(n, -1) : in.known;
    mvfit_(t.x.data(), &t.n, &t.p, &g, &ncov, wt.data(), known.data(), dof.data(), &in.seed, &in.threads,
           o.iopt.data(), o.ropt.data(), f.mu.data(), f.sigma.data(), f.prop.data(), f.tau.data(), f.label.data(),
           &f.loglik, &f.aic, &f.bic, f.info.data(), f.rinfo.data(), &f.ier);
    return f;
}

// Bit-for-bit equality of two fits.
inline ::testing::AssertionResult SameFit(const Fit& a, const Fit& b) {
    using mvmix_test::SameBits;
    // The status is compared first, so two fits that ended differently are reported as such and
    // not as a difference in some estimate.
    if (a.ier != b.ier) return ::testing::AssertionFailure() << "status " << a.ier << " vs " << b.ier;
    for (auto [name, x, y] : {std::tuple{"mu", &a.mu, &b.mu}, std::tuple{"sigma", &a.sigma, &b.sigma},
                              std::tuple{"prop", &a.prop, &b.prop}, std::tuple{"tau", &a.tau, &b.tau}}) {
        auto r = SameBits(*x, *y);
        if (!r) return r << " (" << name << ")";
    }
    if (a.label != b.label) return ::testing::AssertionFailure() << "labels differ";
    for (auto [name, x, y] : {std::tuple{"loglik", a.loglik, b.loglik}, std::tuple{"aic", a.aic, b.aic},
                              std::tuple{"bic", a.bic, b.bic}}) {
        auto r = SameBits(x, y);
        if (!r) return r << " (" << name << ")";
    }
    if (a.info != b.info) return ::testing::AssertionFailure() << "info differs";
    // The suffix is added on success too, where it changes the message but not the outcome.
    return SameBits(a.rinfo.data(), b.rinfo.data(), a.rinfo.size()) << " (rinfo)";
}

struct Notes {
    std::array<std::int32_t, MVMIX_NOTE_KINDS> counts{};
    std::string text;
    std::int32_t count(int kind) const { return counts[static_cast<std::size_t>(kind - 1)]; }
};

// Calls mvnotes_ twice: once with no text buffer and zero room to learn the length, then with a
// buffer of that size.
inline Notes ReadNotes() {
    Notes n;
    std::int32_t length = 0, none = 0;
    mvnotes_(n.counts.data(), nullptr, &none, &length);
    // The extra element keeps the buffer non-empty, so data() can be used even when the length is
    // 0.
    std::vector<std::int32_t> text(static_cast<std::size_t>(length) + 1, 0);
    const std::int32_t room = length + 1;
    mvnotes_(n.counts.data(), text.data(), &room, &length);
    // The text arrives as one integer code per character and is narrowed here.
    for (std::int32_t k = 0; k < length; ++k) n.text += static_cast<char>(text[static_cast<std::size_t>(k)]);
    return n;
}

}  // namespace fit_test
