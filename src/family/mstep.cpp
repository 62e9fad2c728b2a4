/*
 * Updates the proportions, means and covariance matrices of a normal mixture under a chosen
 * covariance model. A model with a nonzero existing_structure code goes to the older M-step. For
 * the others family_m_step computes proportions, means and unconstrained covariances S_k in that
 * order, and family_structure turns each S_k into W_k in the scratch and calls one model function,
 * which overwrites sigma. The model functions share the buffers of MStepScratch under changing
 * meanings, so a buffer's content holds only within one call, apart from the saved orientation. A
 * closing Cholesky test decides whether the stored matrices count as a fit.
 */
#include <algorithm>
#include <cmath>

#include "base/status.hpp"
#include "family/dense.hpp"
#include "family/family.hpp"
#include "family/mstep_sums.hpp"
#include "speed/moments_fast.hpp"

namespace mvmix::family {

void MStepScratch::resize(std::int32_t p_, index_t g_) {
    // Returning early is more than a saving: it keeps the orientation of the last EVE or VVE step
    // for a warm start, and keeps pointers into these buffers valid when family_structure resizes
    // again within family_m_step.
    if (p_ == p && g_ == g) return;
    existing.resize(g_, p_);
    sigmainv = scratch<double>(extent(g_, p_, p_));
    dets = scratch<double>(extent(g_));
    scatter = scratch<double>(extent(g_, p_, p_));
    vectors = scratch<double>(extent(g_, p_, p_));
    values = scratch<double>(extent(g_, p_));
    diagonal = scratch<double>(extent(g_, p_));
    volume = scratch<double>(extent(g_));
    w1 = scratch<double>(extent(p_, p_));
    w2 = scratch<double>(extent(p_, p_));
    w3 = scratch<double>(extent(p_, p_));
    w4 = scratch<double>(extent_sum(extent(2, p_, p_), extent(2, p_)));
    w5 = scratch<double>(extent(p_, p_));
    w6 = scratch<double>(extent_sum(extent(2, p_, p_), extent(2, p_)));
    previous = scratch<double>(extent(g_, p_));
    orientation = scratch<double>(extent(p_, p_));
    // Neither EVE nor VVE, so the next common-orientation step ignores the new buffer, even under
    // warm_start, and begins from eigenvectors.
    orientation_of = Model::E;
    p = p_;
    g = g_;
}

namespace {

// Volumes and a common diagonal shape by Celeux and Govaert's alternation: Sigma_k = lambda_k diag(b),
// det diag(b) = 1, from per-component diagonals dk (g by p at d): lambda_k = sum_j d_kj / b_j / (p n_k),
// b the normalised sum over k of d_k / lambda_k. Starts from b the normalised sum of the d_k.
MStepResult alternate_volumes(const Sums& s, const double* d, double* lambda, double* b, double* previous,
                              const IterationControl& control) {
    const std::int32_t p = s.p;
    MStepResult res;
    // Rebuilds b from d and scales it to product 1. The unweighted form exists for the start, when
    // lambda has no values yet. For example, sums (2, 8) have geometric mean 4 and give b = (0.5,
    // 2).
    auto set_shape = [&](bool weighted) -> bool {
        for (std::int32_t j = 0; j < p; ++j) {
            double t = 0.0;
            for (index_t k = 1; k <= s.g; ++k) {
                const double v = d[(k - 1) * p + j];
                t = t + (weighted ? v / lambda[k - 1] : v);
            }
            b[j] = t;
        }
        // Checked before geometric_mean, which takes logarithms. The negated comparison also
        // catches NaN.
        for (std::int32_t j = 0; j < p; ++j)
            if (!(b[j] > 0.0) || !std::isfinite(b[j])) return false;
        const double gm = geometric_mean(p, b);
        for (std::int32_t j = 0; j < p; ++j) b[j] = b[j] / gm;
        return true;
    };
    if (!set_shape(false)) return {Status::kSingular, 0, 0};
    for (std::int32_t it = 1;; ++it) {
        // With p = 2, one component, d = (2, 8) and n_k = 5, b is (0.5, 2), so t = 4 + 4 = 8 and
        // lambda = 8 / 10 = 0.8. Then lambda b = (0.4, 1.6), which is d / n_k.
        for (index_t k = 1; k <= s.g; ++k) {
            double t = 0.0;
            for (std::int32_t j = 0; j < p; ++j) t = t + d[(k - 1) * p + j] / b[j];
            const double lam = t / (p * s.nk[k - 1]);
            // Both relative_change and the next weighted shape divide by lambda, so a zero,
            // infinite or NaN volume has to stop here.
            if (!(lam > 0.0) || !std::isfinite(lam)) return {Status::kSingular, it, 0};
            lambda[k - 1] = lam;
        }
        const double change = relative_change(lambda, previous, s.g);
        res.iterations = it;
        // On the first pass previous holds nothing from this run, so its change means nothing; the
        // call above is still needed then to store lambda for the second pass.
        if (it > 1 && change <= control.tolerance) return res;
        // Tested after the volumes and before the next shape, so at least one pass runs whatever
        // the limit, and the returned lambda belongs to the returned b.
        if (it >= control.max_iterations) {
            res.status = Status::kNotConverged;
            return res;
        }
        if (!set_shape(true)) return {Status::kSingular, it, 0};
    }
}

// Spherical matrices: a trace over weight times p, pooled over the components or for each one.
// With p = 2, traces 4 and 24 and weights 2 and 6, the pooled volume is 28 / 16 = 1.75 and the
// separate ones are 4 / 4 = 1 and 24 / 12 = 2. A zero trace is not tested here; the resulting zero
// matrix fails the Cholesky test in family_structure.
MStepResult model_eii_vii(const Sums& s, bool equal, MStepScratch& w, const Cube<double>& sigma) {
    double* lambda = w.volume.data();
    double* ones = w.diagonal.data();
    std::fill(ones, ones + s.g * s.p, 1.0);
    if (equal) {
        double t = 0.0;
        for (index_t k = 1; k <= s.g; ++k) t = t + trace(s.p, s.scatter(k));
        const double v = t / (s.total * s.p);
        std::fill(lambda, lambda + s.g, v);
    } else {
        for (index_t k = 1; k <= s.g; ++k) lambda[k - 1] = trace(s.p, s.scatter(k)) / (s.nk[k - 1] * s.p);
    }
    store_diagonal(s, lambda, ones, sigma);
    return {};
}

void diagonals(const Sums& s, double* d) {
    for (index_t k = 1; k <= s.g; ++k)
        for (std::int32_t j = 0; j < s.p; ++j) d[(k - 1) * s.p + j] = s.scatter(k)[j + j * std::int64_t{s.p}];
}

// Each component keeps its own diagonal shape and the volume is pooled: the geometric means of the
// diagonals, summed and divided by the total weight. Diagonals (2, 8) and (3, 3) with total weight
// 7 give means 4 and 3, lambda = 1, and matrices diag(0.5, 2) and diag(1, 1).
MStepResult model_evi(const Sums& s, MStepScratch& w, const Cube<double>& sigma) {
    double* d = w.diagonal.data();
    double* scale = w.volume.data();
    diagonals(s, d);
    double t = 0.0;
    for (index_t k = 1; k <= s.g; ++k) {
        double* dk = d + (k - 1) * s.p;
        for (std::int32_t j = 0; j < s.p; ++j)
            if (!(dk[j] > 0.0)) return {Status::kSingular, 0, 0};
        const double gm = geometric_mean(s.p, dk);
        for (std::int32_t j = 0; j < s.p; ++j) dk[j] = dk[j] / gm;  // the shape B_k
        t = t + gm;
    }
    const double lambda = t / s.total;
    std::fill(scale, scale + s.g, lambda);
    store_diagonal(s, scale, d, sigma);
    return {};
}

MStepResult model_vei(const Sums& s, const IterationControl& control, MStepScratch& w, const Cube<double>& sigma) {
    double* d = w.diagonal.data();
    diagonals(s, d);
    // The shape goes into values because diagonal still holds the d_k that the alternation reads
    // on each pass.
    double* b = w.values.data();  // one shape, the first p entries
    const MStepResult res = alternate_volumes(s, d, w.volume.data(), b, w.previous.data(), control);
    // Only a singular result leaves sigma as it was; a run that hit its iteration limit still
    // stores its last matrices.
    if (res.status == Status::kSingular) return res;
    // store_diagonal looks for a shape per component, so the common one is repeated g times.
    for (index_t k = 2; k <= s.g; ++k) std::copy(b, b + s.p, b + (k - 1) * s.p);
    store_diagonal(s, w.volume.data(), b, sigma);
    return res;
}

// Keeps each component's own eigenvectors and pools the eigenvalues. They come in decreasing
// order, so the sum pairs largest with largest. Eigenvalues (4, 1) and (12, 3) with total weight 8
// sum to (16, 4); the geometric mean is 8, lambda is 1 and the common values are (2, 0.5).
MStepResult model_eev(const Sums& s, MStepScratch& w, const Cube<double>& sigma) {
    eigen_all(s, w);
    double* sum = w.diagonal.data();
    for (std::int32_t j = 0; j < s.p; ++j) {
        double t = 0.0;
        for (index_t k = 1; k <= s.g; ++k) t = t + w.values[(k - 1) * s.p + j];
        if (!(t > 0.0)) return {Status::kSingular, 0, 0};
        sum[j] = t;
    }
    // lambda A = the summed eigenvalues over the total weight, A of determinant 1.
    const double gm = geometric_mean(s.p, sum);
    const double lambda = gm / s.total;
    for (std::int32_t j = 0; j < s.p; ++j) sum[j] = lambda * (sum[j] / gm);
    for (index_t k = 2; k <= s.g; ++k) std::copy(sum, sum + s.p, sum + (k - 1) * s.p);
    store_rotated(s, w.vectors.data(), false, sum, sigma);
    return {};
}

// The alternation of VEI run on eigenvalues in place of diagonals; the eigenvectors wait in
// w.vectors until store_rotated.
MStepResult model_vev(const Sums& s, const IterationControl& control, MStepScratch& w, const Cube<double>& sigma) {
    eigen_all(s, w);
    // A zero eigenvalue in one component is acceptable as long as another component gives that
    // position a positive sum, since the shape is shared.
    for (std::int32_t i = 0; i < s.g * s.p; ++i)
        if (w.values[i] < 0.0) w.values[i] = 0.0;  // rounding below a zero eigenvalue
    double* a = w.diagonal.data();
    const MStepResult res = alternate_volumes(s, w.values.data(), w.volume.data(), a, w.previous.data(), control);
    if (res.status == Status::kSingular) return res;
    // Runs downwards because the common shape sits in the first p entries, which are also
    // component 1's slot. With shape (0.5, 2) and volumes 3 and 5, slot 2 gets (2.5, 10) and then
    // slot 1 gets (1.5, 6); going upwards, slot 2 would start from (1.5, 6) and get (7.5, 30).
    for (index_t k = s.g; k >= 1; --k)
        for (std::int32_t j = 0; j < s.p; ++j) a[(k - 1) * s.p + j] = w.volume[k - 1] * a[j];
    store_rotated(s, w.vectors.data(), false, a, sigma);
    return res;
}

// tr(a b) of two symmetric matrices.
double trace_product(std::int32_t p, const double* a, const double* b) {
    const std::int64_t m = p;
    // The product is taken element by element, which equals the trace only because of the
    // symmetry, and avoids forming the matrix product.
    double t = 0.0;
    for (std::int64_t c = 0; c < m; ++c)
        for (std::int64_t r = 0; r < m; ++r) t = t + a[r + c * m] * b[r + c * m];
    return t;
}

// Normalises the positive definite c to determinant 1 and writes its inverse; false when it is not
// positive definite.
bool normalise_matrix(std::int32_t p, double* c, double* inv, double* l) {
    double logdet = 0.0;
    const std::int64_t pp = std::int64_t{p} * p;
    if (!invert_spd(p, c, inv, l, logdet)) return false;
    // The p-th root of the determinant, taken through its logarithm so that the determinant itself
    // cannot overflow. With p = 2 and determinant 16 it is 4: c is divided by 4 and the inverse
    // multiplied by 4, which saves a second inversion.
    const double gm = std::exp(logdet / p);
    for (std::int64_t i = 0; i < pp; ++i) {
        c[i] = c[i] / gm;
        inv[i] = inv[i] * gm;
    }
    return true;
}

// Sigma_k = lambda_k C, det C = 1, by Celeux and Govaert's alternation: lambda_k = tr(W_k C^-1) / (p n_k),
// C the normalised sum over k of W_k / lambda_k; C starts as the normalised sum of the W_k.
MStepResult model_vee(const Sums& s, const IterationControl& control, MStepScratch& w, const Cube<double>& sigma) {
    const std::int32_t p = s.p;
    const std::int64_t pp = std::int64_t{p} * p;
    double* c = w.w1.data();
    double* inv = w.w2.data();
    double* lambda = w.volume.data();
    // Refreshes c and inv together, so the traces below always use the inverse of the current C.
    // The weighted form needs volumes from a finished pass.
    auto set_matrix = [&](bool weighted) -> bool {
        for (std::int64_t i = 0; i < pp; ++i) {
            double t = 0.0;
            for (index_t k = 1; k <= s.g; ++k)
                t = t + (weighted ? s.scatter(k)[i] / lambda[k - 1] : s.scatter(k)[i]);
            c[i] = t;
        }
        return normalise_matrix(p, c, inv, w.w3.data());
    };
    if (!set_matrix(false)) return {Status::kSingular, 0, 0};
    MStepResult res;
    for (std::int32_t it = 1;; ++it) {
        for (index_t k = 1; k <= s.g; ++k) {
            const double t = trace_product(p, s.scatter(k), inv);
            const double lam = t / (p * s.nk[k - 1]);
            if (!(lam > 0.0) || !std::isfinite(lam)) return {Status::kSingular, it, 0};
            lambda[k - 1] = lam;
        }
        const double change = relative_change(lambda, w.previous.data(), s.g);
        res.iterations = it;
        // Leaves the loop before C is rebuilt, so the matrices stored below combine the volumes
        // with the very C they were computed from; the iteration limit exits at the same point.
        if (it > 1 && change <= control.tolerance) break;
        if (it >= control.max_iterations) {
            res.status = Status::kNotConverged;
            break;
        }
        if (!set_matrix(true)) return {Status::kSingular, it, 0};
    }
    for (index_t k = 1; k <= s.g; ++k)
        for (index_t col = 1; col <= p; ++col)
            for (index_t row = 1; row <= p; ++row)
                sigma(k, row, col) = lambda[k - 1] * c[(row - 1) + (col - 1) * p];
    return res;
}

// Sigma_k = lambda C_k, det C_k = 1: C_k = W_k / det(W_k)^(1/p), lambda the sum of det(W_k)^(1/p) over
// the total weight.
MStepResult model_evv(const Sums& s, MStepScratch& w, const Cube<double>& sigma) {
    const std::int32_t p = s.p;
    double* gm = w.volume.data();
    double t = 0.0;
    // Needs a full pass first, because lambda depends on each determinant. Sigma is not written
    // until every W_k has a Cholesky factor. With p = 2, determinants 16 and 81 and total weight
    // 13, the roots are 4 and 9 and lambda is 1.
    for (index_t k = 1; k <= s.g; ++k) {
        double logdet = 0.0;
        if (!cholesky_lower(p, s.scatter(k), w.w1.data(), logdet)) return {Status::kSingular, 0, 0};
        gm[k - 1] = std::exp(logdet / p);
        t = t + gm[k - 1];
    }
    const double lambda = t / s.total;
    for (index_t k = 1; k <= s.g; ++k)
        for (index_t col = 1; col <= p; ++col)
            for (index_t row = 1; row <= p; ++row)
                sigma(k, row, col) = lambda * (s.scatter(k)[(row - 1) + (col - 1) * p] / gm[k - 1]);
    return {};
}

// Whether every matrix is positive definite (a Cholesky factor exists).
bool positive_definite(const Sums& s, const Cube<double>& sigma, MStepScratch& w) {
    const std::int64_t m = s.p;
    for (index_t k = 1; k <= s.g; ++k) {
        // Overwrites w1 and w2, so it may run only once the model function has stored its result
        // in sigma.
        for (std::int64_t c = 0; c < m; ++c)
            for (std::int64_t r = 0; r < m; ++r) w.w1[r + c * m] = sigma(k, r + 1, c + 1);
        double logdet = 0.0;
        if (!cholesky_lower(s.p, w.w1.data(), w.w2.data(), logdet)) return false;
    }
    return true;
}

}  // namespace

// On success prop, mu and sigma hold the new parameters. A singular result from family_structure
// comes after prop and mu have been updated, so the caller cannot count on the old values then.
MStepResult family_m_step(Model m, index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                          const Matrix<const double>& tau, double sumwt, double* prop, const Matrix<double>& mu,
                          const Cube<double>& sigma, const IterationControl& control, MStepScratch& s) {
    if (!model_fits_order(m, p) || g < 1) return {Status::kWrongOrder, 0, 0};
    s.resize(p, g);
    const std::int32_t ncov = existing_structure(m);
    // Normal components (tflag 0), nothing held; no t weights, so uwt, dof and dist are never read.
    const MStepArgs a{.n = n,
                      .p = p,
                      .g = g,
                      .ncov = ncov,
                      .x = x,
                      .model = {.mu = mu,
                                .sigma = sigma,
                                .sigmainv = Cube<double>(s.sigmainv.data(), g, p),
                                .dets = s.dets.data(),
                                .prop = prop},
                      .sumwt = sumwt,
                      .tau = tau,
                      .dist = Matrix<const double>(nullptr, 0, 0),
                      .tflag = 0.0,
                      .uwt = Matrix<double>(nullptr, 0, 0),
                      .fixnull = 0,
                      .first_pass = nullptr,
                      .store_unit_weights = false,
                      .reg = nullptr};
    std::int32_t ier = 0;
    if (ncov != 0) {
        m_step(a, Settings{}, ier, s.existing);  // normal components
        if (ier == MVMIX_ERR_EMPTY_COMPONENT) return {Status::kEmptyComponent, 0, ier};
        if (ier > 0) return {Status::kSingular, 0, ier};
        // A negative ier counts as converged and is handed back in the result.
        return {Status::kConverged, 0, ier};
    }
    // The existing M-step's own phases up to the per-component matrices about the new means.
    const double* sums = m_step_first_pass(a, false, s.existing);
    if (!m_step_means(p, g, s.existing.sumtau.data(), s.existing.sumtu.data(), Matrix<const double>(sums, g, p),
                      sumwt, 0, prop, mu, ier))
        return {Status::kEmptyComponent, 0, ier};
    // Points into the scratch and is still read inside family_structure; it survives the resize
    // there because p and g are unchanged.
    const double* sumtau = s.existing.sumtau.data();
    // Must follow m_step_means, since the deviations are taken from the new mu. Sigma now holds
    // S_k, the input of family_structure.
    covariances_fast(n, p, g, x, tau, nullptr, mu, sumtau, sigma);
    return family_structure(m, p, g, sigma, sumtau, sumwt, control, s);
}

// Works in place: sigma enters as the unconstrained S_k and leaves as the constrained matrices. It
// can be called without family_m_step, hence its own order check and resize.
MStepResult family_structure(Model m, std::int32_t p, index_t g, const Cube<double>& sigma, const double* sumtau,
                             double sumwt, const IterationControl& control, MStepScratch& s) {
    if (!model_fits_order(m, p) || g < 1) return {Status::kWrongOrder, 0, 0};
    s.resize(p, g);
    if (const std::int32_t ncov = existing_structure(m); ncov != 0) {
        std::int32_t ier = 0;
        const StructureArgs st{.p = p,
                               .g = g,
                               .ncov = ncov,
                               .model = {.sigma = sigma,
                                         .sigmainv = Cube<double>(s.sigmainv.data(), g, p),
                                         .dets = s.dets.data()},
                               .sumtau = sumtau,
                               .sumwt = sumwt,
                               .fixnull = 0,
                               .reg = nullptr};
        structure_and_inverses(st, ier, s.existing.inversion);
        return {ier > 0 ? Status::kSingular : Status::kConverged, 0, ier};
    }
    // W_k = n_k S_k.
    const std::int64_t pp = std::int64_t{p} * p;
    // The copy lets the model functions read W_k while they overwrite sigma. An element 0.5 of S_k
    // with n_k = 4 becomes 2.
    for (index_t k = 1; k <= g; ++k)
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r)
                s.scatter[(k - 1) * pp + (r - 1) + (c - 1) * p] = sumtau[k - 1] * sigma(k, r, c);
    // Holds pointers only, so a model function must leave s.scatter unchanged while it uses sw.
    const Sums sw{p, g, s.scatter.data(), sumtau, sumwt};
    MStepResult res;
    switch (m) {
        case Model::EII: res = model_eii_vii(sw, true, s, sigma); break;
        case Model::VII: res = model_eii_vii(sw, false, s, sigma); break;
        case Model::VEI: res = model_vei(sw, control, s, sigma); break;
        case Model::EVI: res = model_evi(sw, s, sigma); break;
        case Model::VEE: res = model_vee(sw, control, s, sigma); break;
        case Model::EVE: res = model_common_orientation(sw, true, control, s, sigma); break;
        case Model::VVE: res = model_common_orientation(sw, false, control, s, sigma); break;
        case Model::EEV: res = model_eev(sw, s, sigma); break;
        case Model::VEV: res = model_vev(sw, control, s, sigma); break;
        case Model::EVV: res = model_evv(sw, s, sigma); break;
        default: return {Status::kWrongOrder, 0, 0};
    }
    // Also turns an unconverged result into a singular one when a matrix has no Cholesky factor;
    // sigma has been overwritten by then. A model that already reported singular is not tested, as
    // it returned before storing its matrices.
    if (res.status != Status::kSingular && !positive_definite(sw, sigma, s)) res.status = Status::kSingular;
    return res;
}

}  // namespace mvmix::family
