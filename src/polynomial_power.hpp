// x^k modulo a monic integer polynomial, by squaring, with each product of
// two polynomials one GMP multiplication of their coefficients packed into
// single integers.
#pragma once

#include <cstdint>
#include <vector>

#include <gmpxx.h>

#include "progress.hpp"

namespace brickpaths {

using Poly = std::vector<mpz_class>;  // coefficients, lowest power first

// x^k modulo `modulus` (monic, degree n >= 1): n coefficients.
// @param k         any value.
// @param modulus   n + 1 coefficients, the last 1.
// Time:   log2(k) squarings, each one product of n coefficients packed at the
//         result's size (about k log2(largest root) bits), then the
//         reduction, n^2 products of that size by a coefficient of modulus.
// Memory: a few packed integers of n times the result's size.
// Status: checked through count_whole_rows against the sweep and a closed form.
Poly power_of_x_mod(std::uint64_t k, const Poly& modulus, const Progress& progress = {});

}  // namespace brickpaths
