// The start numbers of fit_ and the receiving group of swap_: istart below 1 is raised to 1 (as one
// above nstart is lowered to nstart), nstart below 1 is rejected before any work, and a kgrp outside
// 1..g moves nothing.
#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

struct FitRun {
    Problem P, Best;
    Exact<double> llstart, startflag;
    double llbest = 0.0, havebest = -1.0;
    std::int32_t istart, nstart, ier = 0;
    FitRun(std::int32_t istart_, std::int32_t nstart_)
        : P(10, 2, 2), Best(10, 2, 2), llstart(extent_of(nstart_)), startflag(extent_of(nstart_)), istart(istart_),
          nstart(nstart_) {
        for (std::size_t k = 0; k < startflag.size(); ++k) {
            llstart[k] = 100.0 + static_cast<double>(k);
            startflag[k] = 0.0;
        }
        // Group 1 is undersized: the start repairs it (and lists the grouping) before it fits.
        P.label = Exact<std::int32_t>{1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
    }
    void Run() {
        const std::int32_t ncov = 2, fixnull = 0;
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(),
             P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
    }
};

class StartRange : public ::testing::Test {
protected:
    void SetUp() override { reset_control(); }
    void TearDown() override { reset_control(); }
    ScopedWorkDir dir_;
};

TEST_F(StartRange, IstartBelow1IsRaisedTo1) {
    slot(MVMIX_SLOT_UNIT) = -1;
    FitRun ref(1, 3);
    ref.Run();
    ASSERT_EQ(ref.ier, 0);
    for (std::int32_t istart : {0, -1, kIntMin}) {
        SCOPED_TRACE("istart = " + std::to_string(istart));
        reset_control();
        slot(MVMIX_SLOT_UNIT) = -1;
        FitRun f(istart, 3);
        f.Run();
        EXPECT_EQ(f.istart, 1);
        EXPECT_EQ(f.ier, ref.ier);
        EXPECT_TRUE(SameBits(ref.llstart.values(), f.llstart.values()));
        EXPECT_TRUE(SameBits(ref.startflag.values(), f.startflag.values()));
        EXPECT_TRUE(SameBits(ref.llbest, f.llbest));
        EXPECT_TRUE(SameBits(ref.havebest, f.havebest));
        EXPECT_TRUE(SameBits(ref.Best.tau.values(), f.Best.tau.values()));
        EXPECT_TRUE(SameInts(ref.P.label.values(), f.P.label));
    }
}

TEST_F(StartRange, IstartAboveNstartIsLoweredToNstart) {
    slot(MVMIX_SLOT_UNIT) = -1;
    FitRun ref(3, 3);
    ref.Run();
    ASSERT_EQ(ref.ier, 0);
    for (std::int32_t istart : {4, 6, kIntMax}) {
        SCOPED_TRACE("istart = " + std::to_string(istart));
        reset_control();
        slot(MVMIX_SLOT_UNIT) = -1;
        FitRun f(istart, 3);
        f.Run();
        EXPECT_EQ(f.istart, 3);
        EXPECT_TRUE(SameBits(ref.llstart.values(), f.llstart.values()));
        EXPECT_TRUE(SameBits(100.0, f.llstart[0]));
        EXPECT_TRUE(SameBits(ref.llbest, f.llbest));
    }
}

TEST_F(StartRange, NstartBelow1IsRejectedBeforeAnyWork) {
    for (std::int32_t nstart : {0, -1, kIntMin}) {
        SCOPED_TRACE("nstart = " + std::to_string(nstart));
        reset_control();
        slot(MVMIX_SLOT_UNIT) = 22;  // never written in this program
        slot(MVMIX_SLOT_TOLPAIR) = 7;
        FitRun f(1, nstart);  // llstart and startflag have no elements: null pointers
        Watch w = f.P.WatchAll();
        w.add("taubest", f.Best.tau).add("dofbest", f.Best.dof).scalar("llbest", f.llbest);
        w.scalar("havebest", f.havebest).scalar("istart", f.istart);
        f.Run();
        EXPECT_EQ(f.ier, 1);
        EXPECT_TRUE(w.Unchanged()) << "no repair, no fit, no table, store2_(9) as it was";
        EXPECT_TRUE(dir_.Entries().empty()) << "no message";
    }
}

TEST_F(StartRange, SwapWithKgrpOutside1ToGMovesNothing) {
    for (std::int32_t kgrp : {0, 3, -1, kIntMin, kIntMax}) {
        SCOPED_TRACE("kgrp = " + std::to_string(kgrp));
        const std::int32_t n = 8, p = 1, g = 2;
        // Group 1 could give 6 - 3 = 3 observations away.
        Exact<std::int32_t> label{1, 1, 1, 1, 1, 1, 2, 0}, gsize{6, 1};
        Watch w;
        w.add("label", label).add("gsize", gsize);
        swap_(label.data(), gsize.data(), &n, &p, &g, &kgrp);
        EXPECT_TRUE(w.Unchanged());
    }
    // In range, the same call moves: group 2 is filled to p + 2 = 3.
    const std::int32_t n = 8, p = 1, g = 2, kgrp = 2;
    Exact<std::int32_t> label{1, 1, 1, 1, 1, 1, 2, 0}, gsize{6, 1};
    swap_(label.data(), gsize.data(), &n, &p, &g, &kgrp);
    EXPECT_TRUE(SameInts({2, 2, 1, 1, 1, 1, 2, 0}, label));
    EXPECT_TRUE(SameInts({4, 3}, gsize));
}

}  // namespace
