// The built program when its streams misbehave or its input is hostile: it
// ends as the reading rules say, in bounded memory, with the right exit
// status, a clear line on standard error, and no answer it had lost.
#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "machine/thread_count.hpp"
#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

using testing::Outcome;
using testing::OutputTo;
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
        EXPECT_EQ(got.err,
                  std::string("brickpaths: cannot write standard output: ") + c.error + "\n");
        EXPECT_EQ(got.exit_status, 1) << c.error;
    }
}

// Counts of about 24,000 digits each (2 * 3^49999) fill the pipe long before
// the end, so the reader is gone while the program still has answers to write.
TEST(ProgramFaults, ReaderThatLeavesAfterOneByte) {
    struct Case {
        bool sigpipe_ignored;
        bool sigpipe_blocked;
        const char* err;
        int exit_status;
        const char* why;
    };
    const Case cases[] = {
        {false, false, "", 128 + SIGPIPE, "ended quietly by SIGPIPE, as the standard tools end"},
        {true, false, "brickpaths: cannot write standard output: Broken pipe\n", 1,
         "a caller that ignores SIGPIPE hears of the write error"},
        {false, true, "brickpaths: cannot write standard output: Broken pipe\n", 1,
         "a caller that blocks SIGPIPE hears of the write error, as from the standard tools"},
    };
    for (const Case& c : cases) {
        const Outcome got =
            run_program(repeat("2 0 1 1 1 100001 ", 20), {.output = OutputTo::one_byte_pipe,
                                                          .sigpipe_ignored = c.sigpipe_ignored,
                                                          .sigpipe_blocked = c.sigpipe_blocked});
        EXPECT_EQ(got.out, "7") << c.why;
        EXPECT_EQ(got.err, c.err) << c.why;
        EXPECT_EQ(got.exit_status, c.exit_status) << c.why;
    }
}

// The reader leaves after the first answer, while the second query, a
// count of about a minute on one thread, is under way: the count stops
// within about a second of it, and the run ends as a reader that left ends
// it, quietly by SIGPIPE (or with the write error, where SIGPIPE is
// ignored), never counting on for nobody.
TEST(ProgramFaults, ReaderThatLeavesDuringACount) {
    // Under Valgrind the transforms run some 250 times slower: the count's
    // set-up alone, before its line's timer starts, takes minutes.
    if (testing::program_is_wrapped()) GTEST_SKIP() << "a wrapper's pace is not the program's";
    for (const bool sigpipe_ignored : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome got = run_program("3 0 1 1 2 2 10000 0 1 1 9999 300000",
                                        {.output = OutputTo::one_byte_pipe,
                                         .arguments = {"--queries", "2", "-j", "1"},
                                         .sigpipe_ignored = sigpipe_ignored});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(got.out, "4");
        EXPECT_EQ(got.err,
                  sigpipe_ignored ? "brickpaths: cannot write standard output: Broken pipe\n" : "");
        EXPECT_EQ(got.exit_status, sigpipe_ignored ? 1 : 128 + SIGPIPE);
        EXPECT_LT(took, std::chrono::seconds(10)) << "the count went on for nobody";
    }
}

// From row -2^31 to row 2^31 - 1 on a board of 2^31 - 1 columns: a count of
// billions of digits, surely not 0, beyond every method's reach on any
// machine (in memory or in time), so the query is refused before any
// counting; the answer before it stands and nothing more is read.
TEST(ProgramFaults, QueryBeyondCapacityIsRefused) {
    const Outcome got =
        run_program("3 0 1 1 2 2 2147483647 0 1 -2147483648 2147483646 2147483647 " +
                    repeat("3 0 1 1 1 1 ", 18));
    EXPECT_EQ(got.out, "4");
    const std::string prefix = "brickpaths: query 2 refused: counting it would ";
    EXPECT_EQ(got.err.substr(0, prefix.size()), prefix) << got.err;
    EXPECT_TRUE(got.err.ends_with("\n") && std::count(got.err.begin(), got.err.end(), '\n') == 1)
        << got.err;
    EXPECT_EQ(got.exit_status, 1);
}

