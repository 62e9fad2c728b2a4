// EM over blocks of rows (mvbestep_, mvbcov_, mvbmeans_, mvbparams_, mvbstop_): a block fit driven
// here as mvmix.h describes it, step by step through the exported routines, against loop_ from the
// same start. One block holding every row gives loop_'s results bit for bit (normal and t
// components, the four structures, weights, the held component, the Aitken rule, failing steps);
// several blocks of uneven sizes (one of them empty) agree with loop_ within a bound derived below,
// and are bit-identical at every thread count. Also: the decisions of mvbstop_ on hand-made
// histories, an empty block, the control slots and the message unit left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/control.hpp"
#include "em/em.hpp"
#include "mvmix.h"
#include "speed/moments_fast.hpp"
#include "support/bits.hpp"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::message_files;
using engine_test::reset_control;
using engine_test::ScopedWorkDir;
using engine_test::slot;
using mvmix_test::SameBits;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Deterministic normal deviates (splitmix64 and the Box-Muller transform): the data only need to
// be the same for both fits of a comparison.
class Deviates {
public:
    explicit Deviates(std::uint64_t seed) : state_(seed) {}
    double uniform() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() {
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t state_;
};

// A data set of three groups in p = 3 variables, its true labels and varied weights.
struct Data {
    int n = 0, p = 3, g = 3;
    std::vector<double> x, wt;
    std::vector<std::int32_t> label;
};

// Rows of group k are centre(k) + scale(k) * (correlated deviates); group 3 lies near the origin,
// so that a held component 1 at N(0, I) has rows to hold. collinear: group 2's third variable is
// exactly the sum of its first two (a singular covariance matrix for that group).
Data make_data(int n, std::uint64_t seed, bool collinear = false) {
    Data d;
    d.n = n;
    d.x.assign(static_cast<std::size_t>(n) * d.p, 0.0);
    d.wt.assign(static_cast<std::size_t>(n), 1.0);
    d.label.assign(static_cast<std::size_t>(n), 1);
    const double centre[3][3] = {{4.0, 4.0, -1.0}, {-3.0, 2.5, 3.0}, {0.0, 0.0, 0.0}};
    const double scale[3] = {1.0, 1.5, 0.8};
    Deviates r(seed);
    for (int j = 0; j < n; ++j) {
        const int k = j % 3;
        const double a = r.normal(), b = r.normal(), c = r.normal();
        const double z[3] = {a, 0.6 * a + 0.8 * b, 0.3 * b + c};
        for (int v = 0; v < 3; ++v) d.x[j + static_cast<std::size_t>(v) * n] = centre[k][v] + scale[k] * z[v];
        if (collinear && k == 1)
            d.x[j + 2 * static_cast<std::size_t>(n)] = d.x[j] + d.x[j + static_cast<std::size_t>(n)];
        d.label[static_cast<std::size_t>(j)] = k + 1;
        d.wt[static_cast<std::size_t>(j)] = 0.25 + 1.75 * r.uniform();
    }
    return d;
}

struct Case {
    std::string name;
    int ncov = 2;
    bool t = false, weights = false, aitken = false;
    int fixnull = 0;
    double tol = 1e-8;
    int limit = 200;
    std::vector<double> dof = {5.0, 8.0, 12.0};
    std::vector<double> reg;  // empty: no floor (loop_); else through the core loop with the floor
    bool collinear = false;
    int floor = -1;  // -1: mvbestep_; 0 or 1: mvbestepx_ with that floor
};

// Parameters of a fit and what it ended with.
struct Result {
    std::vector<double> mu, sigma, sigmainv, dets, prop, tau;
    double loglik = kNaN;
    std::int32_t ier = 0;
    int iterations = 0;
};

// The start: estimates_ from the true grouping with every fifth label moved on, so that EM has work.
Result start_of(const Data& d, const Case& c) {
    Result s;
    const int n = d.n, p = d.p, g = d.g;
    std::vector<std::int32_t> label = d.label;
    for (int j = 0; j < n; j += 5) label[static_cast<std::size_t>(j)] = label[static_cast<std::size_t>(j)] % g + 1;
    s.mu.assign(static_cast<std::size_t>(g) * p, 0.0);
    s.sigma.assign(static_cast<std::size_t>(g) * p * p, 0.0);
    s.sigmainv = s.sigma;
    s.dets.assign(static_cast<std::size_t>(g), 0.0);
    s.prop = s.dets;
    std::int32_t ier = 0, ncov = c.ncov, fixnull = c.fixnull;
    const std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
    estimates_(&n, &p, &g, d.x.data(), label.data(), ones.data(), &ncov, s.mu.data(), s.sigmainv.data(),
               s.sigma.data(), s.dets.data(), s.prop.data(), nullptr, &ier, &fixnull);
    EXPECT_EQ(ier, 0) << c.name;
    return s;
}

std::vector<double> weights_of(const Data& d, const Case& c) {
    return c.weights ? d.wt : std::vector<double>(static_cast<std::size_t>(d.n), 1.0);
}

// loop_ from the start, with the case's control slots.
Result run_loop(const Data& d, const Case& c, const Result& start) {
    reset_control();
    slot(MVMIX_SLOT_T) = c.t ? 1 : 0;
    slot(MVMIX_SLOT_AITKEN) = c.aitken ? -1 : 0;
    slot(MVMIX_SLOT_UNIT) = 22;  // the M-step's notes of a failing case into the working directory's file
    Result r = start;
    std::vector<double> dof = c.dof;
    const std::vector<double> wt = weights_of(d, c);
    r.tau.assign(static_cast<std::size_t>(d.n) * d.g, 0.0);
    std::vector<std::int32_t> label(static_cast<std::size_t>(d.n), 0), known(static_cast<std::size_t>(d.n), -1);
    const double tolrec[4] = {c.tol, static_cast<double>(c.limit), c.tol, static_cast<double>(c.limit)};
    std::int32_t ncov = c.ncov, fixnull = c.fixnull;
    loop_(&d.n, &d.p, &d.g, d.x.data(), r.mu.data(), r.sigmainv.data(), r.sigma.data(), r.dets.data(),
          r.prop.data(), &ncov, &r.ier, &r.loglik, label.data(), wt.data(), r.tau.data(), dof.data(), known.data(),
          tolrec, &fixnull);
    reset_control();
    return r;
}

// The block fit of mvmix.h, steps 1 to 6, over blocks of the given sizes (rows in order).
Result run_blocks(const Data& d, const Case& c, const Result& start, const std::vector<int>& sizes,
                  std::int32_t nthreads = 1) {
    const int p = d.p, g = d.g;
    const std::int32_t kind = c.t ? 1 : 0, aitken = c.aitken ? 1 : 0, ncov = c.ncov, fixnull = c.fixnull;
    const std::vector<double> wt_all = weights_of(d, c);
    struct Block {
        int m = 0;
        std::vector<double> x, wt, tau, uwt;
    };
    std::vector<Block> blocks;
    int first = 0;
    for (int m : sizes) {
        Block b;
        b.m = m;
        b.x.resize(static_cast<std::size_t>(m) * p);
        for (int v = 0; v < p; ++v)
            for (int j = 0; j < m; ++j)
                b.x[j + static_cast<std::size_t>(v) * m] = d.x[first + j + static_cast<std::size_t>(v) * d.n];
        b.wt.assign(wt_all.begin() + first, wt_all.begin() + first + m);
        b.tau.assign(static_cast<std::size_t>(m) * g, 0.0);
        b.uwt.assign(static_cast<std::size_t>(m) * g, 0.0);
        blocks.push_back(std::move(b));
        first += m;
    }
    EXPECT_EQ(first, d.n);

    Result r = start;
    std::vector<double> llhist(1000, kNaN), linf(1000, 0.0), reg(static_cast<std::size_t>(p), 0.0);
    if (!c.reg.empty()) reg = c.reg;
    double ratio = 0.0;
    const std::size_t ns = MVMIX_BLOCK_SUMS(g, p), nc = static_cast<std::size_t>(g) * p * p;
    std::vector<double> sums(ns), total(ns), covs(nc), ctotal(nc);
    for (int it = 1;; ++it) {
        r.iterations = it;
        std::int32_t e_ier = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            Block& k = blocks[b];
            std::int32_t ier = 0;
            if (c.floor < 0)
                mvbestep_(k.x.data(), &k.m, &p, &g, r.mu.data(), r.sigmainv.data(), r.dets.data(), r.prop.data(),
                          c.dof.data(), k.wt.data(), &kind, &nthreads, k.tau.data(), k.uwt.data(), sums.data(),
                          &ier);
            else
                mvbestepx_(k.x.data(), &k.m, &p, &g, r.mu.data(), r.sigmainv.data(), r.dets.data(), r.prop.data(),
                           c.dof.data(), k.wt.data(), &kind, &c.floor, &nthreads, k.tau.data(), k.uwt.data(),
                           sums.data(), &ier);
            if (ier > 0) e_ier = ier;
            for (std::size_t q = 0; q < ns; ++q) total[q] = b == 0 ? sums[q] : total[q] + sums[q];
        }
        if (e_ier > 0) {
            r.ier = e_ier;
            r.loglik = kNaN;
            break;
        }
        llhist[static_cast<std::size_t>(it - 1)] = total[0];
        std::int32_t stop = -1, ier = 0;
        mvbstop_(&it, &c.tol, &c.limit, &aitken, llhist.data(), linf.data(), &ratio, &stop, &r.loglik, &ier);
        EXPECT_EQ(ier, 0);
        if (stop != 0) break;
        mvbmeans_(&p, &g, total.data(), &fixnull, r.mu.data(), r.prop.data(), &ier);
        if (ier > 0) {
            r.ier = ier;
            break;
        }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            Block& k = blocks[b];
            mvbcov_(k.x.data(), &k.m, &p, &g, k.tau.data(), k.uwt.data(), &kind, r.mu.data(), &nthreads,
                    covs.data(), &ier);
            EXPECT_EQ(ier, 0);
            for (std::size_t q = 0; q < nc; ++q) ctotal[q] = b == 0 ? covs[q] : ctotal[q] + covs[q];
        }
        mvbparams_(&p, &g, &ncov, total.data(), ctotal.data(), &fixnull, reg.data(), r.sigma.data(),
                   r.sigmainv.data(), r.dets.data(), &ier);
        if (ier > 0) {
            r.ier = ier;
            break;
        }
    }
    r.tau.assign(static_cast<std::size_t>(d.n) * g, 0.0);
    first = 0;
    for (const Block& k : blocks) {
        for (int i = 0; i < g; ++i)
            for (int j = 0; j < k.m; ++j)
                r.tau[first + j + static_cast<std::size_t>(i) * d.n] =
                    k.tau[j + static_cast<std::size_t>(i) * k.m];
        first += k.m;
    }
    return r;
}

