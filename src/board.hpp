// Geometry of the brick board: which columns a row holds, where the moves
// down land, and the corridor of cells a path from the start to the target
// can use. All arithmetic is 64-bit so that every 32-bit board, row and
// column (and one past them) is exact.
#pragma once

#include <algorithm>
#include <cstdint>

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
constexpr std::int64_t row_length(std::int64_t n, std::int64_t r) {
    return n - (r + 1) % 2;
}

// From column x of row r the moves down reach columns x - s and x - s + 1 of
// row r + 1, where s = row_offset(r) is 1, 0 or -1.
constexpr std::int64_t row_offset(std::int64_t r) { return r % 2; }

// The sum of row_offset(j) over the rows j in [0, r), taken as minus the sum
// over [r, 0) when r is negative. Each odd row between 0 and r adds 1 either
// way, so this is the number of odd integers in [min(0, r), max(0, r)).
// The down-left moves from row r to row r' > r shift the column by
// offset_prefix(r) - offset_prefix(r') in all.
constexpr std::int64_t offset_prefix(std::int64_t r) {
    return r >= 0 ? r / 2 : (1 - r) / 2;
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
        : n_(n), row_(start_row), lo_(start_column),
          target_reach_(target_column + offset_prefix(target_row)) {}

    std::int64_t row() const { return row_; }

    Span span() const {
        const std::int64_t hi = std::min(row_length(n_, row_),
                                         target_reach_ - offset_prefix(row_));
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

}  // namespace brickpaths
