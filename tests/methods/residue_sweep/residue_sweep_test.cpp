// The residue sweep against the sweep, and its bound against the exact
// counts, on small, mid-sized, near-extreme and many-prime boards.
#include "methods/residue_sweep/residue_sweep.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "methods/answer_bound.hpp"
#include "methods/residue_count.hpp"
#include "methods/sweep/sweep.hpp"
#include "numeric/modular.hpp"
#include "planner/planner.hpp"

namespace brickpaths {
namespace {

std::string describe(const BoardParameters& p) {
    return "n=" + std::to_string(p.n) + " start (" + std::to_string(p.a) + ", " +
           std::to_string(p.b) + ") target (" + std::to_string(p.c) + ", " + std::to_string(p.d) +
           ")";
}

std::size_t bits_of(const mpz_class& count) {
    return count == 0 ? 0 : mpz_sizeinbase(count.get_mpz_t(), 2);
}

// Compares the residue sweep and the bound with the sweep on each board,
// reporting the first few boards that differ.
class ResidueCheck {
public:
    explicit ResidueCheck(unsigned threads) : threads_(threads) {}

    void check(const BoardParameters& p) {
        const mpz_class expected = count_sweep(p, p.a, p.b);
        const mpz_class got = count_residue_sweep(p, p.a, p.b, Progress{}, threads_);
        const CorridorBound bound = answer_bound(p, p.a, p.b);
        const std::size_t bits = bits_of(expected);
        ++compared;
        // Below 2^53 every floating sum is exact, so the bound is the bits.
        const bool bound_ok =
            bits < 53 ? bound.bits == bits : bound.bits >= bits && bound.bits <= bits + 1;
        if ((got != expected || !bound_ok) && ++failures <= 10) {
            ADD_FAILURE() << describe(p) << ": residues " << got << ", sweep " << expected
                          << "; bound " << bound.bits << " bits for " << bits;
        }
    }

