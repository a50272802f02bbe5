// One band of the multi-limb sweep: a few rows counted in one skewed pass
// over memory, the rows inside it living in ring buffers that stay in cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board.hpp"
#include "limb_sweep.hpp"

namespace brickpaths::detail {

// Rows are computed in whole blocks of the fused add, and every cell is
// followed by a block of zeros.
inline constexpr std::size_t block_limbs = 8;

inline std::size_t whole_blocks(std::size_t limbs) {
    return (limbs + block_limbs - 1) / block_limbs * block_limbs;
}

// The rows of one band below its counted top row 0: the spans of rows 0..K
// and the offsets of rows 0..K-1.
struct BandRows {
    std::vector<Span> spans;
    std::vector<std::int64_t> offsets;

    std::size_t count() const { return spans.size() - 1; }  // K
    std::int64_t widest() const;
    // The most bits a row of these spans can add to the largest count: a cell
    // is its left neighbour plus two cells above, so at most twice the sum of
    // the row above, and a row of at most w cells grows by log2(2w) bits.
    std::size_t proven_growth_bits() const;
};

// Counts rows 1..K of `rows` from `top` (row 0), leaving row K in `out` at
// the least width that holds it, each row computed at the width that `top`'s
// bits plus growth_bits a row give it. `rings` is scratch kept between bands.
// Returns false, with `out` meaningless, when an add carried out of its
// width: growth_bits was short of the truth (never at proven_growth_bits()).
// Adds to *cell_limbs, when set, one per limb of each cell computed.
// Time: O(cells x width). Memory: `out` and rings of about ring_bytes.
bool count_band(const LimbRow& top, const BandRows& rows, std::size_t growth_bits,
                std::size_t ring_bytes, LimbRow& out, std::vector<std::vector<mp_limb_t>>& rings,
                std::uint64_t* cell_limbs);

}  // namespace brickpaths::detail
