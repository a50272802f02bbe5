#include "methods/sweep/limb_band.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "machine/memory_budget.hpp"
#include "methods/sweep/add3.hpp"

namespace brickpaths::detail {

static_assert(block_limbs == add3_block_limbs);

std::int64_t BandRows::widest() const {
    std::int64_t cells = 1;
    for (const Span span : spans) cells = std::max(cells, span.size());
    return cells;
}

std::size_t BandRows::proven_growth_bits() const {
    return static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(2 * widest())));
}

namespace {

// Where a row's cells are: cell y at base + ((y - origin) & mask) * stride.
// A whole row has origin at its first column and a mask of all ones; a ring
// has origin 0 and a mask of its size less one.
struct RowView {
    mp_limb_t* base;
    std::int64_t origin;
    std::int64_t mask;
    std::size_t stride;

    mp_limb_t* at(std::int64_t y) const {
        return base + static_cast<std::size_t>((y - origin) & mask) * stride;
    }
    // Cells from y on that lie one stride apart, before a ring wraps around.
    std::int64_t room(std::int64_t y) const {
        if (mask < 0) return std::numeric_limits<std::int64_t>::max();
        return mask + 1 - ((y - origin) & mask);
    }
};

// What computing row j needs, fixed for the band.
struct RowPlan {
    RowView up;      // row j - 1
    RowView here;    // row j
    Span above;      // row j - 1's span
    Span span;       // row j's
    std::int64_t s;  // row j - 1's offset
    mp_size_t width;
    std::size_t bound;  // limbs that hold the row, before rounding to blocks
    // Cells whose left neighbour and both cells above lie in their rows.
    std::int64_t interior_first;
    std::int64_t interior_last;
    bool last;  // row K, whose largest count is tracked
};

// Cell y of row j is the sum of cell y - 1 of row j (its left neighbour) and
// cells y + s and y + s - 1 of row j - 1, s being row j - 1's offset. So it
// reads row j - 1 at most one column to its right, and the band advances as a
// skewed front: each step moves a column frontier X right by `tile` cells and
// brings row j up to column X - j. Row j then reads row j - 1 between columns
// X - tile - j - 1 and X - j + 1, so a ring of tile + 3 cells (rounded to a
// power of two, for a cheap index) holds all it can still need.
//
// Widths: row j of a band whose top holds B bits fits in ceil((B + j g) / 64)
// limbs for g = proven_growth_bits(), which grow by at most one a row. Real
// rows grow far slower (a few bits on boards of thousands of columns), so a
// band is first counted at a guessed g, with room to spare; a carry out of
// any add means the guess fell short. Each row is computed at its width
// rounded up to whole blocks, and the zero block kept past every cell lets a
// row be read at the next one's width.
class Band {
public:
    Band(const LimbRow& top, const BandRows& rows, std::size_t growth_bits, std::size_t ring_bytes,
         LimbRow& out, std::vector<LimbBuffer>& rings)
        : rows_(rows), k_(rows.count()), stride_(top.stride), out_(out) {
        size_rings(ring_bytes, rings);
        out_.span = rows_.spans.back();
        out_.stride = stride_;
        const std::size_t out_limbs = static_cast<std::size_t>(out_.span.size()) * stride_;
        // Grown by resize, a mapped row would double its capacity when its
        // span gains a cell: two rows more at the peak. Its old cells are
        // written anew, so a larger one is made afresh after the old one
        // has gone, a sixteenth larger, so that a span growing by a few cells
        // a band does not make it again each band. (A row from the heap
        // grows as it did: made afresh, it would leave holes behind it.)
        if (out_limbs > out_.limbs.capacity() &&
            out_limbs * sizeof(mp_limb_t) >= mapped_from_bytes) {
            out_.limbs = LimbBuffer();
            refuse_if_rows_cannot_fit(out_limbs + out_limbs / 16, sizeof(mp_limb_t), 1);
            out_.limbs.reserve(out_limbs + out_limbs / 16);
        } else if (out_limbs > out_.limbs.capacity()) {
            refuse_if_rows_cannot_fit(out_limbs, sizeof(mp_limb_t), 2);
        }
        out_.limbs.resize(out_limbs);

        std::vector<RowView> views(k_ + 1);
        views[0] = {const_cast<mp_limb_t*>(top.limbs.data()), rows_.spans[0].lo, -1, stride_};
        for (std::size_t j = 1; j < k_; ++j)
            views[j] = {rings[j].data(), 0, ring_cells_ - 1, stride_};
        views[k_] = {out_.limbs.data(), out_.span.lo, -1, stride_};

        plans_.resize(k_ + 1);
        for (std::size_t j = 1; j <= k_; ++j) {
            const std::size_t bits = top.bits + j * growth_bits;
            const std::size_t bound = std::max<std::size_t>(1, (bits + 63) / 64);
            const Span above = rows_.spans[j - 1];
            const Span span = rows_.spans[j];
            const std::int64_t s = rows_.offsets[j - 1];
            plans_[j] = {views[j - 1],
                         views[j],
                         above,
                         span,
                         s,
                         static_cast<mp_size_t>(whole_blocks(bound)),
                         bound,
                         std::max(span.lo + 1, above.lo - s + 1),
                         above.hi - s,
                         j == k_};
        }
        out_.width = whole_blocks(plans_[k_].bound);
    }

