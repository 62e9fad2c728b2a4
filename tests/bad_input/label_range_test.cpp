// Labels below 0 or above g are treated as 0 (counted in the total weight, in no group, never moved,
// left as they were by estimates_, check_ and swap_), and known labels of 0 or above g under partial
// classification are unclassified for the E-step, while the estimates keep 0 as "no group" and ignore
// a value above g. Each out-of-range case is compared bit for bit with the in-range input that the
// rule names.
#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

// The first two values lie just outside 0..2 on either side, and the last two are the ends of the
// 32-bit range, where even adding or subtracting one can overflow.
const std::int32_t kBadLabels[] = {-1, 3, kIntMin, kIntMax};  // with g = 2

// The control slots are shared state that the library calls read besides their arguments, so a
// setting left by one test would change the next. Resetting them before and after each test keeps
// the tests independent of their order.
class LabelRange : public ::testing::Test {
protected:
    void SetUp() override {
        reset_control();
        slot(MVMIX_SLOT_UNIT) = -1;  // messages dropped
    }
    void TearDown() override { reset_control(); }
};

// Each object owns a complete problem with p = 2 and g = 2, so the reference and the tested run
// start from the same data and differ only in what the test overwrites. estimates_ writes its
// results into P, so a second Run on the same object would start from changed arrays.
struct EstimatesOut {
    Problem P;
    std::int32_t ier = 0;
    explicit EstimatesOut(std::int32_t n) : P(n, 2, 2) {}
    void Run(std::int32_t ncov) {
        const std::int32_t fixnull = 0;
        estimates_(&P.n, &P.p, &P.g, P.x.data(), P.label.data(), P.wt.data(), &ncov, P.mu.data(),
                   P.sigmainv.data(), P.sigma.data(), P.dets.data(), P.prop.data(), P.known.data(), &ier,
                   &fixnull);
    }
};

