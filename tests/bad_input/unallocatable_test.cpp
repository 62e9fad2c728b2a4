// Sizes whose scratch cannot be allocated: ier = 1 and nothing else written (zorna_: NaN in loglik,
// aic and bic), no control slot changed, no message.
//
// The sizes are chosen so that the first scratch extent a routine forms overflows before anything is
// allocated (a p of 2^31 - 1 makes every p-by-p or packed extent too large); the caller's arrays are
// small buffers of sentinel bytes, which a rejected call must neither write nor need.
//
// Under an address-space limit (a child process per routine), p = 2^15 gives scratch extents that
// can each be formed but not all be had: a packed matrix of that order is 2^29 + 2^14 reals (4 GiB),
// and the limit leaves room for one. The refused call must return within a second having touched
// almost none of what it was granted: its peak resident size grows by less than 64 MiB (filling the
// first buffer before the next one fails would add 4 GiB and take seconds).
//
// Not covered: estep_ and check_, whose scratch is sized from g alone (a g-sized buffer of the caller
// is at least as large, so no call within the contract can reach the failure), and criteria_, which
// has no scratch.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "support/hardening_support.hpp"

using namespace hardening_test;

namespace {

struct Arrays {
    // Every array argument of every routine, 16 elements each.
    Exact<double> d[12];
    Exact<std::int32_t> i[4];
    Arrays() {
        for (auto& a : d) a = Exact<double>(16);
        for (auto& a : i) a = Exact<std::int32_t>(16);
    }
    Watch WatchAll() const {
        Watch w;
        for (int k = 0; k < 12; ++k) w.add("double array " + std::to_string(k + 1), d[k]);
        for (int k = 0; k < 4; ++k) w.add("integer array " + std::to_string(k + 1), i[k]);
        w.add("store2_", store2_, 44);
        return w;
    }
};

struct Case {
    const char* name;
    std::int32_t n, p, g;
    // Calls the routine; returns its ier (or 1 for routines without one that reported nothing).
    std::function<void(const Case&, Arrays&, std::int32_t& ier, double* scalars)> call;
    bool has_status;
};

const std::int32_t kHuge = kIntMax;

void CallEstimates(const Case& c, Arrays& a, std::int32_t& ier, double*) {
    const std::int32_t ncov = 2, fixnull = 0;
    estimates_(&c.n, &c.p, &c.g, a.d[0].data(), a.i[0].data(), a.d[1].data(), &ncov, a.d[2].data(), a.d[3].data(),
               a.d[4].data(), a.d[5].data(), a.d[6].data(), a.i[1].data(), &ier, &fixnull);
}
void CallLoop(const Case& c, Arrays& a, std::int32_t& ier, double* s) {
    const std::int32_t ncov = 2, fixnull = 0;
    loop_(&c.n, &c.p, &c.g, a.d[0].data(), a.d[1].data(), a.d[2].data(), a.d[3].data(), a.d[4].data(),
          a.d[5].data(), &ncov, &ier, &s[0], a.i[0].data(), a.d[6].data(), a.d[7].data(), a.d[8].data(),
          a.i[1].data(), a.d[9].data(), &fixnull);
}
void CallNmm(const Case& c, Arrays& a, std::int32_t& ier, double* s) {
    std::int32_t ncov = 2;
    const std::int32_t fixnull = 0;
    nmm_(&c.n, &c.p, &c.g, &ncov, a.i[0].data(), a.d[0].data(), a.d[1].data(), a.d[2].data(), &s[0], a.d[3].data(),
         a.d[4].data(), a.d[5].data(), a.d[6].data(), a.d[7].data(), a.d[8].data(), a.d[9].data(), a.i[1].data(),
         nullptr, &ier, &fixnull);
    EXPECT_EQ(ncov, 2);
}

const Case kCases[] = {
    {"zorna_", 4, kHuge, 2,
     [](const Case& c, Arrays& a, std::int32_t&, double* s) {
         const std::int32_t fixnull = 0;
         zorna_(a.d[0].data(), &c.n, &c.p, &c.g, a.d[1].data(), a.d[2].data(), a.d[3].data(), &fixnull, &s[0],
                &s[1], &s[2], a.d[4].data(), a.d[5].data(), a.d[6].data(), a.i[0].data(), a.d[7].data());
     },
     false},
    {"foooo_", 4, kHuge, 2,
     [](const Case& c, Arrays& a, std::int32_t& ier, double* s) {
         std::int32_t ncov = 2;
         const std::int32_t fixnull = 0;
         foooo_(&c.n, &c.p, &c.g, &ncov, a.d[0].data(), a.d[1].data(), a.i[0].data(), nullptr, nullptr, nullptr,
                a.d[2].data(), a.d[3].data(), a.d[4].data(), a.i[1].data(), a.d[5].data(), a.d[6].data(),
                a.d[7].data(), a.d[8].data(), &s[0], &s[1], a.i[2].data(), &s[2], &ier, &fixnull);
         EXPECT_EQ(ncov, 2);
     },
     true},
    {"nmm_", 4, kHuge, 2, CallNmm, true},
    {"nmm_, n and g of 2^31 - 1", kHuge, 2, kHuge, CallNmm, true},
    {"loop_", 4, kHuge, 2, CallLoop, true},
    {"loop_, n and g of 2^31 - 1", kHuge, 2, kHuge, CallLoop, true},
    {"mstep_", 4, kHuge, 2,
     [](const Case& c, Arrays& a, std::int32_t& ier, double*) {
         const std::int32_t ncov = 2, fixnull = 0;
         const double sumwt = 4.0, tflag = 1.0;
         mstep_(&c.n, &c.p, &c.g, &ncov, a.d[0].data(), a.d[1].data(), a.d[2].data(), a.d[3].data(), a.d[4].data(),
                &sumwt, a.d[5].data(), a.d[6].data(), a.d[7].data(), a.d[8].data(), &tflag, a.d[9].data(), &ier,
                &fixnull);
     },
     true},
    {"estimates_", 4, kHuge, 2, CallEstimates, true},
    {"estimates_, n and g of 2^31 - 1", kHuge, 2, kHuge, CallEstimates, true},
    {"invrt_", 4, kHuge, 2,
     [](const Case& c, Arrays& a, std::int32_t& ier, double*) {
         const std::int32_t ncov = 1;
         invrt_(&c.p, &ncov, &c.g, a.d[0].data(), a.d[1].data(), a.d[2].data(), &ier, a.i[0].data());
     },
     true},
    {"gdet_", 4, kHuge, 2,
     [](const Case& c, Arrays& a, std::int32_t& ier, double*) {
         gdet_(&c.p, &c.g, a.d[0].data(), a.d[1].data(), a.d[2].data(), &ier, a.i[0].data());
     },
     true},
    {"lcal_", 4, kHuge, 2,
     [](const Case& c, Arrays& a, std::int32_t&, double*) {
         const std::int32_t fixnull = 1;
         lcal_(&c.n, &c.p, &c.g, a.d[0].data(), a.d[1].data(), a.d[2].data(), a.d[3].data(), a.d[4].data(),
               a.d[5].data(), a.d[6].data(), &fixnull);
     },
     false},
    {"fit_", 4, kHuge, 1 << 29,
     [](const Case& c, Arrays& a, std::int32_t& ier, double* s) {
         const std::int32_t ncov = 2, nstart = 2, fixnull = 0;
         std::int32_t istart = 1;
         fit_(&c.n, &c.p, &c.g, &ncov, a.d[0].data(), a.d[1].data(), a.d[2].data(), a.d[3].data(), a.i[0].data(),
              a.i[1].data(), a.d[4].data(), a.d[5].data(), &s[0], &istart, &nstart, a.d[6].data(), a.d[7].data(),
              a.d[8].data(), &s[1], &ier, &fixnull);
         EXPECT_EQ(istart, 1);
     },
     true},
};

TEST(UnallocatableScratch, RejectedBeforeAnyWrite) {
    ScopedWorkDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int k = 1; k <= 44; ++k) slot(k) = 100 + k;
        slot(MVMIX_SLOT_UNIT) = 22;
        Arrays a;
        double scalars[3] = {1.5, 2.5, 3.5};
        std::int32_t ier = 0;
        Watch w = a.WatchAll();
        c.call(c, a, ier, scalars);
        if (std::string(c.name) == "zorna_") {
            for (double v : scalars) EXPECT_TRUE(std::isnan(v)) << HexOf(v);
        } else {
            EXPECT_TRUE(SameBits(1.5, scalars[0]));
            EXPECT_TRUE(SameBits(2.5, scalars[1]));
            EXPECT_TRUE(SameBits(3.5, scalars[2]));
        }
        if (c.has_status) EXPECT_EQ(ier, 1);
        EXPECT_TRUE(w.Unchanged());
    }
    EXPECT_TRUE(dir.Entries().empty()) << "a message file was written";
    reset_control();
}

