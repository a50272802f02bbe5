// The built program end to end: input bytes in; standard output, standard
// error and the exit status out.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/backward_count.hpp"
#include "support/plain_recursion.hpp"
#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

using testing::Conversation;
using testing::Outcome;
using testing::repeat;
using testing::run_program;
using namespace std::string_literals;

// Serves expected counts of small boards only: std::to_string takes built-in numbers, so the
// recursion's result must fit one. Larger counts below come as GMP values, from two_times_three_to
// or backward_count.
std::string count_text(const BoardParameters& p) {
    return std::to_string(testing::plain_recursion_f(p, p.a, p.b));
}

// Closed form for a board of 2 columns: 100001 - 1 = 100000 rows between start and target give 2 *
// 3^(100000 / 2 - 1) = 2 * 3^49999, hence the 49999 passed below.
std::string two_times_three_to(unsigned long power) {
    mpz_class value;
    mpz_ui_pow_ui(value.get_mpz_t(), 3, power);
    // The product is a GMP expression, not yet a number; it has to become an mpz_class before
    // get_str can be called on it.
    return mpz_class(2 * value).get_str();
}

struct ProgramCase {
    const char* why;
    // A std::string rather than a C string, so that a case can carry a NUL byte; the literal
    // holding one needs the s suffix, or it would be cut there.
    std::string input;
    std::string out;
    std::string err;  // the whole of standard error; empty when none is expected
};

// A query is six numbers in the order n, m, a, b, c, d, and 20 answers are due whatever the input
// holds. Where reading stops, the numbers not yet replaced keep their values from the query
// before, and that mixture answers all the queries left. With "5 99999999999 1 1 3 5" after q4, n
// is already 5, m is clamped, and a to d are still 1 1 2 2, so the 19 answers left are those of 5
// 0 1 1 2 2.
TEST(Program, AnswersAsTheReadingRulesSay) {
    const std::string q4 = "3 0 1 1 2 2\n";  // counts 4
    // Answers have no separator, so an expected output is the counts joined: "10178" is 1, then 0,
    // then 178.
    const ProgramCase cases[] = {
        {"empty input: every query is f(0, 0) on a board of 0", "", repeat("0", 20),
         "brickpaths: the input ended after 0 of the 120 numbers\n"},
        {"one query, then the end: the values are held for all 20", q4, repeat("4", 20),
         "brickpaths: the input ended after 6 of the 120 numbers\n"},
        {"twenty whole queries, any white space, signs and leading zeros",
         repeat("+3\t-0\r\n+0001 0001\v00002\f+2 ", 20), repeat("4", 20), ""},
        {"m plays no part", repeat("3 -123456 1 1 2 2\n", 20), repeat("4", 20), ""},
        {"counts are written back to back", "3 0 1 1 1 1 3 0 1 1 3 2 5 0 1 1 3 5 " + repeat(q4, 17),
         "10178" + repeat("4", 17), ""},
        {"input ends inside query 2: new n, m, a with the old b, c, d", q4 + "5 9 2",
         "4" + repeat(count_text({5, 9, 2, 1, 2, 2}), 19),
         "brickpaths: the input ended after 9 of the 120 numbers\n"},
        {"a letter as b: b becomes 0 and nothing more is read", q4 + "3 0 1 y 2 2" + repeat(q4, 18),
         "4" + repeat("11", 19), "brickpaths: number 4 of query 2 is not an integer: \"y\"\n"},
        {"a number past int32 as m: m is clamped and nothing more is read",
         q4 + "5 99999999999 1 1 3 5" + repeat(q4, 18),
         "4" + repeat(count_text({5, 0, 1, 1, 2, 2}), 19),
         "brickpaths: number 2 of query 2 lies outside the 32-bit range: \"99999999999\"\n"},
        {"a number below int32 as a: a becomes INT32_MIN", "3 0 -99999999999 1 2 2",
         repeat("0", 20),
         "brickpaths: number 3 of query 1 lies outside the 32-bit range: \"-99999999999\"\n"},
        {"NUL and non-ASCII bytes are not integers", "3 0 1 1 2 2 7 \0\xFF"s,
         "4" + repeat(count_text({7, 0, 1, 1, 2, 2}), 19),
         "brickpaths: number 2 of query 2 is not an integer: \"\\x00\\xFF\"\n"},
        {"a repeated query is answered as first counted, whatever its m; one that differs in "
         "any other number is counted anew",
         q4 + "3 7 1 1 2 2 3 0 1 1 2 3 3 0 2 1 2 2 4 0 1 1 2 2 3 0 1 0 2 2 3 0 1 1 1 2 " +
             repeat(q4, 13),
         "44" + count_text({3, 0, 1, 1, 2, 3}) + count_text({3, 0, 2, 1, 2, 2}) +
             count_text({4, 0, 1, 1, 2, 2}) + count_text({3, 0, 1, 0, 2, 2}) +
             count_text({3, 0, 1, 1, 1, 2}) + repeat("4", 13),
         ""},
        {"from row -2 the only path runs through the corner into row 0, which the start "
         "moved into row 2 leaves out",
         "3 0 1 -2 2 0 " + repeat(q4, 19), count_text({3, 0, 1, -2, 2, 0}) + repeat("4", 19), ""},
        {"input after the 120th number is ignored", repeat(q4, 20) + "garbage 1 2 3",
         repeat("4", 20), ""},
        {"10^5 rows between start and target", "2 0 1 1 1 100001 " + repeat("3 0 1 1 1 1 ", 19),
         two_times_three_to(49999) + repeat("1", 19), ""},
        {"a row of 10^6 cells", "1000000 0 1 1 999999 2 " + repeat("3 0 1 1 1 1 ", 19),
         "1999998" + repeat("1", 19), ""},
        {"a count of hundreds of digits", "40 0 1 1 20 400 " + repeat("3 0 1 1 1 1 ", 19),
         testing::backward_count({40, 0, 1, 1, 20, 400}).get_str() + repeat("1", 19), ""},
        {"the extremes of 32 bits",
         "2147483647 0 2147483647 -2 2147483647 -1 3 0 1 2147483647 3 2147483647 "
         "3 0 1 -2147483648 1 -2147483647 " +
             repeat(q4, 17),
         "111" + repeat("4", 17), ""},
    };
    for (const ProgramCase& c : cases) {
        const Outcome got = run_program(c.input);
        EXPECT_EQ(got.out, c.out) << c.why;
        EXPECT_EQ(got.err, c.err) << c.why;
        // Input that ends early or holds a bad number is reported on standard error, yet it is no
        // failure of the run: the status stays 0 in every case here.
        EXPECT_EQ(got.exit_status, 0) << c.why;
    }
}

