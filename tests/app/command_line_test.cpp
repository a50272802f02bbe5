// The program's arguments end to end: what each asks for, what reaches each
// stream, and the exit status.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/driver.hpp"
#include "machine/thread_count.hpp"
#include "support/backward_count.hpp"
#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

using testing::Outcome;
using testing::OutputTo;
using testing::repeat;
using testing::run_program;

// The compiler joins the adjacent literals with the two build macros, so both macros must expand
// to string literals. Every byte is compared, line breaks included. The string lives at namespace
// scope, which keeps the pointer that the first test's table takes with c_str() valid for as long
// as the tests run.
const std::string version_text =
    "brickpaths " BRICKPATHS_VERSION
    "\n"
    "Licence: MIT <https://opensource.org/license/mit>; see " BRICKPATHS_COPYRIGHT_FILE
    ".\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// `shown` is the argument as the program prints it, not as it was passed: for an argument holding
// a line break the caller gives the escaped form, a\x0Ab\x01 for a, line break, b, byte 1. The
// message names one argument, the first that the program does not take.
std::string misuse(const std::string& shown) {
    return "brickpaths: unexpected argument \"" + shown +
           "\": the queries come on standard input (see brickpaths --help)\n";
}

// What --help or --version says with another option.
std::string alone(const std::string& option, const std::string& other) {
    // The result does not depend on the order of the arguments: --help --lines and --lines --help
    // both expect --help as `option` and --lines as `other`. Options keep the spelling that was
    // typed, so -h with -j is reported as -h and -j.
    return "brickpaths: option " + option + " stands alone: \"" + other +
           "\" cannot be given with it (see brickpaths --help)\n";
}

// Each argument list runs against the same input, 20 copies of a query whose count is 4. A run
// without --queries reads 20 queries and writes the counts with nothing between them, hence a row
// of 20 fours. Standard output, standard error and the exit status are checked together, so that a
// rejected argument is also seen to write no answer.
TEST(CommandLine, EachArgumentListGetsItsAnswer) {
    // `err` is compared in full, so an empty string demands a silent standard error. `out` is also
    // compared in full unless it is one of the two markers, <usage> or <lines>, which the loop
    // below expands.
    struct Case {
        std::vector<std::string> arguments;
        const char* out;  // "" for none; "<usage>" for the usage text
        std::string err;
        int exit_status;
        const char* why;
    };
    // The --queries 22 case shows how a short input is answered: 22 queries want 22 * 6 = 132
    // numbers, the input holds 20 * 6 = 120, and the two queries past its end repeat the last
    // values, giving 22 fours, a note and status 0. Usage errors give status 2 and no output.
    const Case cases[] = {
        {{}, "44444444444444444444", "", 0, "no arguments: the queries on standard input"},
        {{"--help"}, "<usage>", "", 0, "the usage text, not waiting for input"},
        {{"-h"}, "<usage>", "", 0, "the short form"},
        {{"--version"},
         version_text.c_str(),
         "",
         0,
         "the name, the project's version and the licence"},
        {{"queries.txt"}, "", misuse("queries.txt"), 2, "a file name is not read"},
        {{"-"}, "", misuse("-"), 2, "nor is standard input by name"},
        {{"--"}, "", misuse("--"), 2, "nothing follows the options"},
        {{"--verbose"}, "", misuse("--verbose"), 2, "an unknown long option"},
        {{"-x"}, "", misuse("-x"), 2, "an unknown short option"},
        {{"--help", "--version"}, "", alone("--help", "--version"), 2, "one option at a time"},
        {{"--version", "x"}, "", misuse("x"), 2, "the first argument not taken is named"},
        {{"a\nb\x01"}, "", misuse("a\\x0Ab\\x01"), 2, "shown on one line"},
        {{""}, "", misuse(""), 2, "even an empty argument"},
        {{"--lines"},
         "4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n4\n",
         "",
         0,
         "each count on its own line"},
        {{"-l"}, "<lines>", "", 0, "the short form"},
        {{"--lin"}, "<lines>", "", 0, "a long option abbreviated while unambiguous"},
        {{"-l", "--lines"}, "<lines>", "", 0, "an option given twice"},
        {{"--lines", "x"}, "", misuse("x"), 2, "options, but still no file"},
        {{"--lines", "--"}, "", misuse("--"), 2, "nor an end of options"},
        {{"--lines=yes"}, "", misuse("--lines=yes"), 2, "an option that takes no value"},
        {{"--lines", "--help"}, "", alone("--help", "--lines"), 2, "help stands alone"},
        {{"--help", "--lines"}, "", alone("--help", "--lines"), 2, "either way round"},
        {{"-h", "-j", "2"}, "", alone("-h", "-j"), 2, "with an option that takes a value"},
        {{"-lh"}, "", misuse("-lh"), 2, "even in a bundle"},
        {{"-hl"}, "", misuse("-hl"), 2, "either way round"},
        {{"-l", "-xl"}, "", misuse("-xl"), 2, "an unknown letter names its own argument"},
        {{"--queries", "3"}, "444", "", 0, "fewer queries: the rest of the input is not read"},
        {{"--queries=all"}, "44444444444444444444", "", 0, "until the input ends, between queries"},
        {{"--queries", "22"},
         "4444444444444444444444",
         "brickpaths: the input ended after 120 of the 132 numbers\n",
         0,
         "more queries than the input holds: the rules of the default"},
        {{"--pr"}, "44444444444444444444", "", 0, "an abbreviation of one option alone"},
    };
    // The input is supplied even to runs that should not read it, so that a wrongly accepted
    // argument would show up as fours on standard output.
    for (const Case& c : cases) {
        const Outcome got = run_program(repeat("3 0 1 1 2 2 ", 20), {.arguments = c.arguments});
        // The copy into a std::string makes the comparisons with the markers below compare
        // characters; on the `const char*` member they would compare pointers.
        const std::string out = c.out;
        if (out == "<lines>") {
            EXPECT_EQ(got.out, repeat("4\n", 20)) << c.why;
        } else if (out == "<usage>") {
            // Just the first line is pinned here, so the usage text can be reworded without
            // touching this table; its needed parts and its line widths are checked in
            // UsageTextCoversStatusesAndEnvironment.
            EXPECT_TRUE(got.out.starts_with("Usage: brickpaths [OPTION...] < QUERIES\n")) << c.why;
        } else {
            EXPECT_EQ(got.out, out) << c.why;
        }
        EXPECT_EQ(got.err, c.err) << c.why;
        EXPECT_EQ(got.exit_status, c.exit_status) << c.why;
    }
}

