// The fitting workflow over the cores of the specified routines: the seeded multi-start fit, the
// evaluation of rows under given parameters, model choice over a grid, and the notes of a fit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "base/views.hpp"
#include "messages/messages.hpp"
#include "mvmix.h"
#include "steps/steps.hpp"

namespace mvmix {

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

// Defaults of the option vectors (an entry of 0 stands for these). Chosen by measurement on the
// iris, faithful, diabetes, banknote, wreath and a 200000 x 5 data set: enough starts that the
// best of them reaches the largest log-likelihood that scikit-learn and mclust find, each start a
// short EM on at most 5000 rows, then one long EM on all rows.
inline constexpr std::int32_t kDefaultStarts = 20;
inline constexpr std::int32_t kDefaultStartIterations = 20;
inline constexpr std::int32_t kDefaultIterations = 1000;
inline constexpr std::int32_t kDefaultStartRows = 5000;
inline constexpr double kDefaultFitTolerance = 1e-8;
inline constexpr double kDefaultStartTolerance = 1e-4;
// The stall of the final EM: it stops once the log-likelihood has risen by at most this much per
// unit of weight over 10 iterations (see MVMIX_ROPT_STALL).
inline constexpr double kDefaultStall = 1e-6;
// Ranges of the counts: the final EM keeps its own history (any limit up to this), each start's
// short EM is the loop of loop_ (1000 iterations of history).
inline constexpr std::int32_t kMaxFitIterations = 100000;
inline constexpr std::int32_t kMaxStartIterations = 1000;
inline constexpr std::int32_t kMaxCallThreads = 256;

// The sized search (MVMIX_IOPT_STARTS 0): starts run in start order until kAgreeingStarts of them
// have reached the best short-EM log-likelihood so far, within kAgreeTolerance per unit of start
// weight, or until the budget has run: kSizedStartRows rows over all starts (kDefaultStarts at
// most, kSizedMinStarts at least), or for p variables where more, kSizedCovarianceBudget x p^2
// rows (kSizedMaxStarts at most). Starts that reach one maximum are the same fit: more of them
// cannot find a better one. Small data (wine, 178 rows, g = 6, whose starts scatter over several
// maxima) get twenty starts or more; on 5000 start rows, where the final EM on all rows costs more
// than the starts, five starts reached the largest log-likelihood of twenty on
// simulated mixtures of 10^4 to 10^6 rows that overlap (see docs/performance.md). Many variables
// on few rows (p^2 covariance entries against m rows) scatter the starts over many maxima, each
// reached by one start in ten to fifty: on digits (1797 x 64, raw) and breast_cancer (569 x 30,
// standardised), with scikit-learn's reg_covar 1e-6, the five starts of 8000 start rows fell short
// of scikit-learn's best of ten full EMs in breast_cancer full g = 5 and digits full g = 3, 5, 6,
// diag g = 2, 3, 6 (by 228 to 7769), twenty starts in five of them, fifty in two, a hundred in
// none. Below 12 variables nothing changes (64 p^2 < 8000).
inline constexpr std::int32_t kAgreeingStarts = 2;
inline constexpr double kAgreeTolerance = 1e-4;
inline constexpr std::int64_t kSizedStartRows = 8000;
inline constexpr std::int32_t kSizedMinStarts = 5;
inline constexpr std::int64_t kSizedCovarianceBudget = 64;
inline constexpr std::int32_t kSizedMaxStarts = 100;

// Random posteriors (MVMIX_INIT_RANDOM_POSTERIORS) start every component near the whole data's
// parameters, a saddle that EM leaves slowly and mostly towards lower maxima. Under the default
// count (MVMIX_IOPT_STARTS 0) they run kRandomStartRows rows over all their starts, between
// kRandomMinStarts and kRandomMaxStarts of them, every one (no sized stop), and by default each short
// EM runs to kRandomStartTolerance with up to kMaxStartIterations iterations. Measured on iris
// (g = 3): 400 such starts reached the largest maximum under the unrestricted (-180.1855) and the
// pooled structure (-256.3541) on every seed of 0..99, 300 missed it on 1 of 60 seeds; with a start
// tolerance of 1e-4, 500 starts missed it on 59 of 60 seeds of the pooled structure (its starts stop
// on the saddle), and with 20-iteration short EMs on 16 of 60 of the unrestricted one. On large data
// random posteriors stay a weak start whatever their count.
inline constexpr std::int64_t kRandomStartRows = 60000;
inline constexpr std::int32_t kRandomMinStarts = 20;
inline constexpr std::int32_t kRandomMaxStarts = 400;
inline constexpr double kRandomStartTolerance = 1e-6;

// Rows per thread of the final fit: it runs on ceil(n / 2048) threads at most. Below that the
// steps have too few rows to split (an E-step thread takes at least 2048 rows), while a higher
// count alone makes the weighted sums cut their tiles finer, which cost more passes over the rows
// for nothing: on mclust's wreath (1000 rows, g = 14) the final fit took 2.3 ms on one thread and
// 3.6 to 4.4 ms on 4 or 15; on 16000 rows (p = 5, g = 4) 11.8 ms on 8 threads, 12.4 to 23.9 on 15.
// From about 4000 rows on, two or more threads were faster than one.
inline constexpr std::int64_t kFinalFitRowsPerThread = 2048;

// Rows per block of an evaluation of rows (evaluate_rows): its scaled rows, distances and
// densities take p + 2 g + 1 reals per row of a block, not of the data (at 10^7 rows, p = 4,
// g = 4, about 1 GB less), and a block still splits over the threads of the E-step.
inline constexpr std::int64_t kEvaluationBlockRows = 262144;

// Coordinates of a fit.
enum class Coordinates : std::int32_t {
    data = 1,
    standardised = 2
};

struct FitOptions {
    std::int32_t starts = kDefaultStarts;
    std::int32_t start_iterations = kDefaultStartIterations;
    std::int32_t iterations = kDefaultIterations;
    bool t = false, weights = false, known = false, fixnull = false;
    Coordinates coordinates = Coordinates::standardised;
    std::int32_t start_rows = kDefaultStartRows;
    bool listing = false;
    double tolerance = kDefaultFitTolerance;
    double start_tolerance = kDefaultStartTolerance;
    double reg = 0.0;
    bool floor = false;               // the distance floor of estep_ in the workflow's E-steps
    bool relative_stop_only = false;  // the final EM stops by the relative rule alone
    double stall = kDefaultStall;
    bool missing = false;                   // NaN cells are missing values (MVMIX_IOPT_MISSING)
    std::int32_t init = MVMIX_INIT_SEARCH;  // the kind of the search's starts (MVMIX_IOPT_INIT)
    bool sized_starts = false;              // MVMIX_IOPT_STARTS 0: the sized search, at most starts starts
    bool shared_search = false;             // MVMIX_ROPT_SHARED_SEARCH 1: a grid's models of one g share starts
};

// The ranges of the option vectors, as mvlimits_ writes them.
void option_limits(std::int32_t* ilow, std::int32_t* ihigh, double* rhigh);

// The defaults, as mvdefaults_ writes them (reserved entries 0).
void default_options(std::int32_t* iopt, double* ropt);

// Reads the option vectors. Returns 0, or the argument that is bad (1 iopt, 2 ropt) with the bad
// entry (1-based) in entry.
int read_options(const std::int32_t* iopt, const double* ropt, FitOptions& o, std::int32_t& entry);

// The coordinates an evaluation of rows uses for the option vector of a fit (iopt may be that of
// mvpredict_, whose other entries are not checked).
Coordinates evaluation_coordinates(const std::int32_t* iopt);

// ---------------------------------------------------------------------------------------------
// Notes
// ---------------------------------------------------------------------------------------------

// Kinds of notes: the kinds of the specified routines' records and the workflow's own.
enum class FitNote : std::int32_t {
    repair = MVMIX_NOTE_REPAIR,
    failed_start = MVMIX_NOTE_FAILED_START,
    inversion = MVMIX_NOTE_INVERSION,
    rank = MVMIX_NOTE_RANK,
    singular = MVMIX_NOTE_SINGULAR,
    collapsed = MVMIX_NOTE_COLLAPSED,
    floor = MVMIX_NOTE_FLOOR,
    fallback = MVMIX_NOTE_FALLBACK
};

// The notes of one call: a count per kind and the lines, at most kNoteTextLimit characters of them
// (the first whole lines that fit: text is cut only at a line end).
// As a message capture it takes the records of the specified routines written on its thread.
class NoteBook final : public MessageCapture {
public:
    static constexpr std::size_t kNoteTextLimit = 1048576;

