// One band of the multi-limb sweep: a few rows counted in one skewed pass
// over memory, the rows inside it living in ring buffers that stay in cache;
// and the rows of limbs it reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gmp.h>

#include "board/board.hpp"
#include "machine/memory_budget.hpp"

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
// A row's or a ring's limbs: large ones mapped straight from the system.
using LimbBuffer = std::vector<mp_limb_t, MappedAllocator<mp_limb_t>>;

struct LimbRow {
    Span span{1, 0};
    std::size_t bits = 1;   // of the largest cell
    std::size_t width = 1;  // limbs that hold `bits`
    std::size_t stride = 2;
    LimbBuffer limbs;

    mp_limb_t* at(std::int64_t x) { return limbs.data() + offset(x); }
    const mp_limb_t* at(std::int64_t x) const { return limbs.data() + offset(x); }

private:
    std::size_t offset(std::int64_t x) const {
        return static_cast<std::size_t>(x - span.lo) * stride;
    }
};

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
                std::size_t ring_bytes, LimbRow& out, std::vector<LimbBuffer>& rings,
                std::uint64_t* cell_limbs);

}  // namespace detail

}  // namespace brickpaths
