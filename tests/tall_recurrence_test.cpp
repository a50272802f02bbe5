// The tall-board recurrence modulo primes against the sweep, which shares
// none of its arithmetic, and against the whole-row recurrence's closed form.
#include "tall_recurrence.hpp"

#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "method_checks.hpp"
#include "planner.hpp"
#include "sweep.hpp"

namespace brickpaths {
namespace {

using detail::NttKernel;

constexpr NttKernel kernels[] = {NttKernel::portable, NttKernel::ifma};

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
