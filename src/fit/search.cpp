// The fit: data checks, the seeded multi-start search on worker threads, the final fit and its
// evaluation in data units.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "base/boundary.hpp"
#include "base/control.hpp"
#include "base/threads.hpp"
#include "criteria/criteria.hpp"
#include "em/em.hpp"
#include "fit/fit.hpp"
#include "fit/random.hpp"
#include "speed/classify_fast.hpp"
#include "starts/starts.hpp"

namespace mvmix {

constexpr int SlotGuard::kSlots[];

// Copies the listed control slots so that the destructor can put them back on every way out of a
// fit, exceptions included. It must be built before the first slot is changed.
SlotGuard::SlotGuard() {
    for (std::size_t k = 0; k < sizeof kSlots / sizeof kSlots[0]; ++k) saved_[k] = Control::slot(kSlots[k]);
}

SlotGuard::~SlotGuard() {
    for (std::size_t k = 0; k < sizeof kSlots / sizeof kSlots[0]; ++k) Control::slot(kSlots[k]) = saved_[k];
}

// Free parameters of the model, less those of a held component 1: its p means, and its own matrix
// where each component has one. With p = 2 and ncov = 2 that removes 2 + 3 = 5. A pooled matrix is
// still estimated, so ncov 1 and 3 lose only the means.
double fit_parameter_count(index_t g, std::int32_t p, std::int32_t ncov, bool fixnull) {
    double k = static_cast<double>(parameter_count(static_cast<std::int32_t>(g), p, ncov));
    if (fixnull) {
        const double pr = static_cast<double>(p);
        k = k - pr;
        if (ncov == 2) k = k - pr * (pr + 1.0) / 2.0;
        if (ncov == 4) k = k - pr;
    }
    return k;
}

// Returns 0 or the position of the first bad argument in the order of mvfit_, where n is 2 and dof
// is 8. row gives the 1-based data row for weights and known labels, but the component for dof.
int check_fit_arguments(const FitProblem& f, const FitOptions& o, std::int32_t& row) {
    row = 0;
    if (f.n < 1) return 2;
    if (f.p < 1) return 3;
    if (f.g < 1 || f.g > f.n) return 4;
    if (f.ncov < 1 || f.ncov > 4) return 5;
    if (o.weights) {
        double total = 0.0;
        for (index_t j = 0; j < f.n; ++j) {
            // The negated comparison catches NaN as well as negative weights. Zero is allowed for
            // single rows.
            if (!(f.wt[j] >= 0.0) || !std::isfinite(f.wt[j])) {
                row = static_cast<std::int32_t>(j + 1);
                return 6;
            }
            total = total + f.wt[j];
        }
        // All weights zero, or a sum that overflows, is no one row's doing, so row stays 0 here.
        if (!(total > 0.0) || !std::isfinite(total)) return 6;
    }
    if (o.known)
        for (index_t j = 0; j < f.n; ++j) {
            const std::int32_t k = f.known[j];
            // The value -1 marks a row of unknown group; 0 is refused like any other number
            // outside 1..g.
            if (k != -1 && (k < 1 || k > f.g)) {
                row = static_cast<std::int32_t>(j + 1);
                return 7;
            }
        }
    if (o.t)
        for (index_t i = 0; i < f.g; ++i)
            if (!(f.dof[i] > 0.0) || !std::isfinite(f.dof[i])) {
                row = static_cast<std::int32_t>(i + 1);
                return 8;
            }
    return 0;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Text beyond 255 characters is cut. The arguments go through a C variable argument list, so each
// must match its conversion exactly, which is why callers cast an index to long long for %lld.
std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Installs a capture on the calling thread for its lifetime.
class CaptureScope {
public:
    // Installing a capture returns the one it replaces, and the destructor reinstates that. Scopes
    // therefore nest, provided they end in reverse order, as local variables do.
    explicit CaptureScope(MessageCapture* c) : saved_(capture_messages(c)) {}
    ~CaptureScope() { capture_messages(saved_); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

private:
    MessageCapture* saved_;
};

// A parameter set in the coordinates of the fit.
struct Parameters {
    Buffer<double> mu, sigma, sigmainv, dets, prop, dof;
    void resize(index_t g, std::int32_t p) {
        mu = scratch<double>(extent(g, p));
        sigma = scratch<double>(extent(g, p, p));
        sigmainv = scratch<double>(extent(g, p, p));
        dets = scratch<double>(extent(g));
        prop = scratch<double>(extent(g));
        dof = scratch<double>(extent(g));
    }
};

// The rows the starts are fitted on: all rows, or a subsample in row order.
struct StartRows {
    index_t m = 0;
    Buffer<double> x, wt;
    Buffer<std::int32_t> known;
    Matrix<const double> view{nullptr, 0, 0};
    const double* w = nullptr;
    const std::int32_t* k = nullptr;
};

// What one start did.
enum class Outcome { ok, estimates_failed, loop_failed, silent_failure, collapsed, not_finite };

struct Start {
    Parameters par;
    Buffer<std::int32_t> label;  // the starting grouping, then the start's classification
    // Set by repair_groups on a worker and read later by write_repair_notes on the calling thread.
    double fixgrp = 0.0;
    double loglik = kNaN;
    std::int32_t ier = 0;
    // The 1-based component that failed the screening, 0 if none did.
    index_t collapsed = 0;
    Outcome outcome = Outcome::ok;
    NoteBook notes;
};

// The scratch of one thread of the search. Each start runs on one thread, so the run's scratch is
// sized for one (sized for the call's count, every thread's E-step would hold a slot per thread).
struct StartWork {
    RunScratch run;
    Buffer<double> tau, screen, nearest;
    Buffer<std::int32_t> gsize;
    void resize(index_t m, index_t g, std::int32_t p) {
        const ThreadCountScope one(1);
        run.resize(m, g, p);
        tau = scratch<double>(extent(m, g));
        screen = scratch<double>(extent(2 * static_cast<std::int64_t>(p), p));
        nearest = scratch<double>(extent(m));
        gsize = scratch<std::int32_t>(extent(g));
    }
};

// Everything the search and the final fit share.
struct Context {
    Context(const FitProblem& f_, const FitOptions& o_) : f(f_), o(o_) {}
    const FitProblem& f;
    const FitOptions& o;
    Matrix<const double> z{nullptr, 0, 0};  // the data in the coordinates of the fit
    Buffer<double> zdata;
    std::vector<double> mean, sd, unit, reg;
    const double* reg_ptr = nullptr;
    std::int32_t fixnull = 0;
    const double* wt = nullptr;  // never null: unit weights when the fit has none
    Buffer<double> ones;
    // total_weight adds up the weights, while rows counts the rows whose weight is positive; the
    // screening of the final fit works with the latter.
    double total_weight = 0.0, rows = 0.0;
    double start_tolrec[4] = {}, final_tolrec[4] = {};
};

// D^2 seeding: g rows as seeds, the first drawn with probability proportional to its weight, each
// next one proportional to its weight times its squared standardised distance to the nearest seed
// so far; every row then belongs to its nearest seed (ties to the lower seed).
void seed_grouping(const Context& c, const StartRows& r, Random& rng, std::int32_t* label,
                   Buffer<double>& nearest) {
    const index_t m = r.m, g = c.f.g, p = c.f.p;
    const Matrix<const double>& x = r.view;
    const double* unit = c.unit.data();
    // Picks a row by walking the running sum until it passes u. With weights 1, 0, 3, a u in [0,
    // 1) gives row 1 and a u in [1, 4) gives row 3.
    auto draw = [&](auto weight) -> index_t {
        double total = 0.0;
        for (index_t j = 1; j <= m; ++j) total = total + weight(j);
        // The total is zero when every row with weight coincides with a seed, as with fewer
        // distinct rows than groups. A uniform draw then still yields a seed; the same way out
        // serves a total that overflows.
        if (!(total > 0.0) || !std::isfinite(total)) return static_cast<index_t>(rng.below(static_cast<std::uint64_t>(m))) + 1;
        const double u = rng.uniform() * total;
        double run = 0.0;
        index_t last = 0;
        for (index_t j = 1; j <= m; ++j) {
            const double w = weight(j);
            if (!(w > 0.0)) continue;
            run = run + w;
            last = j;
            if (run > u) return j;
        }
        // Rounding can leave u no smaller than the full sum. The last row of positive weight is
        // then the right answer, since a row of weight zero must not be drawn.
        return last;
    };
    auto distance = [&](index_t j, index_t s) {
        double d = 0.0;
        for (index_t k = 1; k <= p; ++k) {
            // Dividing by unit gives standardised distances in both coordinate systems: unit is 1
            // when the data are already scaled and the standard deviation when they are not.
            const double v = (x(j, k) - x(s, k)) / unit[k - 1];
            d = d + v * v;
        }
        return d;
    };
    const double* w = r.w;
    index_t s = draw([&](index_t j) { return w[j - 1]; });
    for (index_t j = 1; j <= m; ++j) {
        // nearest holds the squared distance to the closest seed so far. Each new seed needs one
        // pass over the rows, so the seeding costs about g times m distances.
        nearest[static_cast<std::size_t>(j - 1)] = distance(j, s);
        label[j - 1] = 1;
    }
    for (index_t t = 2; t <= g; ++t) {
        s = draw([&](index_t j) { return w[j - 1] * nearest[static_cast<std::size_t>(j - 1)]; });
        for (index_t j = 1; j <= m; ++j) {
            const double d = distance(j, s);
            // The strict comparison leaves a tie with the earlier seed. It also means that a seed
            // coinciding with an earlier one gains no rows, which the later repair of the groups
            // has to cope with.
            if (d < nearest[static_cast<std::size_t>(j - 1)]) {
                nearest[static_cast<std::size_t>(j - 1)] = d;
                label[j - 1] = static_cast<std::int32_t>(t);
            }
        }
    }
    // Known groups override the distances. This has to come last, or a later seed could take the
    // row away again.
    if (r.k)
        for (index_t j = 0; j < m; ++j)
            if (r.k[j] >= 1) label[j] = r.k[j];
}

StartRows choose_start_rows(const Context& c) {
    const FitProblem& f = c.f;
    StartRows r;
    index_t m = std::min<index_t>(f.n, c.o.start_rows);
    // There must be at least g rows to seed g groups. With n = 100, start_rows = 3 and g = 5, m
    // becomes 5.
    m = std::max(m, std::min<index_t>(f.n, f.g));
    r.m = m;
    // All rows are used, so nothing is copied and no random number is drawn.
    if (m == f.n) {
        r.view = c.z;
        r.w = c.wt;
        r.k = f.known;
        return r;
    }
    // The first m entries of a partial Fisher-Yates shuffle, in row order.
    Random rng(f.seed, 0);
    // Stream 0 is kept for this draw and the starts use streams from 1, so the subsample does not
    // depend on the number of starts. The entries are 1-based row numbers.
    std::vector<index_t> index(static_cast<std::size_t>(f.n));
    std::iota(index.begin(), index.end(), index_t{1});
    for (index_t k = 0; k < m; ++k) {
        // Position k receives one of the entries k to n-1, so no row is chosen twice and each
        // subset of m rows is equally likely.
        const index_t j = k + static_cast<index_t>(rng.below(static_cast<std::uint64_t>(f.n - k)));
        std::swap(index[static_cast<std::size_t>(k)], index[static_cast<std::size_t>(j)]);
    }
    // Only the chosen part is sorted; the order of the rest is of no use.
    std::sort(index.begin(), index.begin() + m);
    r.x = scratch<double>(extent(m, f.p));
    r.wt = scratch<double>(extent(m));
    const Matrix<double> xs(r.x.data(), m, f.p, m);
    for (index_t q = 1; q <= m; ++q) {
        const index_t j = index[static_cast<std::size_t>(q - 1)];
        for (index_t k = 1; k <= f.p; ++k) xs(q, k) = c.z(j, k);
        r.wt[static_cast<std::size_t>(q - 1)] = c.wt[j - 1];
    }
    if (f.known) {
        r.known = scratch<std::int32_t>(extent(m));
        for (index_t q = 0; q < m; ++q) r.known[static_cast<std::size_t>(q)] = f.known[index[static_cast<std::size_t>(q)] - 1];
        r.k = r.known.data();
    }
    r.view = Matrix<const double>(r.x.data(), m, f.p, m);
    r.w = r.wt.data();
    return r;
}

// rows is passed in because a start is judged by its own sample and the final fit by all the data.
// The matrices are in the coordinates of the fit, and unit brings them to the standardised scale
// the threshold refers to.
ScreenArgs screen_args(const Context& c, const Parameters& par, double rows) {
    return ScreenArgs{c.f.p, c.f.g, c.f.ncov, Cube<const double>(par.sigma.data(), c.f.g, c.f.p),
                      par.prop.data(), c.unit.data(), rows, c.o.fixnull};
}

// One start on its thread: estimates from its grouping, the short EM, the screening. Writes nothing
// but the start and the thread's scratch; its records go to the start's notes.
void run_start(const Context& c, const StartRows& r, Start& st, StartWork& w) {
    const CaptureScope capture(&st.notes);
    const FitProblem& f = c.f;
    const index_t m = r.m, g = f.g, p = f.p;
    Parameters& par = st.par;
    const Matrix<double> mu(par.mu.data(), g, p);
    const Cube<double> sigma(par.sigma.data(), g, p), sigmainv(par.sigmainv.data(), g, p);
    std::int32_t ier = 0;
    const EstimatesArgs e{.n = m,
                          .p = f.p,
                          .g = g,
                          .ncov = f.ncov,
                          .x = r.view,
                          .wt = r.w,
                          .known = r.k,
                          .label = st.label.data(),
                          .mu = mu,
                          .sigma = sigma,
                          .sigmainv = sigmainv,
                          .dets = par.dets.data(),
                          .prop = par.prop.data(),
                          .fixnull = c.fixnull,
                          .reg = c.reg_ptr};
    // Writes the first parameters into the buffers of st.par; the EM call below is given the same
    // buffers and continues from them.
    estimates_from_grouping(e, ier, w.run.estimates);
    if (ier != 0) {
        st.ier = ier;
        st.outcome = Outcome::estimates_failed;
        return;
    }
    double loglik = kNaN;
    const FitArgs a{.n = m,
                    .p = f.p,
                    .g = g,
                    .ncov = f.ncov,
                    .x = r.view,
                    .wt = r.w,
                    .known = r.k,
                    .label = st.label.data(),
                    .mu = mu,
                    .sigma = sigma,
                    .sigmainv = sigmainv,
                    .dets = par.dets.data(),
                    .prop = par.prop.data(),
                    .dof = par.dof.data(),
                    .tau = Matrix<double>(w.tau.data(), m, g, m > 0 ? m : 1),
                    .loglik = &loglik,
                    .tolrec = c.start_tolrec,
                    .fixnull = c.fixnull,
                    .reg = c.reg_ptr};
    em_loop(a, ier, w.run.loop);
    st.loglik = loglik;
    st.ier = ier;
    // A positive status is a failure, and statuses 1, 2 and 5 have a message to go with them. Zero
    // and negative statuses pass both tests and go on to the screening.
    if (ier == 1 || ier == 2 || ier == 5) {
        st.outcome = Outcome::loop_failed;
        return;
    }
    if (ier > 0) {
        st.outcome = Outcome::silent_failure;
        return;
    }
    // This must be caught before the starts are ranked: a NaN would break the ordering that the
    // sort relies on.
    if (!std::isfinite(loglik)) {
        st.outcome = Outcome::not_finite;
        return;
    }
    double rows = 0.0;
    // A row of weight zero adds nothing to the estimates, so it must not count towards the weight
    // of a component either.
    for (index_t j = 0; j < m; ++j) rows += r.w[j] > 0.0 ? 1.0 : 0.0;
    st.collapsed = first_collapsed(screen_args(c, par, rows), w.screen.data());
    if (st.collapsed != 0) st.outcome = Outcome::collapsed;
}

// The notes of a start once it has run, as fit_ would write them, then the screening's.
void report_start(const Start& st, index_t s, NoteBook& notes) {
    notes.append(st.notes);
    // The write_ functions find their target through the capture on the thread, so it has to point
    // at notes before the switch.
    const CaptureScope capture(&notes);
    switch (st.outcome) {
        case Outcome::estimates_failed: write_inversion_problem(st.ier); break;
        case Outcome::loop_failed:
            if (st.ier == 1)
                write_inversion_problem(st.ier);
            else
                write_failed_start();
            break;
        case Outcome::collapsed:
            notes.add(FitNote::collapsed, format("   Start %lld: component %lld collapsed; the start is set aside",
                                                 static_cast<long long>(s), static_cast<long long>(st.collapsed)));
            break;
        default: break;
    }
}

// Maps a parameter set of the fit's coordinates to data units.
void to_data_units(const Context& c, const Parameters& par, FitOutcome& out) {
    const index_t g = c.f.g, p = c.f.p;
    const bool scaled = c.o.coordinates == Coordinates::standardised;
    out.mu.assign(extent(g, p), 0.0);
    out.sigma.assign(extent(g, p, p), 0.0);
    out.prop.assign(par.prop.begin(), par.prop.end());
    const Matrix<const double> mz(par.mu.data(), g, p);
    const Cube<const double> sz(par.sigma.data(), g, p);
    const Matrix<double> mo(out.mu.data(), g, p);
    const Cube<double> so(out.sigma.data(), g, p);
    for (index_t k = 1; k <= p; ++k) {
        const double m = c.mean[static_cast<std::size_t>(k - 1)], s = c.sd[static_cast<std::size_t>(k - 1)];
        for (index_t i = 1; i <= g; ++i) mo(i, k) = scaled ? m + s * mz(i, k) : mz(i, k);
        for (index_t r = 1; r <= p; ++r) {
            const double ss = c.sd[static_cast<std::size_t>(r - 1)] * s;
            for (index_t i = 1; i <= g; ++i) so(i, r, k) = scaled ? ss * sz(i, r, k) : sz(i, r, k);
        }
    }
}

// The smallest standardised eigenvalue and the smallest weight over the components (a held
// component 1 left out).
void component_measures(const Context& c, const Parameters& par, FitOutcome& out) {
    const index_t g = c.f.g, p = c.f.p;
    const Cube<const double> s(par.sigma.data(), g, p);
    // fmin ignores a NaN if the other argument is a number, so NaN serves as the empty value. It
    // survives if no component is measured, as with a single held one.
    double eig = kNaN, weight = kNaN;
    for (index_t i = (c.o.fixnull ? 2 : 1); i <= g; ++i) {
        std::vector<double> a(static_cast<std::size_t>(p * p));
        for (index_t col = 1; col <= p; ++col)
            for (index_t r = 1; r <= p; ++r)
                a[static_cast<std::size_t>((r - 1) + (col - 1) * p)] =
                    s(i, r, col) / (c.unit[static_cast<std::size_t>(r - 1)] * c.unit[static_cast<std::size_t>(col - 1)]);
        eig = std::fmin(eig, smallest_eigenvalue(std::move(a), c.f.p));
        weight = std::fmin(weight, par.prop[static_cast<std::size_t>(i - 1)] * c.rows);
    }
    out.rinfo[MVMIX_RINFO_EIGENVALUE - 1] = eig;
    out.rinfo[MVMIX_RINFO_WEIGHT - 1] = weight;
}

// The final fit from a parameter set: EM on all rows, the screening, the evaluation in data units.
// Returns the status of this attempt (0, -101, 102 or 103) with out filled.
std::int32_t final_fit(const Context& c, Parameters par, RunScratch& run, Buffer<double>& screen,
                       FitOutcome& out, NoteBook& notes) {
    const FitProblem& f = c.f;
    const index_t n = f.n, g = f.g, p = f.p;
    const Matrix<double> mu(par.mu.data(), g, p);
    const Cube<double> sigma(par.sigma.data(), g, p), sigmainv(par.sigmainv.data(), g, p);
    out.tau.assign(extent(n, g), 0.0);
    out.label.assign(extent(n), 0);
    const Matrix<double> tau(out.tau.data(), n, g, n);
    double loglik = kNaN;
    std::int32_t ier = 0, iterations = 0;
    const FitArgs a{.n = n,
                    .p = f.p,
                    .g = g,
                    .ncov = f.ncov,
                    .x = c.z,
                    .wt = c.wt,
                    .known = f.known,
                    .label = out.label.data(),
                    .mu = mu,
                    .sigma = sigma,
                    .sigmainv = sigmainv,
                    .dets = par.dets.data(),
                    .prop = par.prop.data(),
                    .dof = par.dof.data(),
                    .tau = tau,
                    .loglik = &loglik,
                    .tolrec = c.final_tolrec,
                    .fixnull = c.fixnull,
                    .reg = c.reg_ptr,
                    .iterations = &iterations};
    {
        const CaptureScope capture(&notes);
        em_loop(a, ier, run.loop);
    }
    out.info[MVMIX_INFO_ITERATIONS - 1] = iterations;
    out.info[MVMIX_INFO_EM_STATUS - 1] = ier;
    to_data_units(c, par, out);
    component_measures(c, par, out);
    if (ier > 0) return MVMIX_FIT_FINAL_FAILED;
    const index_t collapsed = first_collapsed(screen_args(c, par, c.rows), screen.data());
    if (collapsed != 0) {
        out.info[MVMIX_INFO_COMPONENT - 1] = static_cast<std::int32_t>(collapsed);
        return MVMIX_FIT_FINAL_COLLAPSED;
    }
    // Parameters that data units cannot hold (a variance beyond the doubles) are no fit.
    for (double v : out.mu)
        if (!std::isfinite(v)) return MVMIX_FIT_OUT_OF_RANGE;
    for (double v : out.sigma)
        if (!std::isfinite(v)) return MVMIX_FIT_OUT_OF_RANGE;
    // The posteriors, labels and log-likelihood of the returned parameters, as mvpredict_ gives
    // them for the same rows.
    EvaluateArgs e{n, f.p, g, f.x, out.mu.data(), out.sigma.data(), out.prop.data(),
                   f.dof ? par.dof.data() : nullptr, f.wt, f.known, c.o.coordinates};
    std::vector<double> logdens(extent(n));
    const EvaluateResult r = evaluate_rows(e, tau, out.label.data(), logdens.data());
    if (r.status == MVMIX_FIT_OUT_OF_RANGE) {
        out.info[MVMIX_INFO_ROW - 1] = r.row;
        return MVMIX_FIT_OUT_OF_RANGE;
    }
    if (r.status > 0) {
        out.info[MVMIX_INFO_EM_STATUS - 1] = r.status;
        return MVMIX_FIT_FINAL_FAILED;
    }
    // Nor posteriors that are not numbers, or an unclassified row of positive weight whose density
    // underflows to 0 (the log-likelihood would leave it out).
    for (double v : out.tau)
        if (!std::isfinite(v)) return MVMIX_FIT_OUT_OF_RANGE;
    for (index_t j = 0; j < n; ++j)
        if (c.wt[j] > 0.0 && !(f.known && f.known[j] >= 1) && logdens[static_cast<std::size_t>(j)] == -kInf) {
            out.info[MVMIX_INFO_ROW - 1] = static_cast<std::int32_t>(j + 1);
            return MVMIX_FIT_OUT_OF_RANGE;
        }
    // A log-likelihood that is not a finite number is no fit either.
    if (!std::isfinite(r.loglik)) return MVMIX_FIT_FINAL_FAILED;
    out.loglik = r.loglik;
    out.info[MVMIX_INFO_FLOORED - 1] = r.floored;
    out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = r.exact;
    return floor_changed(r.loglik, r.exact) ? MVMIX_FIT_WARN_FLOOR : MVMIX_FIT_OK;
}

// Threads of the final fit on n rows: the call's count, but no more than the rows can use.
int final_fit_threads(index_t n, int threads) {
    // Rounds up, so one row more than kFinalFitRowsPerThread makes a second thread useful. The
    // result is at least 1 if threads is.
    const index_t useful = (n + kFinalFitRowsPerThread - 1) / kFinalFitRowsPerThread;
    return static_cast<int>(std::min<index_t>(threads, std::max<index_t>(1, useful)));
}

// Resets the three criteria along with the status, so no number from an abandoned attempt is left;
// parameters and info stay as they are.
void fail(FitOutcome& out, std::int32_t status) {
    out.status = status;
    out.loglik = out.aic = out.bic = kNaN;
}

}  // namespace

void reserve_fit_scratch(index_t n, std::int32_t p, index_t g) {
    Parameters par;
    par.resize(g, p);
    const Buffer<double> tau = scratch<double>(extent(n, g));
}

namespace {

// Weights whose largest is below 2^-64 make the products of the steps subnormal (their digits
// lost): such weights are scaled by the power of two 2^k that brings the largest into [1, 2). The
// fit is the same for any constant factor; only the posteriors (times the weights) and the
// log-likelihoods scale with it, and they are scaled back. 0 when the weights are left as they are.
int weight_exponent(index_t n, const double* wt) {
    double largest = 0.0;
    for (index_t j = 0; j < n; ++j) largest = std::fmax(largest, wt[j]);
    if (!(largest > 0.0) || largest >= 0x1p-64) return 0;
    return -std::ilogb(largest);
}

FitOutcome fit_scaled_weights(const FitProblem& f, const FitOptions& o, NoteBook& notes, int k) {
    Buffer<double> w = scratch<double>(extent(f.n));
    for (index_t j = 0; j < f.n; ++j) w[static_cast<std::size_t>(j)] = std::ldexp(f.wt[j], k);
    FitProblem scaled = f;
    scaled.wt = w.data();
    FitOutcome out = fit_mixture(scaled, o, notes);
    auto back = [k](double v) { return std::ldexp(v, -k); };
    if (out.has_fit()) {
        for (double& t : out.tau) t = back(t);
        // The labels of the caller's posteriors: 0 for a row whose posteriors sum below 1e-4.
        classify_labels(f.n, f.g, Matrix<const double>(out.tau.data(), f.n, f.g, f.n), out.label.data());
    }
    out.loglik = back(out.loglik);
    out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1] = back(out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1]);
    out.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = back(out.rinfo[MVMIX_RINFO_START_LOGLIK - 1]);
    if (out.status <= 0) {
        const Criteria cr = criteria_for_count(fit_parameter_count(f.g, f.p, f.ncov, o.fixnull), out.loglik,
                                               static_cast<std::int32_t>(f.n));
        out.aic = cr.aic;
        out.bic = cr.bic;
    }
    return out;
}

}  // namespace

