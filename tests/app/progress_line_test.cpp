// The progress line: its text and its estimate of the time left as tables,
// and the line itself end to end, on a pty and in a file, with the signals
// that end the program while it shows.
#include "app/progress_line.hpp"

#include <algorithm>
#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

using testing::Outcome;
using testing::repeat;
using testing::run_program;

TEST(ProgressText, ShowsFractionTimeSpentAndTimeLeft) {
    struct Case {
        double fraction;
        double seconds;
        std::optional<double> left;
        const char* text;
    };
    const Case cases[] = {
        {0.0, 0.2, std::nullopt, "brickpaths: query 3: 0%, 0 s"},
        {0.0, 1.2, 4.4, "brickpaths: query 3: 0%, 1 s, about 4 s left"},
        {0.375, 12, 20, "brickpaths: query 3: 37%, 12 s, about 20 s left"},
        {0.5, 99.4, 99.4, "brickpaths: query 3: 50%, 99 s, about 99 s left"},
        {0.5, 100, 100, "brickpaths: query 3: 50%, 2 min, about 2 min left"},
        {0.01, 60, 5940, "brickpaths: query 3: 1%, 60 s, about 99 min left"},
        {0.001, 60, 59940, "brickpaths: query 3: 0%, 60 s, about 17 h left"},
        {1.0, 30, 0, "brickpaths: query 3: 100%, 30 s, about 0 s left"},
        {1.5, 30, 0, "brickpaths: query 3: 100%, 30 s, about 0 s left"},
        {-0.5, 30, std::nullopt, "brickpaths: query 3: 0%, 30 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_text(3, c.fraction, c.seconds, c.left), c.text)
            << c.fraction << " " << c.seconds;
    }
    // A count taken up from an earlier run says how much that run had done.
    EXPECT_EQ(progress_text(3, 0.47, 12, 20.0, 0.305),
              "brickpaths: query 3: 47% (30% before), 12 s, about 20 s left");
    EXPECT_EQ(progress_text(3, 0.9, 1, std::nullopt, 0.9),
              "brickpaths: query 3: 90% (90% before), 1 s");
}

// The time left from the last report, the time spent and the plan's
// estimate. The pace alone says 54 minutes for a count of 3.5 s whose first
// report is its cheapest step; the estimate alone cannot see a count that is
// slower than planned.
TEST(ProgressText, TimeLeftWeighsThePaceAndTheEstimate) {
    struct Case {
        double fraction;
        double spent;
        double expected;
        double least, most;  // the time left lies within
        const char* why;
    };
    const Case cases[] = {
        {-1, 0.5, 10, 9.5, 9.5, "before any report: the estimate less the time spent"},
        {0, 3, 10, 7, 7, "a report of nothing done says no more"},
        {1, 5, 30, 0, 0, "all done"},
        {0.5, 10, 20, 10, 10, "pace and estimate agree"},
        {0.0001, 0.3, 3.1, 2.6, 3.0, "a first tiny report: the estimate leads, not 50 minutes"},
        {0.0003, 53, 400, 300, 450, "53 s for 0.03%: not 52 hours"},
        {0.9, 90, 10, 9, 11, "far slower than planned: the pace leads once most is done"},
        {0.5, 50, 0, 50, 50, "no estimate: the pace alone"},
    };
    for (const Case& c : cases) {
        const std::optional<double> left = seconds_left(c.fraction, c.spent, c.expected);
        ASSERT_TRUE(left.has_value()) << c.why;
        EXPECT_GE(*left, c.least - 1e-9) << c.why;
        EXPECT_LE(*left, c.most + 1e-9) << c.why;
    }
    EXPECT_FALSE(seconds_left(-1, 12, 10).has_value()) << "the estimate passed, no report: unknown";
    EXPECT_FALSE(seconds_left(-1, 1, 0).has_value()) << "no estimate, no report";
    // Between reports the pace slows as the time spent grows: the time left
    // does not count down to nothing while the count stands still.
    EXPECT_GT(*seconds_left(0.25, 10, 5.7), *seconds_left(0.25, 1, 5.7));
}

// Between a count's reports the line moves on by the clock toward the step's
// end, at the pace the plan and the count so far give, and never reaches it
// while the step goes on; its time left follows. Squaring after squaring,
// the whole-row recurrence's last step is half its time.
TEST(ProgressText, LongStepsMoveOnByTheClock) {
    struct Case {
        double fraction, until, reported_at, spent, expected;
        double shown_least, shown_most, left_least, left_most;
        const char* why;
    };
    const Case cases[] = {
        {-1, 1, 0, 4, 10, 0.4, 0.4, 6, 6, "no report yet: the plan's clock"},
        {0.5, 1, 10, 15, 20, 0.75, 0.75, 5, 5, "half a long last step gone, on plan"},
        {0.5, 1, 10, 19, 20, 0.9, 0.93, 1, 2, "near its end: slower, short of it"},
        {0.5, 1, 10, 40, 20, 0.96, 0.99, 0.5, 2, "three times overdue: still moving, time left"},
        {0.5, 1, 15, 25, 20, 0.8, 0.86, 3.5, 7, "a count slower than planned: its pace leads"},
        {0.25, 0.25, 5, 8, 20, 0.25, 0.25, 12, 25, "a plain report holds until the next"},
        {0.17, 1, 1.5, 3, 23, 0.2, 0.3, 10, 21, "an early first report of a cheap step"},
    };
    for (const Case& c : cases) {
        const ProgressNow now =
            progress_now(c.fraction, c.until, c.reported_at, c.spent, c.expected);
        EXPECT_GE(now.fraction, c.shown_least - 1e-9) << c.why;
        EXPECT_LE(now.fraction, c.shown_most + 1e-9) << c.why;
        ASSERT_TRUE(now.left.has_value()) << c.why;
        EXPECT_GE(*now.left, c.left_least - 1e-9) << c.why << ": " << *now.left;
        EXPECT_LE(*now.left, c.left_most + 1e-9) << c.why << ": " << *now.left;
    }
    // Every second of a long step moves the line.
    double before = 0.5;
    for (double spent = 11; spent < 200; spent += 1) {
        const double shown = progress_now(0.5, 1, 10, spent, 20).fraction;
        EXPECT_GT(shown, before) << spent;
        EXPECT_LT(shown, 1) << spent;
        before = shown;
    }
    EXPECT_FALSE(progress_now(-1, 1, 0, 3, 0).left.has_value()) << "no plan, no report";
}

// The texts of a terminal's rewrites, between carriage returns, each
// followed by its clear to the end of the line ("\033[K"), which is cut off;
// a lone clear is a wipe.
std::vector<std::string> rewrites(const std::string& err) {
    std::vector<std::string> texts;
    for (std::size_t start = err.find('\r'); start != std::string::npos;) {
        const std::size_t next = err.find('\r', start + 1);
        std::string text =
            err.substr(start + 1, next == std::string::npos ? next : next - start - 1);
        if (text.ends_with("\033[K")) text.resize(text.size() - 3);
        texts.push_back(text);
        start = next;
    }
    return texts;
}

const std::string minutes_of_counting = "3000 0 1 1 2999 3000000 " + repeat("3 0 1 1 1 1 ", 19);

const std::regex line_pattern(
    R"(brickpaths: query 1: (\d{1,3})%, (\d+) (s|min|h)(, about \d+ (s|min|h) left)?)");

// A count of minutes (a tall board on two threads, n = 3000 with 3x10^6
// rows), ended by a signal once its line has said 3 s: the line appears by
// 2 s with the plan's estimate, is redrawn as the seconds pass although the
// count reports rarely, and the signal wipes it before the program ends by
// that same signal.
TEST(ProgressLine, RedrawnOnATimerAndWipedBySignals) {
    for (const int signal : {SIGINT, SIGTERM}) {
        const Outcome got = run_program(minutes_of_counting,
                                        {.error_to_terminal = true,
                                         .signal = signal,
                                         .signal_after = ", 3 s",
                                         .arguments = {"--threads", testing::threads_at_most(2)}});
        const std::string what = "signal " + std::to_string(signal) + ": ";
        EXPECT_EQ(got.exit_status, 128 + signal) << what << got.err;
        EXPECT_EQ(got.out, "") << what;
        const std::vector<std::string> texts = rewrites(got.err);
        ASSERT_GE(texts.size(), 3u) << what << got.err;
        EXPECT_EQ(got.err.find('\r'), 0u) << what << "nothing before the line: " << got.err;
        EXPECT_EQ(texts.back(), "") << what << "the wipe comes last: " << got.err;
        std::vector<int> seconds;
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(texts[i], parts, line_pattern)) << what << texts[i];
            ASSERT_EQ(parts[3], "s") << what << texts[i];
            seconds.push_back(std::stoi(parts[2]));
        }
        EXPECT_LE(seconds.front(), 2)
            << what << "first drawn by 2 s, by its own clock: " << texts.front();
        EXPECT_NE(texts.front().find(" left"), std::string::npos)
            << what << "the plan's estimate before any report: " << texts.front();
        EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end())) << what << got.err;
        EXPECT_GE(seconds.back(), seconds.front() + 1)
            << what << "redrawn as time passes: " << got.err;
        // At most five a second: no more rewrites than five for each second
        // the line itself has counted, and one.
        EXPECT_LE(texts.size() - 1,
                  5u * static_cast<unsigned>(seconds.back() - seconds.front() + 1) + 1)
            << what << got.err;
    }
}