void expect_same(const Result& want, const Result& got, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SameBits(want.mu, got.mu)) << "mu";
    EXPECT_TRUE(SameBits(want.sigma, got.sigma)) << "sigma";
    EXPECT_TRUE(SameBits(want.sigmainv, got.sigmainv)) << "sigmainv";
    EXPECT_TRUE(SameBits(want.dets, got.dets)) << "dets";
    EXPECT_TRUE(SameBits(want.prop, got.prop)) << "prop";
    EXPECT_TRUE(SameBits(want.tau, got.tau)) << "tau";
    EXPECT_TRUE(SameBits(want.loglik, got.loglik)) << "loglik";
    EXPECT_EQ(want.ier > 0 ? want.ier : 0, got.ier > 0 ? got.ier : 0) << "status";
}

std::vector<Case> single_block_cases() {
    std::vector<Case> cs;
    for (int ncov = 1; ncov <= 4; ++ncov) {
        Case c;
        c.name = "normal, structure " + std::to_string(ncov);
        c.ncov = ncov;
        cs.push_back(c);
        c.name = "normal, weights, structure " + std::to_string(ncov);
        c.weights = true;
        cs.push_back(c);
        c.name = "t, weights, structure " + std::to_string(ncov);
        c.t = true;
        cs.push_back(c);
    }
    Case c;
    c.name = "t, a degree of freedom above the ceiling";
    c.t = true;
    c.dof = {4.0, 7.0, 400.0};
    cs.push_back(c);
    for (int ncov : {1, 2, 3, 4}) {
        c = Case{};
        c.name = "held component 1, structure " + std::to_string(ncov);
        c.ncov = ncov;
        c.fixnull = 1;
        cs.push_back(c);
    }
    c = Case{};
    c.name = "Aitken rule";
    c.aitken = true;
    c.tol = 1e-6;
    cs.push_back(c);
    c = Case{};
    c.name = "limit of 1 (one E-step, no M-step)";
    c.limit = 1;
    cs.push_back(c);
    c = Case{};
    c.name = "limit of 12 before convergence";
    c.limit = 12;
    c.weights = true;
    cs.push_back(c);
    c = Case{};
    c.name = "a component on a plane (the inversion fails)";
    c.collinear = true;
    cs.push_back(c);
    return cs;
}

