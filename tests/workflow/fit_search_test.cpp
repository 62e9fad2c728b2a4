// The search and what surrounds it: the same fit at every thread count and for the same seed, the
// screening of collapsed starts, notes kept instead of written, the control block left as it was,
// new rows through the E-step, the distance floor reported, and the grid of model choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/interface_arrays.hpp"
#include "support/work_dir.hpp"
#include "workflow/workflow_support.hpp"

using namespace fit_test;
using mvmix_test::SameBits;

namespace {

using mvmix_test::reset_control;

// A mixture of three normal components in three variables, n rows from a fixed generator: enough
// rows that the starts use a subsample and the final fit splits its steps over threads.
Table Synthetic(std::int32_t n) {
    std::uint64_t s = 12345;
    auto next = [&] {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    auto normal = [&] { return std::sqrt(-2.0 * std::log(1.0 - next())) * std::cos(6.283185307179586 * next()); };
    Table t;
    t.n = n;
    t.p = 3;
    t.x.resize(static_cast<std::size_t>(n) * 3);
    const double centre[3][3] = {{0, 0, 0}, {4, 1, -2}, {-3, 4, 1}};
    for (std::int32_t i = 1; i <= n; ++i) {
        const int k = i % 3;
        const double z1 = normal(), z2 = normal(), z3 = normal();
        t.at(i, 1) = centre[k][0] + z1;
        t.at(i, 2) = centre[k][1] + 0.5 * z1 + (1.0 + k) * z2;
        t.at(i, 3) = centre[k][2] + 0.3 * z2 + 0.7 * z3;
    }
    return t;
}

// Info without the thread count, which is the one thing that differs between thread counts.
Fit WithoutThreads(Fit f) {
    f.info[MVMIX_INFO_THREADS - 1] = 0;
    return f;
}

TEST(FitSearch, EveryThreadCountAndTheSameSeedGiveTheSameFit) {
    const Table t = Synthetic(6000);
    struct Case {
        const char* name;
        std::int32_t ncov;
        bool t, weights;
    };
    for (const Case& c :
         {Case{"normal, unrestricted", 2, false, false}, Case{"t, diagonal, weighted", 4, true, true}}) {
        SCOPED_TRACE(c.name);
        Options o;
        o.set(MVMIX_IOPT_START_ROWS, 1500);
        Inputs in;
        if (c.t) {
            o.set(MVMIX_IOPT_T, 1);
            in.dof = {5.0, 7.0, 9.0};
        }
        if (c.weights) {
            o.set(MVMIX_IOPT_WEIGHTS, 1);
            for (std::int32_t i = 1; i <= t.n; ++i) in.wt.push_back(0.5 + (i % 4) * 0.25);
        }
        in.seed = 7;
        in.threads = 1;
        const Fit one = RunFit(t, 3, c.ncov, o, in);
        ASSERT_LE(one.ier, 0);
        ASSERT_GT(one.info_at(MVMIX_INFO_STARTS), 1);
        EXPECT_LT(one.info_at(MVMIX_INFO_START_ROWS), t.n);
        for (std::int32_t threads : {2, 4}) {
            in.threads = threads;
            const Fit many = RunFit(t, 3, c.ncov, o, in);
            EXPECT_EQ(many.info_at(MVMIX_INFO_THREADS), threads);
            EXPECT_TRUE(SameFit(WithoutThreads(one), WithoutThreads(many))) << threads << " threads";
        }
        in.threads = 1;
        EXPECT_TRUE(SameFit(one, RunFit(t, 3, c.ncov, o, in))) << "the same seed again";
    }
}

TEST(FitSearch, NotesAreTheSameAtEveryThreadCount) {
    // Twelve components on iris: many drawn groupings have fewer than p + 1 rows and are repaired,
    // some starts fail or collapse. The groupings are drawn on the worker threads, the repair
    // notes (with the listing of each repaired grouping) are written afterwards: every note must
    // come in start order whichever thread drew or ran the start.
    const Table t = ReadData("iris");
    const Options o = Options{}.set(MVMIX_IOPT_STARTS, 30).set(MVMIX_IOPT_LISTING, 1);
    Inputs in;
    in.threads = 1;
    const Fit one = RunFit(t, 12, 2, o, in);
    const Notes first = ReadNotes();
    ASSERT_GT(first.count(MVMIX_NOTE_REPAIR), 1);
    ASSERT_NE(first.text.find(": its grouping after the repair:"), std::string::npos);
    ASSERT_NE(first.text.find(" rows, fewer than the 5 it needs, and "), std::string::npos);
    for (std::int32_t threads : {3, 8}) {
        in.threads = threads;
        const Fit many = RunFit(t, 12, 2, o, in);
        const Notes notes = ReadNotes();
        EXPECT_TRUE(SameFit(WithoutThreads(one), WithoutThreads(many))) << threads << " threads";
        EXPECT_EQ(notes.counts, first.counts) << threads << " threads";
        EXPECT_EQ(notes.text, first.text) << threads << " threads";
    }
}

TEST(FitSearch, TheSizedSearchIsTheFitOfTheStartsItRan) {
    // The default count of starts (0) stops once two starts agree or the budget of start rows has
    // run. Start s draws from its own stream, so the fit equals the fit with exactly the starts it
    // reports, at every thread count (waves of as many starts as threads, read in start order).
    struct Case {
        const char* name;
        Table t;
        std::int32_t g, start_rows, budget;
    };
    const Case cases[] = {{"iris, g = 3 (150 rows: a budget of 20 starts)", ReadData("iris"), 3, 0, 20},
                          {"three clusters on 1500 start rows (5 starts)", Synthetic(6000), 3, 1500, 5},
                          {"faithful, g = 2", ReadData("faithful"), 2, 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        if (c.start_rows > 0) o.set(MVMIX_IOPT_START_ROWS, c.start_rows);
        Inputs in;
        in.seed = 3;
        const Fit sized = RunFit(c.t, c.g, 2, o, in);
        ASSERT_LE(sized.ier, 0);
        const std::int32_t ran = sized.info_at(MVMIX_INFO_STARTS);
        EXPECT_GE(ran, 2);
        EXPECT_LE(ran, c.budget);
        Options exact = o;
        exact.set(MVMIX_IOPT_STARTS, ran);
        EXPECT_TRUE(SameFit(sized, RunFit(c.t, c.g, 2, exact, in))) << ran << " starts";
        for (std::int32_t threads : {3, 8}) {
            in.threads = threads;
            EXPECT_TRUE(SameFit(WithoutThreads(sized), WithoutThreads(RunFit(c.t, c.g, 2, o, in)))) << threads;
        }
    }
    // Where the starts do not agree the budget stops the search: floor(8000 / 1000) = 8 starts of
    // 1000 rows, with the short EM cut at one iteration from greedy k-means++ seeds (no Lloyd
    // iterations, which would bring starts to one clustering) so that no two starts meet.
    const Fit cut = RunFit(Synthetic(6000), 3, 2,
                           Options{}
                               .set(MVMIX_IOPT_START_ROWS, 1000)
                               .set(MVMIX_IOPT_START_ITER, 1)
                               .set(MVMIX_IOPT_INIT, MVMIX_INIT_KMEANSPP));
    ASSERT_LE(cut.ier, 0);
    EXPECT_EQ(cut.info_at(MVMIX_INFO_STARTS), 8);
    // Many variables on few rows raise the budget to 64 p^2 / m starts, at most 100: the same cut
    // search on rows of 16 uniform variables (nothing for starts to agree on).
    const struct { std::int32_t n, starts; } wide[] = {{200, 64 * 16 * 16 / 200}, {100, 100}};
    for (const auto& w : wide) {
        SCOPED_TRACE(std::to_string(w.n) + " rows of 16");
        Table t;
        t.n = w.n;
        t.p = 16;
        t.x.resize(static_cast<std::size_t>(t.n) * t.p);
        std::uint64_t state = 99;
        for (std::int32_t k = 1; k <= t.p; ++k) {
            for (std::int32_t i = 1; i <= t.n; ++i) {
                std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                t.at(i, k) = static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
            }
        }
        const Fit f =
            RunFit(t, 3, 4, Options{}.set(MVMIX_IOPT_START_ITER, 1).set(MVMIX_IOPT_INIT, MVMIX_INIT_KMEANSPP));
        ASSERT_LE(f.ier, 0);
        EXPECT_EQ(f.info_at(MVMIX_INFO_STARTS), w.starts);
    }
}

TEST(FitSearch, CollapsedStartsAreSetAsideOnIris) {
    // Three unrestricted components on iris: some starts from random rows collapse onto tied rows
    // (a tiny but nonzero determinant and a huge log-likelihood). They are set aside, counted and noted, and the
    // fit returned is the well-known maximum (mclust's VVV gives -180.1858 at its tolerance). Under
    // the distance floor of estep_ (the starts that collapse there fail on an inversion with the
    // exact log densities).
    const Table t = ReadData("iris");
    Inputs in;
    in.seed = 4;
    const Fit f = RunFit(
        t, 3, 2,
        Options{}.set(MVMIX_IOPT_STARTS, 50).set(MVMIX_IOPT_FLOOR, 1).set(MVMIX_IOPT_INIT, MVMIX_INIT_RANDOM_ROWS),
        in);
    ASSERT_EQ(f.ier, 0);
    const Notes notes = ReadNotes();
    EXPECT_GE(f.info_at(MVMIX_INFO_COLLAPSED), 1);
    EXPECT_EQ(notes.count(MVMIX_NOTE_COLLAPSED), f.info_at(MVMIX_INFO_COLLAPSED));
    EXPECT_NE(notes.text.find("collapsed; the start is set aside"), std::string::npos) << notes.text;
    EXPECT_NEAR(f.loglik, -180.1858, 1e-3);
    EXPECT_GE(f.rinfo_at(MVMIX_RINFO_EIGENVALUE), 1e-10);
    EXPECT_GE(f.rinfo_at(MVMIX_RINFO_WEIGHT), t.p + 1.0);
}

// Redirects the process's standard error into a file while it lives.
class CapturedStderr {
public:
    CapturedStderr()
        : path_(std::filesystem::temp_directory_path() / ("mvmix-stderr-" + std::to_string(::getpid()))) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(::fileno(f), 2);
        std::fclose(f);
    }
    std::string Finish() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::ifstream in(path_);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path_);
        return s;
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST(FitSearch, NotesAreKeptAndNothingIsWritten) {
    // Failed starts and the M-step's notes arise on iris with many starts. With the message unit on
    // standard error (0) or on fort.22, nothing reaches either: the notes come back through mvnotes_.
    const Table t = ReadData("iris");
    const mvmix_test::ScopedWorkDir dir;
    for (std::int32_t unit : {0, 22}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        reset_control();
        store2_[MVMIX_SLOT_UNIT - 1] = unit;
        CapturedStderr err;
        const Fit f = RunFit(t, 4, 2, Options{}.set(MVMIX_IOPT_STARTS, 50));
        const std::string printed = err.Finish();
        ASSERT_LE(f.ier, 0);
        EXPECT_EQ(printed, "");
        EXPECT_FALSE(std::filesystem::exists("fort.22"));
        const Notes n = ReadNotes();
        EXPECT_GT(n.count(MVMIX_NOTE_FAILED_START), 0);
        EXPECT_GT(n.count(MVMIX_NOTE_SINGULAR), 0);
        EXPECT_EQ(f.info_at(MVMIX_INFO_NOTES), [&] {
            std::int32_t total = 0;
            for (std::int32_t c : n.counts) total += c;
            return total;
        }());
        // Each failed start gives fit_'s three lines, each failure note its four.
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = n.text.find(": its short EM failed (status ", at)) != std::string::npos;
             ++at)
            ++lines;
        EXPECT_EQ(lines, static_cast<std::size_t>(n.count(MVMIX_NOTE_FAILED_START)));
        // The M-step's notes in the workflow's words, never those written for another program.
        EXPECT_NE(n.text.find(
                      ": the M-step could not invert a covariance matrix; the EM stopped with the new means"),
                  std::string::npos);
        EXPECT_EQ(n.text.find("SYMINV"), std::string::npos);
        EXPECT_EQ(n.text.find("Log Like set to Zero"), std::string::npos);
        // A shorter text holds the first characters; the length is that of all of them.
        std::array<std::int32_t, MVMIX_NOTE_KINDS> counts{};
        std::vector<std::int32_t> head(10, -1);
        std::int32_t room = 5, length = 0;
        mvnotes_(counts.data(), head.data(), &room, &length);
        EXPECT_EQ(length, static_cast<std::int32_t>(n.text.size()));
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(head[static_cast<std::size_t>(k)],
                      static_cast<unsigned char>(n.text[static_cast<std::size_t>(k)]));
        EXPECT_EQ(head[5], -1);
    }
    // The specified routines called directly still write to their unit: a repair by fit_ goes to
    // fort.22.
    reset_control();
    store2_[MVMIX_SLOT_UNIT - 1] = 22;
    store2_[MVMIX_SLOT_NO_LISTING - 1] = 1;
    const std::int32_t n = t.n, p = t.p, g = 2, ncov = 2, nstart = 1, fixnull = 0;
    std::vector<double> wt(static_cast<std::size_t>(n), 1.0), dof(2, 0.0), dofbest(2),
        taubest(static_cast<std::size_t>(n) * 2), tau(taubest.size()), llstart(1), startflag(1, 0.0);
    std::vector<std::int32_t> known(static_cast<std::size_t>(n), -1), label(static_cast<std::size_t>(n), 1);
    label[0] = 2;  // group 2 has one row: repaired
    const double tolrec[4] = {1e-4, 20.0, 1e-4, 20.0};
    double llbest = 0.0, havebest = -1.0;
    std::int32_t istart = 1, ier = 0;
    fit_(&n, &p, &g, &ncov, t.x.data(), wt.data(), dof.data(), dofbest.data(), known.data(), label.data(),
         taubest.data(), llstart.data(), &llbest, &istart, &nstart, tolrec, tau.data(), startflag.data(),
         &havebest, &ier, &fixnull);
    std::fflush(nullptr);
    std::ifstream file("fort.22");
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first, "   This grouping has too few points");
    reset_control();
}

