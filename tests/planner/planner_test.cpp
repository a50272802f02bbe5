// The planner: which method it takes for each shape, and what it refuses,
// on a fixed machine (4 threads, 4 GiB, a day) so that no answer depends on
// the machine the test runs on.
#include "planner/planner.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "machine/thread_count.hpp"
#include "methods/sweep/sweep.hpp"

namespace brickpaths {
namespace {

constexpr double gib = 1024.0 * 1024 * 1024;
// The capacity gives bytes first, then seconds. The spread and the speeds keep their defaults;
// tests that need other speeds change a copy.
const Machine test_machine{4, {4 * gib, 86400}};

// The method and the refusal are expected separately, because a refused plan still names the
// method it would have used.
struct PlannedCase {
    BoardParameters p;
    Method method;
    bool refused;
    const char* why;
};

TEST(Planner, ChoosesTheCheapestMethodAndRefusesPastCapacity) {
    // Several rows differ mainly in one figure, to hold a boundary from both sides. With 300
    // columns, 700 rows go to the residue sweep and 20,000 to the tall recurrence; two columns at
    // the most rows there are still fit in 4 GiB, while three columns and 2,000,000,000 rows do
    // not.
    const PlannedCase cases[] = {
        {{20, 0, 1, 1, 19, 30},
         Method::sweep,
         false,
         "a small board: nothing beats the plain sweep"},
        {{2147483647, 0, 1, -1, 2147483647, 3},
         Method::long_rows,
         false,
         "rows of 2^31 cells from above row 1, four rows to go"},
        {{6622629, 0, 5, -2, 6622625, 50},
         Method::long_rows,
         false,
         "from row -2 to the right wall, 50 rows of 6.6 million cells"},
        {{10, 0, 1, 1, 9, 10000000}, Method::whole_rows, false, "10 columns, 10^7 rows"},
        {{100, 0, 1, 1, 99, 1000000}, Method::tall_recurrence, false, "100 columns, 10^6 rows"},
        {{2000000000, 0, 1000000000, 1, 1000001000, 100},
         Method::far_from_walls,
         false,
         "both walls a billion columns away"},
        {{2000000000, 0, 1000000000, -5, 1000001000, 100},
         Method::far_from_walls,
         false,
         "the same from above row 1"},
        {{10000, 0, 1, 1, 9999, 10000},
         Method::wide_board,
         false,
         "a square board, corner to corner"},
        {{2000000000, 0, 1, 1, 1999999999, 30000},
         Method::wide_board,
         false,
         "rows of 2x10^9 cells, 30,000 rows"},
        {{1000, 0, 1, 1, 999, 10000},
         Method::tall_recurrence,
         false,
         "a tall board, ten times its width"},
        {{300, 0, 1, 1, 299, 20000}, Method::tall_recurrence, false, "a taller one"},
        {{300, 0, 1, 1, 299, 700},
         Method::residue_sweep,
         false,
         "barely tall: the recurrence's transforms cost more than the sweep's rows"},
        {{2, 0, 1, 1, 1, 1000000000},
         Method::whole_rows,
         false,
         "1.8 GiB by the recurrence and its decimal text: within 4 GiB"},
        {{2, 0, 1, 1, 1, 2147483647},
         Method::whole_rows,
         false,
         "3.7 GiB at the most rows there are: within 4 GiB"},
        {{3, 0, 1, 1, 1, 2000000000},
         Method::whole_rows,
         true,
         "8.6 GiB by the recurrence: past 4 GiB, and the sweep that fits takes years"},
        {{20000, 0, 1, 1, 19999, 1000000},
         Method::tall_recurrence,
         false,
         "about 7 minutes on 4 threads by the recurrence modulo primes"},
        {{100000, 0, 1, 1, 99999, 1000000},
         Method::tall_recurrence,
         false,
         "about 40 minutes on 4 threads"},
        {{200000, 0, 1, 1, 199999, 30000000},
         Method::tall_recurrence,
         true,
         "about 52 hours on 4 threads: past a day"},
        {{1000000, 0, 1000000, 1, 1, 4000000},
         Method::tall_recurrence,
         false,
         "from the right end to the left, 4x10^6 rows: about 3.1 GiB and 15 hours"},
        {{3000000, 0, 1, 1, 2999999, 7000000},
         Method::tall_recurrence,
         true,
         "too tall for the closed form: transforms of 2^23 points, 3.2 GiB a thread, for weeks"},
        {{16000000, 0, 1, 1, 15999999, 40000000},
         Method::residue_sweep,
         true,
         "past what the primes of the longest transforms hold: the residue sweep, for years"},
    };
    for (const PlannedCase& test : cases) {
        const BoardParameters& p = test.p;
        const Plan plan = plan_count(p, p.a, p.b, test_machine);
        // plan_count returns a plan even when it is past the capacity. It is refusal() that
        // compares the two, and an empty text from it means that the count may go ahead.
        const std::string why = refusal(plan, test_machine.capacity);
        // One side is made a std::string so that the names are compared by their characters and
        // not as pointers; a failure then prints both names.
        EXPECT_EQ(method_name(plan.method), std::string(method_name(test.method))) << test.why;
        EXPECT_EQ(!why.empty(), test.refused) << test.why << ": " << why;
    }
}

// Under a lower memory limit the fastest method may not fit: the fastest
// that does is taken, each method on any number of threads, before anything
// is refused; a refusal names the least memory any way needs.
TEST(Planner, TakesTheFastestMethodThatFitsTheMemory) {
    constexpr double mib = 1024.0 * 1024;
    struct Case {
        BoardParameters p;
        double bytes;
        Method method;
        unsigned threads;
        const char* why;
    };
    // The first three rows keep the board and lower only the memory. At 256, 180 and 100 MiB the
    // choice moves from whole rows to the tall recurrence and then to the sweep, so each limit
    // must fall between the needs of two methods. An estimate that changes by tens of MiB can move
    // a row to another method.
    const Case cases[] = {
        {{10, 0, 1, 1, 9, 10000000},
         256 * mib,
         Method::whole_rows,
         4,
         "whole rows fit (about 200 MiB)"},
        {{10, 0, 1, 1, 9, 10000000},
         180 * mib,
         Method::tall_recurrence,
         4,
         "whole rows do not fit; the recurrence modulo primes does (160 MiB)"},
        {{10, 0, 1, 1, 9, 10000000},
         100 * mib,
         Method::sweep,
         1,
         "the recurrences need 160 MiB and more, the sweep about 73 MiB"},
        {{10000, 0, 1, 1, 5000, 100000},
         40 * mib,
         Method::tall_recurrence,
         2,
         "the recurrence modulo primes fits on two threads (28 MiB), not on three or four"},
    };
    for (const Case& c : cases) {
        // Four threads are what the machine offers, not what a plan must use: the last row expects
        // two, because more would not fit in 40 MiB.
        const Machine machine{4, {c.bytes, 86400}};
        const Plan plan = plan_count(c.p, c.p.a, c.p.b, machine);
        EXPECT_EQ(method_name(plan.method), std::string(method_name(c.method))) << c.why;
        EXPECT_EQ(plan.threads, c.threads) << c.why;
        EXPECT_LE(plan.bytes, c.bytes) << c.why;
        EXPECT_EQ(refusal(plan, machine.capacity), "") << c.why;
    }
    // Nothing fits: the refusal names what the least hungry way needs (the
    // residue sweep on one thread, 4.1 MiB), not what the fastest does.
    const BoardParameters tall{10000, 0, 1, 1, 5000, 100000};
    const Machine tiny{4, {1 * mib, 86400}};
    // Starts above any real estimate, so that the first candidate replaces it.
    double least = 1e300;
    // Candidates are gathered from a machine of one thread, then two, up to four, because a plan's
    // memory depends on its threads. The least over all of them is what the refusal has to name.
    for (unsigned threads = 1; threads <= tiny.threads; ++threads) {
        for (const Plan& plan : candidate_plans(tall, 1, 1, {threads, tiny.capacity})) {
            least = std::min(least, plan.bytes);
        }
    }
    const Plan refused = plan_count(tall, 1, 1, tiny);
    EXPECT_EQ(method_name(refused.method), std::string("residue_sweep"));
    EXPECT_EQ(refused.threads, 1u);
    // Compared exactly, so the plan must carry the estimate of one of the candidates itself, not a
    // rounded or recomputed figure.
    EXPECT_EQ(refused.bytes, least);
    // Only the opening is compared; the size of the count and the limit follow it.
    EXPECT_TRUE(refusal(refused, tiny.capacity).starts_with("counting it would need about 4.1 MiB"))
        << refusal(refused, tiny.capacity);
}

// A start above row 1 is planned as the same board from row 1 or 2: the
// same method, about the same cost, as the start in row 1 would be.
TEST(Planner, StartsAboveRow1CostWhatTheyCostFromRow1) {
    const BoardParameters from_row_1{1000000, 0, 1, 1, 1, 100001};
    // The yardstick for the boards below that share its width, target and nearly its start.
    const Plan below = plan_count(from_row_1, from_row_1.a, from_row_1.b, test_machine);
    for (const BoardParameters& p : {BoardParameters{1000000, 0, 1, -1, 1, 100001},
                                     BoardParameters{1000000, 0, 1, 0, 1, 100001},
                                     BoardParameters{1000000, 0, 1, -2, 1, 100001},
                                     BoardParameters{1000000, 0, 1, -7, 1, 100001},
                                     BoardParameters{1000000, 0, 3, -40, 1, 100001},
                                     BoardParameters{1000, 0, 7, -1, 999, 100000}}) {
        const Plan plan = plan_count(p, p.a, p.b, test_machine);
        BoardParameters moved = p;
        // The start is moved in copies, board and position together, so that p stays as given for
        // the plan under test and for the messages.
        std::int32_t x = p.a, r = p.b;
        move_start_into_row_1_or_2(moved, x, r);
        const Plan reference = plan_count(moved, x, r, test_machine);
        // Planning from the row above must come to the same plan as moving the start first and
        // planning from there: the same method, and seconds equal up to rounding.
        EXPECT_EQ(plan.method, reference.method) << p.n << " from row " << p.b;
        EXPECT_DOUBLE_EQ(plan.seconds, reference.seconds) << p.n << " from row " << p.b;
        // The board of 1,000 columns has another shape and target, so the plan from row 1 says
        // nothing about it.
        if (p.n == 1000000) {
            EXPECT_EQ(plan.method, below.method);
            EXPECT_LT(plan.seconds, 1.5 * below.seconds);
        }
    }
}

// Each method counts a start above row 1 as the sweep counts it, once the
// start is moved and the corner's paths it leaves out are added back.
TEST(Planner, StartsAboveRow1CountWhatTheSweepCounts) {
    struct Case {
        BoardParameters p;
        Method method;
        const char* why;
    };
    // The methods are named here and not left to the planner, so each one is tried on a start
    // above row 1 even where another would be cheaper.
    const Case cases[] = {
        {{300, 0, 1, -2, 40, 200}, Method::wide_board, "row -2, the corner out of reach"},
        {{300, 0, 4, -5, 40, 200}, Method::wide_board, "row -5 lifted to row -1"},
        {{300, 0, 290, -2, 299, 0}, Method::sweep, "row -2 to the corner's row: one path left out"},
        {{40, 0, 1, -8, 20, 2000}, Method::tall_recurrence, "row -8, the corner in reach: stays"},
        {{40, 0, 3, -3, 20, 2000}, Method::tall_recurrence, "row -3, the corner in reach: stays"},
        {{2000000000, 0, 1000000000, -4, 1000000000, 600},
         Method::far_from_walls,
         "row -4, both walls far"},
        {{100000, 0, 3, -6, 99000, 300}, Method::long_rows, "row -6 on rows of 100,000"},
    };
    for (const Case& c : cases) {
        BoardParameters moved = c.p;
        std::int32_t x = c.p.a, r = c.p.b;
        move_start_into_row_1_or_2(moved, x, r);
        // Stays empty when the method's rule does not admit the moved board, which tells a missing
        // candidate from a plan with default values.
        std::optional<Plan> plan;
        for (const Plan& candidate : candidate_plans(moved, x, r, test_machine)) {
            if (candidate.method == c.method) plan = candidate;
        }
        // An assertion that ends the test, since the plan is dereferenced just below.
        ASSERT_TRUE(plan) << method_name(c.method) << " does not apply: " << c.why;
        // The plan was made for the moved start, but both counts are asked for the board as given.
        // The result therefore has to include the paths that moving leaves out, as in the row from
        // -2 to the corner's row, where one path is missing.
        EXPECT_EQ(count_by_plan(*plan, c.p, c.p.a, c.p.b, Progress{}),
                  count_sweep(c.p, c.p.a, c.p.b, Progress{}))
            << method_name(c.method) << ": " << c.why;
    }
}

// A job of four processes of 4 threads: counts of prime groups spread over
// all 16 threads, within the memory of the least of them; the rest stay here.
TEST(Planner, SpreadsPrimeGroupsOverAJobWithinItsLeastMemory) {
    const Spread four{4, 16, 4, 4 * gib, 50e-6, 1e-8};
    // This process has the same 4 threads and 4 GiB as on the fixed machine, so any difference
    // from the plans above comes from the spread.
    const Machine job{4, {4 * gib, 86400}, four};
    struct SpreadCase {
        BoardParameters p;
        Machine machine;
        Method method;
        bool spread;
        bool refused;
        const char* why;
    };
    Spread small = four;
    // 65,536 bytes on the smallest process. The spread's other figures stay, and this process
    // still has its 4 GiB, so counting here alone remains possible.
    small.least_bytes = 64 << 10;
    Spread far = four;
    far.message_seconds = 1;  // a second to reach each process

    // The boards come back on different jobs to show what decides. With a second to reach each
    // process the board of 1,000 columns stays here, while the one of 200,000 columns is still
    // spread, since a few seconds are little beside 13 hours.
    const SpreadCase cases[] = {
        {{200000, 0, 1, 1, 199999, 30000000},
         job,
         Method::tall_recurrence,
         true,
         false,
         "about 52 hours on 4 threads: about 13 on 16"},
        {{1000, 0, 1, 1, 999, 10000},
         job,
         Method::tall_recurrence,
         true,
         false,
         "a tall board: the recurrence modulo primes, spread"},
        {{40000, 0, 1, 1, 39999, 1000000},
         job,
         Method::tall_recurrence,
         true,
         false,
         "the recurrence modulo primes: about 18 minutes on 4 threads, under 5 on 16"},
        {{20, 0, 1, 1, 19, 30}, job, Method::sweep, false, false, "a small board stays here"},
        {{10000, 0, 1, 1, 9999, 10000},
         job,
         Method::wide_board,
         false,
         false,
         "no prime groups in the closed form"},
        {{1000, 0, 1, 1, 999, 10000},
         {4, {4 * gib, 86400}, far},
         Method::tall_recurrence,
         false,
         false,
         "a second's reach to each process costs more than the count here"},
        {{200000, 0, 1, 1, 199999, 30000000},
         {4, {4 * gib, 86400}, far},
         Method::tall_recurrence,
         true,
         false,
         "but not beside 13 hours"},
        {{1000, 0, 1, 1, 999, 10000},
         {4, {4 * gib, 86400}, small},
         Method::tall_recurrence,
         false,
         false,
         "one process with 64 KiB: counted here alone"},
        {{200000, 0, 1, 1, 199999, 30000000},
         {4, {4 * gib, 86400}, small},
         Method::tall_recurrence,
         true,
         true,
         "no room for its tables on the smallest process, and here too slow"},
    };
    for (const SpreadCase& test : cases) {
        const BoardParameters& p = test.p;
        const Plan plan = plan_count(p, p.a, p.b, test.machine);
        EXPECT_EQ(method_name(plan.method), std::string(method_name(test.method))) << test.why;
        EXPECT_EQ(plan.spread, test.spread) << test.why;
        // A spread plan is held to the memory of the smallest process, and a plan that stays here
        // to this machine's own. The last case depends on it: the same board is accepted on the
        // job with 4 GiB everywhere and refused when one process has 64 KiB.
        const Capacity capacity =
            plan.spread ? Capacity{test.machine.spread.least_bytes, 86400} : test.machine.capacity;
        EXPECT_EQ(!refusal(plan, capacity).empty(), test.refused) << test.why;
    }
}

// What a refused query is told, in figures as people read them.
// The size every estimate starts from, against exact counts on boards
// either side of as many rows as columns (where a rule for wide boards and
// one for tall ones would meet, and could jump), from the corner, along each
// wall, from the middle and from above row 1.
TEST(Planner, AnswerSizeIsNearTheCountsOnEitherSideOfSquare) {
    // Boards with small counts are skipped below, so the comparisons are counted. There are 4 * 7
    // * 5 = 140 boards, and more than 80 must be compared, or the test could pass having checked
    // next to nothing.
    int compared = 0;
    for (const std::int32_t n : {10, 20, 100, 1000}) {
        for (const double rows_per_column : {0.3, 0.9, 1.0, 1.1, 1.5, 3.0, 10.0}) {
            const auto rows = static_cast<std::int32_t>(rows_per_column * n);
            const std::int32_t d = 1 + rows;
            // The last column taken in row d is n - 1 when d is even and n when it is odd. For n =
            // 10 and 0.3 rows a column there are 3 rows to go, so d = 4 and the target is column
            // 9.
            const std::int32_t last = d % 2 == 0 ? n - 1 : n;
            const BoardParameters boards[] = {{n, 0, 1, 1, last, d},
                                              {n, 0, 1, 1, 1, d},
                                              {n, 0, n - 1, 1, last, d},
                                              {n, 0, n / 2, 1, n / 2, d},
                                              {n, 0, n / 2, -3, n / 2, d}};
            for (const BoardParameters& p : boards) {
                const mpz_class count = f(p, p.a, p.b);
                const auto bits = static_cast<double>(mpz_sizeinbase(count.get_mpz_t(), 2));
                // A share of a very small size would be less than the rounding to whole bits. Zero
                // is named on its own because mpz_sizeinbase gives it one bit, although it has no
                // size to estimate.
                if (count == 0 || bits <= 50) continue;
                // The allowance is the larger of 2.5% and a fixed part that grows with the
                // logarithm of the width. For n = 1000 the fixed part is about 28 bits, so the
                // percentage takes over from about 1,120 bits.
                const double estimate = estimated_answer_bits(p, p.a, p.b);
                // Small counts by a wall lose a few bits to it.
                EXPECT_NEAR(estimate, bits, std::max(0.025 * bits, 2 * std::log2(n) + 8))
                    << "n=" << n << " from (" << p.a << ", " << p.b << ") to (" << p.c << ", "
                    << p.d << "): " << estimate << " bits estimated, " << bits << " counted";
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 80);
}

// Within 2% of the count's size on wider boards from half as many rows as
// columns to twice as many, across the edge where the rows reach the width
// (where the wide boards' rule and the tall ones' meet): --plan's digits,
// and the time and memory read from them, move with the count there.
TEST(Planner, AnswerSizeWithinTwoPercentFromHalfToTwiceTheWidth) {
    for (const std::int32_t n : {1000, 10000}) {
        for (const double rows_per_column : {0.5, 0.75, 0.99, 1.0, 1.01, 1.25, 2.0}) {
            // Leaves five of the seven ratios for the wider board, among them the three close
            // around 1, where the two rules meet. The comparison of doubles is exact because both
            // sides are the same literals.
            if (n > 1000 && (rows_per_column == 0.75 || rows_per_column == 1.25)) continue;
            const auto rows = static_cast<std::int32_t>(rows_per_column * n);
            const std::int32_t d = 1 + rows;
            const std::int32_t last = d % 2 == 0 ? n - 1 : n;
            const BoardParameters boards[] = {{n, 0, 1, 1, last, d},
                                              {n, 0, 1, 1, 1, d},
                                              {n, 0, n / 2, 1, n / 2, d},
                                              {n, 0, n / 2, -3, n / 2 + 1, d}};
            for (const BoardParameters& p : boards) {
                const auto bits =
                    static_cast<double>(mpz_sizeinbase(f(p, p.a, p.b).get_mpz_t(), 2));
                // There is no fixed allowance here, unlike in the test before: a count of 1,000
                // bits may be missed by 20. The boards must therefore have counts large enough for
                // 2% to mean something.
                const double estimate = estimated_answer_bits(p, p.a, p.b);
                EXPECT_NEAR(estimate, bits, 0.02 * bits)
                    << "n=" << n << " from (" << p.a << ", " << p.b << ") to (" << p.c << ", "
                    << p.d << ")";
            }
        }
    }
}

TEST(Planner, RefusalsSayTheirFiguresPlainly) {
    const Capacity capacity{4 * gib, 86400};
    // A plan holds the size of its count in bits, while the messages give digits. 0.30103 is the
    // decimal logarithm of 2, so this many bits come back as 730,000 digits, and the 100 bits used
    // below as 30.
    const double digits_730000 = 730000 / 0.30103;
    // A plan is written as method, bits, seconds, bytes and threads. This one is past the time
    // only and the next past the memory only, and the sentence is built differently for each.
    EXPECT_EQ(refusal({Method::sweep, digits_730000, 3200.0 * 3600, 1e6, 1}, capacity),
              "counting it would take about 3,200 hours, more than the 1 day that --max-time "
              "allows (its count has about 730,000 digits)");
    EXPECT_EQ(refusal({Method::sweep, 100, 1, 10 * gib, 1}, capacity),
              "counting it would need about 10 GiB of memory (its count has about 30 digits), "
              "more than the 4.0 GiB this process may use");
    // Exactly the limit is still allowed: a plan is refused only for needing more.
    EXPECT_EQ(refusal({Method::sweep, 100, 86400, 4 * gib, 1}, capacity), "") << "at capacity";
    EXPECT_EQ(refusal({Method::whole_rows, digits_730000, 2 * 86400, 10 * gib, 4}, capacity),
              "counting it would need about 10 GiB of memory (its count has about 730,000 digits), "
              "more than the 4.0 GiB this process may use, and would take about 48 hours, more "
              "than the 1 day that --max-time allows");
    // The last figure is the time of the way that fits in the memory. The plan itself takes an
    // hour, within the day, so the time is mentioned only for that slower way.
    EXPECT_EQ(
        refusal({Method::whole_rows, digits_730000, 3600, 10 * gib, 4, false, 90 * 3600}, capacity),
        "counting it would need about 10 GiB of memory (its count has about 730,000 digits), "
        "more than the 4.0 GiB this process may use; counting it in that memory would take "
        "about 90 hours, more than the 1 day that --max-time allows")
        << "the method that fits in memory takes more than a day";
    // Here the plan's own 71 hours are too long as well, so the 110 hours stand in brackets beside
    // them instead of in a clause of their own.
    EXPECT_EQ(
        refusal({Method::tall_recurrence, digits_730000, 71 * 3600.0, 47 * gib, 15, false,
                 110 * 3600.0},
                capacity),
        "counting it would need about 47 GiB of memory (its count has about 730,000 digits), "
        "more than the 4.0 GiB this process may use, and would take about 71 hours (about 110 "
        "hours in that memory), more than the 1 day that --max-time allows")
        << "both past: the time in the memory there is said too";
    // 2,000 bytes are 1.95 KiB and are written as 2.0. The limit of one byte is in the singular
    // and without a decimal; the next case keeps 600 bytes as bytes, being below 1,024.
    EXPECT_EQ(refusal({Method::sweep, 100, 1, 2000, 1}, {1, 86400}),
              "counting it would need about 2.0 KiB of memory (its count has about 30 digits), "
              "more than the 1 byte this process may use")
        << "bytes are whole";
    EXPECT_EQ(refusal({Method::sweep, 100, 1, 600, 1}, {512, 86400}),
              "counting it would need about 600 bytes of memory (its count has about 30 digits), "
              "more than the 512 bytes this process may use");
    // One bit makes one digit, which needs the singular and must not round down to none.
    EXPECT_EQ(refusal({Method::sweep, 1, 1, 10 * gib, 1}, capacity),
              "counting it would need about 10 GiB of memory (its count has about 1 digit), "
              "more than the 4.0 GiB this process may use")
        << "nothing fits in memory";
    // The limit as --max-time gave it, in its largest whole unit.
    struct Limit {
        double seconds;
        const char* text;
    };
    // Four days are more than the longest of these limits, so each one refuses. 5,400 s become 90
    // min because they are not whole hours, and 90 s stay because they are not whole minutes. The
    // estimate itself stays in hours, 96 of them, even beside a limit in days.
    for (const Limit& limit :
         {Limit{90, "90 s"}, Limit{5400, "90 min"}, Limit{6 * 3600, "6 hours"},
          Limit{3600, "1 hour"}, Limit{3 * 86400, "3 days"}, Limit{0.5, "0.5 s"}}) {
        EXPECT_EQ(refusal({Method::sweep, 100, 4 * 86400, 1e6, 1}, {4 * gib, limit.seconds}),
                  "counting it would take about 96 hours, more than the " +
                      std::string(limit.text) +
                      " that --max-time allows (its count has about 30 digits)");
    }
    EXPECT_EQ(refusal({Method::sweep, 100, 200, 1e6, 1}, {4 * gib, 90}),
              "counting it would take about 3.3 min, more than the 90 s that --max-time allows "
              "(its count has about 30 digits)")
        << "a time past a short limit in minutes, not hundredths of an hour";
}

// What --plan writes for a query, on the fixed machine: the method and its
// threads exactly, the figures in their units.
TEST(Planner, SummariesNameMethodThreadsAndFigures) {
    struct Case {
        BoardParameters p;
        const char* pattern;
        const char* why;
    };
    // The method and the threads are spelled out and the estimated figures are left to patterns,
    // so that a small change in an estimate breaks nothing. The first two boards need no method at
    // all and must say so with their count.
    const Case cases[] = {
        {{3, 0, 1, 1, 1, 1}, "no counting needed: the count is 1", "start on the target"},
        {{3, 0, 1, 3, 1, 1}, "no counting needed: the count is 0", "start below the target"},
        {{20, 0, 1, 1, 19, 30},
         R"(sweep on 1 thread: under 0\.1 s and [\d.,]+ (bytes|KiB|MiB); the count has about 21 digits)",
         "one thread"},
        {{10000, 0, 1, 1, 9999, 10000},
         R"(wide_board on 4 threads: (under 0\.1 s|about [\d.]+ s) and [\d.,]+ (KiB|MiB); the count has about [\d,]+ digits)",
         "the sums' subtrees on every thread"},
        {{1000, 0, 1, 1, 999, 10000}, R"(tall_recurrence on 4 threads: .* digits)", "every thread"},
        {{200000, 0, 1, 1, 199999, 30000000},
         R"(refused: counting it would take about [\d,]+ hours, more than the 1 day that --max-time allows \(its count has about [\d,]+ digits\))",
         "past a day"},
    };
    for (const Case& c : cases) {
        const std::string got = plan_summary(c.p, test_machine);
        // regex_match needs the whole text to fit, so anything added before or after the summary
        // fails too.
        EXPECT_TRUE(std::regex_match(got, std::regex(c.pattern))) << c.why << ": " << got;
    }
    // The same capacity with half the threads, so that the number in the text must come from the
    // machine given.
    const Machine two{2, test_machine.capacity};
    EXPECT_TRUE(
        plan_summary({10000, 0, 1, 1, 9999, 10000}, two).starts_with("wide_board on 2 threads: "))
        << "no more threads than the machine's";
}

// A count that the memory moves to fewer threads says so: its decimal text
// then runs on those threads too, not on all the machine's.
TEST(Planner, CountsSayTheThreadsTheirPlanUsed) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const BoardParameters p{3000, 0, 1, 1, 2999, 20000};
    const MachineSettings every{.threads = 4};
    // 6 MiB lies between what the recurrence needs on one thread and what it needs on four, so
    // memory alone brings the threads down.
    const MachineSettings little{.threads = 4, .max_bytes = 6 * mib};
    const Counted all = count_or_refuse(p, Progress{}, every);
    const Counted one = count_or_refuse(p, Progress{}, little);
    // Planned again now, with the speeds the counts measured: as they were planned.
    EXPECT_EQ(all.threads, plan_count(p, p.a, p.b, this_machine(every)).threads);
    EXPECT_EQ(one.threads, plan_count(p, p.a, p.b, this_machine(little)).threads)
        << "on four threads the recurrence needs about 17 MiB, on one 4.5";
    // Four threads are asked for, but a machine with fewer processors gives only those it has.
    EXPECT_EQ(all.threads, std::min(4u, cpus_available())) << "the recurrence on every thread";
    // Fewer threads may change the time and the memory, never the count.
    EXPECT_EQ(one.count, all.count);
}

// A method measured slower here has its plans' seconds scaled, and may lose
// its place to another; a plan says when its time is not measured here.
TEST(Planner, MeasuredSpeedsScaleThePlans) {
    const BoardParameters tall{1000, 0, 1, 1, 999, 100000};
    // Looks the method up among the candidates instead of taking the planner's choice, so that its
    // seconds can be followed even when another method would win. If it is not offered, an empty
    // plan comes back.
    const auto tall_plan = [&](const Machine& machine) {
        for (const Plan& plan : candidate_plans(tall, 1, 1, machine)) {
            if (plan.method == Method::tall_recurrence) return plan;
        }
        return Plan{};
    };
    Machine slower = test_machine;
    // Both arrays are indexed by the method's number. The slowness is a factor on the time, and
    // the flag beside it says that the factor was measured here.
    slower.speeds.slowness[static_cast<std::size_t>(Method::tall_recurrence)] = 2;
    slower.speeds.measured[static_cast<std::size_t>(Method::tall_recurrence)] = true;
    const Plan reference = tall_plan(test_machine);
    const Plan measured = tall_plan(slower);
    // Only the method's part doubles, not the decimal text's. With 10 s of counting and 1 s of
    // text, 11 s become 21 s, a factor of 1.91. The lower bound therefore holds as long as the
    // text takes less than a tenth of the time.
    EXPECT_GT(measured.seconds, 1.9 * reference.seconds);
    EXPECT_LT(measured.seconds, 2 * reference.seconds) << "the decimal text is not the method's";
    Machine much_slower = slower;
    much_slower.speeds.slowness[static_cast<std::size_t>(Method::tall_recurrence)] = 1000;
    // At a thousand times its time the method must lose to another, so the factor has to reach the
    // choice and not only the seconds shown.
    EXPECT_NE(plan_count(tall, 1, 1, much_slower).method, Method::tall_recurrence);

    const BoardParameters long_count{1000, 0, 1, 1, 999, 1000000};
    const std::string note = "; the time by the reference machine's speeds, not measured here";
    EXPECT_TRUE(plan_summary(long_count, test_machine).ends_with(note));
    // Only the flag is set and the slowness is left alone: having been measured is enough to drop
    // the note, whatever the result was.
    Machine measured_tall = test_machine;
    measured_tall.speeds.measured[static_cast<std::size_t>(Method::tall_recurrence)] = true;
    EXPECT_FALSE(plan_summary(long_count, measured_tall).ends_with(note));
    EXPECT_FALSE(plan_summary({20, 0, 1, 1, 19, 30}, test_machine).ends_with(note))
        << "a count of under a second measures nothing";

    // Measured here: about the reference machine's speed, and in this_machine() from then on.
    const Method sweep[] = {Method::sweep};
    // The result is kept for the whole process, so later calls of this_machine() see it too. Plans
    // on test_machine carry their own speeds and do not change.
    measure_speeds(sweep);
    const MethodSpeeds here = this_machine().speeds;
    EXPECT_TRUE(here.measured[static_cast<std::size_t>(Method::sweep)]);
    // The bounds leave a factor of 16 either way from the reference machine.
    EXPECT_GE(here.slowness[static_cast<std::size_t>(Method::sweep)], 1.0 / 16);
    EXPECT_LE(here.slowness[static_cast<std::size_t>(Method::sweep)], 16.0);
}

// A plain query costs nothing, whatever its board.
TEST(Planner, PlainQueriesAreNeverEstimated) {
    // One thread, one byte and one second: any plan that estimated real work would go past this
    // and be refused.
    const Machine tiny{1, {1, 1}};
    // The target is column n of an even row, one past the last column that the boards above take
    // in even rows. The size of the board must not matter, since nothing has to be counted.
    const BoardParameters zero{2147483647, 0, 1, 1, 2147483647, 30000};
    const Plan plan = plan_count(zero, zero.a, zero.b, tiny);
    EXPECT_EQ(refusal(plan, tiny.capacity), "");
}

}  // namespace
}  // namespace brickpaths