// `option` is the long name even where the short one was typed: -j 0 is reported as a bad value
// for --threads. `value` is the text as given, which may be empty, as for --threads= with nothing
// after it.
std::string bad_value(const std::string& value, const std::string& option) {
    // The last branch serves as the default and holds the wording for --max-time. The message for
    // --queries is not among the three, so the cases for that option spell theirs out in full; a
    // new option with a value needs a branch here or the same treatment.
    const std::string wanted = option == "--threads" ? "a whole number of threads from 1 to 4096"
                               : option == "--max-memory"
                                   ? "a whole number of bytes, or of K, M or G (KiB, MiB, GiB)"
                                   : "a number of seconds, or of minutes, hours or days (90s, "
                                     "30m, 6h, 3d), or none";
    return "brickpaths: bad value \"" + value + "\" for " + option + ": " + wanted +
           " (see brickpaths --help)\n";
}

// The note on standard error for the last --threads (-j) among `arguments`
// where it asks for more threads than this process has CPUs; "" otherwise.
std::string threads_past_cpus_note(const std::vector<std::string>& arguments) {
    // Zero stands for no --threads at all: it is never above the number of CPUs, so such a list
    // yields no note. Each later match overwrites the value, which is how the last option wins.
    unsigned asked = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // `skip` is the length of the option as written. What follows it in the same word is the
        // value; with nothing left, the next argument is. So -j4096 with skip 2 gives 4096, and
        // -lj followed by 3, with skip 3, gives 3.
        const auto value_after = [&](std::size_t skip) {
            return word.size() > skip ? word.substr(skip)
                                      : (i + 1 < arguments.size() ? arguments[i + 1] : "");
        };
        // Four spellings are recognised: --threads=N, --threads N, -jN or -j N, and the bundle
        // -lj. Any other word is passed over, including a value such as 2 when the loop reaches it
        // as a word of its own. A case that uses another spelling, such as an abbreviated
        // --threads, needs a branch here if it may ask for more threads than there are CPUs.
        std::string value;
        if (word.starts_with("--threads="))
            value = word.substr(10);
        else if (word == "--threads")
            value = value_after(9);
        else if (word.starts_with("-j"))
            value = value_after(2);
        else if (word.starts_with("-lj"))
            value = value_after(3);
        else
            continue;
        // std::stoul throws where the text does not start with a number, so this helper may be
        // called only for lists whose thread counts are valid. Leading zeros are harmless, as the
        // base is ten: 0002 is 2.
        asked = static_cast<unsigned>(std::stoul(value));
    }
    // The number is read on the machine that runs the tests, which lets the same case expect a
    // note on a small machine and silence on a large one. Asking for exactly as many threads as
    // there are CPUs gives no note.
    const unsigned cpus = cpus_available();
    if (asked <= cpus) return "";
    // One suffix does for both nouns because both follow the same number: with one CPU the note
    // ends in "1 CPU this process may run on: using 1 thread". It says --threads even where -j was
    // typed.
    const std::string plural = cpus == 1 ? "" : "s";
    return "brickpaths: --threads " + std::to_string(asked) + " is more than the " +
           std::to_string(cpus) + " CPU" + plural + " this process may run on: using " +
           std::to_string(cpus) + " thread" + plural + "\n";
}

