// brickpaths: counts the move sequences between two cells of a brick board,
// for 20 queries read from standard input.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <new>
#include <span>

#include "app/command_line.hpp"
#include "app/driver.hpp"
#include "app/fd_io.hpp"
#include "machine/memory_budget.hpp"
#include "machine/worker_threads.hpp"

namespace {

int run(int argc, char** argv) {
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

// What std::terminate does here: one line and status 1, not an abort and a
// core. It is called without an exception where even an exception could not
// be allocated (the C++ runtime's emergency pool is itself made at start-up,
// and under a tight data limit that fails too): the run is out of memory.
[[noreturn]] void on_terminate() noexcept {
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            brickpaths::report(2, "failed");
            ::_exit(1);
        }
    }
    brickpaths::end_run_out_of_memory();
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(on_terminate);
    // A reader that stops reading ends the run quietly, by SIGPIPE, once
    // the write has failed where the answers' order is known; any other
    // write error is reported.
    brickpaths::ignore_sigpipe_for_now();
    // Running out of memory inside GMP ends the run with one line, as
    // running out anywhere else does.
    brickpaths::install_gmp_allocator(brickpaths::end_run_out_of_memory);
    brickpaths::share_one_allocator_arena();
    // The queries report their own failures; what fails around them (the
    // arguments, the first settings, a thread for a small stack) before the
    // first query or after the last gets the same one line.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        brickpaths::end_run_out_of_memory();
    } catch (const std::exception& failure) {
        brickpaths::report(2, {"failed: ", failure.what()});
    } catch (...) {
        brickpaths::report(2, "failed");
    }
    return 1;
}