TEST(FitSearch, TheCallersControlBlockNeitherMattersNorChanges) {
    const Table t = ReadData("iris");
    reset_control();
    const Fit clean = RunFit(t, 3, 1);
    // Slots that would change a fit made of the specified routines: t components, the Aitken rule,
    // partial classification, the second tolerance pair, the labelled-only mode, densities.
    for (int k = 1; k <= 44; ++k) store2_[k - 1] = 0;
    store2_[MVMIX_SLOT_T - 1] = 1;
    store2_[MVMIX_SLOT_AITKEN - 1] = -1;
    store2_[MVMIX_SLOT_PARTIAL - 1] = 5;
    store2_[MVMIX_SLOT_TOLPAIR - 1] = 1;
    store2_[MVMIX_SLOT_KNOWN_MODE - 1] = 4;
    store2_[MVMIX_SLOT_DENSITIES - 1] = 1;
    store2_[MVMIX_SLOT_NO_LISTING - 1] = 0;
    store2_[MVMIX_SLOT_UNIT - 1] = 97;
    store2_[43] = 44;
    std::int32_t before[44];
    std::copy(store2_, store2_ + 44, before);
    const Fit primed = RunFit(t, 3, 1);
    EXPECT_TRUE(SameFit(clean, primed));
    for (int k = 1; k <= 44; ++k) EXPECT_EQ(store2_[k - 1], before[k - 1]) << "store2_(" << k << ")";
    reset_control();
}