// --queries all reads until the input ends: an end between queries is the
// run's end, with nothing repeated; an end inside a query, or a bad token,
// is reported as ever and that query, answered from the values held, is the
// last. --plan reads as many.
TEST(CommandLine, QueriesUntilTheInputEnds) {
    // `out` is a regular expression for the whole output, while `err` is literal text. Most of the
    // expected outputs are digits and line breaks, which match themselves; the --plan case needs
    // patterns, since its lines hold estimates.
    struct Case {
        std::vector<std::string> arguments;
        std::string input, out, err;
        const char* why;
    };
    // In the case that ends inside a query, the 8 numbers are 6 for query 1 and 2 for query 2; the
    // other four of query 2 are those held from query 1, so it counts 4 again and the output is
    // 44. In the bad token case n becomes 0 and the count is 0. The --plan case offers three
    // queries to show that the third is left alone.
    const Case cases[] = {
        {{"--queries", "all"}, "", "", "", "no queries at all"},
        {{"--queries", "all"},
         repeat("3 0 1 1 2 2\n", 25) + "\n",
         repeat("4", 25),
         "",
         "25 of them"},
        {{"--queries", "all"},
         "3 0 1 1 2 2 3 0",
         "44",
         "brickpaths: the input ended inside query 2, after 8 numbers\n",
         "an end inside a query"},
        {{"--queries", "all", "--lines"},
         "3 0 1 1 2 2 x",
         "4\n0\n",
         "brickpaths: number 1 of query 2 is not an integer: \"x\"\n",
         "a bad token where a query starts: n takes the reader's 0"},
        {{"--plan", "--queries", "2"},
         "3 0 1 1 2 2 20 0 1 1 19 30 3 0 1 1 2 2",
         "query 1: sweep on 1 thread: .*\nquery 2: sweep on 1 thread: .*\n",
         "",
         "the plan reads as many"},
    };
    for (const Case& c : cases) {
        const Outcome got = run_program(c.input, {.arguments = c.arguments});
        // `why` is a `const char*`, so one operand next to it has to be a std::string for the + to
        // join text.
        const std::string what = c.why + std::string(": ") + testing::joined(c.arguments);
        // regex_match must consume the whole output, so a surplus answer fails. A dot does not
        // match a line break, which keeps each .* of the --plan pattern within its own line.
        EXPECT_TRUE(std::regex_match(got.out, std::regex(c.out))) << what << ": " << got.out;
        EXPECT_EQ(got.err, c.err) << what;
        // A short input or a bad token is noted on standard error but does not fail the run; the
        // status stays 0 in every case of this table.
        EXPECT_EQ(got.exit_status, 0) << what;
    }
}

