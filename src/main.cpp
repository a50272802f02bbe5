// brickpaths: counts the move sequences between two cells of a brick board,
// for 20 queries read from standard input.
#include <csignal>

#include "driver.hpp"
#include "memory_budget.hpp"

int main() {
    // A closed reader is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Running out of memory inside GMP is a refusal to report, not an abort.
    brickpaths::install_gmp_allocator();
    return brickpaths::run_queries(0, 1, 2);
}
