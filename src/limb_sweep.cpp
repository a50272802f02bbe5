#include "limb_sweep.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "add3.hpp"
#include "memory_budget.hpp"

namespace brickpaths::detail {

namespace {

// Rows are computed in whole blocks of the fused add, and every cell is
// followed by a block of zeros.
constexpr std::size_t block_limbs = add3_block_limbs;

std::size_t whole_blocks(std::size_t limbs) {
    return (limbs + block_limbs - 1) / block_limbs * block_limbs;
}

std::int64_t widest(const std::vector<Span>& spans) {
    std::int64_t cells = 1;
    for (const Span span : spans) cells = std::max(cells, span.size());
    return cells;
}

// One band: rows 1..K below a top row 0 that is already counted. Rows 1..K-1
// live only in ring buffers; row K is written whole.
//
// Cell y of row j is the sum of cell y - 1 of row j (its left neighbour) and
// cells y + s and y + s - 1 of row j - 1, s being row j - 1's offset. So it
// reads row j - 1 at most one column to its right, and the band advances as a
// skewed front: each step moves a column frontier X right by `tile` cells and
// brings row j up to column X - j. Row j then reads row j - 1 between columns
// X - tile - j - 1 and X - j + 1, so a ring of tile + 3 cells (rounded up to a
// power of two, for a cheap index) holds all it can still need.
//
// Widths: a cell is its left neighbour plus two cells above, so it is at most
// twice the sum of the row above, and a row of at most w cells grows by at
// most g = log2(2w) bits. Row j of a band whose top holds B bits thus fits in
// ceil((B + j g) / 64) limbs, which grow by at most one a row. Real rows grow
// far slower (a few bits on boards of thousands of columns), so a band is
// first counted at the growth its predecessor showed, with room to spare; a
// carry out of any add means the guess fell short, and the band is counted
// again at the proven bound. Each row is computed at its width rounded up to
// whole blocks of the fused add, and a zero block kept past every cell lets a
// row be read at the next one's width.
class Band {
public:
    // growth_bits: what each row may add to the largest count; at most
    // proven_growth_bits(spans).
    Band(const LimbRow& top, const std::vector<Span>& spans, const std::vector<std::int64_t>& offsets,
         std::size_t growth_bits, std::size_t ring_bytes, LimbRow& out,
         std::vector<std::vector<mp_limb_t>>& rings)
        : top_(top), spans_(spans), offsets_(offsets), stride_(top.stride),
          rows_(static_cast<int>(spans_.size()) - 1), out_(out), rings_(rings) {
        widths_.resize(static_cast<std::size_t>(rows_) + 1);
        bounds_.resize(static_cast<std::size_t>(rows_) + 1);
        for (int j = 0; j <= rows_; ++j) {
            const std::size_t bits = top_.bits + static_cast<std::size_t>(j) * growth_bits;
            const std::size_t bound = std::max<std::size_t>(1, (bits + 63) / 64);
            bounds_[static_cast<std::size_t>(j)] = bound;
            widths_[static_cast<std::size_t>(j)] = whole_blocks(bound);
        }

        // As many ring cells as fit the budget, but no more than a tile as wide
        // as the band's widest row can use.
        const std::size_t cell_bytes = stride_ * sizeof(mp_limb_t);
        const std::size_t ring_count = static_cast<std::size_t>(std::max(rows_ - 1, 1));
        const auto fitting = std::min(static_cast<std::int64_t>(ring_bytes / (ring_count * cell_bytes)),
                                      static_cast<std::int64_t>(std::bit_ceil(
                                          static_cast<std::uint64_t>(widest(spans_) + 3))));
        ring_cells_ = static_cast<std::int64_t>(std::bit_floor(
            static_cast<std::uint64_t>(std::max<std::int64_t>(fitting, 4))));
        tile_ = ring_cells_ - 3;
        rings_.resize(static_cast<std::size_t>(rows_));
        for (int j = 1; j < rows_; ++j) {
            rings_[static_cast<std::size_t>(j)].resize(static_cast<std::size_t>(ring_cells_) * stride_);
        }
        out_.span = spans_.back();
        out_.width = widths_.back();
        out_.bits = 1;
        out_.stride = stride_;
        const std::size_t out_limbs = static_cast<std::size_t>(out_.span.size()) * stride_;
        refuse_if_rows_cannot_fit(out_limbs, sizeof(mp_limb_t));
        out_.limbs.resize(out_limbs);

        plans_.resize(static_cast<std::size_t>(rows_) + 1);
        for (int j = 1; j <= rows_; ++j) {
            const Span above = spans_[static_cast<std::size_t>(j) - 1];
            const Span span = spans_[static_cast<std::size_t>(j)];
            const std::int64_t s = offsets_[static_cast<std::size_t>(j) - 1];
            plans_[static_cast<std::size_t>(j)] = {
                view(j - 1), view(j), s, static_cast<mp_size_t>(widths_[static_cast<std::size_t>(j)]),
                std::max(span.lo + 1, above.lo - s + 1), above.hi - s};
        }
    }

