// x^k modulo a monic integer polynomial, by squaring, with each product of
// two polynomials one GMP multiplication of their coefficients packed into
// single integers.
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "machine/progress.hpp"

namespace brickpaths {

using Poly = std::vector<mpz_class>;  // coefficients, lowest power first

// How each product is brought back below the modulus's degree.
enum class PowerReduction {
    automatic,     // by the measured crossover
    term_by_term,  // n - 1 steps of a coefficient times the modulus
    series,        // the quotient from a power series, two packed products
};

// Whether PowerReduction::automatic takes the series for a modulus of degree
// n whose largest coefficient has `modulus_bits` bits: from n times that of
// 10^5 on (about n = 250 for the whole-row transfer), measured with
// bench/whole_rows_time at 10^5 and 10^6 rows. Time: O(1).
bool reduces_by_series(std::size_t n, std::size_t modulus_bits);

// x^k modulo `modulus` (monic, degree n >= 1): n coefficients.
// @param k         any value.
// @param modulus   n + 1 coefficients, the last 1.
// Time:   log2(k) squarings, each one product of n coefficients packed at the
//         result's size (about k log2(largest root) bits), then the
//         reduction: term by term n^2 products of that size by a
//         coefficient of modulus, or by the series two more packed products.
// Memory: a few packed integers of n times the result's size.
// Status: both reductions equal to k plain shifts for every k <= 70 on random
//         moduli of 1 to 16 coefficients of up to 90 bits, and to each other
//         at k = 54321 (PolynomialPower.BothReductionsEqualTheShifts,
//         PolynomialPower.ReductionsAgreeOnLargePowers); through count_whole_rows
//         against the sweep.
Poly power_of_x_mod(std::uint64_t k, const Poly& modulus, const Progress& progress = {},
                    PowerReduction how = PowerReduction::automatic);

}  // namespace brickpaths