TEST(BlockFit, OneBlockIsLoopBitForBit) {
    const ScopedWorkDir dir;
    for (const Case& c : single_block_cases()) {
        const Data d = make_data(600, 7, c.collinear);
        const Result start = start_of(d, c);
        const Result want = run_loop(d, c, start);
        const Result got = run_blocks(d, c, start, {d.n});
        expect_same(want, got, c.name);
        if (c.collinear) EXPECT_GT(want.ier, 0) << "the case must make the inversion fail";
        if (c.limit == 1) EXPECT_EQ(got.iterations, 1);
    }
}

// The covariance floor goes through the core loop (loop_ has no floor argument), with the same
// floor in every M-step as mvbparams_ adds.
TEST(BlockFit, OneBlockWithTheFloorIsTheLoopWithTheFloor) {
    Case c;
    c.name = "floor";
    c.reg = {0.5, 0.25, 2.0};
    for (int ncov : {1, 2, 3, 4})
        for (int fixnull : {0, 1}) {
            c.ncov = ncov;
            c.fixnull = fixnull;
            const Data d = make_data(300, 11);
            const Result start = start_of(d, c);
            reset_control();
            Result want = start;
            want.tau.assign(static_cast<std::size_t>(d.n) * d.g, 0.0);
            std::vector<std::int32_t> label(static_cast<std::size_t>(d.n));
            std::vector<double> dof = c.dof;
            const std::vector<double> wt(static_cast<std::size_t>(d.n), 1.0);
            const double tolrec[4] = {c.tol, 200.0, c.tol, 200.0};
            mvmix::LoopScratch s;
            s.resize(d.n, d.g, d.p);
            mvmix::LoopArgs a{.n = d.n,
                              .p = d.p,
                              .g = d.g,
                              .ncov = ncov,
                              .x = mvmix::Matrix<const double>(d.x.data(), d.n, d.p),
                              .wt = wt.data(),
                              .known = nullptr,
                              .label = label.data(),
                              .model = {.mu = mvmix::Matrix<double>(want.mu.data(), d.g, d.p),
                                        .sigma = mvmix::Cube<double>(want.sigma.data(), d.g, d.p),
                                        .sigmainv = mvmix::Cube<double>(want.sigmainv.data(), d.g, d.p),
                                        .dets = want.dets.data(),
                                        .prop = want.prop.data(),
                                        .dof = dof.data()},
                              .tau = mvmix::Matrix<double>(want.tau.data(), d.n, d.g),
                              .loglik = &want.loglik,
                              .tolrec = tolrec,
                              .fixnull = fixnull,
                              .reg = c.reg.data()};
            mvmix::SlotChanges changes;
            mvmix::em_loop(a, mvmix::Control::settings(), want.ier, s, changes);
            const Result got = run_blocks(d, c, start, {d.n});
            expect_same(want, got,
                        "floor, structure " + std::to_string(ncov) + ", fixnull " + std::to_string(fixnull));
        }
}

