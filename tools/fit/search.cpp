#include "search.hpp"

#include <cmath>
#include <cstring>

#include "degenerate.hpp"
#include "mvmix.h"
#include "text.hpp"

namespace mvmix_fit {

// ---------------------------------------------------------------------------------------------
// Random starting partitions
// ---------------------------------------------------------------------------------------------

PartitionSampler::PartitionSampler(const Dataset& data, int g, std::uint64_t seed)
    : data_(data), g_(g), engine_(seed), scale_(variable_scales(data)), index_(data.n) {}

// Uniform on 0..m-1 without the bias of a plain modulo: draws below 2^64 mod m are rejected.
std::uint64_t PartitionSampler::uniform_below(std::uint64_t m) {
    const std::uint64_t reject_below = (0 - m) % m;
    while (true) {
        const std::uint64_t r = engine_();
        if (r >= reject_below) return r % m;
    }
}

void PartitionSampler::draw(std::vector<std::int32_t>& label) {
    const int n = data_.n;
    // The first g entries of a partial Fisher-Yates shuffle are g distinct observations.
    for (int i = 0; i < n; ++i) index_[i] = i + 1;
    for (int k = 0; k < g_; ++k) {
        const int j = k + static_cast<int>(uniform_below(static_cast<std::uint64_t>(n - k)));
        std::swap(index_[k], index_[j]);
    }
    label.assign(n, 1);
    for (int i = 1; i <= n; ++i) {
        double nearest = squared_distance(i, index_[0]);
        for (int s = 2; s <= g_; ++s) {
            const double d = squared_distance(i, index_[s - 1]);
            // '<' keeps the lower seed on ties; an observation with NaN distances stays with seed 1.
            if (d < nearest) {
                nearest = d;
                label[i - 1] = s;
            }
        }
    }
}

double PartitionSampler::squared_distance(int i, int j) const {
    double d = 0.0;
    for (int k = 1; k <= data_.p; ++k) {
        const double z = (data_.at(i, k) - data_.at(j, k)) / scale_[k - 1];
        d += z * z;
    }
    return d;
}

// ---------------------------------------------------------------------------------------------
// Calls into the library
// ---------------------------------------------------------------------------------------------

namespace {

void set_slot(int slot, std::int32_t value) { store2_[slot - 1] = value; }

// The control block as this program uses it. Only the slots that the routines called here read
// are set; the process starts with every slot 0.
void configure_control_block(const FitSettings& s) {
    set_slot(MVMIX_SLOT_DENSITIES, 0);
    set_slot(MVMIX_SLOT_T, s.dof ? 1 : 0);
    set_slot(MVMIX_SLOT_KNOWN_MODE, 0);
    set_slot(MVMIX_SLOT_NO_LISTING, s.list_repairs ? 0 : 1);  // listings only into a messages file
    set_slot(MVMIX_SLOT_PARTIAL, 0);
    set_slot(MVMIX_SLOT_AITKEN, 0);                           // the relative-change rule only
    set_slot(MVMIX_SLOT_UNIT, s.message_unit);
}

// Arrays shared by every call: unit weights, no known labels, and the degrees of freedom.
struct Workspace {
    Workspace(const Dataset& data, const FitSettings& s)
        : wt(data.n, 1.0), known(data.n, -1), dof(s.g, s.dof.value_or(kUnusedDof)) {}
    // The degrees of freedom are read only for t components.
    static constexpr double kUnusedDof = 300.0;
    std::vector<double> wt;
    std::vector<std::int32_t> known;
    std::vector<double> dof;
};

// The best-start state of the search as the library keeps it between calls of fit_.
struct BestStart {
    double llbest = 0.0;
    double havebest = -1.0;   // negative: no start recorded yet
    std::vector<double> dofbest, taubest;
};

SearchSummary search_starts(const Dataset& data, const FitSettings& s, Workspace& w,
                            std::vector<double>& taubest) {
    const std::int32_t n = data.n, p = data.p, g = s.g, ncov = s.ncov, nstart = s.starts;
    const std::int32_t fixnull = 0;
    const double tolrec[4] = {kStartTolerance, kStartIterations, kStartTolerance, kStartIterations};
    const std::size_t ng = static_cast<std::size_t>(n) * g;
    const std::vector<double> scales = variable_scales(data);

    std::vector<double> llstart(nstart, 0.0), startflag(nstart, 0.0);
    std::vector<double> tau(ng, 0.0);
    std::vector<std::int32_t> label;
    BestStart best{0.0, -1.0, std::vector<double>(g, 0.0), std::vector<double>(ng, 0.0)};
    BestStart kept = best;  // the state after the last start that was not set aside

    SearchSummary summary;
    PartitionSampler sampler(data, g, s.seed);
    for (std::int32_t k = 1; k <= nstart; ++k) {
        if (s.progress) s.progress(k, nstart);
        sampler.draw(label);
        std::int32_t istart = k;
        std::int32_t ier = 0;
        fit_(&n, &p, &g, &ncov, data.x.data(), w.wt.data(), w.dof.data(), best.dofbest.data(),
             w.known.data(), label.data(), best.taubest.data(), llstart.data(), &best.llbest,
             &istart, &nstart, tolrec, tau.data(), startflag.data(), &best.havebest, &ier,
             &fixnull);
        ++summary.starts_run;
        if (ier > 0) {
            ++summary.starts_failed;
            continue;
        }
        // The library changed its best start when it recorded its first success or when llbest
        // changed (compared by bits, so that a NaN is handled as well).
        const bool first = kept.havebest < 0.0 && !(best.havebest < 0.0);
        const bool better = std::memcmp(&best.llbest, &kept.llbest, sizeof best.llbest) != 0;
        if (!std::isfinite(llstart[k - 1]) ||
            first_degenerate_component(data, scales, tau, g, ncov) != 0) {
            // A collapsed component (or a log-likelihood that is not finite, which the library
            // would keep as the best for ever) sets the start aside. The best-start state is
            // ours: undo the record and mark the start as failed.
            ++summary.starts_degenerate;
            startflag[k - 1] = -1.0;
            if (first || better) best = kept;
            continue;
        }
        if (first || better) {
            summary.best_start = k;
            kept = best;
        }
    }
    summary.best_loglik = best.llbest;
    taubest = std::move(best.taubest);
    return summary;
}

// The final fit from a hard grouping: estimates from the grouping, then EM to the final tolerance.
void final_fit(const Dataset& data, const FitSettings& s, Workspace& w, FitResult& r) {
    std::int32_t n = data.n;
    const std::int32_t p = data.p, g = s.g, fixnull = 0;
    std::int32_t ncov = s.ncov;
    const double limit = static_cast<double>(s.max_iter);
    // Both pairs: the loop takes the first after a search and the second for one component.
    const double tolrec[4] = {s.tol, limit, s.tol, limit};
    const std::size_t gp = static_cast<std::size_t>(g) * p;
    std::vector<double> sigmainv(gp * p, 0.0), dets(g, 0.0);
    r.mu.assign(gp, 0.0);
    r.sigma.assign(gp * p, 0.0);
    r.prop.assign(g, 0.0);

    std::int32_t ier = 0;
    estimates_(&n, &p, &g, data.x.data(), r.label.data(), w.wt.data(), &ncov, r.mu.data(),
               sigmainv.data(), r.sigma.data(), dets.data(), r.prop.data(), w.known.data(), &ier,
               &fixnull);
    if (ier > 0) {
        r.status = ier;
        r.loglik = r.aic = r.bic = std::nan("");
        return;
    }
    ier = 0;
    const bool diagonal = ncov == 3 || ncov == 4;
    if (g == 1 && diagonal) {
        // The fit runner turns a single component into one unrestricted matrix; a diagonal
        // single component is fitted by the loop itself from the estimates above.
        loop_(&n, &p, &g, data.x.data(), r.mu.data(), sigmainv.data(), r.sigma.data(), dets.data(),
              r.prop.data(), &ncov, &ier, &r.loglik, r.label.data(), w.wt.data(), r.tau.data(),
              w.dof.data(), w.known.data(), tolrec, &fixnull);
    } else {
        nmm_(&n, &p, &g, &ncov, r.label.data(), r.tau.data(), data.x.data(), w.wt.data(),
             &r.loglik, dets.data(), sigmainv.data(), tolrec, r.mu.data(), r.sigma.data(),
             r.prop.data(), w.dof.data(), w.known.data(), nullptr, &ier, &fixnull);
    }
    r.status = ier;
    double awe = 0.0;
    criteria_(&g, &r.loglik, &n, &p, &ncov, &r.aic, &r.bic, &awe);
    if (ier <= 0)
        r.degenerate = first_degenerate_component(data, variable_scales(data), r.tau, g, ncov);
}

}  // namespace

FitResult fit_mixture(const Dataset& data, const FitSettings& s) {
    configure_control_block(s);
    Workspace w(data, s);
    FitResult r;
    const std::size_t ng = static_cast<std::size_t>(data.n) * s.g;
    r.tau.assign(ng, 0.0);
    r.label.assign(data.n, 1);

    if (s.g > 1) {
        std::vector<double> taubest;
        r.search = search_starts(data, s, w, taubest);
        if (r.search.best_start == 0)
            throw Failure(kExitFitFailed,
                          format("none of the %d random starts gave a fit: %d failed (see the "
                                 "library's messages), %d had a collapsed component",
                                 r.search.starts_run, r.search.starts_failed,
                                 r.search.starts_degenerate));
        // The best start's classification by the largest posterior probability.
        const std::int32_t n = data.n, p = data.p, g = s.g;
        std::vector<double> csum(g, 0.0);
        capart_(&n, &p, &g, taubest.data(), r.label.data(), csum.data());
    }
    final_fit(data, s, w, r);
    return r;
}

}  // namespace mvmix_fit