// A value is taken whole or the run is a usage error: one line, exit 2,
// nothing read or written.
TEST(CommandLine, OptionValuesAreValidated) {
    // An empty `err` marks a list that must be accepted. Such a run may still write to standard
    // error, since the note about threads past the CPUs depends on the machine and is worked out
    // in the loop.
    struct Case {
        std::vector<std::string> arguments;
        std::string err;  // "" for a run that counts
        const char* why;
    };
    // Accepted values sit next to the nearest rejected ones: 4096 threads and 4097, 1G and 1GB, 3d
    // and 5w. The largest memory case is the first whole number of G that does not fit 64 bits:
    // 17179869184 is 2^34 and G is 2^30, together 2^64. A missing value is reported under the
    // spelling typed, -j, whereas a bad one is reported under --threads.
    const Case cases[] = {
        {{"--threads", "1"}, "", "the least"},
        {{"-j4096"}, "", "the most, its value in the same argument"},
        {{"--threads=0002"}, "", "leading zeros"},
        {{"-lj", "3"}, "", "bundled after another option, the value in the next argument"},
        {{"--max-memory", "1G"}, "", "a suffix"},
        {{"--max-memory=512m", "-j", "2"}, "", "either case, with the other"},
        {{"--max-memory", "123456789"}, "", "bytes"},
        {{"-j", "0"}, bad_value("0", "--threads"), "no threads at all"},
        {{"-j", "4097"}, bad_value("4097", "--threads"), "more than any machine is given"},
        {{"--threads", "-3"}, bad_value("-3", "--threads"), "a sign"},
        {{"--threads", "+3"}, bad_value("+3", "--threads"), "even a plus"},
        {{"--threads", "2.5"}, bad_value("2.5", "--threads"), "a fraction"},
        {{"--threads", " 2"}, bad_value(" 2", "--threads"), "white space"},
        {{"--threads="}, bad_value("", "--threads"), "an empty value"},
        {{"-j", "99999999999999999999999"},
         bad_value("99999999999999999999999", "--threads"),
         "past 64 bits"},
        {{"--max-memory", "0"}, bad_value("0", "--max-memory"), "no memory"},
        {{"--max-memory", "0K"}, bad_value("0K", "--max-memory"), "nor with a suffix"},
        {{"--max-memory", "12X"}, bad_value("12X", "--max-memory"), "an unknown suffix"},
        {{"--max-memory", "1GB"}, bad_value("1GB", "--max-memory"), "one letter only"},
        {{"--max-memory", "G"}, bad_value("G", "--max-memory"), "a suffix alone"},
        {{"--max-memory", "17179869184G"},
         bad_value("17179869184G", "--max-memory"),
         "2^64 bytes: past what a size holds"},
        {{"--max-memory=1.5G"}, bad_value("1.5G", "--max-memory"), "a fraction"},
        {{"--max-time", "90"}, "", "seconds without a unit"},
        {{"--max-time=90s", "-j", "2"}, "", "seconds"},
        {{"--max-time", "1.5h"}, "", "a fraction of an hour"},
        {{"--max-time", "3d"}, "", "days"},
        {{"--max-time", "none"}, "", "no limit"},
        {{"--max-time", "0"}, bad_value("0", "--max-time"), "no time at all"},
        {{"--max-time", "0.0m"}, bad_value("0.0m", "--max-time"), "nor with a unit"},
        {{"--max-time", "-5m"}, bad_value("-5m", "--max-time"), "a sign"},
        {{"--max-time", "1e3"}, bad_value("1e3", "--max-time"), "an exponent"},
        {{"--max-time", "inf"}, bad_value("inf", "--max-time"), "infinity by another name"},
        {{"--max-time", "5w"}, bad_value("5w", "--max-time"), "an unknown unit"},
        {{"--max-time", "5M"}, bad_value("5M", "--max-time"), "units in lower case only"},
        {{"--max-time", "1.h"}, bad_value("1.h", "--max-time"), "a point with no digits after it"},
        {{"--max-time", "h"}, bad_value("h", "--max-time"), "a unit alone"},
        {{"--max-time", "None"}, bad_value("None", "--max-time"), "none is a word of its own"},
        {{"--max"},
         "brickpaths: option --max is ambiguous: --max-memory, --max-time (see brickpaths "
         "--help)\n",
         "an abbreviation of both limits"},
        {{"-j"}, "brickpaths: option -j needs a value (see brickpaths --help)\n", "no value"},
        {{"-l", "--max-memory"},
         "brickpaths: option --max-memory needs a value (see brickpaths --help)\n",
         "nor here"},
        {{"-j", "2", "-j", "x"}, bad_value("x", "--threads"), "the last of two is checked too"},
        {{"--queries", "0"},
         "brickpaths: bad value \"0\" for --queries: a whole number of queries from 1, or all (see "
         "brickpaths --help)\n",
         "no queries at all"},
        {{"--queries=All"},
         "brickpaths: bad value \"All\" for --queries: a whole number of queries from 1, or all "
         "(see brickpaths --help)\n",
         "all is a word of its own"},
        {{"--p"},
         "brickpaths: option --p is ambiguous: --plan, --progress (see brickpaths --help)\n",
         "an abbreviation of two options"},
    };
    for (const Case& c : cases) {
        const Outcome got = run_program(repeat("3 0 1 1 2 2 ", 20), {.arguments = c.arguments});
        const std::string what = c.why + std::string(": ") + testing::joined(c.arguments);
        if (c.err.empty()) {
            // Of the accepted lists, the bundle -lj alone turns on --lines as well, so its counts
            // come one to a line; the others come run together. Reading the first argument is fine
            // because no list in this table is empty. A new accepted case with --lines in another
            // spelling must be added to this condition.
            EXPECT_EQ(got.out, c.arguments[0] == "-lj" ? repeat("4\n", 20) : repeat("4", 20))
                << what;
            // Threads past the CPUs are noted, as the variable's are.
            const std::string note = threads_past_cpus_note(c.arguments);
            EXPECT_EQ(got.err, note) << what;
            EXPECT_EQ(got.exit_status, 0) << what;
        } else {
            // The input held 20 good queries, so an empty output shows that the arguments are
            // checked before the first count is written.
            EXPECT_EQ(got.out, "") << what;
            EXPECT_EQ(got.err, c.err) << what;
            EXPECT_EQ(got.exit_status, 2) << what;
        }
    }
}