// mvpredict_ on rows x under parameters; every output in vectors.
struct Prediction {
    std::vector<double> tau, logdens;
    std::vector<std::int32_t> label;
    double loglik = 0.0;
    std::array<std::int32_t, MVMIX_NINFO> info{};
    std::array<double, MVMIX_NRINFO> rinfo{};
    std::int32_t ier = -999;
};

Prediction Predict(const Table& t, std::int32_t g, const std::vector<double>& mu, const std::vector<double>& sigma,
                   const std::vector<double>& prop, const Options& o, const std::vector<double>& dof = {}) {
    Prediction r;
    r.tau.assign(static_cast<std::size_t>(t.n) * g, kNaN);
    r.logdens.assign(static_cast<std::size_t>(t.n), kNaN);
    r.label.assign(static_cast<std::size_t>(t.n), -7);
    const std::int32_t threads = 1;
    std::vector<double> d = dof.empty() ? std::vector<double>(static_cast<std::size_t>(g), 0.0) : dof;
    mvpredict_(t.x.data(), &t.n, &t.p, &g, mu.data(), sigma.data(), prop.data(), d.data(), &threads, o.iopt.data(),
               r.tau.data(), r.label.data(), r.logdens.data(), &r.loglik, r.info.data(), r.rinfo.data(), &r.ier);
    return r;
}

