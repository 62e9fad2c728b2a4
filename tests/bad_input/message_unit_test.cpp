// An unusable message destination (store2_(41) below 0 or above 99, unit 5, a file that cannot be
// opened, created or written, a FIFO; message_destinations_test.cpp plants the rest) drops the
// record, leaves the unit unconnected so that a later record tries again, and never changes ier or
// any result; a write that fails drops its record and never blocks.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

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
    void SetUp() override { reset_control(); }
    void TearDown() override { reset_control(); }
    ScopedWorkDir dir_;
};

TEST_F(MessageUnit, UnusableUnitNumbersDropTheNote) {
    Problem ref(8, 2, 2);
    slot(MVMIX_SLOT_UNIT) = 50;
    ASSERT_EQ(RankOneMstep(ref), 5);
    ASSERT_EQ(dir_.Read("fort.50"), kFailureNote);
    std::filesystem::remove(dir_.path() / "fort.50");
    for (std::int32_t unit : {-1, 100, 5, kIntMin, kIntMax}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        slot(MVMIX_SLOT_UNIT) = unit;
        Problem P(8, 2, 2);
        EXPECT_EQ(RankOneMstep(P), 5);
        for (auto [a, b] :
             {std::pair{&ref.mu, &P.mu}, std::pair{&ref.sigma, &P.sigma}, std::pair{&ref.sigmainv, &P.sigmainv},
              std::pair{&ref.dets, &P.dets}, std::pair{&ref.prop, &P.prop}})
            EXPECT_TRUE(SameBits(a->values(), b->values()));
        EXPECT_TRUE(dir_.Entries().empty());
    }
}

TEST_F(MessageUnit, AFileThatCannotBeOpenedIsTriedAgainLater) {
    // A directory in the place of fort.51 cannot be opened for writing: the first note is lost. Once
    // the directory is gone, the next note creates the file.
    const auto path = dir_.path() / "fort.51";
    std::filesystem::create_directory(path);
    slot(MVMIX_SLOT_UNIT) = 51;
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
    // fort.52 is a link to a device on which every write fails (neither followed nor, as a device
    // that is no terminal and not the null device, written): the lines are lost, the fit is unchanged.
    std::error_code ec;
    std::filesystem::create_symlink("/dev/full", dir_.path() / "fort.52", ec);
    if (ec) GTEST_SKIP() << "no /dev/full symlink: " << ec.message();
    Problem ref(8, 2, 2);
    slot(MVMIX_SLOT_UNIT) = -1;
    ASSERT_EQ(RankOneMstep(ref), 5);
    slot(MVMIX_SLOT_UNIT) = 52;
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
        reset_control();
        slot(MVMIX_SLOT_UNIT) = unit;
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

// Runs body in a child process; true when the child finished within the deadline, false when it
// had to be killed (it blocked).
bool FinishesInChild(const std::function<void()>& body, std::chrono::seconds deadline) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(MessageUnit, AFifoNobodyReadsIsNeverWritten) {
    // A FIFO that nobody reads holds 64 KiB; a destination that could fill it would block the call
    // for good. It is not a regular file or a character device, so every record is dropped.
    const auto fifo = dir_.path() / "fort.54";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    Problem ref(8, 2, 2);
    slot(MVMIX_SLOT_UNIT) = -1;
    ASSERT_EQ(RankOneMstep(ref), 5);

    // 600 failure notes, 160 bytes each, are more than the FIFO holds.
    const bool finished = FinishesInChild(
        [] {
            slot(MVMIX_SLOT_UNIT) = 54;
            for (int k = 0; k < 600; ++k) {
                Problem P(8, 2, 2);
                if (RankOneMstep(P) != 5) ::_exit(2);
            }
            std::fflush(nullptr);
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(finished) << "the M-step blocked on the FIFO (or its status changed)";

    // Here, with a reader waiting at the other end: nothing reaches it, the results are those of a
    // dropped record.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    slot(MVMIX_SLOT_UNIT) = 54;
    Problem P(8, 2, 2);
    EXPECT_EQ(RankOneMstep(P), 5);
    std::fflush(nullptr);
    char buf[256];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a record reached the FIFO";
    ::close(reader);
    EXPECT_TRUE(SameBits(ref.sigmainv.values(), P.sigmainv.values()));
    EXPECT_TRUE(SameBits(ref.dets.values(), P.dets.values()));
    EXPECT_TRUE(SameBits(ref.mu.values(), P.mu.values()));

    // The unit stayed unconnected: once a regular file takes the FIFO's place, the next note lands.
    std::filesystem::remove(fifo);
    Problem Q(8, 2, 2);
    EXPECT_EQ(RankOneMstep(Q), 5);
    EXPECT_EQ(dir_.Read("fort.54"), kFailureNote);
}

// A small tmpfs at a fresh directory, unmounted (lazily) at the end; mounted() is false where the
// process may not mount one.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::filesystem::path& where) : path_(where) {
        std::filesystem::create_directory(path_);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,nr_inodes=16") == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string error_;
};

TEST_F(MessageUnit, AFullFileSystemDropsTheRecord) {
    const auto mnt = dir_.path() / "small";
    SmallTmpfs fs(mnt);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << fs.error() << "); needs root";
    // fort.55 holds one page of old bytes; the rest of the file system is filled to the last byte.
    // Notes replace the old bytes from the first one: 24 notes of 165 bytes fit in the page, the
    // 25th needs a page that is not there.
    const std::size_t page = 4096, note = sizeof kFailureNote - 1;
    ASSERT_EQ(note, 165u);
    {
        std::ofstream(mnt / "fort.55", std::ios::binary) << std::string(page, 'o');
        const int fill = ::open((mnt / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fill, 0);
        const std::string block(1024, 'f');
        while (::write(fill, block.data(), block.size()) > 0) {}
        EXPECT_EQ(errno, ENOSPC);
        ::close(fill);
    }
    std::filesystem::current_path(mnt);
    Problem ref(8, 2, 2);
    slot(MVMIX_SLOT_UNIT) = -1;
    ASSERT_EQ(RankOneMstep(ref), 5);

    slot(MVMIX_SLOT_UNIT) = 55;
    for (int k = 1; k <= 30; ++k) {
        SCOPED_TRACE("note " + std::to_string(k));
        Problem P(8, 2, 2);
        ASSERT_EQ(RankOneMstep(P), 5);
        ASSERT_TRUE(SameBits(ref.sigmainv.values(), P.sigmainv.values()));
        ASSERT_TRUE(SameBits(ref.dets.values(), P.dets.values()));
        ASSERT_TRUE(SameBits(ref.mu.values(), P.mu.values()));
    }
    std::fflush(nullptr);
    EXPECT_EQ(std::filesystem::file_size(mnt / "fort.55"), page);

    // With room again, the next note follows the 24 that were written, over the part of the 25th
    // that reached the page: a dropped record leaves no bytes of its own in the sequence.
    std::filesystem::remove(mnt / "filler");
    Problem Q(8, 2, 2);
    EXPECT_EQ(RankOneMstep(Q), 5);
    std::fflush(nullptr);
    std::ifstream in(mnt / "fort.55", std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    std::string want;
    for (int k = 1; k <= 25; ++k) want += kFailureNote;
    EXPECT_EQ(got.str().size(), want.size());
    EXPECT_TRUE(got.str() == want) << "the file is not 25 whole notes";
    std::filesystem::current_path(dir_.path());
}

}  // namespace
