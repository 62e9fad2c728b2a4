// The command line of mvmix-fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mvmix.h"

namespace mvmix_fit {

// Defaults of the program. The search itself (starts, their short EM, the final tolerance) takes
// the library's defaults unless an option sets them.
// The seed without --seed is the library's default (MVMIX_DEFAULT_SEED, the one Python and R
// use); the ranges of the search's counts are the library's (mvlimits_).
inline constexpr int kDefaultComponents = 3;
inline constexpr std::int32_t kDefaultSeed = MVMIX_DEFAULT_SEED;
inline constexpr int kDefaultStructure = 2;
inline constexpr int kMaxComponents = 1000;
inline constexpr int kMaxStarts = 100000;

struct Options {
    bool help = false;
    std::optional<std::string> csv_path;      // none: the embedded iris data; "-": standard input
    std::vector<int> gs{kDefaultComponents};  // several: model choice by BIC
    std::vector<int> ncovs{kDefaultStructure};
    std::int32_t seed = kDefaultSeed;
    int threads = 0;  // 0: every core the program may run on
    // Options of the search; 0 leaves the library's default.
    int starts = 0;
    int start_iter = 0;
    int start_rows = 0;
    int max_iter = 0;
    double tol = 0.0;
    double start_tol = 0.0;
    double reg = 0.0;
    int coordinates = 0;                       // 1 data units, 2 standardised
    std::optional<double> t_dof;               // t components with these degrees of freedom
    std::optional<std::string> messages_path;  // the notes of the fit go here
    std::vector<std::string> columns;          // names or 1-based numbers; empty: every numeric column
    std::optional<std::string> class_column;   // name or 1-based number; none: the first text column
    std::optional<std::string> weights_column;
    std::optional<std::string> known_column;
    std::optional<std::string> output_path;   // per-row labels and posteriors (CSV)
    std::optional<std::string> json_path;     // the summary (JSON)
    std::optional<std::string> predict_path;  // new rows to classify
    std::optional<std::string> predict_output_path;
    std::optional<std::string> plot_path;
    std::vector<std::string> plot_vars;      // two names or 1-based numbers among the fitted variables
    std::optional<std::string> save_path;    // the fitted model (the JSON summary)
    std::optional<std::string> model_path;   // a saved model: classify --predict rows without a fit
    char separator = ',';                    // between the fields of the tables read
    bool missing_em = false;                 // --missing em: empty and NA fields are missing values
    std::optional<std::string> impute_path;  // the table with its missing values filled (CSV)
    bool progress = true;                    // a progress line when standard error is a terminal
};

// Parses argv[1..argc-1]; a bad command line throws Failure with status kExitUsage.
Options parse_options(int argc, const char* const* argv);

// The text of --help.
std::string usage_text();

// Splits "a,b,c" into its items (empty items are kept, so "a,,b" is rejected by the callers).
std::vector<std::string> split_list(const std::string& text);

// The cores this process may run on (at least 1).
int available_cores();

}  // namespace mvmix_fit
