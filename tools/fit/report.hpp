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

// "row,label,logdens,tau1,...,taug" for every new row.
std::string prediction_csv(const Prediction& prediction);

// The summary of the fit (and of the model choice) as one JSON object.
std::string summary_json(const Dataset& data, const FitRequest& request, const FitResult& fit,
                         const Prediction* prediction);

// One line naming the covariance structure, e.g. "one unrestricted matrix per component".
const char* structure_name(int ncov);
// mclust's name of a covariance model ("VEV" for 13).
const char* model_code(int ncov);

// The value that an option entry stands for (the request's, or the library's default for 0).
int effective_iopt(const FitRequest& request, int k);
double effective_ropt(const FitRequest& request, int k);

}  // namespace mvmix_fit
