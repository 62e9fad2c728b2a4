// The family of covariance models on its own: each model's matrices have the model's form, a model
// that contains another never ends its M-step with a higher criterion, the four existing structures
// keep the existing M-step's bits, and the dense kernels (eigendecomposition, polar factor), the
// codes and ICL do what they say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "family/dense.hpp"
#include "family/family.hpp"
#include "steps/steps.hpp"

namespace {

using mvmix::index_t;
using namespace mvmix::family;

// The fourteen models of several variables. E and V are left out because family_m_step refuses
// them for p above 1 with kWrongOrder.
const Model kMultivariate[] = {Model::EII, Model::VII, Model::EEI, Model::VEI, Model::EVI, Model::VVI, Model::EEE,
                               Model::VEE, Model::EVE, Model::VVE, Model::EEV, Model::VEV, Model::EVV, Model::VVV};

// Three groups in p = 3 with different volumes, shapes and orientations, and soft posteriors: each
// observation's own group 0.8, the others 0.1.
struct Sample {
    // Rows are dealt to the groups in turn by i % g, so each group owns 240 / 3 = 80 of them.
    index_t n = 240, g = 3;
    std::int32_t p = 3;
    // Both are column-major with n rows: x is n by p and tau is n by g, so a view with fewer
    // columns over the same memory is the leading variables.
    std::vector<double> x, tau;
    Sample() {
        // The seed is fixed so that each Sample built in a run holds the same numbers; tests can
        // then construct their own copy and still compare like with like.
        std::mt19937_64 rng(20270102);
        std::normal_distribution<double> z;
        x.assign(n * p, 0.0);
        // Everything starts at 0.1 and the loop below raises one entry per row to 0.8, so a row
        // sums to 0.8 + 0.1 + 0.1 = 1. Each component's total weight is 80 * 0.8 + 160 * 0.1 = 80.
        tau.assign(n * g, 0.1);
        // Lower triangular factors L; a group's covariance is L L^T and its determinant the
        // squared product of L's diagonal. That gives (1 * 0.7 * 0.4)^2 = 0.0784, (2 * 0.5 *
        // 1.5)^2 = 2.25 and (0.4 * 1.2 * 0.6)^2 = 0.0829, so the groups differ in volume. The form
        // tests need such differences, since they expect a free letter to come out unequal.
        const double loadings[3][3][3] = {{{1.0, 0.0, 0.0}, {0.5, 0.7, 0.0}, {0.2, -0.3, 0.4}},
                                          {{2.0, 0.0, 0.0}, {-1.0, 0.5, 0.0}, {0.0, 0.3, 1.5}},
                                          {{0.4, 0.0, 0.0}, {0.1, 1.2, 0.0}, {0.3, 0.2, 0.6}}};
        const double centre[3][3] = {{0, 0, 0}, {4, -2, 1}, {-3, 3, 2}};
        for (index_t i = 0; i < n; ++i) {
            const int k = static_cast<int>(i % g);
            // A braced list is evaluated from left to right, so the order of the three draws is
            // fixed by the language.
            const double e[3] = {z(rng), z(rng), z(rng)};
            for (int r = 0; r < p; ++r) {
                double v = centre[k][r];
                // Only c <= r is summed because the factors are zero above the diagonal.
                for (int c = 0; c <= r; ++c) v += loadings[k][r][c] * e[c];
                x[i + r * n] = v;
            }
            tau[i + k * n] = 0.8;
        }
    }
};

// The result of a single M-step from the sample's posteriors; no EM is run. The arrays use the
// library's layout, in which the component index runs fastest.
struct Fit {
    std::vector<double> prop, mu, sigma;
    MStepResult result;
    // Here k counts from 1 while r and c count from 0. With g = 3 and p = 3, at(2, 1, 2) reads
    // element 1 + 1 * 3 + 2 * 9 = 22.
    double at(index_t k, int r, int c, index_t g, int p) const { return sigma[(k - 1) + r * g + c * g * p]; }
};

// Runs one M-step with default iteration control. The vectors must have their full size first,
// because the step writes through views of their memory. The total weight passed is n, which
// matches posteriors whose rows sum to 1. The status is left in result for the caller to check.
Fit fit(Model m, const Sample& s) {
    Fit f;
    f.prop.assign(s.g, 0.0);
    f.mu.assign(s.g * s.p, 0.0);
    f.sigma.assign(s.g * s.p * s.p, 0.0);
    MStepScratch scratch;
    f.result = family_m_step(m, s.n, s.p, s.g, mvmix::Matrix<const double>(s.x.data(), s.n, s.p),
                             mvmix::Matrix<const double>(s.tau.data(), s.n, s.g), static_cast<double>(s.n),
                             f.prop.data(), mvmix::Matrix<double>(f.mu.data(), s.g, s.p),
                             mvmix::Cube<double>(f.sigma.data(), s.g, s.p), IterationControl{}, scratch);
    return f;
}

// Component k's matrix (0-based k) as a p by p column-major array.
std::vector<double> matrix_of(const Fit& f, index_t k, const Sample& s) {
    // Gathers a matrix whose elements lie g apart in sigma into contiguous storage, as the dense
    // kernels take it. The k + 1 below turns the 0-based index into the 1-based one that at
    // expects.
    std::vector<double> a(s.p * s.p);
    for (int c = 0; c < s.p; ++c)
        for (int r = 0; r < s.p; ++r) a[r + c * s.p] = f.at(k + 1, r, c, s.g, s.p);
    return a;
}

// The matrix is taken by value since symmetric_eigen receives a writable pointer to it; the
// caller's copy stays as it was. The values come back in descending order, which the callers rely
// on when they use front() as the largest and back() as the smallest.
std::vector<double> eigenvalues(std::vector<double> a, int p) {
    std::vector<double> values(p), vectors(p * p);
    symmetric_eigen(p, a.data(), values.data(), vectors.data());
    return values;
}

// The criterion of the M-step at the fit's means and matrices.
double criterion(const Fit& f, const Sample& s) {
    // Sums n_k log det Sigma_k + tr(W_k Sigma_k^-1) over the components, W_k being the scatter
    // about the fit's mean weighted by tau. It is computed directly from the data, independently
    // of the M-step under test, and smaller is better.
    double total = 0.0;
    const int p = s.p;
    std::vector<double> w(p * p), inv(p * p), l(p * p);
    for (index_t k = 0; k < s.g; ++k) {
        // The scatter is accumulated with +=, so it has to be cleared for each component.
        std::fill(w.begin(), w.end(), 0.0);
        double nk = 0.0;
        for (index_t i = 0; i < s.n; ++i) {
            const double t = s.tau[i + k * s.n];
            nk += t;
            for (int c = 0; c < p; ++c)
                for (int r = 0; r < p; ++r)
                    w[r + c * p] +=
                        t * (s.x[i + r * s.n] - f.mu[k + r * s.g]) * (s.x[i + c * s.n] - f.mu[k + c * s.g]);
        }
        const std::vector<double> a = matrix_of(f, k, s);
        double logdet = 0.0;
        // A matrix that is not positive definite has no usable log determinant; infinity makes it
        // the worst possible value, so it can never look like an improvement.
        if (!invert_spd(p, a.data(), inv.data(), l.data(), logdet)) return INFINITY;
        double tr = 0.0;
        // Both matrices are symmetric, so the trace of their product is the plain sum of
        // elementwise products.
        for (int i = 0; i < p * p; ++i) tr += w[i] * inv[i];
        total += nk * logdet + tr;
    }
    return total;
}

// Derives volume, shape and orientation from the fitted matrices alone and compares them with the
// letters of the model's code. The comparison goes both ways: an E must come out equal, and a V
// must come out different on this sample.
TEST(FamilyForms, EveryModelsMatricesHaveItsVolumeShapeAndOrientation) {
    const Sample s;
    constexpr double tol = 1e-9;
    for (Model m : kMultivariate) {
        SCOPED_TRACE(model_code(m));
        const Fit f = fit(m, s);
        ASSERT_EQ(f.result.status, Status::kConverged);
        const char* code = model_code(m);
        std::vector<std::vector<double>> mats, values;
        std::vector<double> dets;
        for (index_t k = 0; k < s.g; ++k) {
            mats.push_back(matrix_of(f, k, s));
            values.push_back(eigenvalues(mats.back(), s.p));
            // The determinant is the product of the eigenvalues and stands for the volume.
            double d = 1.0;
            for (double v : values.back()) d *= v;
            dets.push_back(d);
            // The last eigenvalue is the smallest, so this makes the matrix positive definite and
            // the determinant usable as a divisor below.
            ASSERT_GT(values.back().back(), 0.0);
        }
        // Each flag starts true and is cleared by the first component that breaks it; &= keeps it
        // false afterwards. Equality is judged against component 0.
        bool volumes_equal = true, shapes_equal = true, diagonal = true, commute = true, spherical = true;
        for (index_t k = 1; k < s.g; ++k) {
            volumes_equal &= std::fabs(dets[k] - dets[0]) <= tol * dets[0];
            for (int j = 0; j < s.p; ++j) {
                // Dividing by the cube root of the determinant scales the eigenvalues to product
                // 1, leaving the shape only. Eigenvalues 4, 2, 1 have determinant 8 and give 2, 1,
                // 0.5. The cube root fits p = 3 alone; another order would need the p-th root.
                const double a = values[k][j] / std::cbrt(dets[k]), b = values[0][j] / std::cbrt(dets[0]);
                shapes_equal &= std::fabs(a - b) <= tol * b;
            }
            // Common eigenvectors: the matrices commute.
            double worst = 0.0, scale = 0.0;
            for (int c = 0; c < s.p; ++c)
                for (int r = 0; r < s.p; ++r) {
                    double ab = 0.0, ba = 0.0;
                    for (int j = 0; j < s.p; ++j) {
                        ab += mats[0][r + j * s.p] * mats[k][j + c * s.p];
                        ba += mats[k][r + j * s.p] * mats[0][j + c * s.p];
                    }
                    worst = std::max(worst, std::fabs(ab - ba));
                    scale = std::max(scale, std::fabs(ab));
                }
            // The largest element of A B - B A is judged relative to the largest element of A B,
            // so the check does not depend on the scale of the data.
            commute &= worst <= tol * scale;
        }
        for (index_t k = 0; k < s.g; ++k) {
            // Compared with exact zero, not a tolerance: a diagonal model has to store true zeros
            // off the diagonal, and a rounding residue would fail.
            for (int c = 0; c < s.p; ++c)
                for (int r = 0; r < s.p; ++r)
                    if (r != c) diagonal &= mats[k][r + c * s.p] == 0.0;
            // The largest and smallest eigenvalue agreeing means they all do, so the matrix is a
            // multiple of the identity.
            spherical &= std::fabs(values[k].front() - values[k].back()) <= tol * values[k].front();
        }
        // The letters: volume, shape, orientation; E equal, V varying, I identity. A "V" is free, so
        // only the constraints are checked, plus that the data make the free ones differ.
        EXPECT_EQ(volumes_equal, code[0] == 'E');
        // With an identity shape all normalised eigenvalues are 1 whatever the volume, so only
        // sphericity is worth checking there.
        if (code[1] == 'I') {
            EXPECT_TRUE(spherical);
        } else {
            EXPECT_FALSE(spherical);
            EXPECT_EQ(shapes_equal, code[1] == 'E');
        }
        EXPECT_EQ(diagonal, code[2] == 'I' || code[1] == 'I');
        // Diagonal and spherical matrices commute as well as those with a common orientation, so
        // only a final V expects a failure to commute. EVE must commute, for instance, and EVV
        // must not.
        EXPECT_EQ(commute, code[2] != 'V' || code[1] == 'I');
    }
}

// The wider model could choose the narrower one's matrices, so its minimum cannot be higher. The
// pairs link into chains, such as VVV, VVE, VEE, EEE, EEI, EII, and a failure names the link that
// broke.
TEST(FamilyForms, AModelThatContainsAnotherEndsItsMStepNoHigher) {
    const Sample s;
    // (wider, narrower): every matrix set of the narrower model is one of the wider.
    const std::pair<Model, Model> nested[] = {
        {Model::VII, Model::EII}, {Model::EEI, Model::EII}, {Model::VEI, Model::VII}, {Model::VEI, Model::EEI},
        {Model::EVI, Model::EEI}, {Model::VVI, Model::VEI}, {Model::VVI, Model::EVI}, {Model::EEE, Model::EEI},
        {Model::VEE, Model::EEE}, {Model::VEE, Model::VEI}, {Model::EVE, Model::EEE}, {Model::EVE, Model::EVI},
        {Model::VVE, Model::VEE}, {Model::VVE, Model::EVE}, {Model::VVE, Model::VVI}, {Model::EEV, Model::EEE},
        {Model::VEV, Model::EEV}, {Model::VEV, Model::VEE}, {Model::EVV, Model::EEV}, {Model::EVV, Model::EVE},
        {Model::VVV, Model::VEV}, {Model::VVV, Model::EVV}, {Model::VVV, Model::VVE}};
    for (const auto& [wide, narrow] : nested) {
        SCOPED_TRACE(std::string(model_code(wide)) + " contains " + model_code(narrow));
        const double cw = criterion(fit(wide, s), s), cn = criterion(fit(narrow, s), s);
        // The relative slack of 1e-10 leaves room for rounding and for iterative models that stop
        // at a tolerance just short of their minimum.
        EXPECT_LE(cw, cn + 1e-10 * std::fabs(cn));
    }
}

// The fit is a minimum of the criterion within its model: turning the matrices by a small rotation
// that keeps them in the model (one rotation for all under an equal orientation, each its own under a
// varying one) and scaling their volumes (all alike under an equal volume, each alone under a varying
// one) never lowers it.
TEST(FamilyForms, NoSmallMoveWithinTheModelLowersTheCriterion) {
    const Sample s;
    const int p = s.p;
    for (Model m : kMultivariate) {
        const char* code = model_code(m);
        SCOPED_TRACE(code);
        const Fit f = fit(m, s);
        ASSERT_EQ(f.result.status, Status::kConverged);
        const double base = criterion(f, s);
        // The allowance of 1e-12 relative covers rounding in the criterion. A genuine move is
        // larger: scaling one component of weight 80 by 1 + 1e-4 at its optimum raises the
        // criterion by about 80 * 3 * 1e-8 / 2 = 1.2e-6.
        auto expect_no_lower = [&](const Fit& moved, const std::string& what) {
            EXPECT_GE(criterion(moved, s), base - 1e-12 * std::fabs(base)) << what;
        };
        // Both signs are needed: a point on a slope rises in one direction and falls in the other,
        // so a single sign could miss it.
        for (double step : {1e-4, -1e-4}) {
            // Volumes.
            for (index_t only = 0; only < (code[0] == 'E' ? 1 : s.g); ++only) {
                // Each move starts from the untouched fit, so moves do not accumulate. Under an
                // equal volume the loop runs once and scales all components together; scaling one
                // alone would leave the model.
                Fit moved = f;
                for (index_t k = 0; k < s.g; ++k)
                    if (code[0] == 'E' || k == only)
                        for (int i = 0; i < p * p; ++i) moved.sigma[k + i * s.g] *= 1.0 + step;
                expect_no_lower(moved, "volume " + std::to_string(only) + " by " + std::to_string(step));
            }
            // Turning a diagonal matrix would take it out of its model, and turning a spherical
            // one changes nothing.
            if (code[2] == 'I' || code[1] == 'I') continue;  // no orientation to turn
            for (int i = 0; i < p; ++i)
                for (int j = i + 1; j < p; ++j)
                    for (index_t only = 0; only < (code[2] == 'E' ? 1 : s.g); ++only) {
                        // For p = 3 there are three planes (i, j). A common orientation gives
                        // three moves per step, all components turning together; a varying one
                        // gives nine, one component at a time.
                        Fit moved = f;
                        const double c = std::cos(step), sn = std::sin(step);
                        for (index_t k = 0; k < s.g; ++k) {
                            if (code[2] != 'E' && k != only) continue;
                            // Sigma <- R Sigma R^T, R the rotation in the plane (i, j).
                            std::vector<double> a = matrix_of(f, k, s), b = a;
                            // First half, b = R a: rows i and j are mixed. Reading from a and
                            // writing to b keeps the new row i from feeding into row j; the
                            // remaining rows are already in b from its initial copy.
                            for (int col = 0; col < p; ++col) {
                                b[i + col * p] = c * a[i + col * p] - sn * a[j + col * p];
                                b[j + col * p] = sn * a[i + col * p] + c * a[j + col * p];
                            }
                            // Second half, a = b R^T: columns i and j are mixed the same way.
                            // Starting from a copy of b carries over the columns that do not
                            // change. The result is symmetric with the same eigenvalues, so volume
                            // and shape are kept.
                            a = b;
                            for (int row = 0; row < p; ++row) {
                                a[row + i * p] = c * b[row + i * p] - sn * b[row + j * p];
                                a[row + j * p] = sn * b[row + i * p] + c * b[row + j * p];
                            }
                            for (int col = 0; col < p; ++col)
                                for (int row = 0; row < p; ++row)
                                    moved.sigma[k + row * s.g + col * s.g * p] = a[row + col * p];
                        }
                        expect_no_lower(moved, "turn (" + std::to_string(i) + "," + std::to_string(j) + ") of " +
                                                   std::to_string(only) + " by " + std::to_string(step));
                    }
        }
    }
}

TEST(FamilyForms, TheFourStructuresAndEAndVKeepTheExistingMStepsBits) {
    const Sample s;
    // E and V take the first variable alone (the first n entries of x).
    struct Case {
        // Pairs a family model with the number the existing M-step uses for the same structure.
        // The numbers 1 and 2 serve both p = 3 (EEE, VVV) and p = 1 (E, V).
        Model m;
        std::int32_t ncov, p;
    };
    for (const Case c : {Case{Model::EEE, 1, 3}, Case{Model::VVV, 2, 3}, Case{Model::EEI, 3, 3},
                         Case{Model::VVI, 4, 3}, Case{Model::E, 1, 1}, Case{Model::V, 2, 1}}) {
        SCOPED_TRACE(model_code(c.m));
        const index_t n = s.n, g = s.g;
        const std::int32_t p = c.p;
        std::vector<double> prop(g), mu(g * p), sigma(g * p * p);
        MStepScratch scratch;
        const MStepResult r =
            family_m_step(c.m, n, p, g, mvmix::Matrix<const double>(s.x.data(), n, p),
                          mvmix::Matrix<const double>(s.tau.data(), n, g), static_cast<double>(n), prop.data(),
                          mvmix::Matrix<double>(mu.data(), g, p), mvmix::Cube<double>(sigma.data(), g, p),
                          IterationControl{}, scratch);
        ASSERT_EQ(r.status, Status::kConverged);
        std::vector<double> eprop(g), emu(g * p), esigma(g * p * p), inv(g * p * p), dets(g);
        // This is the scratch type of the existing M-step, distinct from the family's MStepScratch
        // above, and it is sized for g and p before use.
        mvmix::MStepScratch es;
        es.resize(g, p);
        std::int32_t ier = 0;
        // Data, posteriors and total weight are the very ones given to the family's step; a
        // bitwise comparison is meaningful only from identical input. Nothing is supplied for dist
        // and uwt, whose views are null and empty.
        const mvmix::MStepArgs a{.n = n,
                                 .p = p,
                                 .g = g,
                                 .ncov = c.ncov,
                                 .x = mvmix::Matrix<const double>(s.x.data(), n, p),
                                 .model = {.mu = mvmix::Matrix<double>(emu.data(), g, p),
                                           .sigma = mvmix::Cube<double>(esigma.data(), g, p),
                                           .sigmainv = mvmix::Cube<double>(inv.data(), g, p),
                                           .dets = dets.data(),
                                           .prop = eprop.data()},
                                 .sumwt = static_cast<double>(n),
                                 .tau = mvmix::Matrix<const double>(s.tau.data(), n, g),
                                 .dist = mvmix::Matrix<const double>(nullptr, 0, 0),
                                 .tflag = 0.0,
                                 .uwt = mvmix::Matrix<double>(nullptr, 0, 0),
                                 .fixnull = 0,
                                 .store_unit_weights = false};
        mvmix::m_step(a, mvmix::Settings{}, ier, es);
        ASSERT_EQ(ier, 0);
        // Comparing bytes allows no tolerance at all: even a different order of additions that
        // changes a last bit, or a zero of the other sign, fails.
        EXPECT_EQ(std::memcmp(prop.data(), eprop.data(), g * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(mu.data(), emu.data(), g * p * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(sigma.data(), esigma.data(), g * p * p * sizeof(double)), 0);
        // The structure step alone, from the per-component matrices (VVV's, or V's) and the sums of tau.
        std::vector<double> vprop(g), vmu(g * p), vsigma(g * p * p), sumtau(g, 0.0);
        ASSERT_EQ(family_m_step(p == 1 ? Model::V : Model::VVV, n, p, g,
                                mvmix::Matrix<const double>(s.x.data(), n, p),
                                mvmix::Matrix<const double>(s.tau.data(), n, g), static_cast<double>(n),
                                vprop.data(), mvmix::Matrix<double>(vmu.data(), g, p),
                                mvmix::Cube<double>(vsigma.data(), g, p), IterationControl{}, scratch)
                      .status,
                  Status::kConverged);
        // The sums are taken in row order, since floating-point addition in another order can
        // round differently and the result is compared bit by bit.
        for (index_t k = 0; k < g; ++k)
            for (index_t i = 0; i < n; ++i) sumtau[k] = sumtau[k] + s.tau[i + k * n];
        // Works in place: vsigma enters with the unconstrained matrix of each component and leaves
        // with the structure imposed. For VVV and V that must leave the bits unchanged.
        ASSERT_EQ(family_structure(c.m, p, g, mvmix::Cube<double>(vsigma.data(), g, p), sumtau.data(),
                                   static_cast<double>(n), IterationControl{}, scratch)
                      .status,
                  Status::kConverged);
        EXPECT_EQ(std::memcmp(vsigma.data(), esigma.data(), g * p * p * sizeof(double)), 0);
    }
}

// Observation weights of 2 are the observation twice: the EM from the same posteriors ends at the
// same log-likelihood, for a closed form, a flip-flop and a majorisation.
TEST(FamilyEm, WeightsOfTwoAreObservationsTwice) {
    const Sample s;
    const index_t n = s.n, g = s.g;
    const int p = s.p;
    std::vector<double> wt(n, 1.0);
    std::vector<double> x2, tau2;
    index_t n2 = 0;
    // The number of rows is needed before any copying because it is the column stride of x2 and
    // tau2. One row in five is doubled, 48 of 240, so n2 is 288.
    for (index_t i = 0; i < n; ++i) n2 += i % 5 == 0 ? 2 : 1;
    x2.resize(n2 * p);
    tau2.resize(n2 * g);
    index_t at = 0;
    for (index_t i = 0; i < n; ++i) {
        const int copies = i % 5 == 0 ? 2 : 1;
        wt[i] = copies;
        // Here at moves on with each copy, so the duplicates become neighbouring rows with the
        // same data and posteriors.
        for (int c = 0; c < copies; ++c, ++at) {
            for (int r = 0; r < p; ++r) x2[at + r * n2] = s.x[i + r * n];
            for (index_t k = 0; k < g; ++k) tau2[at + k * n2] = s.tau[i + k * n];
        }
    }
    for (Model m : {Model::EVI, Model::VEV, Model::VVE, Model::VVV}) {
        SCOPED_TRACE(model_code(m));
        // The posteriors are taken by value because family_em gets a writable view of them; each
        // run thus starts from the same ones. A null weight pointer is used for the run with the
        // rows repeated.
        auto run = [&](index_t rows, const std::vector<double>& x, std::vector<double> tau, const double* w) {
            std::vector<double> prop(g), mu(g * p), sigma(g * p * p);
            return family_em(m, rows, p, g, mvmix::Matrix<const double>(x.data(), rows, p), w,
                             mvmix::Matrix<double>(tau.data(), rows, g), prop.data(),
                             mvmix::Matrix<double>(mu.data(), g, p), mvmix::Cube<double>(sigma.data(), g, p),
                             EmControl{});
        };
        const EmResult weighted = run(n, s.x, s.tau, wt.data());
        const EmResult twice = run(n2, x2, tau2, nullptr);
        ASSERT_EQ(weighted.status, Status::kConverged);
        ASSERT_EQ(twice.status, Status::kConverged);
        // The two runs add different numbers of terms, so they agree to rounding and not bit for
        // bit.
        EXPECT_NEAR(weighted.loglik, twice.loglik, 1e-9 * std::fabs(twice.loglik));
        // And the EM never ends below its first log-likelihood.
        const EmResult one = [&] {
            std::vector<double> prop(g), mu(g * p), sigma(g * p * p), tau = s.tau;
            EmControl c;
            // With one iteration allowed the EM cannot settle, so kNotConverged is expected, and
            // its log-likelihood is the starting level that the full run has to exceed strictly.
            c.max_iterations = 1;
            return family_em(m, n, p, g, mvmix::Matrix<const double>(s.x.data(), n, p), wt.data(),
                             mvmix::Matrix<double>(tau.data(), n, g), prop.data(),
                             mvmix::Matrix<double>(mu.data(), g, p), mvmix::Cube<double>(sigma.data(), g, p), c);
        }();
        EXPECT_EQ(one.status, Status::kNotConverged);
        EXPECT_GT(weighted.loglik, one.loglik);
    }
}

TEST(FamilyMStep, RefusalsAndStatuses) {
    const Sample s;
    // Sized for p = 3; the run with one variable uses just the front of these arrays.
    std::vector<double> prop(s.g), mu(s.g * s.p), sigma(s.g * s.p * s.p);
    MStepScratch scratch;
    auto run = [&](Model m, std::int32_t p, const std::vector<double>& tau) {
        return family_m_step(m, s.n, p, s.g, mvmix::Matrix<const double>(s.x.data(), s.n, p),
                             mvmix::Matrix<const double>(tau.data(), s.n, s.g), static_cast<double>(s.n),
                             prop.data(), mvmix::Matrix<double>(mu.data(), s.g, p),
                             mvmix::Cube<double>(sigma.data(), s.g, p), IterationControl{}, scratch)
            .status;
    };
    // The models of several variables refuse one, E and V refuse several.
    EXPECT_EQ(run(Model::VEV, 1, s.tau), Status::kWrongOrder);
    EXPECT_EQ(run(Model::E, 3, s.tau), Status::kWrongOrder);
    // A component without weight, for a new model and a deferred one.
    std::vector<double> empty = s.tau;
    // Column 2 is the third component; zeroing it leaves that component no weight while the other
    // two keep theirs.
    for (index_t i = 0; i < s.n; ++i) {
        empty[i + 2 * s.n] = 0.0;
    }
    EXPECT_EQ(run(Model::VEV, 3, empty), Status::kEmptyComponent);
    EXPECT_EQ(run(Model::VVV, 3, empty), Status::kEmptyComponent);
    // A component on two observations in three variables: its scatter is singular, so models with
    // its own matrix (EVV) fail, while pooled volume and shape (EEV) still give a positive definite
    // matrix.
    std::vector<double> pair(s.n * s.g, 0.0);
    // Hard assignments: rows 0 and 1 go to component 2, and the other 238 alternate between
    // components 0 and 1, 119 each. Two points scatter along a single line, so component 2's
    // scatter has rank 1 in three variables.
    for (index_t i = 0; i < s.n; ++i) pair[i + (i < 2 ? 2 : i % 2) * s.n] = 1.0;
    EXPECT_EQ(run(Model::EVV, 3, pair), Status::kSingular);
    EXPECT_EQ(run(Model::EEV, 3, pair), Status::kConverged);
    // An iteration cap of 1 stops the alternation before it settles.
    IterationControl once;
    // Both limits are lowered, the alternation's and that of the majorisation steps. The models
    // below are the ones with an iterative M-step; the closed forms have nothing to cut short.
    once.max_iterations = 1;
    once.max_majorisations = 1;
    for (Model m : {Model::VEI, Model::VEE, Model::VEV, Model::EVE, Model::VVE}) {
        SCOPED_TRACE(model_code(m));
        const MStepResult r =
            family_m_step(m, s.n, s.p, s.g, mvmix::Matrix<const double>(s.x.data(), s.n, s.p),
                          mvmix::Matrix<const double>(s.tau.data(), s.n, s.g), static_cast<double>(s.n),
                          prop.data(), mvmix::Matrix<double>(mu.data(), s.g, s.p),
                          mvmix::Cube<double>(sigma.data(), s.g, s.p), once, scratch);
        EXPECT_EQ(r.status, Status::kNotConverged);
        EXPECT_EQ(r.iterations, 1);
    }
}

// Random symmetric matrices, one with a repeated eigenvalue, one diagonal, one of rank 1.
TEST(FamilyDense, JacobiEigenvectorsAreOrthonormalAndReconstructTheMatrix) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> z;
    for (int p : {1, 2, 5, 8}) {
        // Kind 0 is Q Q^T, a general positive definite matrix; kind 3 has p - 1 zero eigenvalues.
        // Kinds 1 and 3 use only the first p entries of q as their vector.
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE("p " + std::to_string(p) + " kind " + std::to_string(kind));
            std::vector<double> a(p * p, 0.0);
            std::vector<double> q(p * p);
            for (double& v : q) v = z(rng);
            for (int c = 0; c < p; ++c)
                for (int r = 0; r < p; ++r) {
                    double t = 0.0;
                    if (kind == 0) {
                        for (int j = 0; j < p; ++j) t += q[r + j * p] * q[c + j * p];
                    } else if (kind == 1) {  // 3 I + u u^T: p - 1 eigenvalues equal
                        t = (r == c ? 3.0 : 0.0) + q[r] * q[c];
                    } else if (kind == 2) {
                        t = r == c ? static_cast<double>(p - r) : 0.0;
                    } else {
                        t = q[r] * q[c];
                    }
                    a[r + c * p] = t;
                }
            // The solver works on a copy because a is needed unchanged for the reconstruction
            // below.
            std::vector<double> work = a, values(p), vectors(p * p);
            symmetric_eigen(p, work.data(), values.data(), vectors.data());
            double scale = 0.0;
            for (double v : a) scale = std::max(scale, std::fabs(v));
            for (int j = 1; j < p; ++j) EXPECT_GE(values[j - 1], values[j]);
            for (int c = 0; c < p; ++c)
                for (int r = 0; r < p; ++r) {
                    // The eigenvectors are the columns of vectors: back rebuilds a as V
                    // diag(values) V^T and dot is the inner product of columns r and c. With
                    // repeated eigenvalues the vectors are not unique, so these properties are
                    // checked and not particular vectors.
                    double back = 0.0, dot = 0.0;
                    for (int j = 0; j < p; ++j) {
                        back += vectors[r + j * p] * values[j] * vectors[c + j * p];
                        dot += vectors[j + r * p] * vectors[j + c * p];
                    }
                    EXPECT_NEAR(back, a[r + c * p], 1e-13 * scale * p);
                    EXPECT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-14 * p);
                }
        }
    }
}

