/*
 * Turns the posteriors tau into new proportions, means, covariance matrices and inverses. A first
 * pass over the rows forms the component sums, the proportions and means come from those sums, and
 * a second pass sums the covariances about the means just written to mu, so the phases cannot be
 * reordered. The structure step then works on sigma in place before the inversion. m_step takes
 * the structure from a code, while m_step_with lets a callback form it; both report through ier
 * and skip the later phases after an error.
 */
#include <algorithm>

#include "base/boundary.hpp"
#include "base/threads.hpp"
#include "messages/messages.hpp"
#include "rules/mstep_rules.hpp"
#include "speed/kernels.hpp"
#include "speed/moments_fast.hpp"
#include "steps/steps.hpp"

namespace mvmix {

// Call this with the g and p of the step before running it: the passes write through the raw
// buffer pointers and do not check sizes themselves.
void MStepScratch::resize(index_t g, std::int32_t p) {
    inversion.resize(p);
    sumtau = scratch<double>(extent(g));
    sumtu = scratch<double>(extent(g));
    means = scratch<double>(extent(g, p));
}

namespace {

// mu(i, k) = sums(i, k) / sumtu(i), the held component's mean 0.
void divide_means(std::int32_t p, index_t g, const Matrix<const double>& sums, const double* sumtu,
                  std::int32_t fixnull, const Matrix<double>& mu) {
    // sums and mu may be the same storage, as in weighted_moments: each element is read once, just
    // before its own quotient replaces it, and no later quotient needs it.
    for (index_t i = 1; i <= g; ++i) {
        const bool held = held_component(i, fixnull);
        for (index_t k = 1; k <= p; ++k) mu(i, k) = component_mean(sums(i, k), sumtu[i - 1], held);
    }
}

// The covariance matrices about the new means; the held component's matrix is the identity.
void covariances_about_means(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                             const Matrix<const double>& tau, const Matrix<const double>* uwt,
                             const Matrix<double>& mu, const double* sumtau, const Cube<double>& sigma,
                             std::int32_t fixnull) {
    covariances_fast(n, p, g, x, tau, uwt, mu, sumtau, sigma);
    // This has to come after covariances_fast, which is given all g components and knows nothing
    // of fixnull; run earlier, the identity would be overwritten.
    hold_first_component(p, sigma, fixnull);
}

}  // namespace

void hold_first_component(std::int32_t p, const Cube<double>& sigma, std::int32_t fixnull) {
    if (!held_component(1, fixnull)) return;
    for (index_t k = 1; k <= p; ++k)
        for (index_t r = 1; r <= p; ++r) sigma(1, r, k) = held_covariance(r, k);
}

// Both sums are inputs here: the kernel gets null in their place and the caller's values serve as
// divisors, sumtu for the means and sumtau for the covariances. They have to belong to the same
// tau and uwt.
void weighted_moments(index_t n, std::int32_t p, index_t g, const Matrix<const double>& x,
                      const Matrix<const double>& tau, const Matrix<double>& mu, const double* sumtau,
                      const double* sumtu, const Cube<double>& sigma, const Matrix<const double>* uwt,
                      std::int32_t fixnull) {
    // The mean sums go straight into mu and are divided in place.
    mean_sums_fast(n, p, g, x, tau, uwt, mu, nullptr, nullptr);
    // The const view covers the same memory as mu, with the same leading dimension, so this reads
    // the raw sums and leaves the means in their place.
    divide_means(p, g, Matrix<const double>(mu.data(), mu.rows(), mu.cols(), mu.ld()), sumtu, fixnull, mu);
    covariances_about_means(n, p, g, x, tau, uwt, mu, sumtau, sigma, fixnull);
}

// Example: with weights 30 and 70, divisor 100 and elements 2 and 4, the pooled element is (30 * 2
// + 70 * 4) / 100 = 3.4. The components' own matrices are lost, since the result replaces every
// one of them.
void pool_covariances(std::int32_t p, index_t g, const Cube<double>& sigma, const double* weight, double divisor,
                      bool diagonal) {
    const index_t order = p;
    // In place: each upper element (r, w) is read only for its own sum, and the mirror writes land in
    // the lower triangle, which is never read.
    for (index_t w = 1; w <= order; ++w)
        for (index_t r = 1; r <= w; ++r) {
            double s = 0.0;
            for (index_t v = 1; v <= g; ++v) s = s + weight[v - 1] * sigma(v, r, w);
            const double q = s / divisor;
            sigma(1, r, w) = q;
            sigma(1, w, r) = q;
        }
    // Trimming component 1 alone is enough, because the copies below are taken from it afterwards
    // and carry the zeros along.
    if (diagonal) keep_diagonal(p, 1, sigma);
    for (index_t v = 2; v <= g; ++v)
        for (index_t c = 1; c <= order; ++c)
            for (index_t r = 1; r <= order; ++r) sigma(v, r, c) = sigma(1, r, c);
}

void keep_diagonal(std::int32_t p, index_t g, const Cube<double>& sigma) {
    for (index_t i = 1; i <= g; ++i)
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r)
                if (r != c) sigma(i, r, c) = 0.0;
}

