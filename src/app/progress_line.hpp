// The line on standard error that tells how far a long count has got: drawn
// on a timer from the count's last report, the time spent and the plan's
// estimate, and wiped when the count ends or a signal ends the program.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "machine/progress.hpp"
#include "machine/worker_threads.hpp"

namespace brickpaths {

// Wipes a progress line shown on a terminal, if one is, for a run about to
// end without the line's own ending: async-signal-safe, allocates nothing.
// Time, Memory: O(1). Status: through the out-of-memory end of the program
//         (FailingAllocation.EveryOneEndsTheRunCleanly).
void wipe_progress_line_now() noexcept;

// What --progress and --no-progress ask for.
enum class ProgressShown {
    on_terminal,  // neither: the line while standard error is a terminal
    always,       // --progress
    never,        // --no-progress
};

// How the line is written.
enum class ProgressStyle {
    none,     // not at all
    redrawn,  // in place on a terminal, at most five times a second
    lines,    // a line of its own once a second, for a file or a pipe
};

// The style for `shown` on fd: whether fd is a terminal is asked here, once
// for a run.
// Time, Memory: O(1). Status: ProgressLine.ForcedOnOrOff and
//         Terminal.LongCountShowsProgressThenWipesIt.
ProgressStyle progress_style(ProgressShown shown, int fd);

// The seconds a count still needs: from the fraction last reported (below 0
// while none has come), the seconds spent since the count began and the
// plan's estimate of the whole. Before any report, the estimate less the
// time spent; after one, the pace so far (the time spent over the fraction,
// growing while no new report comes) and the estimate, weighed by how much
// is done, as the fraction and as the time spent against the estimate say
// (the less of the two): the estimate leads while little is, the pace as
// more is (the pace alone where there is no estimate). Nothing
// when nothing is known (no report and the estimate passed).
// @param fraction          at most 1; 1 leaves nothing.
// @param seconds_spent     >= 0.
// @param expected_seconds  >= 0; 0 when there is no estimate.
// Time, Memory: O(1). Status: ProgressText.TimeLeftWeighsThePaceAndTheEstimate.
std::optional<double> seconds_left(double fraction, double seconds_spent, double expected_seconds);

// What the line shows at `spent` seconds: how much is done and the seconds
// left. The count's last report said `fraction` (below 0: none yet) at
// `reported_at` seconds and that its next would say `until` (at least
// `fraction`; 1 before any report). The whole's length is judged at the
// report as seconds_left judges it; between reports the fraction moves on
// toward `until` at the pace that length gives, up to four fifths of the
// step and then ever more slowly (the rest of the step shrinking as one
// over the time it has taken), so that a long step neither freezes the
// line nor passes its end. The time left is the rest at the slower of that
// length and the pace so far.
// Time, Memory: O(1). Status: ProgressText.LongStepsMoveOnByTheClock.
struct ProgressNow {
    double fraction;  // below 0: nothing to show
    std::optional<double> left;
};
ProgressNow progress_now(double fraction, double until, double reported_at, double spent,
                         double expected_seconds);

// The progress line of a count, without the terminal's control bytes:
// "brickpaths: query 3: 37%, 12 s, about 20 s left", without its last part
// when the time left is not known, and for a count taken up from an earlier
// run "brickpaths: query 3: 47% (30% before), 12 s, about 20 s left". Times
// are whole seconds below 100 s, whole minutes below 100 min, then whole
// hours.
// @param fraction       how much is done, clamped to [0, 1].
// @param seconds_spent  time since the count began, >= 0.
// @param left           seconds_left's figure, if any.
// @param before         how much an earlier run had done, 0 for none.
// Time, Memory: O(1).
// Status: ProgressText.ShowsFractionTimeSpentAndTimeLeft; on a terminal,
//         ProgressLine.RedrawnOnATimerAndWipedBySignals.
std::string progress_text(std::int64_t query, double fraction, double seconds_spent,
                          std::optional<double> left, double before = 0);

// The line of one count. Its progress() goes to the count: the count's
// expect() starts a timer thread that draws the line, from one second after
// the start of a count expected to take more than two (from two seconds for
// any other that runs that long), redrawn five times a second on a
// terminal, written once a second as lines elsewhere. A count taken up from
// an earlier run (Progress::resume_from) is judged by what is left: its pace
// and the plan's estimate for the rest alone. While a line is on a
// terminal, SIGINT and SIGTERM (where they would end the program anyway)
// wipe it and then end the program by the same signal. The destructor stops
// the timer and wipes the line.
// Time: a wake-up and a write of one line five times a second (once a
//       second as lines). Memory: the timer thread's stack (1 MiB).
// Status: ProgressLine.RedrawnOnATimerAndWipedBySignals (a pty, SIGINT and
//         SIGTERM), ProgressLine.ForcedOnOrOff (a pipe; off on a pty);
//         the reader that leaves (ProgramFaults.ReaderThatLeavesDuringACount);
//         the timer thread under ThreadSanitizer (make tsan).
class ProgressLine {
public:
    // With a `reader_fd` that is a pipe or a socket (the program's standard
    // output), the timer also watches it, five times a second, for a reader
    // that has gone, and then cancels the count: a count of a second or more
    // for nobody ends within about a second of its reader.
    //
    // `before_count`, where given, is called as a count planned at
    // flush_before_counts_from_seconds or more starts (the answers before it
    // written out, say): false cancels the count before it begins.
    ProgressLine(int fd, std::int64_t query, ProgressStyle style, int reader_fd = -1,
                 std::function<bool()> before_count = nullptr);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    const Progress& progress() const { return progress_; }

private:
    using Clock = std::chrono::steady_clock;

    void start(double expected_seconds);
    void run();
    void draw();
    bool reader_left() const;
    void write_text(const std::string& text) const;

    const int fd_;
    const std::int64_t query_;
    const ProgressStyle style_;
    const int reader_fd_;  // a pipe or socket to watch, or -1
    std::function<bool()> before_count_;
    Clock::time_point start_;
    double expected_seconds_ = 0;
    std::atomic<double> fraction_{-1};
    std::atomic<double> until_{1};
    std::atomic<double> reported_at_{0};
    std::atomic<double> before_{0};  // done by an earlier run
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;  // by the timer thread, read once it is joined
    double shown_ = -1;   // the fraction last drawn, by the timer thread
    bool wipe_on_signal_ = false;
    std::unique_ptr<BackgroundTask> timer_;
    Progress progress_;
};

}  // namespace brickpaths
