// The refusals of the fit with holes and of its EM from given parameters: arguments, options, data.
#include <cmath>

#include "base/boundary.hpp"
#include "family/codes.hpp"
#include "missing/fit_parts.hpp"

namespace mvmix::holes {

namespace {

// NaN fails every ordered comparison, so the range tests already refuse it; isfinite is there to
// refuse positive infinity.
bool options_ok(const HolesOptions& o) {
    return o.starts >= 1 && o.start_iterations >= 1 && o.start_iterations <= 1000 && o.iterations >= 1 &&
           o.iterations <= 100000 && o.start_rows >= 1 && o.tolerance >= 0.0 && std::isfinite(o.tolerance) &&
           o.start_tolerance >= 0.0 && std::isfinite(o.start_tolerance) && o.reg >= 0.0 && std::isfinite(o.reg) &&
           (o.stop == HolesStop::loglik || o.stop == HolesStop::parameters);
}

}  // namespace

// The first failed check decides the report, so later ones may rely on earlier ones: the weight
// loop runs only once n is known to be at least 1. The data are grouped last.
bool prepare(const HolesProblem& f, const HolesOptions& o, HoleData& d, HolesFit& out) {
    auto bad = [&](std::int32_t argument) {
        out.status = kHolesBadArgument;
        out.argument = argument;
        return false;
    };
    if (f.n < 1) return bad(2);
    if (f.p < 1) return bad(3);
    if (f.g < 1 || f.g > f.n) return bad(4);
    if (!model_code_fits(f.ncov, f.p)) return bad(5);
    if (f.wt) {
        double total = 0.0;
        for (index_t j = 0; j < f.n; ++j) {
            // The negated comparison also catches NaN, which a plain test for a negative weight
            // would let through. The reported row counts from 1.
            if (!(f.wt[j] >= 0.0) || !std::isfinite(f.wt[j])) {
                out.row = static_cast<std::int32_t>(j + 1);
                return bad(6);
            }
            total = total + f.wt[j];
        }
        // Weights that are all zero are refused, and so are finite weights whose sum overflows to
        // infinity.
        if (!(total > 0.0) || !std::isfinite(total)) return bad(6);
    }
    if (!options_ok(o)) return bad(7);
    if (o.t) {
        out.status = kHolesNoT;
        return false;
    }
    out.status = group_rows(f.n, f.p, f.x, f.wt, true, d, out.row, out.column);
    // The counts are copied even when group_rows refuses the data.
    out.counts = d.counts;
    return out.status == kHolesOk;
}

}  // namespace mvmix::holes