// The same reg serves each component, indexed by variable. Starting at first = 2 leaves component
// 1 untouched.
void add_diagonal_floor(std::int32_t p, index_t first, index_t g, const Cube<double>& sigma, const double* reg) {
    for (index_t i = first; i <= g; ++i)
        for (index_t k = 1; k <= p; ++k) sigma(i, k, k) = sigma(i, k, k) + reg[k - 1];
}

void invert_shared(std::int32_t p, index_t g, const Cube<double>& sigma, const Cube<double>& sigmainv,
                   double* dets, std::int32_t& ier, std::int32_t& nullity, InversionScratch& s) {
    // The view keeps the full g although one matrix is inverted: g is part of the array's shape,
    // and only the count handed to invert_components is 1.
    const Cube<const double> shared(sigma.data(), g, p);
    invert_components(p, 1, shared, sigmainv, dets, ier, nullity, s);
    // On a failure the inverses and determinants of components 2..g stay as they were. A nonzero
    // nullity does not stop the copying; the caller turns it into a status later.
    if (ier > 0) return;
    for (index_t v = 2; v <= g; ++v) {
        dets[v - 1] = dets[0];
        for (index_t c = 1; c <= p; ++c)
            for (index_t r = 1; r <= p; ++r) sigmainv(v, r, c) = sigmainv(1, r, c);
    }
}

