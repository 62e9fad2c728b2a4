// Information criteria of a fit.
#pragma once

#include <cstdint>

namespace mvmix {

struct Criteria {
    double aic, bic, awe;
};

// Number of free parameters of structure ncov (0 for a code outside 1..4), as a signed 32-bit value
// formed modulo 2^32.
std::int32_t parameter_count(std::int32_t g, std::int32_t p, std::int32_t ncov);

// AIC, BIC and AWE of a fit with k free parameters; the logarithm of n is rounded to single
// precision.
Criteria criteria_for_count(double k, double loglik, std::int32_t n);

// AIC, BIC and AWE; the logarithm of n is rounded to single precision.
Criteria information_criteria(std::int32_t g, double loglik, std::int32_t n, std::int32_t p, std::int32_t ncov);

}  // namespace mvmix