// --max-memory lowers the memory a count may use and never raises it past
// the process's own limit.
TEST(CommandLine, MaxMemoryLowersTheLimitOnly) {
    // The closed form on a square board of 10^4: a few dozen MiB at most.
    const std::string square = "10000 0 1 1 9999 10000 " + repeat("3 0 1 1 2 2 ", 19);
    // Nothing separates the counts, so the size is the 9258 digits of the large count plus one
    // digit for each of the 19 small ones. Checking the length avoids keeping the digits in the
    // test.
    const Outcome fits = run_program(square, {.arguments = {"--max-memory", "1G"}});
    EXPECT_EQ(fits.out.size(), 9258u + 19) << fits.err;
    EXPECT_EQ(fits.exit_status, 0);

    // The large query comes first and is refused, and the output is empty although 19 small
    // queries follow: a refusal ends the run instead of skipping to the next query.
    const Outcome refused = run_program(square, {.arguments = {"--max-memory", "1M"}});
    EXPECT_EQ(refused.out, "");
    // The message is checked at both ends, and the estimate in the middle is left out, so a change
    // to how memory is estimated does not break the test. The limit at the end is exact: 1M is
    // 2^20 bytes, shown as 1.0 MiB.
    EXPECT_TRUE(
        refused.err.starts_with("brickpaths: query 1 refused: counting it would need about "))
        << refused.err;
    EXPECT_TRUE(refused.err.ends_with(", more than the 1.0 MiB this process may use\n"))
        << refused.err;
    // Status 1 is for a run that started and could not finish; a bad option value gives 2.
    EXPECT_EQ(refused.exit_status, 1);

    // A count that needs next to nothing is not refused for overheads it
    // does not have (threads' stacks, the allocator's slack of large counts).
    const Outcome tiny =
        run_program(repeat("3 0 1 1 2 2 ", 20), {.arguments = {"--max-memory", "1M"}});
    EXPECT_EQ(tiny.out, repeat("4", 20)) << tiny.err;
    EXPECT_EQ(tiny.exit_status, 0);
}

// --max-time refuses a count planned past it, after the answers before it,
// and names itself.
TEST(CommandLine, MaxTimeRefusesCountsPlannedPastIt) {
    // The first query is cheap and the second is far past one second, so the run has something to
    // write before the refusal. --queries 2 matches the input exactly, which keeps a note about
    // missing numbers out of the standard error compared below.
    const Outcome refused =
        run_program("3 0 1 1 2 2  1000 0 1 1 999 3000000",
                    {.arguments = {"--queries", "2", "-j", "1", "--max-time", "1s"}});
    EXPECT_EQ(refused.out, "4");
    // The estimated time depends on the speed of the machine, so its figure is a pattern and its
    // unit may be seconds or minutes. The limit and the rounded digit count do not vary and are
    // matched as written.
    EXPECT_TRUE(std::regex_match(
        refused.err,
        std::regex(R"(brickpaths: query 2 refused: counting it would take about [\d.]+ (s|min), )"
                   R"(more than the 1 s that --max-time allows \(its count has about 1,600,000 )"
                   R"(digits\)\n)")))
        << refused.err;
    EXPECT_EQ(refused.exit_status, 1);
}