// Several blocks: every combined sum is the sum of the blocks' partial sums, the same terms in
// another association. Reassociating a sum of n terms moves it by at most about n eps times the sum
// of the terms' magnitudes (eps = 2^-53); here n = 600 and the terms of every sum are of one sign
// or of the size of the sum itself, so each sum moves by a relative 600 eps = 7e-14 or less. The
// iterations (15, the same number in both fits) contract such a change near the optimum rather
// than grow it; with a margin of over 1000 for that and for the conditioning of the inverses,
// parameters within 1e-10 of their own scale and the log-likelihood within 1e-10 relative.
// mvbestepx_: with floor 1 the numbers of mvbestep_ (loop_'s), with floor 0 the core loop with the
// exact log densities (the fitting workflow's final EM), bit for bit on one block. Rows far from
// every component (squared distances beyond the floor's 175 at the start) make the two differ
// under normal components.
TEST(BlockFit, OneBlockOfTheExactEStepIsTheWorkflowsLoop) {
    for (bool t : {false, true})
        for (bool weights : {false, true}) {
            Case c;
            c.name = std::string(t ? "t" : "normal") + (weights ? ", weighted" : "");
            c.t = t;
            c.weights = weights;
            Data d = make_data(300, 11);
            const Result start = start_of(d, c);
            for (int j = 0; j < d.n; j += 50)
                for (int v = 0; v < d.p; ++v) d.x[j + static_cast<std::size_t>(v) * d.n] += 40.0;
            c.floor = 1;
            const Result floored = run_blocks(d, c, start, {d.n});
            expect_same(run_loop(d, c, start), floored, c.name + ", floor 1 against loop_");
            c.floor = 0;
            const Result exact = run_blocks(d, c, start, {d.n});
            reset_control();
            slot(MVMIX_SLOT_T) = t ? 1 : 0;
            Result want = start;
            want.tau.assign(static_cast<std::size_t>(d.n) * d.g, 0.0);
            std::vector<std::int32_t> label(static_cast<std::size_t>(d.n));
            std::vector<double> dof = c.dof;
            const std::vector<double> wt = weights_of(d, c);
            const double tolrec[4] = {c.tol, static_cast<double>(c.limit), c.tol, static_cast<double>(c.limit)};
            mvmix::LoopScratch s;
            s.resize(d.n, d.g, d.p);
            const mvmix::LoopArgs a{.n = d.n,
                                    .p = d.p,
                                    .g = d.g,
                                    .ncov = c.ncov,
                                    .x = mvmix::Matrix<const double>(d.x.data(), d.n, d.p),
                                    .wt = wt.data(),
                                    .known = nullptr,
                                    .label = label.data(),
                                    .model = {.mu = mvmix::Matrix<double>(want.mu.data(), d.g, d.p),
                                              .sigma = mvmix::Cube<double>(want.sigma.data(), d.g, d.p),
                                              .sigmainv = mvmix::Cube<double>(want.sigmainv.data(), d.g, d.p),
                                              .dets = want.dets.data(),
                                              .prop = want.prop.data(),
                                              .dof = dof.data()},
                                    .tau = mvmix::Matrix<double>(want.tau.data(), d.n, d.g),
                                    .loglik = &want.loglik,
                                    .tolrec = tolrec,
                                    .fixnull = 0,
                                    .reg = nullptr,
                                    .estep_mode = mvmix::EStepMode::exact};
            mvmix::SlotChanges changes;
            mvmix::em_loop(a, mvmix::Control::settings(), want.ier, s, changes);
            reset_control();
            expect_same(want, exact, c.name + ", floor 0 against the exact loop");
            // The floor acts on normal densities only (a t density decays as a power of the distance).
            if (!t)
                EXPECT_FALSE(SameBits(floored.loglik, exact.loglik)) << c.name << ": the floor changed nothing";
        }
    // Any other floor is refused, with nothing written.
    const Data d = make_data(30, 3);
    const Case c;
    const Result start = start_of(d, c);
    std::vector<double> tau(static_cast<std::size_t>(d.n) * d.g, -7.0), uwt = tau,
                                                                        sums(MVMIX_BLOCK_SUMS(d.g, d.p), -7.0);
    const std::int32_t kind = 0, threads = 1;
    for (std::int32_t floor : {-1, 2}) {
        std::int32_t ier = 0;
        mvbestepx_(d.x.data(), &d.n, &d.p, &d.g, start.mu.data(), start.sigmainv.data(), start.dets.data(),
                   start.prop.data(), c.dof.data(), d.wt.data(), &kind, &floor, &threads, tau.data(), uwt.data(),
                   sums.data(), &ier);
        EXPECT_EQ(ier, MVMIX_ERR_ARGUMENT) << floor;
        for (double v : sums) EXPECT_EQ(v, -7.0) << floor;
    }
}

