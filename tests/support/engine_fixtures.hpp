// Shared helpers of the EM engine tests (E-step, M-step, EM loop, messages): control-block reset,
// a scoped temporary working directory, file reading, column-major indexing and integer comparison.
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
#include "support/work_dir.hpp"
#include "speed/kernels.hpp"

namespace engine_test {

// Every slot of the control block back to its load state (all 0).
inline void reset_control() {
    for (int k = 0; k < 44; ++k) store2_[k] = 0;
}

inline std::int32_t& slot(int k) { return store2_[k - 1]; }

using mvmix_test::ScopedWorkDir;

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

// Element-wise equality of 32-bit integer arrays, reporting the first difference by 1-based index.
inline ::testing::AssertionResult SameInts(const std::int32_t* want, const std::int32_t* got,
                                           std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (want[i] != got[i])
            return ::testing::AssertionFailure() << "first difference at element " << (i + 1) << " of "
                                                 << count << ": want " << want[i] << ", got " << got[i];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameInts(const std::vector<std::int32_t>& want,
                                           const std::vector<std::int32_t>& got) {
    if (want.size() != got.size())
        return ::testing::AssertionFailure() << "size differs: want " << want.size() << ", got "
                                             << got.size();
    return SameInts(want.data(), got.data(), want.size());
}

// Column-major accessors with 1-based indices, as in the interface: A(i,j) of an (rows, .) array and
// C(k,r,c) of a (g,p,p) array.
inline std::size_t at2(int rows, int i, int j) {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * rows;
}
inline std::size_t at3(int g, int p, int k, int r, int c) {
    return static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(r - 1) * g +
           static_cast<std::size_t>(c - 1) * g * p;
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
    for (const Named& k : {Named{mvmix::KernelSet::Scalar, "scalar kernels"},
                           Named{mvmix::KernelSet::Sse2, "SSE2 kernels"}, Named{mvmix::KernelSet::Avx2, "AVX2 kernels"},
                           Named{mvmix::KernelSet::Avx512, "AVX-512 kernels"},
                           Named{mvmix::KernelSet::Best, "best kernels"}}) {
        if (!mvmix::set_kernel_set(k.set)) continue;
        SCOPED_TRACE(k.name);
        body();
    }
    mvmix::set_kernel_set(mvmix::KernelSet::Best);
}

}  // namespace engine_test

#endif  // MVMIX_TESTS_SUPPORT_ENGINE_FIXTURES_HPP
