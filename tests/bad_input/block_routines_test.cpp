// Bad input to the routines of the EM over blocks of rows: every refusal sets ier = 1 and writes
// nothing else (no array, no control slot, no message); a zero determinant (5) and a component
// without weight (22) write only what mvmix.h says. The caller's arrays are at the extents of a
// valid call, so any write shows.
#include <functional>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// A valid block of 6 rows, 2 variables, 2 components and every array of the five routines.
struct BlockArgs {
    // Scalars are fields because the routines take them by address; a test changes one after
    // construction and the next wrapper call passes the new value. The arrays keep the extents of
    // these starting sizes, so raising a size without replacing the arrays is sound only when the
    // call is refused.
    std::int32_t m = 6, p = 2, g = 2, kind = 0, threads = 1, ncov = 2, fixnull = 0;
    std::int32_t iter = 1, limit = 100, aitken = 0, stop = -5;
    double tol = 1e-8, ratio = 0.0, loglik = 1.0;
    // Sized for 6 rows, 2 variables and 2 components: x, tau and uwt hold 12 values, mu holds 4,
    // and sigmainv, covs and sigma hold 8 (2 components of 2 by 2). An access past such an extent
    // is outside the valid call.
    Exact<double> x, mu, sigmainv, dets, prop, dof, wt, tau, uwt, sums, covs, reg, sigma, llhist, linf;
    Exact<double> hx, hsums, hsigma, hmu, hprop;  // mvbholes_ and mvbholesparams_
    Exact<std::int32_t> where;
    // None of the statuses the tests compare for equality is -7, so a routine that returns without
    // setting ier fails those checks.
    std::int32_t ier = -7;
    // Arrays a routine reads get usable values here, so a wrapper can be called on a fresh object
    // without running the other routines first. Fills such as -5.0 in llhist and -4 in where also
    // make an unwanted write easy to tell apart.
    BlockArgs()
        : x(Problem(6, 2, 2).x), mu(Problem(6, 2, 2).mu), sigmainv(Problem(6, 2, 2).sigmainv),
          dets(Problem(6, 2, 2).dets), prop(Problem(6, 2, 2).prop), dof(Exact<double>::Filled(2, 5.0)),
          wt(Exact<double>::Filled(6, 1.0)), tau(12), uwt(12),
          sums(Exact<double>::Filled(MVMIX_BLOCK_SUMS(2, 2), 1.0)), covs(Exact<double>::Filled(8, 0.0)),
          reg(Exact<double>::Filled(2, 0.0)), sigma(8), llhist(Exact<double>::Filled(1000, -5.0)),
          linf(Exact<double>::Filled(1000, 0.0)), hx(Problem(6, 2, 2).x),
          hsums(Exact<double>::Filled(MVMIX_BLOCK_HOLES_SUMS(2, 2), 1.0)), hsigma(Exact<double>::Filled(8, 0.0)),
          hmu(4), hprop(2), where(Exact<std::int32_t>::Filled(3, -4)) {
        // Component comes first in the index, then row and column: these four ones turn the zero
        // fill into an identity matrix for each of the two components.
        hsigma[at3(1, 1, 1, 2, 2)] = hsigma[at3(2, 1, 1, 2, 2)] = 1.0;
        hsigma[at3(1, 2, 2, 2, 2)] = hsigma[at3(2, 2, 2, 2, 2)] = 1.0;
        // hx starts as the same block as x, so this one entry, row 2 of the first variable, is
        // what sets the data of the holes routines apart from that of the others.
        hx[at2(2, 1, 6)] = kNaN;  // a hole
        // Identity again, for mvbparams_: the zero fill alone would give matrices with determinant
        // 0 instead of 1, and the valid call could not serve as a baseline.
        covs[at3(1, 1, 1, 2, 2)] = covs[at3(2, 1, 1, 2, 2)] = 1.0;
        covs[at3(1, 2, 2, 2, 2)] = covs[at3(2, 2, 2, 2, 2)] = 1.0;
    }
    // Call this after the bad value is planted and before the routine runs, or the planted value
    // itself would count as a change. ier is left out because a refusal has to write it; the sizes
    // and other input scalars are not watched either.
    Watch WatchAll() const {
        Watch w;
        w.add("x", x).add("mu", mu).add("sigmainv", sigmainv).add("dets", dets).add("prop", prop).add("dof", dof);
        w.add("wt", wt).add("tau", tau).add("uwt", uwt).add("sums", sums).add("covs", covs).add("reg", reg);
        w.add("sigma", sigma).add("llhist", llhist).add("linf", linf);
        w.add("hx", hx)
            .add("hsums", hsums)
            .add("hsigma", hsigma)
            .add("hmu", hmu)
            .add("hprop", hprop)
            .add("where", where);
        w.scalar("ratio", ratio).scalar("loglik", loglik).scalar("stop", stop);
        // The control slots are global, not part of this object, so they are added by hand to
        // catch a refusal that touches them.
        w.add("store2_", store2_, 44);
        return w;
    }
    void EStep() {
        mvbestep_(x.data(), &m, &p, &g, mu.data(), sigmainv.data(), dets.data(), prop.data(), dof.data(),
                  wt.data(), &kind, &threads, tau.data(), uwt.data(), sums.data(), &ier);
    }
    // Takes the tau and uwt that EStep writes, but no test here runs the two in sequence: the
    // input is whatever the constructor left there.
    void Cov() {
        mvbcov_(x.data(), &m, &p, &g, tau.data(), uwt.data(), &kind, mu.data(), &threads, covs.data(), &ier);
    }
    // Writes mu and prop in place, and these are inputs of EStep and Holes, so a later call on the
    // same object sees the new values.
    void Means() { mvbmeans_(&p, &g, sums.data(), &fixnull, mu.data(), prop.data(), &ier); }
    // Reads sums and covs, then writes sigma, sigmainv and dets; the last two are what EStep
    // reads.
    void Params() {
        mvbparams_(&p, &g, &ncov, sums.data(), covs.data(), &fixnull, reg.data(), sigma.data(), sigmainv.data(),
                   dets.data(), &ier);
    }
    // Works on hx and hsigma, so the hole stays away from the routines that read x. It takes the
    // covariances themselves where EStep takes inverses and determinants.
    void Holes() {
        mvbholes_(hx.data(), &m, &p, &g, &ncov, mu.data(), hsigma.data(), prop.data(), wt.data(), &kind,
                  hsums.data(), where.data(), &ier);
    }
    // Uses the sums that Holes leaves in hsums. The old means go in through mu and the new ones
    // come out in hmu, since the two may not share storage; hsigma is overwritten with the result.
    void HolesParams() {
        mvbholesparams_(&p, &g, &ncov, hsums.data(), mu.data(), reg.data(), hmu.data(), hsigma.data(),
                        hprop.data(), &ier);
    }
    // With iter at 1 the current log-likelihood is llhist[0], which is why the non-finite cases
    // plant their value there.
    void Stop() {
        mvbstop_(&iter, &tol, &limit, &aitken, llhist.data(), linf.data(), &ratio, &stop, &loglik, &ier);
    }
};

