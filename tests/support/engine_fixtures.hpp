// Shared helpers of the EM engine tests (E-step, M-step, EM loop, messages): the shared vocabulary of
// support/interface_arrays.hpp (control-block reset, column-major positions, integer comparison), a
// scoped temporary working directory, file reading and the kernel sets.
//
// Include as "support/engine_fixtures.hpp" together with "support/bits.hpp".
#ifndef MVMIX_TESTS_SUPPORT_ENGINE_FIXTURES_HPP
#define MVMIX_TESTS_SUPPORT_ENGINE_FIXTURES_HPP

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mvmix.h"
#include "speed/kernels.hpp"
#include "support/interface_arrays.hpp"
#include "support/work_dir.hpp"

namespace engine_test {

using mvmix_test::at2;
using mvmix_test::at3;
using mvmix_test::reset_control;
using mvmix_test::SameInts;
using mvmix_test::ScopedWorkDir;
using mvmix_test::slot;

// Whole content of a file, or nothing when it cannot be opened.
inline std::optional<std::string> read_file(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

// Names of the fort.* files in the working directory.
inline std::vector<std::string> message_files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("fort.", 0) == 0) names.push_back(name);
    }
    return names;
}

// A value that no routine computes, for "not written" checks.
inline constexpr double kSentinel = -987654.3125;
inline constexpr std::int32_t kIntSentinel = -424242;

// Runs body once per kernel set that this processor and build offer, with the set's name in the
// trace; the fastest set is chosen again afterwards.
template <class F>
void for_each_kernel_set(F&& body) {
    struct Named {
        mvmix::KernelSet set;
        const char* name;
    };
    for (const Named& k :
         {Named{mvmix::KernelSet::Scalar, "scalar kernels"}, Named{mvmix::KernelSet::Sse2, "SSE2 kernels"},
          Named{mvmix::KernelSet::Avx2, "AVX2 kernels"}, Named{mvmix::KernelSet::Avx512, "AVX-512 kernels"},
          Named{mvmix::KernelSet::Best, "best kernels"}}) {
        if (!mvmix::set_kernel_set(k.set)) continue;
        SCOPED_TRACE(k.name);
        body();
    }
    mvmix::set_kernel_set(mvmix::KernelSet::Best);
}

}  // namespace engine_test

#endif  // MVMIX_TESTS_SUPPORT_ENGINE_FIXTURES_HPP
