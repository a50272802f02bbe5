// The NTT primes, the lane kernels and the polynomials built on them, against
// independent references: GMP's primality test, schoolbook products, the
// exact characteristic polynomial reduced, and recurrences iterated term by
// term.
#include "methods/tall_recurrence/ntt_polynomials.hpp"

#include <random>
#include <tuple>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "methods/tall_recurrence/ntt_primes.hpp"
#include "methods/whole_rows/characteristic_polynomial.hpp"
#include "methods/whole_rows/whole_rows.hpp"

namespace brickpaths {
namespace {

using brickpaths::mul_mod;
using detail::ntt_lanes;
using detail::NttCell;
using detail::NttConstant;
using detail::NttGroup;
using detail::NttKernel;
using detail::NttPoly;

constexpr NttKernel kernels[] = {NttKernel::portable, NttKernel::avx2, NttKernel::ifma};

std::vector<std::uint64_t> group_primes(std::size_t group) {
    const std::vector<std::uint64_t> all = largest_ntt_primes((group + 1) * ntt_lanes);
    return {all.end() - ntt_lanes, all.end()};
}

NttPoly random_poly(std::mt19937_64& random, std::size_t length,
                    const std::vector<std::uint64_t>& primes) {
    NttPoly out(length);
    for (NttCell& c : out) {
        for (std::size_t l = 0; l < ntt_lanes; ++l) c.lane[l] = random() % primes[l];
    }
    return out;
}

TEST(NttPrimes, AreTheLargestPrimesOfTheirFormBelow2To50) {
    for (unsigned k = least_ntt_two_adicity; k <= most_ntt_two_adicity; ++k) {
        SCOPED_TRACE("primes c 2^" + std::to_string(k) + " + 1");
        const std::vector<std::uint64_t> primes = largest_ntt_primes(300, k);
        const std::uint64_t step = std::uint64_t{1} << k;
        // Every candidate c 2^k + 1 from the top down to the 300th prime, by
        // GMP's own test: the list holds exactly the primes among them.
        std::size_t next = 0;
        for (std::uint64_t v = ((std::uint64_t{1} << 50) - 2) / step * step + 1; v >= primes.back();
             v -= step) {
            const bool prime =
                mpz_probab_prime_p(mpz_class(static_cast<unsigned long>(v)).get_mpz_t(), 40) != 0;
            ASSERT_LT(next, primes.size() + (prime ? 0 : 1));
            if (prime) {
                EXPECT_EQ(primes[next], v);
                ++next;
            }
        }
        EXPECT_EQ(next, primes.size());
        EXPECT_LT(primes.front(), std::uint64_t{1} << 50);
        // A later, longer call extends the same list.
        const std::vector<std::uint64_t> more = largest_ntt_primes(2000, k);
        EXPECT_TRUE(std::equal(primes.begin(), primes.end(), more.begin()));
        EXPECT_EQ(ntt_primes_from(k, 1990, 10),
                  std::vector<std::uint64_t>(more.end() - 10, more.end()));
        for (const std::uint64_t p : more) {
            // Roots of order exactly 2^k, and of a shorter transform's order.
            for (const std::uint64_t order : {step, std::uint64_t{1} << 10}) {
                const std::uint64_t root = detail::ntt_root_of_unity(p, order);
                ASSERT_EQ(pow_mod(root, order / 2, p), p - 1) << p << " order " << order;
            }
        }
        // The supply's least prime is the last of the list, a prime of the
        // form with none below it but those past the count.
        const NttPrimeSupply& supply = ntt_primes_of(k);
        EXPECT_EQ(supply.least % step, 1u);
        EXPECT_NE(
            mpz_probab_prime_p(mpz_class(static_cast<unsigned long>(supply.least)).get_mpz_t(), 40),
            0);
        EXPECT_THROW(ntt_primes_from(k, supply.count, 1), std::invalid_argument);
    }
    EXPECT_THROW(ntt_primes_from(least_ntt_two_adicity - 1, 0, 1), std::invalid_argument);
    EXPECT_THROW(ntt_primes_from(most_ntt_two_adicity + 1, 0, 1), std::invalid_argument);
}

// Transforms of up to 2^21 points take the primes of 21, the most there are;
// each longer one those of its own length.
TEST(NttPrimes, EachTransformLengthHasItsForm) {
    struct Case {
        std::size_t points;
        unsigned two_adicity;
    };
    const Case cases[] = {{2, 21},
                          {1024, 21},
                          {std::size_t{1} << 21, 21},
                          {(std::size_t{1} << 21) + 1, 22},
                          {std::size_t{1} << 22, 22},
                          {std::size_t{1} << 24, 24},
                          {std::size_t{1} << 25, 25}};
    for (const Case& c : cases) EXPECT_EQ(ntt_two_adicity_for(c.points), c.two_adicity) << c.points;
    EXPECT_THROW(ntt_two_adicity_for((std::size_t{1} << 25) + 1), std::invalid_argument);
    // A group's primes must have roots of the group's longest transform.
    const std::vector<std::uint64_t> primes = largest_ntt_primes(ntt_lanes, 21);
    EXPECT_THROW(NttGroup(primes, std::size_t{1} << 22, NttKernel::portable),
                 std::invalid_argument);
}

// The first terms of leaving . T^i . odd against the two-row step written out
// plainly, one lane at a time, for rows past the kernels' blocks of 1024
// cells and counts of terms that do and do not fill the passes of several
// steps; the row left behind is T^(count - 1) odd.
TEST(NttLanes, TransferTermsEqualThePlainTwoRowStep) {
    std::mt19937_64 random(23);
    const std::vector<std::uint64_t> primes = group_primes(1);
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        const NttGroup group(primes, 2, kernel);
        for (const std::size_t n : {2u, 3u, 5u, 1030u, 2051u}) {
            for (const std::size_t count : {1u, 2u, 5u, 6u, 9u, 14u}) {
                NttPoly odd = random_poly(random, n, primes);
                const NttPoly leaving = random_poly(random, n, primes);
                NttPoly terms(count);
                NttPoly row = odd;
                group.kernel().transfer_terms(row.data(), leaving.data(), n, count, terms.data(),
                                              group.primes());
                for (std::size_t l = 0; l < ntt_lanes; ++l) {
                    const std::uint64_t p = primes[l];
                    std::vector<std::uint64_t> o(n), e(n);
                    for (std::size_t y = 0; y < n; ++y) o[y] = odd[y].lane[l];
                    for (std::size_t t = 0; t < count; ++t) {
                        if (t > 0) {
                            // Even cells y < n - 1 sum odd cells y and y + 1
                            // and the even cell before; odd ones the even
                            // cells y - 1 and y and the odd one before.
                            for (std::size_t y = 0; y + 1 < n; ++y)
                                e[y] = ((y > 0 ? e[y - 1] : 0) + o[y] + o[y + 1]) % p;
                            e[n - 1] = 0;
                            for (std::size_t y = 0; y < n; ++y) {
                                o[y] = ((y > 0 ? o[y - 1] : 0) + (y > 0 ? e[y - 1] : 0) + e[y]) % p;
                            }
                        }
                        std::uint64_t dot = 0;
                        for (std::size_t y = 0; y < n; ++y)
                            dot = (dot + mul_mod(leaving[y].lane[l], o[y], p)) % p;
                        ASSERT_EQ(terms[t].lane[l], dot)
                            << "n " << n << ", term " << t << " of " << count << ", lane " << l;
                    }
                    for (std::size_t y = 0; y < n; ++y)
                        ASSERT_EQ(row[y].lane[l], o[y]) << "n " << n << ", cell " << y;
                }
            }
        }
    }
}

// Each kernel that runs here against the plain one on random inputs, every
// function of the table.
TEST(NttLanes, EveryKernelEqualsThePlainOne) {
    std::mt19937_64 random(16);
    const std::vector<std::uint64_t> primes = group_primes(3);
    const NttGroup plain(primes, 1024, NttKernel::portable);
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        const NttGroup group(primes, 1024, kernel);
        const auto& k = group.kernel();
        const auto& q = plain.kernel();
        for (const std::size_t size : {2u, 8u, 1024u}) {
            NttPoly a = random_poly(random, size, primes);
            NttPoly b = random_poly(random, size, primes);
            NttPoly a2 = a, b2 = b;
            auto same = [&](const char* what) {
                for (std::size_t i = 0; i < a.size(); ++i) {
                    for (std::size_t l = 0; l < ntt_lanes; ++l) {
                        ASSERT_EQ(a[i].lane[l], a2[i].lane[l]) << what << " size " << size;
                    }
                }
                for (std::size_t i = 0; i < b.size(); ++i) {
                    for (std::size_t l = 0; l < ntt_lanes; ++l) {
                        ASSERT_EQ(b[i].lane[l], b2[i].lane[l]) << what << " size " << size;
                    }
                }
            };
            k.forward(a.data(), size, group.roots(), group.primes());
            q.forward(a2.data(), size, plain.roots(), plain.primes());
            same("forward");
            k.multiply(a.data(), b.data(), size, group.unscaling(size, 3), group.primes());
            q.multiply(a2.data(), b2.data(), size, plain.unscaling(size, 3), plain.primes());
            same("multiply");
            k.inverse(a.data(), size, group.inverse_roots(), nullptr, group.primes());
            q.inverse(a2.data(), size, plain.inverse_roots(), nullptr, plain.primes());
            same("inverse");
            const NttConstant by_three = group.inverse_of(3);
            const NttConstant by_three_plain = plain.inverse_of(3);
            k.inverse(a.data(), size, group.inverse_roots(), &by_three, group.primes());
            q.inverse(a2.data(), size, plain.inverse_roots(), &by_three_plain, plain.primes());
            same("inverse, scaled");
            k.forward_upper(a.data(), size / 2, group.roots(), group.primes());
            q.forward_upper(a2.data(), size / 2, plain.roots(), plain.primes());
            same("forward_upper");
            k.scale(b.data(), size, group.inverse_of(7), group.primes());
            q.scale(b2.data(), size, plain.inverse_of(7), plain.primes());
            same("scale");
            k.halve(a.data(), b.data(), size / 2, size % 4 == 0, group.inverse_roots(),
                    group.unscaling(2), group.unscaling(5), group.primes());
            q.halve(a2.data(), b2.data(), size / 2, size % 4 == 0, plain.inverse_roots(),
                    plain.unscaling(2), plain.unscaling(5), plain.primes());
            same("halve");
            NttPoly out(size - 1), out2(size - 1);
            k.running_row(out.data(), a.data(), size - 1, group.primes());
            q.running_row(out2.data(), a2.data(), size - 1, plain.primes());
            a = out, a2 = out2, b.resize(size - 1), b2.resize(size - 1);
            same("running_row");
            k.running_row_backward(out.data(), b.data(), size - 2, group.primes());
            q.running_row_backward(out2.data(), b2.data(), size - 2, plain.primes());
            a = out, a2 = out2;
            same("running_row_backward");
            const NttCell d = k.dot(a.data(), b.data(), size - 1, group.primes());
            const NttCell d2 = q.dot(a2.data(), b2.data(), size - 1, plain.primes());
            for (std::size_t l = 0; l < ntt_lanes; ++l) EXPECT_EQ(d.lane[l], d2.lane[l]);
            if (size < 8) continue;
            NttPoly terms(5), terms2(5);
            k.transfer_terms(a.data(), b.data(), size - 2, 5, terms.data(), group.primes());
            q.transfer_terms(a2.data(), b2.data(), size - 2, 5, terms2.data(), plain.primes());
            same("transfer_terms");
            for (std::size_t i = 0; i < 5; ++i) {
                for (std::size_t l = 0; l < ntt_lanes; ++l)
                    EXPECT_EQ(terms[i].lane[l], terms2[i].lane[l]);
            }
            // The column transfer at random points, from one source and from
            // several with weights, to targets in rows of both parities.
            for (const auto& [first, last, source_odd, target, target_odd] :
                 {std::tuple{1u, 1u, true, 1u, true},
                  {3u, 3u, false, 7u, false},
                  {2u, 6u, false, 5u, true},
                  {4u, 9u, true, 2u, false}}) {
                const detail::ColumnTransfer transfer{size + 9, first,      last,    source_odd,
                                                      target,   target_odd, 1u << 20};
                const NttPoly weights = random_poly(random, last - first + 1, primes);
                const NttCell* w = first == last ? nullptr : weights.data();
                k.column_transfer(a.data(), b.data(), size - 2, transfer, w, group.r_squared(),
                                  group.primes());
                q.column_transfer(a2.data(), b2.data(), size - 2, transfer, w, plain.r_squared(),
                                  plain.primes());
                same("column_transfer");
            }
        }
    }
}