// One row of the table: a change to an otherwise valid set of arguments and the wrapper to call
// afterwards. Keeping the rest valid ties the refusal to that change.
struct Refusal {
    const char* name;
    std::function<void(BlockArgs&)> bad;
    void (BlockArgs::*call)();
};

TEST(BlockRoutines, RefusalsWriteNothing) {
    // The cases beyond memory set two sizes to the largest 32-bit integer. Their product, about
    // 4.6e18, still fits 64 bits, but times 8 bytes per double it does not, so the size check has
    // to survive overflow and come before any array is touched, the arrays being small.
    const Refusal cases[] = {
        {"mvbestep_ m below 0", [](BlockArgs& a) { a.m = -1; }, &BlockArgs::EStep},
        {"mvbestep_ p of 0", [](BlockArgs& a) { a.p = 0; }, &BlockArgs::EStep},
        {"mvbestep_ g of 0", [](BlockArgs& a) { a.g = 0; }, &BlockArgs::EStep},
        {"mvbestep_ kind 2", [](BlockArgs& a) { a.kind = 2; }, &BlockArgs::EStep},
        {"mvbestep_ kind -1", [](BlockArgs& a) { a.kind = -1; }, &BlockArgs::EStep},
        {"mvbestep_ sizes beyond memory", [](BlockArgs& a) { a.m = a.g = kIntMax; }, &BlockArgs::EStep},
        {"mvbcov_ m below 0", [](BlockArgs& a) { a.m = kIntMin; }, &BlockArgs::Cov},
        {"mvbcov_ p of 0", [](BlockArgs& a) { a.p = 0; }, &BlockArgs::Cov},
        {"mvbcov_ g below 0", [](BlockArgs& a) { a.g = -3; }, &BlockArgs::Cov},
        {"mvbcov_ kind 3", [](BlockArgs& a) { a.kind = 3; }, &BlockArgs::Cov},
        {"mvbcov_ sizes beyond memory", [](BlockArgs& a) { a.g = a.p = kIntMax; }, &BlockArgs::Cov},
        {"mvbmeans_ p of 0", [](BlockArgs& a) { a.p = 0; }, &BlockArgs::Means},
        {"mvbmeans_ g of 0", [](BlockArgs& a) { a.g = 0; }, &BlockArgs::Means},
        {"mvbparams_ ncov 0", [](BlockArgs& a) { a.ncov = 0; }, &BlockArgs::Params},
        {"mvbparams_ ncov 17", [](BlockArgs& a) { a.ncov = 17; }, &BlockArgs::Params},
        {"mvbparams_ ncov 15 on two variables", [](BlockArgs& a) { a.ncov = 15; }, &BlockArgs::Params},
        {"mvbparams_ ncov 13 with a held component",
         [](BlockArgs& a) {
             // Two fields change because the refusal is about the pair: this ncov together with a
             // held component.
             a.ncov = 13;
             a.fixnull = 1;
         },
         &BlockArgs::Params},
        {"mvbparams_ p of 0", [](BlockArgs& a) { a.p = 0; }, &BlockArgs::Params},
        {"mvbparams_ g of 0", [](BlockArgs& a) { a.g = 0; }, &BlockArgs::Params},
        {"mvbparams_ negative floor", [](BlockArgs& a) { a.reg[1] = -0.5; }, &BlockArgs::Params},
        {"mvbparams_ NaN floor", [](BlockArgs& a) { a.reg[0] = kNaN; }, &BlockArgs::Params},
        {"mvbparams_ infinite floor", [](BlockArgs& a) { a.reg[1] = kInf; }, &BlockArgs::Params},
        {"mvbparams_ sizes beyond memory", [](BlockArgs& a) { a.g = a.p = kIntMax; }, &BlockArgs::Params},
        {"mvbstop_ iter 0", [](BlockArgs& a) { a.iter = 0; }, &BlockArgs::Stop},
        {"mvbstop_ iter 1001", [](BlockArgs& a) { a.iter = 1001; }, &BlockArgs::Stop},
        {"mvbstop_ aitken 2", [](BlockArgs& a) { a.aitken = 2; }, &BlockArgs::Stop},
        {"mvbstop_ aitken -1", [](BlockArgs& a) { a.aitken = -1; }, &BlockArgs::Stop},
        {"mvbmeans_ fixnull 2", [](BlockArgs& a) { a.fixnull = 2; }, &BlockArgs::Means},
        {"mvbmeans_ fixnull -1", [](BlockArgs& a) { a.fixnull = -1; }, &BlockArgs::Means},
        {"mvbparams_ fixnull 2", [](BlockArgs& a) { a.fixnull = 2; }, &BlockArgs::Params},
        {"mvbparams_ fixnull INT_MIN", [](BlockArgs& a) { a.fixnull = kIntMin; }, &BlockArgs::Params},
        {"mvbholes_ m below 0", [](BlockArgs& a) { a.m = -1; }, &BlockArgs::Holes},
        {"mvbholes_ p of 0", [](BlockArgs& a) { a.p = 0; }, &BlockArgs::Holes},
        {"mvbholes_ g of 0", [](BlockArgs& a) { a.g = 0; }, &BlockArgs::Holes},
        {"mvbholes_ ncov 0", [](BlockArgs& a) { a.ncov = 0; }, &BlockArgs::Holes},
        {"mvbholes_ ncov 17", [](BlockArgs& a) { a.ncov = 17; }, &BlockArgs::Holes},
        {"mvbholes_ ncov 15 (one variable's) on several", [](BlockArgs& a) { a.ncov = 15; }, &BlockArgs::Holes},
        {"mvbholes_ kind 2", [](BlockArgs& a) { a.kind = 2; }, &BlockArgs::Holes},
        {"mvbholes_ sizes beyond memory", [](BlockArgs& a) { a.m = a.p = kIntMax; }, &BlockArgs::Holes},
        {"mvbholes_ components beyond memory", [](BlockArgs& a) { a.g = a.p = kIntMax; }, &BlockArgs::Holes},
        {"mvbholesparams_ p of 0", [](BlockArgs& a) { a.p = 0; }, &BlockArgs::HolesParams},
        {"mvbholesparams_ g of 0", [](BlockArgs& a) { a.g = kIntMin; }, &BlockArgs::HolesParams},
        {"mvbholesparams_ ncov 17", [](BlockArgs& a) { a.ncov = 17; }, &BlockArgs::HolesParams},
        {"mvbholesparams_ ncov 16 (one variable's) on several", [](BlockArgs& a) { a.ncov = 16; },
         &BlockArgs::HolesParams},
        {"mvbholesparams_ negative floor", [](BlockArgs& a) { a.reg[0] = -1e-300; }, &BlockArgs::HolesParams},
        {"mvbholesparams_ NaN floor", [](BlockArgs& a) { a.reg[1] = kNaN; }, &BlockArgs::HolesParams},
        {"mvbholesparams_ sizes beyond memory", [](BlockArgs& a) { a.g = a.p = kIntMax; },
         &BlockArgs::HolesParams},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        reset_control();
        const ScopedWorkDir dir;
        // A message would go to Fortran unit 22 and show up as the file fort.22, looked for below.
        // The slot is set before the snapshot, so the setting does not count as a write.
        slot(MVMIX_SLOT_UNIT) = 22;
        BlockArgs a;
        // Order matters: plant the bad value, take the snapshot, then call.
        c.bad(a);
        const Watch w = a.WatchAll();
        (a.*c.call)();
        EXPECT_EQ(a.ier, 1);
        EXPECT_TRUE(w.Unchanged());
        EXPECT_FALSE(std::filesystem::exists("fort.22"));
    }
    // Clears the unit set in the loop so that it does not carry over into later tests.
    reset_control();
}

