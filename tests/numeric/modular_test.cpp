// The primes, powers, inverses and reconstruction that every count modulo
// primes takes from modular.hpp, each against a plain or exact counterpart.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "methods/tall_recurrence/ntt_primes.hpp"
#include "numeric/modular.hpp"

namespace brickpaths {
namespace {

// Trying divisors up to the square root is enough, because a composite has a factor no greater
// than it: for 9 the loop reaches d = 3 and stops there. For 2 and 3 the loop never runs and they
// count as prime, so 0 and 1 have to be turned away first.
bool prime_by_trial_division(std::uint64_t v) {
    if (v < 2) return false;
    for (std::uint64_t d = 2; d * d <= v; ++d) {
        if (v % d == 0) return false;
    }
    return true;
}

TEST(Modular, PrimalityAgreesWithTrialDivision) {
    for (std::uint64_t v = 0; v < 20000; ++v)
        ASSERT_EQ(is_prime(v), prime_by_trial_division(v)) << v;
    struct Case {
        std::uint64_t v;
        bool prime;
        const char* why;
    };
    // Chosen values past the range swept above. A strong pseudoprime is a composite that passes
    // the strong test to the bases named, so a test resting on those bases alone would call it
    // prime. 561 * 1105 is 619,905, which does not wrap in 32 bits.
    const Case cases[] = {
        {2147483647u, true, "2^31 - 1"},
        {4294967291u, true, "the largest prime below 2^32"},
        {4294967295u, false, "2^32 - 1 = 3 5 17 257 65537"},
        {4294967297u, false, "2^32 + 1 = 641 6700417"},
        {3215031751u, false, "strong pseudoprime to the bases 2, 3, 5 and 7"},
        {4759123141u, false, "strong pseudoprime to the bases 2, 7 and 61"},
        {561u * 1105u, false, "a product of Carmichael numbers"},
        {9223372036854775783ull, true, "the largest prime below 2^63"},
        {3825123056546413051ull, false, "strong pseudoprime to the primes up to 23"},
        {(1ull << 61) - 1, true, "a Mersenne prime"},
        {4611686014132420609ull, false, "(2^31 - 1)^2"},
        {1125899846025217ull, true, "the largest c 2^21 + 1 below 2^50 that is prime"},
    };
    for (const Case& c : cases) EXPECT_EQ(is_prime(c.v), c.prime) << c.v << ": " << c.why;
}

TEST(Modular, PowersAndInverses) {
    // Every modulus here is prime, which the Fermat check below needs. All are below 2^63, so m +
    // 5 in the inner list cannot wrap.
    for (const std::uint64_t m : {3ull, 7ull, 2147483647ull, 4294967291ull, 1125899846025217ull,
                                  (1ull << 61) - 1, 9223372036854775783ull}) {
        // The list's type is spelled out because its elements are of mixed types, from which none
        // could be deduced. m + 5 and ~0ull are bases above the modulus, which have to be reduced
        // first.
        for (const std::uint64_t a :
             std::initializer_list<std::uint64_t>{1, 2, 3, 12345, m - 1, m + 5, ~0ull}) {
            // A multiple of m has no inverse, and its power m - 1 is 0, not 1. For m = 3 this
            // leaves out 3, 12345 and 2^64 - 1.
            if (a % m == 0) continue;
            EXPECT_EQ(pow_mod(a, m - 1, m), 1u) << a << " mod " << m;  // Fermat
            // Holds a^e mod m by one multiplication a step, starting from a^0 = 1; both factors
            // given to mul_mod stay below m.
            std::uint64_t power = 1;
            for (std::uint64_t e = 0; e < 40; ++e) {
                ASSERT_EQ(pow_mod(a, e, m), power) << a << "^" << e << " mod " << m;
                power = mul_mod(power, a % m, m);
            }
            const std::uint64_t inverse = inverse_mod(a, m);
            // The product below would also be 1 for the inverse plus a multiple of m, so the range
            // is checked on its own.
            EXPECT_LT(inverse, m);
            EXPECT_EQ(mul_mod(inverse, a % m, m), 1u) << a << " mod " << m;
        }
    }
    // A modulus that is not prime: Euclid's inverse needs only coprimality.
    EXPECT_EQ(inverse_mod(7, 30), 13u);
    EXPECT_EQ(inverse_mod(1, 2), 1u);
}

TEST(Modular, PrimeListsAreEveryPrimeOfTheForm) {
    struct Case {
        PrimeForm form;
        std::size_t count;
        std::uint64_t first;
        std::size_t checked;  // by trial division at each end, with the gaps
        const char* why;
    };
    // A form's first number bounds its primes by a power of two and its second sets their spacing:
    // {20, 4} means below 2^20 and 1 mod 16, as 1048433 = 16 * 65527 + 1. Near 2^50 a prime costs
    // trial division about 2^25 steps, hence only 8 checked at each end there.
    const Case cases[] = {
        {primes_below_2_31, 20000, 2147483647u, 200, "the residue sweep's primes"},
        {primes_below_2_32, 3000, 4294967291u, 200, "the characteristic polynomial's primes"},
        {ntt_prime_form(21), 300, 1125899846025217ull, 8, "the transforms' primes, c 2^21 + 1"},
        {PrimeForm{20, 4}, 600, 1048433u, 200, "below 2^20, 1 mod 16"},
        {PrimeForm{12, 1}, 563, 4093u, 563, "every odd prime below 2^12, down to 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<std::uint64_t> primes = largest_primes<std::uint64_t>(c.form, c.count);
        ASSERT_EQ(primes.size(), c.count);
        EXPECT_EQ(primes[0], c.first);
        const std::uint64_t step = std::uint64_t{1} << c.form.two_adicity;
        // The gap check below takes primes[i - 1] as the upper end of the gap, so the list must
        // fall strictly, without duplicates.
        for (std::size_t i = 1; i < primes.size(); ++i) ASSERT_LT(primes[i], primes[i - 1]);
        // No prime of the form skipped and no composite taken, at both ends.
        const std::size_t checked = c.checked;
        // Needs checked to be at most count. Where they are equal, as for the 563 odd primes, both
        // starts are 0 and the whole list is covered.
        for (const std::size_t from : {std::size_t{0}, primes.size() - checked}) {
            for (std::size_t i = from; i < from + checked; ++i) {
                EXPECT_TRUE(prime_by_trial_division(primes[i])) << primes[i];
                EXPECT_EQ(primes[i] % step, 1u) << primes[i];
                const std::uint64_t above =
                    i == 0 ? (std::uint64_t{1} << c.form.bits) : primes[i - 1];
                // Walks the numbers of the form between two neighbours, or up to the bound for the
                // first. From 1048433 it tries 1048449 to 1048561 in steps of 16; the next,
                // 1048577, is already past 2^20.
                for (std::uint64_t v = primes[i] + step; v < above; v += step) {
                    ASSERT_FALSE(prime_by_trial_division(v)) << v << " skipped";
                }
            }
        }
        // The first primes the same for every count, and a list continued
        // from below its least prime the rest of a longer one.
        const std::size_t part = c.count / 3;
        EXPECT_EQ(largest_primes<std::uint64_t>(c.form, part),
                  std::vector<std::uint64_t>(primes.begin(),
                                             primes.begin() + static_cast<std::ptrdiff_t>(part)));
        // The third argument is an exclusive bound: given primes[part - 1], the last one taken,
        // the list goes on with primes[part].
        EXPECT_EQ(largest_primes<std::uint64_t>(c.form, c.count - part, primes[part - 1]),
                  std::vector<std::uint64_t>(primes.begin() + static_cast<std::ptrdiff_t>(part),
                                             primes.end()));
        if (c.form.bits <= 32) {
            const std::vector<std::uint32_t> words = largest_primes<std::uint32_t>(c.form, c.count);
            EXPECT_EQ(std::vector<std::uint64_t>(words.begin(), words.end()), primes);
        }
    }
    // One more than the 563 there are: the prime 2 is not 1 mod 2. The next two ask for primes too
    // large for a 32-bit word, and for a number below 256 that is 1 mod 256, which only 1 is.
    EXPECT_THROW(largest_primes<std::uint64_t>(PrimeForm{12, 1}, 564), std::invalid_argument);
    EXPECT_THROW(largest_primes<std::uint32_t>(ntt_prime_form(21), 1), std::invalid_argument);
    EXPECT_THROW(largest_primes<std::uint64_t>(PrimeForm{8, 8}, 1), std::invalid_argument);
}

// Each value must lie from 0 to the product of the primes less one, since residues determine a
// number only within that range.
template <class Word>
void expect_rebuilt(std::span<const Word> primes, const std::vector<mpz_class>& values,
                    unsigned threads) {
    const Reconstruction<Word> rebuild(primes, threads);
    mpz_class plain = 1;
    for (const Word p : primes) plain *= static_cast<unsigned long>(p);
    ASSERT_EQ(rebuild.modulus(), plain);
    ASSERT_EQ(product_of(primes), plain);
    for (const mpz_class& value : values) {
        std::vector<Word> residues;
        for (const Word p : primes) {
            residues.push_back(
                static_cast<Word>(mpz_fdiv_ui(value.get_mpz_t(), static_cast<unsigned long>(p))));
        }
        EXPECT_EQ(rebuild.value(residues), value) << primes.size() << " primes";
        EXPECT_EQ(reconstruct_from_residues(primes, std::span<const Word>(residues), threads),
                  value);
        // The upper half of the range stands for negative numbers. With the product 1155, half is
        // 577: 577 stays as it is and 578 becomes -577.
        const mpz_class centred = value > plain / 2 ? mpz_class(value - plain) : value;
        EXPECT_EQ(rebuild.signed_value(residues), centred);
    }
}

// The ends of the range, both sides of the half where signed values change sign, and two random
// values. Word appears in no parameter, so callers have to name it.
template <class Word>
std::vector<mpz_class> values_below(const mpz_class& modulus, gmp_randclass& random) {
    return {0,
            1,
            2,
            modulus - 1,
            modulus / 2,
            modulus / 2 + 1,
            random.get_z_range(modulus),
            random.get_z_range(modulus)};
}

TEST(Modular, ReconstructionAgreesWithGmp) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(7);
    // Up to 3300 primes of 31 bits (10^5 bits), past the size where the
    // trees' levels go to the threads.
    for (const std::size_t k : {1u, 2u, 3u, 16u, 100u, 3300u, 5000u}) {
        for (const unsigned threads : {1u, 4u}) {
            const std::vector<std::uint32_t> small =
                largest_primes<std::uint32_t>(primes_below_2_31, k);
            expect_rebuilt<std::uint32_t>(
                small, values_below<std::uint32_t>(product_of(small), random), threads);
            const std::vector<std::uint64_t> large =
                largest_ntt_primes(std::min<std::size_t>(k, 2000));
            expect_rebuilt<std::uint64_t>(
                large, values_below<std::uint64_t>(product_of(large), random), threads);
        }
    }
    // Any pairwise coprime moduli, not only the large primes.
    const std::vector<std::uint32_t> small = {3, 5, 7, 11};
    // 3 * 5 * 7 * 11 = 1155, so this is every value the four residues can tell apart.
    std::vector<mpz_class> every;
    for (unsigned v = 0; v < 1155; ++v) every.emplace_back(v);
    expect_rebuilt<std::uint32_t>(small, every, 1);
    EXPECT_THROW(Reconstruction<std::uint32_t>(std::span<const std::uint32_t>{}),
                 std::invalid_argument);
}

#ifdef BRICKPATHS_CHECKED
// In the checked builds a broken contract ends the process at once, saying
// which: here residues one short of the primes.
TEST(ModularDeathTest, ResiduesOfAnotherLengthBreakTheContract) {
    // The threadsafe style runs the test binary afresh for the child instead of going on from a
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint32_t> primes = {3, 5, 7};
    const std::vector<std::uint32_t> residues = {1, 2};
    EXPECT_DEATH(reconstruct_from_residues(primes, residues),
                 "broken contract: residues.size\\(\\) == primes.size\\(\\)");
}
#endif

}  // namespace
}  // namespace brickpaths
