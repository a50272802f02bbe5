// The tall-board recurrence modulo primes against the sweep, which shares
// none of its arithmetic, and against the whole-row recurrence's closed form.
#include "methods/tall_recurrence/tall_recurrence.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "methods/answer_bound.hpp"
#include "methods/method_checks.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/tall_recurrence/ntt_polynomials.hpp"
#include "methods/tall_recurrence/ntt_primes.hpp"
#include "planner/planner.hpp"
#include "support/plain_recursion.hpp"

namespace brickpaths {
namespace {

using detail::NttKernel;

constexpr NttKernel kernels[] = {NttKernel::portable, NttKernel::avx2, NttKernel::ifma};

// [z^K] P / Q* modulo the primes of `group`, from the column transfer's
// values, against the exact count.
void expect_transfer_counts(const detail::NttGroup& group, const detail::ColumnTransfer& transfer,
                            std::span<const detail::NttCell> weights, std::uint64_t pairs,
                            const mpz_class& exact, const BoardParameters& p, int& mismatches) {
    detail::TransferValues values = detail::column_transfer_values(group, transfer, weights);
    const detail::NttCell got = detail::kth_term_of_values(
        group, values.numerator, values.denominator, static_cast<std::size_t>(p.n), pairs);
    for (std::size_t l = 0; l < detail::ntt_lanes; ++l) {
        const mpz_class m = static_cast<unsigned long>(group.primes().p.lane[l]);
        if (mpz_class(exact % m) != got.lane[l]) {
            if (++mismatches <= 10) {
                ADD_FAILURE() << "n=" << p.n << " start (" << p.a << ", " << p.b << ") target ("
                              << p.c << ", " << p.d << "): " << got.lane[l] << " modulo " << m
                              << ", the count " << exact;
            }
            return;
        }
    }
}

// The column transfer's numerator and denominator on every start and target
// of small boards: starts in rows 0 to 3, targets in rows of either parity
// from the start's row to 2n + 5 below it, whether or not a middle of whole
// rows lies between, against the plain recursion (the sweep past 8 rows,
// where the recursion's time would be the count's); and starts above row 0,
// as row 0's arrivals weighted by their counts from the start (the
// recursion's, to each cell of row -1).
TEST(TallRecurrence, TransferNumeratorEqualsThePlainRecursion) {
    const std::vector<std::uint64_t> primes = largest_ntt_primes(detail::ntt_lanes);
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        int compared = 0;
        int mismatches = 0;
        for (std::int32_t n = 2; n <= 8; ++n) {
            const detail::NttGroup group(primes, detail::transform_size(2 * std::size_t(n)),
                                         kernel);
            const auto un = static_cast<std::uint64_t>(n);
            for (std::int32_t b = -4; b <= 3; ++b) {
                for (std::int32_t a = 1; a <= row_length(n, b); ++a) {
                    // From above row 0: cell y of row 0 from cells y - 2 and
                    // y - 1 of row -1.
                    std::vector<detail::NttCell> arrivals(std::size_t(n - 1));
                    for (std::int32_t y = 1; b < 0 && y < n; ++y) {
                        std::int32_t paths = 0;
                        for (const std::int32_t from : {y - 2, y - 1}) {
                            const BoardParameters to{n, 0, a, b, from, -1};
                            paths += testing::plain_recursion_f(to, a, b);
                        }
                        for (auto& lane : arrivals[std::size_t(y - 1)].lane)
                            lane = static_cast<std::uint64_t>(paths);
                    }
                    for (std::int32_t d = std::max(b, 1); d <= b + 2 * n + 5; ++d) {
                        for (std::int32_t c = 1; c <= row_length(n, d); ++c) {
                            const BoardParameters p{n, 0, a, b, c, d};
                            // The recursion where its time, the count's
                            // size, allows; the sweep beyond.
                            const mpz_class exact =
                                d - b <= 8 ? mpz_class(testing::plain_recursion_f(p, a, b))
                                           : count_sweep(p, a, b);
                            const auto uc = static_cast<std::uint64_t>(c);
                            if (b >= 0) {
                                expect_transfer_counts(group,
                                                       {un, std::uint64_t(a), std::uint64_t(a),
                                                        b % 2 != 0, uc, d % 2 != 0, 0},
                                                       {}, static_cast<std::uint64_t>((d - b) / 2),
                                                       exact, p, mismatches);
                            } else {
                                expect_transfer_counts(
                                    group, {un, 1, un - 1, false, uc, d % 2 != 0, 0}, arrivals,
                                    static_cast<std::uint64_t>(d / 2), exact, p, mismatches);
                            }
                            ++compared;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(compared, 15000);
    }
}

// The proven bound on boards of every shape the method takes and more: never
// below the count's bits, within a few bits of them once the rows outnumber
// n^2 (the start's and the target's rows then matter little), and within
// about 1.3 n bits on boards barely taller than wide.
TEST(TallRecurrence, BoundHoldsAndStaysClose) {
    int compared = 0;
    for (const std::int32_t n : {2, 3, 4, 7, 10, 25, 60}) {
        for (const std::int32_t b : {-3, -1, 0, 1, 2}) {
            for (const std::int32_t a : {1, n / 2 + 1, n}) {
                for (const std::int32_t rows : {2 * n + 1, 4 * n + 3, 2 * n * n + 10}) {
                    for (const std::int32_t c : {1, (n + 1) / 2, n}) {
                        const BoardParameters p{n, 0, a, b, c, b + rows};
                        if (p.d < 1 || plain_count(p, a, b)) continue;
                        const std::optional<CorridorBound> bound = transfer_bound(p, a, b);
                        ASSERT_TRUE(bound) << "n=" << n << " from (" << a << ", " << b << ")";
                        const auto bits = static_cast<std::int64_t>(
                            mpz_sizeinbase(count_sweep(p, a, b).get_mpz_t(), 2));
                        const auto slack = static_cast<std::int64_t>(bound->bits) - bits;
                        const std::int64_t allowed =
                            rows > n * n ? 2 * static_cast<std::int64_t>(
                                                   std::bit_width(static_cast<unsigned>(n))) +
                                               8
                                         : 8 + 13 * n / 10;
                        EXPECT_GE(slack, 0) << "n=" << n << " (" << a << ", " << b << ") to (" << c
                                            << ", " << p.d << ")";
                        EXPECT_LE(slack, allowed) << "n=" << n << " (" << a << ", " << b << ") to ("
                                                  << c << ", " << p.d << ")";
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 400);
}

// Starts and targets at either wall, from row 1 and from above row 0, on
// boards wide enough that c^(y - 1) passes a double's range along the row
// (past about 500 columns): the bound stays within 1.3 n bits of the count
// there too, never below it.
TEST(TallRecurrence, BoundAtTheWallsStaysWithinAFractionOfTheWidth) {
    struct Case {
        std::int32_t n, a, b, c, d;
        const char* why;
    };
    const Case cases[] = {
        {1000, 1000, 1, 1000, 2501, "right wall to right wall"},
        {1000, 997, -1, 1000, 10001, "from above row 0 near the right wall"},
        {1000, 1000, 1, 1, 2501, "right wall to left wall: the widest drift"},
        {1000, 1, 1, 1000, 2501, "left wall to right wall"},
        {1000, 1, -1, 1, 2501, "left wall from above row 0"},
        {1000, 500, 1, 999, 3000, "middle to an even row at the right"},
        {1400, 1400, 1, 1400, 3501, "wider: right wall to right wall"},
    };
    for (const Case& k : cases) {
        const BoardParameters p{k.n, 0, k.a, k.b, k.c, k.d};
        const std::optional<CorridorBound> bound = transfer_bound(p, k.a, k.b);
        ASSERT_TRUE(bound) << k.why;
        const auto bits =
            static_cast<std::int64_t>(mpz_sizeinbase(count_sweep(p, k.a, k.b).get_mpz_t(), 2));
        const auto slack = static_cast<std::int64_t>(bound->bits) - bits;
        EXPECT_GE(slack, 0) << k.why;
        EXPECT_LE(slack, 13 * k.n / 10) << k.why << ": " << bound->bits << " bits for " << bits;
    }
}

// Counts a bit or two past what the largest primes but one group hold: a
// bound a few bits short would take one group too few and rebuild a wrong
// count.
TEST(TallRecurrence, CountsJustPastAGroupOfPrimes) {
    int found = 0;
    for (const std::size_t groups : {1u, 3u}) {
        const std::vector<std::uint64_t> primes = largest_ntt_primes(groups * detail::ntt_lanes);
        const std::size_t held = mpz_sizeinbase(product_of(primes).get_mpz_t(), 2);
        for (const std::int32_t n : {3, 4}) {
            for (std::int32_t d = 20; found < 4 && d < 2000; ++d) {
                const BoardParameters p{n, 0, 1, 1, n, d};
                const mpz_class exact = count_sweep(p, 1, 1);
                const std::size_t bits = mpz_sizeinbase(exact.get_mpz_t(), 2);
                if (bits <= held || bits > held + 2) continue;
                const std::optional<CorridorBound> bound = transfer_bound(p, 1, 1);
                ASSERT_TRUE(bound);
                EXPECT_LE(bound->bits, bits + 6) << "n=" << n << " to row " << d;
                EXPECT_EQ(count_tall_recurrence(p, 1, 1, {}, 2), exact)
                    << "n=" << n << " to row " << d;
                ++found;
                break;
            }
        }
    }
    EXPECT_EQ(found, 4);
}

// Starts above row 0 on a board wide enough for either way of counting: near
// the row's end only a few cells of row 0 are reached, whose sums the column
// transfer takes; from further left most of row 0 is, and the first terms
// serve.
TEST(TallRecurrence, StartsAboveRow0CountEitherWay) {
    const BoardParameters boards[] = {
        {1000, 0, 996, -3, 500, 5000},
        {1000, 0, 990, -4, 1, 5001},
        {300, 0, 2, -5, 150, 2000},
    };
    testing::expect_sweep_counts(boards,
                                 [](const BoardParameters& p, std::int32_t x, std::int32_t r) {
                                     return count_tall_recurrence(p, x, r, {}, 4);
                                 });
}

// Every start and target of narrow boards, from starts above, on and below
// row 1 in both parities, to targets on odd and even rows deep enough to
// leave a middle of whole rows, with each kernel that runs here.
TEST(TallRecurrence, EqualsTheSweepOnEveryStartAndTargetOfNarrowBoards) {
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        testing::MethodCheck checks;
        for (std::int32_t n = 2; n <= 9; ++n) {
            for (const std::int32_t start_row : {-4, -3, -1, 0, 1, 2}) {
                for (std::int32_t a = 1; a <= n + 1; ++a) {
                    for (std::int32_t d = start_row + 4 * n + 10; d <= start_row + 4 * n + 40;
                         d += 3) {
                        for (std::int32_t c = 1; c <= n; ++c) {
                            const BoardParameters p{n, 0, a, start_row, c, d};
                            checks.against_sweep(
                                p, count_tall_recurrence(p, a, start_row, {}, 2, kernel));
                        }
                    }
                }
            }
        }
        EXPECT_EQ(checks.mismatches, 0);
        EXPECT_GT(checks.compared, 5000);
    }
}

// Every pair of cells of small boards, whether or not they leave a middle:
// where the method declines it says so, and it never counts wrong.
TEST(TallRecurrence, EqualsThePlainRecursionOnEveryPairOfCellsOfSmallBoards) {
    testing::MethodCheck checks(
        [](const BoardParameters& p) { return !tall_recurrence_applies(p, p.a, p.b); });
    testing::for_each_board({1, 4, -3, 2, 0, 11, 0, 1}, [&](const BoardParameters& p) {
        checks.against_recursion(p, count_tall_recurrence(p, p.a, p.b, {}, 1));
    });
    EXPECT_EQ(checks.mismatches, 0);
    EXPECT_GT(checks.compared, 1000);
}

// Wider and deeper boards, counts of thousands of digits and hundreds of
// primes, shared among different numbers of threads.
TEST(TallRecurrence, EqualsTheSweepOnLargeBoardsWithAnyThreads) {
    const BoardParameters boards[] = {
        {10, 0, 3, 1, 7, 3000},      {25, 0, 1, -2, 25, 6001},  {40, 0, 39, 2, 1, 12000},
        {41, 0, 1, 1, 40, 8000},     {67, 0, 30, -1, 12, 5001}, {100, 0, 1, 1, 99, 6000},
        {300, 0, 150, 0, 299, 2500}, {513, 0, 1, 1, 512, 1400},
    };
    for (const BoardParameters& p : boards) {
        const mpz_class expected = count_sweep(p, p.a, p.b);
        for (const unsigned threads : {1u, 2u, 5u}) {
            EXPECT_EQ(count_tall_recurrence(p, p.a, p.b, {}, threads), expected)
                << "n=" << p.n << " to (" << p.c << ", " << p.d << ") on " << threads << " threads";
        }
    }
}

// The geometry depends only on each row's parity and sign, so a board moved
// down by an even number of rows keeps its count: here next to 2^31 - 1.
TEST(TallRecurrence, CountsTheSameNextToTheLastRow) {
    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    for (const std::int32_t n : {2, 7, 40}) {
        for (const std::int32_t rows : {4 * n + 9, 4 * n + 30}) {
            for (const std::int32_t c : {1, n / 2 + 1}) {
                const BoardParameters low{n, 0, 2, 1, c, 1 + rows};
                const BoardParameters high{n, 0,  2, top - rows,
                                           c, top};  // top - rows is odd when rows is even
                const BoardParameters moved =
                    rows % 2 == 0 ? high : BoardParameters{n, 0, 2, top - rows - 1, c, top - 1};
                const mpz_class expected = count_sweep(low, low.a, low.b);
                EXPECT_EQ(count_tall_recurrence(moved, moved.a, moved.b, {}, 2), expected)
                    << n << " " << rows;
            }
        }
    }
    constexpr std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(count_tall_recurrence({5, 0, 1, bottom, 3, bottom + 200}, 1, bottom, {}, 2),
              mpz_class(0));
}

// With n = 2 the count to column 1 of row 2k is 2 * 3^(k - 1): here k = 10^5.
TEST(TallRecurrence, MatchesTheClosedFormOfTheNarrowestBoard) {
    const std::int32_t k = 100'000;
    mpz_class expected;
    mpz_ui_pow_ui(expected.get_mpz_t(), 3, k - 1);
    expected *= 2;
    EXPECT_EQ(count_tall_recurrence({2, 0, 1, 1, 1, 2 * k}, 1, 1, {}, 3), expected);
}

// As groups a job can spread: counted whole and a range at a time on
// several threads, combined to the sweep's count, and rebuilt from its task
// as another process would (through the planner's table of such methods).
TEST(TallRecurrence, GroupsOfPrimesCombineToTheCountWhereverCounted) {
    const BoardParameters boards[] = {
        {41, 0, 1, 1, 40, 8000}, {67, 0, 30, -1, 12, 5001}, {9, 0, 3, 2, 4, 400}};
    for (const BoardParameters& p : boards) {
        const mpz_class expected = count_sweep(p, p.a, p.b);
        const std::unique_ptr<TallRecurrenceCount> count =
            TallRecurrenceCount::bounded(p, p.a, p.b);
        const std::size_t groups = count->groups();
        const std::size_t per = count->residues_per_group();
        std::vector<std::uint32_t> residues(groups * per);
        ASSERT_TRUE(count_groups_on_threads(*count, 0, groups, residues, 3, {}));
        EXPECT_EQ(count->combine(residues), expected) << "n=" << p.n;
        // Another process's share, from the task alone.
        std::vector<std::int64_t> words = count->task();
        words.insert(words.begin(), static_cast<std::int64_t>(Method::tall_recurrence));
        const std::unique_ptr<ResidueCount> rebuilt = residue_count_of_task(words);
        ASSERT_TRUE(rebuilt) << "n=" << p.n;
        ASSERT_EQ(rebuilt->groups(), groups);
        std::vector<std::uint32_t> split(residues.size());
        const std::size_t half = groups / 2;
        ASSERT_TRUE(
            count_groups_on_threads(*count, 0, half, std::span(split).first(half * per), 2, {}));
        ASSERT_TRUE(count_groups_on_threads(*rebuilt, half, groups,
                                            std::span(split).subspan(half * per), 1, {}));
        EXPECT_EQ(split, residues) << "n=" << p.n;
    }
    EXPECT_FALSE(TallRecurrenceCount::from_task(std::vector<std::int64_t>{41, 40, 8000, 1, 1}));
    EXPECT_FALSE(TallRecurrenceCount::from_task(std::vector<std::int64_t>{41, 40, 8000, 1, 1, 0}));
    EXPECT_FALSE(TallRecurrenceCount::from_task(std::vector<std::int64_t>{1, 1, 8000, 1, 1, 3}));
}

// The groups a bound takes: enough that their primes' product passes
// 2^(bits + 1), and no group more, on either side of each group's edge, for
// the transforms' first primes and the longest transforms' (whose primes
// are the same size); past what all the primes of a form hold, none.
TEST(TallRecurrence, GroupsHoldTheBoundWithNoneToSpare) {
    for (const unsigned k : {least_ntt_two_adicity, most_ntt_two_adicity}) {
        const std::vector<std::uint64_t> primes = largest_ntt_primes(6 * detail::ntt_lanes, k);
        const auto held = [&](std::size_t groups) {
            return product_of(std::span(primes).first(groups * detail::ntt_lanes));
        };
        for (const std::size_t edge : {1u, 2u, 5u}) {
            const std::size_t edge_bits = mpz_sizeinbase(held(edge).get_mpz_t(), 2);
            for (std::size_t bits = edge_bits - 4; bits <= edge_bits + 1; ++bits) {
                const std::size_t groups = detail::ntt_groups_for_bound(bits, k);
                ASSERT_LE(groups, 6u);
                const mpz_class bound = mpz_class(1) << static_cast<mp_bitcnt_t>(bits + 1);
                EXPECT_GT(held(groups), bound) << bits << " bits, k = " << k;
                if (groups > 1) {
                    EXPECT_LE(held(groups - 1), bound) << bits << " bits, k = " << k;
                }
            }
        }
        const NttPrimeSupply& supply = ntt_primes_of(k);
        EXPECT_THROW(detail::ntt_groups_for_bound(static_cast<std::size_t>(supply.bits), k),
                     TooFewPrimes);
    }
}

// Past about 10^7 bits, where the first estimate of the groups is tight,
// the groups a bound takes still pass it by the measure they are chosen by
// (k primes, each at least the k-th, hold at least k log2 p_k bits): on the
// bits just below and above where one more group becomes needed.
TEST(TallRecurrence, GroupsOfLargeBoundsPassThemByTheirLeastPrime) {
    for (const unsigned k : {least_ntt_two_adicity, least_ntt_two_adicity + 2}) {
        const auto proven_bits = [k](std::size_t groups) {
            const std::size_t primes = groups * detail::ntt_lanes;
            const std::uint64_t least = ntt_primes_from(k, primes - 1, 1)[0];
            return static_cast<double>(primes) * std::log2(static_cast<double>(least));
        };
        for (const double around : {1.2e7, 2.5e7}) {
            const std::size_t groups =
                detail::ntt_groups_for_bound(static_cast<std::size_t>(around), k);
            const auto edge = static_cast<std::size_t>(proven_bits(groups));
            for (std::size_t bits = edge - 24; bits <= edge + 24; bits += 3) {
                const std::size_t taken = detail::ntt_groups_for_bound(bits, k);
                EXPECT_GT(proven_bits(taken), static_cast<double>(bits) + 1)
                    << bits << " bits, k = " << k;
            }
        }
    }
}

// The primes of the longer transforms, c 2^k + 1 for k past 21, count as
// the first ones do: small boards counted with each form and each kernel
// that runs here (their roots of unity of a short transform's order, the
// same arithmetic), from starts on, below and above row 1 and by the first
// terms, against the sweep.
TEST(TallRecurrence, PrimesOfLongerTransformsCountAsTheFirstOnes) {
    const BoardParameters boards[] = {{9, 0, 3, 2, 4, 400},      {41, 0, 1, 1, 40, 3000},
                                      {67, 0, 30, -1, 12, 5001}, {30, 0, 2, -5, 15, 601},
                                      {30, 0, 27, -3, 15, 600},  {2, 0, 1, 1, 1, 900}};
    for (const NttKernel kernel : kernels) {
        if (!detail::ntt_kernel_runs(kernel)) continue;
        for (unsigned k = least_ntt_two_adicity + 1; k <= most_ntt_two_adicity; ++k) {
            for (const BoardParameters& p : boards) {
                const std::unique_ptr<TallRecurrenceCount> count =
                    TallRecurrenceCount::bounded(p, p.a, p.b, 1, kernel, 2, k);
                std::vector<std::uint32_t> residues(count->groups() * count->residues_per_group());
                ASSERT_TRUE(count_groups_on_threads(*count, 0, count->groups(), residues, 2, {}));
                EXPECT_EQ(count->combine(residues), count_sweep(p, p.a, p.b))
                    << "kernel " << static_cast<int>(kernel) << ", k = " << k << ", n = " << p.n
                    << " from (" << p.a << ", " << p.b << ") to (" << p.c << ", " << p.d << ")";
            }
        }
    }
}

TEST(TallRecurrence, ReportsProgressAndStopsWhenCancelled) {
    const BoardParameters p{60, 0, 1, 1, 59, 4000};
    std::vector<double> heard;
    const Progress listened([&](double fraction) { heard.push_back(fraction); });
    EXPECT_EQ(count_tall_recurrence(p, p.a, p.b, listened, 3), count_sweep(p, p.a, p.b));
    ASSERT_FALSE(heard.empty());
    EXPECT_DOUBLE_EQ(heard.back(), 1.0);
    Progress* self = nullptr;
    Progress cancelling([&](double) { self->cancel(); });
    self = &cancelling;
    EXPECT_EQ(count_tall_recurrence(p, p.a, p.b, cancelling, 2), mpz_class(0));
}

}  // namespace
}  // namespace brickpaths
