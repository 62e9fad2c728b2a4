// The labels-only classification of the EM loop against classify (capart_), at every thread count:
// ties, NaN entries, rows summing just below and at the threshold, rows of zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "em/em.hpp"
#include "speed/classify_fast.hpp"
#include "speed/speed_cases.hpp"

namespace {

TEST(FastClassify, LabelsMatchClassifyAtEveryThreadCount) {
    const struct {
        const char* name;
        int n, g;
        std::uint64_t seed;
    } cases[] = {{"n1 g1", 1, 1, 1},
                 {"n700 g2", 700, 2, 2},
                 {"n40000 g3", 40000, 3, 3},
                 {"n33333 g6", 33333, 6, 4}};
    for (const auto& c : cases) {
        mvmix_perf::Rng rng(c.seed);
        std::vector<double> tau(static_cast<std::size_t>(c.n) * c.g);
        for (int i = 0; i < c.n; ++i) {
            const int kind = rng.below(8);
            for (int j = 0; j < c.g; ++j) {
                double v = rng.uniform();
                if (kind == 0) v = 0.25;                                      // ties everywhere
                if (kind == 1 && j == 0) v = mvmix_perf::kNaN;                // NaN first entry
                if (kind == 2 && j == c.g - 1) v = mvmix_perf::kNaN;          // NaN last entry
                if (kind == 3) v = 0.0;                                       // a zero row
                if (kind == 4) v = (j == 0) ? 9.9e-05 : 0.0;                  // below the threshold
                if (kind == 5) v = (j == 0) ? mvmix::kRowSumThreshold : 0.0;  // at the threshold
                tau[i + static_cast<std::size_t>(j) * c.n] = v;
            }
        }
        const mvmix::Matrix<const double> t(tau.data(), c.n, c.g);
        std::vector<std::int32_t> want(c.n, -7);
        std::vector<double> csum(c.g);
        mvmix::classify(c.n, c.g, t, want.data(), csum.data());
        int zeros = 0;
        for (int v : want) zeros += v == 0;
        if (c.n > 100) EXPECT_GT(zeros, 0) << c.name;
        for (int threads : mvmix_perf::thread_counts()) {
            std::vector<std::int32_t> got(c.n, -9);
            mvmix_perf::with_setting(mvmix::KernelSet::Best, threads,
                                     [&] { mvmix::classify_labels(c.n, c.g, t, got.data()); });
            EXPECT_EQ(want, got) << c.name << ", " << threads << " threads";
        }
    }
}

}  // namespace
