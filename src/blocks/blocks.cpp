/*
 * Runs one iteration's passes over rows held in blocks and turns the added sums into the next
 * parameters. block_e_step fills the posteriors and a flat vector of sums for one block; once
 * those vectors are added, block_means divides them into proportions and means.
 * block_covariance_sums must wait for these means, and block_parameters then needs both sets of
 * sums for the matrices and inverses. The divisions come after the adding, so the per-block passes
 * return plain sums. block_stop works on the histories alone.
 */
#include "blocks/blocks.hpp"

#include <algorithm>

#include "family/codes.hpp"
#include "messages/messages.hpp"
#include "rules/mstep_rules.hpp"
#include "speed/moments_fast.hpp"

namespace mvmix {

namespace {

// Takes the M-step's notes of one call and drops them.
class DropNotes final : public MessageCapture {
public:
    // The previous receiver is kept and put back by the destructor, so these objects must end in
    // the reverse order of their creation; a copy would restore it a second time, hence no
    // copying.
    DropNotes() : saved_(capture_messages(this)) {}
    ~DropNotes() { capture_messages(saved_); }
    DropNotes(const DropNotes&) = delete;
    DropNotes& operator=(const DropNotes&) = delete;
    void record(NoteKind, bool, const char*, std::size_t) noexcept override {}

private:
    MessageCapture* saved_;
};

}  // namespace

// Must run with the same m, g and p as the block_e_step that follows, which builds its views on
// these buffers without checking their lengths.
void BlockEStepScratch::resize(index_t m, index_t g, std::int32_t p) {
    // Every extent first: sizes beyond memory are refused before anything is allocated.
    const std::size_t nd = extent(m, g), ne = extent(m, g + 1);
    (void)extent(g, p);
    mstep.resize(g, p);
    estep.resize(g);
    first_pass.resize(g, p);
    dist = scratch<double>(nd);
    dens = scratch<double>(ne);
    dof = scratch<double>(extent(g));
}

void block_e_step(const BlockEStepArgs& a, std::int32_t& ier, BlockEStepScratch& s) {
    const bool t_comp = a.kind == BlockKind::t;
    // The E-step of a block: the kind's components, no stored densities, no partial classification.
    const Settings set{.t = t_comp};
    // The leading dimension stays at least 1 even for an empty block.
    const index_t m = a.m, g = a.g, ld = m > 0 ? m : 1;
    // The E-step may lower degrees of freedom to the ceiling, so it works on this copy and the
    // caller's array stays as given.
    if (t_comp) std::copy(a.model.dof, a.model.dof + g, s.dof.data());
    Model model = a.model;
    model.dof = s.dof.data();
    double loglik = 0.0;
    const EStepArgs e{.n = m,
                      .p = a.p,
                      .g = g,
                      .x = a.x,
                      .model = model,
                      .dens = Matrix<double>(s.dens.data(), m, g + 1, ld),
                      .wt = a.wt,
                      .tau = a.tau,
                      .known = nullptr,
                      .llhist_iter = &loglik,
                      .dist = Matrix<double>(s.dist.data(), m, g, ld),
                      .store_dist = t_comp,
                      .first_pass = &s.first_pass};
    e_step(e, set, ier, s.estep, a.mode);
    // A positive status leaves sums unwritten; zero and the negative warnings go on to the first
    // pass.
    if (ier > 0) return;

    // The first pass of the M-step over the block, as the loop's M-step runs it after this E-step.
    const MStepArgs f{.n = m,
                      .p = a.p,
                      .g = g,
                      .ncov = 2,
                      .x = a.x,
                      .model = {.dof = s.dof.data()},
                      .sumwt = 0.0,
                      .tau = Matrix<const double>(a.tau.data(), m, g, a.tau.ld()),
                      .dist = Matrix<const double>(s.dist.data(), m, g, ld),
                      .tflag = 1.0,
                      .uwt = t_comp ? a.uwt : Matrix<double>(nullptr, 0, 0, 1),
                      .fixnull = 0,
                      .first_pass = &s.first_pass,
                      .store_unit_weights = false};
    // The same first_pass object and distances that the E-step just received are read here, so the
    // two calls can't be swapped or given different scratch.
    const double* means = m_step_first_pass(f, t_comp, s.mstep);

    double sumwt = 0.0;
    for (index_t j = 0; j < m; ++j) sumwt = sumwt + a.wt[j];
    double* out = a.sums;
    out[kBlockLoglik] = loglik;
    out[kBlockWeight] = sumwt;
    // With g = 2 and p = 3, sumtau lands at offsets 2..3, sumtu at 4..5 and the six mean sums at
    // 6..11, which fills the 12 entries of block_sums_size.
    std::copy(s.mstep.sumtau.begin(), s.mstep.sumtau.end(), out + kBlockTau);
    std::copy(s.mstep.sumtu.begin(), s.mstep.sumtu.end(), out + kBlockTau + g);
    std::copy(means, means + g * a.p, out + kBlockTau + 2 * g);
}

void BlockCovarianceScratch::resize(index_t g, std::int32_t p) {
    mu = scratch<double>(extent(g, p));
    ones = scratch<double>(extent(g));
}

void block_covariance_sums(index_t m, std::int32_t p, index_t g, const Matrix<const double>& x,
                           const Matrix<const double>& tau, const Matrix<const double>* uwt, const double* mu,
                           const Cube<double>& covs, BlockCovarianceScratch& s) {
    std::copy(mu, mu + g * p, s.mu.data());
    // Dividing by 1.0 is exact: the kernels' sums come out as they are.
    std::fill(s.ones.begin(), s.ones.end(), 1.0);
    covariances_fast(m, p, g, x, tau, uwt, Matrix<double>(s.mu.data(), g, p), s.ones.data(), covs);
}

bool block_means(std::int32_t p, index_t g, const double* sums, std::int32_t fixnull, const Matrix<double>& mu,
                 double* prop, std::int32_t& ier) {
    // The three parts lie g entries apart, so sumtau + g is sumtu and sumtau + 2g starts the g by
    // p mean sums.
    const double* sumtau = sums + kBlockTau;
    return m_step_means(p, g, sumtau, sumtau + g, Matrix<const double>(sumtau + 2 * g, g, p), sums[kBlockWeight],
                        fixnull, prop, mu, ier);
}

void block_parameters(std::int32_t p, index_t g, std::int32_t ncov, const double* sums,
                      const Cube<const double>& covs, std::int32_t fixnull, const double* reg,
                      const Cube<double>& sigma, const Cube<double>& sigmainv, double* dets, std::int32_t& ier,
                      InversionScratch& s, family::MStepScratch& fs) {
    // Notes stay dropped until this function returns, on the early return too, when the destructor
    // restores the earlier receiver.
    const DropNotes drop;
    const double* sumtau = sums + kBlockTau;
    for (index_t i = 1; i <= g; ++i)
        for (index_t k = 1; k <= p; ++k)
            for (index_t r = 1; r <= k; ++r) {
                // Only r <= k is read from covs, and the value is mirrored so that sigma is
                // exactly symmetric. The views count from 1 while sumtau counts from 0, hence i -
                // 1.
                const double v = component_covariance(covs(i, r, k), sumtau[i - 1]);
                sigma(i, r, k) = v;
                sigma(i, k, r) = v;
            }
    std::int32_t structure = ncov;
    const double* floor = reg;
    if (family_step(ncov)) {
        // As the workflow's M-step: the floor into each component's matrix before the model.
        if (reg) add_diagonal_floor(p, 1, g, sigma, reg);
        // The floor is already in the matrices, so passing it on would add it twice.
        floor = nullptr;
        // The family's model from the components' matrices (no held component: refused before).
        const family::MStepResult r = family::family_structure(family_model_of(ncov), p, g, sigma, sumtau,
                                                               sums[kBlockWeight], kBlockFamilyControl, fs);
        // Returns before the inversion, so sigmainv and dets are not written on this path.
        if (r.status == family::Status::kSingular || r.status == family::Status::kWrongOrder) {
            ier = MVMIX_ERR_NOT_PSD;
            return;
        }
        // The family has already shaped the matrices; code 2 leaves each component its own matrix
        // and only the inversion remains.
        structure = 2;
    } else {
        structure = steps_structure(ncov);
    }
    // Has to precede the inversion, so that the held component's inverse and determinant belong to
    // the matrix it ends up with.
    hold_first_component(p, sigma, fixnull);
    const StructureArgs st{.p = p,
                           .g = g,
                           .ncov = structure,
                           .model = {.sigma = sigma, .sigmainv = sigmainv, .dets = dets},
                           .sumtau = sumtau,
                           .sumwt = sums[kBlockWeight],
                           .fixnull = fixnull,
                           .reg = floor};
    structure_and_inverses(st, ier, s);
}

BlockStop block_stop(index_t iter, double tol, std::int32_t limit, bool aitken, double* llhist, double* linf,
                     double& ratio) {
    BlockStop r{0, 0.0};
    // The limit is tested first: at the limit the stopping rules don't run, so they can't replace
    // llhist(iter). Above 10 is needed for a look 10 iterations back; iteration 11 compares with
    // entry 1.
    if (iter >= limit)
        r.stop = 1;
    else if (iter > 10 && stopping_rules(iter, tol, aitken, llhist, linf, ratio))
        // The relative-change rule clears linf(iter); the Aitken rule stops only on a nonzero estimate.
        r.stop = linf[iter - 1] == 0.0 ? 2 : 3;
    // Read after the rules, because a stop by the Aitken rule changes llhist(iter).
    r.loglik = final_loglik(iter, aitken, llhist, linf);
    return r;
}

}  // namespace mvmix
