// An unusable message destination (store2_(41) below 0 or above 99, unit 5, a file that cannot be
// opened, created or written) drops the record, leaves the unit unconnected so that a later record
// tries again, and never changes ier or any result.
#include <sys/stat.h>

#include <cmath>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

const char kFailureNote[] =
    "\n"
    "  Note: Because of problems with SYMINV this program will \n"
    "        print results from current estimates.\n"
    "        New means but old covariance matrices are printed.\n";

// An M-step whose per-component matrices have rank 1 (the observations lie on the line x2 = 2 x1):
// the inversion stops with status 5 and the failure note is written.
std::int32_t RankOneMstep(Problem& P) {
    for (int i = 1; i <= P.n; ++i) P.x[at2(i, 2, P.n)] = 2.0 * P.x[at2(i, 1, P.n)];
    const std::int32_t ncov = 2, fixnull = 0;
    const double sumwt = P.n, tflag = 1.0;
    std::int32_t ier = 0;
    mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(), P.mu.data(),
           &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag, P.uwt.data(), &ier, &fixnull);
    return ier;
}

class MessageUnit : public ::testing::Test {
protected:
    void SetUp() override { ResetControl(); }
    void TearDown() override { ResetControl(); }
    ScopedWorkDir dir_;
};

TEST_F(MessageUnit, UnusableUnitNumbersDropTheNote) {
    Problem ref(8, 2, 2);
    Slot(MVMIX_SLOT_UNIT) = 50;
    ASSERT_EQ(RankOneMstep(ref), 5);
    ASSERT_EQ(dir_.Read("fort.50"), kFailureNote);
    std::filesystem::remove(dir_.path() / "fort.50");
    for (std::int32_t unit : {-1, 100, 5, kIntMin, kIntMax}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        Slot(MVMIX_SLOT_UNIT) = unit;
        Problem P(8, 2, 2);
        EXPECT_EQ(RankOneMstep(P), 5);
        for (auto [a, b] : {std::pair{&ref.mu, &P.mu}, std::pair{&ref.sigma, &P.sigma},
                            std::pair{&ref.sigmainv, &P.sigmainv}, std::pair{&ref.dets, &P.dets},
                            std::pair{&ref.prop, &P.prop}})
            EXPECT_TRUE(SameBits(a->values(), b->values()));
        EXPECT_TRUE(dir_.Entries().empty());
    }
}

TEST_F(MessageUnit, AFileThatCannotBeOpenedIsTriedAgainLater) {
    // A directory in the place of fort.51 cannot be opened for writing: the first note is lost. Once
    // the directory is gone, the next note creates the file.
    const auto path = dir_.path() / "fort.51";
    std::filesystem::create_directory(path);
    Slot(MVMIX_SLOT_UNIT) = 51;
    Problem P(8, 2, 2);
    EXPECT_EQ(RankOneMstep(P), 5);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(std::filesystem::is_empty(path));
    std::filesystem::remove(path);
    Problem Q(8, 2, 2);
    EXPECT_EQ(RankOneMstep(Q), 5);
    EXPECT_EQ(dir_.Read("fort.51"), kFailureNote);
}

TEST_F(MessageUnit, AFileThatCannotBeWrittenLosesTheLines) {
    // fort.52 names a device on which every write fails: the lines are lost, the fit is unchanged.
    std::error_code ec;
    std::filesystem::create_symlink("/dev/full", dir_.path() / "fort.52", ec);
    if (ec) GTEST_SKIP() << "no /dev/full symlink: " << ec.message();
    Problem ref(8, 2, 2);
    Slot(MVMIX_SLOT_UNIT) = -1;
    ASSERT_EQ(RankOneMstep(ref), 5);
    Slot(MVMIX_SLOT_UNIT) = 52;
    Problem P(8, 2, 2);
    EXPECT_EQ(RankOneMstep(P), 5);
    std::fflush(nullptr);
    EXPECT_TRUE(SameBits(ref.sigmainv.values(), P.sigmainv.values()));
    EXPECT_TRUE(SameBits(ref.dets.values(), P.dets.values()));
}

TEST_F(MessageUnit, FitResultsDoNotDependOnTheDestination) {
    // A start that repairs a group (R1..R4 and the listing) and then runs: the same results whether
    // the lines reach a file or are dropped.
    auto run = [](std::int32_t unit, Problem& P, Problem& Best, double& llbest, std::int32_t& ier) {
        ResetControl();
        Slot(MVMIX_SLOT_UNIT) = unit;
        P.label = Exact<std::int32_t>{1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
        const std::int32_t ncov = 2, nstart = 1, fixnull = 0;
        std::int32_t istart = 1;
        Exact<double> llstart(1), startflag{0.0};
        double havebest = -1.0;
        fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
             P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(),
             P.tau.data(), startflag.data(), &havebest, &ier, &fixnull);
    };
    Problem ref(10, 2, 2), refbest(10, 2, 2);
    double ref_ll = 0.0;
    std::int32_t ref_ier = 0;
    run(53, ref, refbest, ref_ll, ref_ier);
    EXPECT_NE(dir_.Read("fort.53"), "");
    for (std::int32_t unit : {-1, 100, 5}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        Problem P(10, 2, 2), Best(10, 2, 2);
        double ll = 0.0;
        std::int32_t ier = 0;
        run(unit, P, Best, ll, ier);
        EXPECT_EQ(ier, ref_ier);
        EXPECT_TRUE(SameBits(ref_ll, ll));
        EXPECT_TRUE(SameBits(ref.tau.values(), P.tau.values()));
        EXPECT_TRUE(SameBits(refbest.tau.values(), Best.tau.values()));
        EXPECT_TRUE(SameInts(ref.label.values(), P.label));
    }
}

}  // namespace
