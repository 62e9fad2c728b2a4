// The summary that mvmix-fit prints on standard output.
#pragma once

#include <cstdio>

#include "dataset.hpp"
#include "search.hpp"

namespace mvmix_fit {

void write_report(std::FILE* out, const Dataset& data, const FitSettings& settings,
                  const FitResult& fit);

// One line naming the covariance structure, e.g. "one unrestricted matrix per component".
const char* structure_name(int ncov);

}  // namespace mvmix_fit