// Products against the schoolbook product modulo each prime, on lengths
// from 1 to the tables' size, for each kernel that runs here; residues near
// p - 1 push every reduction.
TEST(NttPolynomials, ProductsEqualSchoolbook) {
    std::mt19937_64 random(2);
    const std::vector<std::uint64_t> primes = group_primes(0);
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        const NttGroup group(primes, 1 << 11, kernel);
        for (const auto& [la, lb] :
             {std::pair{1, 1}, {1, 7}, {2, 3}, {5, 5}, {33, 64}, {500, 700}, {1024, 1025}}) {
            NttPoly a = random_poly(random, static_cast<std::size_t>(la), primes);
            NttPoly b = random_poly(random, static_cast<std::size_t>(lb), primes);
            if (la == 5) {
                for (NttCell& c : a)
                    for (std::size_t l = 0; l < ntt_lanes; ++l) c.lane[l] = primes[l] - 1;
            }
            const std::size_t keep = a.size() + b.size() - 1;
            const NttPoly got = detail::multiply_mod_x(group, a, b, keep);
            for (std::size_t l = 0; l < ntt_lanes; ++l) {
                std::vector<std::uint64_t> expected(keep, 0);
                for (std::size_t i = 0; i < a.size(); ++i) {
                    for (std::size_t j = 0; j < b.size(); ++j) {
                        expected[i + j] =
                            (expected[i + j] + mul_mod(a[i].lane[l], b[j].lane[l], primes[l])) %
                            primes[l];
                    }
                }
                for (std::size_t i = 0; i < keep; ++i) {
                    ASSERT_EQ(got[i].lane[l], expected[i])
                        << "lengths " << la << ", " << lb << " at " << i;
                }
            }
        }
    }
}