    // The most bits a row of these spans can add to the largest count.
    static std::size_t proven_growth_bits(const std::vector<Span>& spans) {
        return static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(2 * widest(spans))));
    }

    // Whether some add carried out of its width: the band's counts are wrong
    // and it must be counted again with more room.
    bool overflowed() const { return carries_ != 0; }

    // Counts the band, leaving in `out` the last row at the least width that
    // holds it. Returns the number of cell-limbs computed.
    std::uint64_t run() {
        std::uint64_t cell_limbs = 0;
        std::vector<std::int64_t> next(static_cast<std::size_t>(rows_) + 1);
        std::int64_t front = std::numeric_limits<std::int64_t>::max();
        for (int j = 1; j <= rows_; ++j) {
            next[static_cast<std::size_t>(j)] = spans_[static_cast<std::size_t>(j)].lo;
            front = std::min(front, spans_[static_cast<std::size_t>(j)].lo + j - 1);
        }
        for (bool busy = true; busy;) {
            busy = false;
            front += tile_;
            for (int j = 1; j <= rows_; ++j) {
                const Span span = spans_[static_cast<std::size_t>(j)];
                std::int64_t& y = next[static_cast<std::size_t>(j)];
                const std::int64_t last = std::min(span.hi, front - j);
                if (y <= last) {
                    cell_limbs += static_cast<std::uint64_t>(last - y + 1) *
                                  bounds_[static_cast<std::size_t>(j)];
                    compute_run(j, y, last);
                    y = last + 1;
                }
                busy |= y <= span.hi;
            }
        }
        out_.bits = out_bits_;
        out_.width = std::max<std::size_t>(1, (out_bits_ + 63) / 64);
        return cell_limbs;
    }

private:
    // Where row j's cells are: cell y at base + ((y - origin) & mask) * stride.
    // A whole row has origin at its first column and a mask of all ones; a
    // ring has origin 0 and a mask of ring_cells - 1.
    struct RowView {
        mp_limb_t* base;
        std::int64_t origin;
        std::int64_t mask;
    };

    // What computing row j needs, fixed for the band.
    struct RowPlan {
        RowView up;                  // row j - 1
        RowView here;                // row j
        std::int64_t offset_above;   // row j - 1's offset
        mp_size_t width;
        // Cells whose left neighbour and both cells above lie in their rows.
        std::int64_t interior_first;
        std::int64_t interior_last;
    };

    RowView view(int j) {
        if (j == 0) return {const_cast<mp_limb_t*>(top_.limbs.data()), spans_[0].lo, -1};
        if (j == rows_) return {out_.limbs.data(), out_.span.lo, -1};
        return {rings_[static_cast<std::size_t>(j)].data(), 0, ring_cells_ - 1};
    }

    mp_limb_t* at(const RowView& row, std::int64_t y) const {
        return row.base + static_cast<std::size_t>((y - row.origin) & row.mask) * stride_;
    }

    // Cells from y on that lie one stride apart, before a ring wraps around.
    static std::int64_t room(const RowView& row, std::int64_t y) {
        if (row.mask < 0) return std::numeric_limits<std::int64_t>::max();
        return row.mask + 1 - ((y - row.origin) & row.mask);
    }

