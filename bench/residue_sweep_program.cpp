// Reads up to 20 queries (n m a b c d) as brickpaths does and writes their
// counts back to back, each by the residue sweep on available_threads()
// threads, or with --sweep by the limb sweep: whole processes to time
// against bench/plain_row_dp and against each other.
#include <cstdint>
#include <cstring>
#include <iostream>

#include <gmpxx.h>

#include "board/board.hpp"
#include "machine/thread_count.hpp"
#include "methods/residue_sweep/residue_sweep.hpp"
#include "methods/sweep/sweep.hpp"

int main(int argc, char** argv) {
    const bool limb_sweep = argc > 1 && std::strcmp(argv[1], "--sweep") == 0;
    const unsigned threads = brickpaths::available_threads();
    brickpaths::BoardParameters p;
    for (int query = 0; query < 20 && std::cin >> p.n >> p.m >> p.a >> p.b >> p.c >> p.d; ++query) {
        const mpz_class count = limb_sweep
                                    ? brickpaths::count_sweep(p, p.a, p.b)
                                    : brickpaths::count_residue_sweep(p, p.a, p.b, {}, threads);
        std::cout << count;
    }
    std::cout << '\n';
    return 0;
}
