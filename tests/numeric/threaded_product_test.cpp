// The product on threads against GMP's own.
#include "numeric/threaded_product.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <gmpxx.h>

#include <gtest/gtest.h>

namespace brickpaths {
namespace {

struct Shape {
    mpz_class a;
    mpz_class b;
    const char* why;
};

// Blocks from 64 limbs: every shape of blocks (square, unbalanced, ragged
// last blocks, zero blocks, carries through the whole sum) on small numbers.
TEST(ThreadedProduct, EqualsGmpProduct) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(7);
    // Setting the lowest bit keeps every operand odd and so never zero: zero operands and zero low
    // blocks appear only where a shape asks for them. The top bits are random, so a number may be
    // a little shorter than n bits.
    const auto bits = [&](unsigned long n) { return mpz_class(random.get_z_bits(n) | 1); };
    // The shift binds less tightly than the product, so this is 700 limbs of 64 bits with every
    // bit set.
    const mpz_class ones = (mpz_class(1) << 64 * 700) - 1;
    const std::vector<Shape> shapes = {
        {0, bits(64 * 900), "zero"},
        {bits(64 * 900), 0, "zero on the right"},
        {bits(60), bits(64 * 900), "one limb"},
        {bits(64 * 63), bits(64 * 63), "below the blocks' threshold"},
        {bits(64 * 64), bits(64 * 64), "at the threshold"},
        {bits(64 * 65), bits(64 * 129), "just above it, uneven"},
        {bits(64 * 1000), bits(64 * 1000), "balanced"},
        {bits(64 * 999 + 7), bits(64 * 1001 + 3), "ragged last blocks"},
        {bits(64 * 70), bits(64 * 5000), "very unbalanced"},
        {bits(64 * 300) << 64 * 400, bits(64 * 800), "zero blocks at the bottom"},
        {ones, ones, "a carry through the whole sum, a square"},
        {ones - 1, ones, "a square's length, not a square"},
        {-bits(64 * 800), bits(64 * 700), "negative"},
        {-bits(64 * 800), -bits(64 * 700), "both negative"},
    };
    for (const Shape& shape : shapes) {
        const mpz_class expected = shape.a * shape.b;
        const mpz_class square = shape.a * shape.a;
        // One thread count is below and others above what small shapes can use; the result must
        // not depend on it.
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            ASSERT_EQ(multiply_on_threads(shape.a, shape.b, threads, 64), expected)
                << shape.why << " on " << threads << " threads";
            // The same object is passed as both operands, so each shape's first number is also
            // tried as a square.
            ASSERT_EQ(multiply_on_threads(shape.a, shape.a, threads, 64), square)
                << shape.why << " squared on " << threads << " threads";
        }
    }
    // The public threshold, just above it.
    const mpz_class a = bits(64 * 66000);
    // These calls leave out the last argument, so the default threshold applies instead of the 64
    // limbs used above.
    const mpz_class b = bits(64 * 140000);
    EXPECT_EQ(multiply_on_threads(a, b, 8), a * b);
    EXPECT_EQ(multiply_on_threads(a, a, 3), a * a);
}

}  // namespace
}  // namespace brickpaths
