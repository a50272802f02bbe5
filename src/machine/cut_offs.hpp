// The numbers that decide how a piece of work is split (where threads start
// to pay, how large a leaf is, when a reading or a measurement is worth it),
// each tuned by a measurement that it names. The speeds the planner
// estimates with are in machine_speeds.hpp; the sizes a method derives from
// its arithmetic (a transform's length, a group's primes) stay with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brickpaths::cut_offs {

// Products on threads (threaded_product.hpp). Below this many limbs in the
// smaller operand the blocks' extra work and the threads' start outweigh
// what the threads save (measured: 2.5x faster than mpz_mul on 8 threads at
// 20 to 60 Mbit, little at 4).
inline constexpr std::size_t blocks_from_limbs = std::size_t{1} << 16;  // 4 Mbit

// Decimal text (decimal_text.cpp; bench/decimal_text_time, 10^5 to 5 x 10^7
// bits on 1 to 15 threads). Pieces of up to this many digits go straight to
// GMP.
inline constexpr std::size_t leaf_digits = 1 << 14;
// Values of fewer digits are converted whole, on the calling thread.
inline constexpr std::size_t split_from_digits = 100000;
// Splits at powers of at least this many digits, of the top level and the
// reciprocal_levels under it, are made by threaded products: below, the
// products are too short for threads to pay.
inline constexpr std::size_t products_from_digits = std::size_t{1} << 21;
inline constexpr std::size_t reciprocal_levels = 2;

// The sweep's memory estimate (sweep.cpp). Past this many bytes by its
// widest row at the count's size, the rows are sampled for the one that
// holds most (64 size estimates, a few microseconds: a million small plans
// would pay seconds for it; the estimate matters only where it is large).
inline constexpr double sweep_rows_sampled_from_bytes = 16 << 20;

// Where the planner weighs the long rows (long_rows.cpp). Their time hardly
// depends on the corridor's width, the sweep's grows with it: from starts
// above row 0 to the far wall, one thread (bench/memory_peaks with the rule
// lowered), the long rows took 0.3, 0.4, 0.4 and 0.4 s at 1,000 rows for
// corridors of 4, 8, 16 and 32 times the rows, the sweep 0.1, 0.3, 0.7 and
// 1.7 s; at 2,000 rows 2.6, 3.0, 3.5 and 3.9 s against 0.9, 2.2, 5.3 and
// 12.1 s. So from 16 times the rows they are worth weighing, and their
// estimate (which takes no width) holds; the 1024 columns more keep the
// polynomial middle most of each row on a few rows. Their time grows as
// rows^3.3 (0.4, 3.5 and 36 s at 1,000, 2,000 and 4,000 rows), their
// estimate is fitted to 5,000 rows, and at 20,000 rows a count would take
// hours on one thread with 480 MB of coefficients: past that they are not
// weighed.
inline constexpr std::int64_t long_rows_width_a_row = 16;
inline constexpr std::int64_t long_rows_width_beyond = 1024;
inline constexpr std::int64_t long_rows_most_rows = 20000;

// The wide board's binary splitting (pair_steps.hpp). Subtrees of at most
// this many terms are divided by what their numbers have in common: the
// lower levels' gcds are cheap against their products, the upper ones' are
// not. Measured on the sums through a wall (bench/wide_board_bench, 10^5 to
// 10^6 rows, one thread): 1.5 to 1.75 times faster at 16 to 1024 terms,
// best near 256; dividing every node instead was 1.3 times slower than 256.
inline constexpr std::int64_t reduced_terms = 256;
// Below this many terms a tree is not worth a thread of its own: its
// subtrees are formed on the thread that asks (about a millisecond).
inline constexpr std::int64_t terms_a_thread = 512;
// At most this many of a join's products are made at once: each large one
// takes GMP scratch space of a few times its operands. Measured at 10^6
// rows on 8 threads: 4 at once peak at 179 MB resident in 5.24 s, 8 at
// 212 MB in 5.07 s, 2 at 155 MB in 6.1 s.
inline constexpr unsigned products_side_by_side = 4;

// The planner (planner.cpp). A count planned at more than this many seconds
// has its method's speed measured on this machine first: a few tens of
// milliseconds, once a run.
inline constexpr double measured_from_seconds = 1;
// A plan of at most this many bytes is held against the first reading of
// the memory there is, a larger one against a reading made now: a reading
// costs about 10 us, as much as counting a small board.
inline constexpr double small_plan_bytes = 16 << 20;

// The driver (driver.cpp). The answers before a count planned at this many
// seconds or more are written out before it starts (so that a run stopped
// during it has written them, and a reader that has gone is seen before
// counting for it); before a shorter one they wait, so that a million small
// queries are not a million writes (10^6 to a pipe: 6.5 s, a third of it
// the writes' system time).
inline constexpr double flush_before_counts_from_seconds = 0.01;

// The MPI job's hand-out (mpi_hand_out.cpp). Every rank holds up to two batches,
// so that the next is there when one ends. A batch gives each thread of its
// rank 1 / batch_shares of what each of the job's threads would have left.
// Measured (bench/mpi_busy.py, 2 ranks of 4 cores, n = 1000 with 10^6 rows):
// batches of a group a thread took 9.2 s against 4.8 s for shares sent once,
// each batch's workers setting up anew; shrinking batches 5.0 s.
inline constexpr std::size_t batches_held = 2;
inline constexpr std::size_t batch_shares = 4;
// A batch out this many times as long as the slowest answer of the count
// so far (and at least min_patience) is handed to a rank that is idle, and
// whichever answer comes first is taken.
inline constexpr double patience_factor = 4;
inline constexpr std::chrono::milliseconds min_patience{2000};
// How long rank 0 waits at the end for every rank to say it has stopped. A
// rank that holds no batch answers within one pause (10 ms) and a round
// trip; this leaves room for a machine whose CPUs are all busy, and a rank
// stopped or cut off still ends the job within seconds of its last answer.
inline constexpr std::chrono::milliseconds stop_patience{5000};

}  // namespace brickpaths::cut_offs
