// What a kernel-set unit (kernels_<set>.cpp) includes: the kernels of kernels.hpp, each written once
// as a template over a vector vocabulary V, which the unit instantiates with the vocabularies of
// its instruction set:
//   speed/estep_block.hpp      the E-step block (estep_block<V>, distances_only<V>)
//   speed/mean_tiles.hpp       the tiles of mean sums (run_means_tile<V, NV>)
//   speed/covariance_runs.hpp  the runs of covariance tiles (run_components<V, NV>, run_elements<V>)
// and the vocabularies themselves, one header per instruction set: speed/vector_scalar.hpp (plain
// doubles, also the tail of every vector loop), vector_sse2.hpp, vector_avx2.hpp, vector_avx512.hpp
// (eight lanes: the E-step and the covariance tiles by elements; its groups of components use the
// four- and two-lane vocabularies).
//
// A vocabulary V provides, all static:
//   reg, mask, W                     the vector type, its comparison result (a vector or a mask
//                                    register of W bits), its lanes
//   zero, set1, load, store          (unaligned loads and stores)
//   add, sub, mul, div               lane by lane, each result rounded (never fused)
//   gt, ge, lt, eq                   ordered comparisons (false where a lane is NaN)
//   select(mask, a, b)               a where the mask holds, b elsewhere
//   nonzero(v)                       bit l set where lane l is not 0 (NaN included), W bits
//   stream(p, v), fence()            a store past the cache where p is aligned; the fence after them
//   pin(v)                           keeps v in a register at this point (no instruction)
//   add_first(a, b)                  a + b with a as the first operand (which NaN comes out)
//   append(list, len, bits, base)    base + l onto the index list for every set bit l, without a
//                                    branch on the bits: writes W entries from list[len] on (those
//                                    past the new length are scratch), returns the new length
//   gather<NV>(columns, j)           columns[l][j] in lane l < NV, the other lanes 0
//   kTranspose                       whether transpose_deviations(dev, stride, x, mu, j) exists: the
//                                    deviations of four slots at four observations, as rows
// Operand order is kept as the steps write it (a * b stays a * b): when two NaNs meet, the hardware
// passes on the first operand's. The kernels use nothing else of the instruction set, so a
// vocabulary that keeps these meanings lane for lane gives the same bits as every other.
//
// Adding an instruction set: its vocabulary header (speed/vector_<set>.hpp); its unit
// kernels_<set>.cpp, compiled with the set's flags (CMakeLists.txt) and defining <set>_kernel_table()
// (null where the compiler cannot target the set), which chooses a vocabulary per kernel (the
// weighted sums put at most kTileLanes components or elements side by side, so a wider vector
// there needs kTileLanes raised, a layout change only); and in speed/kernels.hpp and
// speed/kernel_dispatch.cpp its KernelSet, its place in kKernelSets and its check of the processor.
// Every unit has only internal linkage but for its table function (tests/layout/isa_units_test.sh):
// code compiled for one set can never stand in for another's.
#pragma once

#include "speed/covariance_runs.hpp"
#include "speed/estep_block.hpp"
#include "speed/kernels.hpp"
#include "speed/mean_tiles.hpp"
#include "speed/vector_scalar.hpp"
