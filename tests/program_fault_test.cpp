// The built program when its streams misbehave or its input is hostile: it
// ends as the reading rules say, in bounded memory, with the right exit
// status, a clear line on standard error, and no answer it had lost.
#include <string>

#include <gtest/gtest.h>

#include "program_runner.hpp"

namespace brickpaths {
namespace {

using testing::OutputTo;
using testing::Outcome;
using testing::repeat;
using testing::run_program;

const std::string twenty_queries = repeat("3 0 1 1 2 2\n", 20);  // each counts 4

// Peak memory with nothing to count, plus room for the reader's buffer; the
// inputs below are tens of megabytes, so holding them would show.
constexpr long bounded_rss_kib = 16 * 1024;

TEST(ProgramFaults, ClosedStandardInputIsAReadFailure) {
    const Outcome got = run_program("", {.close_input = true});
    EXPECT_EQ(got.out, repeat("0", 20));
    EXPECT_EQ(got.err, "brickpaths: cannot read standard input: Bad file descriptor\n");
    EXPECT_EQ(got.exit_status, 1);
}

TEST(ProgramFaults, UnwritableStandardOutputIsNotSuccess) {
    struct Case {
        OutputTo output;
        const char* error;
    };
    const Case cases[] = {
        {OutputTo::dev_full, "No space left on device"},
        {OutputTo::closed, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        const Outcome got = run_program(twenty_queries, {.output = c.output});
        EXPECT_EQ(got.err, std::string("brickpaths: cannot write standard output: ") + c.error + "\n");
        EXPECT_EQ(got.exit_status, 1) << c.error;
    }
}

// Counts of about 24,000 digits each (2 * 3^49999) fill the pipe long before
// the end, so the reader is gone while the program still has answers to write.
TEST(ProgramFaults, ReaderThatLeavesAfterOneByte) {
    const Outcome got =
        run_program(repeat("2 0 1 1 1 100001 ", 20), {.output = OutputTo::one_byte_pipe});
    EXPECT_EQ(got.out, "7");
    EXPECT_EQ(got.err, "brickpaths: cannot write standard output: Broken pipe\n");
    EXPECT_EQ(got.exit_status, 1);
}

// Rows of 2^31 - 1 cells, and too many of them (30,000) for the polynomial
// middle, leave only the sweep, whose row 1 alone would take 16 GiB: two rows
// of 64-bit counts are more than these machines have (24 GiB), so the query
// is refused before anything is allocated, and the answer before it stands.
TEST(ProgramFaults, QueryTooBigForMemoryIsRefused) {
    const Outcome got = run_program("3 0 1 1 2 2 2147483647 0 1 1 2147483646 30000 " +
                                    repeat("3 0 1 1 1 1 ", 18));
    EXPECT_EQ(got.out, "4");
    EXPECT_EQ(got.err, "brickpaths: query 2 needs more memory than there is\n");
    EXPECT_EQ(got.exit_status, 1);
}

TEST(ProgramFaults, HugeInputsAreReadInBoundedMemory) {
    struct Case {
        const char* what;
        std::string input;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"64 MiB of white space before the numbers",
         std::string(std::size_t{64} << 20, ' ') + repeat("\n\t ", 1 << 20) + twenty_queries,
         repeat("4", 20), ""},
        {"64 MiB of white space and then nothing", std::string(std::size_t{64} << 20, '\n'),
         repeat("0", 20), "brickpaths: the input ended after 0 of the 120 numbers\n"},
        {"a number of ten million digits",
         "3 0 1 1 2 2 5 " + std::string(10'000'000, '7') + " 1 1 1 1",
         repeat("4", 20),
         "brickpaths: number 2 of query 2 lies outside the 32-bit range: \"77777777777777777777...\"\n"},
        {"ten million leading zeros are still a number",
         "3 0 1 1 2 " + std::string(10'000'000, '0') + "2" + repeat(" 3 0 1 1 2 2", 19),
         repeat("4", 20), ""},
        {"a megabyte of NUL bytes in place of a number",
         "3 0 1 1 2 2 3 0 1 1 1 " + std::string(1 << 20, '\0'),
         "4" + repeat("0", 19),
         "brickpaths: number 6 of query 2 is not an integer: "
         "\"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
         "\\x00\\x00\\x00...\"\n"},
        {"bytes past ASCII in place of a number", "3 0 1 1 2 2 \xE2\x82\xAC 1 1 1 1 1",
         "4" + repeat("0", 19), "brickpaths: number 1 of query 2 is not an integer: \"\\xE2\\x82\\xAC\"\n"},
    };
    for (const Case& c : cases) {
        const Outcome got = run_program(c.input);
        EXPECT_EQ(got.out, c.out) << c.what;
        EXPECT_EQ(got.err, c.err) << c.what;
        EXPECT_EQ(got.exit_status, 0) << c.what;
        if (!testing::program_is_wrapped()) {
            EXPECT_LT(got.max_rss_kib, bounded_rss_kib) << c.what;
        }
    }
}

}  // namespace
}  // namespace brickpaths