    bool overflowed() const { return carries_ != 0; }

    // Counts the band; returns the cell-limbs computed.
    std::uint64_t run() {
        std::uint64_t cell_limbs = 0;
        std::vector<std::int64_t> next(k_ + 1);
        std::int64_t front = std::numeric_limits<std::int64_t>::max();
        for (std::size_t j = 1; j <= k_; ++j) {
            next[j] = rows_.spans[j].lo;
            front = std::min(front, rows_.spans[j].lo + static_cast<std::int64_t>(j) - 1);
        }
        for (bool busy = true; busy;) {
            busy = false;
            front += tile_;
            for (std::size_t j = 1; j <= k_; ++j) {
                const RowPlan& plan = plans_[j];
                std::int64_t& y = next[j];
                const std::int64_t last =
                    std::min(plan.span.hi, front - static_cast<std::int64_t>(j));
                if (y <= last) {
                    cell_limbs += static_cast<std::uint64_t>(last - y + 1) * plan.bound;
                    compute_run(plan, y, last);
                    y = last + 1;
                }
                busy |= y <= plan.span.hi;
            }
        }
        out_.bits = out_bits_;
        out_.width = std::max<std::size_t>(1, (out_bits_ + 63) / 64);
        return cell_limbs;
    }

private:
    // As many ring cells as fit the budget, but no more than a tile as wide
    // as the band's widest row can use.
    void size_rings(std::size_t ring_bytes, std::vector<LimbBuffer>& rings) {
        const std::size_t cell_bytes = stride_ * sizeof(mp_limb_t);
        const std::size_t ring_count = std::max<std::size_t>(k_ - 1, 1);
        const std::uint64_t fitting =
            std::min<std::uint64_t>(ring_bytes / (ring_count * cell_bytes),
                                    std::bit_ceil(static_cast<std::uint64_t>(rows_.widest() + 3)));
        ring_cells_ =
            static_cast<std::int64_t>(std::bit_floor(std::max<std::uint64_t>(fitting, 4)));
        tile_ = ring_cells_ - 3;
        rings.resize(k_);
        for (std::size_t j = 1; j < k_; ++j)
            rings[j].resize(static_cast<std::size_t>(ring_cells_) * stride_);
    }

