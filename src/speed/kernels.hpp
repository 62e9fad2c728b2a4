// Fast kernels of the EM steps.
//
// Every kernel keeps the operation order of the steps as written, element for element, so every
// kernel set gives the same bits (the tests compare each with an independent plain-loop evaluation):
//   - the E-step works on several observations side by side, one observation per SIMD lane; each
//     lane does exactly the operations of the written step for its observation;
//   - the weighted sums of the M-step put several components side by side, one component per lane;
//     each lane adds its sum over the observations in observation order, and several whole sums
//     (a component's mean sums, its covariance elements) run side by side in separate registers.
// Products are separately rounded (the library is built with -ffp-contract=off and the AVX2 kernels
// without FMA); exp and log are the scalar library calls. Two shortcuts are exact by IEEE 754:
// exp(+-0) is 1 and log(1) is +0, so neither is called for those arguments.
//
// This header is shared with the AVX2 translation unit, so it holds plain data and declarations only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speed/tuning.hpp"

namespace mvmix {

using kindex_t = std::ptrdiff_t;

// The work space of one E-step block of kEBlock observations (tuning.hpp): log densities, shifted
// terms, M, S, log(S) + M, an index list, and the distances when they are not stored.
inline constexpr kindex_t estep_work_size(kindex_t g) { return (3 * g + 3) * kEBlock + (g + 1) / 2 * kEBlock; }

// One block of E-step work: observations j0 .. j0 + m - 1 (0-based), m <= kEBlock. Arrays are
// addressed 0-based with their leading dimensions: x[j + k * ldx], mu[i + k * ldm],
// sigmainv[i + (k1 + k2 * p) * lds], dist, tau and dens alike.
struct EStepBlock {
    const double* x;
    kindex_t ldx;
    const double* mu;
    kindex_t ldm;
    const double* sigmainv;
    kindex_t lds;
    kindex_t g, p;
    const double* prop;
    const double* log_prop;
    const double* log_det;
    const double* t_const;     // t components: the part of the log density that does not depend on
    const double* t_exponent;  // the distance, and (p + nu) / 2
    const double* dof;
    const double* wt;
    const std::int32_t* known;  // null unless partial classification is on
    double* dist;
    kindex_t ldd;
    double* tau;
    kindex_t ldt;
    double* dens;
    kindex_t lde;
    bool t_comp, store_dens;
    bool store_dist;  // false: the distances stay in the work space, dist is not written
    bool stream_tau;  // false: tau is stored through the cache (it is read again right away)
    double p_log_2pi;
    kindex_t j0, m;
    double* work;     // estep_work_size(g) reals, 8-byte aligned
    double* contrib;  // m reals: each observation's term of the log-likelihood, +0 when it adds
                      // nothing (the running sum starts at +0 and is never -0, so adding +0 leaves
                      // it unchanged)
};

// Out slots of one tile of weighted sums (at most kMaxTile elements, tuning.hpp): the elements and
// two sums, four lanes each.
inline constexpr int kTileOut = (kMaxTile + 2) * 4;
// Deviation slots of a covariance tile by elements: kMaxTile row groups of 4 and kMaxTile columns.
inline constexpr int kMaxEVars = kMaxTile * 5;

// One tile of weighted sums over observations j0..j1-1 (a sum may be continued over the next rows
// from where it stopped: the order is the same), for a group of up to four components side by
// side (lane l is component i0 + l; lanes beyond the group read zeros and are discarded).
//   means tile, element e: the sum of (x(j, var[e]) * tau) [* uwt]; with sums set, also the sum of
//     tau (out element ne) and the sum of tau * uwt (out element ne + 1, with extra weights only);
//   covariance tile, element e: sum of ((dev(j, r) * dev(j, k)) * tau) [* uwt] with
//     dev(j, v) = x(j, v) - mean of v, r = var[ra[e]], k = var[ka[e]]; the means of the nd
//     distinct variables var[0..nd-1] are at mu[d * 4 + l].
// out receives element e, lane l at out[e * 4 + l].
struct MomentTile {
    const double* x;
    kindex_t ldx;
    kindex_t j0, j1;       // observations j0..j1-1 of the sums
    bool resume;           // the sums so far are in out (otherwise they start at +0)
    const double* tau[4];  // column pointers of the group's components
    const double* uwt[4];  // null when there are no extra weights
    double mu[16 * 4];     // mu[d * 4 + l]: mean of variable var[d] for lane l (lanes beyond 0)
    int lanes;             // components in the group, 1..4
    int ne;                // elements, 0..kMaxTile (0 only for a means tile with sums)
    bool sums;
    int nd;                // distinct deviations (covariance tile)
    int var[16];
    int ra[8], ka[8];
    // Covariance tile of one component with the lanes over elements (by_elements; the kernels with
    // element_lanes > 0 only): element vector e (of ne) holds the elements (rows erow..erow+W-1,
    // column ecol) of the deviations in slots evar[0..nev-1] (variables, means emu); lanes whose
    // element is not wanted (below the diagonal, past p) are computed and discarded. Each lane is
    // one whole sum over the observations in order.
    bool by_elements;
    int nev;
    int erow[kMaxTile], ecol[kMaxTile];
    int evar[kMaxEVars];
    double emu[kMaxEVars];
    double* out;
};

struct KernelTable {
    const char* name;
    int lanes;  // lanes of the widest vector
    // Returns true when an unclassified observation of the block had a mixture density of 0.
    bool (*estep_block)(const EStepBlock& b);
    void (*means_tile)(const MomentTile& t);
    void (*covariance_tile)(const MomentTile& t);  // also runs the tiles by elements
    int element_lanes;  // lanes of a covariance tile by elements; 0: no such tiles
};

enum class KernelSet : int { Best = 0, Scalar = 1, Sse2 = 2, Avx2 = 3 };

// The kernels in use: the fastest the processor runs, unless a test chose others.
const KernelTable& kernels();
// For tests and benchmarks: choose the kernels of later calls. Returns false (and changes nothing)
// when the set is not available on this processor or build.
bool set_kernel_set(KernelSet set);
KernelSet kernel_set();
bool kernel_set_available(KernelSet set);

// The tables of the translation units; null when not built for this target.
const KernelTable* scalar_kernel_table();
const KernelTable* sse2_kernel_table();
const KernelTable* avx2_kernel_table();

}  // namespace mvmix