// --progress writes the line where it is not a terminal, once a second and
// each on its own line, with no control bytes; --no-progress keeps even a
// terminal clear; a quick count shows nothing either way.
TEST(ProgressLine, ForcedOnOrOff) {
    const Outcome file = run_program(
        minutes_of_counting, {.signal = SIGTERM,
                              .signal_after = ", 3 s",
                              .arguments = {"--progress", "-j", testing::threads_at_most(2)}});
    EXPECT_EQ(file.exit_status, 128 + SIGTERM) << file.err;
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = file.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string text = file.err.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(text, line_pattern)) << text;
        ++lines;
    }
    EXPECT_GE(lines, 2u) << file.err;
    EXPECT_TRUE(file.err.ends_with("\n")) << file.err;

    const std::string ten_million_rows = "10 0 1 1 9 10000000 " + repeat("3 0 1 1 1 1 ", 19);
    const Outcome quiet =
        run_program(ten_million_rows, {.error_to_terminal = true, .arguments = {"--no-progress"}});
    EXPECT_EQ(quiet.out.size(), 5107673u + 19);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.exit_status, 0);

    const Outcome quick = run_program(repeat("20 0 1 1 19 30 ", 20), {.arguments = {"--progress"}});
    EXPECT_EQ(quick.err, "");
    EXPECT_EQ(quick.exit_status, 0);
}

}  // namespace
}  // namespace brickpaths