// [x^k] P / Q by halving against the recurrence Q defines, iterated term by
// term from the first terms of the series, for k up to 3000 (every k to 100)
// and degrees from 1 to 100, with tables larger than the degree needs: from
// the coefficients (deg P < deg Q) and from the values at half a transform's
// points (P as long as Q).
TEST(NttPolynomials, KthTermEqualsTheRecurrenceIterated) {
    std::mt19937_64 random(3);
    const std::vector<std::uint64_t> primes = group_primes(1);
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        const NttGroup group(primes, 256, kernel);
        // Below and past the k where the halvings give way to the series
        // (2 to 73 for N = 4 to 256).
        for (const std::size_t degree : {1u, 2u, 3u, 9u, 31u, 100u}) {
            NttPoly q = random_poly(random, degree + 1, primes);
            for (std::size_t l = 0; l < ntt_lanes; ++l) q[0].lane[l] = 1;
            for (const bool from_values : {false, true}) {
                const NttPoly p = random_poly(random, from_values ? degree + 1 : degree, primes);
                const std::size_t size = detail::transform_size(2 * q.size());
                auto values_of = [&](const NttPoly& coefficients) {
                    NttPoly values(size, NttCell{});
                    std::copy(coefficients.begin(), coefficients.end(), values.begin());
                    group.kernel().forward(values.data(), size / 2, group.roots(), group.primes());
                    return values;
                };
                std::vector<std::vector<std::uint64_t>> u(ntt_lanes);
                for (std::size_t l = 0; l < ntt_lanes; ++l) {
                    const std::uint64_t m = primes[l];
                    // u = P / Q as a series: u_k = p_k - sum_(j>=1) q_j u_(k-j).
                    for (std::size_t k = 0; k <= 3000; ++k) {
                        std::uint64_t v = k < p.size() ? p[k].lane[l] : 0;
                        for (std::size_t j = 1; j <= degree && j <= k; ++j) {
                            v = (v + m - mul_mod(q[j].lane[l], u[l][k - j], m)) % m;
                        }
                        u[l].push_back(v);
                    }
                }
                for (std::size_t k = 0; k <= 3000; k += (k < 100 ? 1 : 37)) {
                    NttCell got;
                    if (from_values) {
                        NttPoly p_values = values_of(p);
                        NttPoly q_values = values_of(q);
                        got = detail::kth_term_of_values(group, p_values, q_values, q.size(), k);
                    } else {
                        got = detail::kth_term(group, p, q, k);
                    }
                    for (std::size_t l = 0; l < ntt_lanes; ++l) {
                        ASSERT_EQ(got.lane[l], u[l][k]) << "degree " << degree << ", k " << k
                                                        << (from_values ? ", from values" : "");
                    }
                }
            }
        }
    }
}