TEST(FitSearch, NewRowsGoThroughTheEStep) {
    const Table t = ReadData("iris");
    reset_control();
    const Options options;
    const Fit f = RunFit(t, 3, 2, options);
    ASSERT_EQ(f.ier, 0);

    // With the fit's own options the training rows get back the fit's posteriors, labels and
    // log-likelihood, bit for bit.
    const Prediction same = Predict(t, 3, f.mu, f.sigma, f.prop, options);
    ASSERT_EQ(same.ier, 0);
    EXPECT_TRUE(SameBits(f.tau, same.tau));
    EXPECT_EQ(f.label, same.label);
    EXPECT_TRUE(SameBits(f.loglik, same.loglik));

    // In data units under the floor it is estep_ itself after gdet_: the same posteriors, log mixture
    // densities and log-likelihood.
    const std::int32_t n = t.n, p = t.p, g = 3, iter = 1;
    std::vector<double> sigmainv(f.sigma.size()), dets(3), dens(static_cast<std::size_t>(n) * 4),
        tau(static_cast<std::size_t>(n) * 3), dist(tau.size()), wt(static_cast<std::size_t>(n), 1.0), dof(3, 0.0),
        llhist(1);
    std::vector<std::int32_t> known(static_cast<std::size_t>(n), -1);
    std::int32_t ier = 0, nullity = 0;
    gdet_(&p, &g, f.sigma.data(), sigmainv.data(), dets.data(), &ier, &nullity);
    ASSERT_EQ(ier, 0);
    estep_(&n, &p, &g, t.x.data(), f.mu.data(), sigmainv.data(), f.prop.data(), dens.data(), wt.data(), tau.data(),
           dof.data(), known.data(), dets.data(), llhist.data(), &iter, dist.data(), &ier);
    ASSERT_EQ(ier, 0);
    const Prediction raw =
        Predict(t, 3, f.mu, f.sigma, f.prop, Options{}.set(MVMIX_IOPT_SCALE, 1).set(MVMIX_IOPT_FLOOR, 1));
    ASSERT_EQ(raw.ier, 0);
    EXPECT_EQ(raw.info[MVMIX_INFO_SCALED - 1], 0);
    EXPECT_TRUE(SameBits(tau, raw.tau));
    EXPECT_TRUE(SameBits(dens.data() + 3 * n, raw.logdens.data(), static_cast<std::size_t>(n)));
    EXPECT_TRUE(SameBits(llhist[0], raw.loglik));
    for (std::int32_t i = 1; i <= n; ++i) {
        std::int32_t best = 1;
        for (std::int32_t k = 2; k <= 3; ++k)
            if (tau[static_cast<std::size_t>((i - 1) + (k - 1) * n)] >
                tau[static_cast<std::size_t>((i - 1) + (best - 1) * n)])
                best = k;
        ASSERT_EQ(raw.label[static_cast<std::size_t>(i - 1)], best) << "row " << i;
    }
    // No rows: nothing to do, a log-likelihood of 0.
    Table none;
    none.p = p;
    const Prediction empty = Predict(none, 3, f.mu, f.sigma, f.prop, options);
    EXPECT_EQ(empty.ier, 0);
    EXPECT_EQ(empty.loglik, 0.0);
}

