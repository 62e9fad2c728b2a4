// The family's M-steps, parameter counts and EM against mclust, a peer run from R: for each data set
// one R run (mclust_reference.R) writes mclust's mstep() from one set of soft posteriors, me() from
// the same posteriors and nMclustParams; the family's results are compared with them here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "family/dense.hpp"
#include "family/family.hpp"
#include "support/work_dir.hpp"

namespace {

using mvmix::index_t;
using namespace mvmix::family;

// Closed forms agree with mclust to rounding.
constexpr double kClosedTolerance = 1e-8;
// The iterative M-steps (tolerance 1e-10 on the relative change of their volumes or eigenvalues)
// agree with mclust run with an inner tolerance of 1e-15 to this, relative to each matrix's largest
// element, and the criterion they minimise is never above its value at mclust's parameters (either
// tolerance) by more than rounding. mclust's VVE stops at points whose criterion is higher than the
// family's by up to 1e-3 relative (2.77 of 2771 on thyroid), at either tolerance: for VVE only the
// criterion is compared.
constexpr double kIterativeTolerance = 1e-5;
constexpr double kCriterionTolerance = 1e-12;
// The converged log-likelihood of the family's EM is at least mclust's less this, relative.
constexpr double kEmTolerance = 1e-6;

bool iterative(Model m) {
    return m == Model::VEI || m == Model::VEE || m == Model::VEV || m == Model::EVE || m == Model::VVE;
}

// The numbers of a reference file; empty for "NA" or a missing file.
std::vector<double> read_numbers(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<double> v;
    std::string word;
    while (in >> word) {
        if (word == "NA") return {};
        v.push_back(std::strtod(word.c_str(), nullptr));
    }
    return v;
}

struct DataSet {
    const char* name;
    std::vector<const char*> em_models;  // models whose EM is compared on this data set
};

std::ostream& operator<<(std::ostream& o, const DataSet& d) { return o << d.name; }

class AgainstMclust : public ::testing::TestWithParam<DataSet> {
protected:
    void SetUp() override {
        // The R script beside this file (the build compiles it by its full path).
        const std::string script = (std::filesystem::path(__FILE__).parent_path() / "mclust_reference.R").string();
        ASSERT_TRUE(std::filesystem::exists(script)) << script;
        std::string ems;
        for (const char* m : GetParam().em_models) ems += std::string(ems.empty() ? "" : ",") + m;
        const std::string cmd = "Rscript '" + script + "' '" + GetParam().name + "' '" + dir_.path().string() +
                                "' '" + ems + "' >r.log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "R failed:\n" << dir_.Read("r.log");
        const std::vector<double> xv = read_numbers(dir_.path() / "x.txt");
        ASSERT_GE(xv.size(), 2u);
        n_ = static_cast<index_t>(xv[0]);
        p_ = static_cast<std::int32_t>(xv[1]);
        x_.assign(xv.begin() + 2, xv.end());
        ASSERT_EQ(x_.size(), static_cast<std::size_t>(n_ * p_));
        const std::vector<double> zv = read_numbers(dir_.path() / "z.txt");
        ASSERT_GE(zv.size(), 1u);
        g_ = static_cast<index_t>(zv[0]);
        z_.assign(zv.begin() + 1, zv.end());
        ASSERT_EQ(z_.size(), static_cast<std::size_t>(n_ * g_));
    }

    std::vector<Model> models() const {
        std::vector<Model> v;
        for (int i = 0; i < kModelCount; ++i)
            if (model_fits_order(static_cast<Model>(i), p_)) v.push_back(static_cast<Model>(i));
        return v;
    }