// The column transfer's denominator det(I - zT) against the Hessenberg
// recurrence's exact characteristic polynomial (itself checked against
// Faddeev and LeVerrier), reversed and reduced modulo each prime: T is
// singular, so its x^0 coefficient is 0 and the reversed one has degree
// below n.
TEST(NttPolynomials, TransferDenominatorIsTheReversedCharacteristicPolynomial) {
    const std::vector<std::uint64_t> primes = group_primes(2);
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        const NttGroup group(primes, 1024, kernel);
        for (std::size_t n = 2; n <= 300; n += (n < 40 ? 1 : 53)) {
            const UnitHessenberg transfer = detail::two_row_transfer(static_cast<std::int64_t>(n));
            const std::vector<mpz_class> exact = characteristic_polynomial(
                transfer, nonnegative_spectrum_coefficient_bits(transfer));
            ASSERT_EQ(exact[0], 0) << "n=" << n;
            detail::TransferValues values =
                detail::column_transfer_values(group, {n, 1, 1, true, 1, true, 0});
            const NttPoly got = detail::coefficients_of_values(group, std::move(values.denominator),
                                                               values.numerator.size() / 2);
            for (std::size_t l = 0; l < ntt_lanes; ++l) {
                const mpz_class m = static_cast<unsigned long>(primes[l]);
                for (std::size_t j = 0; j < got.size(); ++j) {
                    mpz_class r = j < n ? mpz_class(exact[n - j] % m) : mpz_class(0);
                    if (r < 0) r += m;
                    ASSERT_EQ(got[j].lane[l], r.get_ui()) << "n=" << n << " z^" << j;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brickpaths