TEST(BlockFit, ManyBlocksAgreeWithTheLoopToRounding) {
    const ScopedWorkDir dir;
    const std::vector<int> sizes = {1, 0, 97, 250, 252};
    for (Case c : single_block_cases()) {
        if (c.collinear || c.limit == 1) continue;
        c.limit = 15;
        c.tol = 1e-300;  // the relative-change rule cannot stop either fit before its limit
        c.aitken = false;
        const Data d = make_data(600, 7);
        const Result start = start_of(d, c);
        const Result want = run_loop(d, c, start);
        const Result got = run_blocks(d, c, start, sizes);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(got.iterations, 15);
        EXPECT_EQ(got.ier, 0);
        auto close = [](const std::vector<double>& a, const std::vector<double>& b, const char* what) {
            ASSERT_EQ(a.size(), b.size());
            double scale = 0.0;
            for (double v : a) scale = std::max(scale, std::fabs(v));
            for (std::size_t q = 0; q < a.size(); ++q)
                EXPECT_LE(std::fabs(a[q] - b[q]), 1e-10 * scale) << what << " element " << q + 1;
        };
        close(want.mu, got.mu, "mu");
        close(want.sigma, got.sigma, "sigma");
        close(want.sigmainv, got.sigmainv, "sigmainv");
        close(want.prop, got.prop, "prop");
        close(want.tau, got.tau, "tau");
        EXPECT_LE(std::fabs(want.loglik - got.loglik), 1e-10 * std::fabs(want.loglik));
        // Not by chance the same: the association differs, so some bits do.
        EXPECT_FALSE(SameBits(want.mu, got.mu) && SameBits(want.sigma, got.sigma))
            << "no rounding difference at all";
    }
}

