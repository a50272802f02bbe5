// Whole reads and writes on file descriptors, retried across interruptions
// and non-blocking descriptors, with the failure kept for the report.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace brickpaths {

// Reads up to buffer.size() bytes; returns how many, 0 at the end of input or
// on failure (then error() says why).
class FdInput {
public:
    explicit FdInput(int fd) : fd_(fd) {}
    std::size_t read(std::span<char> buffer);
    const std::string& error() const { return error_; }

private:
    int fd_;
    std::string error_;
};

// Buffers output and writes it out on flush(), or when the buffer fills.
// After the first failed write nothing more is written and error() says why.
// Its buffer is allocated whole when it is made (std::bad_alloc then), so
// that append() allocates nothing: an answer and its line break, appended
// one after the other, are both written or neither, whatever memory is left.
class FdOutput {
public:
    explicit FdOutput(int fd) : fd_(fd) { pending_.reserve(capacity); }
    void append(std::string_view text);
    bool flush();  // false once any write has failed
    const std::string& error() const { return error_; }
    // Whether the write failed because the reader has gone (EPIPE).
    bool reader_left() const { return reader_left_; }
    // Writes what is pending, allocating nothing and ignoring failure: for
    // a run that ends where memory has run out.
    void write_pending_now() noexcept;

private:
    void write_all(std::string_view text);

    static constexpr std::size_t capacity = 1 << 16;
    int fd_;
    std::string pending_;
    std::string error_;
    bool reader_left_ = false;
};

// Ignores SIGPIPE, so that a write to a reader that has gone fails with
// EPIPE where it can be handled, remembering whether the caller had it
// ignored or blocked already. Call once, at the start, before any thread starts.
void ignore_sigpipe_for_now();

// What a failed write of standard output comes to: where its reader left
// and the caller had neither ignored nor blocked SIGPIPE, the process ends
// by SIGPIPE (status 141 to a shell), as the standard tools end when their
// reader stops reading; otherwise one line "cannot write standard output:
// ..." on error_fd, and 1, the exit status.
// Status: ProgramFaults.ReaderThatLeavesAfterOneByte.
int report_output_failure(const FdOutput& output, int error_fd);

// Writes one line "brickpaths: <message>" to fd, ignoring failure: there is
// nowhere left to report it. Allocates nothing, so that a run out of memory
// can still say so; the line of several parts (at most 8) is their
// concatenation.
void report(int fd, std::string_view message);
void report(int fd, std::initializer_list<std::string_view> parts);

}  // namespace brickpaths
