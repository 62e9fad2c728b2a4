// The EM runner nmm_ (a single component starts from the estimates of the whole data set) and the
// initial inversion invrt_.
#include "base/boundary.hpp"
#include "base/status.hpp"
#include "em/em.hpp"

namespace mvmix {

void RunScratch::resize(index_t n, index_t g, std::int32_t p) {
    loop.resize(n, g, p);
    estimates.resize(n, g, p);
}

void invert_initial(std::int32_t p, std::int32_t ncov, index_t g, const Cube<double>& sigma,
                    const Cube<double>& sigmainv, double* dets, std::int32_t& ier, std::int32_t& nullity,
                    InversionScratch& s) {
    const index_t pc = p > 0 ? p : 0;
    invert_components(p, g, Cube<const double>(sigma.data(), g, pc), sigmainv, dets, ier, nullity, s);
    if (ncov != 1) return;
    // The shared matrix of structure 1 is component 1's, whatever the status.
    for (index_t k = 2; k <= g; ++k) {
        dets[k - 1] = dets[0];
        for (index_t c = 1; c <= pc; ++c)
            for (index_t r = 1; r <= pc; ++r) {
                sigma(k, r, c) = sigma(1, r, c);
                sigmainv(k, r, c) = sigmainv(1, r, c);
            }
    }
}

void run_em(const LoopArgs& a, const Settings& set, std::int32_t& ncov, std::int32_t& ier, RunScratch& s,
            SlotChanges& changes) {
    ier = MVMIX_OK;
    if (a.g != 1) {
        em_loop(a, set, ier, s.loop, changes);
        return;
    }
    // Single component: every observation in component 1, parameters from the whole data set, and
    // the loop under the second tolerance pair.
    for (index_t i = 0; i < a.n; ++i) a.label[i] = 1;
    changes.tolerance_pair = 1;
    Settings single = set;
    single.second_pair = true;
    const std::int32_t saved = ncov;
    ncov = 1;
    LoopArgs one = a;
    one.ncov = ncov;
    estimates_from_grouping(estimates_args(one), single, ier, s.estimates);
    if (failed(ier)) {
        ncov = saved;
        return;
    }
    em_loop(one, single, ier, s.loop, changes);
    ncov = saved;
}

}  // namespace mvmix
