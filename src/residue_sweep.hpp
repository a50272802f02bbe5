// The residue sweep: the sweep's recurrence modulo many primes below 2^31,
// sixteen to a vector, the primes shared out among threads, and the count
// rebuilt from its residues by the Chinese remainder theorem. For tall boards
// of many-limb counts, where the limb sweep runs on one core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <gmpxx.h>

#include "board.hpp"
#include "progress.hpp"
#include "residue_lanes.hpp"

namespace brickpaths {

// Whether count_residue_sweep counts this query by sweeping: the start on its
// row, at or above the target row (every other query counts 0 at once).
// Time: O(1). Status: tested on the edges of the board.
bool residue_sweep_applies(const BoardParameters& p, std::int32_t x, std::int32_t r);

// About how many seconds count_residue_sweep takes on this machine with
// `threads` threads, for an answer of about `answer_bits` bits: the bound's
// pass, the primes' passes shared among the threads a group at a time, and
// the reconstruction. Good to a small factor (see bench/RESULTS.md).
// @param answer_bits  >= 0; threads >= 1.
// Time: O(1). Memory: none.
// Status: constants measured with bench/residue_sweep_program on the boards
//         of bench/RESULTS.md; within a factor of 1.5 of the runs there.
double residue_sweep_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                             double answer_bits, unsigned threads);

// count_sweep(p, x, r), counted modulo enough primes that their product
// exceeds the proven bound of answer_bound. Returns 0 when `progress` is
// cancelled (no meaningful result).
// @param p, x, r  any 32-bit values; threads >= 1 (more than the primes'
//                 groups of 16 are not started).
// Time:   O(cells) for the bound, then O(cells x primes / 16) vector steps
//         shared among the threads, then O(M(b) log primes) to rebuild a
//         b-bit count; primes = about b / 31.
// Memory: per thread one corridor row of 64-byte cells (64 KiB a thread for
//         a width of 1000), plus the bound's two rows of doubles and the
//         product tree of the primes.
// Status: equal to count_sweep on every pair of cells of small boards, on
//         random mid-sized boards, near the products of the primes, on rows
//         near +-2^31, with 1 to 64 threads, with each kernel the processor
//         runs (AVX2 and plain here; the AVX-512 kernel builds but has not
//         run on a processor that has it); clean under ThreadSanitizer.
mpz_class count_residue_sweep(const BoardParameters& p, std::int32_t x, std::int32_t r,
                              const Progress& progress, unsigned threads);

namespace detail {

// How a group's rows are banded (see GroupSweep).
struct ResidueShape {
    std::size_t band_rows = 8;
    std::size_t piece_cells = 64;
};

// count_sweep(p, x, r) modulo the product of `primes`, by `kernel`, in bands
// of `shape`.
// @param primes  distinct primes below 2^31, at least one.
// Time and memory: those of count_residue_sweep without the bound.
// Status: equal to count_sweep reduced modulo the product in tests.
mpz_class count_residues_modulo(const BoardParameters& p, std::int32_t x, std::int32_t r,
                                std::span<const std::uint32_t> primes, const Progress& progress,
                                unsigned threads, LaneKernel kernel, ResidueShape shape = {});

}  // namespace detail

}  // namespace brickpaths