// Under a lowered address-space limit the program counts what fits and
// refuses what does not, cleanly: the answers before it written, one line
// naming the query, exit 1; never an abort, wherever the allocation fails
// (the planner's estimate, the sweep's rows, or inside GMP). A memory limit
// cannot be laid on a program under a sanitizer or Valgrind, which reserve
// vast address space of their own.
TEST(ProgramFaults, LoweredMemoryLimitRefusesCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
#endif
    if (testing::program_is_wrapped()) GTEST_SKIP() << "the wrapper's memory is its own";
    struct Case {
        std::size_t mib;
        const char* query;
        bool fits;
        const char* why;
    };
    const Case cases[] = {
        {60, "1000 0 1 1 999 1000", true, "the wide board, 924 digits"},
        {60, "300 0 1 1 299 2000", true,
         "a tall board: the recurrence modulo primes or the residue sweep, threads past the limit "
         "not started"},
        {60, "1000 0 1 1 999 20000", true, "the recurrence modulo primes, 11,000 digits"},
        {60, "20 0 1 1 19 30", true, "a small one: the sweep"},
        {60, "2000000000 0 1 1 1999999999 300", true, "the polynomial middle"},
        {60, "2000000000 0 1000000000 1 1000001000 1000", true, "far from both walls"},
        {60, "30 0 1 1 29 100000", true, "a narrow board of 10^5 rows, 52,000 digits"},
        {60, "2 0 1 1 1 400000000", false, "a count of 100 million digits, by any method"},
        {256, "10 0 1 1 9 1000000", true, "a narrow board of 10^6 rows, 500,000 digits"},
        {256, "2 0 1 1 1 400000000", false, "a count of 100 million digits, by any method"},
        {256, "10000 0 1 1 9999 10000", true, "the wide board, 9,258 digits"},
        // Every method's estimate covers its peak as the limit counts it
        // (threads' stacks, the decimal text): too little for all of them is
        // a refusal before counting, never a failure halfway.
        {48, "10 0 1 1 1 10000000", false, "6 million digits: no method fits"},
        {64, "10 0 1 1 1 10000000", false, "6 million digits: no method fits"},
    };
    for (const Case& test : cases) {
        const std::string tail = repeat("3 0 1 1 2 2 ", 19);
        const Outcome got = run_program(std::string(test.query) + " " + tail,
                                        {.address_space_bytes = test.mib << 20});
        const std::string what = std::to_string(test.mib) + " MiB, " + test.query + ": " + test.why;
        if (test.fits) {
            EXPECT_TRUE(got.out.ends_with(repeat("4", 19))) << what;
            EXPECT_GT(got.out.size(), 19u) << what;
            EXPECT_EQ(got.err, "") << what;
            EXPECT_EQ(got.exit_status, 0) << what;
        } else {
            EXPECT_TRUE(got.out.empty()) << what << ": " << got.out.size() << " bytes written";
            const bool refused =
                got.err.starts_with("brickpaths: query 1 refused: counting it would ");
            EXPECT_TRUE(refused) << what << ": " << got.err;
            EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << what;
            EXPECT_EQ(got.exit_status, 1) << what;
        }
    }
    // Asking for more memory than the limit leaves the limit in force.
    const Outcome asked = run_program(
        "2 0 1 1 1 400000000 " + repeat("3 0 1 1 2 2 ", 19),
        {.address_space_bytes = std::size_t{60} << 20, .arguments = {"--max-memory", "1024G"}});
    EXPECT_TRUE(std::regex_search(
        asked.err, std::regex(R"(, more than the [1-5]?\d MiB this process may use[,;\n])")))
        << asked.err;
    EXPECT_EQ(asked.exit_status, 1);
}

