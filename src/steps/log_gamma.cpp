/*
 * Works in logarithms, so the gamma value itself, which overflows a double beyond about 171, is
 * never formed.
 */
#include "steps/log_gamma.hpp"

#include <cmath>

namespace mvmix {

namespace {

// Lanczos series coefficients, each exactly a single-precision number.
constexpr double kCof[6] = {76.18009185791016,   -86.50531768798828,    24.01409912109375,
                            -1.2317395210266113, 0.0012085799826309085, -5.3638200370187405e-06};
constexpr double kStp = 2.5066282749176025;
constexpr double kHalf = 0.5;
constexpr double kOne = 1.0;
constexpr double kFpf = 5.5;

}  // namespace

double log_gamma(double xx) {
    double x = xx - kOne;
    double tmp = x + kFpf;
    tmp = std::log(tmp) * (x + kHalf) - tmp;
    double ser = kOne;
    // x rises before each division, so the divisors run from xx to xx + 5: 1 to 6 for xx = 1.
    for (int j = 0; j < 6; ++j) {
        x = x + kOne;
        ser = kCof[j] / x + ser;
    }
    return std::log(kStp * ser) + tmp;
}

}  // namespace mvmix
