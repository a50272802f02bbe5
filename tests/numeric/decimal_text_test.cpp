// The threaded decimal text against GMP's own.
#include "numeric/decimal_text.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

namespace brickpaths {
namespace {

// Random values across the split's sizes, powers of ten and their
// neighbours (a quotient or remainder of zero, a digit count that
// mpz_sizeinbase overestimates), negative values and zero, on 1 to 8
// threads.
TEST(DecimalText, EqualsGmpByteForByte) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(16);
    std::vector<mpz_class> values = {0, 1, -1};
    for (const unsigned long digits :
         {99999ul, 100000ul, 100001ul, 16384ul * 7, 300000ul, 1000000ul}) {
        mpz_class power;
        mpz_ui_pow_ui(power.get_mpz_t(), 10, digits);
        values.push_back(power);
        values.push_back(power - 1);
        values.push_back(power + 1);
        values.push_back(-power);
        mpz_class r =
            random.get_z_bits(static_cast<mp_bitcnt_t>(static_cast<double>(digits) * 3.3219));
        values.push_back(r);
        values.push_back(r * power);  // long runs of zeros inside
    }
    for (const mpz_class& v : values) {
        const std::string expected = v.get_str();
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            ASSERT_EQ(decimal_text(v, threads), expected)
                << expected.size() << " digits on " << threads << " threads";
        }
    }
}

// With the threaded splits from powers of 32768 digits on (and from 65536,
// where the top split alone takes them), their products in blocks from 64
// limbs: powers of ten and their
// neighbours, whose pieces have remainders of 0, 1 and 10^m - 1 (estimates
// at the ends of their range), values around the level sizes and random
// ones, on 1, 2 and 8 threads.
TEST(DecimalText, SplitsByProductsEqualGmp) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(23);
    std::vector<mpz_class> values;
    for (const unsigned long digits : {100001ul, 131072ul, 131073ul, 262145ul, 600000ul}) {
        mpz_class power;
        mpz_ui_pow_ui(power.get_mpz_t(), 10, digits);
        values.push_back(power);
        values.push_back(power - 1);
        values.push_back(power + 1);
        mpz_class r;
        mpz_ui_pow_ui(r.get_mpz_t(), 10, digits - 32768);
        values.push_back(power + r);  // a remainder of exactly a power of ten
        values.push_back(random.get_z_range(power));
    }
    values.push_back((mpz_class(1) << 1993000) - 1);  // a digit count sizeinbase overestimates
    for (const mpz_class& v : values) {
        const std::string expected = v.get_str();
        for (const std::size_t from : {32768ul, 65536ul}) {
            for (const unsigned threads : {1u, 2u, 8u}) {
                ASSERT_EQ(detail::decimal_text_with(v, threads, from, 64), expected)
                    << expected.size() << " digits on " << threads << " threads, from " << from;
            }
        }
    }
}

// GMP's n-th growth of a number in place failing: a failure on any thread,
// in any step (a power, a reciprocal, a split), stops the others and is the
// call's std::bad_alloc; nothing waits for the failed thread. Only growth
// fails, as GMP leaves a number whole when its reallocation throws (not so
// for every first allocation).
std::atomic<long> growths_left{-1};

void* plain_allocate(std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* failing_reallocate(void* block, std::size_t, std::size_t bytes) {
    if (growths_left.fetch_sub(1) == 0) throw std::bad_alloc();
    void* moved = std::realloc(block, bytes);
    if (moved == nullptr) throw std::bad_alloc();
    return moved;
}

void plain_release(void* block, std::size_t) { std::free(block); }

TEST(DecimalText, FailureOnOneThreadIsTheCallsException) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(5);
    const mpz_class value = random.get_z_bits(2000000);
    const std::string expected = value.get_str();
    EXPECT_EXIT(
        {
            mp_set_memory_functions(plain_allocate, failing_reallocate, plain_release);
            for (const long n : {0l, 3l, 10l, 20l}) {
                growths_left = n;
                try {
                    (void)detail::decimal_text_with(value, 4, 32768, 64);
                    ::_exit(1);
                } catch (const std::bad_alloc&) {
                }
            }
            growths_left = -1;
            ::_exit(detail::decimal_text_with(value, 4, 32768, 64) == expected ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brickpaths