::testing::AssertionResult SameParameters(const Problem& want, const Problem& got) {
    // The tuples hold pointers, so no array is copied. The first array that differs ends the
    // comparison and is named in the failure. Labels are left to the callers, because in some
    // tests they are meant to differ from the reference.
    for (auto [name, a, b] :
         {std::tuple{"mu", &want.mu, &got.mu}, std::tuple{"sigma", &want.sigma, &got.sigma},
          std::tuple{"sigmainv", &want.sigmainv, &got.sigmainv}, std::tuple{"dets", &want.dets, &got.dets},
          std::tuple{"prop", &want.prop, &got.prop}}) {
        ::testing::AssertionResult r = SameBits(a->values(), b->values());
        if (!r) return r << " (" << name << ")";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(LabelRange, EstimatesTreatsAnOutOfRangeLabelAsNoGroup) {
    for (std::int32_t ncov = 1; ncov <= 2; ++ncov) {
        EstimatesOut ref(8);
        // Observation 7 is the one with label 0. Group 1 has weight 3, group 2 has weight 4 and
        // observation 7 adds 2, which makes the total 9.
        ref.P.label = Exact<std::int32_t>{1, 1, 1, 2, 2, 2, 0, 2};
        ref.P.wt = Exact<double>{1, 1, 1, 1, 1, 1, 2, 1};
        ref.Run(ncov);
        // A failed reference would make the comparisons below meaningless, so the test stops here.
        ASSERT_EQ(ref.ier, 0);
        // The label-0 observation's weight 2 is in the total: 3/9 and 4/9.
        EXPECT_TRUE(SameBits(3.0 / 9.0, ref.P.prop[0]));
        // The proportions add up to 7/9, not 1. Leaving the ungrouped weight out of the total
        // would give 3/7 and 4/7 instead.
        EXPECT_TRUE(SameBits(4.0 / 9.0, ref.P.prop[1]));
        for (std::int32_t bad : kBadLabels) {
            SCOPED_TRACE("ncov " + std::to_string(ncov) + ", label(7) = " + std::to_string(bad));
            EstimatesOut e(8);
            e.P.label = Exact<std::int32_t>{1, 1, 1, 2, 2, 2, bad, 2};
            e.P.wt = ref.P.wt;
            e.Run(ncov);
            EXPECT_EQ(e.ier, 0);
            EXPECT_TRUE(SameParameters(ref.P, e.P));
            EXPECT_TRUE(SameInts({1, 1, 1, 2, 2, 2, bad, 2}, e.P.label)) << "the caller's value stays";
        }
    }
}

TEST_F(LabelRange, CheckNeitherCountsNorMovesAnOutOfRangeLabel) {
    // g = 2, p = 1: group 2 holds one observation (fewer than p + 1 = 2) and is filled towards
    // p + 2 = 3 from group 1, which can spare 4 - 3 = 1: its lowest-numbered observation moves.
    for (std::int32_t bad : kBadLabels) {
        SCOPED_TRACE("label(5) = " + std::to_string(bad));
        const std::int32_t g = 2, n = 6, p = 1;
        Exact<std::int32_t> label{1, 1, 1, 1, bad, 2};
        // Starts at 0.0, so the 2.0 expected afterwards can only come from check_.
        double fixgrp = 0.0;
        check_(&g, &n, &p, label.data(), &fixgrp);
        // If observation 5 were counted in group 1, that group would have five members and two to
        // spare, and observation 2 would move as well.
        EXPECT_TRUE(SameInts({2, 1, 1, 1, bad, 2}, label));
        EXPECT_TRUE(SameBits(2.0, fixgrp));
    }
}

TEST_F(LabelRange, SwapNeverMovesAnOutOfRangeLabel) {
    for (std::int32_t bad : kBadLabels) {
        SCOPED_TRACE("label(5) = " + std::to_string(bad));
        const std::int32_t g = 2, n = 7, p = 1, kgrp = 2;
        // The caller supplies the group sizes, and they leave observation 5 out: six labels are 1
        // and none is 2, although n is 7.
        Exact<std::int32_t> label{1, 1, 1, 1, bad, 1, 1}, gsize{6, 0};
        swap_(label.data(), gsize.data(), &n, &p, &g, &kgrp);
        // The target size is p + 2 = 3 again. Group 2 needs three members and group 1 can spare 6
        // - 3 = 3, so observations 1 to 3 move and swap_ updates both sizes to 3.
        EXPECT_TRUE(SameInts({2, 2, 2, 1, bad, 1, 1}, label));
        EXPECT_TRUE(SameInts({3, 3}, gsize));
    }
}

// Holds everything one fit_ call reads and writes, so that two runs can be compared output by
// output. Of Best only tau and dof are passed, as arrays separate from those of P. llstart and
// startflag have two entries to match nstart = 2.
struct FitOut {
    Problem P, Best;
    Exact<double> llstart{0.0, 0.0}, startflag{0.0, 0.0};
    double llbest = 0.0, havebest = -1.0;
    std::int32_t istart = 1, ier = 0;
    explicit FitOut(std::int32_t n) : P(n, 2, 2), Best(n, 2, 2) {}
    void Run() {
        const std::int32_t ncov = 2, nstart = 2, fixnull = 0;
        // The reset comes before the slot is set, since it would otherwise undo the setting. Doing
        // both in Run gives the reference and each tested run the same control state.
        reset_control();
        slot(MVMIX_SLOT_UNIT) = -1;
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(),
             P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
    }
};

TEST_F(LabelRange, FitRepairsAsIfTheLabelWere0) {
    struct Grouping {
        const char* name;
        std::vector<std::int32_t> labels;  // 0 marks the places of the out-of-range label
    };
    // With p = 2 a group needs p + 1 = 3 members. In the first grouping group 1 has exactly three,
    // so nothing moves. In the second it has two and is filled towards p + 2 = 4, and group 2 can
    // spare 6 - 4 = 2. Counting the out-of-range places as members would change these sizes.
    const Grouping groupings[] = {{"no repair", {1, 1, 1, 0, 0, 2, 2, 2, 2, 2}},
                                  {"group 1 repaired", {1, 1, 0, 0, 2, 2, 2, 2, 2, 2}}};
    for (const Grouping& gr : groupings) {
        FitOut ref(10);
        for (std::size_t j = 0; j < gr.labels.size(); ++j) ref.P.label[j] = gr.labels[j];
        ref.Run();
        ASSERT_EQ(ref.ier, 0) << gr.name;
        for (std::int32_t bad : kBadLabels) {
            SCOPED_TRACE(std::string(gr.name) + ", out-of-range label " + std::to_string(bad));
            FitOut f(10);
            // Only the places marked 0 receive the bad value; the other labels stay equal to the
            // reference's.
            for (std::size_t j = 0; j < gr.labels.size(); ++j)
                f.P.label[j] = gr.labels[j] == 0 ? bad : gr.labels[j];
            f.Run();
            EXPECT_EQ(f.ier, ref.ier);
            EXPECT_TRUE(SameInts(ref.P.label.values(), f.P.label)) << "the EM loop rewrites every label";
            // Agreement with the reference does not show that the labels are in range, so that is
            // checked separately.
            EXPECT_TRUE(LabelsWithin(f.P.label.data(), 10, 2));
            EXPECT_TRUE(SameBits(ref.P.tau.values(), f.P.tau.values()));
            EXPECT_TRUE(SameBits(ref.Best.tau.values(), f.Best.tau.values()));
            EXPECT_TRUE(SameBits(ref.Best.dof.values(), f.Best.dof.values()));
            EXPECT_TRUE(SameBits(ref.llstart.values(), f.llstart.values()));
            EXPECT_TRUE(SameBits(ref.startflag.values(), f.startflag.values()));
            EXPECT_TRUE(SameBits(ref.llbest, f.llbest));
            EXPECT_TRUE(SameBits(ref.havebest, f.havebest));
        }
    }
}

// Here 0 counts as out of range, unlike for grouping labels, because a known label must name a
// group in 1..g to fix an observation. The value -1 is absent because it is the ordinary mark for
// unclassified and is what the reference uses.
const std::int32_t kBadKnown[] = {0, 3, kIntMax};  // with g = 2

// One E-step on six observations. llhist has a single entry, which is enough because iter is 1.
struct EstepOut {
    Problem P;
    Exact<double> llhist{0.0};
    std::int32_t ier = 0;
    EstepOut() : P(6, 2, 2) {}
    void Run() {
        const std::int32_t iter = 1;
        estep_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.prop.data(), P.dens.data(),
               P.wt.data(), P.tau.data(), P.dof.data(), P.known.data(), P.dets.data(), llhist.data(), &iter,
               P.dist.data(), &ier);
    }
};

TEST_F(LabelRange, EstepTreatsAnOutOfRangeKnownLabelAsUnclassified) {
    for (int t = 0; t <= 1; ++t) {
        // The slots are set before the reference run and stay unchanged for the tested runs, so
        // both sides use the same component type and the same classification setting.
        slot(MVMIX_SLOT_PARTIAL) = 1;
        slot(MVMIX_SLOT_DENSITIES) = 1;
        slot(MVMIX_SLOT_T) = t;
        EstepOut ref;
        // If known labels had no effect at all, the comparisons further down would still pass. The
        // reference therefore has two classified observations, whose tau rows are checked first.
        ref.P.known = Exact<std::int32_t>{1, -1, -1, 2, -1, -1};
        ref.Run();
        ASSERT_EQ(ref.ier, 0);
        // Classification is on: observations 1 and 4 are assigned outright.
        EXPECT_TRUE(SameBits(1.0, ref.P.tau[at2(1, 1, 6)]));
        EXPECT_TRUE(SameBits(0.0, ref.P.tau[at2(1, 2, 6)]));
        EXPECT_TRUE(SameBits(0.0, ref.P.tau[at2(4, 1, 6)]));
        EXPECT_TRUE(SameBits(1.0, ref.P.tau[at2(4, 2, 6)]));
        for (std::int32_t bad : kBadKnown) {
            SCOPED_TRACE(std::string(t ? "t" : "normal") + ", known = " + std::to_string(bad));
            EstepOut e;
            // The bad value replaces -1 at observations 3 and 5, while observations 1 and 4 stay
            // classified, so valid and invalid known labels meet in the same call.
            e.P.known = Exact<std::int32_t>{1, -1, bad, 2, bad, -1};
            e.Run();
            EXPECT_EQ(e.ier, 0);
            EXPECT_TRUE(SameBits(ref.P.tau.values(), e.P.tau.values()));
            EXPECT_TRUE(SameBits(ref.P.dist.values(), e.P.dist.values()));
            EXPECT_TRUE(SameBits(ref.P.dens.values(), e.P.dens.values()));
            EXPECT_TRUE(SameBits(ref.llhist[0], e.llhist[0]));
        }
    }
}

TEST_F(LabelRange, LoopTreatsAnOutOfRangeKnownLabelAsUnclassified) {
    // Both sides go through this one function, so known is the only input that differs. The reset
    // must precede the slot assignment, or classification would be switched off again.
    auto run = [](Problem& P, std::int32_t& ier, double& loglik) {
        reset_control();
        slot(MVMIX_SLOT_PARTIAL) = 1;
        const std::int32_t ncov = 2, fixnull = 0;
        loop_(&P.n, &P.p, &P.g, P.x.data(), P.mu.data(), P.sigmainv.data(), P.sigma.data(), P.dets.data(),
              P.prop.data(), &ncov, &ier, &loglik, P.label.data(), P.wt.data(), P.tau.data(), P.dof.data(),
              P.known.data(), P.tolrec.data(), &fixnull);
    };
    Problem ref(8, 2, 2);
    ref.known = Exact<std::int32_t>{1, -1, -1, -1, 2, -1, -1, -1};
    std::int32_t ref_ier = 0;
    double ref_ll = 0.0;
    run(ref, ref_ier, ref_ll);
    for (std::int32_t bad : kBadKnown) {
        SCOPED_TRACE("known = " + std::to_string(bad));
        Problem P(8, 2, 2);
        // Observations 2, 4 and 8 carry the bad value where the reference has -1. Because loop_
        // iterates, a deviation in one E-step would carry over into the later estimates and show
        // in the final results.
        P.known = Exact<std::int32_t>{1, bad, -1, bad, 2, -1, -1, bad};
        std::int32_t ier = 0;
        double ll = 0.0;
        run(P, ier, ll);
        EXPECT_EQ(ier, ref_ier);
        EXPECT_TRUE(SameBits(ref_ll, ll));
        EXPECT_TRUE(SameParameters(ref, P));
        EXPECT_TRUE(SameBits(ref.tau.values(), P.tau.values()));
        EXPECT_TRUE(SameInts(ref.label.values(), P.label));
    }
}

TEST_F(LabelRange, EstimatesKeeps0AndIgnoresAKnownLabelAboveG) {
    // Known labels replace the grouping's: -1 keeps it, 0 puts the observation in no group, 1..g
    // assigns it, a value above g is ignored.
    for (std::int32_t above : {3, kIntMax}) {
        SCOPED_TRACE("known label above g: " + std::to_string(above));
        EstimatesOut ref(8);
        // These are the labels that the tested call should arrive at, given directly while
        // classification is off.
        ref.P.label = Exact<std::int32_t>{1, 0, 2, 2, 2, 1, 1, 2};
        ref.Run(2);
        ASSERT_EQ(ref.ier, 0);

        slot(MVMIX_SLOT_PARTIAL) = 1;
        slot(MVMIX_SLOT_KNOWN_MODE) = 2;
        EstimatesOut e(8);
        e.P.label = Exact<std::int32_t>{1, 1, 1, 2, 2, 2, 1, 2};
        // Against the labels above, observation 2 goes from 1 to 0, observation 3 from 1 to 2 and
        // observation 6 from 2 to 1. Observation 4 keeps its 2 because its known label is above g.
        e.P.known = Exact<std::int32_t>{-1, 0, 2, above, -1, 1, -1, -1};
        e.Run(2);
        // Classification is switched off again so that the next round's reference run uses its
        // labels as given.
        slot(MVMIX_SLOT_PARTIAL) = 0;
        EXPECT_EQ(e.ier, 0);
        EXPECT_TRUE(SameInts({1, 0, 2, 2, 2, 1, 1, 2}, e.P.label));
        EXPECT_TRUE(SameParameters(ref.P, e.P));
    }
}

TEST_F(LabelRange, EstimatesLabelledOnlyModeSkipsAKnownLabelAboveG) {
    // Labelled-only mode packs the known labels 0..g into label(1..c) and uses rows 1..c: here
    // known = (2, 0, 1, above, 2, 1, 2, 1, -1, -1) gives c = 7 and labels (2, 0, 1, 2, 1, 2, 1), as
    // the estimates of the first seven rows with those labels.
    for (std::int32_t above : {3, kIntMax}) {
        SCOPED_TRACE("known label above g: " + std::to_string(above));
        Problem ten(10, 2, 2);
        EstimatesOut ref(7);
        // The two matrices have different row counts, 7 and 10, so elements are copied one at a
        // time, each side indexed with its own count.
        for (int j = 1; j <= 7; ++j)
            for (int k = 1; k <= 2; ++k) ref.P.x[at2(j, k, 7)] = ten.x[at2(j, k, 10)];
        ref.P.label = Exact<std::int32_t>{2, 0, 1, 2, 1, 2, 1};
        ref.Run(2);
        ASSERT_EQ(ref.ier, 0);

        slot(MVMIX_SLOT_PARTIAL) = 1;
        slot(MVMIX_SLOT_KNOWN_MODE) = 4;
        EstimatesOut e(10);
        e.P.label = Exact<std::int32_t>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
        // Observation 4 is skipped without leaving a gap, so known(5) = 2 lands in label(4) and
        // known(8) = 1 in label(7).
        e.P.known = Exact<std::int32_t>{2, 0, 1, above, 2, 1, 2, 1, -1, -1};
        e.Run(2);
        slot(MVMIX_SLOT_PARTIAL) = 0;
        EXPECT_EQ(e.ier, 0);
        // The estimates use only seven rows, but n is passed by address, so the caller's count
        // must still be 10 afterwards.
        EXPECT_EQ(e.P.n, 10);
        // The first seven entries are the packed known labels; entries 8 to 10 lie beyond c and
        // keep the 2 they had before the call.
        EXPECT_TRUE(SameInts({2, 0, 1, 2, 1, 2, 1, 2, 2, 2}, e.P.label));
        EXPECT_TRUE(SameParameters(ref.P, e.P));
    }
}

}  // namespace
