// The sweep once counts outgrow 128 bits: rows of multi-limb numbers added in
// place with GMP's mpn layer, swept in bands of rows so that wide boards run
// at in-cache speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/progress.hpp"
#include "methods/sweep/limb_band.hpp"
#include "methods/sweep/word_sweep.hpp"

namespace brickpaths {

namespace detail {

// The 128-bit row as limbs, two to a cell and zero blocks above them.
LimbRow to_limbs(const WordRow<u128>& row);

// Cell x of the row as a GMP integer.
mpz_class cell_value(const LimbRow& row, std::int64_t x);

// Sweeps `row` (at corridor.row()) down to target_row, telling `progress`
// the fraction of those rows done after each band.
// Returns the target row, or an empty-span row when no path is left.
// Time: O(cells x width) limb additions, two per cell-limb (one fused pass).
// Memory: two rows plus band_rows ring buffers of ring_bytes in all.
LimbRow sweep_limbs(Corridor& corridor, std::int64_t target_row, LimbRow row,
                    const BandShape& shape, const Progress& progress);

}  // namespace detail

}  // namespace brickpaths
