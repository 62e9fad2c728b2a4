// The command line of mvmix-fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvmix_fit {

// Defaults of the fit. Thirty random starts reach the largest log-likelihood of three
// unrestricted components on the iris data for every seed we tried; the final fit runs to a
// relative change below 1e-10 over ten iterations, within the library's limit of 1000 iterations.
inline constexpr int kDefaultComponents = 3;
inline constexpr int kDefaultStarts = 30;
inline constexpr std::uint64_t kDefaultSeed = 1;
inline constexpr int kDefaultStructure = 2;
inline constexpr double kDefaultTolerance = 1e-10;
inline constexpr int kDefaultIterations = 1000;
inline constexpr int kMaxIterations = 1000;   // the library keeps 1000 iterations of history
inline constexpr int kMaxStarts = 100000;
inline constexpr double kMaxDof = 300.0;      // the library lowers larger degrees of freedom to 300

struct Options {
    bool help = false;
    std::optional<std::string> csv_path;      // none: the embedded iris data; "-": standard input
    int g = kDefaultComponents;
    int starts = kDefaultStarts;
    std::uint64_t seed = kDefaultSeed;
    int ncov = kDefaultStructure;
    double tol = kDefaultTolerance;
    int max_iter = kDefaultIterations;
    std::optional<double> t_dof;              // t components with these degrees of freedom
    std::optional<std::string> messages_path; // the library's diagnostic lines go here
    std::vector<std::string> columns;         // names or 1-based numbers; empty: every numeric column
    std::optional<std::string> class_column;  // name or 1-based number; none: the first text column
    std::optional<std::string> plot_path;
    std::vector<std::string> plot_vars;       // two names or 1-based numbers among the fitted variables
};

// Parses argv[1..argc-1]; a bad command line throws Failure with status kExitUsage.
Options parse_options(int argc, const char* const* argv);

// The text of --help.
std::string usage_text();

// Splits "a,b,c" into its items (empty items are kept, so "a,,b" is rejected by the callers).
std::vector<std::string> split_list(const std::string& text);

}  // namespace mvmix_fit
