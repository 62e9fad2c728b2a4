// The start a caller gives (mvfitfrom_): a grouping, posteriors or parameters, made into the one
// candidate of the final fit in the coordinates of the fit.
#include <cmath>

#include "family/codes.hpp"
#include "linalg/linalg.hpp"
#include "workflow/search.hpp"

namespace mvmix::search {

namespace {

// Parameters in data units into the coordinates of the fit under the structure: shared structures
// take component 1's matrix, diagonal ones its diagonal; proportions divided by their sum. Then the
// inverses by gdet_'s rules: 0, or the first component that cannot be inverted (status in ier).
index_t parameters_of_model(const Context& c, const GivenStart& s, ModelBuffers& par, std::int32_t& ier) {
    const FitProblem& f = c.f;
    const index_t g = f.g, p = f.p;
    const bool scaled = c.o.coordinates == Coordinates::standardised;
    // A model of the family starts from its base structure's matrices (the final fit's first M-step
    // imposes the model).
    const std::int32_t ncov = steps_structure(f.ncov);
    const bool shared = ncov == 1 || ncov == 3, diagonal = ncov == 3 || ncov == 4;
    const Matrix<const double> mu0(s.mu, g, p);
    const Cube<const double> sigma0(s.sigma, g, p);
    const Matrix<double> mu(par.mu.data(), g, p);
    const Cube<double> sigma(par.sigma.data(), g, p), sigmainv(par.sigmainv.data(), g, p);
    for (index_t k = 1; k <= p; ++k) {
        const double m = c.mean[static_cast<std::size_t>(k - 1)], sk = c.sd[static_cast<std::size_t>(k - 1)];
        for (index_t i = 1; i <= g; ++i) mu(i, k) = scaled ? (mu0(i, k) - m) / sk : mu0(i, k);
        for (index_t r = 1; r <= p; ++r) {
            const double sr = c.sd[static_cast<std::size_t>(r - 1)];
            for (index_t i = 1; i <= g; ++i) {
                const double v = (diagonal && r != k) ? 0.0 : sigma0(shared ? 1 : i, r, k);
                sigma(i, r, k) = scaled ? v / (sr * sk) : v;
            }
        }
    }
    double total = 0.0;
    for (index_t i = 0; i < g; ++i) total = total + s.prop[i];
    for (index_t i = 0; i < g; ++i) par.prop[static_cast<std::size_t>(i)] = s.prop[i] / total;
    if (f.dof) std::copy(f.dof, f.dof + g, par.dof.begin());
    InversionScratch inv;
    inv.resize(f.p);
    for (index_t i = 1; i <= g; ++i) {
        std::int32_t status = 0, nullity = 0;
        invert_components(f.p, 1, Cube<const double>(par.sigma.data() + (i - 1), 1, p, g),
                          Cube<double>(par.sigmainv.data() + (i - 1), 1, p, g), par.dets.data() + (i - 1), status,
                          nullity, inv);
        if (status != 0 || !(par.dets[static_cast<std::size_t>(i - 1)] > 0.0)) {
            ier = status != 0 ? status : 5;
            return i;
        }
    }
    (void)sigmainv;
    return 0;
}

}  // namespace

bool given_candidate(const Context& c, Candidates& cand, FitOutcome& out) {
    const FitProblem& f = c.f;
    const GivenStart& s = *f.given;
    const index_t n = f.n, g = f.g, p = f.p;
    ModelBuffers par;
    par.resize(g, f.p);
    if (f.dof) std::copy(f.dof, f.dof + g, par.dof.begin());
    std::int32_t ier = 0;
    out.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = kNaN;
    if (s.kind == MVMIX_START_PARAMETERS) {
        const index_t bad = parameters_of_model(c, s, par, ier);
        if (bad != 0) {
            fail(out, MVMIX_FIT_BAD_MODEL);
            out.info[MVMIX_INFO_COMPONENT - 1] = static_cast<std::int32_t>(bad);
            out.info[MVMIX_INFO_EM_STATUS - 1] = ier;
            return false;
        }
    } else if (s.kind == MVMIX_START_GROUPING) {
        Buffer<std::int32_t> label = scratch<std::int32_t>(extent(n));
        std::copy(s.label, s.label + n, label.begin());
        EstimatesScratch es;
        es.resize(n, g, f.p);
        const EstimatesArgs e{.n = n,
                              .p = f.p,
                              .g = g,
                              .ncov = steps_structure(f.ncov),
                              .x = c.z,
                              .wt = c.wt,
                              .known = f.known,
                              .label = label.data(),
                              .model = par.view(g, p),
                              .fixnull = c.fixnull,
                              .reg = c.reg_ptr};
        estimates_from_grouping(e, c.set, ier, es);
    } else {
        Buffer<double> tau = scratch<double>(extent(n, g));
        const Matrix<const double> tau0(s.tau, n, g, n);
        const Matrix<double> t(tau.data(), n, g, n);
        for (index_t i = 1; i <= g; ++i)
            for (index_t j = 1; j <= n; ++j)
                t(j, i) = (f.known && f.known[j - 1] >= 1) ? (f.known[j - 1] == i ? 1.0 : 0.0) : tau0(j, i);
        LoopScratch ls;
        ls.resize(n, g, f.p);
        ier = parameters_of_posteriors(c, n, c.z, c.wt, t, par, ls);
    }
    if (ier != 0) {
        fail(out, MVMIX_FIT_FINAL_FAILED);
        out.info[MVMIX_INFO_EM_STATUS - 1] = ier;
        return false;
    }
    if (s.kind != MVMIX_START_PARAMETERS) {
        // Rows in no group, and posteriors whose rows do not sum to 1, leave proportions of another
        // sum: divided by it, as a given prop0 is, so that the start (and the fit of one E-step, which
        // returns it) is a mixture.
        double total = 0.0;
        for (index_t i = 0; i < g; ++i) total = total + par.prop[static_cast<std::size_t>(i)];
        for (index_t i = 0; i < g; ++i)
            par.prop[static_cast<std::size_t>(i)] = par.prop[static_cast<std::size_t>(i)] / total;
    }
    cand.par.push_back(std::move(par));
    cand.start.push_back(0);
    cand.loglik.push_back(kNaN);
    return true;
}

}  // namespace mvmix::search
