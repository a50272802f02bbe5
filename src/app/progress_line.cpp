#include "app/progress_line.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <new>
#include <system_error>

#include "machine/cut_offs.hpp"

namespace brickpaths {

namespace {

using namespace std::chrono_literals;

constexpr char wipe[] = "\r\033[K";

// The terminal whose line a signal must wipe, or -1: read by the handler, so
// a lock-free atomic, the one kind of shared state a handler may touch.
std::atomic<int> line_to_wipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Wipes the line, then ends the program by the same signal: SA_RESETHAND has
// put back the default action, which the raised signal takes once this
// handler returns. Only async-signal-safe calls.
void wipe_then_end(int signal) {
    const int fd = line_to_wipe.exchange(-1);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(fd, wipe, sizeof wipe - 1);
    }
    ::raise(signal);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM};

}  // namespace

void wipe_progress_line_now() noexcept {
    const int fd = line_to_wipe.exchange(-1);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t ignored = ::write(fd, wipe, sizeof wipe - 1);
    }
}

namespace {

// The handlers, for the signals whose action is the default one (a signal
// the program's caller ignores stays ignored; one handled stays so);
// returns whether any was set.
bool set_wiping_handlers(int fd) {
    line_to_wipe.store(fd);
    bool set = false;
    for (const int signal : ending_signals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction wiping {};
        wiping.sa_handler = wipe_then_end;
        sigemptyset(&wiping.sa_mask);
        wiping.sa_flags = static_cast<int>(SA_RESETHAND);
        set = ::sigaction(signal, &wiping, nullptr) == 0 || set;
    }
    return set;
}

// Puts the default actions back where the handlers were set; a signal that
// arrives in between finds nothing to wipe.
void clear_wiping_handlers() {
    line_to_wipe.store(-1);
    for (const int signal : ending_signals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != wipe_then_end)
            continue;
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(signal, &standard, nullptr);
    }
}

// "12 s", "7 min", "3 h": whole units, the coarser one past 100 of the finer.
std::string duration_text(double seconds) {
    const auto whole = static_cast<long long>(std::max(seconds, 0.0) + 0.5);
    if (whole < 100) return std::to_string(whole) + " s";
    if (whole < 100 * 60) return std::to_string((whole + 30) / 60) + " min";
    return std::to_string((whole + 1800) / 3600) + " h";
}

}  // namespace

ProgressStyle progress_style(ProgressShown shown, int fd) {
    if (shown == ProgressShown::never) return ProgressStyle::none;
    if (::isatty(fd) == 1) return ProgressStyle::redrawn;
    return shown == ProgressShown::always ? ProgressStyle::lines : ProgressStyle::none;
}

std::optional<double> seconds_left(double fraction, double seconds_spent, double expected_seconds) {
    if (fraction >= 1) return 0.0;
    if (fraction <= 0) {
        if (expected_seconds > seconds_spent) return expected_seconds - seconds_spent;
        return std::nullopt;
    }
    // Both wholes in log space: the pace's error at a small fraction is a
    // factor, often of hundreds (a count's first steps are its cheapest or
    // its dearest), the estimate's a small one.
    constexpr double least = 1e-3;
    const double by_pace = std::max(seconds_spent, least) / fraction;
    const double by_plan = std::max({expected_seconds, seconds_spent, least});
    // The pace counts for more as more is done, but no more than the time
    // spent says is done by the estimate: a count's first report that comes
    // early is of a cheap first step more often than of a fast count.
    const double known =
        expected_seconds > 0 ? std::min(fraction, seconds_spent / expected_seconds) : 1.0;
    const double weight = expected_seconds > 0 ? known * known / (known * known + 0.03) : 1.0;
    const double whole = std::exp(weight * std::log(by_pace) + (1 - weight) * std::log(by_plan));
    return std::max(whole - seconds_spent, 0.0);
}

ProgressNow progress_now(double fraction, double until, double reported_at, double spent,
                         double expected_seconds) {
    if (fraction < 0) {  // before any report: one step to the end, from the start
        if (expected_seconds <= 0) return {-1, seconds_left(-1, spent, expected_seconds)};
        fraction = 0;
        until = 1;
        reported_at = 0;
    }
    fraction = std::min(fraction, 1.0);
    until = std::clamp(until, fraction, 1.0);
    // The whole as judged at the report, when the pace was last known.
    const std::optional<double> left_then = seconds_left(fraction, reported_at, expected_seconds);
    if (!left_then) return {fraction, std::nullopt};
    const double whole = reported_at + *left_then;
    const double step = (until - fraction) * whole;
    double shown = fraction;
    if (step > 0) {
        const double into = std::max(0.0, spent - reported_at) / step;
        const double of_step = into <= 0.8 ? into : 1 - 0.16 / into;
        shown = fraction + (until - fraction) * of_step;
    }
    if (shown <= 0) return {0, std::max(whole - spent, 0.0)};
    return {shown, (1 - shown) * std::max(whole, spent / shown)};
}