    // Cells first..last of row j. Interior cells, whose left neighbour and both
    // cells above exist, take one three-operand add and nothing else; the few
    // at the ends of a row go through the general case.
    void compute_run(int j, std::int64_t first, std::int64_t last) {
        const RowPlan& plan = plans_[static_cast<std::size_t>(j)];
        const std::int64_t s = plan.offset_above;
        const mp_size_t width = plan.width;
        const std::int64_t interior_first = std::max(first, plan.interior_first);
        const std::int64_t interior_last = std::min(last, plan.interior_last);
        std::int64_t y = first;
        for (; y <= last && y < interior_first; ++y) compute_edge(j, y, plan);
        while (y <= interior_last) {
            // A stretch over which no ring wraps: the four cells move on by
            // one stride a cell.
            std::int64_t run = interior_last - y + 1;
            run = std::min({run, room(plan.up, y + s), room(plan.up, y + s - 1),
                            room(plan.here, y - 1), room(plan.here, y)});
            const mp_limb_t* down_left_source = at(plan.up, y + s);
            const mp_limb_t* down_right_source = at(plan.up, y + s - 1);
            const mp_limb_t* left = at(plan.here, y - 1);
            mp_limb_t* target = at(plan.here, y);
            for (std::int64_t k = 0; k < run; ++k) {
                carries_ |= add3_n(target, down_left_source, down_right_source, left, width);
                mpn_zero(target + width, block_limbs);
                if (j == rows_) note_bits(target);
                down_left_source += stride_;
                down_right_source += stride_;
                left += stride_;
                target += stride_;
            }
            y += run;
        }
        for (; y <= last; ++y) compute_edge(j, y, plan);
    }

    // Raises out_bits_ to the length of the cell just written to the last
    // row, while it is still in the L1 cache.
    void note_bits(const mp_limb_t* cell) {
        for (std::size_t i = out_.width; i > 0 && 64 * i > out_bits_; --i) {
            if (cell[i - 1] != 0) {
                out_bits_ = std::max(out_bits_, 64 * (i - 1) + std::bit_width(cell[i - 1]));
                return;
            }
        }
    }

    // Cell y of row j where its left neighbour or a cell above may be missing.
    void compute_edge(int j, std::int64_t y, const RowPlan& plan) {
        const Span above = spans_[static_cast<std::size_t>(j) - 1];
        const std::int64_t s = plan.offset_above;
        const mp_size_t width = plan.width;
        const mp_limb_t* down_left_source = above.contains(y + s) ? at(plan.up, y + s) : nullptr;
        const mp_limb_t* down_right_source =
            above.contains(y + s - 1) ? at(plan.up, y + s - 1) : nullptr;
        const mp_limb_t* left =
            y > spans_[static_cast<std::size_t>(j)].lo ? at(plan.here, y - 1) : nullptr;
        mp_limb_t* target = at(plan.here, y);

        if (down_left_source && down_right_source) {
            carries_ |= mpn_add_n(target, down_left_source, down_right_source, width);
        } else if (down_left_source || down_right_source) {
            mpn_copyi(target, down_left_source ? down_left_source : down_right_source, width);
        } else {
            mpn_zero(target, width);
        }
        if (left) carries_ |= mpn_add_n(target, target, left, width);
        mpn_zero(target + width, block_limbs);
        if (j == rows_) note_bits(target);
    }

    const LimbRow& top_;
    const std::vector<Span>& spans_;            // rows 0..K
    const std::vector<std::int64_t>& offsets_;  // offsets of rows 0..K-1
    std::size_t stride_;
    int rows_;                              // K
    LimbRow& out_;
    std::vector<std::vector<mp_limb_t>>& rings_;
    std::vector<std::size_t> bounds_;       // limbs that hold rows 0..K
    std::vector<std::size_t> widths_;       // and those rounded up to whole blocks
    std::vector<RowPlan> plans_;            // of rows 1..K
    std::int64_t tile_ = 1;
    std::int64_t ring_cells_ = 4;           // a power of two
    std::size_t out_bits_ = 1;              // of the largest cell of the last row so far
    mp_limb_t carries_ = 0;                 // nonzero once an add overflowed
};

// Copies the row's cells to a new, larger stride.
void restride(LimbRow& row, std::size_t stride) {
    refuse_if_rows_cannot_fit(static_cast<std::size_t>(row.span.size()) * stride, sizeof(mp_limb_t));
    std::vector<mp_limb_t> limbs(static_cast<std::size_t>(row.span.size()) * stride, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(row.span.size()); ++i) {
        std::copy_n(row.limbs.begin() + static_cast<std::ptrdiff_t>(i * row.stride), row.width,
                    limbs.begin() + static_cast<std::ptrdiff_t>(i * stride));
    }
    row.limbs = std::move(limbs);
    row.stride = stride;
}

}  // namespace

