// One row of the sweep modulo 16 primes at once, one prime to a lane: the
// kernels for AVX-512, AVX2 and plain code, chosen at run time so that one
// binary runs on any x86-64 machine and builds on any other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brickpaths::detail {

// A cell's count modulo each of a group's 16 primes.
inline constexpr std::size_t lanes = 16;
struct alignas(64) LaneCell {
    std::uint32_t lane[lanes];
};

enum class LaneKernel { portable, avx2, avx512 };

// Computes count cells of a row in place over the row above it. cells[i]
// holds the cell above that new cell i reads second; each new cell is
//     left + before + cells[i]   (each residue mod its prime),
// written over cells[i], where `before` is the cell above read first and
// `left` the new cell to the left. On entry before and left are those of
// cells[0]; on return, those of cells[count], so that a row can be computed
// a piece at a time. Since the first read of new cell i + 1 is what cell i
// read second, one load and one store a cell suffice.
// @param primes  16 primes below 2^31; every residue below its prime.
using LaneRowKernel = void (*)(LaneCell* cells, std::size_t count, const LaneCell& primes,
                               LaneCell& before, LaneCell& left);

// The fastest kernel this processor runs (AVX-512F, then AVX2, then plain).
// Time: O(1) after the first call. Memory: none.
// Status: the widest that runs, on any processor (LaneKernels.BestIsTheWidestThatRuns);
//         AVX-512F on the machine of bench/RESULTS.md.
LaneKernel best_lane_kernel();

// Whether this processor runs `kernel` (by its CPUID flags).
// Time: O(1). Memory: none. Status: used by every kernel test to skip what
// the processor lacks (LaneKernels.BestIsTheWidestThatRuns).
bool lane_kernel_runs(LaneKernel kernel);

// The function for `kernel`, which must run here (lane_kernel_runs).
// Time of a call: O(count) vector operations, six per lane-vector a cell.
// Memory: none beyond its arguments.
// Status: each kernel that runs here equal to the lane-by-lane recurrence on
//         random rows, primes from 2 to near 2^31
//         (LaneKernels.EachEqualsTheLaneByLaneRecurrence), and through
//         count_residues_modulo to count_sweep
//         (ResidueSweep.EveryKernelCountsModuloSmallPrimes); all three run,
//         bit for bit alike, on the AVX-512 machine of bench/RESULTS.md.
LaneRowKernel lane_row_kernel(LaneKernel kernel);

}  // namespace brickpaths::detail
