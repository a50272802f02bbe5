// The threaded decimal text against GMP's own.
#include "decimal_text.hpp"

#include <random>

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

}  // namespace
}  // namespace brickpaths
