// Geometry of the brick board: which columns a row holds, where the moves
// down land, and the corridor of cells a path from the start to the target
// can use. All arithmetic is 64-bit so that every 32-bit board, row and
// column (and one past them) is exact.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace brickpaths {

// The six integers of one query, in input order. n is the length of the long
// (odd) rows; (a, b) is the start cell and (c, d) the target cell, each as
// column then row; m is read and used by nothing.
struct BoardParameters {
    std::int32_t n = 0;
    std::int32_t m = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::int32_t d = 0;

    friend bool operator==(const BoardParameters&, const BoardParameters&) = default;
};

// Row r holds columns 1..row_length(n, r): n cells in odd rows, n - 1 in even
// rows from 0 on, n + 1 in negative even rows (C++ '%' truncates toward zero,
// which is exactly the rule).
// @param n, r  any 32-bit values; the result may be 0 or negative (no cells).
constexpr std::int64_t row_length(std::int64_t n, std::int64_t r) { return n - (r + 1) % 2; }

// From column x of row r the moves down reach columns x - s and x - s + 1 of
// row r + 1, where s = row_offset(r) is 1, 0 or -1.
constexpr std::int64_t row_offset(std::int64_t r) { return r % 2; }

// The sum of row_offset(j) over the rows j in [0, r), taken as minus the sum
// over [r, 0) when r is negative. Each odd row between 0 and r adds 1 either
// way, so this is the number of odd integers in [min(0, r), max(0, r)).
// The down-left moves from row r to row r' > r shift the column by
// offset_prefix(r) - offset_prefix(r') in all.
constexpr std::int64_t offset_prefix(std::int64_t r) { return r >= 0 ? r / 2 : (1 - r) / 2; }

// The leftmost column of row k that a path from (x, r) can reach, for k >= r,
// as long as every row between holds a reachable cell (see
// target_reachable). Down-left moves are the leftmost ones: in negative odd
// rows they go one column right (s = -1), in odd rows from 1 on one column
// left, never past column 1, and moves right fill in the rest of each row.
// The rise comes before the fall, so one clamp at the end is exact.
constexpr std::int64_t leftmost_reachable(std::int64_t x, std::int64_t r, std::int64_t k) {
    std::int64_t lo = x;
    if (r < 0) lo += offset_prefix(r) - offset_prefix(std::min<std::int64_t>(k, 0));
    if (k > 0)
        lo = std::max<std::int64_t>(
            1, lo - (offset_prefix(k) - offset_prefix(std::max<std::int64_t>(r, 0))));
    return lo;
}

// Whether some move sequence leads from (x, r) to the target: then and only
// then is the count at least 1. What is reachable in row k is exactly the
// columns from leftmost_reachable(x, r, k) to the row's end, so the target is
// reachable when every row from r to target_row keeps that run nonempty and
// the target lies in the last one. The run can empty out only where the
// leftmost column rises against the row's end: in the negative rows, in row
// 0, one cell short, and in rows from 1 on when n <= 1 leaves the short rows
// empty. Once the leftmost column passes a negative row's end it passes every
// later row's end up to row 0 (it rises by one from each odd row, the ends
// alternate n and n + 1, and row 0 holds n - 1), so row 0, or the target's
// own row above it, is where that shows. From row 1 on the leftmost column
// is at least 1, and a start in a row of no cells is off its row.
// Time: O(1); exact for every 64-bit value that 32-bit input can give.
// Status: equal to "the plain recursion counts more than 0" on every board
//         with n in [-1, 7] and rows in [-7, 7], and on the same shapes moved
//         to rows next to -2^31 and 2^31 - 1 and columns next to 2^31 - 1
//         (PlainCount.ZeroExactlyWhereTheRecursionCountsZero,
//         PlainCount.ExtremeRowsAndColumnsActLikeSmallOnes).
constexpr bool target_reachable(std::int64_t n, std::int64_t x, std::int64_t r,
                                std::int64_t target_column, std::int64_t target_row) {
    if (r > target_row || x < 1 || x > row_length(n, r)) return false;
    if (target_column > row_length(n, target_row)) return false;
    if (r <= 0 && target_row >= 0 && leftmost_reachable(x, r, 0) > row_length(n, 0)) return false;
    // Rows from 1 on with n <= 1: even ones hold no cells, so a path ends in
    // the first odd row it reaches.
    if (n <= 1 && target_row > std::max<std::int64_t>(r, 1)) return false;
    return target_column >= leftmost_reachable(x, r, target_row);
}

