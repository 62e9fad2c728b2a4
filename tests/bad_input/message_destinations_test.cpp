// Message files in a folder that other users may write: whatever another user planted as
// fort.<unit> (a symbolic link to a file, a dangling link, a file of theirs, a FIFO, a directory)
// receives no byte and makes nothing appear, whichever routine writes the messages (mstep_'s notes,
// fit_'s repair lines, zorna_ and foooo_, which turn unit 22 on themselves). A missing file is
// created by the library and a regular file of the caller's own is written from its first byte
// (without truncation). mvfit_ keeps its notes and writes no file at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "support/hardening_support.hpp"

using namespace hardening_test;
namespace fs = std::filesystem;

namespace {

// Points on the line x2 = 2 x1: every per-component matrix of an M-step has rank 1, so its
// inversion fails and the M-step writes its failure note.
Problem OnALine() {
    Problem P(8, 2, 2);
    for (int i = 1; i <= P.n; ++i) P.x[at2(i, 2, P.n)] = 2.0 * P.x[at2(i, 1, P.n)];
    return P;
}

void Mstep() {
    Problem P = OnALine();
    const std::int32_t ncov = 2, fixnull = 0;
    const double sumwt = P.n, tflag = 1.0;
    std::int32_t ier = 0;
    mstep_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.sigma.data(), P.sigmainv.data(), P.dets.data(), P.mu.data(),
           &sumwt, P.prop.data(), P.tau.data(), P.dof.data(), P.dist.data(), &tflag, P.uwt.data(), &ier, &fixnull);
}

void FitStart() {
    // Group 1 has one row: fit_ repairs it and writes R1..R3 before its start runs.
    Problem P(10, 2, 2), Best(10, 2, 2);
    P.label = Exact<std::int32_t>{1, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    const std::int32_t ncov = 2, nstart = 1, fixnull = 0;
    std::int32_t istart = 1, ier = 0;
    Exact<double> llstart(1), startflag{0.0};
    double llbest = 0.0, havebest = -1.0;
    fit_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.wt.data(), P.dof.data(), Best.dof.data(), P.known.data(),
         P.label.data(), Best.tau.data(), llstart.data(), &llbest, &istart, &nstart, P.tolrec.data(), P.tau.data(),
         startflag.data(), &havebest, &ier, &fixnull);
}

void Zorna() {
    Problem P = OnALine(), Out(8, 2, 2);
    const std::int32_t fixnull = 0;
    double aic = 0.0, bic = 0.0, loglik = 0.0;
    zorna_(P.x.data(), &P.n, &P.p, &P.g, P.mu.data(), P.sigma.data(), P.prop.data(), &fixnull, &aic, &bic, &loglik,
           Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.label.data(), Out.tau.data());
}

void Foooo() {
    Problem P = OnALine(), Out(8, 2, 2);
    std::int32_t ncov = 2, ier = 0;
    const std::int32_t fixnull = 0;
    double aic = 0.0, bic = 0.0, loglik = 0.0;
    foooo_(&P.n, &P.p, &P.g, &ncov, P.x.data(), P.tolrec.data(), P.known.data(), nullptr, nullptr, nullptr,
           P.mu.data(), P.sigma.data(), P.prop.data(), P.label.data(), Out.tau.data(), Out.mu.data(),
           Out.sigma.data(), Out.prop.data(), &aic, &bic, Out.label.data(), &loglik, &ier, &fixnull);
}

void Mvfit() {
    // Starts on collinear rows fail with the M-step's notes, which mvfit_ keeps for mvnotes_.
    Problem P = OnALine();
    const std::int32_t g = 2, ncov = 2, seed = 3, threads = 1;
    Exact<std::int32_t> iopt = Exact<std::int32_t>::Filled(MVMIX_NIOPT, 0), info(MVMIX_NINFO);
    Exact<double> ropt = Exact<double>::Filled(MVMIX_NROPT, 0.0), rinfo(MVMIX_NRINFO);
    Problem Out(8, 2, 2);
    double loglik = 0.0, aic = 0.0, bic = 0.0;
    std::int32_t ier = 0;
    mvfit_(P.x.data(), &P.n, &P.p, &g, &ncov, P.wt.data(), P.known.data(), P.dof.data(), &seed, &threads,
           iopt.data(), ropt.data(), Out.mu.data(), Out.sigma.data(), Out.prop.data(), Out.tau.data(),
           Out.label.data(), &loglik, &aic, &bic, info.data(), rinfo.data(), &ier);
}

struct EntryPoint {
    const char* name;
    void (*call)();
    bool writes;  // whether it writes records to the unit at all
};

const EntryPoint kEntryPoints[] = {
    {"mstep_", Mstep, true}, {"fit_", FitStart, true}, {"zorna_", Zorna, true},
    {"foooo_", Foooo, true}, {"mvfit_", Mvfit, false},
};

