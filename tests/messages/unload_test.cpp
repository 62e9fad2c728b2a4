// The message file across unloads of the shared library: records reach the file when the library
// is unloaded (every stream is flushed then), and a library loaded again starts with an empty unit
// table, so its first record opens the file again at its first byte, without truncating it.
//
// The library is loaded with dlopen from $MVMIX_LIBRARY; it has its own control block, separate
// from the static core this executable is linked with. The stream opened by the first load is never
// closed (the file stays open until the process ends); after the unload it holds no buffered bytes,
// so it cannot disturb what the second load writes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mvmix.h"
#include "support/engine_fixtures.hpp"

namespace {

using engine_test::read_file;
using engine_test::ScopedWorkDir;

const std::string kRankNote =
    "\n"
    "  Note: Because of possible problems with SYMINV the program will stop \n"
    "        and print results from current cycle estimates.\n";
const std::string kFailureNote =
    "\n"
    "  Note: Because of problems with SYMINV this program will \n"
    "        print results from current estimates.\n"
    "        New means but old covariance matrices are printed.\n";

using MStepFn = decltype(&mstep_);

class LoadedLibrary {
public:
    LoadedLibrary() {
        const char* path = std::getenv("MVMIX_LIBRARY");
        if (path == nullptr) {
            ADD_FAILURE() << "MVMIX_LIBRARY is not set";
            return;
        }
        handle_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            ADD_FAILURE() << "dlopen: " << ::dlerror();
            return;
        }
        store_ = static_cast<std::int32_t*>(::dlsym(handle_, "store2_"));
        mstep_fn_ = reinterpret_cast<MStepFn>(::dlsym(handle_, "mstep_"));
        if (store_ == nullptr || mstep_fn_ == nullptr) ADD_FAILURE() << "dlsym failed";
    }
    ~LoadedLibrary() { unload(); }
    void unload() {
        if (handle_ != nullptr) EXPECT_EQ(::dlclose(handle_), 0) << ::dlerror();
        handle_ = nullptr;
        store_ = nullptr;
        mstep_fn_ = nullptr;
    }
    bool ok() const { return handle_ != nullptr && store_ != nullptr && mstep_fn_ != nullptr; }
    std::int32_t* store() const { return store_; }
    MStepFn mstep() const { return mstep_fn_; }

private:
    void* handle_ = nullptr;
    std::int32_t* store_ = nullptr;
    MStepFn mstep_fn_ = nullptr;
};

// An M-step whose variance comes out negative (memberships 2 and -1): failure note, status 2.
void failing_mstep(const LoadedLibrary& lib, std::int32_t& ier) {
    const int n = 2, p = 1, g = 1, ncov = 2, fixnull = 0;
    const double x[2] = {0.0, 1.0}, tau[2] = {2.0, -1.0}, dist[2] = {1.0, 1.0}, dof[1] = {5.0};
    const double sumwt = 1.0, tflag = 1.0;
    double sigma[1], sigmainv[1] = {0.0}, dets[1] = {0.0}, mu[1], prop[1], uwt[2];
    lib.mstep()(&n, &p, &g, &ncov, x, sigma, sigmainv, dets, mu, &sumwt, prop, tau, dof, dist, &tflag, uwt, &ier,
                &fixnull);
}

// A completed inversion with a NaN determinant and nonzero nullity: rank note, status 4.
void rank_mstep(const LoadedLibrary& lib, std::int32_t& ier) {
    const int n = 2, p = 31, g = 1, ncov = 4, fixnull = 0;
    std::vector<double> x;
    for (int k = 1; k <= 31; ++k) {
        x.push_back(k <= 30 ? 2e5 : 7.0);
        x.push_back(k <= 30 ? -2e5 : 7.0);
    }
    const double tau[2] = {1.0, 1.0}, dist[2] = {1.0, 1.0}, dof[1] = {5.0};
    const double sumwt = 2.0, tflag = 1.0;
    std::vector<double> sigma(31 * 31), sigmainv(31 * 31);
    double dets[1], mu[31], prop[1], uwt[2];
    lib.mstep()(&n, &p, &g, &ncov, x.data(), sigma.data(), sigmainv.data(), dets, mu, &sumwt, prop, tau, dof, dist,
                &tflag, uwt, &ier, &fixnull);
}

bool all_zero(const std::int32_t* store) {
    for (int k = 0; k < 44; ++k)
        if (store[k] != 0) return false;
    return true;
}

TEST(Unload, RecordsAreFlushedAndAReloadStartsAtTheFirstByte) {
    ScopedWorkDir dir;
    // The executable's own control block points elsewhere: only the loaded library's slot counts.
    store2_[40] = -1;
    {
        LoadedLibrary lib;
        ASSERT_TRUE(lib.ok());
        ASSERT_NE(lib.store(), &store2_[0]);
        EXPECT_TRUE(all_zero(lib.store())) << "a freshly loaded library has every slot 0";
        lib.store()[40] = 23;
        std::int32_t ier = 0;
        failing_mstep(lib, ier);
        EXPECT_EQ(ier, 2);
        lib.unload();
    }
    EXPECT_EQ(read_file("fort.23").value_or("<no file>"), kFailureNote) << "flushed when the library is unloaded";

    {
        LoadedLibrary lib;
        ASSERT_TRUE(lib.ok());
        EXPECT_TRUE(all_zero(lib.store())) << "the reloaded library starts from its load state";
        lib.store()[40] = 23;
        std::int32_t ier = -53;
        rank_mstep(lib, ier);
        EXPECT_EQ(ier, 4);
        lib.unload();
    }
    // The shorter rank note replaces the start of the old text; the rest stays (no truncation).
    ASSERT_LT(kRankNote.size(), kFailureNote.size());
    EXPECT_EQ(read_file("fort.23").value_or("<no file>"), kRankNote + kFailureNote.substr(kRankNote.size()));
    store2_[40] = 0;
}

}  // namespace