// The count from (x, r) where it needs no counting: 0 where the target is
// unreachable, 1 where start and target share a row (moves right only);
// nullopt where it must be counted. Every method and the planner ask this
// first, so that no plain query is estimated, refused or given memory.
// Time: O(1).
constexpr std::optional<int> plain_count(const BoardParameters& p, std::int64_t x, std::int64_t r) {
    if (!target_reachable(p.n, x, r, p.c, p.d)) return 0;
    if (r == p.d) return 1;
    return std::nullopt;
}

// A run of columns lo..hi of one row; empty when lo > hi.
struct Span {
    std::int64_t lo;
    std::int64_t hi;

    constexpr bool empty() const { return lo > hi; }
    constexpr std::int64_t size() const { return empty() ? 0 : hi - lo + 1; }
    constexpr bool contains(std::int64_t x) const { return lo <= x && x <= hi; }
};

// The cells of rows start_row..target_row that lie on some path from the
// start to the target, or a few more: in each row a single span.
//
// Reachable from the start: in the start row the columns from the start on;
// each row down, the leftmost reachable column moves by -s (down-left) and
// never below column 1, and everything right of it is reachable by moves to
// the right. This bound is exact.
//
// How many columns outside a row's span the cells that the row below reads
// can lie, on either side: a row of counts held with this many zero cells
// on each side needs no bounds test.
inline constexpr std::int64_t row_padding = 2;

// Able to reach the target: in the target row the columns up to the target;
// each row up, the rightmost such column moves by +s and never past the end
// of the row. Unrolled, the bound in row r is the least, over the rows k in
// [r, target_row], of (end of row k, or the target column for k =
// target_row) plus the shift from r to k. From row 0 on the row ends grow at
// least as fast as that shift, so the least term is row r's own end or the
// target's, and that is the bound used here: exact in rows >= 0, and a
// superset above row 0, where it costs a little work but never a path.
class Corridor {
public:
    Corridor(std::int64_t n, std::int64_t start_column, std::int64_t start_row,
             std::int64_t target_column, std::int64_t target_row)
        : n_(n),
          row_(start_row),
          lo_(start_column),
          target_reach_(target_column + offset_prefix(target_row)) {}

    std::int64_t row() const { return row_; }

    Span span() const {
        const std::int64_t hi = std::min(row_length(n_, row_), target_reach_ - offset_prefix(row_));
        return {std::max<std::int64_t>(lo_, 1), hi};
    }

    // Moves to the next row down. The caller never steps past the target row.
    void step() {
        lo_ = std::max<std::int64_t>(lo_, 1) - row_offset(row_);
        ++row_;
    }

private:
    std::int64_t n_;
    std::int64_t row_;
    std::int64_t lo_;            // leftmost reachable column, before clamping at 1
    std::int64_t target_reach_;  // target column + offset_prefix(target row)
};

// The corridor's widest row and about how many cells it holds in all, from
// start (x, r) to the target, in O(1). Its ends move linearly between a few
// rows, with a wobble of one cell between odd and even rows: the left end
// rises through the negative rows and falls from row 1 until it meets
// column 1, and the right end follows the row's end until the target's
// reach cuts in. So its width is measured at those rows and two on either
// side, and the cells are the width summed between them as straight lines.
// Meaningful where target_reachable(n, x, r, target_column, target_row).
// Time: O(1).
// Status: the widest row exact, the cells within an eighth, against the
//         corridor walked row by row on every small board
//         (CorridorExtent.WidestRowExactAndCellsCloseOnEverySmallBoard).
struct CorridorExtent {
    std::int64_t widest;
    double cells;
};

