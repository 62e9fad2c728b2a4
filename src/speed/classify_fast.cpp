#include "speed/classify_fast.hpp"

#include <algorithm>

#include "base/threads.hpp"
#include "rules/classification.hpp"

namespace mvmix {

namespace {

void label_rows(index_t i0, index_t i1, index_t g, const Matrix<const double>& tau, std::int32_t* label) {
    const double* t1 = tau.column(1);
    for (index_t i = i0; i < i1; ++i) {
        std::int32_t best = 1;
        double top = t1[i];
        double sum = 0.0 + top;
        for (index_t j = 2; j <= g; ++j) {
            const double v = tau.column(j)[i];
            // '>' sends ties to the lowest component; a NaN never replaces the choice.
            const bool greater = v > top;
            best = greater ? static_cast<std::int32_t>(j) : best;
            top = greater ? v : top;
            sum = sum + v;
        }
        label[i] = sum < kRowSumThreshold ? 0 : best;
    }
}

}  // namespace

void classify_labels(index_t n, index_t g, const Matrix<const double>& tau, std::int32_t* label) {
    if (g < 1) return;
    const int threads = static_cast<int>(std::min<index_t>(worker_threads(), (n + 16383) / 16384));
    if (threads <= 1) {
        label_rows(0, n, g, tau, label);
        return;
    }
    auto part = [&](int t) { label_rows(n * t / threads, n * (t + 1) / threads, g, tau, label); };
    run_parts(threads, part);
}

}  // namespace mvmix