LimbRow to_limbs(const WordRow<u128>& row) {
    LimbRow limbs;
    limbs.span = row.span;
    limbs.width = 2;
    limbs.stride = 2 * block_limbs;
    refuse_if_rows_cannot_fit(static_cast<std::size_t>(row.span.size()) * limbs.stride,
                              sizeof(mp_limb_t));
    limbs.limbs.assign(static_cast<std::size_t>(row.span.size()) * limbs.stride, 0);
    u128 largest = 0;
    for (std::int64_t y = row.span.lo; y <= row.span.hi; ++y) {
        const u128 value = *row.at(y);
        mp_limb_t* cell = limbs.at(y);
        cell[0] = static_cast<mp_limb_t>(value);
        cell[1] = static_cast<mp_limb_t>(value >> 64);
        largest = std::max(largest, value);
    }
    const auto high = static_cast<std::uint64_t>(largest >> 64);
    limbs.bits = high != 0 ? 64 + static_cast<std::size_t>(std::bit_width(high))
                           : static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(largest)));
    return limbs;
}

mpz_class cell_value(const LimbRow& row, std::int64_t x) {
    const mp_limb_t* cell = row.at(x);
    mpz_class result;
    const auto width = static_cast<mp_size_t>(row.width);
    mpn_copyi(mpz_limbs_write(result.get_mpz_t(), width), cell, width);
    // Drops leading zero limbs and sets the size, so a cell narrower than the row still becomes a
    // valid GMP number.
    mpz_limbs_finish(result.get_mpz_t(), width);
    return result;
}

LimbRow sweep_limbs(Corridor& corridor, std::int64_t target_row, LimbRow row,
                    const BandShape& shape, const Progress& progress) {
    LimbRow out;
    std::vector<std::vector<mp_limb_t>> rings;
    std::size_t observed_growth = 0;  // bits a row, in the band before; 0 before the first
    const std::int64_t first_row = corridor.row();
    while (corridor.row() < target_row && !row.span.empty()) {
        const int rows = static_cast<int>(
            std::min<std::int64_t>(shape.band_rows, target_row - corridor.row()));
        // Room for the band's growth and the zero block past it; grown by an
        // eighth at least each time, so the rows are reallocated only rarely.
        const std::size_t needed =
            whole_blocks(row.width + static_cast<std::size_t>(rows)) + block_limbs;
        if (needed > row.stride) {
            restride(row, std::max(row.stride + row.stride / 8, needed));
            out.limbs.clear();
            out.limbs.shrink_to_fit();
        }
        std::vector<Span> spans{row.span};
        std::vector<std::int64_t> offsets;
        for (int j = 1; j <= rows; ++j) {
            offsets.push_back(row_offset(corridor.row()));
            corridor.step();
            spans.push_back(corridor.span());
            if (spans.back().empty()) return LimbRow{};
        }
        const std::size_t proven = Band::proven_growth_bits(spans);
        std::size_t growth = proven;
        if (shape.growth_guess_bits > 0) {
            growth = static_cast<std::size_t>(shape.growth_guess_bits);
        } else if (shape.growth_guess_bits < 0 && observed_growth > 0) {
            growth = observed_growth + observed_growth / 2 + 3;  // room to grow faster
        }
        growth = std::min(growth, proven);
        // At most twice: at the proven bound no add can carry out.
        for (bool counted = false; !counted;) {
            Band band(row, spans, offsets, growth, shape.ring_bytes, out, rings);
            const std::uint64_t computed = band.run();
            if (shape.cell_limbs) *shape.cell_limbs += computed;
            counted = !band.overflowed() || growth == proven;
            growth = proven;
        }
        observed_growth =
            (out.bits > row.bits ? out.bits - row.bits : 0) / static_cast<std::size_t>(rows) + 1;
        progress.report(static_cast<double>(corridor.row() - first_row) /
                        static_cast<double>(target_row - first_row));
        std::swap(row, out);
    }
    return row;
}

}  // namespace brickpaths::detail
