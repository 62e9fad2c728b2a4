// The summary that mvmix-fit prints on standard output, and the files a program can read: per-row
// results as CSV and the summary as JSON.
#pragma once

#include <cstdio>
#include <string>

#include "dataset.hpp"
#include "layer.hpp"

namespace mvmix_fit {

void write_report(std::FILE* out, const Dataset& data, const FitRequest& request, const FitResult& fit);

// The new rows' summary (count, log-likelihood, rows per component), appended to the report.
void write_prediction_report(std::FILE* out, const Dataset& newdata, const Prediction& prediction);

// "row,label,tau1,...,taug" for every row of the fit.
std::string rows_csv(const FitResult& fit);

// The table of --impute: a header of the fitted variables, then every row of x(n,p) (the data with
// their missing values filled), numbers with 17 significant digits.
std::string imputed_csv(const Dataset& data, const std::vector<double>& x);

// "row,label,logdens,tau1,...,taug" for every new row.
std::string prediction_csv(const Prediction& prediction);

// The summary of the fit (and of the model choice) as one JSON object.
std::string summary_json(const Dataset& data, const FitRequest& request, const FitResult& fit,
                         const Prediction* prediction);

// One line naming the covariance structure, e.g. "one unrestricted matrix per component".
const char* structure_name(int ncov);

// The structure's name as the Python host calls it ("tied", "full", "tied_diag", "diag") and as
// the R host (after mclust) does ("EEE", "VVV", "EEI", "VVI"); and the heading of its column in
// the BIC table, "2 full (VVV)".
const char* structure_short_name(int ncov);
const char* structure_model_name(int ncov);
std::string structure_label(int ncov);

// The version of the program (the project's), written into every summary.
#ifndef MVMIX_FIT_VERSION
#define MVMIX_FIT_VERSION "unknown"
#endif
inline constexpr const char* kProgramVersion = MVMIX_FIT_VERSION;

// The value that an option entry stands for (the request's, or the library's default for 0).
int effective_iopt(const FitRequest& request, int k);
double effective_ropt(const FitRequest& request, int k);

}  // namespace mvmix_fit