// What a child process reports of one refused call.
struct Refusal {
    std::int32_t ier;
    double loglik;     // zorna_'s first scalar
    double seconds;    // wall time of the call
    long growth_kb;    // peak resident size after the call less the resident size before it
    int limit_failed;  // setrlimit refused the limit
};

long ResidentKb() {
    long pages_total = 0, pages_resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(f);
    return got == 2 ? pages_resident * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

long VirtualBytes() {
    long pages_total = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    const int got = std::fscanf(f, "%ld", &pages_total);
    std::fclose(f);
    return got == 1 ? pages_total * ::sysconf(_SC_PAGESIZE) : -1;
}

double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the case in a child whose address space may grow by 6 GiB, and returns its report.
Refusal RefuseInChild(const Case& c) {
    Refusal r{};
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Arrays a;
        double scalars[3] = {1.5, 2.5, 3.5};
        Refusal out{};
        const rlim_t limit = static_cast<rlim_t>(VirtualBytes()) + (rlim_t{6} << 30);
        const rlimit rl{limit, limit};
        out.limit_failed = ::setrlimit(RLIMIT_AS, &rl) != 0;
        const long before = ResidentKb();
        out.ier = 0;
        const double t0 = Now();
        c.call(c, a, out.ier, scalars);
        out.seconds = Now() - t0;
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        out.growth_kb = u.ru_maxrss - before;
        out.loglik = scalars[0];
        const ssize_t w = ::write(fds[1], &out, sizeof out);
        ::_exit(w == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    ::close(fds[1]);
    const ssize_t got = pid > 0 ? ::read(fds[0], &r, sizeof r) : -1;
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (pid < 0 || got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the child ended without a report (status " << status << ")";
    return r;
}

TEST(UnallocatableScratch, RefusedAtOnceWithoutFillingUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory as address space: no limit applies";
#else
    ScopedWorkDir dir;
    reset_control();
    for (const Case& base : kCases) {
        // The cases of a huge p, without lcal_, which has no status to refuse with.
        if (base.p != kHuge || (!base.has_status && std::string(base.name) != "zorna_")) continue;
        Case c = base;
        c.p = 1 << 15;
        SCOPED_TRACE(c.name);
        const Refusal r = RefuseInChild(c);
        ASSERT_FALSE(r.limit_failed);
        if (std::string(c.name) == "zorna_")
            EXPECT_TRUE(std::isnan(r.loglik)) << HexOf(r.loglik);
        else
            EXPECT_EQ(r.ier, 1);
        EXPECT_LT(r.seconds, 1.0);
        EXPECT_LT(r.growth_kb, 64L << 10);
        std::printf("%-12s refused in %.3f ms, peak resident size +%ld KiB\n", c.name, r.seconds * 1e3,
                    r.growth_kb);
    }
    EXPECT_TRUE(dir.Entries().empty()) << "a message file was written";
#endif
}

}  // namespace
