// The pieces of the fit that fit_mixture runs one after the other: the data in the coordinates of
// the fit (search.cpp), the seeded groupings (seeding.cpp), the starts (one_start.cpp) and the
// final fits from the best of them (final_fit.cpp). Only the fitting workflow includes this.
#pragma once

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/boundary.hpp"
#include "base/random.hpp"
#include "em/em.hpp"
#include "family/codes.hpp"
#include "workflow/workflow.hpp"

namespace mvmix::search {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Installs a capture on the calling thread for its lifetime.
class CaptureScope {
public:
    explicit CaptureScope(MessageCapture* c) : saved_(capture_messages(c)) {}
    ~CaptureScope() { capture_messages(saved_); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    MessageCapture* saved_;
};

// The rows the starts are fitted on: all rows, or a subsample in row order.
struct StartRows {
    index_t m = 0;
    Buffer<double> x, wt;
    Buffer<std::int32_t> known;
    Matrix<const double> view{nullptr, 0, 0};
    const double* w = nullptr;
    const std::int32_t* k = nullptr;
    // The rows (1-based) in the order of their values (lexicographic over the variables, ties by
    // row number): the draws of the seeding walk them in this order, so that the seeds do not
    // depend on the order of the rows in the table, nor on rows of weight 0.
    std::vector<index_t> order;
};

// What one start did.
enum class Outcome {
    ok,
    estimates_failed,
    loop_failed,
    silent_failure,
    collapsed,
    not_finite
};

struct Start {
    ModelBuffers par;
    Buffer<std::int32_t> label;  // the starting grouping, then the start's classification
    Buffer<std::int32_t> drawn;  // the sizes of the groups of the grouping as drawn, before its repair
    double fixgrp = 0.0;
    double loglik = kNaN;
    std::int32_t ier = 0;
    index_t collapsed = 0;
    Outcome outcome = Outcome::ok;
    NoteBook notes;
};

// The scratch of one thread of the search. Each start runs on one thread, so the run's scratch is
// sized for one (sized for the call's count, every thread's E-step would hold a slot per thread).
struct StartWork {
    RunScratch run;
    FamilyStep family;  // the M-step of a model of the family
    Buffer<double> tau, screen, nearest;
    Buffer<std::int32_t> gsize;
    // The seeding of the k-means starts and of the kinds of MVMIX_IOPT_INIT; data_unit(p): the
    // divisors of a standardised deviation that give the data's own distances.
    Buffer<double> centres, sums, weight;
    Buffer<index_t> seeds;
    Buffer<double> data_unit;
    void resize(index_t m, index_t g, std::int32_t p, bool kinds = false);
};

// Everything the search and the final fit share.
struct Context {
    Context(const FitProblem& f_, const FitOptions& o_, const Settings& set_) : f(f_), o(o_), set(set_) {}
    const FitProblem& f;
    const FitOptions& o;
    Settings set;                           // of the routines below
    EStepMode mode = EStepMode::exact;      // of every E-step of the fit (floored: MVMIX_IOPT_FLOOR 1)
    Matrix<const double> z{nullptr, 0, 0};  // the data in the coordinates of the fit
    Buffer<double> zdata;
    std::vector<double> mean, sd, unit, reg;
    const double* reg_ptr = nullptr;
    std::int32_t fixnull = 0;
    const double* wt = nullptr;  // never null: unit weights when the fit has none
    Buffer<double> ones;
    double total_weight = 0.0, rows = 0.0;
    double log_units = 0.0;  // sum of log sd_k: what a log density loses in standardised units
    double start_tolrec[4] = {}, final_tolrec[4] = {};
};

// The candidates for the final fit, best first: each parameter set with the start it came from (0
// for the estimates of a single component) and that start's log-likelihood in data units.
struct Candidates {
    std::vector<ModelBuffers> par;  // in the coordinates of the fit
    std::vector<index_t> start;
    std::vector<double> loglik;
};

// Under a covariance floor every matrix the steps invert is positive definite: the rank test of
// their inversions is lowered to rounding (InversionScratch::eta_factor), so that it does not take
// the floor itself for a loss of rank.
inline void floor_rank_tolerance(const Context& c, RunScratch& run) {
    if (c.reg_ptr == nullptr) return;
    run.loop.mstep.inversion.eta_factor = kFloorEtaFactor;
    run.estimates.inversion.eta_factor = kFloorEtaFactor;
}

// Marks out as failed with status: no log-likelihood, no criteria.
inline void fail(FitOutcome& out, std::int32_t status) {
    out.status = status;
    out.loglik = out.aic = out.bic = kNaN;
}

// The screening's arguments for a parameter set of the fit fitted on rows rows of positive weight.
ScreenArgs screen_args(const Context& c, const ModelBuffers& par, double rows);

// Seeding (seeding.cpp).
StartRows choose_start_rows(const Context& c);
StartRows choose_rows(const Context& c);  // the rows alone, without their order
void seed_grouping(const Context& c, const StartRows& r, Random& rng, std::int32_t* label,
                   Buffer<double>& nearest);
// The grouping of a start of the kinds k-means, k-means++ and random rows (MVMIX_IOPT_INIT).
void seed_kind(const Context& c, const StartRows& r, Random& rng, std::int32_t* label, StartWork& w);
// The k-means grouping of a start of the default search: greedy D^2 seeds drawn along the rows in
// the order of their values, then Lloyd's iterations.
void seed_kmeans(const Context& c, const StartRows& r, Random& rng, std::int32_t* label, StartWork& w,
                 const double* unit);
// Random posteriors (rows sum to 1), classified rows one-hot.
void random_posteriors(const Context& c, const StartRows& r, Random& rng, const Matrix<double>& tau);

// The starts (one_start.cpp). run_start: one start on its thread, writing nothing but the start
// and the thread's scratch. report_start: its notes once it has run. search_starts: every start,
// the candidates from those that ran to the end, best first; false (out failed) when none did.
void run_start(const Context& c, const StartRows& r, index_t s, Start& st, StartWork& w);
void report_start(const Start& st, index_t s, NoteBook& notes);
bool search_starts(const Context& c, Candidates& cand, FitOutcome& out, NoteBook& notes);

// The final fit (final_fit.cpp). final_fit: one attempt from a parameter set, returning its status
// (0, -101, 102, 103 or 109) with out filled. run_final_fits: the candidates in turn until one fits;
// when none does, the first attempt is reported.
std::int32_t final_fit(const Context& c, ModelBuffers par, RunScratch& run, FamilyStep& family,
                       Buffer<double>& screen, FitOutcome& out, NoteBook& notes);
void run_final_fits(const Context& c, Candidates& cand, FitOutcome& out, NoteBook& notes);

// The candidate of a start the caller gives (mvfitfrom_): false (out failed) when its parameters
// cannot be formed.
bool given_candidate(const Context& c, Candidates& cand, FitOutcome& out);

// The parameters of posteriors tau(m,g) (not times the weights; rows x(m,p) with weights wt) by one
// M-step of normal components into par: the M-step's status.
std::int32_t parameters_of_posteriors(const Context& c, index_t m, const Matrix<const double>& x, const double* wt,
                                      const Matrix<double>& tau, ModelBuffers& par, LoopScratch& s);

}  // namespace mvmix::search