// The corridor's cells in row k, from start (x, r) to the target: the
// columns reachable from the start that still reach the target.
// Time: O(1).
inline std::int64_t corridor_width(std::int64_t n, std::int64_t x, std::int64_t r,
                                   std::int64_t target_column, std::int64_t target_row,
                                   std::int64_t k) {
    const std::int64_t reach = target_column + offset_prefix(target_row);
    const std::int64_t hi = std::min(row_length(n, k), reach - offset_prefix(k));
    return std::max<std::int64_t>(0,
                                  hi - std::max<std::int64_t>(1, leftmost_reachable(x, r, k)) + 1);
}

inline CorridorExtent corridor_extent(std::int64_t n, std::int64_t x, std::int64_t r,
                                      std::int64_t target_column, std::int64_t target_row) {
    const std::int64_t reach = target_column + offset_prefix(target_row);
    const auto width = [&](std::int64_t k) {
        return corridor_width(n, x, r, target_column, target_row, k);
    };
    const std::int64_t from_1 = std::max<std::int64_t>(r, 1);
    const std::int64_t bends[] = {
        r,
        target_row,
        0,
        1,
        from_1 + 2 * (leftmost_reachable(x, r, from_1) - 1),  // the left end meets column 1
        2 * (reach - n + 1),                                  // the right end leaves the row's end
    };
    std::int64_t rows[6 * 5];
    std::size_t count = 0;
    for (const std::int64_t bend : bends) {
        for (std::int64_t k = bend - 2; k <= bend + 2; ++k)
            rows[count++] = std::clamp(k, r, target_row);
    }
    std::sort(rows, rows + count);
    count = static_cast<std::size_t>(std::unique(rows, rows + count) - rows);
    // The width smoothed over a row and the next, which takes out the wobble.
    const auto smooth = [&](std::int64_t k) {
        return static_cast<double>(width(k) + width(std::min(k + 1, target_row))) / 2;
    };
    CorridorExtent extent{width(rows[0]), smooth(rows[0])};
    for (std::size_t i = 1; i < count; ++i) {
        extent.widest = std::max(extent.widest, width(rows[i]));
        extent.cells += static_cast<double>(rows[i] - rows[i - 1]) *
                        (smooth(rows[i]) + smooth(rows[i - 1])) / 2;
    }
    return extent;
}

// The odd rows first <= last (both >= 1) bounding the middle of whole rows
// of a count from (x, r) to the target: from `first` on the paths fill whole
// rows, and down to `last` every cell still reaches the target.
struct WholeMiddle {
    std::int64_t first;
    std::int64_t last;
};

// The middle of whole rows, where there is one: the first odd row from 1 on
// that the corridor holds whole, reached within 4n + 8 rows of the start (or
// of row 1), down to the last odd row above the target from which the whole
// row reaches it. Between them the count is leaving . T^k . arriving, T the
// n x n map across two rows, k = (last - first) / 2.
// @param n  >= 2; the others any 32-bit values.
// Time: O(n) steps of the corridor. Memory: O(1).
// Status: through the whole-row and tall-board recurrences, against the
//         sweep on every start and target of small boards
//         (DeepBoard.RecurrenceEqualsTheSweep,
//         TallRecurrence.EqualsTheSweepOnEveryStartAndTargetOfNarrowBoards).
inline std::optional<WholeMiddle> whole_row_middle(std::int64_t n, std::int64_t x, std::int64_t r,
                                                   std::int64_t target_column,
                                                   std::int64_t target_row) {
    if (n < 2 || x <= 0 || x > row_length(n, r) || r >= target_row) return std::nullopt;
    Corridor corridor(n, x, r, target_column, target_row);
    while (corridor.row() < target_row) {
        const Span span = corridor.span();
        if (span.empty()) return std::nullopt;
        const bool whole = span.lo == 1 && span.hi == row_length(n, corridor.row());
        if (corridor.row() >= 1 && corridor.row() % 2 == 1 && whole) break;
        if (corridor.row() >= std::max<std::int64_t>(r, 1) + 4 * n + 8) return std::nullopt;
        corridor.step();
    }
    const std::int64_t first = corridor.row();
    // The last odd row above the target that is still whole: an odd row k is
    // whole once the target's reach there, c + offset_prefix(d) - (k - 1) / 2,
    // is at least n.
    const std::int64_t reach = target_column + offset_prefix(target_row);
    std::int64_t last = std::min<std::int64_t>(target_row - 1, 2 * (reach - n) + 1);
    if (last % 2 == 0) --last;
    if (last < first) return std::nullopt;
    const Span last_span = Corridor(n, 1, last, target_column, target_row).span();
    if (last_span.lo != 1 || last_span.hi != n) return std::nullopt;
    return WholeMiddle{first, last};
}

