// This machine's measured speeds, from which every method's estimate of its
// seconds is made: one file, so that the figures of a new machine are
// entered in one place. Each figure is seconds per unit of work on one core
// of the machine of bench/RESULTS.md, with the program that measured it.
#pragma once

namespace brickpaths::speeds {

// The sweep (bench/sweep_bench, rows of 300 to 10^4 cells, fitted within a
// fifth): a cell-limb while a row stays in cache (300 cells or fewer), and
// how much more a cell-limb costs for each tenfold of the row's width past
// that, as wider rows leave the L2 cache between bands. Refitted to the
// counts' own times on the AMD EPYC of the third generation (2027-01-04:
// 3 to 3,000 columns, 1,500 to 7 x 10^5 rows, bench/whole_rows_time plans,
// within a fifth), where the sample, short and of few limbs a cell, ran at
// 0.775 of this machine's time while the counts of thousands of limbs a
// cell ran at 0.5: so that a count's plan there is its time, the figures
// here are those counts' times over the sample's ratio.
inline constexpr double sweep_cell_limb = 0.66e-9;
inline constexpr double sweep_cached_width = 300;
inline constexpr double sweep_widening_per_decade = 0.35;

// The count's decimal text (decimal_text after the counts of 5 x 10^6 and
// 4 x 10^7 digits, 1 to 15 threads, on the machine of the sweep's refit,
// carried here by the whole-row recurrence's sample, whose GMP products are
// of the text's kind): 0.42 s at 10^7 bits on one thread, growing as
// bits^1.2, and on t threads s + (1 - s) / t of that, the share s that the
// threads do not shorten falling as the pieces grow: 0.35 at 1.7 x 10^7 bits
// as (bits / 1.7 x 10^7)^-0.32, within 0.15 and 0.5 (0.18 at 1.3 x 10^8).
// Its time here is scaled as the whole-row recurrence's sample finds it.
inline constexpr double decimal_text_at_10m_bits = 0.42;
inline constexpr double decimal_text_growth = 1.2;
inline constexpr double decimal_text_serial_share = 0.35;
inline constexpr double decimal_text_serial_at_bits = 1.7e7;
inline constexpr double decimal_text_serial_falls = 0.32;

// The polynomial middle: R^2.5 (L + 1)^0.875 for R rows and a count of L
// limbs, and the sum far from the walls: its terms (the moves right there
// are to spend, at most R + 1) times (L + 1)^1.4: fitted to the counts' own
// times on the machine of the sweep's refit (the polynomial middle at 500 to
// 5,000 rows of 10^5 to 2 x 10^9 cells, within 4%; the sum at 3 x 10^4 to
// 10^5 rows, starts above row 1, within 4%), over the samples' ratio there
// as the program times them, its allocator installed (0.485 and 0.79: the
// polynomial middle's sample of small numbers gains from the allocator's
// kept blocks, which its large counts do not). The earlier R^2 L^1.17 was
// 2.5 times low at 3,000 rows.
inline constexpr double long_rows_row_limb = 6.16e-10;
inline constexpr double long_rows_row_power = 2.5;
inline constexpr double long_rows_limb_growth = 0.875;
inline constexpr double far_from_walls_limb_step = 3.33e-9;
inline constexpr double far_from_walls_limb_growth = 1.4;

// The recurrence through whole rows (bench/whole_rows_time, n from 10 to
// 1600 at 10^5 and 10^6 rows, within a third): a multiply-add of the
// characteristic polynomial's recurrence; a limb times its log of the
// squarings' packed products, all squarings together; a limb-product of the
// term by term reduction; a limb-add of the rows at the ends.
inline constexpr double polynomial_multiply_add = 0.6e-9;
// (The squarings' figure refitted by n = 3 with 10^8 rows and n = 10 with
// 10^7 on the machine of the sweep's refit: 4.5e-8 was 1.4 times high.)
inline constexpr double packed_limb_log = 3.6e-8;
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
// (The splitting's figure refitted by 3 x 10^5 and 10^6 columns with 5 x
// 10^5 and 10^6 rows on 1 to 15 threads on the machine of the sweep's
// refit: 6.6e-9 was 0.8 of their times.)
inline constexpr double wide_board_bit_power = 7.8e-9;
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
// (Refitted, with the primes found, on the machine of the sweep's refit,
// n = 10 and 20 with 10^7 and 3 x 10^6 rows on 1 to 15 threads: a prime
// 2.3 us, 340,000 primes' rebuilding 4.28 s on one thread, 3.17 on 2, 2.48
// on 4 and no faster past 4; carried here as GMP's products are, by the
// whole rows' sample, 0.8. On those cores the NTT kernels ran 2.5 times as
// fast as here and GMP's arithmetic 1.25 times: scaled by the kernels'
// sample these had been half their time.)
inline constexpr double ntt_prime_search = 2.9e-6;
inline constexpr double ntt_rebuild_bit = 1.31e-8;
inline constexpr double ntt_rebuild_serial_share = 0.45;
inline constexpr double ntt_rebuild_threads = 4;
// On t > 2 threads each does its groups 1 + 0.3 (1 - 2 / t) times slower
// (whole processes at n = 10^3 and 10^4 on 1, 2, 8 and 15 threads: 28.6,
// 14.3, 4.6 and 2.7 s at n = 10^3 with 10^6 rows).
inline constexpr double ntt_threads_slowdown = 0.3;
// Halvings whose transforms have this many points or more stream from
// memory, and on t threads each takes 0.7 + 0.1 t times as long where that
// is more (the K-th term of one group a thread at n = 1.5 x 10^5 to 1.1 x
// 10^6 on 1, 4, 8 and 14 or 15 threads of the machine of the sweep's refit:
// 1.36 to 1.68 on 8, 2.07 to 2.41 on 14 and 15; at 2^17 points 1.15 and
// 1.31, as the caches' slowdown).
inline constexpr double ntt_streaming_points = 1 << 18;
inline constexpr double ntt_streaming_slowdown = 0.7;
inline constexpr double ntt_streaming_slowdown_a_thread = 0.1;

}  // namespace brickpaths::speeds
