/*
 * Moves bytes through file descriptors, retrying interrupted calls and polling where a descriptor
 * is not ready. FdInput and FdOutput each keep the first error as text, and a non-empty error_
 * turns later calls into no-ops. Output gathers in pending_ until append() runs out of room or
 * flush() is called, and both go through write_all(). The SIGPIPE state recorded at start-up
 * decides later whether a lost reader ends the process by signal or by a report.
 */
#include "app/fd_io.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace brickpaths {

namespace {

// Waits until fd is ready after EAGAIN; false if even that fails.
bool wait_for(int fd, short events) {
    pollfd ready{fd, events, 0};
    int result = 0;
    do {
        result = ::poll(&ready, 1, -1);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool is_retry(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

std::size_t FdInput::read(std::span<char> buffer) {
    if (!error_.empty()) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        // Saved before wait_for() runs, since poll may overwrite errno; if the wait fails, this
        // first error is the one reported.
        const int error = errno;
        if (is_retry(error) && (error == EINTR || wait_for(fd_, POLLIN))) continue;
        error_ = std::strerror(error);
        return 0;
    }
}

void FdOutput::append(std::string_view text) {
    if (!error_.empty()) return;
    // Strictly less, so pending_ stays below its reserved 65536 bytes: with 65000 pending, 535
    // more are buffered, while 536 cause a flush and a direct write.
    if (pending_.size() + text.size() < capacity) {
        pending_ += text;
        return;
    }
    // Past the buffer: what is pending, then the text itself, not a copy of it.
    if (flush()) write_all(text);
}

// Gives up on EAGAIN instead of polling, and leaves pending_ and error_ untouched, so a flush()
// afterwards would write the same bytes again.
void FdOutput::write_pending_now() noexcept {
    if (!error_.empty()) return;
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t put = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

bool FdOutput::flush() {
    write_all(pending_);
    // Cleared after a failure too: the unwritten rest is dropped, and error_ keeps write_all()
    // from sending anything later.
    pending_.clear();
    return error_.empty();
}

void FdOutput::write_all(std::string_view text) {
    std::size_t done = 0;
    while (error_.empty() && done < text.size()) {
        const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        // A write that returns 0 sets no errno, so EIO stands in for it; the loop then ends with
        // an error instead of spinning.
        const int error = put == 0 ? EIO : errno;
        if (is_retry(error) && (error == EINTR || wait_for(fd_, POLLOUT))) continue;
        error_ = std::strerror(error);
        reader_left_ = error == EPIPE;
    }
}

namespace {

// Whether SIGPIPE's action was its default, and the signal not blocked,
// when the program started: a caller that blocks or ignores it wants the
// write error instead.
std::atomic<bool> sigpipe_was_default{false};

}  // namespace

void ignore_sigpipe_for_now() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    sigset_t blocked;
    sigemptyset(&blocked);
    if (::sigaction(SIGPIPE, &ignore, &before) == 0 &&
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0) {
        // Stays false if either call above failed, and a lost reader is then reported as an
        // ordinary write error.
        sigpipe_was_default.store(before.sa_handler == SIG_DFL &&
                                  sigismember(&blocked, SIGPIPE) == 0);
    }
}

namespace {

// Ends the process by SIGPIPE under its default action.
void end_by_sigpipe() {
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    ::sigaction(SIGPIPE, &original, nullptr);
    // Unblocked only after the default action is back, because a blocked signal would stay pending
    // and raise() would return.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
}

}  // namespace

int report_output_failure(const FdOutput& output, int error_fd) {
    if (output.reader_left() && sigpipe_was_default.load()) end_by_sigpipe();
    report(error_fd, {"cannot write standard output: ", output.error()});
    return 1;
}

void report(int fd, std::initializer_list<std::string_view> parts) {
    // One writev, no allocation: a report may be all that a run out of
    // memory can still make.
    constexpr std::size_t most = 8;
    iovec pieces[most + 2];
    std::size_t count = 0;
    const std::string_view head = "brickpaths: ";
    pieces[count++] = {const_cast<char*>(head.data()), head.size()};
    for (const std::string_view part : parts) {
        // Parts past the eighth are dropped, which keeps the last slot free for the line break.
        if (count == most + 1) break;
        pieces[count++] = {const_cast<char*>(part.data()), part.size()};
    }
    static constexpr char end[] = "\n";
    pieces[count++] = {const_cast<char*>(end), 1};
    std::size_t at = 0;
    while (at < count) {
        const ssize_t put = ::writev(fd, pieces + at, static_cast<int>(count - at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        // Steps over the pieces written whole, empty ones included, then trims the one cut short.
        // For "failed", 15 of 19 bytes written pass the 12-byte head and leave the last 3 letters
        // and the line break.
        auto done = static_cast<std::size_t>(put);
        while (at < count && done >= pieces[at].iov_len) done -= pieces[at++].iov_len;
        if (at < count) {
            pieces[at].iov_base = static_cast<char*>(pieces[at].iov_base) + done;
            pieces[at].iov_len -= done;
        }
    }
}

void report(int fd, std::string_view message) { report(fd, {message}); }

}  // namespace brickpaths