// Runs the entry point in a child process, in dir with the message unit 22, so that every case
// starts with the unit unconnected. False when the child failed or had to be killed (it blocked).
bool RunInChild(const EntryPoint& e, const fs::path& dir) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(3);
        reset_control();
        slot(MVMIX_SLOT_UNIT) = 22;
        e.call();
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (pid < 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A world-writable folder with the sticky bit, as a shared temporary folder is, inside the test's
// own working directory (which also holds the files the planted names point at).
class SharedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        shared_ = dir_.path() / "shared";
        fs::create_directory(shared_);
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0) << std::strerror(errno);
    }
    std::vector<std::string> SharedEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(shared_)) names.push_back(e.path().filename());
        return names;
    }
    void Clear() {
        for (const auto& e : fs::directory_iterator(shared_)) fs::remove_all(e.path());
    }
    ScopedWorkDir dir_;
    fs::path shared_;
};

const std::string kVictim = "a file of the caller's own, reached only through the link\n";

TEST_F(SharedFolder, APlantedLinkReceivesNothing) {
    const fs::path victim = dir_.path() / "victim", absent = dir_.path() / "made-by-link";
    const fs::path name = shared_ / "fort.22";
    for (const EntryPoint& e : kEntryPoints) {
        SCOPED_TRACE(e.name);
        // A link to an existing file of the caller's own.
        Clear();
        std::ofstream(victim, std::ios::binary) << kVictim;
        fs::create_symlink(victim, name);
        ASSERT_TRUE(RunInChild(e, shared_));
        EXPECT_EQ(ReadFile(victim), kVictim) << "the link was followed";
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(fs::read_symlink(name), victim);
        EXPECT_EQ(SharedEntries(), std::vector<std::string>{"fort.22"});
        // A dangling link: its target is not created.
        Clear();
        fs::remove(absent);
        fs::create_symlink(absent, name);
        ASSERT_TRUE(RunInChild(e, shared_));
        EXPECT_FALSE(fs::exists(fs::symlink_status(absent))) << "the dangling link's target was created";
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_EQ(SharedEntries(), std::vector<std::string>{"fort.22"});
    }
}

TEST_F(SharedFolder, AFileOfAnotherUserIsNotWritten) {
    const fs::path name = shared_ / "fort.22";
    // Any user but the caller's own: nobody, or root when the tests run as another user.
    const uid_t other = ::geteuid() == 65534 ? 0 : 65534;
    const std::string theirs = "another user's file\n";
    for (const EntryPoint& e : kEntryPoints) {
        SCOPED_TRACE(e.name);
        Clear();
        std::ofstream(name, std::ios::binary) << theirs;
        ::chmod(name.c_str(), 0666);
        if (::chown(name.c_str(), other, static_cast<gid_t>(-1)) != 0)
            GTEST_SKIP() << "cannot give a file to another user here: " << std::strerror(errno);
        ASSERT_TRUE(RunInChild(e, shared_));
        EXPECT_EQ(ReadFile(name), theirs);
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other);
        EXPECT_EQ(SharedEntries(), std::vector<std::string>{"fort.22"});
    }
}

TEST_F(SharedFolder, AFifoOrADirectoryReceivesNothing) {
    const fs::path name = shared_ / "fort.22";
    for (const EntryPoint& e : kEntryPoints) {
        SCOPED_TRACE(e.name);
        // A FIFO with a reader waiting at the other end: nothing arrives and nothing blocks.
        Clear();
        ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0) << std::strerror(errno);
        const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        EXPECT_TRUE(RunInChild(e, shared_)) << "the call failed or blocked";
        char buf[256];
        EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a record reached the FIFO";
        ::close(reader);
        EXPECT_EQ(SharedEntries(), std::vector<std::string>{"fort.22"});
        // A directory: it stays empty.
        Clear();
        fs::create_directory(name);
        ASSERT_TRUE(RunInChild(e, shared_));
        EXPECT_TRUE(fs::is_directory(name));
        EXPECT_TRUE(fs::is_empty(name));
        EXPECT_EQ(SharedEntries(), std::vector<std::string>{"fort.22"});
    }
}

TEST_F(SharedFolder, TheCallersOwnFileIsWrittenFromItsFirstByte) {
    // The controls of the cases above: a missing file is created with the records, and a file of
    // the caller's own is written from its first byte, its old bytes beyond the records kept.
    const fs::path name = shared_ / "fort.22";
    const std::string old(4096, 'o');
    for (const EntryPoint& e : kEntryPoints) {
        SCOPED_TRACE(e.name);
        Clear();
        ASSERT_TRUE(RunInChild(e, shared_));
        if (!e.writes) {
            EXPECT_TRUE(SharedEntries().empty()) << "the workflow wrote a message file";
            continue;
        }
        const std::string created = ReadFile(name);
        ASSERT_FALSE(created.empty());
        ASSERT_LT(created.size(), old.size());
        Clear();
        std::ofstream(name, std::ios::binary) << old;
        ASSERT_TRUE(RunInChild(e, shared_));
        EXPECT_EQ(ReadFile(name), created + old.substr(created.size()));
    }
}

}  // namespace