// Outputs that share storage with an input or with another output: refused with status 1 before
// anything is written (an output written while an input is still read would change the numbers).
TEST(BlockRoutines, SharedStorageIsRefused) {
    // Holds the whole call rather than a wrapper, because the wrappers pass a separate array for
    // each argument and cannot express an overlap.
    struct Case {
        const char* name;
        std::function<void(BlockArgs&)> call;
    };
    // One buffer large enough for any of the arrays, passed as two of them.
    const Case cases[] = {
        {"mvbestep_ tau over x",
         [](BlockArgs& a) {
             // Full overlap: tau and x both take 12 doubles here.
             mvbestep_(a.x.data(), &a.m, &a.p, &a.g, a.mu.data(), a.sigmainv.data(), a.dets.data(), a.prop.data(),
                       a.dof.data(), a.wt.data(), &a.kind, &a.threads, a.x.data(), a.uwt.data(), a.sums.data(),
                       &a.ier);
         }},
        {"mvbestep_ sums over tau, one element in",
         [](BlockArgs& a) {
             // Smallest overlap: tau has 12 elements and sums starts at the last one, index 11.
             // The rest of sums would run past the buffer, so the refusal must come before the
             // first write.
             mvbestep_(a.x.data(), &a.m, &a.p, &a.g, a.mu.data(), a.sigmainv.data(), a.dets.data(), a.prop.data(),
                       a.dof.data(), a.wt.data(), &a.kind, &a.threads, a.tau.data(), a.uwt.data(),
                       a.tau.data() + 11, &a.ier);
         }},
        {"mvbestep_ t: uwt over wt",
         [](BlockArgs& a) {
             // Kind 1 selects t components, so the overlap of uwt with the input weights is tried
             // on that path.
             a.kind = 1;
             mvbestep_(a.x.data(), &a.m, &a.p, &a.g, a.mu.data(), a.sigmainv.data(), a.dets.data(), a.prop.data(),
                       a.dof.data(), a.wt.data(), &a.kind, &a.threads, a.tau.data(), a.wt.data(), a.sums.data(),
                       &a.ier);
         }},
        {"mvbcov_ covs over mu",
         [](BlockArgs& a) {
             // covs stands in the place of the means as well as in its own, so the output would
             // overwrite an input still being read.
             mvbcov_(a.x.data(), &a.m, &a.p, &a.g, a.tau.data(), a.uwt.data(), &a.kind, a.covs.data(), &a.threads,
                     a.covs.data(), &a.ier);
         }},
        {"mvbmeans_ mu over sums",
         [](BlockArgs& a) {
             // Offset 6 is 2 + 2 * 2: it skips the two leading entries and the two weight sums per
             // component, landing on the part the means are computed from.
             mvbmeans_(&a.p, &a.g, a.sums.data(), &a.fixnull, a.sums.data() + 6, a.prop.data(), &a.ier);
         }},
        {"mvbmeans_ prop over mu",
         [](BlockArgs& a) {
             // Two outputs that meet in one element: mu has 4 values and prop starts at the last.
             mvbmeans_(&a.p, &a.g, a.sums.data(), &a.fixnull, a.mu.data(), a.mu.data() + 3, &a.ier);
         }},
        {"mvbparams_ sigma over covs",
         [](BlockArgs& a) {
             mvbparams_(&a.p, &a.g, &a.ncov, a.sums.data(), a.covs.data(), &a.fixnull, a.reg.data(), a.covs.data(),
                        a.sigmainv.data(), a.dets.data(), &a.ier);
         }},
        {"mvbparams_ dets inside sigmainv",
         [](BlockArgs& a) {
             // Both are outputs; dets would take elements 4 and 5 of the 8 in sigmainv, a overlap
             // strictly inside the array.
             mvbparams_(&a.p, &a.g, &a.ncov, a.sums.data(), a.covs.data(), &a.fixnull, a.reg.data(),
                        a.sigma.data(), a.sigmainv.data(), a.sigmainv.data() + 4, &a.ier);
         }},
        {"mvbholes_ sums over x",
         [](BlockArgs& a) {
             mvbholes_(a.hx.data(), &a.m, &a.p, &a.g, &a.ncov, a.mu.data(), a.hsigma.data(), a.prop.data(),
                       a.wt.data(), &a.kind, a.hx.data(), a.where.data(), &a.ier);
         }},
        {"mvbholes_ sums over sigma, last element",
         [](BlockArgs& a) {
             // sums starts at the last of the 8 covariance entries, so a check that compares start
             // addresses alone would miss it.
             mvbholes_(a.hx.data(), &a.m, &a.p, &a.g, &a.ncov, a.mu.data(), a.hsigma.data(), a.prop.data(),
                       a.wt.data(), &a.kind, a.hsigma.data() + 7, a.where.data(), &a.ier);
         }},
        {"mvbholes_ where inside sums",
         [](BlockArgs& a) {
             // The types differ, so the overlap has to be judged in bytes: three 32-bit integers
             // from element 3 cover bytes 24 to 35 of sums, which is element 3 and half of element
             // 4.
             mvbholes_(a.hx.data(), &a.m, &a.p, &a.g, &a.ncov, a.mu.data(), a.hsigma.data(), a.prop.data(),
                       a.wt.data(), &a.kind, a.hsums.data(), reinterpret_cast<std::int32_t*>(a.hsums.data() + 3),
                       &a.ier);
         }},
        {"mvbholes_ sums over wt",
         [](BlockArgs& a) {
             mvbholes_(a.hx.data(), &a.m, &a.p, &a.g, &a.ncov, a.mu.data(), a.hsigma.data(), a.prop.data(),
                       a.wt.data(), &a.kind, a.wt.data() + 5, a.where.data(), &a.ier);
         }},
        {"mvbholesparams_ mu over mu0",
         [](BlockArgs& a) {
             // Updating the means in place is refused: the old means are still an input when the
             // new ones are written.
             mvbholesparams_(&a.p, &a.g, &a.ncov, a.hsums.data(), a.mu.data(), a.reg.data(), a.mu.data(),
                             a.hsigma.data(), a.hprop.data(), &a.ier);
         }},
        {"mvbholesparams_ sigma over sums",
         [](BlockArgs& a) {
             mvbholesparams_(&a.p, &a.g, &a.ncov, a.hsums.data(), a.mu.data(), a.reg.data(), a.hmu.data(),
                             a.hsums.data() + 10, a.hprop.data(), &a.ier);
         }},
        {"mvbholesparams_ prop inside sigma",
         [](BlockArgs& a) {
             // prop fits exactly into the last two of the 8 elements of sigma, so nothing runs
             // past the end and the overlap alone is the reason to refuse.
             mvbholesparams_(&a.p, &a.g, &a.ncov, a.hsums.data(), a.mu.data(), a.reg.data(), a.hmu.data(),
                             a.hsigma.data(), a.hsigma.data() + 6, &a.ier);
         }},
        {"mvbstop_ linf over llhist",
         [](BlockArgs& a) {
             // Each history has 1000 entries, so these share 500 of them. iter is 1, which shows
             // that the refusal goes by the full extents and not by the entries this iteration
             // uses.
             mvbstop_(&a.iter, &a.tol, &a.limit, &a.aitken, a.llhist.data(), a.llhist.data() + 500, &a.ratio,
                      &a.stop, &a.loglik, &a.ier);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_control();
        BlockArgs a;
        const Watch w = a.WatchAll();
        c.call(a);
        EXPECT_EQ(a.ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
    // Inputs may share storage: x and mu from one buffer, the call runs.
    BlockArgs a;
    // With one variable x needs 6 values and mu needs 2, so one buffer of 6 serves both. Status 0
    // shows that the overlap check leaves pairs of inputs alone.
    a.p = 1;
    Exact<double> both = Exact<double>::Filled(6, 1.5);
    mvbestep_(both.data(), &a.m, &a.p, &a.g, both.data(), a.sigmainv.data(), a.dets.data(), a.prop.data(),
              a.dof.data(), a.wt.data(), &a.kind, &a.threads, a.tau.data(), a.uwt.data(), a.sums.data(), &a.ier);
    EXPECT_EQ(a.ier, 0);
}

// t components with holes: mvbholes_ refuses them with status 112 (MVMIX_FIT_MISSING_T) and writes
// nothing else; the valid call runs on the same arrays.
TEST(BlockRoutines, HolesRefuseTComponents) {
    reset_control();
    BlockArgs a;
    a.kind = 1;
    // Taken while kind is 1 and compared before the valid call below, which does write to hsums.
    const Watch w = a.WatchAll();
    a.Holes();
    EXPECT_EQ(a.ier, MVMIX_FIT_MISSING_T);
    EXPECT_TRUE(w.Unchanged());
    a.kind = 0;
    a.Holes();
    EXPECT_EQ(a.ier, 0);
    // Six rows of weight 1 add up to 6, so the row with the hole is counted too.
    EXPECT_EQ(a.hsums[1], 6.0);  // the weights
    // Has to follow the successful Holes call, whose hsums it turns into parameters.
    a.HolesParams();
    EXPECT_EQ(a.ier, 0);
    reset_control();
}

// Results that are not numbers: status 6 (MVMIX_ERR_NOT_FINITE), with the values as computed.
TEST(BlockRoutines, NonFiniteResultsAreReported) {
    struct Case {
        const char* name;
        std::function<void(BlockArgs&)> bad;
        void (BlockArgs::*call)();
    };
    // Each value reaches the result by arithmetic: 1e200 squared is beyond the double range of
    // about 1.8e308, and a total weight of 0 makes the proportion 1.0 / 0.0, which is infinite.
    // The arrays are not compared, since this status leaves the computed values in place.
    const Case cases[] = {
        {"mvbestep_ x infinite", [](BlockArgs& a) { a.x[3] = kInf; }, &BlockArgs::EStep},
        {"mvbestep_ x NaN", [](BlockArgs& a) { a.x[7] = kNaN; }, &BlockArgs::EStep},
        {"mvbestep_ weight NaN", [](BlockArgs& a) { a.wt[1] = kNaN; }, &BlockArgs::EStep},
        {"mvbestep_ t, x infinite",
         [](BlockArgs& a) {
             a.kind = 1;
             a.x[3] = kInf;
         },
         &BlockArgs::EStep},
        {"mvbcov_ mean infinite", [](BlockArgs& a) { a.mu[0] = kInf; }, &BlockArgs::Cov},
        {"mvbcov_ x NaN", [](BlockArgs& a) { a.x[0] = kNaN; }, &BlockArgs::Cov},
        {"mvbcov_ x whose squares overflow", [](BlockArgs& a) { a.x[2] = 1e200; }, &BlockArgs::Cov},
        {"mvbmeans_ sums NaN", [](BlockArgs& a) { a.sums[2 + 2 * 2] = kNaN; }, &BlockArgs::Means},
        {"mvbmeans_ total weight 0", [](BlockArgs& a) { a.sums[1] = 0.0; }, &BlockArgs::Means},
        {"mvbparams_ covs NaN", [](BlockArgs& a) { a.covs[0] = kNaN; }, &BlockArgs::Params},
        {"mvbparams_ sumtau NaN", [](BlockArgs& a) { a.sums[3] = kNaN; }, &BlockArgs::Params},
        {"mvbstop_ llhist NaN", [](BlockArgs& a) { a.llhist[0] = kNaN; }, &BlockArgs::Stop},
        {"mvbstop_ llhist -inf", [](BlockArgs& a) { a.llhist[0] = -kInf; }, &BlockArgs::Stop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_control();
        // Baseline on a separate object: the same routine without the planted value must not give
        // a positive status, so the 6 below comes from that value.
        BlockArgs ok;
        (ok.*c.call)();
        EXPECT_LE(ok.ier, 0) << "the valid call";
        BlockArgs a;
        c.bad(a);
        (a.*c.call)();
        EXPECT_EQ(a.ier, 6);
    }
    reset_control();
}

// A determinant of exactly 0: status 5 before anything is written (the E-step's guard).
TEST(BlockRoutines, ZeroDeterminantWritesNothing) {
    reset_control();
    BlockArgs a;
    // The second component is the bad one, so a guard that checked each determinant just before
    // using it would already have written results for the first.
    a.dets[1] = 0.0;
    const Watch w = a.WatchAll();
    a.EStep();
    EXPECT_EQ(a.ier, 5);
    EXPECT_TRUE(w.Unchanged());
}

// A component without weight: status 22 at the first such component; the proportions before it are
// written (sums(2+i) / sums(2)), the means are not.
TEST(BlockRoutines, EmptyComponentStopsTheMeans) {
    reset_control();
    BlockArgs a;
    // The constructor sized the arrays for two components, so sums, mu and prop are replaced with
    // the extents for three before the call.
    a.g = 3;
    a.sums = Exact<double>::Filled(MVMIX_BLOCK_SUMS(3, 2), 2.0);
    a.sums[1] = 8.0;        // total weight
    a.sums[2] = 3.0;        // sumtau(1)
    // Index 6 skips the 2 leading entries and the 3 values of sumtau to reach the second sumtu.
    // sumtau(2) keeps its 2.0, so it is the zero in sumtu that stops the routine.
    a.sums[2 + 3 + 1] = 0;  // sumtu(2)
    a.mu = Exact<double>(6);
    a.prop = Exact<double>(3);
    Watch w;
    // prop is watched from its second element, because the first is written before the stop.
    w.add("mu", a.mu).add("prop3", a.prop.data() + 1, 2);
    a.Means();
    EXPECT_EQ(a.ier, 22);
    // 3.0 / 8.0 is 0.375, exact in binary, so comparing bits is fair.
    EXPECT_TRUE(mvmix_test::SameBits(3.0 / 8.0, a.prop[0]));
    EXPECT_TRUE(w.Unchanged());
}

}  // namespace