namespace {

// The weights, split over the observations: each weight stands alone. Unit weights are written only
// when the caller asks for them.
void store_weights(const MStepArgs& a, bool t_weights) {
    if (!t_weights && !a.store_unit_weights) return;
    const index_t n = a.n, g = a.g;
    const double p_real = static_cast<double>(a.p);
    // Rounds up to one thread per started group of kWeightRowsPerThread rows, capped by
    // step_threads(): 2.5 groups of rows give at most 3 threads. With n = 0 the result is 0, which
    // is why the uses below raise it to 1.
    const int threads =
        static_cast<int>(std::min<index_t>(step_threads(), (n + kWeightRowsPerThread - 1) / kWeightRowsPerThread));
    auto part = [&](int t) {
        // Neighbouring parts share their boundary, so the ranges cover 0..n without gap or
        // overlap. With n = 10 and 3 threads they are 0..3, 3..6 and 6..10, the end excluded.
        const index_t j0 = n * t / std::max(threads, 1), j1 = n * (t + 1) / std::max(threads, 1);
        for (index_t i = 1; i <= g; ++i) {
            double* u = a.uwt.column(i);
            if (t_weights) {
                // The t weights depend on the distances in dist, so the E-step before this must
                // have stored them.
                const double* d = a.dist.column(i);
                const double nu = a.model.dof[i - 1];
                for (index_t j = j0; j < j1; ++j) u[j] = t_weight(p_real, nu, d[j]);
            } else {
                for (index_t j = j0; j < j1; ++j) u[j] = kUnitWeight;
            }
        }
    };
    run_parts(std::max(threads, 1), part);
}

// The first pass: sumtau(i), sumtu(i) and the mean sums (g by p) of every component, in
// observation order; under normal components taken from the E-step when it left them.
const double* component_sums(const MStepArgs& a, bool t_weights, const Matrix<const double>& uwt,
                             MStepScratch& s) {
    double* sumtau = s.sumtau.data();
    double* sumtu = s.sumtu.data();
    // The E-step's sums carry no uwt factor, so they cannot stand in for the first pass once t
    // weights are formed.
    const bool given = a.first_pass != nullptr && a.first_pass->taken && !t_weights;
    const double* means = given ? a.first_pass->means.data() : s.means.data();
    if (given)
        std::copy(a.first_pass->tau_sums.begin(), a.first_pass->tau_sums.end(), sumtau);
    else
        mean_sums_fast(a.n, a.p, a.g, a.x, a.tau, t_weights ? &uwt : nullptr,
                       Matrix<double>(s.means.data(), a.g, a.p), sumtau, sumtu);
    // Without t weights the sum of tau * uwt is the sum of tau.
    if (!t_weights) std::copy(sumtau, sumtau + a.g, sumtu);
    // The mean sums are not copied: the pointer leads either into first_pass or into s.means, so
    // that owner must stay alive and unchanged until the means have been divided.
    return means;
}

}  // namespace

void structure_and_inverses(const StructureArgs& a, std::int32_t& ier, InversionScratch& s) {
    std::int32_t nullity = 0;
    // Pooling makes no exception for a held component: its identity matrix enters the sum with
    // weight sumtau[0] and is then replaced by the pooled matrix.
    switch (a.ncov) {
        case 1:
        case 3:
            // The pooled matrix divides by the total weight itself.
            pool_covariances(a.p, a.g, a.model.sigma, a.sumtau, a.sumwt, a.ncov == 3);
            // Only component 1 is inverted, but the floor goes to all g copies so that each sigma
            // still matches the shared inverse.
            if (a.reg) add_diagonal_floor(a.p, 1, a.g, a.model.sigma, a.reg);
            invert_shared(a.p, a.g, a.model.sigma, a.model.sigmainv, a.model.dets, ier, nullity, s);
            break;
        case 2:
        case 4:
            // Zeroing comes before the inversion, so the inverse and determinant belong to the
            // diagonal matrix. A held identity is unchanged by it.
            if (a.ncov == 4) keep_diagonal(a.p, a.g, a.model.sigma);
            if (a.reg) add_diagonal_floor(a.p, a.fixnull == 1 ? 2 : 1, a.g, a.model.sigma, a.reg);
            invert_components(a.p, a.g, Cube<const double>(a.model.sigma.data(), a.g, a.p), a.model.sigmainv,
                              a.model.dets, ier, nullity, s);
            break;
        default: return;
    }
    // A positive status wins over the nullity: the rank note and its status are reached only when
    // the inversion itself reported no error.
    if (ier > 0) {
        write_failure_note();
        return;
    }
    if (nullity != 0) {
        write_rank_note();
        ier = MVMIX_ERR_RANK;
    }
}

const double* m_step_first_pass(const MStepArgs& a, bool t_weights, MStepScratch& s) {
    // The weights must be in uwt before the sums, which read them under t components.
    store_weights(a, t_weights);
    const Matrix<const double> uwt(a.uwt.data(), a.uwt.rows(), a.uwt.cols(), a.uwt.ld());
    return component_sums(a, t_weights, uwt, s);
}

