/*
 * Labels each row from its own posteriors alone, so disjoint row ranges can be labelled in
 * parallel.
 */
#include "speed/classify_fast.hpp"

#include <algorithm>

#include "base/threads.hpp"
#include "rules/classification_rules.hpp"
#include "speed/tuning.hpp"

namespace mvmix {

namespace {

void label_rows(index_t i0, index_t i1, index_t g, const Matrix<const double>& tau, std::int32_t* label) {
    const double* t1 = tau.column(1);
    for (index_t i = i0; i < i1; ++i) label[i] = label_of(choose_component(t1 + i, tau.ld(), g));
}

}  // namespace

void classify_labels(index_t n, index_t g, const Matrix<const double>& tau, std::int32_t* label) {
    // choose_component reads component 1 unconditionally; without components the labels stay
    // unwritten.
    if (g < 1) return;
    const int threads = static_cast<int>(
        std::min<index_t>(step_threads(), (n + kClassifyRowsPerThread - 1) / kClassifyRowsPerThread));
    if (threads <= 1) {
        label_rows(0, n, g, tau, label);
        return;
    }
    // Neighbouring parts share a bound, so no row is skipped or repeated: 10 rows on 3 threads
    // split at 3 and 6.
    auto part = [&](int t) { label_rows(n * t / threads, n * (t + 1) / threads, g, tau, label); };
    run_parts(threads, part);
}

}  // namespace mvmix