TEST(FamilyDense, PolarFactorIsOrthogonalAndMaximisesTheTrace) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> z;
    for (int p : {2, 4, 6}) {
        // Two passes: -1 leaves g as drawn, and 0 clears its first row. The cleared g is singular,
        // so its polar factor is not unique, yet the result must still be orthogonal and reach the
        // maximum.
        for (int zero_row = -1; zero_row < 1; ++zero_row) {
            SCOPED_TRACE("p " + std::to_string(p) + (zero_row >= 0 ? " with a zero row" : ""));
            // The work array holds two p by p matrices and two vectors of length p, which is 40
            // numbers for p = 4.
            std::vector<double> g(p * p), d(p * p), work(2 * p * p + 2 * p);
            for (double& v : g) v = z(rng);
            if (zero_row >= 0)
                for (int c = 0; c < p; ++c) g[zero_row + c * p] = 0.0;
            ASSERT_TRUE(polar_maximiser(p, g.data(), d.data(), work.data()));
            // Computes tr(g q), pairing g(j, c) with q(c, j). Over orthogonal q its maximum is the
            // sum of g's singular values.
            auto trace_with = [&](const std::vector<double>& q) {
                double t = 0.0;
                for (int j = 0; j < p; ++j)
                    for (int c = 0; c < p; ++c) t += g[j + c * p] * q[c + j * p];
                return t;
            };
            for (int r = 0; r < p; ++r)
                for (int c = 0; c < p; ++c) {
                    double dot = 0.0;
                    for (int j = 0; j < p; ++j) dot += d[j + r * p] * d[j + c * p];
                    EXPECT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-13);
                }
            const double best = trace_with(d);
            // No orthogonal matrix does better: random ones (Q of random symmetric matrices' eigenvectors),
            // and small rotations of d itself.
            for (int trial = 0; trial < 50; ++trial) {
                std::vector<double> a(p * p), values(p), q(p * p);
                for (int c = 0; c < p; ++c)
                    for (int r = 0; r <= c; ++r) a[r + c * p] = a[c + r * p] = z(rng);
                // The eigenvectors of a symmetric matrix form an orthogonal matrix, which makes q
                // a valid competitor far from d.
                symmetric_eigen(p, a.data(), values.data(), q.data());
                EXPECT_LE(trace_with(q), best + 1e-12 * std::fabs(best));
                const double angle = 1e-3 * z(rng);
                std::vector<double> turned = d;
                // The two indices are neighbours taken cyclically, so they differ for p >= 2 and
                // the trials go round the planes.
                const int i = trial % p, j = (trial + 1) % p;
                for (int r = 0; r < p; ++r) {
                    turned[r + i * p] = std::cos(angle) * d[r + i * p] - std::sin(angle) * d[r + j * p];
                    turned[r + j * p] = std::sin(angle) * d[r + i * p] + std::cos(angle) * d[r + j * p];
                }
                // d's rows are the rotated objects: tr(g d) uses d(c, j); turn the rows instead.
                std::vector<double> rows = d;
                for (int c = 0; c < p; ++c) {
                    rows[i + c * p] = std::cos(angle) * d[i + c * p] - std::sin(angle) * d[j + c * p];
                    rows[j + c * p] = std::sin(angle) * d[i + c * p] + std::cos(angle) * d[j + c * p];
                }
                EXPECT_LE(trace_with(turned), best + 1e-12 * std::fabs(best));
                EXPECT_LE(trace_with(rows), best + 1e-12 * std::fabs(best));
            }
        }
    }
}