bool m_step_means(std::int32_t p, index_t g, const double* sumtau, const double* sumtu,
                  const Matrix<const double>& sums, double sumwt, std::int32_t fixnull, double* prop,
                  const Matrix<double>& mu, std::int32_t& ier) {
    for (index_t i = 1; i <= g; ++i) {
        // The test is on sumtu, the divisor of the means, and not on sumtau, which gives the
        // proportion.
        if (empty_component(sumtu[i - 1])) {
            ier = MVMIX_ERR_EMPTY_COMPONENT;
            return false;
        }
        prop[i - 1] = proportion(sumtau[i - 1], sumwt);
    }
    // Division waits until every component has passed the test, so mu keeps its former values on
    // failure. This is why the sums are held outside mu until now.
    divide_means(p, g, sums, sumtu, fixnull, mu);
    return true;
}

void m_step(const MStepArgs& a, const Settings& set, std::int32_t& ier, MStepScratch& s) {
    const index_t g = a.g;
    const bool t_weights = forms_t_weights(set.t, a.tflag);
    const Matrix<const double> uwt(a.uwt.data(), a.uwt.rows(), a.uwt.cols(), a.uwt.ld());
    const double* means = m_step_first_pass(a, t_weights, s);
    // Leaving here means sigma, its inverses and the determinants have not been touched.
    if (!m_step_means(a.p, g, s.sumtau.data(), s.sumtu.data(), Matrix<const double>(means, g, a.p), a.sumwt,
                      a.fixnull, a.model.prop, a.model.mu, ier))
        return;
    // The covariance matrices about the new means.
    covariances_about_means(a.n, a.p, g, a.x, a.tau, t_weights ? &uwt : nullptr, a.model.mu, s.sumtau.data(),
                            a.model.sigma, a.fixnull);
    const StructureArgs st{.p = a.p,
                           .g = g,
                           .ncov = a.ncov,
                           .model = a.model,
                           .sumtau = s.sumtau.data(),
                           .sumwt = a.sumwt,
                           .fixnull = a.fixnull,
                           .reg = a.reg};
    structure_and_inverses(st, ier, s.inversion);
}

void m_step_with(const MStepArgs& a, const Settings& set, StructureHook structure, void* context,
                 std::int32_t& ier, MStepScratch& s) {
    const index_t g = a.g;
    const bool t_weights = forms_t_weights(set.t, a.tflag);
    const Matrix<const double> uwt(a.uwt.data(), a.uwt.rows(), a.uwt.cols(), a.uwt.ld());
    const double* means = m_step_first_pass(a, t_weights, s);
    // The literal 0 for fixnull, here and in the calls below, means that component 1 is estimated
    // like the others whatever a.fixnull holds.
    if (!m_step_means(a.p, g, s.sumtau.data(), s.sumtu.data(), Matrix<const double>(means, g, a.p), a.sumwt, 0,
                      a.model.prop, a.model.mu, ier))
        return;
    covariances_about_means(a.n, a.p, g, a.x, a.tau, t_weights ? &uwt : nullptr, a.model.mu, s.sumtau.data(),
                            a.model.sigma, 0);
    // The floor goes into each component's matrix before the model is formed, so that the model's
    // matrices keep its form and a component on tied rows still has a positive volume.
    if (a.reg) add_diagonal_floor(a.p, 1, g, a.model.sigma, a.reg);
    // The return value replaces ier outright, including any status it held before. sigma goes in
    // as per-component matrices and must come back as the model's matrices.
    ier = structure(context, a.model.sigma, s.sumtau.data(), a.sumwt);
    if (ier > 0) return;
    // Code 2 inverts each matrix as the callback left it, without pooling or trimming. reg is null
    // because the floor has already been added; passing it again would add it twice.
    const StructureArgs st{.p = a.p,
                           .g = g,
                           .ncov = 2,
                           .model = a.model,
                           .sumtau = s.sumtau.data(),
                           .sumwt = a.sumwt,
                           .fixnull = 0,
                           .reg = nullptr};
    structure_and_inverses(st, ier, s.inversion);
}

}  // namespace mvmix