std::string progress_text(std::int64_t query, double fraction, double seconds_spent,
                          std::optional<double> left, double before) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    std::string text = "brickpaths: query " + std::to_string(query) + ": " +
                       std::to_string(static_cast<int>(fraction * 100)) + "%";
    if (before > 0) {
        text += " (" + std::to_string(static_cast<int>(std::clamp(before, 0.0, 1.0) * 100)) +
                "% before)";
    }
    text += ", " + duration_text(seconds_spent);
    if (left) text += ", about " + duration_text(*left) + " left";
    return text;
}

namespace {

// fd, where it is a pipe or a socket (whose reader can go away); else -1.
int watchable(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return -1;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ? fd : -1;
}

}  // namespace

ProgressLine::ProgressLine(int fd, std::int64_t query, ProgressStyle style, int reader_fd,
                           std::function<bool()> before_count)
    : fd_(fd),
      query_(query),
      style_(style),
      reader_fd_(watchable(reader_fd)),
      before_count_(std::move(before_count)),
      start_(Clock::now()),
      progress_(style == ProgressStyle::none && reader_fd_ < 0 && !before_count_
                    ? Progress()
                    : Progress(
                          [this](double fraction) {
                              reported_at_.store(
                                  std::chrono::duration<double>(Clock::now() - start_).count());
                              fraction_.store(fraction);
                          },
                          [this](double seconds) { start(seconds); })) {
    progress_.listen_for_steps([this](double until) { until_.store(until); });
    progress_.listen_for_resume([this](double before) { before_.store(before); });
}

ProgressLine::~ProgressLine() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    timer_.reset();  // joins
    if (wipe_on_signal_) clear_wiping_handlers();
    if (drawn_ && style_ == ProgressStyle::redrawn) write_text(wipe);
}

void ProgressLine::start(double expected_seconds) {
    if (expected_seconds >= cut_offs::flush_before_counts_from_seconds && before_count_ &&
        !before_count_()) {
        progress_.cancel();
        return;
    }
    if (timer_ || expected_seconds < progress_timer_from_seconds) return;
    start_ = Clock::now();
    expected_seconds_ = expected_seconds;
    try {
        timer_ = std::make_unique<BackgroundTask>([this] { run(); });
    } catch (const std::bad_alloc&) {
    }
    // No thread to be had (a lowered limit): the count goes on unshown.
    if (timer_ && !timer_->started()) timer_.reset();
}

bool ProgressLine::reader_left() const {
    // Asked for nothing, poll says only what went wrong: a pipe whose reader
    // has closed it gives POLLERR, a socket POLLHUP.
    pollfd watched{reader_fd_, 0, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

void ProgressLine::run() {
    const bool drawing = style_ != ProgressStyle::none;
    const Clock::duration period = style_ == ProgressStyle::redrawn ? Clock::duration(200ms) : 1s;
    Clock::time_point next_draw = start_ + (expected_seconds_ > 2 ? 1s : 2s);
    Clock::time_point next_watch = start_ + 200ms;
    bool watching = reader_fd_ >= 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const Clock::time_point next = !drawing   ? next_watch
                                       : watching ? std::min(next_draw, next_watch)
                                                  : next_draw;
        if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
        const Clock::time_point now = Clock::now();
        if (watching && now >= next_watch) {
            next_watch += 200ms;
            if (reader_left()) {
                // Nobody wants the count: it stops, and the answer's write
                // ends the run as a reader that left ends it.
                progress_.cancel();
                watching = false;
                if (!drawing) return;
            }
        }
        if (drawing && now >= next_draw) {
            draw();
            next_draw += period;
        }
    }
}

void ProgressLine::draw() {
    if (style_ == ProgressStyle::redrawn && !drawn_) wipe_on_signal_ = set_wiping_handlers(fd_);
    drawn_ = true;
    const double spent = std::chrono::duration<double>(Clock::now() - start_).count();
    // What an earlier run did is not this run's pace: the line is judged on
    // the rest, and shows the whole.
    const double before = std::clamp(before_.load(), 0.0, 1.0);
    const double rest = std::max(1 - before, 1e-9);
    const auto of_rest = [&](double f) { return f < 0 ? f : std::max(0.0, (f - before) / rest); };
    const ProgressNow now = progress_now(of_rest(fraction_.load()), of_rest(until_.load()),
                                         reported_at_.load(), spent, expected_seconds_ * rest);
    // A report short of where the clock had moved the line holds it there:
    // it never goes back.
    shown_ = std::max(shown_, now.fraction);
    const double whole = shown_ < 0 ? (before > 0 ? before : -1) : before + rest * shown_;
    const std::string text = progress_text(query_, whole, spent, now.left, before);
    // Clearing to the end of the line removes what a longer line left.
    write_text(style_ == ProgressStyle::redrawn ? "\r" + text + "\033[K" : text + "\n");
}

void ProgressLine::write_text(const std::string& text) const {
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, text.data(), text.size());
}

}  // namespace brickpaths