TEST(FamilyCriteria, CodesCountsAndIcl) {
    // A round trip through the code over all models, E and V included, which would expose two
    // models sharing a code.
    for (int i = 0; i < kModelCount; ++i) {
        Model m;
        ASSERT_TRUE(model_from_code(model_code(static_cast<Model>(i)), m));
        EXPECT_EQ(m, static_cast<Model>(i));
    }
    Model m;
    EXPECT_FALSE(model_from_code("VVX", m));
    EXPECT_FALSE(model_from_code("", m));
    EXPECT_FALSE(model_from_code(nullptr, m));
    // The four existing structures count as the existing criteria do.
    EXPECT_EQ(mixture_parameters(Model::EEE, 3, 2), 13);
    // The count is g - 1 proportions, g p means and the free covariance elements. For p = 3 and g
    // = 2, VVV has 1 + 6 + 2 * 6 = 19, EEI 1 + 6 + 3 = 10 and VVI 1 + 6 + 2 * 3 = 13. The 19
    // enters the BIC below: 1000 + 19 log 100 is about 1087.498.
    EXPECT_EQ(mixture_parameters(Model::VVV, 3, 2), 19);
    EXPECT_EQ(mixture_parameters(Model::EEI, 3, 2), 10);
    EXPECT_EQ(mixture_parameters(Model::VVI, 3, 2), 13);
    // BIC of the existing structure 2 at g = 2, p = 3, n = 100, loglik -500 (log n in single precision).
    EXPECT_EQ(model_bic(Model::VVV, -500.0, 100, 3, 2), 1087.4982347488403);
    // ICL: the largest posterior of each row (ties to the first), a zero adding nothing.
    const double z[] = {0.7, 0.5, 1.0, 0.3, 0.5, 0.0};  // 3 by 2, column-major
    // The rows are (0.7, 0.3), (0.5, 0.5) and (1, 0), with largest entries 0.7, 0.5 and 1. The
    // penalty is about 2.10, and ICL adds it to the BIC, so uncertain classifications make it
    // larger.
    const double penalty = -2.0 * (std::log(0.7) + std::log(0.5) + std::log(1.0));
    EXPECT_DOUBLE_EQ(classification_penalty(3, 2, mvmix::Matrix<const double>(z, 3, 2)), penalty);
    EXPECT_DOUBLE_EQ(model_icl(100.0, 3, 2, mvmix::Matrix<const double>(z, 3, 2)), 100.0 + penalty);
    // Rows (1, 0) and (0, 1): a certain classification costs exactly nothing, and the zeros must
    // not bring in log 0.
    const double hard[] = {1.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(classification_penalty(2, 2, mvmix::Matrix<const double>(hard, 2, 2)), 0.0);
}

}  // namespace
