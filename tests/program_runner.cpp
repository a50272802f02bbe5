/*
 * Starts the built program as a child with fork and execl and gathers what it leaves behind into
 * an Outcome. run_program passes all input in an in-memory file and reads the output files only
 * after the child has ended, so no full pipe can stall either side. Conversation keeps pipes open
 * instead, so send and receive can alternate until finish closes the input and collects the rest.
 */
#include "program_runner.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace brickpaths::testing {

namespace {

// An anonymous file: input written to it up front, or output read back after.
int memory_file(std::string_view contents) {
    const int fd = ::memfd_create("brickpaths-test", 0);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    // A write may take only part of the bytes, so the loop goes on from the first one left. The
    // rewind after it is needed because the child shares this offset and would otherwise start
    // reading at the end.
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t put = ::write(fd, contents.data() + done, contents.size() - done);
        if (put <= 0) throw std::runtime_error("write to memfd failed");
        done += static_cast<std::size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents_of(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

Outcome run_program(std::string_view input, OutputTo output, bool close_input) {
    const int in = memory_file(input);
    const int out = output == OutputTo::capture ? memory_file({})
                    : output == OutputTo::dev_full ? ::open("/dev/full", O_WRONLY)
                                                   : -1;
    const int err = memory_file({});

    const pid_t child = ::fork();
    if (child == 0) {
        close_input ? ::close(0) : ::dup2(in, 0);
        out >= 0 ? ::dup2(out, 1) : ::close(1);
        ::dup2(err, 2);
        ::execl(BRICKPATHS_PROGRAM, BRICKPATHS_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in);
    int status = 0;
    ::waitpid(child, &status, 0);

    Outcome outcome;
    if (output == OutputTo::capture) {
        outcome.out = contents_of(out);
    } else if (out >= 0) {
        ::close(out);
    }
    outcome.err = contents_of(err);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace brickpaths::testing

#include <poll.h>

#include <csignal>

namespace brickpaths::testing {

Conversation::Conversation() {
    // Without this, writing to a child that has already exited would kill the test process; with
    // it, write returns -1 and send throws.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe failed");
    errors_ = memory_file({});
    pid_ = ::fork();
    // Each side closes the pipe ends it does not use: a spare write end left open would keep the
    // reader from ever seeing end of file.
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(errors_, 2);
        ::close(input[1]);
        ::close(output[0]);
        ::execl(BRICKPATHS_PROGRAM, BRICKPATHS_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    to_child_ = input[1];
    from_child_ = output[0];
}

Conversation::~Conversation() {
    if (pid_ > 0) finish();
}

void Conversation::send(std::string_view bytes) {
    if (::write(to_child_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("write to the program failed");
    }
}

std::string Conversation::receive(std::size_t size, int timeout_ms) {
    std::string got;
    // The timeout starts afresh with each poll, and bytes beyond `size` stay in the pipe for the
    // next call.
    pollfd ready{from_child_, POLLIN, 0};
    while (got.size() < size && ::poll(&ready, 1, timeout_ms) > 0) {
        char buffer[256];
        const ssize_t n = ::read(from_child_, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

Outcome Conversation::finish() {
    ::close(to_child_);
    Outcome outcome;
    // Asks for 1 MiB so that reading normally stops at end of file, which comes once the child,
    // its input now closed, exits.
    outcome.out = receive(std::size_t{1} << 20);
    ::close(from_child_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor does not finish a second time.
    pid_ = -1;
    outcome.err = contents_of(errors_);
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace brickpaths::testing
