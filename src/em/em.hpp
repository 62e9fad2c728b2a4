// EM loop, classification, the EM runner and the initial inversion.
#pragma once

#include <array>
#include <cstdint>

#include "rules/classification_rules.hpp"
#include "steps/steps.hpp"

namespace mvmix {

// 1e-35, 0.99 and 1.01 rounded to single precision, for the Aitken rule.
inline constexpr double kAitkenTiny = 1.0000000180025095e-35;
inline constexpr double kAitkenLow = 0.9900000095367432;
inline constexpr double kAitkenHigh = 1.0099999904632568;
// Both histories hold one entry per iteration.
inline constexpr int kMaxIterations = 1000;

// The exported capart_: label(i) by the rule of rules/classification_rules.hpp, and csum(k) the sum of
// tau(i, k) over the rows whose chosen component is k (below the row-sum threshold included).
void classify(index_t n, index_t g, const Matrix<const double>& tau, std::int32_t* label, double* csum);

// Scratch of one EM loop: everything the iterations need, sized once at entry, and the first-pass
// sums that the loop hands from each E-step to the M-step after it.
struct LoopScratch {
    Buffer<double> dist, dens, uwt, csum;
    std::array<double, kMaxIterations> llhist{}, linf{};
    // The histories of a loop whose limit goes beyond kMaxIterations (LoopArgs::limit), sized at
    // its entry.
    Buffer<double> long_llhist, long_linf;
    EStepScratch estep;
    MStepScratch mstep;
    FirstPassSums first_pass;
    void resize(index_t n, index_t g, std::int32_t p);
};

// A check the workflow's loops make after every E-step: true stops the loop there (its
// log-likelihood and labels are those of that E-step). The exported routines pass none.
class LoopWatch {
public:
    virtual bool iteration(index_t iter, double loglik) = 0;

protected:
    ~LoopWatch() = default;
};

// The arguments of one EM loop (the exported loop_ and nmm_), in the order of every core structure:
// sizes and structure, data, labels, parameters, posteriors and results, settings.
struct LoopArgs {
    index_t n;
    std::int32_t p;  // as given: an order below 1 is the inversion's status 1
    index_t g;
    std::int32_t ncov;
    Matrix<const double> x;
    const double* wt;
    const std::int32_t* known;
    std::int32_t* label;
    Model model;
    Matrix<double> tau;
    double* loglik;
    const double* tolrec;
    std::int32_t fixnull;
    const double* reg = nullptr;         // covariance floor of every M-step (MStepArgs::reg)
    std::int32_t* iterations = nullptr;  // not null: receives the number of the last iteration
    // The fitting workflow's loop (loop_ and nmm_ leave these as they are): the E-step's log
    // densities (exact: no distance floor), an iteration limit of its own (0: the tolerance
    // record's, at most 1000; above 0: this one, any size), and the stall: with stall above 0 the
    // loop also stops after an iteration iter above 10 once llhist(iter) - llhist(iter - 10) is at
    // most stall times the total weight.
    EStepMode estep_mode = EStepMode::floored;
    std::int32_t limit = 0;
    double stall = 0.0;
    LoopWatch* watch = nullptr;  // not null: asked after every E-step whether to stop
    // Not null: the M-step forms its covariance matrices by structure(structure_context, ...)
    // (m_step_with: a model of the covariance family) instead of structure ncov; no held component
    // (fixnull must be 0).
    StructureHook structure = nullptr;
    void* structure_context = nullptr;
    // False: no caller reads the unit weights of normal components, which the M-steps then never
    // write (uwt, n by g, stays untouched: the workflow's final fit saves its memory).
    bool unit_weights = true;
};

// The loop under the call's settings; changes receives what the final pass does to the partial
// classification.
void em_loop(const LoopArgs& a, const Settings& set, std::int32_t& ier, LoopScratch& s, SlotChanges& changes);

// The estimates from the grouping in a.label that start the loop of a: its sizes, structure, data,
// model, held component and floor.
inline EstimatesArgs estimates_args(const LoopArgs& a) {
    return EstimatesArgs{.n = a.n,
                         .p = a.p,
                         .g = a.g,
                         .ncov = a.ncov,
                         .x = a.x,
                         .wt = a.wt,
                         .known = a.known,
                         .label = a.label,
                         .model = a.model,
                         .fixnull = a.fixnull,
                         .reg = a.reg};
}

// The EM runner nmm_: a single-component fit starts from the estimates of the whole data set.
struct RunScratch {
    LoopScratch loop;
    EstimatesScratch estimates;
    void resize(index_t n, index_t g, std::int32_t p);
};
// A single component runs its loop under the second tolerance pair (changes says so).
void run_em(const LoopArgs& a, const Settings& set, std::int32_t& ncov, std::int32_t& ier, RunScratch& s,
            SlotChanges& changes);

// The initial inversion of invrt_: every component through the gdet_ rules, then with ncov = 1
// components 2..g receive component 1's determinant, matrix and inverse.
void invert_initial(std::int32_t p, std::int32_t ncov, index_t g, const Cube<double>& sigma,
                    const Cube<double>& sigmainv, double* dets, std::int32_t& ier, std::int32_t& nullity,
                    InversionScratch& s);

// The stopping rules after the E-step of iteration iter (above 10), on the histories llhist and
// linf (1000 entries each, entry k for iteration k): the relative change of the log-likelihood over
// the last 10 iterations, then, with aitken (the loop passes the control block's switch), the
// Aitken rule, whose estimate of the limit then replaces llhist(iter). ratio is carried from
// iteration to iteration (0 before the first). Returns true when the loop stops.
bool stopping_rules(index_t iter, double tol, bool aitken, double* llhist, double* linf, double& ratio);
// The log-likelihood a loop that ends at iteration iter returns: with aitken, the estimate
// linf(iter) when it is not 0 and at least llhist(iter); otherwise llhist(iter).
double final_loglik(index_t iter, bool aitken, const double* llhist, const double* linf);

// Iteration limit of a tolerance record entry, clamped to 1..1000 before the conversion toward zero.
std::int32_t iteration_limit(double limit);

}  // namespace mvmix