TEST(Program, ExampleFileGivesTheIndependentCounts) {
    std::ifstream file(BRICKPATHS_EXAMPLE);
    ASSERT_TRUE(file) << BRICKPATHS_EXAMPLE;
    std::stringstream text;
    text << file.rdbuf();
    std::string expected;
    BoardParameters p;
    // The bound is tested before the read, so nothing past the 20th query is taken. A file with
    // fewer than 20 whole queries ends the loop early and leaves the expected text short of the
    // program's 20 answers, which fails the test.
    for (int query = 0; query < 20 && text >> p.n >> p.m >> p.a >> p.b >> p.c >> p.d; ++query) {
        expected += testing::backward_count(p).get_str();
    }
    text.clear();
    text.seekg(0);
    const Outcome got = run_program(text.str());
    EXPECT_EQ(got.out, expected);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.exit_status, 0);
}

// Each answer must be out before the program waits for the next query.
TEST(Program, AnswersEachQueryBeforeReadingTheNext) {
    Conversation program;
    for (int query = 1; query <= 20; ++query) {
        const bool odd = query % 2 != 0;
        // Neighbouring queries have different counts, 4 and 2, so an answer left over from the
        // query before would show.
        program.send(odd ? "3 0 1 1 2 2\n" : "3 0 1 1 1 2\n");
        // Both counts are one digit, so one byte is the whole answer.
        EXPECT_EQ(program.receive(1), odd ? "4" : "2") << "query " << query;
    }
    const Outcome end = program.finish();
    // All 20 answers were received in the loop, so anything still to come would be surplus output.
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.exit_status, 0);
}

}  // namespace
}  // namespace brickpaths
