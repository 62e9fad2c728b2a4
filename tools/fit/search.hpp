// The fit: a multi-start search over random starting partitions with the library's one-start
// routine, then a final, tighter fit from the best start's classification.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "dataset.hpp"

namespace mvmix_fit {

// The tolerance pair of every start of the search: tighter than the library's default (0.001), so
// that the starts are ranked by nearly converged log-likelihoods, yet cheap.
inline constexpr double kStartTolerance = 1e-6;
inline constexpr double kStartIterations = 500.0;

struct FitSettings {
    int g = 3;
    int ncov = 2;
    int starts = 25;
    std::uint64_t seed = 1;
    double tol = 1e-10;
    int max_iter = 1000;
    std::optional<double> dof;                  // t components
    int message_unit = 0;                       // store2_(41) during the calls
    bool list_repairs = false;                  // store2_(11) = 0: list each repaired grouping
    std::function<void(int, int)> progress;     // called with (start, starts) before each start
};

struct SearchSummary {
    int starts_run = 0;        // 0 when g = 1: every partition is the same
    int starts_failed = 0;     // the library reported a failure
    int starts_degenerate = 0; // set aside: a component collapsed (see degenerate.hpp)
    int best_start = 0;        // 0: no start succeeded
    double best_loglik = 0.0;
};

struct FitResult {
    SearchSummary search;
    int status = 0;            // the final fit's status (0 success, negative a warning)
    int degenerate = 0;        // the first degenerate component of the final fit, 0 if none
    double loglik = 0.0, aic = 0.0, bic = 0.0;
    std::vector<double> mu;    // mu(g,p)
    std::vector<double> sigma; // sigma(g,p,p)
    std::vector<double> prop;  // prop(g)
    std::vector<std::int32_t> label;
    std::vector<double> tau;   // tau(n,g)

    double mean(int g, int k, int comp) const {
        return mu[static_cast<std::size_t>(k - 1) * g + (comp - 1)];
    }
    double cov(int g, int p, int comp, int r, int c) const {
        return sigma[(static_cast<std::size_t>(c - 1) * p + (r - 1)) * g + (comp - 1)];
    }
};

// A random starting partition: g distinct observations drawn as seeds, every observation put with
// the nearest seed in Euclidean distance on standardised variables (ties to the lower seed).
class PartitionSampler {
public:
    PartitionSampler(const Dataset& data, int g, std::uint64_t seed);
    void draw(std::vector<std::int32_t>& label);

private:
    std::uint64_t uniform_below(std::uint64_t m);
    double squared_distance(int i, int j) const;

    const Dataset& data_;
    int g_;
    std::mt19937_64 engine_;
    std::vector<double> scale_;
    std::vector<int> index_;
};

// Runs the search and the final fit. A start whose fit has a degenerate component is set aside as
// if it had failed. A search in which no start succeeds throws Failure with status
// kExitFitFailed; a final fit that fails returns with a positive status.
FitResult fit_mixture(const Dataset& data, const FitSettings& settings);

}  // namespace mvmix_fit
