// C-ABI adapters of the EM loop, the classification, the fit runner, the fit driver and the main
// entry.
#include <algorithm>
#include <limits>

#include "criteria/criteria.hpp"
#include "base/boundary.hpp"
#include "base/control.hpp"
#include "em/em.hpp"
#include "mvmix.h"

using namespace mvmix;

namespace {

index_t rows_of(std::int32_t n) { return n > 0 ? n : 0; }
index_t ld_of(index_t rows) { return rows > 0 ? rows : 1; }

FitArgs fit_args(index_t n, std::int32_t p, index_t g, const double* x, double* mu, double* sigmainv,
                 double* sigma, double* dets, double* prop, std::int32_t ncov, double* loglik,
                 std::int32_t* label, const double* wt, double* tau, double* dof,
                 const std::int32_t* known, const double* tolrec, std::int32_t fixnull) {
    const index_t pc = p > 0 ? p : 0;
    return FitArgs{n,    p,      g,     Matrix<const double>(x, n, pc, ld_of(n)),
                   Matrix<double>(mu, g, pc), Cube<double>(sigmainv, g, pc), Cube<double>(sigma, g, pc),
                   dets, prop,   ncov,  loglik, label, wt, Matrix<double>(tau, n, g, ld_of(n)),
                   dof,  known,  tolrec, fixnull};
}

// The fit driver's work after its scratch exists.
void drive_fit(std::int32_t n_given, std::int32_t p, index_t g, std::int32_t& ncov, const double* x,
               const double* tolrec, const std::int32_t* known, const double* mu0, double* sigma0,
               const double* prop0, const std::int32_t* label0, double* tau, double* mu, double* sigma,
               double* prop, double* aic, double* bic, std::int32_t* label, double* loglik,
               std::int32_t& ier, std::int32_t fixnull, Buffer<double>& dets,
               Buffer<double>& sigmainv, Buffer<double>& wt, Buffer<double>& dof,
               RunScratch& run) {
    // Arrays use the extent max(n, 0); the criteria see the caller's n.
    const index_t n = n_given > 0 ? n_given : 0;
    const index_t pc = p > 0 ? p : 0;
    // The weights are 1.0 whatever store2_(14) holds: the driver has no other source for them.
    std::fill(wt.begin(), wt.end(), 1.0);
    std::fill(dof.begin(), dof.end(), kDriverDof);

    // The initial inversion; its status is not looked at. The scratch inverses and determinants
    // start at 0, so a component it leaves unwritten stops the first E-step with status 5.
    const Cube<double> s0(sigma0, g, pc), si(sigmainv.data(), g, pc);
    std::int32_t nullity = 0;
    invert_initial(p, ncov, g, s0, si, dets.data(), ier, nullity, run.loop.mstep.inversion);
    Control::set_message_unit(22);
    Control::set_inverted();

    for (index_t i = 0; i < n; ++i) label[i] = label0[i];
    const Cube<double> out(sigma, g, pc);
    const Matrix<double> mo(mu, g, pc);
    const Matrix<const double> mi(mu0, g, pc);
    for (index_t k = 1; k <= g; ++k) {
        prop[k - 1] = prop0[k - 1];
        for (index_t c = 1; c <= pc; ++c) mo(k, c) = mi(k, c);
        for (index_t c = 1; c <= pc; ++c)
            for (index_t r = 1; r <= pc; ++r) out(k, r, c) = s0(k, r, c);
    }
    ier = 0;
    // A fit that cannot start leaves the log-likelihood unrecorded: NaN, and so are the criteria.
    *loglik = std::numeric_limits<double>::quiet_NaN();
    const FitArgs a = fit_args(n, p, g, x, mu, sigmainv.data(), sigma, dets.data(), prop, ncov, loglik,
                               label, wt.data(), tau, dof.data(), known, tolrec, fixnull);
    run_fit(a, ncov, ier, run);
    const Criteria c = information_criteria(static_cast<std::int32_t>(g), *loglik, n_given, p, ncov);
    *aic = c.aic;
    *bic = c.bic;
}

struct DriverScratch {
    Buffer<double> dets, sigmainv, wt, dof;
    RunScratch run;
    void resize(index_t n, index_t g, std::int32_t p) {
        dets = scratch<double>(extent(g));
        sigmainv = scratch<double>(extent(g, p, p));
        wt = scratch<double>(extent(n));
        dof = scratch<double>(extent(g));
        run.resize(n, g, p);
    }
};

}  // namespace

extern "C" {

MVMIX_API void capart_(const std::int32_t* n, const std::int32_t* /*p*/, const std::int32_t* g,
                       const double* tau, std::int32_t* label, double* csum) noexcept {
    const index_t nn = rows_of(*n), gg = *g;
    if (gg <= 0) {
        for (index_t i = 0; i < nn; ++i) label[i] = 0;
        return;
    }
    classify(nn, gg, Matrix<const double>(tau, nn, gg, ld_of(nn)), label, csum);
}

MVMIX_API void loop_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, const double* x,
                     double* mu, double* sigmainv, double* sigma, double* dets, double* prop,
                     const std::int32_t* ncov, std::int32_t* ier, double* loglik, std::int32_t* label,
                     const double* wt, double* tau, double* dof, const std::int32_t* known,
                     const double* tolrec, const std::int32_t* fixnull) noexcept {
    const index_t nn = rows_of(*n), gg = *g;
    if (gg <= 0) {
        *ier = 1;
        return;
    }
    LoopScratch s;
    if (!guarded([&] { s.resize(nn, gg, *p); })) {
        *ier = 1;
        return;
    }
    em_loop(fit_args(nn, *p, gg, x, mu, sigmainv, sigma, dets, prop, *ncov, loglik, label, wt, tau, dof,
                     known, tolrec, *fixnull),
            *ier, s);
}

