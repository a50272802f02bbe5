// Runs the built program as a child process on given input bytes and
// collects what it writes and how it exits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brickpaths::testing {

// Where the child's standard output goes.
enum class OutputTo { capture, dev_full, closed };

struct Outcome {
    std::string out;
    std::string err;
    int exit_status = -1;  // the exit code, or 128 + the signal that ended it
};

// Runs the program with `input` as standard input (closed when `close_input`)
// and with standard error captured.
Outcome run_program(std::string_view input, OutputTo output = OutputTo::capture,
                    bool close_input = false);

}  // namespace brickpaths::testing

namespace brickpaths::testing {

// The program running with pipes on all three streams, for a test that talks
// to it one query at a time.
class Conversation {
public:
    Conversation();
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    void send(std::string_view bytes);
    // Waits up to the timeout for `size` bytes of standard output; returns
    // what arrived (fewer bytes if the time ran out).
    std::string receive(std::size_t size, int timeout_ms = 10000);
    // Closes its standard input and waits for it to end.
    Outcome finish();

private:
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int errors_ = -1;
};

}  // namespace brickpaths::testing
