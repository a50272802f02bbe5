// What a method's estimate of itself starts from, and what it gives: the
// query's shape, worked out once by the planner, and the seconds and peak
// bytes of the count by that method.
#pragma once

#include <cstdint>

#include "board/board.hpp"

namespace brickpaths {

struct Shape {
    const BoardParameters& p;
    std::int32_t x;
    std::int32_t r;
    double rows;
    double widest;       // the corridor's cells in its widest row
    double cells;        // and in all
    double answer_bits;  // about log2 of the count
    double limbs;        // 64-bit limbs of the count
    unsigned threads;    // the count may use
    // About log2 of the count from the start to (column, row) of the same
    // board, for methods whose memory follows the corridor's rows.
    double (*bits_to)(const BoardParameters& p, std::int32_t x, std::int32_t r, std::int32_t column,
                      std::int32_t row) = nullptr;
};

// Good to a small factor on the machine of machine_speeds.hpp; the bytes are
// the method's own peak, without what every count shares (the planner adds
// that). The seconds are two parts: the method's own work, which its sample
// measures on another machine, and what it spends in GMP's products of
// large numbers (a count by residues rebuilt from them), which runs there as
// the whole-row recurrence's sample and the decimal text do.
struct Cost {
    double seconds;
    double bytes;
    double gmp_seconds = 0;
};

}  // namespace brickpaths
