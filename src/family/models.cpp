/*
 * Translates models to and from their codes, counts their free parameters and scores fits by BIC
 * and ICL. The counts build on each other: covariance_parameters feeds mixture_parameters, which
 * feeds model_bic, while model_icl adds the classification penalty to a BIC the caller supplies.
 * Nothing here keeps state between calls.
 */
#include <cmath>
#include <cstring>

#include "criteria/criteria.hpp"
#include "family/family.hpp"

namespace mvmix::family {

namespace {

// Indexed by the numeric value of Model, so the order must match the enumeration exactly.
constexpr const char* kCodes[kModelCount] = {"E",   "V",   "EII", "VII", "EEI", "VEI", "EVI", "VVI",
                                             "EEE", "VEE", "EVE", "VVE", "EEV", "VEV", "EVV", "VVV"};

}  // namespace

const char* model_code(Model m) {
    const auto i = static_cast<std::int32_t>(m);
    return i >= 0 && i < kModelCount ? kCodes[i] : "";
}

bool model_from_code(const char* code, Model& m) {
    // The match is exact and case-sensitive; m keeps its value when no code matches.
    if (code == nullptr) return false;
    for (std::int32_t i = 0; i < kModelCount; ++i)
        if (std::strcmp(code, kCodes[i]) == 0) {
            m = static_cast<Model>(i);
            return true;
        }
    return false;
}

bool model_fits_order(Model m, std::int32_t p) {
    if (m == Model::E || m == Model::V) return p == 1;
    return p >= 2;
}

std::int32_t existing_structure(Model m) {
    switch (m) {
        case Model::E:
        case Model::EEE: return 1;
        case Model::V:
        case Model::VVV: return 2;
        case Model::EEI: return 3;
        case Model::VVI: return 4;
        default: return 0;
    }
}

std::int64_t covariance_parameters(Model m, std::int32_t p, std::int32_t g) {
    // Widened before multiplying, so the products below are formed in 64 bits.
    const std::int64_t d = p, G = g;
    const std::int64_t full = d * (d + 1) / 2;      // a free symmetric matrix
    const std::int64_t rotation = d * (d - 1) / 2;  // an orientation
    switch (m) {
        case Model::E: return 1;
        case Model::V: return G;
        case Model::EII: return 1;
        case Model::VII: return G;
        case Model::EEI: return d;
        // A shape has determinant 1, which leaves d - 1 of its d diagonal elements free.
        case Model::VEI: return G + (d - 1);
        case Model::EVI: return 1 + G * (d - 1);
        case Model::VVI: return G * d;
        case Model::EEE: return full;
        // The common matrix gives up one parameter, its volume, to the G separate ones: d = 3 and
        // G = 2 give 2 + 6 - 1 = 7.
        case Model::VEE: return G + full - 1;
        case Model::EVE: return 1 + G * (d - 1) + rotation;
        case Model::VVE: return G + G * (d - 1) + rotation;
        case Model::EEV: return 1 + (d - 1) + G * rotation;
        case Model::VEV: return G + (d - 1) + G * rotation;
        case Model::EVV: return 1 + G * (full - 1);
        case Model::VVV: return G * full;
    }
    return 0;
}

std::int64_t mixture_parameters(Model m, std::int32_t p, std::int32_t g) {
    const std::int64_t G = g;
    // The proportions sum to 1, so one is not free. VVV with p = 2 and g = 3 has 9 + 6 + 2 = 17.
    return covariance_parameters(m, p, g) + G * p + (G - 1);
}

double model_bic(Model m, double loglik, std::int32_t n, std::int32_t p, std::int32_t g) {
    return criteria_for_count(static_cast<double>(mixture_parameters(m, p, g)), loglik, n).bic;
}

double classification_penalty(index_t n, index_t g, const Matrix<const double>& z) {
    double s = 0.0;
    for (index_t i = 1; i <= n; ++i) {
        index_t best = 1;
        for (index_t k = 2; k <= g; ++k)
            if (z(i, k) > z(i, best)) best = k;
        const double zi = z(i, best);
        // Skipping a zero keeps the logarithm from making the whole sum infinite.
        if (zi > 0.0) s = s + std::log(zi);
    }
    // A row whose largest posterior is 1 adds nothing; one split 0.5 and 0.5 adds 1.386.
    return -2.0 * s;
}

double model_icl(double bic, index_t n, index_t g, const Matrix<const double>& z) {
    return bic + classification_penalty(n, g, z);
}

}  // namespace mvmix::family
