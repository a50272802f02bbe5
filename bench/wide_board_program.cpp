// The program as it would run with the wide-board closed form taken wherever
// it applies (f elsewhere): 20 queries on standard input, the counts back to
// back on standard output, for timing whole processes against plain_row_dp.
#include <cstdint>
#include <iostream>

#include "methods/wide_board/wide_board.hpp"
#include "planner/planner.hpp"

int main() {
    brickpaths::BoardParameters p;
    for (int query = 1; query <= 20; ++query) {
        std::cin >> p.n >> p.m >> p.a >> p.b >> p.c >> p.d;
        std::cout << (brickpaths::wide_board_applies(p, p.a, p.b)
                          ? brickpaths::count_wide_board(p, p.a, p.b, brickpaths::Progress{})
                          : brickpaths::f(p, p.a, p.b));
    }
    return 0;
}