    mvmix_test::ScopedWorkDir dir_;
    index_t n_ = 0, g_ = 0;
    std::int32_t p_ = 0;
    std::vector<double> x_, z_;
};

struct Fit {
    std::vector<double> prop, mu, sigma;  // mu g by p, sigma g by p by p as the library lays them out
    MStepResult result;
};

Fit m_step_of(Model m, index_t n, std::int32_t p, index_t g, const std::vector<double>& x,
              const std::vector<double>& z) {
    Fit f;
    f.prop.assign(g, 0.0);
    f.mu.assign(g * p, 0.0);
    f.sigma.assign(g * p * p, 0.0);
    MStepScratch s;
    f.result = family_m_step(m, n, p, g, mvmix::Matrix<const double>(x.data(), n, p),
                             mvmix::Matrix<const double>(z.data(), n, g), static_cast<double>(n), f.prop.data(),
                             mvmix::Matrix<double>(f.mu.data(), g, p), mvmix::Cube<double>(f.sigma.data(), g, p),
                             IterationControl{}, s);
    return f;
}

// The criterion the M-step minimises, sum over k of n_k log det Sigma_k + tr(W_k Sigma_k^-1), at
// the means mu (g by p), the matrix elements given by sigma_at(r, c, k) (0-based).
template <class At>
double criterion(index_t n, std::int32_t p, index_t g, const std::vector<double>& x, const std::vector<double>& z,
                 const std::vector<double>& mu, At sigma_at) {
    // mu g by p as the library lays it out.
    double total = 0.0;
    std::vector<double> a(p * p), inv(p * p), l(p * p), w(p * p);
    for (index_t k = 0; k < g; ++k) {
        double nk = 0.0;
        std::fill(w.begin(), w.end(), 0.0);
        for (index_t i = 0; i < n; ++i) {
            const double t = z[i + k * n];
            nk += t;
            for (std::int32_t c = 0; c < p; ++c)
                for (std::int32_t r = 0; r < p; ++r)
                    w[r + c * p] += t * (x[i + r * n] - mu[k + r * g]) * (x[i + c * n] - mu[k + c * g]);
        }
        for (std::int32_t c = 0; c < p; ++c)
            for (std::int32_t r = 0; r < p; ++r) a[r + c * p] = sigma_at(r, c, k);
        double logdet = 0.0;
        if (!invert_spd(p, a.data(), inv.data(), l.data(), logdet)) return INFINITY;
        double tr = 0.0;
        for (std::int32_t i = 0; i < p * p; ++i) tr += w[i] * inv[i];
        total += nk * logdet + tr;
    }
    return total;
}

// mclust's results (pro, mean p by g, sigma p by p by g) in the library's layout.
struct Reference {
    std::vector<double> prop, mu, sigma;
    bool read(const std::filesystem::path& file, index_t g, std::int32_t p) {
        const std::vector<double> v = read_numbers(file);
        if (v.size() != static_cast<std::size_t>(g + g * p + g * p * p)) return false;
        prop.assign(v.begin(), v.begin() + g);
        mu.assign(g * p, 0.0);
        sigma.assign(g * p * p, 0.0);
        for (index_t k = 0; k < g; ++k)
            for (std::int32_t r = 0; r < p; ++r) {
                mu[k + r * g] = v[g + r + k * p];
                for (std::int32_t c = 0; c < p; ++c)
                    sigma[k + r * g + c * g * p] = v[g + g * p + r + c * p + k * p * p];
            }
        return true;
    }
};

// Every element of the family's matrices against the reference's, within tol times the largest
// element of the reference's matrix of that component.
void expect_matrices_near(const std::vector<double>& ours, const std::vector<double>& ref, index_t g,
                          std::int32_t p, double tol) {
    for (index_t k = 0; k < g; ++k) {
        double scale = 0.0;
        for (std::int32_t i = 0; i < p * p; ++i) scale = std::max(scale, std::fabs(ref[k + i * g]));
        for (std::int32_t c = 0; c < p; ++c)
            for (std::int32_t r = 0; r < p; ++r) {
                const index_t at = k + r * g + c * g * p;
                EXPECT_NEAR(ours[at], ref[at], tol * scale)
                    << "sigma(" << k + 1 << "," << r + 1 << "," << c + 1 << ")";
            }
    }
}

TEST_P(AgainstMclust, MStepsFromTheSamePosteriorsGiveMclustsParameters) {
    int compared = 0;
    for (Model m : models()) {
        SCOPED_TRACE(model_code(m));
        Reference ref;
        const Fit f = m_step_of(m, n_, p_, g_, x_, z_);
        if (!ref.read(dir_.path() / (std::string("mstep_") + model_code(m) + ".txt"), g_, p_)) {
            // mclust refused (a singular matrix): nothing to compare.
            continue;
        }
        ASSERT_EQ(f.result.status, Status::kConverged) << "iterations " << f.result.iterations;
        ++compared;
        for (index_t k = 0; k < g_; ++k)
            EXPECT_NEAR(f.prop[k], ref.prop[k], kClosedTolerance * ref.prop[k]) << "prop " << k;
        double mu_scale = 0.0;
        for (double v : ref.mu) mu_scale = std::max(mu_scale, std::fabs(v));
        for (index_t i = 0; i < g_ * p_; ++i)
            EXPECT_NEAR(f.mu[i], ref.mu[i], kClosedTolerance * mu_scale) << "mu " << i;
        if (!iterative(m)) {
            expect_matrices_near(f.sigma, ref.sigma, g_, p_, kClosedTolerance);
            continue;
        }
        Reference tight;
        ASSERT_TRUE(tight.read(dir_.path() / (std::string("tight_") + model_code(m) + ".txt"), g_, p_));
        if (m != Model::VVE) expect_matrices_near(f.sigma, tight.sigma, g_, p_, kIterativeTolerance);
        auto at = [&](const std::vector<double>& sig) {
            return [&sig, this](int r, int c, index_t k) { return sig[k + r * g_ + c * g_ * p_]; };
        };
        const double ours = criterion(n_, p_, g_, x_, z_, f.mu, at(f.sigma));
        for (const Reference* r : {&ref, &tight}) {
            const double theirs = criterion(n_, p_, g_, x_, z_, r->mu, at(r->sigma));
            EXPECT_LE(ours, theirs + kCriterionTolerance * std::fabs(theirs))
                << "family " << ours << ", mclust " << theirs;
        }
    }
    // mclust fits every model from these posteriors on every data set but two, where it refuses
    // at most two.
    EXPECT_GE(compared, static_cast<int>(models().size()) - 2);
}

TEST_P(AgainstMclust, ParameterCountsAndTheIclPenaltyAreMclusts) {
    // mclust's ICL adds 2 sum log z of the hard classification to its BIC (larger is better); the
    // family's adds minus that to mvmix's BIC (smaller is better).
    const std::vector<double> icl = read_numbers(dir_.path() / "icl.txt");
    ASSERT_EQ(icl.size(), 1u);
    EXPECT_NEAR(classification_penalty(n_, g_, mvmix::Matrix<const double>(z_.data(), n_, g_)), -icl[0],
                1e-12 * std::fabs(icl[0]));
    std::ifstream in(dir_.path() / "counts.txt");
    std::string code;
    int p = 0, g = 0, lines = 0;
    long long k = 0;
    while (in >> code >> p >> g >> k) {
        Model m;
        ASSERT_TRUE(model_from_code(code.c_str(), m)) << code;
        EXPECT_EQ(mixture_parameters(m, p, g), k) << code << " p=" << p << " g=" << g;
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<int>(models().size()) * 9);
}

TEST_P(AgainstMclust, EmFromTheSamePosteriorsReachesMclustsLogLikelihood) {
    for (const char* code : GetParam().em_models) {
        SCOPED_TRACE(code);
        Model m;
        ASSERT_TRUE(model_from_code(code, m));
        const std::vector<double> ref = read_numbers(dir_.path() / (std::string("em_") + code + ".txt"));
        ASSERT_EQ(ref.size(), 2u) << "mclust's me() failed";
        std::vector<double> tau = z_, prop(g_), mu(g_ * p_), sigma(g_ * p_ * p_);
        const EmResult r = family_em(m, n_, p_, g_, mvmix::Matrix<const double>(x_.data(), n_, p_), nullptr,
                                     mvmix::Matrix<double>(tau.data(), n_, g_), prop.data(),
                                     mvmix::Matrix<double>(mu.data(), g_, p_),
                                     mvmix::Cube<double>(sigma.data(), g_, p_), EmControl{});
        EXPECT_EQ(r.status, Status::kConverged) << "after " << r.iterations;
        EXPECT_EQ(r.m_step_not_converged, 0);
        EXPECT_GE(r.loglik, ref[0] - kEmTolerance * std::fabs(ref[0]))
            << "family " << r.loglik << " after " << r.iterations << ", mclust " << ref[0] << " after " << ref[1];
    }
}

const char* const kAll[] = {"EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE",
                            "VEE", "EVE", "VVE", "EEV", "VEV", "EVV", "VVV"};

INSTANTIATE_TEST_SUITE_P(DataSets, AgainstMclust,
                         ::testing::Values(DataSet{"faithful", {std::begin(kAll), std::end(kAll)}},
                                           DataSet{"iris", {std::begin(kAll), std::end(kAll)}},
                                           DataSet{"diabetes", {"VEI", "VEE", "EVE", "VVE", "VEV", "EEV"}},
                                           DataSet{"banknote", {"VVE", "EVE", "VEE"}},
                                           DataSet{"thyroid", {"VEV", "EVI"}},
                                           DataSet{"chevron", {"EEV", "VII", "EVE"}},
                                           DataSet{"ex4.1", {"EEV", "VEV"}}, DataSet{"ex4.4.2", {"EVI", "VEI"}},
                                           DataSet{"EuroUnemployment", {"VEV"}}, DataSet{"acidity", {"E", "V"}}),
                         [](const ::testing::TestParamInfo<DataSet>& i) {
                             std::string s = i.param.name;
                             for (char& c : s)
                                 if (c == '.') c = '_';
                             return s;
                         });

}  // namespace
