// brickpaths: counts the move sequences between two cells of a brick board,
// for 20 queries read from standard input.
#include <csignal>
#include <cstddef>
#include <span>

#include "command_line.hpp"
#include "memory_budget.hpp"

int main(int argc, char** argv) {
    // A closed reader is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Running out of memory inside GMP is a refusal to report, not an abort.
    brickpaths::install_gmp_allocator();
    brickpaths::share_one_allocator_arena();
    const std::span<const char* const> arguments(
        argv + (argc > 0 ? 1 : 0), static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    return brickpaths::run_command_line(arguments, 0, 1, 2);
}
