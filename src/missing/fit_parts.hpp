// The parts of the fit with holes, shared by its files: the EM loop and the hand-over of its
// results (iterate.cpp), the starts (seeding.cpp), the screening of collapsed fits (screening.cpp),
// the refusals of arguments and data (checks.cpp); holes.cpp joins them.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "missing/engine.hpp"
#include "missing/holes.hpp"

namespace mvmix::holes {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Params {
    std::vector<double> mu, sigma, prop;
    void resize(index_t g, std::int32_t p) {
        mu.assign(extent(g, p), 0.0);
        sigma.assign(extent(g, p, p), 0.0);
        prop.assign(extent(g), 0.0);
    }
};

struct EmResult {
    std::int32_t status = 0, component = 0, iterations = 0;
    double loglik = kNaN;
    bool mstep_not_converged = false;  // the last M-step, an iterative one of the family, stopped at its cap
};

// Candidates for the final EM, best first, with the start number of each (none when g = 1).
struct Candidates {
    std::vector<Params> par;
    std::vector<std::int32_t> start;
};

// EM with holes from par (replaced by the parameters of the last E-step). Statuses: 0, or
// MVMIX_ERR_NOT_PSD (a block of component `component` cannot be factorised) or
// MVMIX_ERR_EMPTY_COMPONENT; loglik is that of the last E-step (NaN when none ran). control: the
// iterative M-steps of the family's models (kFinalFamilyControl for a final EM, kStartFamilyControl
// for a start's).
EmResult run_em(HoleEngine& e, Params& par, index_t g, std::int32_t p, std::int32_t limit, double tol,
                HolesStop stop, double reg, const double* reg_each, const family::IterationControl& control);

// The outputs of a final EM in row order.
void hand_over(const HoleData& d, const HoleEngine& e, const Params& par, const EmResult& r, index_t g,
               HolesFit& out);

// The first collapsed component (1-based) or 0: the fitting workflow's rule, with the variables
// divided by their observed standard deviations sd.
index_t first_collapsed(const Params& par, index_t g, std::int32_t p, std::int32_t ncov, double rows,
                        const std::vector<double>& sd);

// Weighted mean and standard deviation of every column over its observed cells (rows of positive
// weight), sums in row order; a standard deviation that is not positive and finite is 1.
void observed_scales(const HoleData& d, const double* x, const double* wt, std::vector<double>& mean,
                     std::vector<double>& sd);

// The start of g = 1: the estimates of the data with every hole at its column's observed mean.
Params one_group_start(const HolesProblem& f, const std::vector<double>& mean);

// The seeded starts of g >= 2 on the rows of the starts, screened, into cands best first; false
// (status kHolesNoStart in out) when every start failed or collapsed.
bool search_starts(const HolesProblem& f, const HolesOptions& o, const HoleData& d,
                   const std::vector<double>& mean, const std::vector<double>& sd, HolesFit& out,
                   Candidates& cands);

// Checks of the arguments and the data shared by the fit and the EM from given parameters.
bool prepare(const HolesProblem& f, const HolesOptions& o, HoleData& d, HolesFit& out);

}  // namespace mvmix::holes
