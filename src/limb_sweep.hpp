// The sweep once counts outgrow 128 bits: rows of multi-limb numbers added in
// place with GMP's mpn layer, swept in bands of rows so that wide boards run
// at in-cache speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "board.hpp"
#include "progress.hpp"
#include "word_sweep.hpp"

namespace brickpaths {

// How bands are cut. A band of band_rows rows makes one pass over memory;
// the rows inside it live in ring buffers of about ring_bytes in all, which
// should sit in the core's L2 cache.
struct BandShape {
    int band_rows = 12;
    std::size_t ring_bytes = std::size_t{768} << 10;
    // How many bits a row is expected to grow by: -1 to take it from the band
    // before; 0 to use only the proven bound; more to fix it (for tests: a
    // guess too small is caught and the band counted again).
    int growth_guess_bits = -1;
    // When set, receives the number of cell-limbs added (one per limb of each
    // cell computed, at the width it was computed at), for benchmarks.
    std::uint64_t* cell_limbs = nullptr;
    // When set, receives the number of bands counted again because their
    // guessed growth fell short.
    std::uint64_t* recounts = nullptr;
};

namespace detail {

// A row of counts: span.size() cells, `stride` limbs apart, each a number of
// `width` limbs (least significant first). Every limb from width to the next
// whole block of 8, and the block after that, is 0 in every cell, so the row
// reads correctly that much wider.
struct LimbRow {
    Span span{1, 0};
    std::size_t bits = 1;   // of the largest cell
    std::size_t width = 1;  // limbs that hold `bits`
    std::size_t stride = 2;
    std::vector<mp_limb_t> limbs;

    mp_limb_t* at(std::int64_t x) { return limbs.data() + offset(x); }
    const mp_limb_t* at(std::int64_t x) const { return limbs.data() + offset(x); }

private:
    std::size_t offset(std::int64_t x) const { return static_cast<std::size_t>(x - span.lo) * stride; }
};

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
