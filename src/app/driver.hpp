// The program's whole run: 20 queries in (or as many as asked), a count out
// for each.
#pragma once

#include <cstdint>
#include <string>

#include <gmpxx.h>

#include "app/progress_line.hpp"
#include "board/board.hpp"
#include "machine/progress.hpp"
#include "planner/planner.hpp"

namespace brickpaths {

inline constexpr std::int64_t query_count = 20;  // unless --queries says otherwise
inline constexpr int numbers_per_query = 6;

// How a run counts and writes its answers; the default is the plain format
// on everything this process may use.
struct RunOptions {
    bool lines = false;       // each count followed by a line break
    bool plan = false;        // for each query a line of its plan, not its count
    MachineSettings machine;  // the threads, memory and time a count may use
    ProgressShown progress = ProgressShown::on_terminal;  // the progress line of a long count
    std::int64_t queries = query_count;  // how many to read; 0: until the input ends
    // Where counts by residues keep their finished groups (--checkpoint DIR):
    // see CheckpointDir. Empty: nowhere.
    std::string checkpoint;
};

// Reads options.queries queries (20 by default) of six integers (n, m, a,
// b, c, d) from input_fd and
// writes f(a, b) for each to output_fd in decimal, back to back, with no
// separator and no final line break (with options.lines, each followed by
// a line break). Pending output is written before every
// read from input_fd, so a caller can feed one query and read its answer
// before sending the next.
//
// The parameters start at 0 and keep their values from query to query. The
// first read that fails (end of input, a token that is not an integer, a
// number outside int32) ends the reading: that parameter takes the value the
// reader gives it, later reads change nothing, and all the queries are still
// answered; one line on error_fd says what happened and where. With
// options.queries 0 (until the input ends) an input that ends before a
// query's first number is the run's normal end; one that ends inside a
// query, or a bad token, is reported as above, and that query is the last
// answered.
//
// A query whose count is surely not 0 but whose answer would not fit in
// memory, or whose count would take longer than options.machine allows (a
// day unless --max-time says otherwise), is refused: the answers
// before it are written, nothing more is read, and one line on error_fd names
// the query and the estimate. A count that takes more than a second or two
// shows its progress on error_fd as ProgressLine draws it, in the style
// options.progress asks for there (by default: while it is a terminal).
//
// With options.plan nothing is counted or refused: each query, read as
// above, gets one line "query Q: " and plan_summary's text for it on this
// machine as options.machine narrows it.
//
// With options.checkpoint, a count by residues keeps each group as it
// finishes in a file of its query there, takes up the groups an earlier run
// of the same query kept, and once its answer is written out removes the
// file (CheckpointDir).
//
// Every answer before a count planned at flush_before_counts_from_seconds or
// more is written out before that count starts, so that a run stopped
// during a long count (a signal, a CPU limit) has written all it finished,
// and a reader that has gone is noticed before counting for it; the answers
// of smaller counts wait, and a run that ends out of memory writes them
// first. A reader of output_fd (a pipe or a socket) that goes during a count
// cancels it within about a second (ProgressLine); the run then ends as for
// a reader that left.
//
// Returns the exit status: 0, or 1 when input_fd could not be read, output_fd
// could not be written (the rest is then abandoned), a query was refused, a
// count did not fit in memory or failed in any other way (the answers before
// it stand); each of these also gets one line on error_fd.
// @param count  the count of a query for the run's machine settings and the
//               threads its decimal text may use, or a refusal
//               (QueryRefused); tests give a counter that fails.
using QueryCounter = Counted (*)(const BoardParameters&, const Progress&, const MachineSettings&);
int run_queries(int input_fd, int output_fd, int error_fd, const RunOptions& options = {},
                QueryCounter count = count_or_refuse);

// The query run_queries is reading or answering, from 1; 0 before the
// first. Lock-free, so that a signal handler may name it.
// Time, Memory: O(1). Status: the MPI program's test of a rank killed
// mid-count, whose last line names the query
// (Mpi.RankOrHostKilledMidCountEndsTheJobNamingTheQuery).
std::int64_t query_in_progress();

// Ends the run where memory has run out somewhere it cannot be reported by
// an exception (inside GMP, say): wipes a progress line that is shown,
// writes "brickpaths: query Q needs more memory than there is" (without
// "query Q" before the first query) to run_queries' error descriptor, and
// exits with status 1. The answers before a count are written before it
// starts, so they stand. Allocates nothing; for install_gmp_allocator.
// Threads that call it at once: the first ends the run, with one line.
// Status: FailingAllocation.EveryOneEndsTheRunCleanly.
[[noreturn]] void end_run_out_of_memory() noexcept;

}  // namespace brickpaths