// The blocks' results do not depend on the threads each routine uses; the splits are forced on
// these small blocks.
TEST(BlockFit, SameBitsAtEveryThreadCount) {
    mvmix::MomentSplit split;
    split.thread_rows = 1;
    split.chunk_rows = 64;
    split.estep_blocks = 1;
    mvmix::set_moment_split(split);
    const std::vector<int> sizes = {700, 0, 1100, 200};
    for (Case c : single_block_cases()) {
        if (c.collinear) continue;
        c.limit = std::min(c.limit, 10);
        const Data d = make_data(2000, 3);
        const Result start = start_of(d, c);
        const Result one = run_blocks(d, c, start, sizes, 1);
        for (std::int32_t threads : {2, 5}) expect_same(one, run_blocks(d, c, start, sizes, threads), c.name);
    }
    mvmix::set_moment_split(mvmix::MomentSplit{});
}

// mvbstop_ on histories built so that each rule's arithmetic is exact: ll(k) = -1000 - 512 2^-k.
TEST(BlockFit, StoppingDecisions) {
    auto ll = [](int k) { return -1000.0 - 512.0 * std::ldexp(1.0, -k); };
    struct Run {
        const char* name;
        std::int32_t aitken, limit;
        double tol;
        int want_iter;
        std::int32_t want_stop;
    };
    // Without the Aitken rule the stop is at the first k > 10 with |ll(k) - ll(k-10)| <=
    // |tol ll(k-10)|, found below by that arithmetic. With it, ratio = d2 / d3 = 1/2 and
    // linf(k) = ll(k-1) + d2 / (1 - 1/2) = -1000 exactly from k = 11; up to k = 20 it is compared
    // with linf(k-10) = 0 (never formed), at k = 21 with linf(11) = -1000 (equal) while above
    // ll(21): an Aitken stop at 21, returning -1000 (and -1000 is also what an end at 11..20
    // would return).
    const Run runs[] = {{"limit 5", 0, 5, 1e-8, 5, 1},
                        {"relative change", 0, 1000, std::ldexp(1.0, -20), 0, 2},
                        {"Aitken", 1, 1000, 1e-8, 21, 3},
                        {"limit before the rules at 11", 1, 11, 1e-8, 11, 1}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        int want_iter = run.want_iter;
        if (want_iter == 0) {
            // Independent arithmetic of the relative rule.
            for (int k = 11; k <= 1000 && want_iter == 0; ++k)
                if (std::fabs(ll(k) - ll(k - 10)) <= std::fabs(run.tol * ll(k - 10))) want_iter = k;
            ASSERT_GT(want_iter, 20);
        }
        std::vector<double> llhist(1000, kNaN), linf(1000, 0.0);
        double ratio = 0.0, loglik = kNaN;
        std::int32_t stop = -1, ier = 0;
        int it = 1;
        for (;; ++it) {
            llhist[static_cast<std::size_t>(it - 1)] = ll(it);
            mvbstop_(&it, &run.tol, &run.limit, &run.aitken, llhist.data(), linf.data(), &ratio, &stop, &loglik,
                     &ier);
            ASSERT_EQ(ier, 0);
            if (stop != 0 || it == 1000) break;
            const double want = run.aitken == 1 && it >= 11 ? -1000.0 : ll(it);
            EXPECT_TRUE(SameBits(want, loglik)) << "iteration " << it;
        }
        EXPECT_EQ(it, want_iter);
        EXPECT_EQ(stop, run.want_stop);
        if (run.want_stop == 3) {
            EXPECT_EQ(ratio, 0.5);
            EXPECT_TRUE(SameBits(-1000.0, loglik));
            EXPECT_TRUE(SameBits(-1000.0, llhist[20]));
        } else {
            EXPECT_TRUE(SameBits(ll(it), loglik));
        }
    }
}