// The lines of a text that ends with a line break.
std::vector<std::string> lines_of(const std::string& text) {
    // Text after the last line break is dropped, so "a" without a break gives no line at all, and
    // "a", break, "b" gives just a. Callers that care must check the ending themselves, as the
    // plan test does with ends_with. Two breaks in a row give an empty line.
    std::vector<std::string> lines;
    // `end` is assigned in the condition and used again in the step, so the search resumes just
    // after the break that was found.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// --plan reads as a count does and writes one line a query, counting
// nothing: queries of hours and of more memory than any machine has are
// planned at once, refusals included, and the run exits 0.
TEST(CommandLine, PlanWritesALineForEachQuery) {
    // The plan shows the threads a count would really get. On a machine with one CPU a request for
    // two is cut to one, and the singular noun goes with it.
    const std::string two_threads = cpus_available() >= 2 ? "2 threads" : "1 thread";
    // Used where the query is 20 0 1 1 19 30. The memory figure may come in bytes, KiB or MiB, and
    // the time is pinned only by its bound of 0.1 s, so neither ties the test to one machine.
    const std::string sweep =
        R"(sweep on 1 thread: under 0\.1 s and [\d.,]+ (bytes|KiB|MiB); the count has about 21 digits)";
    const std::string one = "no counting needed: the count is 1";
    // `lines` may be shorter than the 20 lines of a plan: its last pattern then stands for all the
    // remaining ones, so it must hold at least one. `environment` holds the variables set for the
    // run, here BRICKPATHS_THREADS where a case needs it.
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, const char*>> environment;
        std::string input;
        std::vector<std::string> lines;  // patterns after "query Q: "; the last for the rest
        std::string err;
        const char* why;
    };
    // Query 3 takes days on one thread of any machine up to 16 times as fast
    // as the reference one: refused for time wherever the test runs.
    const Case cases[] = {
        {{"--plan", "-j", "1"},
         {},
         "20 0 1 1 19 30  3 0 1 3 1 1  200000 0 1 1 199999 120000000  1000 0 1 1 999 3000000 " +
             repeat("3 0 1 1 1 1 ", 16),
         {sweep, "no counting needed: the count is 0",
          R"(refused: counting it would take about [\d,]+ hours, more than the 1 day that --max-time allows \(its count has about 63,000,000 digits\))",
          R"(tall_recurrence on 1 thread: about [\d.]+ (s|min) and [\d.]+ MiB; the count has about 1,600,000 digits)",
          one},
         "",
         "each kind of line, nothing counted; a time past a second measured here"},
        {{"--plan", "-j", "1"},
         {},
         "2000 0 1 1 1999 4100",
         {R"(tall_recurrence on 1 thread: about 0\.\d s and [\d.]+ MiB; the count has about 3,\d00 digits; the time by the reference machine's speeds, not measured here)",
          "the same as query 1"},
         "brickpaths: the input ended after 6 of the 120 numbers\n",
         "a time under a second is not measured, and says so"},
        {{"--plan", "-j", "1", "--max-time", "none"},
         {},
         "200000 0 1 1 199999 120000000  1000 0 1 1 999 3000000",
         {R"(tall_recurrence on 1 thread: about [\d,]+ hours and .*)",
          R"(tall_recurrence on 1 thread: about [\d.]+ (s|min) and .*)", "the same as query 2"},
         "brickpaths: the input ended after 12 of the 120 numbers\n",
         "no limit of time: counts of weeks planned"},
        {{"--plan", "-j", "1", "--max-time", "2s"},
         {},
         "1000 0 1 1 999 3000000",
         {R"(refused: counting it would take about [\d.]+ (s|min), more than the 2 s that --max-time allows \(its count has about 1,600,000 digits\))"},
         "brickpaths: the input ended after 6 of the 120 numbers\n",
         "a limit of seconds, named in the refusal"},
        {{"--plan"},
         {},
         "20 0 1 1 19 30",
         {sweep, "the same as query 1"},
         "brickpaths: the input ended after 6 of the 120 numbers\n",
         "the reading rules hold, and the memo: a query asked again is not counted again"},
        {{"--plan", "-j", "1"},
         {},
         "20 0 1 1 19 30  30 0 1 1 29 30  20 7 1 1 19 30",
         {sweep, "sweep on 1 thread: .*", "the same as query 1"},
         "brickpaths: the input ended after 18 of the 120 numbers\n",
         "a query asked again with another m, which plays no part"},
        {{"--plan", "--lines"},
         {},
         "3 0 1 1 2 2",
         {"sweep on 1 thread: .*", "the same as query 1"},
         "brickpaths: the input ended after 6 of the 120 numbers\n",
         "lines change nothing"},
        {{"--plan", "--max-memory", "100K"},
         {},
         "10000 0 1 1 9999 10000",
         {"refused: counting it would need about .* of memory \\(its count has about [\\d,]+ "
          "digits\\), "
          "more than the 100 KiB this process may use.*"},
         "brickpaths: the input ended after 6 of the 120 numbers\n",
         "a refusal for memory, exit 0"},
        {{"--plan", "-j", "2"},
         {},
         repeat("1000 0 1 1 999 10000 ", 20),
         {"tall_recurrence on " + two_threads + ": .*", "the same as query 1"},
         threads_past_cpus_note({"-j", "2"}),
         "the threads asked for, on a machine of one CPU the one"},
        {{"--plan"},
         {{"BRICKPATHS_THREADS", "1"}},
         repeat("1000 0 1 1 999 10000 ", 20),
         {"tall_recurrence on 1 thread: .*", "the same as query 1"},
         "",
         "the variable's threads"},
        {{"--plan", "-j", "2"},
         {{"BRICKPATHS_THREADS", "1"}},
         repeat("1000 0 1 1 999 10000 ", 20),
         {"tall_recurrence on " + two_threads + ": .*", "the same as query 1"},
         threads_past_cpus_note({"-j", "2"}),
         "the option overrides the variable"},
        {{"--plan", "-j", "1"},
         {{"BRICKPATHS_THREADS", "many"}},
         repeat("1000 0 1 1 999 10000 ", 20),
         {"tall_recurrence on 1 thread: .*", "the same as query 1"},
         "",
         "and its note, as it is not used"},
    };
    for (const Case& c : cases) {
        const Outcome got =
            run_program(c.input, {.arguments = c.arguments, .environment = c.environment});
        const std::string what = c.why + std::string(": ") + testing::joined(c.arguments);
        const std::vector<std::string> lines = lines_of(got.out);
        // The count of lines is asserted first because the loop below goes over the lines that
        // came: a plan that stopped early would otherwise pass with its missing lines unnoticed.
        ASSERT_EQ(lines.size(), 20u) << what << ": " << got.out;
        EXPECT_TRUE(got.out.ends_with("\n")) << what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& pattern = c.lines[std::min(i, c.lines.size() - 1)];
            const std::string prefix = "query " + std::to_string(i + 1) + ": ";
            // The prefix is tested first, and the && matters: substr throws when its start lies
            // past the end of the string, which a line shorter than the prefix would cause.
            EXPECT_TRUE(lines[i].starts_with(prefix) &&
                        std::regex_match(lines[i].substr(prefix.size()), std::regex(pattern)))
                << what << ": " << lines[i];
        }
        EXPECT_EQ(got.err, c.err) << what;
        // A refusal inside a plan is a line of output like any other, so the status is 0 here,
        // whereas the same refusal in a counting run gives 1.
        EXPECT_EQ(got.exit_status, 0) << what;
    }
}

