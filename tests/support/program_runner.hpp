// Runs the built program as a child process on given input bytes and
// collects what it writes and how it exits. When BRICKPATHS_TEST_WRAPPER is
// set (for example to "valgrind -q --error-exitcode=99"), the program runs
// under that command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brickpaths::testing {

// Where the child's standard output goes.
enum class OutputTo {
    capture,        // a file read back afterwards
    dev_full,       // every write fails with ENOSPC
    closed,         // no descriptor 1 at all
    one_byte_pipe,  // a pipe whose reader takes one byte and leaves
};

struct Setup {
    OutputTo output = OutputTo::capture;
    bool close_input = false;
    bool error_to_terminal = false;  // standard error on a pseudo-terminal
    // A signal for the program once its standard error holds `signal_after`
    // (read as it comes, from the terminal or else a pipe); 0 for none. The
    // program's peak memory is then not measured.
    int signal = 0;
    std::string signal_after;
    std::size_t address_space_bytes = 0;  // RLIMIT_AS for the program; 0 leaves it
    std::size_t stack_bytes = 0;          // RLIMIT_STACK for the program; 0 leaves it
    std::vector<std::string> arguments;   // after the program's name
    // Set in the program's environment; a null value unsets the variable.
    std::vector<std::pair<std::string, const char*>> environment;
    // The words that run instead of the built program (a launcher and its
    // program, such as mpirun's); the arguments follow them.
    std::vector<std::string> command;
    // With the failing allocator preloaded (failing_allocation.cpp): the
    // program's allocations succeed this many times, then all fail; -1
    // leaves it out. With count_allocations, none fails and Outcome says how
    // many there were. Either way its peak memory is not measured.
    long allocations_before_failure = -1;
    bool count_allocations = false;
    // SIGPIPE ignored, or blocked, when the program starts, as some callers
    // leave it; otherwise at its default, as a shell starts a program.
    bool sigpipe_ignored = false;
    bool sigpipe_blocked = false;
};

struct Outcome {
    std::string out;
    std::string err;
    int exit_status = -1;   // the exit code, or 128 + the signal that ended it
    long max_rss_kib = 0;   // the program's peak resident memory
    long allocations = -1;  // with Setup::count_allocations
};

Outcome run_program(std::string_view input, Setup setup = {});

// `text`, `times` times over: inputs and outputs of many queries.
inline std::string repeat(std::string_view text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// The words joined by spaces, to name a case.
inline std::string joined(const std::vector<std::string>& words) {
    std::string all;
    for (const std::string& word : words) all += (all.empty() ? "" : " ") + word;
    return all;
}

// True when the program runs under a wrapper, whose memory use is its own.
bool program_is_wrapped();

// A thread count for the program's -j: `wanted`, or the CPUs this process
// may use where there are fewer (more would add a note to standard error).
std::string threads_at_most(unsigned wanted);

// The program running with pipes on all three streams, for a test that talks
// to it one query at a time.
class Conversation {
public:
    Conversation();
    // `command`: as Setup::command, run instead of the built program (none:
    // the built program); `arguments` after it.
    explicit Conversation(std::vector<std::string> command,
                          std::vector<std::string> arguments = {});
    // Standard input a file that holds `whole_input`, all there from the
    // start, as when the input is redirected from a file; send() is not used.
    explicit Conversation(std::string_view whole_input);
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    void send(std::string_view bytes);
    // Waits up to the timeout for `size` bytes of standard output; returns
    // what arrived (fewer bytes if the time ran out or the output ended).
    std::string receive(std::size_t size, int timeout_ms = 30000);
    // Closes its standard input and waits for it to end.
    Outcome finish();
    // Sends the program `signal` and waits for it to end.
    Outcome end_with(int signal);
    // The process started (the launcher, where there is one).
    int pid() const { return pid_; }

private:
    void start(int input_fd);

    std::vector<std::string> command_;
    std::vector<std::string> arguments_;

    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int errors_ = -1;
};

}  // namespace brickpaths::testing
