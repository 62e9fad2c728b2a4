// One start of the search (estimates from its grouping, the short EM, the screening) and the search
// over every start on worker threads.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/threads.hpp"
#include "family/codes.hpp"
#include "messages/messages.hpp"
#include "starts/starts.hpp"
#include "workflow/progress.hpp"
#include "workflow/search.hpp"

namespace mvmix::search {

void StartWork::resize(index_t m, index_t g, std::int32_t p, bool kinds) {
    const ThreadCountScope one(1);
    run.resize(m, g, p);
    tau = scratch<double>(extent(m, g));
    screen = scratch<double>(extent(2 * static_cast<std::int64_t>(p), p));
    nearest = scratch<double>(extent(m));
    gsize = scratch<std::int32_t>(extent(g));
    if (kinds) {
        centres = scratch<double>(extent(g, p));
        sums = scratch<double>(extent(g, p));
        weight = scratch<double>(extent(g));
        seeds = scratch<index_t>(extent(g));
    }
}

std::int32_t parameters_of_posteriors(const Context& c, index_t m, const Matrix<const double>& x, const double* wt,
                                      const Matrix<double>& tau, ModelBuffers& par, LoopScratch& s) {
    const index_t g = c.f.g;
    double sumwt = 0.0;
    for (index_t j = 0; j < m; ++j) sumwt = sumwt + wt[j];
    // The M-step takes the posteriors times the weights, as the E-step leaves them.
    for (index_t i = 1; i <= g; ++i)
        for (index_t j = 1; j <= m; ++j) tau(j, i) = tau(j, i) * wt[j - 1];
    const index_t ld = m > 0 ? m : 1;
    const MStepArgs a{.n = m,
                      .p = c.f.p,
                      .g = g,
                      .ncov = steps_structure(c.f.ncov),  // a model of the family: its base structure
                      .x = x,
                      .model = par.view(g, c.f.p),
                      .sumwt = sumwt,
                      .tau = Matrix<const double>(tau.data(), m, g, tau.ld()),
                      .dist = Matrix<const double>(s.dist.data(), m, g, ld),
                      .tflag = 1.0,
                      .uwt = Matrix<double>(s.uwt.data(), m, g, ld),
                      .fixnull = c.fixnull,
                      .reg = c.reg_ptr};
    Settings normal = c.set;
    normal.t = false;
    std::int32_t ier = 0;
    m_step(a, normal, ier, s.mstep);
    return ier;
}

ScreenArgs screen_args(const Context& c, const ModelBuffers& par, double rows) {
    return ScreenArgs{c.f.p,
                      c.f.g,
                      c.f.ncov,
                      Cube<const double>(par.sigma.data(), c.f.g, c.f.p),
                      par.prop.data(),
                      c.unit.data(),
                      rows,
                      c.o.fixnull,
                      c.reg_ptr != nullptr};
}

// One start on its thread: estimates from its grouping, the short EM, the screening. Writes nothing
// but the start and the thread's scratch; its records go to the start's notes.
void run_start(const Context& c, const StartRows& r, index_t s, Start& st, StartWork& w) {
    const CaptureScope capture(&st.notes);
    const FitProblem& f = c.f;
    const index_t m = r.m, g = f.g, p = f.p;
    ModelBuffers& par = st.par;
    const Model model = par.view(g, p);
    std::int32_t ier = 0;
    double loglik = kNaN;
    StartLoopWatch watch(current_watch());
    const LoopArgs a{.n = m,
                     .p = f.p,
                     .g = g,
                     .ncov = steps_structure(f.ncov),
                     .x = r.view,
                     .wt = r.w,
                     .known = r.k,
                     .label = st.label.data(),
                     .model = model,
                     .tau = Matrix<double>(w.tau.data(), m, g, m > 0 ? m : 1),
                     .loglik = &loglik,
                     .tolrec = c.start_tolrec,
                     .fixnull = c.fixnull,
                     .reg = c.reg_ptr,
                     .estep_mode = c.mode,
                     .watch = &watch,
                     .structure = family_step(f.ncov) ? &FamilyStep::structure : nullptr,
                     .structure_context = &w.family,
                     .unit_weights = false};
    if (family_step(f.ncov)) w.family.begin(f.ncov, f.p, g, kStartFamilyControl);
    if (c.o.init == MVMIX_INIT_RANDOM_POSTERIORS) {
        Random rng(f.seed, static_cast<std::uint64_t>(s));
        random_posteriors(c, r, rng, a.tau);
        ier = parameters_of_posteriors(c, m, r.view, r.w, a.tau, par, w.run.loop);
    } else {
        estimates_from_grouping(estimates_args(a), c.set, ier, w.run.estimates);
    }
    if (ier != 0) {
        st.ier = ier;
        st.outcome = Outcome::estimates_failed;
        return;
    }
    SlotChanges unused;  // the first tolerance pair has no final pass
    em_loop(a, c.set, ier, w.run.loop, unused);
    st.loglik = loglik;
    st.ier = ier;
    if (ier == 1 || ier == 2 || ier == 5) {
        st.outcome = Outcome::loop_failed;
        return;
    }
    if (ier > 0) {
        st.outcome = Outcome::silent_failure;
        return;
    }
    if (!std::isfinite(loglik)) {
        st.outcome = Outcome::not_finite;
        return;
    }
    double rows = 0.0;
    for (index_t j = 0; j < m; ++j) rows += r.w[j] > 0.0 ? 1.0 : 0.0;
    st.collapsed = first_collapsed(screen_args(c, par, rows), w.screen.data());
    if (st.collapsed != 0) st.outcome = Outcome::collapsed;
}

// The notes of a start once it has run, as fit_ would write them, then the screening's.
void report_start(const Start& st, index_t s, NoteBook& notes) {
    notes.append(st.notes);
    const CaptureScope capture(&notes);
    switch (st.outcome) {
        case Outcome::estimates_failed:
            notes.add(
                FitNote::inversion,
                format("   Start %lld: the covariance matrices of its grouping could not be inverted (status "
                       "%d); the start is set aside",
                       static_cast<long long>(s), static_cast<int>(st.ier)));
            break;
        case Outcome::loop_failed:
            if (st.ier == 1)
                notes.add(
                    FitNote::inversion,
                    format("   Start %lld: a covariance matrix of its short EM could not be inverted (status "
                           "%d); the start is set aside",
                           static_cast<long long>(s), static_cast<int>(st.ier)));
            else
                notes.add(FitNote::failed_start,
                          format("   Start %lld: its short EM failed (status %d: %s); the start is set aside",
                                 static_cast<long long>(s), static_cast<int>(st.ier),
                                 st.ier == 5 ? "a covariance matrix of determinant 0"
                                             : "a covariance matrix that is not positive definite"));
            break;
        case Outcome::collapsed:
            notes.add(FitNote::collapsed, format("   Start %lld: component %lld collapsed; the start is set aside",
                                                 static_cast<long long>(s), static_cast<long long>(st.collapsed)));
            break;
        default: break;
    }
}

namespace {

// Runs step(start, scratch) for starts first+1..last, handed out in index order to the threads as
// they become free. Each start draws from its own stream, so which thread runs it changes nothing.
template <class Step>
void each_start(std::vector<Start>& starts, index_t first, index_t last, std::vector<StartWork>& work,
                bool progress, Step step) {
    std::atomic<bool> broken{false};
    std::atomic<index_t> next{first};
    // The progress of the starts counts from the first range of a search (progress: whether this
    // range counts at all).
    CallWatch* watch = progress ? current_watch() : nullptr;
    if (watch && first == 0) watch->begin_starts(static_cast<index_t>(starts.size()));
    auto part = [&](int t) {
        StartWork& w = work[static_cast<std::size_t>(t)];
        while (true) {
            if (watch && watch->stopped()) break;
            const index_t s = next.fetch_add(1, std::memory_order_relaxed);
            if (s >= last) break;
            try {
                step(s + 1, starts[static_cast<std::size_t>(s)], w);
            } catch (...) {
                broken.store(true, std::memory_order_relaxed);
            }
            if (watch) {
                watch->start_done();
                watch->report_starts(false);  // on the calling thread only
            }
        }
    };
    run_parts(static_cast<int>(std::min<index_t>(static_cast<index_t>(work.size()), last - first)), part);
    // The count once every thread is done (the last start may have run on a worker).
    if (watch) watch->report_starts(false);
    if (broken.load()) throw ScratchError{};
}

// Whether start s of the default search is a k-means start: starts 1, 5, 9, ... are k-means in the
// data's own distances (scikit-learn's start: greedy k-means++ seeds, then Lloyd's iterations), the
// others the seeded D^2 groupings in standardised distances; on fewer than 2 g (p + 1) start rows
// every start is a seeded grouping. The two kinds reach different maxima: on blobs of 200000 rows
// with g = 3 only a search with k-means starts reached scikit-learn's maximum under full, tied and
// diag (one start in four or in two did, one in twenty did not), while on digits and breast_cancer
// the seeded groupings reached the higher maxima more often (one k-means start in four: as many
// cells below scikit-learn's best of ten as the seeded search alone, one in two: one more). On
// very few rows k-means makes compact groups whose matrices rest on barely p + 1 rows, which the
// EM shrinks onto them (seven rows, g = 2, full: 12 of 40 seeds found no fit with one k-means
// start in two, none with the seeded groupings alone). See docs/performance.md.
bool kmeans_start(const Context& c, index_t m, index_t s) {
    const std::int64_t enough = 2 * static_cast<std::int64_t>(c.f.g) * (static_cast<std::int64_t>(c.f.p) + 1);
    return m >= enough && s % 4 == 1;
}

// The rows below which a group of a start's grouping is repaired: p + 1 for a matrix of its own;
// under a covariance floor every group of one row or more has an invertible matrix, so only empty
// groups are repaired (to two rows) and a small group is a start of its own, as scikit-learn's.
std::int64_t repaired_below(const Context& c) { return c.reg_ptr ? 1 : static_cast<std::int64_t>(c.f.p) + 1; }

// The note of the repair of start s's grouping: which components had too few rows, what each had
// and was given (rows move to it from groups of more than p + 2 rows, in group order), and the grouping
// after the repair when the caller asked for listings (MVMIX_IOPT_LISTING).
void write_repair_notes(const Context& c, Start& st, index_t s, index_t m) {
    const std::int64_t need = repaired_below(c);
    std::vector<std::int64_t> now(static_cast<std::size_t>(c.f.g), 0);
    for (index_t j = 0; j < m; ++j) {
        const std::int32_t l = st.label[static_cast<std::size_t>(j)];
        if (l >= 1 && l <= c.f.g) ++now[static_cast<std::size_t>(l - 1)];
    }
    // One note per repaired start, each component it repaired in turn.
    std::string line = format("   Start %lld: its grouping was repaired:", static_cast<long long>(s));
    const char* sep = " ";
    for (index_t i = 1; i <= c.f.g; ++i) {
        const std::int32_t had = st.drawn[static_cast<std::size_t>(i - 1)];
        if (had >= need) continue;
        const std::int64_t moved = now[static_cast<std::size_t>(i - 1)] - had;
        line += format("%scomponent %lld had %d rows, fewer than the %lld it needs, ", sep,
                       static_cast<long long>(i), static_cast<int>(had), static_cast<long long>(need));
        line += moved > 0
                    ? format("and %lld rows were moved to it from larger groups", static_cast<long long>(moved))
                    : std::string("and no other group had rows to spare");
        sep = "; ";
    }
    st.notes.add(FitNote::repair, line);
    if (c.o.listing) {
        st.notes.heading(format("   Start %lld: its grouping after the repair:", static_cast<long long>(s)));
        const CaptureScope own(&st.notes);
        write_listing(st.label.data(), m, NoteKind::repair);
    }
}

// The groupings of starts first+1..last, drawn and repaired side by side (the draws cost about a
// twentieth of a short EM each), then their repair notes.
void seed_starts(const Context& c, const StartRows& rows, std::vector<Start>& starts, index_t first, index_t last,
                 std::vector<StartWork>& work) {
    const FitProblem& f = c.f;
    // Random posteriors are drawn by the start itself, and no grouping is repaired. The groupings
    // count in the progress when they are drawn for the whole search at once, as a given count of
    // starts draws them.
    const bool progress = first == 0 && last == static_cast<index_t>(starts.size());
    if (c.o.init != MVMIX_INIT_RANDOM_POSTERIORS)
        each_start(starts, first, last, work, progress, [&](index_t s, Start& st, StartWork& w) {
            Random rng(f.seed, static_cast<std::uint64_t>(s));
            if (c.o.init == MVMIX_INIT_SEARCH && kmeans_start(c, rows.m, s))
                seed_kmeans(c, rows, rng, st.label.data(), w, w.data_unit.data());
            else if (c.o.init == MVMIX_INIT_SEARCH)
                seed_grouping(c, rows, rng, st.label.data(), w.nearest);
            else
                seed_kind(c, rows, rng, st.label.data(), w);
            for (index_t i = 0; i < f.g; ++i) st.drawn[static_cast<std::size_t>(i)] = 0;
            for (index_t j = 0; j < rows.m; ++j) {
                const std::int32_t l = st.label[static_cast<std::size_t>(j)];
                if (l >= 1 && l <= f.g) ++st.drawn[static_cast<std::size_t>(l - 1)];
            }
            repair_groups(f.g, rows.m, static_cast<std::int32_t>(repaired_below(c) - 1), st.label.data(),
                          st.fixgrp, w.gsize);
        });
    // The repair notes are written here: a listing allocates, which a worker must not.
    for (std::size_t q = static_cast<std::size_t>(first); q < static_cast<std::size_t>(last); ++q) {
        Start& st = starts[q];
        if (st.fixgrp > 0.0) write_repair_notes(c, st, static_cast<index_t>(q + 1), rows.m);
        st.notes.set_source(format("Start %zu", q + 1).c_str());
        // Room for the M-step's notes, written on a worker that must not allocate.
        st.notes.freeze(1024);
    }
}

// The notes of every start in start order and the counts of out; the starts that ran to the end,
// largest log-likelihood first, ties to the lowest start.
std::vector<index_t> rank_starts(const std::vector<Start>& starts, FitOutcome& out, NoteBook& notes) {
    const index_t count = static_cast<index_t>(starts.size());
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
    std::stable_sort(order.begin(), order.end(), [&](index_t a, index_t b) {
        return starts[static_cast<std::size_t>(a - 1)].loglik > starts[static_cast<std::size_t>(b - 1)].loglik;
    });
    // Log-likelihoods within rounding of the best (1e-10 relative) are a tie, which goes to the
    // lowest start: equal maxima reached along sums in another order of the rows (or with rows of
    // weight 0 among them) then give the same fit.
    if (!order.empty()) {
        const double best = starts[static_cast<std::size_t>(order[0] - 1)].loglik;
        const double margin = 1e-10 * (1.0 + std::fabs(best));
        auto first = order.begin(), end = order.begin();
        while (end != order.end() && starts[static_cast<std::size_t>(*end - 1)].loglik >= best - margin) ++end;
        const auto lowest = std::min_element(first, end);
        std::rotate(first, lowest, lowest + 1);
    }
    return order;
}

// Runs starts in waves of wave (run_range(first, last) runs starts first+1..last) until, read in
// start order, kAgreeingStarts that ran to the end have log-likelihoods within kAgreeTolerance per
// unit of weight of the best so far (when mixed, among them starts of both kinds: kind(s) true and
// false), or count have run. Returns the starts that count.
template <class RunRange, class Kind>
index_t sized_start_count(const std::vector<Start>& starts, index_t count, index_t wave, double start_weight,
                          RunRange run_range, bool mixed, Kind kind) {
    const double margin = kAgreeTolerance * start_weight;
    index_t done = 0;
    double best = -kInf;
    while (done < count) {
        const index_t last = std::min(count, done + std::max<index_t>(1, wave));
        run_range(done, last);
        // An interrupted search stops here (the caller sees the watch).
        if (CallWatch* watch = current_watch(); watch && watch->stopped()) return last;
        for (index_t s = done; s < last; ++s) {
            const Start& st = starts[static_cast<std::size_t>(s)];
            if (st.outcome != Outcome::ok) continue;
            best = std::fmax(best, st.loglik);
            index_t agree = 0;
            bool kinds[2] = {false, false};
            for (index_t q = 0; q <= s; ++q) {
                const Start& o = starts[static_cast<std::size_t>(q)];
                if (o.outcome == Outcome::ok && o.loglik >= best - margin) {
                    ++agree;
                    kinds[kind(q + 1) ? 1 : 0] = true;
                }
            }
            // Where the search mixes two kinds of start, starts of one kind alone do not settle it:
            // k-means starts meet at one clustering far more often than at the best maximum.
            if (agree >= kAgreeingStarts && (!mixed || (kinds[0] && kinds[1]))) return s + 1;
        }
        done = last;
    }
    return count;
}

}  // namespace

bool search_starts(const Context& c, Candidates& cand, FitOutcome& out, NoteBook& notes) {
    const FitProblem& f = c.f;
    const index_t g = f.g;
    const StartRows rows = choose_start_rows(c);
    const index_t m = rows.m;
    out.info[MVMIX_INFO_START_ROWS - 1] = static_cast<std::int32_t>(m);
    index_t count = c.o.starts;
    // Random posteriors under the default count run every one of their starts (kRandomStartRows).
    const bool random_posteriors = c.o.init == MVMIX_INIT_RANDOM_POSTERIORS;
    const bool sized = c.o.sized_starts && !random_posteriors;
    if (c.o.sized_starts && random_posteriors) {
        count =
            std::clamp<index_t>(kRandomStartRows / std::max<index_t>(1, m), kRandomMinStarts, kRandomMaxStarts);
    } else if (sized) {
        // The budget of start rows, raised for many variables (kSizedCovarianceBudget).
        const std::int64_t entries = kSizedCovarianceBudget * f.p * f.p;
        const std::int64_t budget = std::max(kSizedStartRows, entries);
        const index_t most = entries > kSizedStartRows ? kSizedMaxStarts : count;
        count = std::min(most, std::max<index_t>(kSizedMinStarts, budget / std::max<index_t>(1, m)));
    }
    std::vector<Start> starts(static_cast<std::size_t>(count));
    for (Start& st : starts) {
        st.par.resize(g, f.p);
        if (f.dof) std::copy(f.dof, f.dof + g, st.par.dof.begin());
        st.label = scratch<std::int32_t>(extent(m));
        st.drawn = scratch<std::int32_t>(extent(g));
    }
    const int parts = static_cast<int>(std::min<index_t>(f.threads, count));
    std::vector<StartWork> work(static_cast<std::size_t>(parts));
    for (StartWork& w : work) {
        w.resize(m, g, f.p, true);
        // The data's own distances: a standardised deviation times the variable's scale.
        w.data_unit = scratch<double>(extent(f.p));
        for (index_t k = 0; k < f.p; ++k)
            w.data_unit[static_cast<std::size_t>(k)] =
                c.o.coordinates == Coordinates::standardised ? 1.0 / c.sd[static_cast<std::size_t>(k)] : 1.0;
        floor_rank_tolerance(c, w.run);
    }
    double start_weight = 0.0;
    for (index_t j = 0; j < m; ++j) start_weight = start_weight + rows.w[j];
    auto run_range = [&](index_t first, index_t last) {
        seed_starts(c, rows, starts, first, last, work);
        each_start(starts, first, last, work, true,
                   [&](index_t s, Start& st, StartWork& w) { run_start(c, rows, s, st, w); });
    };
    if (!sized) {
        run_range(0, count);
    } else {
        // The sized search: waves of as many starts as threads, read in start order, so that where it
        // stops (and so the fit) is the same at every thread count; starts of the last wave beyond
        // that point are dropped unread.
        const bool mixed = c.o.init == MVMIX_INIT_SEARCH && kmeans_start(c, m, 1) && count > 1;
        const index_t used = sized_start_count(starts, count, parts, start_weight, run_range, mixed,
                                               [&](index_t s) { return kmeans_start(c, m, s); });
        starts.resize(static_cast<std::size_t>(used));
        // The progress ends at the starts that count, all of them done.
        if (CallWatch* watch = current_watch(); watch && !watch->stopped() && used < count) {
            watch->end_starts(used);
            watch->report_starts(false);
        }
    }
    if (CallWatch* watch = current_watch(); watch && watch->stopped()) {
        fail(out, MVMIX_FIT_INTERRUPTED);
        return false;
    }
    const std::vector<index_t> order = rank_starts(starts, out, notes);
    if (order.empty()) {
        fail(out, MVMIX_FIT_NO_START);
        return false;
    }
    for (index_t s : order) {
        Start& st = starts[static_cast<std::size_t>(s - 1)];
        cand.par.push_back(std::move(st.par));
        cand.start.push_back(s);
        cand.loglik.push_back(st.loglik - start_weight * c.log_units);
    }
    return true;
}

}  // namespace mvmix::search