// More threads than the CPUs this process may run on are not given: the
// plan is that of the CPUs, the default.
TEST(CommandLine, ThreadsStopAtTheProcessCpus) {
    // The query is one planned with tall_recurrence, whose line varies with the number of threads;
    // a query planned as a sweep on 1 thread could not show whether the request was cut down.
    const std::string tall = repeat("1000 0 1 1 999 10000 ", 20);
    // Both runs get the same entry for BRICKPATHS_THREADS, which leaves the --threads option as
    // the one difference between them.
    const Outcome asked = run_program(tall, {.arguments = {"--plan", "--threads", "4096"},
                                             .environment = {{"BRICKPATHS_THREADS", nullptr}}});
    const Outcome own = run_program(
        tall, {.arguments = {"--plan"}, .environment = {{"BRICKPATHS_THREADS", nullptr}}});
    EXPECT_EQ(asked.out, own.out);
    // Equal outputs alone would prove little, as two failed runs could both be empty; this shows
    // that a plan was written.
    EXPECT_TRUE(asked.out.starts_with("query 1: tall_recurrence on ")) << asked.out;
    EXPECT_EQ(asked.err, threads_past_cpus_note({"--threads", "4096"})) << "and a note says so";
    EXPECT_EQ(asked.exit_status, 0);
}

