// One count of one board by a named method, for timing whole runs from
// outside and for fitting the cost estimates: prints the seconds taken
// inside, the answer's bits and, for the recurrence, the seconds of its
// characteristic polynomial alone.
//   whole_rows_time recurrence|tall|residue|sweep|polynomial|power n a b c d
// (tall: the recurrence modulo NTT primes; residue: the residue sweep; both
// on BRICKPATHS_THREADS threads or every core.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board.hpp"
#include "polynomial_power.hpp"
#include "residue_sweep.hpp"
#include "sweep.hpp"
#include "tall_recurrence.hpp"
#include "thread_count.hpp"
#include "whole_rows.hpp"

namespace {

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s recurrence|tall|residue|sweep|polynomial|power n a b c d\n",
                     argv[0]);
        return 2;
    }
    const std::string method = argv[1];
    brickpaths::BoardParameters p;
    p.n = std::atoi(argv[2]);
    p.a = std::atoi(argv[3]);
    p.b = std::atoi(argv[4]);
    p.c = std::atoi(argv[5]);
    p.d = std::atoi(argv[6]);
    const double start = seconds_now();
    if (method == "polynomial") {
        const brickpaths::UnitHessenberg transfer = brickpaths::detail::two_row_transfer(p.n);
        const auto c = brickpaths::characteristic_polynomial(
            transfer, brickpaths::nonnegative_spectrum_coefficient_bits(transfer));
        std::size_t bits = 0;
        for (const mpz_class& coefficient : c) {
            bits = std::max(bits, mpz_sizeinbase(coefficient.get_mpz_t(), 2));
        }
        std::printf("%.4f s, coefficients of up to %zu bits\n", seconds_now() - start, bits);
        return 0;
    }
    if (method == "power") {  // x^(d / 2) modulo the polynomial, timed apart from it
        const brickpaths::UnitHessenberg transfer = brickpaths::detail::two_row_transfer(p.n);
        const auto c = brickpaths::characteristic_polynomial(
            transfer, brickpaths::nonnegative_spectrum_coefficient_bits(transfer));
        const double middle = seconds_now();
        const auto k = static_cast<std::uint64_t>(p.d / 2);
        const auto by_terms =
            brickpaths::power_of_x_mod(k, c, {}, brickpaths::PowerReduction::term_by_term);
        const double between = seconds_now();
        const auto by_series =
            brickpaths::power_of_x_mod(k, c, {}, brickpaths::PowerReduction::series);
        std::printf("polynomial %.4f s, power term by term %.4f s, by series %.4f s%s\n",
                    middle - start, between - middle, seconds_now() - between,
                    by_terms == by_series ? "" : " DIFFER");
        return 0;
    }
    mpz_class count;
    if (method == "recurrence") {
        const auto got = brickpaths::count_whole_rows(p, p.a, p.b, 0);
        if (!got) {
            std::fprintf(stderr, "the recurrence does not apply\n");
            return 1;
        }
        count = *got;
    } else if (method == "tall") {
        const auto got = brickpaths::count_tall_recurrence(p, p.a, p.b, {}, 0);
        if (!got) {
            std::fprintf(stderr, "the tall-board recurrence does not apply\n");
            return 1;
        }
        count = *got;
    } else if (method == "residue") {
        count = brickpaths::count_residue_sweep(p, p.a, p.b, {}, brickpaths::available_threads());
    } else if (method == "sweep") {
        count = brickpaths::count_sweep(p, p.a, p.b);
    } else {
        std::fprintf(stderr, "unknown method %s\n", method.c_str());
        return 2;
    }
    std::printf("%.4f s, %zu bits, residue mod 10^9+7 %lu\n", seconds_now() - start,
                mpz_sizeinbase(count.get_mpz_t(), 2), mpz_fdiv_ui(count.get_mpz_t(), 1000000007));
    return 0;
}
