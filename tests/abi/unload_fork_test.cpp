// The library's call lock and fork handlers across an unload: a library that ran a threaded fit
// unloads without waiting (the unload takes no lock), a fork after the unload runs no handler of the
// unloaded code, and a library loaded again fits exactly as the first load did, in the parent and in
// a child forked while the library is loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mvmix.h"

namespace {

using ZornaFn = decltype(&zorna_);
using SetThreadsFn = decltype(&setthreads_);

// Two well separated groups on a line through the plane; n large enough for the E-step to split
// its observations over two worker threads.
struct Problem {
    std::int32_t n = 4608, p = 2, g = 2, fixnull = 0;
    std::vector<double> x, mu0{-1.0, 9.0, 0.5, 4.5}, sigma0{1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0},
        prop0{0.5, 0.5};
    Problem() : x(static_cast<std::size_t>(n) * 2) {
        for (std::int32_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i % 97) / 97.0 - 0.5;
            const double centre = (i % 2 == 0) ? 0.0 : 8.0;
            x[static_cast<std::size_t>(i)] = centre + t;
            x[static_cast<std::size_t>(n + i)] = centre / 2.0 + t * t;
        }
    }
};

// Every output of one zorna_ call, as bytes.
std::vector<unsigned char> fit_once(void* lib, const Problem& q) {
    auto zorna = reinterpret_cast<ZornaFn>(::dlsym(lib, "zorna_"));
    auto setthreads = reinterpret_cast<SetThreadsFn>(::dlsym(lib, "setthreads_"));
    if (zorna == nullptr || setthreads == nullptr) return {};
    const std::int32_t two = 2;
    setthreads(&two);
    const auto n = static_cast<std::size_t>(q.n);
    std::vector<double> head(3), mu(4), sigma(8), prop(2), tau(n * 2);
    std::vector<std::int32_t> label(n);
    zorna(q.x.data(), &q.n, &q.p, &q.g, q.mu0.data(), q.sigma0.data(), q.prop0.data(), &q.fixnull, &head[0],
          &head[1], &head[2], mu.data(), sigma.data(), prop.data(), label.data(), tau.data());
    std::vector<unsigned char> out;
    auto append = [&out](const void* p, std::size_t bytes) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + bytes);
    };
    append(head.data(), head.size() * sizeof(double));
    append(mu.data(), mu.size() * sizeof(double));
    append(sigma.data(), sigma.size() * sizeof(double));
    append(prop.data(), prop.size() * sizeof(double));
    append(tau.data(), tau.size() * sizeof(double));
    append(label.data(), label.size() * sizeof(std::int32_t));
    return out;
}

// Forks; the child runs body() and exits 0 when it returns true. Returns the child's wait status.
template <class F>
int in_child(F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);  // a child that deadlocks ends as a failure
        ::_exit(body() ? 0 : 1);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

TEST(UnloadFork, ThreadedFitsAcrossUnloadAndFork) {
    const char* path = std::getenv("MVMIX_LIBRARY");
    ASSERT_NE(path, nullptr) << "MVMIX_LIBRARY is not set";
    ::alarm(300);  // a deadlock fails the test
    const Problem q;

    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    const std::vector<unsigned char> first = fit_once(lib, q);
    ASSERT_FALSE(first.empty());
    double loglik = 0.0;
    std::memcpy(&loglik, first.data() + 2 * sizeof(double), sizeof loglik);
    EXPECT_FALSE(std::isnan(loglik)) << "the fit did not start";

    // A child forked while the library is loaded (and its worker exists) fits again.
    const int loaded = in_child([&] { return fit_once(lib, q) == first; });
    EXPECT_TRUE(WIFEXITED(loaded) && WEXITSTATUS(loaded) == 0) << "status " << loaded;

    ASSERT_EQ(::dlclose(lib), 0) << ::dlerror();
    // The unloaded library's fork handlers are gone: a fork after the unload runs none of them.
    const int unloaded = in_child([] { return true; });
    EXPECT_TRUE(WIFEXITED(unloaded) && WEXITSTATUS(unloaded) == 0) << "status " << unloaded;

    lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    EXPECT_TRUE(fit_once(lib, q) == first) << "the reloaded library fits differently";
    ASSERT_EQ(::dlclose(lib), 0) << ::dlerror();
    ::alarm(0);
}

}  // namespace
