#include "base/boundary.hpp"
#include "base/status.hpp"
#include "steps/steps.hpp"

namespace mvmix {

void EstimatesScratch::resize(index_t n, index_t g, std::int32_t p) {
    membership = scratch<double>(extent(n, g));
    group_sum = scratch<double>(extent(g));
    inversion.resize(p);
}

void estimates_from_grouping(const EstimatesArgs& a, const Settings& set, std::int32_t& ier, EstimatesScratch& s) {
    const index_t g = a.g;
    std::int32_t* label = a.label;
    index_t rows = a.n;  // the observations in use: 1..rows

    if (set.partial && a.known != nullptr) {
        if (!set.labelled_only) {
            for (index_t j = 0; j < a.n; ++j) {
                const std::int32_t k = a.known[j];
                if (k >= 0 && k <= g) label[j] = k;
            }
        } else {
            // Labelled-only mode: the known labels are packed into label(1..c) in observation order,
            // and the estimates use rows 1..c of x and wt (no rows are moved).
            index_t c = 0;
            for (index_t j = 0; j < a.n; ++j) {
                const std::int32_t k = a.known[j];
                if (k >= 0 && k <= g) label[c++] = k;
            }
            rows = c;
        }
    }

    double total = 0.0;
    for (index_t j = 0; j < rows; ++j) total = total + a.wt[j];

    // Hard memberships, weighted; a label outside 1..g is in no group.
    Matrix<double> z(s.membership.data(), rows, g, rows > 0 ? rows : 1);
    double* group_sum = s.group_sum.data();
    for (index_t i = 0; i < g; ++i) group_sum[i] = 0.0;
    for (index_t j = 1; j <= rows; ++j) {
        for (index_t i = 1; i <= g; ++i) z(j, i) = 0.0;
        const std::int32_t k = label[j - 1];
        if (k >= 1 && k <= g) {
            z(j, k) = a.wt[j - 1];
            group_sum[k - 1] = group_sum[k - 1] + a.wt[j - 1];
        }
    }

    for (index_t i = 0; i < g; ++i) {
        if (group_sum[i] == 0.0) {
            ier = MVMIX_ERR_EMPTY_GROUP;
            return;
        }
        a.model.prop[i] = group_sum[i] / total;
    }

    const Matrix<const double> x(a.x.data(), rows, a.p, a.x.ld());
    const Matrix<const double> zc(z.data(), rows, g, z.ld());
    // The extra weights are a matrix of ones, left out of the products (exactly).
    weighted_moments(rows, a.p, g, x, zc, a.model.mu, group_sum, group_sum, a.model.sigma, nullptr, a.fixnull);

    std::int32_t nullity = 0;
    if (a.ncov == 1 || a.ncov == 3) {
        // Unlike the M-step, the pooled matrix divides by the total weight less g.
        pool_covariances(a.p, g, a.model.sigma, group_sum, total - static_cast<double>(g), a.ncov == 3);
        if (a.reg) add_diagonal_floor(a.p, 1, g, a.model.sigma, a.reg);
        invert_shared(a.p, g, a.model.sigma, a.model.sigmainv, a.model.dets, ier, nullity, s.inversion);
    } else {
        if (a.ncov == 4) keep_diagonal(a.p, g, a.model.sigma);
        if (a.reg) add_diagonal_floor(a.p, a.fixnull == 1 ? 2 : 1, g, a.model.sigma, a.reg);
        invert_components(a.p, g, Cube<const double>(a.model.sigma.data(), g, a.p), a.model.sigmainv, a.model.dets,
                          ier, nullity, s.inversion);
    }
}

}  // namespace mvmix
