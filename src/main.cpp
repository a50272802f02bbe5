// brickpaths: counts the move sequences between two cells of a brick board,
// for 20 queries read from standard input.
#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <span>

#include "command_line.hpp"
#include "memory_budget.hpp"
#include "worker_threads.hpp"

int main(int argc, char** argv) {
    // A closed reader is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Running out of memory inside GMP is a refusal to report, not an abort.
    brickpaths::install_gmp_allocator();
    brickpaths::share_one_allocator_arena();
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                                 static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    // GMP keeps its temporaries on the stack (tens of KiB a call, deep in a
    // division or a conversion to decimal): under a stack limit smaller
    // than a helper thread's, the run goes on a thread of that stack.
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
        stack.rlim_cur < brickpaths::thread_stack_bytes) {
        int status = -1;
        try {
            const brickpaths::detail::StartedThread run(
                [&] { status = brickpaths::run_command_line(arguments, 0, 1, 2); });
        } catch (const std::exception&) {
            // No thread to be had: this stack serves small counts.
        }
        if (status >= 0) return status;  // the thread has been joined
    }
    return brickpaths::run_command_line(arguments, 0, 1, 2);
}
