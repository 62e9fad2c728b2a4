// Replays the committed fuzz seed corpora and every crash input found so far (fuzz/corpus/<harness>/,
// fuzz/crashes/<harness>/) through the harnesses' own invariant checks, in the ordinary build. So the
// inputs also run under gcc's sanitizers and under valgrind, not only in the clang fuzz stage. A broken
// invariant aborts the program with the harness's message.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../../fuzz/drivers_input.hpp"
#include "../../fuzz/fit_input.hpp"
#include "../../fuzz/fitfrom_input.hpp"
#include "../../fuzz/kernels_input.hpp"
#include "../../fuzz/loop_input.hpp"
#include "../../fuzz/steps_input.hpp"

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

// Runs every file of fuzz/corpus/<harness> and fuzz/crashes/<harness>; returns how many ran.
std::size_t Replay(const char* harness, Entry entry) {
    const char* source = std::getenv("MVMIX_SOURCE_DIR");
    // The source tree: from the environment (ctest), else three levels above this file.
    const std::filesystem::path root =
        source ? std::filesystem::path(source)
               : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::size_t count = 0;
    for (const char* kind : {"corpus", "crashes"}) {
        const std::filesystem::path dir = root / "fuzz" / kind / harness;
        if (!std::filesystem::is_directory(dir)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(f.string());
            entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    for (int k = 0; k < 44; ++k) store2_[k] = 0;
    return count;
}

TEST(FuzzReplay, Kernels) { EXPECT_GT(Replay("kernels", mvmix_fuzz::RunKernelsInput), 0u); }
TEST(FuzzReplay, Steps) { EXPECT_GT(Replay("steps", mvmix_fuzz::RunStepsInput), 0u); }
TEST(FuzzReplay, Loop) { EXPECT_GT(Replay("loop", mvmix_fuzz::RunLoopInput), 0u); }
TEST(FuzzReplay, Drivers) { EXPECT_GT(Replay("drivers", mvmix_fuzz::RunDriversInput), 0u); }
TEST(FuzzReplay, Fit) { EXPECT_GT(Replay("fit", mvmix_fuzz::RunFitInput), 0u); }
TEST(FuzzReplay, FitFrom) { EXPECT_GT(Replay("fitfrom", mvmix_fuzz::RunFitFromInput), 0u); }

}  // namespace
