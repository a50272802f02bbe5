/*
 * Launches a child with its standard descriptors redirected and gathers its output, exit status
 * and measurements. The one-shot path puts the whole input in a file, forks, reads whatever must
 * be read live, reaps the child and then reads the files back. The interactive path keeps pipes
 * open between calls and reaps the child when finished, which the destructor does if the caller
 * has not. Both go through one exec helper, and both leave SIGPIPE ignored in the calling process.
 */
#include "support/program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "machine/thread_count.hpp"

namespace brickpaths::testing {

namespace {

// An anonymous file: input written to it up front, or output read back after.
int memory_file(std::string_view contents) {
    // Close-on-exec keeps this descriptor out of the program; the copies dup2 makes lack the flag
    // and stay open.
    const int fd = ::memfd_create("brickpaths-test", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so each round goes on from where the last stopped.
    // Empty contents skip the loop and give an empty file, ready for output.
    while (done < contents.size()) {
        const ssize_t put = ::write(fd, contents.data() + done, contents.size() - done);
        if (put <= 0) throw std::runtime_error("write to memfd failed");
        done += static_cast<std::size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Closes the descriptor too, so pass each one once. The rewind is needed because the child's copy
// shares its offset with this one, and its writes leave that at the end.
std::string contents_of(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    std::vector<char> buffer(1 << 16);
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Replaces the child with the program, under the wrapper if any, and under
// the peak-memory probe when `measure`.
[[noreturn]] void exec_program(bool measure, const std::vector<std::string>& arguments = {},
                               const std::vector<std::string>& command = {},
                               bool sigpipe_ignored = false, bool sigpipe_blocked = false) {
    // This process ignores SIGPIPE for its own writes to the program; the
    // program starts with it as its caller would leave it.
    std::signal(SIGPIPE, sigpipe_ignored ? SIG_IGN : SIG_DFL);
    // The signal mask survives exec, so it is set here either way rather than left as this process
    // has it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(sigpipe_blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
    // Order matters, as each word runs what follows it: with measuring on, a wrapper "valgrind -q"
    // and argument "-h", the result is probe, valgrind, -q, program, -h. The wrapper is split at
    // whitespace, without shell quoting.
    std::vector<std::string> words;
    if (measure) words.emplace_back(BRICKPATHS_PEAK_MEMORY);
    if (const char* wrapper = std::getenv("BRICKPATHS_TEST_WRAPPER")) {
        std::istringstream split(wrapper);
        for (std::string word; split >> word;) words.push_back(word);
    }
    if (command.empty()) {
        words.emplace_back(BRICKPATHS_PROGRAM);
    } else {
        words.insert(words.end(), command.begin(), command.end());
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `words`, which must not grow from here on.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Blocks until the child ends, and reaps it. An exit code passes through; death by SIGKILL (9)
// gives 137.
Outcome wait_for(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace

bool program_is_wrapped() { return std::getenv("BRICKPATHS_TEST_WRAPPER") != nullptr; }

std::string threads_at_most(unsigned wanted) {
    return std::to_string(std::min(wanted, cpus_available()));
}

Outcome run_program(std::string_view input, Setup setup) {
    std::signal(SIGPIPE, SIG_IGN);
    const int in = memory_file(input);
    // Standard error read as it comes (`live`, from a terminal or a pipe), or
    // from a file once the program is done.
    int live = -1;
    int err = -1;
    if (setup.error_to_terminal) {
        if (::openpty(&live, &err, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
    } else if (setup.signal != 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        live = ends[0];
        err = ends[1];
    } else {
        err = memory_file({});
    }
    const int peak = memory_file({});
    int out = -1;
    // Stays at -1 unless the one-byte pipe is chosen. Likewise `out` stays -1 for `closed`, which
    // tells the child to close descriptor 1.
    int pipe_ends[2] = {-1, -1};
    switch (setup.output) {
    case OutputTo::capture: out = memory_file({}); break;
    case OutputTo::dev_full: out = ::open("/dev/full", O_WRONLY | O_CLOEXEC); break;
    case OutputTo::closed: break;
    case OutputTo::one_byte_pipe:
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        out = pipe_ends[1];
        break;
    }

    const bool preloaded = setup.allocations_before_failure >= 0 || setup.count_allocations;
    const std::string before = std::to_string(setup.allocations_before_failure);
    // mkstemp replaces the X's in place. The child is given the path through its environment,
    // while the parent reads the result through its own descriptor.
    char counted[] = "/tmp/brickpaths-allocations-XXXXXX";
    int counted_fd = -1;
    if (setup.count_allocations) {
        counted_fd = ::mkstemp(counted);
        if (counted_fd < 0) throw std::runtime_error("mkstemp failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (preloaded) {
            ::setenv("LD_PRELOAD", BRICKPATHS_FAILING_ALLOCATION, 1);
            if (setup.count_allocations) {
                ::setenv("BRICKPATHS_ALLOCATIONS_COUNTED", counted, 1);
            } else {
                ::setenv("BRICKPATHS_ALLOCATIONS_BEFORE_FAILURE", before.c_str(), 1);
            }
        }
        // Descriptor 3 must be filled last: with 0 to 2 already open, `in` may itself be 3, and is
        // overwritten only after its copy to 0 exists.
        setup.close_input ? ::close(0) : ::dup2(in, 0);
        out >= 0 ? ::dup2(out, 1) : ::close(1);
        ::dup2(err, 2);
        ::dup2(peak, 3);
        if (setup.address_space_bytes != 0) {
            const rlimit limit{setup.address_space_bytes, setup.address_space_bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (setup.stack_bytes != 0) {
            const rlimit limit{setup.stack_bytes, setup.stack_bytes};
            ::setrlimit(RLIMIT_STACK, &limit);
        }
        // Applied after the preload variables, so an entry here can override them.
        for (const auto& [name, value] : setup.environment) {
            value != nullptr ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
        }
        // A signal must reach the program itself, not the probe around it,
        // and only the program may have the failing allocator.
        exec_program(setup.signal == 0 && !preloaded, setup.arguments, setup.command,
                     setup.sigpipe_ignored, setup.sigpipe_blocked);
    }
    ::close(in);

    // The program's end of standard error is its own now: once it is gone,
    // reading the terminal fails (EIO) and the pipe ends.
    std::string error_text;
    if (live >= 0) {
        ::close(err);
        std::vector<char> buffer(1 << 12);
        // Starts true when no signal is wanted, which skips the search. Searching the accumulated
        // text finds a marker split across two reads, such as "rea" then "dy".
        bool signalled = setup.signal == 0;
        for (ssize_t got; (got = ::read(live, buffer.data(), buffer.size())) > 0 ||
                          (got < 0 && errno == EINTR);) {
            if (got < 0) continue;
            error_text.append(buffer.data(), static_cast<std::size_t>(got));
            if (!signalled && error_text.find(setup.signal_after) != std::string::npos) {
                ::kill(child, setup.signal);
                signalled = true;
            }
        }
        ::close(live);
    }

    // The parent's write end is closed first, so the read ends if the program exits without
    // writing. The read end is closed before waiting, so later writes fail instead of blocking on
    // a full pipe.
    std::string first_byte;
    if (setup.output == OutputTo::one_byte_pipe) {
        ::close(pipe_ends[1]);
        char byte = 0;
        if (::read(pipe_ends[0], &byte, 1) == 1) first_byte.push_back(byte);
        ::close(pipe_ends[0]);
    }
    Outcome outcome = wait_for(child);
    if (setup.output == OutputTo::capture) {
        outcome.out = contents_of(out);
    } else if (setup.output == OutputTo::one_byte_pipe) {
        outcome.out = first_byte;
    } else if (out >= 0) {
        ::close(out);
    }
    outcome.err = live >= 0 ? error_text : contents_of(err);
    // The leading zero makes an empty file, left when the probe did not run, parse as 0; "5120"
    // becomes "05120", still 5120 in base ten.
    outcome.max_rss_kib = std::stol("0" + contents_of(peak));
    if (counted_fd >= 0) {
        outcome.allocations = std::stol("0" + contents_of(counted_fd));
        ::unlink(counted);
    }
    return outcome;
}

// An empty command makes exec_program choose the built program.
Conversation::Conversation() : Conversation(std::vector<std::string>{}) {}

// The write end is close-on-exec, so the program holds no copy of it and sees end of input once
// the parent closes its own.
Conversation::Conversation(std::vector<std::string> command, std::vector<std::string> arguments)
    : command_(std::move(command)), arguments_(std::move(arguments)) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    start(input[0]);
    to_child_ = input[1];
}

// The write end goes to /dev/null so that finish() has a descriptor to close here as well.
Conversation::Conversation(std::string_view whole_input) {
    start(memory_file(whole_input));
    to_child_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// Takes over `input_fd` and closes it in the parent. The command and arguments must be set before
// this call, since the child reads them.
void Conversation::start(int input_fd) {
    std::signal(SIGPIPE, SIG_IGN);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    errors_ = memory_file({});
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input_fd, 0);
        ::dup2(output[1], 1);
        ::dup2(errors_, 2);
        // No probe is put in front, so pid_ is the process that signals should reach.
        exec_program(false, arguments_, command_);
    }
    ::close(input_fd);
    ::close(output[1]);
    from_child_ = output[0];
}

Conversation::~Conversation() {
    if (pid_ > 0) finish();
}

// A short write counts as failure. With SIGPIPE ignored, a program that has gone shows up as this
// exception.
void Conversation::send(std::string_view bytes) {
    if (::write(to_child_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("write to the program failed");
    }
}

// Each poll gets the full timeout afresh, so it bounds a silence rather than the whole call.
std::string Conversation::receive(std::size_t size, int timeout_ms) {
    std::string got;
    pollfd ready{from_child_, POLLIN, 0};
    while (got.size() < size && ::poll(&ready, 1, timeout_ms) > 0) {
        char buffer[256];
        // Never reads beyond `size`, leaving the rest in the pipe for the next call: for 300
        // bytes, up to 256 and then at most the remainder.
        const ssize_t n = ::read(from_child_, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Output is drained before waiting, because a program blocked on a full pipe would not exit.
// Outcome::out holds what earlier receive() calls left, up to 1 MiB.
Outcome Conversation::finish() {
    ::close(to_child_);
    const std::string rest = receive(std::size_t{1} << 20);
    ::close(from_child_);
    Outcome outcome = wait_for(pid_);
    // Marks the child as reaped, so the destructor does not finish it again.
    pid_ = -1;
    outcome.out = rest;
    outcome.err = contents_of(errors_);
    return outcome;
}

// A program ended by SIGTERM (15) gives exit status 143.
Outcome Conversation::end_with(int signal) {
    ::kill(pid_, signal);
    return finish();
}

}  // namespace brickpaths::testing