MVMIX_API void nmm_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, std::int32_t* ncov,
                    std::int32_t* label, double* tau, const double* x, const double* wt, double* loglik,
                    double* dets, double* sigmainv, const double* tolrec, double* mu, double* sigma,
                    double* prop, double* dof, const std::int32_t* known, const void* /*unused*/,
                    std::int32_t* ier, const std::int32_t* fixnull) noexcept {
    const index_t nn = rows_of(*n), gg = *g;
    if (gg <= 0) {
        *ier = 1;
        return;
    }
    RunScratch s;
    if (!guarded([&] { s.resize(nn, gg, *p); })) {
        *ier = 1;
        return;
    }
    run_fit(fit_args(nn, *p, gg, x, mu, sigmainv, sigma, dets, prop, *ncov, loglik, label, wt, tau, dof,
                     known, tolrec, *fixnull),
            *ncov, *ier, s);
}

MVMIX_API void invrt_(const std::int32_t* p, const std::int32_t* ncov, const std::int32_t* g, double* sigma,
                      double* sigmainv, double* dets, std::int32_t* ier, std::int32_t* nullity) noexcept {
    const index_t gg = *g;
    const index_t pc = *p > 0 ? idx(*p) : 0;
    if (gg <= 0) {
        *ier = 1;
        *nullity = 0;
        return;
    }
    InversionScratch s;
    if (!guarded([&] { s.resize(*p); })) {
        *ier = 1;
        return;
    }
    invert_initial(*p, *ncov, gg, Cube<double>(sigma, gg, pc), Cube<double>(sigmainv, gg, pc), dets, *ier,
                   *nullity, s);
}

MVMIX_API void foooo_(const std::int32_t* n, const std::int32_t* p, const std::int32_t* g, std::int32_t* ncov,
                      const double* x, const double* tolrec, const std::int32_t* known,
                      const void* /*unused1*/, const void* /*unused2*/, const void* /*unused3*/,
                      const double* mu0, double* sigma0, const double* prop0, const std::int32_t* label0,
                      double* tau, double* mu, double* sigma, double* prop, double* aic, double* bic,
                      std::int32_t* label, double* loglik, std::int32_t* ier,
                      const std::int32_t* fixnull) noexcept {
    const index_t nn = rows_of(*n), gg = *g;
    if (gg <= 0) {
        *ier = 1;
        return;
    }
    DriverScratch s;
    if (!guarded([&] { s.resize(nn, gg, *p); })) {
        *ier = 1;
        return;
    }
    drive_fit(*n, *p, gg, *ncov, x, tolrec, known, mu0, sigma0, prop0, label0, tau, mu, sigma, prop, aic, bic,
              label, loglik, *ier, *fixnull, s.dets, s.sigmainv, s.wt, s.dof, s.run);
}

MVMIX_API void zorna_(const double* x, const std::int32_t* n, const std::int32_t* p, const std::int32_t* g,
                      const double* mu0, const double* sigma0, const double* prop0,
                      const std::int32_t* fixnull, double* aic, double* bic, double* loglik, double* mu,
                      double* sigma, double* prop, std::int32_t* label, double* tau) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const index_t nn = rows_of(*n), gg = *g;
    auto fail = [&] { *loglik = *aic = *bic = nan; };
    if (gg <= 0) return fail();
    const index_t pc = *p > 0 ? idx(*p) : 0;
    DriverScratch s;
    Buffer<std::int32_t> label0, known;
    Buffer<double> sigma_copy;
    if (!guarded([&] {
            s.resize(nn, gg, *p);
            label0 = scratch<std::int32_t>(extent(nn));
            known = scratch<std::int32_t>(extent(nn));
            sigma_copy = scratch<double>(extent(gg, pc, pc));
        }))
        return fail();

    std::int32_t ier = 0;
    Control::reset_for_main_entry();
    const double tolrec[4] = {kDefaultTolerance, kDefaultLimit, kDefaultTolerance, kDefaultLimit};
    std::int32_t ncov = 2;
    std::fill(known.begin(), known.end(), -1);
    // The driver may write its sigma0 (structure 1 only); the caller's initial matrices stay as given.
    std::copy(sigma0, sigma0 + sigma_copy.size(), sigma_copy.begin());
    drive_fit(*n, *p, gg, ncov, x, tolrec, known.data(), mu0, sigma_copy.data(), prop0, label0.data(), tau,
              mu, sigma, prop, aic, bic, label, loglik, ier, *fixnull, s.dets, s.sigmainv, s.wt, s.dof, s.run);
}

}  // extern "C"
