// A fitted model saved by --save (the JSON summary, which holds every parameter) and read back by
// --model, so that new rows are classified without refitting and without the training table.
//
// The file is the summary that --json writes; the members read back are
//   "format": "mvmix-fit model", "format_version": 1,
//   "p", "variables" (p names), "g", "ncov", "distribution" ("normal" or "t"), "dof" (null or the
//   degrees of freedom), "coordinates" ("standardised" or "data": how the fit evaluated its rows,
//   which the prediction repeats), "status" (0 or negative: fitted), and "components": g objects
//   of "proportion", "mean" (p numbers) and "covariance" (p rows of p numbers).
// Every other member is left alone, so a summary may carry more than a model needs. Numbers are
// written with 17 significant digits and read with strtod: the parameters come back bit for bit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "layer.hpp"

namespace mvmix_fit {

inline constexpr const char* kModelFormat = "mvmix-fit model";
inline constexpr int kModelFormatVersion = 1;

struct SavedModel {
    std::string source;              // the file, quoted, for messages
    std::string fitted_source;       // what the model was fitted to, as the file says ("" if absent)
    std::string program_version;     // the program that wrote it, as the file says ("" if absent)
    std::vector<std::string> names;  // the p fitted variables
    FitResult fit;                   // g, ncov, p, mu, sigma, prop and status; no rows
    std::optional<double> dof;
    int coordinates = 2;  // MVMIX_IOPT_SCALE: 1 data units, 2 standardised
};

// Reads and checks a model file; a file that cannot be read, is not strict JSON or is not a model
// throws Failure with status kExitBadInput naming the place.
SavedModel read_model(const std::string& path);

// The same from a text in memory (source names it in messages).
SavedModel parse_model(const std::string& text, const std::string& source);

// The longest model file read, in bytes.
inline constexpr std::size_t kModelFileLimit = std::size_t{1} << 30;

}  // namespace mvmix_fit
