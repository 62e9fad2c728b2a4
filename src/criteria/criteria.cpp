#include "criteria/criteria.hpp"

#include <cmath>

namespace mvmix {

namespace {

// Arithmetic modulo 2^32, so that huge extents wrap instead of overflowing.
using u32 = std::uint32_t;
u32 w(std::int64_t v) { return static_cast<u32>(v); }

// p(p+1)/2, exact in 64 bits for every 32-bit p (the product of neighbours is even).
u32 half_pairs(std::int32_t p) {
    const std::int64_t pp = p;
    return w((pp + 1) * pp / 2);
}

// log(n) rounded to the nearest single-precision value.
double single_log(std::int32_t n) {
    return static_cast<double>(static_cast<float>(std::log(static_cast<double>(n))));
}

}  // namespace

std::int32_t parameter_count(std::int32_t g, std::int32_t p, std::int32_t ncov) {
    const u32 gp = w(g) * w(p);
    u32 k = 0;
    switch (ncov) {
        case 1: k = gp + w(g) + half_pairs(p) - 1u; break;
        case 2: k = gp + w(g) + w(g) * half_pairs(p) - 1u; break;
        case 3: k = gp + w(g) + w(p) - 1u; break;
        case 4: k = gp + w(g) + gp - 1u; break;
        default: k = 0; break;
    }
    return static_cast<std::int32_t>(k);
}

Criteria information_criteria(std::int32_t g, double loglik, std::int32_t n, std::int32_t p, std::int32_t ncov) {
    return criteria_for_count(static_cast<double>(parameter_count(g, p, ncov)), loglik, n);
}

Criteria criteria_for_count(double k, double loglik, std::int32_t n) {
    Criteria c;
    c.aic = -2.0 * loglik + 2.0 * k;
    c.bic = -2.0 * loglik + k * single_log(n);
    c.awe = -2.0 * loglik + (2.0 * k) * (single_log(n) + 1.5);
    return c;
}

}  // namespace mvmix
