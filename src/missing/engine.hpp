// The machinery of EM with holes: the rows grouped by pattern, the per-pattern factorisations, the
// E-step and the M-step (patterns.cpp, engine.cpp, engine_steps.cpp). Used by the fit with holes and by
// the EM over blocks of rows with holes (blocks/block_holes.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/views.hpp"
#include "family/codes.hpp"
#include "missing/holes.hpp"

namespace mvmix {

// A pattern of missing coordinates: its rows are positions first .. first + count - 1 of the
// pattern order; obs and mis its observed and missing columns (0-based, ascending).
struct HolePattern {
    index_t first = 0, count = 0;
    std::vector<std::int32_t> obs, mis;
};

// The data in pattern order: patterns in order of their first row, rows in row order within one.
struct HoleData {
    index_t n = 0;
    std::int32_t p = 0;
    std::vector<double> z;     // z(n,p) in pattern order, NaN in the holes
    std::vector<double> w;     // weights in pattern order
    std::vector<index_t> row;  // pattern position -> row (0-based)
    std::vector<index_t> pos;  // row -> pattern position
    std::vector<HolePattern> patterns;
    HolesCounts counts;
    double total_weight = 0.0;  // sum of the weights in row order
};

// Groups the rows of x(n,p) (wt null: unit weights). Refuses an infinite cell (kHolesNonfinite), a
// row with nothing observed (kHolesEmptyRow); with check_columns also a column with no observed
// cell in a row of positive weight (kHolesEmptyColumn) and one with fewer than two distinct
// observed values there (kHolesConstantColumn). row and column are 1-based.
std::int32_t group_rows(index_t n, std::int32_t p, const double* x, const double* wt, bool check_columns,
                        HoleData& d, std::int32_t& row, std::int32_t& column);

// One iteration is factorise(), e_step() and m_step(). The E-step runs pattern by pattern: the
// pattern's blocks are formed (once per matrix, from the whole factor), its rows' log densities and
// posteriors computed, and the M-step's sums of its rows added while the blocks are at hand; the
// M-step then only forms the parameters from the sums.
class HoleEngine {
public:
    // Sizes every buffer for the data, g components and model ncov (1..16, the workflow's codes);
    // nothing is allocated after.
    HoleEngine(const HoleData& d, index_t g, std::int32_t ncov);

    // Ready for one EM: the iterative M-steps of the family (VEI, VEE, VEV, EVE, VVE) go by control,
    // and no orientation carries over from an earlier EM.
    void begin(const family::IterationControl& control);
    // Whether the last M-step was an iterative one of the family that stopped at its cap.
    bool last_not_converged() const { return family_.last_not_converged; }

    // Takes sigma(g,p,p) for the next E-step and M-step and forms the Cholesky factor of every
    // matrix (one when pooled). Returns 0, or the 1-based component whose matrix is not positive
    // definite to working precision (a pivot not above 1e-12 times its diagonal element). Every
    // observed block's factor is obtained from the whole factor by rank-one updates, which cannot
    // fail then.
    index_t factorise(const double* sigma);

    // E-step under mu(g,p), prop(g) and the matrices of the last factorise(): the posteriors times
    // the weights and the rows' log mixture densities (pattern order), and with sums the sums of
    // the M-step; returns the observed-data log-likelihood.
    double e_step(const double* mu, const double* prop, bool sums = true);

    // M-step from the sums of the last E-step (whose mu the sums are centred on): new mu, sigma,
    // prop. Returns 0, or MVMIX_ERR_EMPTY_COMPONENT with the first component of zero weight in
    // component (then nothing is written). Under the family's models (5..14) each component's
    // matrix A_k / W_k, with the floor on its diagonal, goes to the family's M-step (family_structure),
    // as the workflow's M-step of complete data hands it its matrices; MVMIX_ERR_NOT_PSD when the
    // model's matrices are not positive definite (sigma then holds no usable values).
    std::int32_t m_step(double* mu, double* sigma, double* prop, double reg, const double* reg_each,
                        std::int32_t& component);