TEST(FitSearch, ManyRowsAreEvaluatedInBlocksThatChangeNoBit) {
    // 3601 copies of iris (540150 rows: three blocks of the evaluation, the last one short), each
    // row evaluated as on its own, and the log-likelihood the sum of the log densities in row order.
    const Table t = ReadData("iris");
    const Fit f = RunFit(t, 3, 2, Options{}.set(MVMIX_IOPT_STARTS, 5));
    ASSERT_EQ(f.ier, 0);
    const std::int32_t copies = 3601;
    Table big;
    big.n = t.n * copies;
    big.p = t.p;
    big.x.resize(static_cast<std::size_t>(big.n) * big.p);
    for (std::int32_t c = 0; c < copies; ++c)
        for (std::int32_t i = 1; i <= t.n; ++i)
            for (std::int32_t k = 1; k <= t.p; ++k) big.at(c * t.n + i, k) = t.at(i, k);
    struct Case {
        const char* name;
        Options o;
        std::vector<double> dof;
    };
    const Case cases[] = {{"standardised, exact", Options{}, {}},
                          {"data units, floored", Options{}.set(MVMIX_IOPT_SCALE, 1).set(MVMIX_IOPT_FLOOR, 1), {}},
                          // A dof above the E-step's ceiling: the log densities take the ceiling.
                          {"t components", Options{}.set(MVMIX_IOPT_T, 1), {4.0, 500.0, 9.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Prediction one = Predict(t, 3, f.mu, f.sigma, f.prop, c.o, c.dof);
        const Prediction all = Predict(big, 3, f.mu, f.sigma, f.prop, c.o, c.dof);
        ASSERT_EQ(one.ier, 0);
        ASSERT_EQ(all.ier, 0);
        double sum = 0.0;
        for (std::int32_t j = 1; j <= big.n; ++j) {
            const std::size_t r = static_cast<std::size_t>((j - 1) % t.n), q = static_cast<std::size_t>(j - 1);
            ASSERT_TRUE(SameBits(one.logdens[r], all.logdens[q])) << "row " << j;
            ASSERT_EQ(one.label[r], all.label[q]) << "row " << j;
            for (std::size_t k = 0; k < 3; ++k)
                ASSERT_TRUE(SameBits(one.tau[r + k * t.n], all.tau[q + k * big.n])) << "row " << j;
            sum = sum + all.logdens[q];
        }
        EXPECT_TRUE(SameBits(sum, all.loglik));
        if (!c.dof.empty()) {
            const Prediction capped = Predict(big, 3, f.mu, f.sigma, f.prop, c.o, {4.0, 300.0, 9.0});
            EXPECT_TRUE(SameBits(capped.logdens, all.logdens));
            EXPECT_TRUE(SameBits(capped.loglik, all.loglik));
        }
    }
}

TEST(FitSearch, TheDistanceFloorIsReported) {
    // One component at mean 0 with covariance v I in p variables, and a row at squared distance d:
    // its log density is -(p log(2 pi) + p log v + d) / 2 with the single-precision pi, but -175 from
    // the E-step once d exceeds 175. The floor may raise the value (large v) or lower it (small v).
    struct Case {
        const char* name;
        std::int32_t p;
        double v, d;
        bool floored;
    };
    const Case cases[] = {{"near: no floor", 2, 1.0, 170.0, false},
                          {"far, floor raises", 2, 1.0, 400.0, true},
                          {"far, floor lowers", 30, 0.01, 200.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        t.n = 1;
        t.p = c.p;
        t.x.assign(static_cast<std::size_t>(c.p), 0.0);
        t.x[0] = std::sqrt(c.d * c.v);
        std::vector<double> mu(static_cast<std::size_t>(c.p), 0.0),
            sigma(static_cast<std::size_t>(c.p * c.p), 0.0), prop{1.0};
        for (std::int32_t k = 0; k < c.p; ++k) sigma[static_cast<std::size_t>(k + k * c.p)] = c.v;
        const Prediction r =
            Predict(t, 1, mu, sigma, prop, Options{}.set(MVMIX_IOPT_SCALE, 1).set(MVMIX_IOPT_FLOOR, 1));
        const long double exact = -0.5L * (c.p * std::log(2.0L * 3.1415927410125732L) +
                                           c.p * std::log(static_cast<long double>(c.v)) + c.d);
        EXPECT_NEAR(static_cast<double>(exact), r.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1], 1e-9);
        // By default the log density is the full formula at every distance: no warning, no row
        // counted, the exact log-likelihood reported.
        const Prediction e = Predict(t, 1, mu, sigma, prop, Options{}.set(MVMIX_IOPT_SCALE, 1));
        EXPECT_EQ(e.ier, 0);
        EXPECT_EQ(e.info[MVMIX_INFO_FLOORED - 1], 0);
        EXPECT_NEAR(static_cast<double>(exact), e.logdens[0], 1e-9);
        EXPECT_EQ(e.loglik, e.rinfo[MVMIX_RINFO_EXACT_LOGLIK - 1]);
        if (c.floored) {
            EXPECT_EQ(r.ier, MVMIX_FIT_WARN_FLOOR);
            EXPECT_EQ(r.info[MVMIX_INFO_FLOORED - 1], 1);
            EXPECT_EQ(r.logdens[0], -175.0);
            EXPECT_EQ(r.loglik, -175.0);
        } else {
            EXPECT_EQ(r.ier, 0);
            EXPECT_EQ(r.info[MVMIX_INFO_FLOORED - 1], 0);
            EXPECT_NEAR(static_cast<double>(exact), r.loglik, 1e-9);
        }
    }
}

TEST(FitSearch, TheGridIsTheFitOfEveryCell) {
    const Table t = ReadData("faithful");
    reset_control();
    const std::vector<std::int32_t> gs{1, 2, 3}, ncovs{1, 2, 3, 4};
    const std::int32_t ng = 3, nncov = 4, gmax = 3, seed = 3, threads = 2;
    const Options o;
    std::vector<double> bictab(12, kNaN), lltab(12, kNaN), wt(static_cast<std::size_t>(t.n), 1.0), dof(3, 0.0);
    std::vector<std::int32_t> sttab(12, -7), known(static_cast<std::size_t>(t.n), -1);
    std::int32_t ib = -1, jb = -1;
    Fit best;
    best.g = gmax;
    best.mu.assign(gmax * 2, kNaN);
    best.sigma.assign(gmax * 4, kNaN);
    best.prop.assign(gmax, kNaN);
    best.tau.assign(static_cast<std::size_t>(t.n) * gmax, kNaN);
    best.label.assign(static_cast<std::size_t>(t.n), -7);
    mvselect_(t.x.data(), &t.n, &t.p, gs.data(), &ng, ncovs.data(), &nncov, wt.data(), known.data(), dof.data(),
              &seed, &threads, o.iopt.data(), o.ropt.data(), bictab.data(), lltab.data(), sttab.data(), &ib, &jb,
              best.mu.data(), best.sigma.data(), best.prop.data(), best.tau.data(), best.label.data(),
              &best.loglik, &best.aic, &best.bic, best.info.data(), best.rinfo.data(), &best.ier);
    ASSERT_LE(best.ier, 0);
    Inputs in;
    in.seed = seed;
    in.threads = threads;
    double smallest = 0.0;
    std::int32_t want_i = 0, want_j = 0;
    for (std::int32_t j = 1; j <= nncov; ++j)
        for (std::int32_t i = 1; i <= ng; ++i) {
            SCOPED_TRACE("g " + std::to_string(gs[i - 1]) + ", ncov " + std::to_string(ncovs[j - 1]));
            const Fit cell =
                RunFit(t, gs[static_cast<std::size_t>(i - 1)], ncovs[static_cast<std::size_t>(j - 1)], o, in);
            const std::size_t q = static_cast<std::size_t>((i - 1) + (j - 1) * ng);
            EXPECT_EQ(sttab[q], cell.ier);
            EXPECT_TRUE(SameBits(cell.bic, bictab[q]));
            EXPECT_TRUE(SameBits(cell.loglik, lltab[q]));
            if (cell.ier <= 0 && (want_i == 0 || cell.bic < smallest)) {
                smallest = cell.bic;
                want_i = i;
                want_j = j;
            }
        }
    ASSERT_EQ(ib, want_i);
    ASSERT_EQ(jb, want_j);
    // The chosen model is that cell's fit, laid out for its own g and padded with zeros.
    const std::int32_t g = gs[static_cast<std::size_t>(ib - 1)];
    const Fit cell = RunFit(t, g, ncovs[static_cast<std::size_t>(jb - 1)], o, in);
    Fit got = best;
    got.g = g;
    got.mu.resize(static_cast<std::size_t>(g) * 2);
    got.sigma.resize(static_cast<std::size_t>(g) * 4);
    got.prop.resize(static_cast<std::size_t>(g));
    got.tau.resize(static_cast<std::size_t>(t.n) * g);
    EXPECT_TRUE(SameFit(cell, got));
    for (std::size_t q = static_cast<std::size_t>(g); q < static_cast<std::size_t>(gmax); ++q)
        EXPECT_EQ(best.prop[q], 0.0);
}

}  // namespace
