// This machine's measured speeds, from which every method's estimate of its
// seconds is made: one file, so that the figures of a new machine are
// entered in one place. Each figure is seconds per unit of work on one core
// of the machine of bench/RESULTS.md, with the program that measured it.
#pragma once

namespace brickpaths::speeds {

// The sweep (bench/sweep_bench, rows of 300 to 10^4 cells, fitted within a
// fifth): a cell-limb while a row stays in cache (300 cells or fewer), and
// how much more a cell-limb costs for each tenfold of the row's width past
// that, as wider rows leave the L2 cache between bands.
inline constexpr double sweep_cell_limb = 1.0e-9;
inline constexpr double sweep_cached_width = 300;
inline constexpr double sweep_widening_per_decade = 0.53;

// The count's decimal text (decimal_text on random numbers of
// 10^7 and 5 x 10^7 bits, 1 to 15 threads): 0.424 s at 10^7 bits on one
// thread, growing as bits^1.25, and on t threads 0.3 + 0.7 / t of that.
inline constexpr double decimal_text_at_10m_bits = 0.424;
inline constexpr double decimal_text_growth = 1.25;
inline constexpr double decimal_text_serial_share = 0.3;

// The polynomial middle: a row squared times L^1.17 for its coefficients of
// L limbs (whole processes from 500 to 2,000 rows of 10^6 and 10^8 cells,
// within a quarter). The sum far from the walls: a row times L^1.6 (10^4 to
// 4 x 10^4 rows of 2 x 10^9 cells, within a fifth).
inline constexpr double long_rows_row_limb = 2.3e-9;
inline constexpr double long_rows_limb_growth = 1.17;
inline constexpr double far_from_walls_limb_step = 4.5e-10;

// The recurrence through whole rows (bench/whole_rows_time, n from 10 to
// 1600 at 10^5 and 10^6 rows, within a third): a multiply-add of the
// characteristic polynomial's recurrence; a limb times its log of the
// squarings' packed products, all squarings together; a limb-product of the
// term by term reduction; a limb-add of the rows at the ends.
inline constexpr double polynomial_multiply_add = 0.6e-9;
inline constexpr double packed_limb_log = 4.5e-8;
inline constexpr double term_limb = 1.5e-9;
inline constexpr double end_cell_limb = 1e-9;

// The first passages through the walls (bench/wide_board_bench): the fixed
// cost of a count; a bit^1.3 of the splitting's products (GMP's Toom and FFT
// ranges) and the bits a row of a sum through a wall, fitted on one thread
// to 16 boards of 3,000 to 300,000 rows with one and three sums (every
// estimate within 0.87 to 1.15 of the time); what each thread past the
// first costs the rest (measured speedups 1.84, 3.2 and 6.4 on 2, 4 and 15
// threads); a cell-limb of the sweeps above row 1.
inline constexpr double wide_board_fixed = 2e-5;
inline constexpr double wide_board_bit_power = 6.6e-9;
inline constexpr double wide_board_wall_bits_a_row = 21;
inline constexpr double wide_board_thread_overhead = 0.085;
inline constexpr double wide_board_entry_cell_limb = 0.6e-9;

// The residue sweep (bench/residue_sweep_program, one thread): a corridor
// cell of the bound's pass, and of its redoing in long doubles; a cell and
// group of 16 primes while a row of the group (64 bytes a cell) sits in a
// 512 KiB L2 cache with room to spare, and once it does not; a bit times
// log2 bits of the reconstruction. On t > 2 threads each does its groups
// 1 + 0.5 (1 - 2 / t) times slower, as the rows leave the caches they share
// (whole processes at n = 300 to 6,000 on 1, 2, 8 and 15 threads: 20.5,
// 10.8, 4.0 and 2.2 s at n = 6,000 with 14,000 rows).
inline constexpr double residue_bound_cell = 1.7e-9;
inline constexpr double residue_wide_bound_cell = 13e-9;
inline constexpr double residue_group_cell = 3.3e-9;
inline constexpr double residue_wide_group_cell = 3.4e-9;
inline constexpr double residue_threads_slowdown = 0.5;
inline constexpr double rebuild_bit = 4.5e-9;

// The recurrence modulo NTT primes, for a group of 8 primes on the AVX2
// kernel (bench/ntt_kernels_bench, pinned to one core of the machine):
// a Montgomery product at a point of the column transfer, as
// column_transfer_products counts them (7.1 to 7.8 ns at n = 10^3 to 10^5,
// corner to corner and from the middle); a transform point times its
// log2 (6.4 to 6.5 ns to 2^15 points, 8.1 ns at 2^18, past the L2 cache
// whatever the chunks); a point of the tables made again in a group's
// memory at 2^12 points, and the power of the size that fits their growth
// as they leave the caches (96, 132 and 190 ns at 2^12, 2^15 and 2^18); a
// cell step of the first terms, and of the rows in lanes. Then
// (bench/whole_rows_time):
// what a group costs besides; a column of the bound's shooting (60 a column
// in all: 0.004 s at n = 10^4, 0.36 s at 10^6) and a cell of its sweep
// above row 1; a prime found (2.6 us each for the first 340,000); a bit
// times log2 bits of the rebuilding on
// one thread, and the share of it that more threads do not shorten (its
// top levels: 6.7 s on one thread and 1.95 s on 8 for 17 million bits from
// 340,000 primes; no faster on 15).
inline constexpr double ntt_column_product = 7.5e-9;
inline constexpr double ntt_transform_point = 6.5e-9;
inline constexpr double ntt_transform_point_uncached = 8.1e-9;
inline constexpr double ntt_cached_transform_points = 1 << 16;
inline constexpr double ntt_table_point = 9.6e-8;
inline constexpr double ntt_table_growth = 0.16;
inline constexpr double ntt_first_term_cell = 1.95e-8;
inline constexpr double ntt_end_row_cell = 6.0e-9;
inline constexpr double ntt_group_fixed = 1.5e-5;
inline constexpr double ntt_bound_column = 6.5e-9;
inline constexpr double ntt_bound_cell = 1.7e-9;
inline constexpr double ntt_prime_search = 2.6e-6;
inline constexpr double ntt_rebuild_bit = 1.64e-8;
inline constexpr double ntt_rebuild_serial_share = 0.19;
// On t > 2 threads each does its groups 1 + 0.3 (1 - 2 / t) times slower
// (whole processes at n = 10^3 and 10^4 on 1, 2, 8 and 15 threads: 28.6,
// 14.3, 4.6 and 2.7 s at n = 10^3 with 10^6 rows).
inline constexpr double ntt_threads_slowdown = 0.3;

// Each method's sample (the planner's table names its board): its count on
// one thread pinned to one core here, the least of 7 runs (within 2% from
// run to run and core to core), by which another machine's speed is judged.
inline constexpr double sample_sweep = 0.0134;
inline constexpr double sample_long_rows = 0.0115;
inline constexpr double sample_whole_rows = 0.0122;
inline constexpr double sample_far_from_walls = 0.0114;
inline constexpr double sample_wide_board = 0.0219;
inline constexpr double sample_residue_sweep = 0.00585;
inline constexpr double sample_tall_recurrence = 0.024;

}  // namespace brickpaths::speeds
