// One group of 16 primes swept down the corridor: the residues of the count
// modulo each, with a band of rows advanced together through one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/residue_sweep/residue_lanes.hpp"

namespace brickpaths::detail {

// How a group's rows are banded (see GroupSweep).
struct ResidueShape {
    std::size_t band_rows = 8;
    std::size_t piece_cells = 64;
};

// The cells a group's buffer holds beyond the corridor's widest row: the
// padding before the row, the slack it may drift right by before it is moved
// back, a cell for each row of the widest band, and four at the end.
inline constexpr std::size_t group_buffer_extra_cells = 86;

struct GroupSweep {
    const BoardParameters& p;
    std::int32_t x;
    std::int32_t r;
    LaneRowKernel kernel;
    std::int64_t widest;  // cells in the corridor's widest row
    // Rows advanced together, and the cells a row advances at a time: each
    // row of the band follows the one above it a piece behind, so the band
    // works on a few pieces of the buffer that stay in the L1 cache.
    std::size_t band_rows = ResidueShape{}.band_rows;
    std::size_t piece_cells = ResidueShape{}.piece_cells;

    // The cells of the buffer that run() needs: the widest row and
    // group_buffer_extra_cells.
    std::size_t buffer_cells() const;

    // The count from (x, r) to the target modulo each of the group's primes,
    // into `out`; false when `progress` is cancelled first.
    // @param buffer  buffer_cells() cells, any contents.
    // Time:   O(corridor cells) steps of the kernel, each 16 residues.
    // Memory: none beyond `buffer`.
    // Status: equal to count_sweep modulo the primes through the residue
    //         sweep's tests, with bands of 1 to 8 rows and pieces of 1 to 64
    //         (ResidueSweep.EveryBandShapeGivesTheSameResidues).
    bool run(const LaneCell& primes, std::vector<LaneCell>& buffer, LaneCell& out,
             const Progress& progress) const;
};

}  // namespace brickpaths::detail
