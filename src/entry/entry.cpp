#include "entry/entry.hpp"

#include <algorithm>
#include <limits>

#include "base/boundary.hpp"
#include "base/status.hpp"
#include "criteria/criteria.hpp"

namespace mvmix {

void DriverScratch::resize(index_t n, index_t g, std::int32_t p) {
    dets = scratch<double>(extent(g));
    sigmainv = scratch<double>(extent(g, p, p));
    wt = scratch<double>(extent(n));
    dof = scratch<double>(extent(g));
    run.resize(n, g, p);
}

void drive_fit(const DriveArgs& a, const Settings& set, std::int32_t& ier, DriverScratch& s,
               SlotChanges& changes) {
    const index_t n = a.n, g = a.g;
    const index_t pc = a.p > 0 ? a.p : 0;
    // The weights are 1.0 whatever store2_(14) holds: the driver has no other source for them.
    std::fill(s.wt.begin(), s.wt.end(), 1.0);
    std::fill(s.dof.begin(), s.dof.end(), kDriverDof);

    // The initial inversion; its status is not looked at. The scratch inverses and determinants
    // start at 0, so a component it leaves unwritten stops the first E-step with status 5.
    const Cube<double> sigmainv(s.sigmainv.data(), g, pc);
    std::int32_t nullity = 0;
    invert_initial(a.p, a.ncov, g, a.start.sigma, sigmainv, s.dets.data(), ier, nullity,
                   s.run.loop.mstep.inversion);

    for (index_t i = 0; i < n; ++i) a.label[i] = a.label0[i];
    for (index_t k = 1; k <= g; ++k) {
        a.fit.prop[k - 1] = a.start.prop[k - 1];
        for (index_t c = 1; c <= pc; ++c) a.fit.mu(k, c) = a.start.mu(k, c);
        for (index_t c = 1; c <= pc; ++c)
            for (index_t r = 1; r <= pc; ++r) a.fit.sigma(k, r, c) = a.start.sigma(k, r, c);
    }
    ier = MVMIX_OK;
    // A fit that cannot start leaves the log-likelihood unrecorded: NaN, and so are the criteria.
    *a.loglik = std::numeric_limits<double>::quiet_NaN();
    Model model = a.fit;
    model.sigmainv = sigmainv;
    model.dets = s.dets.data();
    model.dof = s.dof.data();
    const LoopArgs f{.n = n,
                     .p = a.p,
                     .g = g,
                     .ncov = a.ncov,
                     .x = a.x,
                     .wt = s.wt.data(),
                     .known = a.known,
                     .label = a.label,
                     .model = model,
                     .tau = a.tau,
                     .loglik = a.loglik,
                     .tolrec = a.tolrec,
                     .fixnull = a.fixnull};
    run_em(f, set, a.ncov, ier, s.run, changes);
    // The criteria see the caller's n.
    const Criteria c = information_criteria(static_cast<std::int32_t>(g), *a.loglik, a.n_given, a.p, a.ncov);
    *a.aic = c.aic;
    *a.bic = c.bic;
}

void MainScratch::resize(index_t n, index_t g, std::int32_t p) {
    driver.resize(n, g, p);
    label0 = scratch<std::int32_t>(extent(n));
    known = scratch<std::int32_t>(extent(n));
    sigma0 = scratch<double>(extent(g, p, p));
}

void fit_normal_mixture(const MainArgs& a, const Settings& set, MainScratch& s, SlotChanges& changes) {
    std::int32_t ier = MVMIX_OK;
    const double tolrec[4] = {kDefaultTolerance, kDefaultLimit, kDefaultTolerance, kDefaultLimit};
    std::int32_t ncov = kMainStructure;
    std::fill(s.known.begin(), s.known.end(), -1);
    // The driver may write its sigma0 (structure 1 only); the caller's initial matrices stay as given.
    std::copy(a.start.sigma.data(), a.start.sigma.data() + s.sigma0.size(), s.sigma0.begin());
    const index_t pc = a.p > 0 ? a.p : 0;
    Model start = a.start;
    start.sigma = Cube<double>(s.sigma0.data(), a.g, pc);
    const DriveArgs d{.n = a.n,
                      .n_given = a.n_given,
                      .p = a.p,
                      .g = a.g,
                      .ncov = ncov,
                      .x = a.x,
                      .known = s.known.data(),
                      .label0 = s.label0.data(),
                      .start = start,
                      .label = a.label,
                      .fit = a.fit,
                      .tau = a.tau,
                      .loglik = a.loglik,
                      .aic = a.aic,
                      .bic = a.bic,
                      .tolrec = tolrec,
                      .fixnull = a.fixnull};
    drive_fit(d, set, ier, s.driver, changes);
}

}  // namespace mvmix
