/*
 * Turns the caller's two option arrays, one of integers and one of reals, into a checked
 * FitOptions. Entries are addressed by 1-based names, which at() shifts to array positions. Zero
 * is accepted in each entry and selects the default or the off state, so an array of zeros is
 * valid input. The defaults and limits written for callers have to stay in step with the checks in
 * read_options, since each states its ranges separately.
 */
#include <cmath>
#include <limits>

#include "workflow/workflow.hpp"

namespace mvmix {

namespace {

// Positions of the entries, 0-based.
constexpr int at(int name) { return name - 1; }

// 0 or 1.
bool flag(std::int32_t v) { return v == 0 || v == 1; }

}  // namespace

void default_options(std::int32_t* iopt, double* ropt) {
    for (int k = 0; k < MVMIX_NIOPT; ++k) iopt[k] = 0;
    for (int k = 0; k < MVMIX_NROPT; ++k) ropt[k] = 0.0;
    iopt[at(MVMIX_IOPT_STARTS)] = kDefaultStarts;
    iopt[at(MVMIX_IOPT_START_ITER)] = kDefaultStartIterations;
    iopt[at(MVMIX_IOPT_MAX_ITER)] = kDefaultIterations;
    iopt[at(MVMIX_IOPT_SCALE)] = static_cast<std::int32_t>(Coordinates::standardised);
    iopt[at(MVMIX_IOPT_START_ROWS)] = kDefaultStartRows;
    ropt[at(MVMIX_ROPT_TOL)] = kDefaultFitTolerance;
    ropt[at(MVMIX_ROPT_START_TOL)] = kDefaultStartTolerance;
    ropt[at(MVMIX_ROPT_STALL)] = kDefaultStall;
}

// The lower limits describe nonzero values, as 0 is accepted besides them. An entry left at 0 to 0
// takes nothing else. Limits cover entries one by one: that scale 2 is refused together with a
// held component shows only in read_options.
void option_limits(std::int32_t* ilow, std::int32_t* ihigh, double* rhigh) {
    for (int k = 0; k < MVMIX_NIOPT; ++k) ilow[k] = ihigh[k] = 0;
    for (int k = 0; k < MVMIX_NROPT; ++k) rhigh[k] = 0.0;
    auto range = [&](int name, std::int32_t low, std::int32_t high) {
        ilow[at(name)] = low;
        ihigh[at(name)] = high;
    };
    range(MVMIX_IOPT_STARTS, 1, 2147483647);
    range(MVMIX_IOPT_START_ITER, 1, kMaxStartIterations);
    range(MVMIX_IOPT_MAX_ITER, 1, kMaxFitIterations);
    for (int name : {MVMIX_IOPT_T, MVMIX_IOPT_WEIGHTS, MVMIX_IOPT_KNOWN, MVMIX_IOPT_FIXNULL, MVMIX_IOPT_LISTING,
                     MVMIX_IOPT_FLOOR, MVMIX_IOPT_STOP, MVMIX_IOPT_MISSING})
        range(name, 1, 1);
    range(MVMIX_IOPT_SCALE, 1, 2);
    range(MVMIX_IOPT_START_ROWS, 1, 2147483647);
    range(MVMIX_IOPT_INIT, MVMIX_INIT_KMEANS, MVMIX_INIT_RANDOM_ROWS);
    for (int name : {MVMIX_ROPT_TOL, MVMIX_ROPT_START_TOL, MVMIX_ROPT_REG, MVMIX_ROPT_STALL})
        rhigh[at(name)] = std::numeric_limits<double>::max();
    // An upper limit, not a range: read_options refuses 0.5 here.
    rhigh[at(MVMIX_ROPT_SHARED_SEARCH)] = 1.0;
}

// Returns 0, or the number of the array at fault (1 for iopt, 2 for ropt) with the entry's 1-based
// name in entry. The first bad entry in checking order is reported, and o is then only partly
// filled.
int read_options(const std::int32_t* iopt, const double* ropt, FitOptions& o, std::int32_t& entry) {
    o = FitOptions{};
    auto bad = [&](int argument, int name) {
        entry = name;
        return argument;
    };
    // Zero leaves out as FitOptions{} set it; the limit itself is accepted.
    auto count = [&](int name, std::int32_t limit, std::int32_t& out) {
        const std::int32_t v = iopt[at(name)];
        if (v < 0 || v > limit) return false;
        if (v > 0) out = v;
        return true;
    };
    if (!count(MVMIX_IOPT_STARTS, 2147483647, o.starts)) return bad(1, MVMIX_IOPT_STARTS);
    // Only a 0 asks for the sized search; a positive count, even one equal to the default, turns
    // it off.
    o.sized_starts = iopt[at(MVMIX_IOPT_STARTS)] == 0;
    if (!count(MVMIX_IOPT_START_ITER, kMaxStartIterations, o.start_iterations))
        return bad(1, MVMIX_IOPT_START_ITER);
    if (!count(MVMIX_IOPT_MAX_ITER, kMaxFitIterations, o.iterations)) return bad(1, MVMIX_IOPT_MAX_ITER);
    for (int name : {MVMIX_IOPT_T, MVMIX_IOPT_WEIGHTS, MVMIX_IOPT_KNOWN, MVMIX_IOPT_FIXNULL, MVMIX_IOPT_LISTING})
        if (!flag(iopt[at(name)])) return bad(1, name);
    o.t = iopt[at(MVMIX_IOPT_T)] == 1;
    o.weights = iopt[at(MVMIX_IOPT_WEIGHTS)] == 1;
    o.known = iopt[at(MVMIX_IOPT_KNOWN)] == 1;
    o.fixnull = iopt[at(MVMIX_IOPT_FIXNULL)] == 1;
    o.listing = iopt[at(MVMIX_IOPT_LISTING)] == 1;
    const std::int32_t scale = iopt[at(MVMIX_IOPT_SCALE)];
    // The held component is defined in data units.
    if (scale < 0 || scale > 2 || (scale == 2 && o.fixnull)) return bad(1, MVMIX_IOPT_SCALE);
    // With scale 0, a held component gives data units and its absence standardised ones.
    o.coordinates = (scale == 1 || (scale == 0 && o.fixnull)) ? Coordinates::data : Coordinates::standardised;
    if (!count(MVMIX_IOPT_START_ROWS, 2147483647, o.start_rows)) return bad(1, MVMIX_IOPT_START_ROWS);
    for (int name : {MVMIX_IOPT_FLOOR, MVMIX_IOPT_STOP, MVMIX_IOPT_MISSING})
        if (!flag(iopt[at(name)])) return bad(1, name);
    o.floor = iopt[at(MVMIX_IOPT_FLOOR)] == 1;
    o.relative_stop_only = iopt[at(MVMIX_IOPT_STOP)] == 1;
    o.missing = iopt[at(MVMIX_IOPT_MISSING)] == 1;
    const std::int32_t init = iopt[at(MVMIX_IOPT_INIT)];
    if (init < MVMIX_INIT_SEARCH || init > MVMIX_INIT_RANDOM_ROWS) return bad(1, MVMIX_IOPT_INIT);
    o.init = init;
    // Random posteriors leave their saddle slowly: their short EMs run longer by default.
    if (init == MVMIX_INIT_RANDOM_POSTERIORS) {
        // A count given by the caller was stored above and must survive.
        if (iopt[at(MVMIX_IOPT_START_ITER)] == 0) o.start_iterations = kMaxStartIterations;
        // Set before the real entries are read, so that a positive tolerance from the caller still
        // replaces it.
        o.start_tolerance = kRandomStartTolerance;
    }
    for (int k = MVMIX_IOPT_INIT + 1; k <= MVMIX_NIOPT; ++k)
        if (iopt[at(k)] != 0) return bad(1, k);

    auto real = [&](int name, double& out) {
        const double v = ropt[at(name)];
        // The negated comparison also refuses NaN, which v < 0.0 would let through.
        if (!(v >= 0.0) || !std::isfinite(v)) return false;
        if (v > 0.0) out = v;
        return true;
    };
    if (!real(MVMIX_ROPT_TOL, o.tolerance)) return bad(2, MVMIX_ROPT_TOL);
    if (!real(MVMIX_ROPT_START_TOL, o.start_tolerance)) return bad(2, MVMIX_ROPT_START_TOL);
    if (!real(MVMIX_ROPT_REG, o.reg)) return bad(2, MVMIX_ROPT_REG);
    if (!real(MVMIX_ROPT_STALL, o.stall)) return bad(2, MVMIX_ROPT_STALL);
    // The shared search takes 0 or 1; the reserved entries 0 alone.
    for (int k = MVMIX_ROPT_STALL + 1; k <= MVMIX_NROPT; ++k) {
        const double v = ropt[at(k)];
        if (v != 0.0 && !(k == MVMIX_ROPT_SHARED_SEARCH && v == 1.0)) return bad(2, k);
    }
    o.shared_search = ropt[at(MVMIX_ROPT_SHARED_SEARCH)] == 1.0;
    entry = 0;
    return 0;
}

// Checks nothing itself, and agrees with read_options on the arrays that one accepts.
Coordinates evaluation_coordinates(const std::int32_t* iopt) {
    const std::int32_t scale = iopt[at(MVMIX_IOPT_SCALE)];
    const bool fixnull = iopt[at(MVMIX_IOPT_FIXNULL)] == 1;
    return (scale == 1 || (scale != 2 && fixnull)) ? Coordinates::data : Coordinates::standardised;
}

}  // namespace mvmix