    int compared = 0;
    int failures = 0;

private:
    unsigned threads_;
};

TEST(ResidueSweep, EqualsTheSweepOnEveryPairOfCellsOfSmallBoards) {
    ResidueCheck checks(2);
    for (std::int32_t n = -1; n <= 6; ++n) {
        for (std::int32_t b = -4; b <= 4; ++b) {
            for (std::int32_t d = b - 1; d <= b + 7; ++d) {
                for (std::int32_t a = 0; a <= n + 2; ++a) {
                    for (std::int32_t c = 0; c <= n + 2; ++c) checks.check({n, 0, a, b, c, d});
                }
            }
        }
    }
    EXPECT_EQ(checks.failures, 0);
}

TEST(ResidueSweep, EqualsTheSweepOnRandomMidSizedBoards) {
    std::mt19937 random(20261220);
    auto pick = [&](std::int32_t lo, std::int32_t hi) {
        return std::uniform_int_distribution<std::int32_t>(lo, hi)(random);
    };
    for (unsigned threads : {1u, 3u}) {
        ResidueCheck checks(threads);
        for (int i = 0; i < 60; ++i) {
            const std::int32_t n = pick(2, 150);
            const std::int32_t b = pick(-20, 20);
            const std::int32_t d = b + pick(0, 400);
            checks.check({n, 0, pick(1, n / 3 + 1), b, pick(n / 2, n + 1), d});
        }
        EXPECT_EQ(checks.failures, 0);
    }
}

// The geometry depends only on each row's parity and sign, so boards moved by
// an even number of rows keep their shape; there the 64-bit row arithmetic
// meets the ends of the 32-bit range.
TEST(ResidueSweep, EqualsTheSweepOnRowsNearTheEndsOfThe32BitRange) {
    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    ResidueCheck checks(3);
    for (const std::int32_t n : {1, 2, 7, 40}) {
        for (const std::int32_t rows : {0, 1, 2, 9, 60}) {
            for (const std::int32_t a : {1, 2, n}) {
                for (const std::int32_t c : {1, n / 2 + 1, n + 1}) {
                    checks.check({n, 0, a, top - rows, c, top});
                    checks.check({n, 0, a, top - rows - 1, c, top - 1});
                    checks.check({n, 0, a, bottom, c, bottom + rows});
                    checks.check({n, 0, a, bottom + 1, c, bottom + 1 + rows});
                    checks.check({n, 0, a, -rows, c, rows});
                }
            }
        }
    }
    EXPECT_EQ(checks.failures, 0);
}

// Counts of hundreds of primes, split among different numbers of threads:
// every split gives the same count.
TEST(ResidueSweep, SameCountWithAnyNumberOfThreads) {
    const BoardParameters boards[] = {
        {300, 0, 1, 1, 299, 2000},  // thousands of bits, dozens of groups
        {40, 0, 5, -3, 33, 3000},
        {1000, 0, 400, 2, 700, 250},
    };
    for (const BoardParameters& p : boards) {
        const mpz_class expected = count_sweep(p, p.a, p.b);
        for (const unsigned threads : {1u, 2u, 5u, 64u}) {
            EXPECT_EQ(count_residue_sweep(p, p.a, p.b, Progress{}, threads), expected)
                << describe(p) << " with " << threads << " threads";
        }
        const CorridorBound bound = answer_bound(p, p.a, p.b);
        EXPECT_GE(bound.bits, bits_of(expected)) << describe(p);
        EXPECT_LE(bound.bits, bits_of(expected) + 1) << describe(p);
    }
}

// Boards one row apart whose counts step over the product of k primes: with
// exactly those primes the count below comes back whole and the one above
// reduced; the full method counts both exactly.
TEST(ResidueSweep, CountsOnEitherSideOfAProductOfPrimes) {
    for (const std::size_t k : {1u, 2u, 3u, 17u}) {
        const std::vector<std::uint32_t> primes =
            largest_primes<std::uint32_t>(primes_below_2_31, k);
        const mpz_class modulus = product_of(primes);
        BoardParameters p{5, 0, 1, 1, 3, 1};
        while (count_sweep(p, p.a, p.b) < modulus) ++p.d;
        BoardParameters below = p;
        --below.d;
        const mpz_class above_count = count_sweep(p, p.a, p.b);
        const mpz_class below_count = count_sweep(below, below.a, below.b);
        ASSERT_LT(below_count, modulus);
        for (const unsigned threads : {1u, 2u}) {
            EXPECT_EQ(detail::count_residues_modulo(below, below.a, below.b, primes, Progress{},
                                                    threads, detail::best_lane_kernel()),
                      below_count);
            EXPECT_EQ(detail::count_residues_modulo(p, p.a, p.b, primes, Progress{}, threads,
                                                    detail::best_lane_kernel()),
                      mpz_class(above_count % modulus));
        }
        EXPECT_EQ(count_residue_sweep(below, below.a, below.b, Progress{}, 2), below_count);
        EXPECT_EQ(count_residue_sweep(p, p.a, p.b, Progress{}, 2), above_count);
    }
}

// Small primes make every add wrap, which the 31-bit primes rarely do on
// small boards; each kernel this processor runs must agree.
TEST(ResidueSweep, EveryKernelCountsModuloSmallPrimes) {
    const std::vector<std::uint32_t> primes = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29,
                                               31, 37, 41, 43, 47, 53, 59, 61, 67};
    const BoardParameters p{30, 0, 3, -1, 25, 90};
    const mpz_class expected = count_sweep(p, p.a, p.b) % product_of(primes);
    for (const auto kernel :
         {detail::LaneKernel::portable, detail::LaneKernel::avx2, detail::LaneKernel::avx512}) {
        if (!detail::lane_kernel_runs(kernel)) continue;
        EXPECT_EQ(detail::count_residues_modulo(p, p.a, p.b, primes, Progress{}, 2, kernel),
                  expected)
            << "kernel " << static_cast<int>(kernel);
    }
}

// Bands of several rows advance each row a piece behind the one above; the
// pieces meet the rows' ends, the corridor's drift at column 1 and rows of a
// single cell in every combination here.
TEST(ResidueSweep, EveryBandShapeGivesTheSameResidues) {
    const std::vector<std::uint32_t> primes = largest_primes<std::uint32_t>(primes_below_2_31, 20);
    const BoardParameters boards[] = {
        {30, 0, 3, -1, 25, 200},
        {2, 0, 1, 0, 1, 150},
        {200, 0, 150, 3, 160, 90},
        {9, 0, 9, -6, 1, 40},
    };
    for (const BoardParameters& p : boards) {
        const mpz_class expected = count_sweep(p, p.a, p.b) % product_of(primes);
        for (const std::size_t band : {1u, 2u, 3u, 8u, 16u}) {
            for (const std::size_t piece : {1u, 3u, 64u}) {
                EXPECT_EQ(detail::count_residues_modulo(p, p.a, p.b, primes, Progress{}, 2,
                                                        detail::best_lane_kernel(), {band, piece}),
                          expected)
                    << describe(p) << " bands of " << band << ", pieces of " << piece;
            }
        }
    }
}

// A wide, deep board where the double bound loses its smallest cells and asks
// for more bits than the count has; the long double bound keeps them.
TEST(AnswerBound, LongDoublesKeepWhatDoublesLoseOnWideDeepBoards) {
    const BoardParameters p{2000, 0, 1, 1, 1999, 4000};
    const std::size_t bits = bits_of(count_sweep(p, p.a, p.b));
    const CorridorBound narrow = answer_bound(p, p.a, p.b);
    const CorridorBound wide = answer_bound_wide(p, p.a, p.b);
    EXPECT_TRUE(narrow.lossy);
    EXPECT_GT(narrow.bits, bits);
    EXPECT_FALSE(wide.lossy);
    EXPECT_EQ(wide.bits, bits);
    EXPECT_EQ(wide.cells, narrow.cells);
}

TEST(ResidueSweep, ReportsEachGroupAndStopsWhenCancelled) {
    const BoardParameters p{200, 0, 1, 1, 199, 1500};
    std::vector<double> heard;
    const Progress listened([&](double fraction) { heard.push_back(fraction); });
    EXPECT_EQ(count_residue_sweep(p, p.a, p.b, listened, 3), count_sweep(p, p.a, p.b));
    ASSERT_FALSE(heard.empty());
    EXPECT_DOUBLE_EQ(heard.back(), 1.0);
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_LT(heard[i - 1], heard[i]);

    Progress* self = nullptr;
    int reports = 0;
    Progress cancelling([&](double) {
        ++reports;
        self->cancel();
    });
    self = &cancelling;
    EXPECT_EQ(count_residue_sweep(p, p.a, p.b, cancelling, 2), 0);
    EXPECT_LE(reports, 2);  // at most the group each thread was on
}

// The residue sweep as groups counted a range at a time, as the processes of
// a job count their shares, and by a count rebuilt from its task, as each
// process rebuilds it: every way gives the sweep's count.
TEST(ResidueSweepCount, AnySplitOfItsGroupsCombinesToTheCount) {
    const BoardParameters boards[] = {
        {300, 0, 1, 1, 299, 2000},  // dozens of groups
        {40, 0, 5, -3, 33, 700},
        {7, 0, 2, 1, 5, 9},  // a single group
        {5, 0, 1, 1, 3, 1},  // a count of 0: one group, of no use
    };
    for (const BoardParameters& p : boards) {
        const mpz_class expected = count_sweep(p, p.a, p.b);
        const auto count = ResidueSweepCount::bounded(p, p.a, p.b, 4);
        const std::size_t groups = count->groups();
        ASSERT_GE(groups, 1u);
        std::vector<std::int64_t> task = count->task();
        task.insert(task.begin(), static_cast<std::int64_t>(Method::residue_sweep));
        const std::unique_ptr<ResidueCount> rebuilt = residue_count_of_task(task);
        ASSERT_NE(rebuilt, nullptr) << describe(p);
        ASSERT_EQ(rebuilt->groups(), groups) << describe(p);
        for (const std::size_t pieces : {1u, 2u, 3u}) {
            for (const unsigned threads : {1u, 5u}) {
                std::vector<std::uint32_t> residues(groups * count->residues_per_group());
                const ResidueCount& counted = pieces == 2 ? *rebuilt : *count;
                for (std::size_t k = 0; k < pieces; ++k) {
                    const std::size_t first = groups * k / pieces;
                    const std::size_t end = groups * (k + 1) / pieces;
                    const std::span<std::uint32_t> part =
                        std::span(residues).subspan(first * counted.residues_per_group(),
                                                    (end - first) * counted.residues_per_group());
                    ASSERT_TRUE(
                        count_groups_on_threads(counted, first, end, part, threads, Progress{}));
                }
                EXPECT_EQ(count->combine(residues), expected)
                    << describe(p) << " in " << pieces << " pieces on " << threads << " threads";
            }
        }
    }
}

// A job counts the first groups before the bound is found, by a count of
// those groups alone; the count found later, of at least as many groups,
// must begin with the same ones, whatever the bound asks for beyond them.
TEST(ResidueSweepCount, ItsFirstGroupsAreCountedBeforeItsBound) {
    const BoardParameters p{300, 0, 1, 1, 299, 2000};
    const mpz_class expected = count_sweep(p, p.a, p.b);
    const std::size_t needed = ResidueSweepCount::bounded(p, p.a, p.b, 4)->groups();
    for (const std::size_t early : {std::size_t{1}, needed / 2, needed, needed + 3}) {
        const ResidueSweepCount first(p, p.a, p.b, early);
        const auto count = ResidueSweepCount::bounded(p, p.a, p.b, 4, early);
        ASSERT_EQ(count->groups(), std::max(needed, early));
        const std::size_t size = count->residues_per_group();
        std::vector<std::uint32_t> residues(count->groups() * size);
        ASSERT_TRUE(count_groups_on_threads(
            first, 0, early, std::span(residues).first(early * size), 3, Progress{}));
        ASSERT_TRUE(count_groups_on_threads(*count, early, count->groups(),
                                            std::span(residues).subspan(early * size), 3,
                                            Progress{}));
        EXPECT_EQ(count->combine(residues), expected) << early << " groups first";
    }
    EXPECT_EQ(ResidueSweepCount::early_groups({30, 0, 1, 1, 29, 60}, 1, 1, 8), 0u)
        << "a small corridor";
    EXPECT_EQ(ResidueSweepCount::early_groups(p, p.a, p.b, 8), 8u);
}

TEST(ResidueSweepCount, TasksThatNoCountGivesAreRefused) {
    const std::int64_t sweep = static_cast<std::int64_t>(Method::residue_sweep);
    const std::vector<std::int64_t> tasks[] = {
        {},
        {sweep},
        {sweep, 300, 299, 2000, 1, 1},                      // no groups given
        {sweep, 300, 299, 2000, 1, 1, 0},                   // no groups
        {sweep, 300, 299, 2000, 1, 1, 7, 8},                // one word too many
        {sweep, 300, 299, 2000, 0, 1, 7},                   // a start off its row
        {sweep, 300, 299, std::int64_t{1} << 31, 1, 1, 7},  // past 32 bits
        {static_cast<std::int64_t>(Method::sweep), 300, 299, 2000, 1, 1,
         7},  // not a residue method
    };
    for (const std::vector<std::int64_t>& task : tasks) {
        EXPECT_EQ(residue_count_of_task(task), nullptr) << task.size() << " words";
    }
}

TEST(ResidueSweep, AppliesToStartsOnTheBoardAtOrAboveTheTarget) {
    EXPECT_TRUE(residue_sweep_applies({5, 0, 1, 1, 5, 1}, 1, 1));
    EXPECT_TRUE(residue_sweep_applies({5, 0, 1, 1, 5, 9}, 4, 0));  // even row: 4 cells
    EXPECT_FALSE(residue_sweep_applies({5, 0, 1, 1, 5, 9}, 5, 0));
    EXPECT_TRUE(residue_sweep_applies({5, 0, 1, 1, 5, 9}, 6, -2));  // negative even: 6
    EXPECT_FALSE(residue_sweep_applies({5, 0, 1, 1, 5, 9}, 0, 1));
    EXPECT_FALSE(residue_sweep_applies({5, 0, 1, 1, 5, 0}, 1, 1));
}

TEST(ResidueSweep, EstimateFallsWithThreadsAndGrowsWithTheAnswer) {
    const BoardParameters p{1000, 0, 1, 1, 999, 10001};
    const double one = residue_sweep_seconds(p, 1, 1, 20000, 1);
    const double many = residue_sweep_seconds(p, 1, 1, 20000, 8);
    EXPECT_GT(one, 4 * many);
    EXPECT_GT(residue_sweep_seconds(p, 1, 1, 40000, 1), 1.5 * one);
}

}  // namespace
}  // namespace brickpaths