    void record(NoteKind kind, bool opens, const char* text, std::size_t size) noexcept override;
    // A note of the workflow: one line, counted under kind.
    void add(FitNote kind, const std::string& line) noexcept;
    // Appends another book (its counts and lines) to this one.
    void append(const NoteBook& other) noexcept;

    const std::array<std::int32_t, MVMIX_NOTE_KINDS>& counts() const { return counts_; }
    const std::string& text() const { return text_; }
    // A line of text that is no note of its own (a heading), not counted.
    void heading(const std::string& line) noexcept;
    std::int32_t total() const;

    // Keeps room for size more characters and never allocates again: text beyond that room is
    // dropped (the counts go on). For a book that takes records on a worker thread.
    void freeze(std::size_t size);
    void clear() noexcept;
    // The fit the M-step's notes come from ("Start 3", "Final fit from start 3"): they are kept in
    // the workflow's words, after it. At most 63 characters are kept; no allocation.
    void set_source(const char* source) noexcept;

private:
    void count(std::int32_t kind) noexcept;
    // Keeps text (and a line end when end_line): whole when there is room, else its lines that fit,
    // and from then on nothing more.
    void keep(const char* text, std::size_t size, bool end_line = false) noexcept;
    std::array<std::int32_t, MVMIX_NOTE_KINDS> counts_{};
    std::string text_;
    bool frozen_ = false;
    bool cut_ = false;
    char source_[64] = "The fit";
};

// The notes of the last fit in the process, read by mvnotes_.
NoteBook& last_notes();

// ---------------------------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------------------------

// What a check of the data found.
struct DataFault {
    std::int32_t status = MVMIX_FIT_OK;  // 0, 104, 105 or 106
    std::int32_t row = 0, column = 0, other = 0;
};

// x finite, no column constant over the rows of positive weight (wt null: every row), no column
// equal to an earlier one over those rows.
// With regularised (a covariance floor above 0) constant and duplicated columns are accepted: the
// floor keeps every covariance matrix positive definite.
DataFault check_data(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                     bool regularised = false);

// Weighted mean and standard deviation of every variable (wt null: unit weights), each sum in row
// order; a standard deviation that is not positive and finite is 1. A variable whose plain sums
// overflow, or whose squared deviations fall below the normal numbers (a standard deviation below
// 2^-500), has its moments formed in units of its largest magnitude instead. Returns the first such
// variable (1-based; the arithmetic of the steps in data units cannot hold its squares), or 0.
std::int32_t variable_scales(index_t n, std::int32_t p, const Matrix<const double>& x, const double* wt,
                             std::vector<double>& mean, std::vector<double>& sd);

// ---------------------------------------------------------------------------------------------
// Screening
// ---------------------------------------------------------------------------------------------

// 1e-10: below it, an eigenvalue of a standardised covariance matrix is the residue of rounding in
// a component on a few tied or collinear rows, far below the within-component variance of real
// data relative to its total variance.
inline constexpr double kCollapsedEigenvalue = 1e-10;

struct ScreenArgs {
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Cube<const double> sigma;  // in the coordinates of the fit
    const double* prop;
    const double* scale;  // the fit's units of each variable in standard deviations: sigma(r,c)
                          // is divided by scale[r-1] * scale[c-1]
    double rows;          // rows of positive weight that the fit used
    bool fixnull;
    // A covariance floor above 0: every matrix has at least the floor on its diagonal and the
    // likelihood is bounded, so that no component collapses (the screening passes every one).
    bool regularised = false;
};

// The first collapsed component (1-based), or 0. work holds 2 p p reals.
index_t first_collapsed(const ScreenArgs& a, double* work);

// The smallest eigenvalue of the symmetric p x p matrix a (column-major) by cyclic Jacobi
// rotations; NaN when an element is not finite.
double smallest_eigenvalue(std::vector<double> a, std::int32_t p);

// ---------------------------------------------------------------------------------------------
// Evaluation of rows
// ---------------------------------------------------------------------------------------------

struct EvaluateArgs {
    index_t n;
    std::int32_t p;
    index_t g;
    Matrix<const double> x;
    const double* mu;     // mu(g,p), data units
    const double* sigma;  // sigma(g,p,p), data units
    const double* prop;
    const double* dof;          // t components (the settings say t); null otherwise
    const double* wt;           // null: every weight 1
    const std::int32_t* known;  // classified rows when partial classification is on; may be null
    Coordinates coordinates;
    EStepMode mode = EStepMode::exact;  // floored: the distance floor of estep_ (MVMIX_IOPT_FLOOR 1)
};

struct EvaluateResult {
    std::int32_t status = 0;  // 0, gdet_'s positive status for sigma(component,.,.), or
                              // MVMIX_FIT_OUT_OF_RANGE: row's squared distance is not finite
    std::int32_t component = 0, row = 0;
    double loglik = 0.0, exact = 0.0;
    std::int32_t floored = 0;
    // The first row of positive weight, not classified by a known label, whose mixture density is
    // 0 (a log density of -infinity), or 0.
    std::int32_t zero_density_row = 0;
};

// Posteriors (times the weights), labels and log densities of the rows through the E-step, with
// the settings' t components and partial classification. In standardised
// coordinates every variable k is divided by d_k, the square root of the mean over the components
// of sigma(i,k,k), before the inversion and the E-step; the log densities are mapped back by
// subtracting sum_k log d_k. logdens may be null.
EvaluateResult evaluate_rows(const EvaluateArgs& a, const Settings& set, const Matrix<double>& tau,
                             std::int32_t* label, double* logdens);

// Whether the distance floor changed the log-likelihood by more than the warning's margin.
bool floor_changed(double loglik, double exact);

// ---------------------------------------------------------------------------------------------
// The fit
// ---------------------------------------------------------------------------------------------

struct FitProblem {
    index_t n;
    std::int32_t p;
    index_t g;
    std::int32_t ncov;
    Matrix<const double> x;
    const double* wt;           // null unless the options say weights
    const std::int32_t* known;  // null unless the options say known labels
    const double* dof;          // null unless the options say t components
    std::int32_t seed;
    int threads;                               // already resolved: 1 or more
    const struct GivenStart* given = nullptr;  // not null: the caller's start instead of the search
};

// A start the caller gives (mvfitfrom_): kind MVMIX_START_..., and its arrays (the others null).
struct GivenStart {
    std::int32_t kind = 0;
    const std::int32_t* label = nullptr;                            // label(n)
    const double* tau = nullptr;                                    // tau(n,g)
    const double *mu = nullptr, *sigma = nullptr, *prop = nullptr;  // data units
};

struct FitOutcome {
    std::int32_t status = MVMIX_FIT_OK;
    std::vector<double> mu, sigma, prop, tau;
    std::vector<std::int32_t> label;
    double loglik = 0.0, aic = 0.0, bic = 0.0;
    std::array<std::int32_t, MVMIX_NINFO> info{};
    std::array<double, MVMIX_NRINFO> rinfo{};
    // Whether there are parameters, posteriors and labels to hand over: a fit, or a final fit that
    // ran and failed or collapsed.
    bool has_fit() const {
        return !label.empty() &&
               (status <= 0 || status == MVMIX_FIT_FINAL_FAILED || status == MVMIX_FIT_FINAL_COLLAPSED);
    }
};

// The checks of the arguments of a fit that do not depend on the data's values (n, p, g, ncov, wt,
// known, dof): 0, or the 1-based argument position of mvfit_ that is bad, with the row in row.
int check_fit_arguments(const FitProblem& f, const FitOptions& o, std::int32_t& row);

// Allocates (and frees) the largest scratch of a fit with g components, n rows and p variables:
// ScratchError when it cannot be held, so that such a fit is refused before any pass over the data.
void reserve_fit_scratch(index_t n, std::int32_t p, index_t g);

// The fit: data checks, search, final fit, evaluation, under settings of its own (the control block
// plays no part); the notes go into notes.
FitOutcome fit_mixture(const FitProblem& f, const FitOptions& o, NoteBook& notes);

// The parameter count of a fit: criteria_'s count, less component 1's mean (and under structures
// 2 and 4 its covariance parameters) when it is held.
double fit_parameter_count(index_t g, std::int32_t p, std::int32_t ncov, bool fixnull);

// ---------------------------------------------------------------------------------------------
// The routines of the interface, on the caller's arrays (the adapters only forward to these)
// ---------------------------------------------------------------------------------------------

struct FitCall {
    const double* x;
    const std::int32_t *n, *p, *g, *ncov;
    const double* wt;
    const std::int32_t* known;
    const double* dof;
    const std::int32_t *seed, *nthreads, *iopt;
    const double* ropt;
    double *mu, *sigma, *prop, *tau;
    std::int32_t* label;
    double *loglik, *aic, *bic;
    std::int32_t* info;
    double* rinfo;
    std::int32_t* ier;
};
void fit_call(const FitCall& c) noexcept;

struct PredictCall {
    const double* x;
    const std::int32_t *n, *p, *g;
    const double *mu, *sigma, *prop, *dof;
    const std::int32_t *nthreads, *iopt;
    double* tau;
    std::int32_t* label;
    double *logdens, *loglik;
    std::int32_t* info;
    double* rinfo;
    std::int32_t* ier;
};
void predict_call(const PredictCall& c) noexcept;

struct SelectCall {
    const double* x;
    const std::int32_t *n, *p, *gs, *ng, *ncovs, *nncov;
    const double* wt;
    const std::int32_t* known;
    const double* dof;
    const std::int32_t *seed, *nthreads, *iopt;
    const double* ropt;
    double *bictab, *lltab;
    std::int32_t *sttab, *ibest, *jbest;
    double *mu, *sigma, *prop, *tau;
    std::int32_t* label;
    double *loglik, *aic, *bic;
    std::int32_t* info;
    double* rinfo;
    std::int32_t* ier;
};
void select_call(const SelectCall& c) noexcept;

struct FitFromCall {
    const double* x;
    const std::int32_t *n, *p, *g, *ncov;
    const double* wt;
    const std::int32_t* known;
    const double* dof;
    const std::int32_t *nthreads, *iopt;
    const double* ropt;
    const std::int32_t *kind, *label0;
    const double *tau0, *mu0, *sigma0, *prop0;
    double *mu, *sigma, *prop, *tau;
    std::int32_t* label;
    double *loglik, *aic, *bic;
    std::int32_t* info;
    double* rinfo;
    std::int32_t* ier;
};
void fit_from_call(const FitFromCall& c) noexcept;

void notes_call(std::int32_t* counts, std::int32_t* text, const std::int32_t* ntext,
                std::int32_t* length) noexcept;

// ICL of a fit in the convention of its BIC, from its posteriors out.tau (search.cpp).
double fit_icl(const FitProblem& f, const FitOutcome& out);

// The thread count of a call: nthreads when positive (at most 256), else the library's setting;
// never more than the processors the process may run on.
int resolve_threads(std::int32_t nthreads);

}  // namespace mvmix