// A count of minutes (a tall board, n = 3000 with 3x10^6 rows; seconds at best on a
// machine of many cores), third in a file read at once: the two answers
// before it are out before it starts, so a run stopped during it (here by
// SIGTERM, as by timeout, Ctrl-C or a CPU limit) has written them.
TEST(ProgramFaults, AnswersBeforeALongCountSurviveItsEnd) {
    const std::string input =
        "1 0 1 1 1 1 1 0 1 1 1 1 3000 0 1 1 2999 3000000 " + repeat("3 0 1 1 2 2 ", 17);
    testing::Conversation program(input);
    const std::string first = program.receive(2, 30000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Outcome end = program.end_with(SIGTERM);
    EXPECT_EQ(first + end.out, "11");
    EXPECT_EQ(end.exit_status, 128 + SIGTERM);
}

// A reader that has gone is noticed before the next count: the second
// query, beyond any machine, would be refused if it were planned at all.
TEST(ProgramFaults, WriteErrorIsNoticedBeforeTheNextCount) {
    const Outcome got =
        run_program("3 0 1 1 2 2 2147483647 0 1 -2147483648 2147483646 2147483647 " +
                        repeat("3 0 1 1 2 2 ", 18),
                    {.output = OutputTo::dev_full});
    EXPECT_EQ(got.err, "brickpaths: cannot write standard output: No space left on device\n");
    EXPECT_EQ(got.exit_status, 1);
}

// Nothing large lives on the stack, and under a stack limit smaller than a
// helper thread's the run moves to a thread of that size: GMP's stack
// temporaries in a count of 51,000 digits and its decimal text fit.
TEST(ProgramFaults, SmallStackServesSmallAndLargeCounts) {
    if (testing::program_is_wrapped()) GTEST_SKIP() << "the wrapper needs a stack of its own";
    const Outcome tiny =
        run_program(repeat("3 0 1 1 2 2 ", 19) + "10 0 1 1 9 40", {.stack_bytes = 65536});
    EXPECT_EQ(tiny.out, repeat("4", 19) + "163452509586890766666262");
    EXPECT_EQ(tiny.err, "");
    EXPECT_EQ(tiny.exit_status, 0);
    const std::string large =
        "10 0 1 1 1 100000 100000 0 1 1 50000 3000 " + repeat("3 0 1 1 2 2 ", 18);
    const Outcome small_stack = run_program(large, {.stack_bytes = 65536});
    const Outcome any_stack = run_program(large);
    EXPECT_EQ(small_stack.exit_status, 0) << small_stack.err;
    EXPECT_EQ(small_stack.out, any_stack.out);
    EXPECT_GT(small_stack.out.size(), 51000u + 18);
}

// A thread setting the program cannot use as it stands is named on standard
// error with what is used instead; the answers and the exit status are
// those of any run.
TEST(ProgramFaults, ThreadSettingNotUsedAsItStandsIsNamed) {
    const unsigned cpus = [] {
        ::unsetenv("BRICKPATHS_THREADS");
        return available_threads();
    }();
    const std::string threads = std::to_string(cpus) + (cpus == 1 ? " thread" : " threads");
    const std::string not_positive =
        " is not a positive integer: using " + threads + ", one a CPU this process may run on\n";
    struct Case {
        const char* value;
        std::string err;
    };
    const Case cases[] = {
        {"abc", "brickpaths: BRICKPATHS_THREADS=\"abc\"" + not_positive},
        {"0", "brickpaths: BRICKPATHS_THREADS=\"0\"" + not_positive},
        {"-1", "brickpaths: BRICKPATHS_THREADS=\"-1\"" + not_positive},
        {"2x", "brickpaths: BRICKPATHS_THREADS=\"2x\"" + not_positive},
        {"", "brickpaths: BRICKPATHS_THREADS=\"\"" + not_positive},
        {"100000", "brickpaths: BRICKPATHS_THREADS=\"100000\" is more than the " +
                       std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") +
                       " this process may run on: using " + threads + "\n"},
        {"1", ""},
    };
    for (const Case& c : cases) {
        const Outcome got = run_program(repeat("3 0 1 1 2 2 ", 19) + "20 0 1 1 19 30",
                                        {.environment = {{"BRICKPATHS_THREADS", c.value}}});
        EXPECT_EQ(got.err, c.err) << c.value;
        EXPECT_TRUE(got.out.starts_with(repeat("4", 19)) && got.out.size() > 19) << c.value;
        EXPECT_EQ(got.exit_status, 0) << c.value;
    }
}

// A count expected to take more than a few seconds on any number of cores
// (the narrowest board of 1.2x10^8 rows, whose powering runs on one) shows its
// progress while standard error is a terminal, and wipes it when done; a
// quick one writes nothing there.
TEST(Terminal, LongCountShowsProgressThenWipesIt) {
    const Outcome slow = run_program("2 0 1 1 1 120000000 " + repeat("3 0 1 1 1 1 ", 19),
                                     {.error_to_terminal = true});
    EXPECT_EQ(slow.out.size(), 28627276u + 19) << "digits of 2 3^(6x10^7 - 1), then nineteen 1s";
    // Each rewrite: carriage return, the line, and a clear to its end.
    const std::regex line(
        R"(brickpaths: query 1: \d{1,3}%, \d+ (s|min|h)(, about \d+ (s|min|h) left)?\x1b\[K)");
    int lines = 0;
    bool estimated = false;
    std::size_t start = slow.err.find('\r');
    EXPECT_EQ(start, 0u) << slow.err;
    while (start != std::string::npos) {
        const std::size_t next = slow.err.find('\r', start + 1);
        const std::string text = slow.err.substr(start + 1, next - start - 1);
        start = next;
        if (text == "\033[K") break;  // the wipe
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        estimated = estimated || text.find(" left") != std::string::npos;
        ++lines;
    }
    EXPECT_GT(lines, 0) << slow.err;
    EXPECT_TRUE(estimated) << "some line estimates the time left: " << slow.err;
    EXPECT_EQ(start, std::string::npos) << "the wipe comes last: " << slow.err;
    EXPECT_TRUE(slow.err.ends_with("\r\033[K")) << slow.err;
    EXPECT_EQ(slow.exit_status, 0);

    const Outcome quick = run_program(repeat("3 0 1 1 2 2 ", 20), {.error_to_terminal = true});
    EXPECT_EQ(quick.out, repeat("4", 20));
    EXPECT_EQ(quick.err, "");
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
         "3 0 1 1 2 2 5 " + std::string(10'000'000, '7') + " 1 1 1 1", repeat("4", 20),
         "brickpaths: number 2 of query 2 lies outside the 32-bit range: "
         "\"77777777777777777777...\"\n"},
        {"ten million leading zeros are still a number",
         "3 0 1 1 2 " + std::string(10'000'000, '0') + "2" + repeat(" 3 0 1 1 2 2", 19),
         repeat("4", 20), ""},
        {"a megabyte of NUL bytes in place of a number",
         "3 0 1 1 2 2 3 0 1 1 1 " + std::string(1 << 20, '\0'), "4" + repeat("0", 19),
         "brickpaths: number 6 of query 2 is not an integer: "
         "\"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
         "\\x00\\x00\\x00...\"\n"},
        {"bytes past ASCII in place of a number", "3 0 1 1 2 2 \xE2\x82\xAC 1 1 1 1 1",
         "4" + repeat("0", 19),
         "brickpaths: number 1 of query 2 is not an integer: \"\\xE2\\x82\\xAC\"\n"},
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