    // Cells first..last of a row. Interior cells, whose left neighbour and
    // both cells above exist, take one three-operand add and nothing else;
    // the few at the ends of a row go through the general case.
    void compute_run(const RowPlan& plan, std::int64_t first, std::int64_t last) {
        const std::int64_t interior_first = std::max(first, plan.interior_first);
        const std::int64_t interior_last = std::min(last, plan.interior_last);
        std::int64_t y = first;
        for (; y <= last && y < interior_first; ++y) compute_edge(plan, y);
        while (y <= interior_last) {
            // A stretch over which no ring wraps: the four cells move on by
            // one stride a cell.
            const std::int64_t run =
                std::min({interior_last - y + 1, plan.up.room(y + plan.s),
                          plan.up.room(y + plan.s - 1), plan.here.room(y - 1), plan.here.room(y)});
            compute_stretch(plan, y, run);
            y += run;
        }
        for (; y <= last; ++y) compute_edge(plan, y);
    }

    void compute_stretch(const RowPlan& plan, std::int64_t y, std::int64_t cells) {
        if (plan.last) {
            compute_stretch<true>(plan, y, cells);
        } else {
            compute_stretch<false>(plan, y, cells);
        }
    }

    // The loop of the whole sweep, with the last row's bookkeeping compiled
    // in only where it is needed.
    template <bool last>
    void compute_stretch(const RowPlan& plan, std::int64_t y, std::int64_t cells) {
        const mp_limb_t* down_left_source = plan.up.at(y + plan.s);
        const mp_limb_t* down_right_source = plan.up.at(y + plan.s - 1);
        const mp_limb_t* left = plan.here.at(y - 1);
        mp_limb_t* target = plan.here.at(y);
        // Locals, not loads through `plan`: the limbs written could alias it
        // as far as the compiler knows.
        const mp_size_t width = plan.width;
        const std::size_t stride = stride_;
        mp_limb_t carries = 0;
        for (std::int64_t k = 0; k < cells; ++k) {
            carries |= add3_n(target, down_left_source, down_right_source, left, width);
            mpn_zero(target + width, block_limbs);
            if constexpr (last) note_bits(target);
            down_left_source += stride;
            down_right_source += stride;
            left += stride;
            target += stride;
        }
        carries_ |= carries;
    }

    // Cell y where its left neighbour or a cell above may be missing.
    void compute_edge(const RowPlan& plan, std::int64_t y) {
        const mp_limb_t* down_left_source =
            plan.above.contains(y + plan.s) ? plan.up.at(y + plan.s) : nullptr;
        const mp_limb_t* down_right_source =
            plan.above.contains(y + plan.s - 1) ? plan.up.at(y + plan.s - 1) : nullptr;
        const mp_limb_t* left = y > plan.span.lo ? plan.here.at(y - 1) : nullptr;
        mp_limb_t* target = plan.here.at(y);
        if (down_left_source && down_right_source) {
            carries_ |= mpn_add_n(target, down_left_source, down_right_source, plan.width);
        } else if (down_left_source || down_right_source) {
            mpn_copyi(target, down_left_source ? down_left_source : down_right_source, plan.width);
        } else {
            mpn_zero(target, plan.width);
        }
        if (left) carries_ |= mpn_add_n(target, target, left, plan.width);
        mpn_zero(target + plan.width, block_limbs);
        if (plan.last) note_bits(target);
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

    const BandRows& rows_;
    std::size_t k_;
    std::size_t stride_;
    LimbRow& out_;
    std::vector<RowPlan> plans_;  // of rows 1..K
    std::int64_t tile_ = 1;
    std::int64_t ring_cells_ = 4;  // a power of two
    std::size_t out_bits_ = 1;     // of the largest cell of the last row so far
    mp_limb_t carries_ = 0;        // nonzero once an add overflowed
};

}  // namespace

bool count_band(const LimbRow& top, const BandRows& rows, std::size_t growth_bits,
                std::size_t ring_bytes, LimbRow& out, std::vector<LimbBuffer>& rings,
                std::uint64_t* cell_limbs) {
    Band band(top, rows, growth_bits, ring_bytes, out, rings);
    const std::uint64_t computed = band.run();
    if (cell_limbs) *cell_limbs += computed;
    return !band.overflowed();
}

}  // namespace brickpaths::detail
