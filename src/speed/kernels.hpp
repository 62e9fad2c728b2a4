// Fast kernels of the EM steps.
//
// Every kernel keeps the operation order of the steps as written, element for element, so every
// kernel set gives the same bits (the tests compare each with an independent plain-loop evaluation):
//   - the E-step works on several observations side by side, one observation per SIMD lane; each
//     lane does exactly the operations of the written step for its observation;
//   - the weighted sums of the M-step put several components side by side, one component per lane;
//     each lane adds its sum over the observations in observation order, and several whole sums
//     (a component's mean sums, its covariance elements) run side by side in separate registers.
// Products are separately rounded (the library is built with -ffp-contract=off and the units of
// the wider instruction sets without FMA); exp and log are the C library's, one call per argument,
// or its algorithm over vectors of arguments with the very same bits (vmath/lanes.hpp), proved at
// first use. Two shortcuts are exact by IEEE 754: exp(+-0) is 1 and log(1) is +0, so the scalar
// calls skip those arguments (and the vector versions return exactly that for them).
//
// This header is shared with the kernel-set units compiled for wider instruction sets, so it holds
// plain data and declarations only. The kernels themselves are templates over a vector vocabulary
// (speed/kernel_set.hpp), instantiated once per instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speed/tuning.hpp"

namespace mvmix {

using kindex_t = std::ptrdiff_t;

// The work space of one E-step block of kEBlock observations (tuning.hpp): log densities, shifted
// terms and their exponentials, M, S, log(S) + M, the distances when they are not
// stored, and an index list (with room for one vector's worth past its end).
// Where a block that keeps its posteriors leaves them: component i, block observation jj at
// [i * kEBlock + jj] of the work space from this offset on.
// Internal linkage: the units of every instruction set include this, and none may share a copy.
static constexpr kindex_t estep_kept_posteriors(kindex_t g) { return g * kEBlock; }
static constexpr kindex_t estep_work_size(kindex_t g) { return (3 * g + 3) * kEBlock + (g + 1) / 2 * kEBlock + 8; }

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
    // The exact log densities (rules/estep.hpp: no floor of a normal component's log density, the
    // maximum M from -infinity); false: the floor at distances beyond the limit, M from the floor.
    bool exact;
    bool store_dist;  // false: the distances stay in the work space, dist is not written
    bool stream_tau;  // false: tau is stored through the cache (it is read again right away)
    // The posteriors also stay in the block's work space (estep_kept_posteriors), where the sums
    // that follow the block read them, every row the block writes (streaming tau then costs the
    // sums nothing).
    bool keep_posteriors;
    bool store_mix;  // the log mixture density goes to dens(., g + 1) (false: nobody reads it)
    double p_log_2pi;
    // The C library's exp and log by the entries of base/math_entries.hpp (the same values).
    double (*exp_fn)(double);
    double (*log_fn)(double);
    // exp and log over arrays with the same values (vmath/lanes.hpp), and whether they work on
    // vectors (false: they are loops over exp_fn and log_fn, and the kernels call those only for
    // the arguments that need a call).
    void (*exp_array)(const double* in, double* out, kindex_t n);
    void (*log_array)(const double* in, double* out, kindex_t n);
    bool vector_math;
    int batch;  // the distance batch: kDistanceBatches[batch] vectors (tuning.hpp)
    kindex_t j0, m;
    double* work;     // estep_work_size(g) reals, 8-byte aligned
    double* contrib;  // m reals: each observation's term of the log-likelihood, +0 when it adds
                      // nothing (the running sum starts at +0 and is never -0, so adding +0 leaves
                      // it unchanged)
};

// Lanes of the weighted sums' tiles: the most components of a group side by side, and the most
// elements of one element vector by elements (a kernel's vectors there have at most this many
// lanes). Element e, lane l of a tile's sums is out[e * kTileLanes + l].
inline constexpr int kTileLanes = 8;

// Out slots of one tile of weighted sums (at most kMaxTile elements, tuning.hpp): the elements and
// two sums, kTileLanes lanes each.
inline constexpr int kTileOut = (kMaxTile + 2) * kTileLanes;