// A start above row 1 moved to the same board from row 1 or 2, the target
// as many rows lower, so that every method costs what it costs from row 1.
//
// The rows from 0 on repeat every two rows, so (x, 0) counts what (x, 2)
// counts. Above row 0 the board repeats every two rows two columns to the
// right: (x, r) counts what (x + 2, r + 2) counts, the target two rows lower
// and the rows from 0 on unshifted, except for the paths through the cells
// that land off the board. Those of rows -3 and above (cells n - 1 and n of
// odd rows, n and n + 1 of even ones) and of row -1 lead nowhere; of row -2,
// landing in row 0, cells n - 2 to n + 1 do, but only through (n - 2, -2)
// and on to the corner (n - 1, 0). So (x, -1) counts what (x + 2, 1) counts;
// a start in rows -3 and above moves up two rows at a time while the target
// is out of the corner's reach; and (x, -2) counts what (x + 2, 2) counts
// with the target four rows lower, plus the corner's count with the target
// where it was, moved only where that is plain (0 or 1). Only a start that
// reaches a target in row 0 or below is moved, and only while the target
// row stays within 32 bits.
// Returns the count of the paths the moved start leaves out (the corner's):
// the count from the moved start plus it is the count from (x, r).
// Time: O(1).
// Status: equal to the plain recursion's counts from every start in rows -6
//         to 0 on every board with n <= 8; the shift from row -2 alone shown
//         to lose paths (Board.StartsAboveRow1CountAsFromRow1Or2).
inline int move_start_into_row_1_or_2(BoardParameters& p, std::int32_t& x, std::int32_t& r) {
    if (r > 0 || p.d < 0 || p.d > INT32_MAX - 4 || !target_reachable(p.n, x, r, p.c, p.d)) return 0;
    const std::int64_t n = p.n;
    // Whether the paths that go on through the corner reach the target
    // while it lies `lowered` rows lower.
    const auto corner_reaches = [&](std::int64_t lowered) {
        return target_reachable(n, n - 1, 0, p.c, p.d + lowered);
    };
    // To row -1 or -2 two rows at a time, each move losing the paths through
    // the corner with the target where it is then; the last one loses the most.
    if (r <= -3) {
        const std::int64_t lift = (r % 2 != 0 ? -1 : -2) - std::int64_t{r};
        if (p.d + lift > INT32_MAX - 4 || corner_reaches(lift - 2)) return 0;
        x = static_cast<std::int32_t>(x + lift);
        r = static_cast<std::int32_t>(r + lift);
        p.d = static_cast<std::int32_t>(p.d + lift);
    }
    int left_out = 0;
    if (r == -2) {
        if (x <= n - 2) {
            const std::optional<int> through_the_corner = plain_count(p, n - 1, 0);
            if (!through_the_corner) return 0;
            left_out = *through_the_corner;
        }
        x += 2;
        r = 2;
        p.d += 4;
    } else {
        // Row -1 to row 1; row 0 to row 2.
        if (r == -1) x += 2;
        r += 2;
        p.d += 2;
    }
    return left_out;
}

}  // namespace brickpaths