// A block without rows adds nothing: its sums are +0 (and a block of one row is a block like any).
TEST(BlockFit, EmptyBlockHasZeroSums) {
    const Data d = make_data(30, 5);
    Case c;
    const Result s = start_of(d, c);
    const int m = 0;
    const std::int32_t kind = 0, threads = 1;
    std::vector<double> sums(MVMIX_BLOCK_SUMS(3, 3), kNaN), covs(27, kNaN);
    std::int32_t ier = -7;
    mvbestep_(nullptr, &m, &d.p, &d.g, s.mu.data(), s.sigmainv.data(), s.dets.data(), s.prop.data(), nullptr,
              nullptr, &kind, &threads, nullptr, nullptr, sums.data(), &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(SameBits(std::vector<double>(sums.size(), 0.0), sums));
    mvbcov_(nullptr, &m, &d.p, &d.g, nullptr, nullptr, &kind, s.mu.data(), &threads, covs.data(), &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_TRUE(SameBits(std::vector<double>(covs.size(), 0.0), covs));
}

// The routines read the control block only through their arguments: the caller's slots neither
// change their results nor are changed by them; and mvbparams_ writes no message where mstep_ would.
TEST(BlockFit, ControlSlotsAndMessageUnitLeftAlone) {
    const ScopedWorkDir dir;
    Case c;
    c.name = "slots";
    c.t = true;
    c.collinear = true;
    const Data d = make_data(300, 9, true);
    const Result start = start_of(d, c);
    reset_control();
    const Result clean = run_blocks(d, c, start, {100, 200});
    ASSERT_GT(clean.ier, 0) << "the collinear group must make the inversion fail";
    slot(MVMIX_SLOT_T) = 0;
    slot(MVMIX_SLOT_DENSITIES) = 1;
    slot(MVMIX_SLOT_PARTIAL) = 3;
    slot(MVMIX_SLOT_AITKEN) = -1;
    slot(MVMIX_SLOT_UNIT) = 22;
    const Result busy = run_blocks(d, c, start, {100, 200});
    expect_same(clean, busy, "with the caller's slots set");
    EXPECT_EQ(slot(MVMIX_SLOT_T), 0);
    EXPECT_EQ(slot(MVMIX_SLOT_DENSITIES), 1);
    EXPECT_EQ(slot(MVMIX_SLOT_PARTIAL), 3);
    EXPECT_EQ(slot(MVMIX_SLOT_AITKEN), -1);
    EXPECT_TRUE(message_files().empty()) << "a message file was written";
    reset_control();
}

}  // namespace