// One tile of mean sums over observations j0..j1-1 (a sum may be continued over the next rows from
// where it stopped: the order is the same), for a group of up to kTileLanes components side by
// side (lane l is component i0 + l; lanes beyond the group read zeros and are discarded). Element e
// is the sum of (x(j, var[e]) * tau) [* uwt]; with sums set, also the sum of tau (out element ne)
// and the sum of tau * uwt (out element ne + 1, with extra weights only). out receives element e,
// lane l at out[e * kTileLanes + l].
struct MomentTile {
    const double* x;
    kindex_t ldx;
    kindex_t j0, j1;                // observations j0..j1-1 of the sums
    bool resume;                    // the sums so far are in out (otherwise they start at +0)
    const double* tau[kTileLanes];  // column pointers of the group's components
    const double* uwt[kTileLanes];  // null when there are no extra weights
    int lanes;                      // components in the group, 1..kTileLanes
    int ne;                         // elements, 0..kMaxTile (0 only for a tile with sums)
    bool sums;
    int var[kMaxTile];
    // A tile with sums only: not null, chain[j0..j1-1] is added to *chain_sum in observation order
    // along with the tile's own sums (the E-step's log-likelihood terms, whose one chain of
    // additions then runs beside the tile's chains instead of after them).
    const double* chain;
    double* chain_sum;
    double* out;
};

// One tile of covariance sums: ne elements (at most kMaxTile), each a whole sum over the
// observations in order, out[e * kTileLanes + l] for element e, lane l (kept there between the
// calls of a run, which continue it). By components: element e is the sum of ((dev(ra[e]) * dev(ka[e])) *
// tau) [* uwt], lanes over the components of the group; by elements: element vector e holds the
// products of the W consecutive slots from ra[e] with slot ka[e], lanes over those elements of one
// component (lanes whose element is not wanted are computed and discarded).
struct CovarianceTile {
    int ne;
    int ra[kMaxTile], ka[kMaxTile];
    double* out;
};

// A run of covariance tiles of one group of components (by components) or of one component (by
// elements) over observations j0..j1-1: the deviations dev(s) = x(j, slot_var[s]) - mean of that
// variable are taken once per observation into a small buffer that every tile of the run reads.
// A slot_var of -1 is padding: variable 1 about 0, read by a row group past p and discarded.
struct CovarianceRun {
    const double* x;
    kindex_t ldx;
    kindex_t j0, j1;
    bool resume;                    // the sums so far are in the tiles' out (otherwise they start at +0)
    const double* tau[kTileLanes];  // column pointers of the components (lane l)
    const double* uwt[kTileLanes];  // null when there are no extra weights
    const double* mu;               // the mean of lane l's component, variable v (0-based): mu[l + v * ldm]
    kindex_t ldm;
    int lanes;  // components side by side (by components), 1 by elements
    bool by_elements;
    // By components, p of at most kTriangleVars, one tile of every element of the packed upper
    // triangle in order: p (the run keeps its deviations in registers), otherwise 0.
    int triangle;
    // By components: each tile takes its deviations straight from x, without the buffer (when the
    // run has too few elements per slot for the buffer to pay).
    bool direct;
    int nslots;
    int slot_var[kRunSlots];
    int ntiles;
    const CovarianceTile* tiles;
};

// The instruction sets with a kernel set, narrowest first (Best: the widest the processor runs).
enum class KernelSet : int {
    Best = 0,
    Scalar = 1,
    Sse2 = 2,
    Avx2 = 3,
    Avx512 = 4
};
inline constexpr KernelSet kKernelSets[] = {KernelSet::Scalar, KernelSet::Sse2, KernelSet::Avx2,
                                            KernelSet::Avx512};
inline constexpr int kKernelSetCount = static_cast<int>(sizeof kKernelSets / sizeof kKernelSets[0]);
// The place of set s in kKernelSets (s not Best).
inline constexpr int kernel_set_index(KernelSet s) { return static_cast<int>(s) - 1; }

struct KernelTable {
    KernelSet set;
    const char* name;
    int lanes;          // observations side by side in an E-step block: the lanes of the widest vector
    int group_lanes;    // components side by side in the weighted sums, 1..kTileLanes
    int element_lanes;  // lanes of a covariance tile by elements (at most kTileLanes); 0: no such tiles
    // Returns true when an unclassified observation of the block had a mixture density of 0.
    bool (*estep_block)(const EStepBlock& b);
    // The block's first pass alone (distances, log densities, the maximum M into its work
    // space; dist and dens only as the block asks), for the measurement of the distance batches.
    void (*distances)(const EStepBlock& b);
    void (*means_tile)(const MomentTile& t);
    void (*covariance_run)(const CovarianceRun& r);
};

// The kernels in use: the fastest the processor runs, unless a test chose others.
const KernelTable& kernels();
// For tests and benchmarks: choose the kernels of later calls. Returns false (and changes nothing)
// when the set is not available on this processor or build.
bool set_kernel_set(KernelSet set);
KernelSet kernel_set();
bool kernel_set_available(KernelSet set);

// The tables of the kernel-set units (kernels_<set>.cpp); null when not built for this target.
// Only speed/kernel_dispatch.cpp calls them, after its check of the processor.
const KernelTable* scalar_kernel_table();
const KernelTable* sse2_kernel_table();
const KernelTable* avx2_kernel_table();
const KernelTable* avx512_kernel_table();

}  // namespace mvmix