// --lines changes only the line breaks: the reading rules, the report of a
// failed read, a refusal and the exit statuses stay those of the plain run.
TEST(CommandLine, LinesKeepTheReadingRules) {
    struct Case {
        std::string input;
        std::string out;
        std::string err;
        int exit_status;
        const char* why;
    };
    // In the bad token case query 2 and the 18 queries after it count from the same values, hence
    // 19 lines of 11. This differs from --queries all, where the query with the bad token is the
    // last. The refusal keeps the one answer before it, complete with its line break. The long
    // count is worked out by backward_count instead of being written here.
    const Case cases[] = {
        {"3 0 1 1 2 2", repeat("4\n", 20),
         "brickpaths: the input ended after 6 of the 120 numbers\n", 0,
         "the values held for all 20"},
        {"3 0 1 1 2 2 3 0 1 y", "4\n" + repeat("11\n", 19),
         "brickpaths: number 4 of query 2 is not an integer: \"y\"\n", 0,
         "a token that is not a number"},
        {"3 0 1 1 2 2 2147483647 0 1 -2147483648 2147483646 2147483647 " +
             repeat("3 0 1 1 1 1 ", 18),
         "4\n", "<refused>", 1, "a refusal: the answers before it, each on its line"},
        {"40 0 1 1 20 400 " + repeat("3 0 1 1 1 1 ", 19),
         testing::backward_count({40, 0, 1, 1, 20, 400}).get_str() + "\n" + repeat("1\n", 19), "",
         0, "a count of hundreds of digits is one line"},
    };
    for (const Case& c : cases) {
        const Outcome got = run_program(c.input, {.arguments = {"--lines"}});
        EXPECT_EQ(got.out, c.out) << c.why;
        // The marker stands for a message whose start alone is compared; the figures of the
        // refusal are not the subject of this test.
        if (c.err == "<refused>") {
            EXPECT_TRUE(got.err.starts_with("brickpaths: query 2 refused: ")) << got.err;
        } else {
            EXPECT_EQ(got.err, c.err) << c.why;
        }
        EXPECT_EQ(got.exit_status, c.exit_status) << c.why;
    }
}

// With --lines a caller can read one line per query: each answer and its
// line break are out before the program waits for the next query.
TEST(CommandLine, LinesAnswerEachQueryBeforeReadingTheNext) {
    // The input stays open during the exchange, so an answer cannot be owed to the program
    // reaching the end of its input and flushing its output on exit.
    testing::Conversation program({}, {"--lines"});
    for (int query = 1; query <= 20; ++query) {
        // Two queries with different counts, 4 and 2, take turns, so an answer left over from the
        // previous round would be noticed. Each reply is two bytes, the digit and its line break.
        program.send(query % 2 != 0 ? "3 0 1 1 2 2\n" : "3 0 1 1 1 2\n");
        EXPECT_EQ(program.receive(2), query % 2 != 0 ? "4\n" : "2\n") << "query " << query;
    }
    // After 20 queries nothing may remain: any output not yet received, such as an extra answer or
    // line break, would appear here.
    const Outcome end = program.finish();
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(end.exit_status, 0);
}

// The usage text names what a user needs: every exit status, the variable
// read, and the options; each line fits a terminal of 80 columns.
TEST(CommandLine, UsageTextCoversStatusesAndEnvironment) {
    const Outcome got = run_program("", {.arguments = {"--help"}});
    // The exit statuses are searched for with the line break and the spaces around them, so a 0, 1
    // or 2 elsewhere in the text does not count as describing a status.
    for (const char* part :
         {"Standard input:", "Standard output:", "\n  0  ", "\n  1  ", "\n  2  ",
          "BRICKPATHS_THREADS", "-h, --help", "--version", "-l, --lines", "-j, --threads N",
          "--max-memory SIZE", "--plan", "--progress", "--no-progress"}) {
        EXPECT_NE(got.out.find(part), std::string::npos) << part;
    }
    // Declared outside the loop because its final value is needed after it, for the check of the
    // last line break.
    std::size_t start = 0;
    for (std::size_t end; (end = got.out.find('\n', start)) != std::string::npos; start = end + 1) {
        // The length leaves out the line break, so a line may have at most 79 characters. A last
        // line without a break is not measured here, but the check after the loop rejects it.
        EXPECT_LT(end - start, 80u) << got.out.substr(start, end - start);
    }
    // When the loop ends, `start` is one past the last line break, which equals the size just when
    // no text follows that break. An empty text would pass too; the search for the parts above
    // rules that out.
    EXPECT_EQ(start, got.out.size()) << "ends with a line break";
}

// --help and --version must say when their text was lost.
TEST(CommandLine, UnwritableTextIsAFailure) {
    // Each option is tried with two outputs that fail in different ways: /dev/full accepts the
    // open but fails writes for lack of space, and a closed descriptor fails as a bad one. With
    // buffered output the error may not appear until the flush, so the program has to check that
    // as well before it chooses its exit status.
    for (const char* option : {"--help", "--version"}) {
        for (const auto& [output, error] :
             {std::pair{OutputTo::dev_full, "No space left on device"},
              std::pair{OutputTo::closed, "Bad file descriptor"}}) {
            const Outcome got = run_program("", {.output = output, .arguments = {option}});
            // The message ends with the system's own text for the error, so the two causes can be
            // told apart.
            EXPECT_EQ(got.err,
                      std::string("brickpaths: cannot write standard output: ") + error + "\n")
                << option;
            EXPECT_EQ(got.exit_status, 1) << option << " " << error;
        }
    }
}

}  // namespace
}  // namespace brickpaths
