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

// Computes a row in place over the row above it. cells[-1] holds the cell of
// the row above read with cells[0] (or 0), and cells[i] for i in [0, count)
// holds the cell above read second by new cell i; each new cell i is
//     new[i - 1] + cells[i - 1] + cells[i]   (each residue mod its prime),
// with new[-1] = 0, written over cells[i]. Since the first read of new cell
// i + 1 is what cell i read second, one load and one store a cell suffice.
// @param primes  16 primes below 2^31; every residue below its prime.
using LaneRowKernel = void (*)(LaneCell* cells, std::size_t count, const LaneCell& primes);

// The fastest kernel this processor runs (AVX-512F, then AVX2, then plain).
// Time: O(1) after the first call. Memory: none.
// Status: AVX2 chosen on the AVX2 machine of bench/RESULTS.md.
LaneKernel best_lane_kernel();

// Whether this processor runs `kernel` (by its CPUID flags).
// Time: O(1). Memory: none. Status: used by every kernel test to skip what
// the processor lacks.
bool lane_kernel_runs(LaneKernel kernel);

// The function for `kernel`, which must run here (lane_kernel_runs).
// Time of a call: O(count) vector operations, six per lane-vector a cell.
// Memory: none beyond its arguments.
// Status: each kernel that runs here equal to the lane-by-lane recurrence on
//         random rows, primes from 2 to near 2^31, and through
//         count_residues_modulo to count_sweep; the AVX-512 kernel is built
//         but has not run (the machine lacks AVX-512).
LaneRowKernel lane_row_kernel(LaneKernel kernel);

}  // namespace brickpaths::detail