    // The holes of out(n,p) (pattern order) receive sum_k tau(.,k) E_k[x_m | x_o] under mu and the
    // last E-step's posteriors, in component order; observed cells are not written.
    void impute(const double* mu, double* out);

    // The M-step's sums of the last E-step, for the EM over blocks of rows: W_k (g), the sums about
    // the E-step's mean s (p x g, component k's from k p) and S (p x p x g, upper triangles). With
    // set_sums a fit over blocks puts the sums of every block, added, in their place (and the mean
    // they are centred on, mu(g,p)); m_step() then forms the parameters from them.
    const double* weight_sums() const { return wsum_.data(); }
    const double* mean_sums() const { return sums_.data(); }
    const double* scatter_sums() const { return scatter_.data(); }
    void set_sums(const double* mu, const double* w, const double* s, const double* sc) {
        const std::size_t g = static_cast<std::size_t>(g_), p = static_cast<std::size_t>(d_.p);
        for (std::size_t k = 0; k < g; ++k)
            for (std::size_t r = 0; r < p; ++r) means_[r + k * p] = mu[k + r * g];
        std::copy(w, w + wsum_.size(), wsum_.begin());
        std::copy(s, s + sums_.size(), sums_.begin());
        std::copy(sc, sc + scatter_.size(), scatter_.begin());
    }

    const double* tau() const { return tau_.data(); }          // tau(n,g), pattern order
    const double* logdens() const { return logdens_.data(); }  // n, pattern order

private:
    // Rows of a pattern whose forward substitutions run side by side.
    static constexpr index_t kChunk = 256;
    // Orders up to which the kernels are fixed at compile time; up to it the E-step uses L^-1.
    static constexpr std::size_t kFixedOrders = 12;

    struct Block {  // offsets of one pattern's factorisation under matrix s in l_, b_, c_, rd_
        std::size_t l = 0, b = 0, c = 0, d = 0;
    };
    Block block(std::size_t t, index_t s) const;
    // L (and L^-1 up to 12 coordinates), the reciprocals of its diagonal, log det, B and C of
    // pattern t under every matrix.
    void factor_pattern(std::size_t t);
    // Matrix s's whole factor with pattern t's missing coordinates deleted, in chol_work_.
    void delete_missing(std::size_t t, index_t s);
    // From it, L, the reciprocals of its diagonal, log det and (up to kFixedOrders) L^-1.
    void observed_factor(std::size_t t, index_t s);
    // B and C of pattern t under matrix s, from L.
    void regression(std::size_t t, index_t s);
    // The log component densities of pattern t's rows under mu, into lf_.
    void pattern_densities(std::size_t t, const double* mu);
    // The M-step's sums of pattern t's rows, added while its blocks are at hand.
    void pattern_sums(std::size_t t, const double* mu);
    // Posteriors and log mixture densities of the rows first .. first + count - 1 from lf_.
    void posteriors(index_t first, index_t count, const double* prop);
    // The holes of pattern t's rows in h_ completed by their conditional means under component k.
    void complete_pattern(std::size_t t, index_t k, const double* mu);

    const HoleData& d_;
    index_t g_;
    std::int32_t ncov_;
    std::int32_t structure_;                            // of the steps: 1..4, 2 under the family's models
    index_t sets_;                                      // matrices factorised: 1 when pooled, else g
    std::vector<double> l_, li_, rd_, b_, c_, logdet_;  // one pattern's blocks under every matrix
    std::vector<double> factored_;                      // the matrices of the last factorise()
    std::vector<double> full_;                          // their lower Cholesky factors, p x p each
    std::vector<double> chol_work_, rot_;
    std::vector<std::int32_t> all_;  // 0 .. p-1
    std::vector<double> lf_, tau_, logdens_, u_, dist_, h_;
    std::vector<double> work_, sums_, means_, scatter_, logprop_, scratch_, wsum_;
    std::vector<double> ex_, top_, rowsum_, ex_log_;  // the posteriors of kChunk rows (g kChunk, kChunk)
    double log_two_pi_;
    FamilyStep family_;  // the family's M-step (models 5..14)
};

}  // namespace mvmix