FitOutcome fit_mixture(const FitProblem& f, const FitOptions& o, NoteBook& notes) {
    if (f.wt != nullptr)
        if (const int k = weight_exponent(f.n, f.wt); k != 0) return fit_scaled_weights(f, o, notes, k);
    FitOutcome out;
    out.loglik = out.aic = out.bic = kNaN;
    // Sizes first: a fit whose parameters cannot be held is refused at once, before the data checks
    // (the duplicate-column check alone takes time of the order of n p^2).
    reserve_fit_scratch(f.n, f.p, f.g);
    const DataFault fault = check_data(f.n, f.p, f.x, f.wt);
    if (fault.status != 0) {
        fail(out, fault.status);
        out.info[MVMIX_INFO_ROW - 1] = fault.row;
        out.info[MVMIX_INFO_COLUMN - 1] = fault.column;
        out.info[MVMIX_INFO_OTHER_COLUMN - 1] = fault.other;
        return out;
    }
    out.info[MVMIX_INFO_THREADS - 1] = f.threads;
    out.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = kNaN;
    const ThreadCountScope threads(f.threads);
    const SlotGuard guard;
    const CaptureScope capture(&notes);
    Control::slot(MVMIX_SLOT_DENSITIES) = 0;
    Control::slot(MVMIX_SLOT_T) = f.dof ? 1 : 0;
    Control::slot(MVMIX_SLOT_KNOWN_MODE) = 2;
    Control::set_tolerance_pair(2);
    Control::slot(MVMIX_SLOT_NO_LISTING) = o.listing ? 0 : 1;
    Control::set_partial(f.known ? 1 : 0);
    Control::slot(MVMIX_SLOT_AITKEN) = 0;

    const index_t n = f.n, g = f.g, p = f.p;
    Context c(f, o);
    c.fixnull = o.fixnull ? 1 : 0;
    if (f.wt == nullptr) c.ones.assign(extent(n), 1.0);
    c.wt = f.wt ? f.wt : c.ones.data();
    for (index_t j = 0; j < n; ++j) {
        c.total_weight = c.total_weight + c.wt[j];
        c.rows += c.wt[j] > 0.0 ? 1.0 : 0.0;
    }
    const std::int32_t unheld = variable_scales(n, f.p, f.x, f.wt, c.mean, c.sd);
    const bool scaled = o.coordinates == Coordinates::standardised;
    out.info[MVMIX_INFO_SCALED - 1] = scaled ? 1 : 0;
    // The range of the doubles. In data units the steps square the deviations as they are; in
    // standardised coordinates the fitted variances come back to data units as sd_k^2 times a
    // standardised variance, so sd_k^2 must be a finite normal number.
    auto out_of_range = [&](std::int32_t column) {
        fail(out, MVMIX_FIT_OUT_OF_RANGE);
        out.info[MVMIX_INFO_COLUMN - 1] = column;
        out.info[MVMIX_INFO_NOTES - 1] = notes.total();
        return out;
    };
    if (!scaled && unheld != 0) return out_of_range(unheld);
    if (scaled)
        for (index_t k = 1; k <= p; ++k) {
            const double s = c.sd[static_cast<std::size_t>(k - 1)];
            const double var = s * s;
            if (!std::isfinite(var) || !(var >= std::numeric_limits<double>::min()))
                return out_of_range(static_cast<std::int32_t>(k));
        }
    // unit[k]: the fit's unit of variable k in standard deviations of the data.
    c.unit = scaled ? std::vector<double>(static_cast<std::size_t>(p), 1.0) : c.sd;
    if (scaled) {
        c.zdata = scratch<double>(extent(n, p));
        const Matrix<double> z(c.zdata.data(), n, p, n);
        for (index_t k = 1; k <= p; ++k)
            for (index_t j = 1; j <= n; ++j)
                z(j, k) = (f.x(j, k) - c.mean[static_cast<std::size_t>(k - 1)]) / c.sd[static_cast<std::size_t>(k - 1)];
        // A deviation beyond the doubles (data near the largest double on both sides of the mean).
        for (index_t k = 1; k <= p; ++k)
            for (index_t j = 1; j <= n; ++j)
                if (!std::isfinite(z(j, k))) return out_of_range(static_cast<std::int32_t>(k));
        c.z = Matrix<const double>(c.zdata.data(), n, p, n);
    } else {
        c.z = f.x;
    }
    if (o.reg > 0.0) {
        // The floor is in data units: in standardised coordinates it is reg / sd_k^2.
        c.reg.resize(static_cast<std::size_t>(p));
        for (index_t k = 0; k < p; ++k) {
            const double s = c.sd[static_cast<std::size_t>(k)];
            c.reg[static_cast<std::size_t>(k)] = scaled ? o.reg / (s * s) : o.reg;
        }
        c.reg_ptr = c.reg.data();
    }
    const double si = static_cast<double>(o.start_iterations), fi = static_cast<double>(o.iterations);
    c.start_tolrec[0] = c.start_tolrec[2] = o.start_tolerance;
    c.start_tolrec[1] = c.start_tolrec[3] = si;
    c.final_tolrec[0] = c.final_tolrec[2] = o.tolerance;
    c.final_tolrec[1] = c.final_tolrec[3] = fi;
    double log_units = 0.0;  // sum of log sd_k: what a log density loses in standardised units
    if (scaled)
        for (index_t k = 0; k < p; ++k) log_units = log_units + std::log(c.sd[static_cast<std::size_t>(k)]);

    // The candidates for the final fit, best first.
    std::vector<Parameters> candidates;
    std::vector<index_t> candidate_start;
    std::vector<double> candidate_loglik;  // of its start, in data units
    if (g == 1) {
        Parameters par;
        par.resize(g, f.p);
        Buffer<std::int32_t> ones;
        ones.assign(extent(n), 1);
        EstimatesScratch es;
        es.resize(n, g, f.p);
        std::int32_t ier = 0;
        const EstimatesArgs e{.n = n,
                              .p = f.p,
                              .g = g,
                              .ncov = f.ncov,
                              .x = c.z,
                              .wt = c.wt,
                              .known = f.known,
                              .label = ones.data(),
                              .mu = Matrix<double>(par.mu.data(), g, p),
                              .sigma = Cube<double>(par.sigma.data(), g, p),
                              .sigmainv = Cube<double>(par.sigmainv.data(), g, p),
                              .dets = par.dets.data(),
                              .prop = par.prop.data(),
                              .fixnull = c.fixnull,
                              .reg = c.reg_ptr};
        estimates_from_grouping(e, ier, es);
        if (f.dof) par.dof[0] = f.dof[0];
        if (ier != 0) {
            fail(out, MVMIX_FIT_FINAL_FAILED);
            out.info[MVMIX_INFO_EM_STATUS - 1] = ier;
            out.info[MVMIX_INFO_NOTES - 1] = notes.total();
            return out;
        }
        candidates.push_back(std::move(par));
        candidate_start.push_back(0);
        candidate_loglik.push_back(kNaN);
    } else {
        const StartRows rows = choose_start_rows(c);
        const index_t m = rows.m;
        out.info[MVMIX_INFO_START_ROWS - 1] = static_cast<std::int32_t>(m);
        const index_t count = o.starts;
        std::vector<Start> starts(static_cast<std::size_t>(count));
        for (index_t s = 1; s <= count; ++s) {
            Start& st = starts[static_cast<std::size_t>(s - 1)];
            st.par.resize(g, f.p);
            if (f.dof) std::copy(f.dof, f.dof + g, st.par.dof.begin());
            st.label = scratch<std::int32_t>(extent(m));
        }
        const int parts = static_cast<int>(std::min<index_t>(f.threads, count));
        std::vector<StartWork> work(static_cast<std::size_t>(parts));
        for (StartWork& w : work) w.resize(m, g, f.p);
        // Runs step(start, scratch) for every start, the starts handed out in index order to the
        // threads as they become free. Each start draws from its own stream, so which thread runs
        // it changes nothing.
        std::atomic<bool> broken{false};
        auto each_start = [&](auto step) {
            std::atomic<index_t> next{0};
            auto part = [&](int t) {
                StartWork& w = work[static_cast<std::size_t>(t)];
                while (true) {
                    const index_t s = next.fetch_add(1, std::memory_order_relaxed);
                    if (s >= count) break;
                    try {
                        step(s + 1, starts[static_cast<std::size_t>(s)], w);
                    } catch (...) {
                        broken.store(true, std::memory_order_relaxed);
                    }
                }
            };
            run_parts(parts, part);
            if (broken.load()) throw ScratchError{};
        };
        // The groupings, drawn and repaired side by side (the draws cost about a twentieth of a
        // short EM each).
        each_start([&](index_t s, Start& st, StartWork& w) {
            Random rng(f.seed, static_cast<std::uint64_t>(s));
            seed_grouping(c, rows, rng, st.label.data(), w.nearest);
            repair_groups(g, m, f.p, st.label.data(), st.fixgrp, w.gsize);
        });
        // The repair notes are written here: a listing allocates, which a worker must not.
        for (Start& st : starts) {
            {
                const CaptureScope own(&st.notes);
                write_repair_notes(st.fixgrp, o.listing, st.label.data(), m);
            }
            // Room for the M-step's notes, written on a worker that must not allocate.
            st.notes.freeze(1024);
        }
        each_start([&](index_t, Start& st, StartWork& w) { run_start(c, rows, st, w); });

        std::vector<index_t> order;
        std::int32_t failed = 0, collapsed = 0;
        for (index_t s = 1; s <= count; ++s) {
            const Start& st = starts[static_cast<std::size_t>(s - 1)];
            report_start(st, s, notes);
            if (st.outcome == Outcome::ok)
                order.push_back(s);
            else if (st.outcome == Outcome::collapsed)
                ++collapsed;
            else
                ++failed;
        }
        out.info[MVMIX_INFO_STARTS - 1] = static_cast<std::int32_t>(count);
        out.info[MVMIX_INFO_FAILED - 1] = failed;
        out.info[MVMIX_INFO_COLLAPSED - 1] = collapsed;
        // Largest log-likelihood first, ties to the lowest start.
        std::stable_sort(order.begin(), order.end(), [&](index_t a, index_t b) {
            return starts[static_cast<std::size_t>(a - 1)].loglik > starts[static_cast<std::size_t>(b - 1)].loglik;
        });
        if (order.empty()) {
            fail(out, MVMIX_FIT_NO_START);
            out.info[MVMIX_INFO_NOTES - 1] = notes.total();
            return out;
        }
        double start_weight = 0.0;
        for (index_t j = 0; j < m; ++j) start_weight = start_weight + rows.w[j];
        for (index_t s : order) {
            Start& st = starts[static_cast<std::size_t>(s - 1)];
            candidates.push_back(std::move(st.par));
            candidate_start.push_back(s);
            candidate_loglik.push_back(st.loglik - start_weight * log_units);
        }
        starts.clear();
    }

    const ThreadCountScope final_threads(final_fit_threads(n, f.threads));
    RunScratch run;
    run.resize(n, g, f.p);
    Buffer<double> screen = scratch<double>(extent(2 * static_cast<std::int64_t>(p), p));
    FitOutcome first;
    std::int32_t first_status = 0;
    for (std::size_t q = 0; q < candidates.size(); ++q) {
        FitOutcome attempt;
        attempt.info = out.info;
        attempt.rinfo = out.rinfo;
        attempt.loglik = kNaN;
        const std::int32_t status = final_fit(c, std::move(candidates[q]), run, screen, attempt, notes);
        attempt.info[MVMIX_INFO_BEST - 1] = static_cast<std::int32_t>(candidate_start[q]);
        attempt.rinfo[MVMIX_RINFO_START_LOGLIK - 1] = candidate_loglik[q];
        attempt.info[MVMIX_INFO_FINAL_FITS - 1] = static_cast<std::int32_t>(q + 1);
        const long long start = static_cast<long long>(candidate_start[q]);
        if (status <= 0) {
            out = std::move(attempt);
            out.status = status;
            if (status == MVMIX_FIT_WARN_FLOOR)
                notes.add(FitNote::floor,
                          format("   The distance floor changed the log-likelihood: %.9G with it, %.9G without it "
                                 "(%d rows)",
                                 out.loglik, out.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1],
                                 out.info[MVMIX_INFO_FLOORED - 1]));
            break;
        }
        if (status == MVMIX_FIT_FINAL_COLLAPSED)
            notes.add(FitNote::collapsed, format("   Final fit from start %lld: component %d collapsed", start,
                                                 attempt.info[MVMIX_INFO_COMPONENT - 1]));
        if (q == 0) {
            first = std::move(attempt);
            first_status = status;
        }
        if (q + 1 < candidates.size())
            notes.add(FitNote::fallback, format("   Final fit from start %lld %s; the next start is run", start,
                                                status == MVMIX_FIT_FINAL_COLLAPSED ? "collapsed" : "failed"));
        if (q + 1 == candidates.size()) {
            // Every final fit failed: the first one (from the best start) is reported.
            const std::int32_t fits = static_cast<std::int32_t>(q + 1);
            out = std::move(first);
            out.info[MVMIX_INFO_FINAL_FITS - 1] = fits;
            fail(out, first_status);
        }
    }
    if (out.status <= 0) {
        const Criteria cr =
            criteria_for_count(fit_parameter_count(g, f.p, f.ncov, o.fixnull), out.loglik, static_cast<std::int32_t>(n));
        out.aic = cr.aic;
        out.bic = cr.bic;
    }
    out.info[MVMIX_INFO_NOTES - 1] = notes.total();
    return out;
}

}  // namespace mvmix
