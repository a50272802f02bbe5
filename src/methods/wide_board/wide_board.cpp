#include "methods/wide_board/wide_board.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "methods/machine_speeds.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/wide_board/delannoy_steps.hpp"
#include "methods/wide_board/pair_steps.hpp"

namespace brickpaths {

namespace {

using pair_steps::Step;
using namespace delannoy_steps;

mpz_class exact_quotient(const mpz_class& n, const mpz_class& d) {
    mpz_class q;
    mpz_divexact(q.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    return q;
}

using DelannoyPair = std::pair<mpz_class, mpz_class>;

// (D(a, to), D(a, to - 1)) from (D(a, from), D(a, from - 1)), 0 <= from <=
// to: b raises by the product of its steps, three to a leaf.
DelannoyPair raise_pair(const DelannoyPair& pair, std::int64_t a, std::int64_t from,
                        std::int64_t to, const Progress& progress, unsigned threads) {
    if (from == to) return pair;
    const auto leaf = [a, from, to](std::int64_t k) {
        const std::int64_t b = from + 3 * k;
        Small s = raise_b(a, b);
        for (std::int64_t j = b + 1; j < std::min(b + 3, to); ++j) s = then(s, raise_b(a, j));
        return to_step(s);
    };
    const Step s = pair_steps::product(leaf, 0, (to - from + 2) / 3, progress, threads);
    if (progress.cancelled()) return {0, 0};
    return {exact_quotient(s.m.a * pair.first + s.m.b * pair.second, s.den),
            exact_quotient(s.m.c * pair.first + s.m.d * pair.second, s.den)};
}

// The pairs (D(a, b), D(a, b - 1)) for each b >= 0 of `bs`, in their order:
// the least from (D(a, 0), D(a, -1)) = (1, 0), each of the others raised
// from the one below it, so that the trees together span the largest b once.
std::vector<DelannoyPair> delannoy_pairs(std::int64_t a, const std::vector<std::int64_t>& bs,
                                         const Progress& progress, unsigned threads) {
    std::vector<std::size_t> order(bs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&bs](std::size_t i, std::size_t j) { return bs[i] < bs[j]; });
    std::vector<DelannoyPair> pairs(bs.size());
    DelannoyPair below{1, 0};
    std::int64_t at = 0;
    for (const std::size_t i : order) {
        below = raise_pair(below, a, at, bs[i], progress, threads);
        at = bs[i];
        pairs[i] = below;
    }
    return pairs;
}

// The paths over `rows` rows from y to e (with no walls) that reach y = 0:
// sum over i = y, y + 2, ... <= rows of H(i, y) g(e, rows - i), where H(i, y)
// counts the walks from y that first reach 0 after i rows,
// H(i, y) = y (D(p, i) - D(p, i - 1)) / p with p = (i - y) / 2, and H(y, y) = 1.
// The term k >= 1 (i = y + 2k, p = k) carries X_k = (D(k, i) - D(k, i - 1),
// D(k, i - 1)) / k, so that H = y times the first of X_k, and Q_k =
// (D(q, l), D(q, l - 1)) with q = (e + rows - i) / 2, l = rows - i; from one
// term to the next k rises by 1 and i by 2, q falls by 1 and l by 2.
// On up to `threads` threads; `done(fraction)` hears how far it has got.
// `start` is Q_0, (D(q0, l0), D(q0, l0 - 1)) for q0 = (e + rows - y) / 2
// and l0 = rows - y.
mpz_class paths_through_zero(std::int64_t y, std::int64_t e, std::int64_t rows,
                             const DelannoyPair& start, const Progress& progress, unsigned threads,
                             const std::function<void(double)>& done) {
    if (y > rows || (e + rows - y) % 2 != 0) return 0;
    const std::int64_t last = (rows - y) / 2;
    const std::int64_t q0 = (e + rows - y) / 2;
    const std::int64_t l0 = rows - y;
    const auto lower_q = [q0, l0](std::int64_t k) {
        const i128 q = q0 - k;
        const i128 l = l0 - 2 * k;
        return then(then(lower_a(q, l), lower_b(q - 1, l)), lower_b(q - 1, l - 1));
    };
    const auto& [g0, g1] = start;
    if (last == 0) return g0;
    const auto steps_at = [=](std::int64_t k) {
        if (k == last) return std::pair{pair_steps::identity(), pair_steps::identity()};
        const i128 i = y + 2 * k;
        // In the basis (D0 - D1, D1) of the pair (D0, D1) = (D(k, i), D(k, i - 1)).
        Small z{1, 1, 0, 1, 1};
        z = then(z, raise_a(k, i));
        z = then(z, raise_b(k + 1, i));
        z = then(z, raise_b(k + 1, i + 1));
        z = then(z, Small{1, -1, 0, 1, 1});
        Step x = to_step(z);
        for (mpz_class* v : {&x.m.a, &x.m.b, &x.m.c, &x.m.d})
            mpz_mul_si(v->get_mpz_t(), v->get_mpz_t(), static_cast<long>(k));
        x.den *= static_cast<long>(k + 1);
        return std::pair{std::move(x), to_step(lower_q(k))};
    };
    const pair_steps::PairSum sum =
        pair_steps::pair_sum(steps_at, 1, last + 1, false, progress, threads, done);
    if (progress.cancelled()) return 0;
    // X_1 = (D(1, y + 2) - D(1, y + 1), D(1, y + 1)) = (2, 2y + 3) with D(1, b)
    // = 2b + 1; Q_1 is Q_0 lowered once.
    const Small down = lower_q(0);
    const mpz_class den = to_mpz(down.den);
    const mpz_class h0 = exact_quotient(to_mpz(down.a) * g0 + to_mpz(down.b) * g1, den);
    const mpz_class h1 = exact_quotient(to_mpz(down.c) * g0 + to_mpz(down.d) * g1, den);
    const mpz_class total =
        (2 * sum.s.a + (2 * y + 3) * sum.s.c) * h0 + (2 * sum.s.b + (2 * y + 3) * sum.s.d) * h1;
    return g0 + exact_quotient(y * total, sum.dx * sum.dq);
}

// Half-cell positions of a query from row 1 or below it.
struct Positions {
    std::int64_t rows, wall, start, target;
};

Positions positions(const BoardParameters& p, std::int64_t x, std::int64_t r) {
    return {p.d - r, 2 * std::int64_t{p.n}, 2 * x - r % 2, 2 * std::int64_t{p.c} - p.d % 2};
}

// The work of the free paths and of each sum through a wall, in bits^1.3
// (products in GMP's Toom and FFT ranges): each sum through a wall a number
// of about `wall_bits_a_row` bits a row of it plus the count's bits, the
// free paths 5 bits a row plus the count's.
struct SumCosts {
    double free;
    std::vector<double> walls;  // one for each sum that has terms, as below
    double total() const {
        double t = free;
        for (const double w : walls) t += w;
        return t;
    }
};

// Each sum through a wall, from its first passage's start to 0 and on to its
// end, with the sign it takes in the count: left wall, right wall, both.
struct WallSum {
    std::int64_t from, to;
    bool added;
};

std::vector<WallSum> wall_sums(const Positions& at) {
    std::vector<WallSum> sums;
    for (const WallSum& sum : {WallSum{at.start, at.target, false},
                               WallSum{at.wall - at.target, at.wall - at.start, false},
                               WallSum{at.start + at.wall - at.target, at.wall, true}}) {
        if (sum.from <= at.rows) sums.push_back(sum);
    }
    return sums;
}

SumCosts sum_costs(const BoardParameters& p, std::int64_t x, std::int64_t r, double bits) {
    const Positions at = positions(p, x, r);
    const auto piece = [bits](std::int64_t sum_rows, double bits_a_row) {
        return std::pow(bits_a_row * static_cast<double>(sum_rows) + bits, 1.3);
    };
    SumCosts costs{piece(at.rows, 5), {}};
    for (const WallSum& sum : wall_sums(at))
        costs.walls.push_back(piece(at.rows - sum.from, speeds::wide_board_wall_bits_a_row));
    return costs;
}

// The count from (x, r), r >= 1, both ends on their rows, 2n > d - r.
// Left wall: the paths that reach y = 0. Right wall: mirrored and read
// backwards, the paths that reach y = 2n. Both: they reach 0 first (2n > R
// rows leave no time to cross from 2n back to 0), and a first passage from
// y0 to 0 joined to the mirrored one from 2n - yT is a first passage from
// y0 + 2n - yT. The pairs' tree and each sum run on all the threads in
// turn. It reports fractions from `done` up to `done + share`, each tree
// its share of the estimate's work.
mpz_class count_from_row(const BoardParameters& p, std::int64_t x, std::int64_t r,
                         const Progress& progress, double done, double share, unsigned threads) {
    const Positions at = positions(p, x, r);
    const std::int64_t shift = at.target - at.start;
    if ((shift + at.rows) % 2 != 0 || shift + at.rows < 0) return 0;
    // The free paths are D(a, rows), and each sum's Q_0 is (D(a, l0),
    // D(a, l0 - 1)) with the same a, (e + rows - y) / 2 = (shift + rows) / 2
    // for each sum's y and e, and l0 = rows - y: one tree raises b through
    // them all.
    const std::int64_t a = (shift + at.rows) / 2;
    const std::vector<WallSum> sums = wall_sums(at);
    std::vector<std::int64_t> bs{at.rows};
    for (const WallSum& sum : sums) bs.push_back(at.rows - sum.from);
    const std::vector<DelannoyPair> pairs = delannoy_pairs(a, bs, progress, threads);
    if (progress.cancelled()) return 0;
    mpz_class count = pairs[0].first;
    const SumCosts costs =
        sum_costs(p, x, r, static_cast<double>(mpz_sizeinbase(count.get_mpz_t(), 2)));
    double so_far = done + share * costs.free / costs.total();
    progress.report(so_far);
    for (std::size_t i = 0; i < sums.size() && !progress.cancelled(); ++i) {
        const double part = share * costs.walls[i] / costs.total();
        const mpz_class value =
            paths_through_zero(sums[i].from, sums[i].to, at.rows, pairs[i + 1], progress, threads,
                               [&](double fraction) { progress.report(so_far + part * fraction); });
        if (sums[i].added)
            count += value;
        else
            count -= value;
        so_far += part;
        progress.report(so_far);
    }
    progress.report(done + share);
    return count;
}

// Seconds of count_from_row: the work of sum_costs at a measured speed per
// bit^1.3, divided among the threads at a measured efficiency.
double seconds_from_row(const BoardParameters& p, std::int64_t x, std::int64_t r, double bits,
                        unsigned threads) {
    const double t = std::max(1u, threads);
    const double speedup = t / (1 + speeds::wide_board_thread_overhead * (t - 1));
    return speeds::wide_board_fixed +
           speeds::wide_board_bit_power * sum_costs(p, x, r, bits).total() / speedup;
}

// A start above row 1 counts through the entries into row 1, each a move down
// from row 0; each path makes exactly one. The paths to row 0 are the sweep's,
// one count for each of the few cells of row 0 that lead to these entries.
constexpr std::int64_t widest_entry = 64;

// The columns of row 1 through which a path from (x, r), r <= 0, can reach the
// target: from the leftmost it reaches (one column further right below each
// odd row above 0) to the rightmost from which the target is in reach.
Span entry_columns(const BoardParameters& p, std::int64_t x, std::int64_t r) {
    return {x + offset_prefix(r), std::min<std::int64_t>(p.n, p.c + offset_prefix(p.d))};
}

}  // namespace

bool wide_board_applies(const BoardParameters& p, std::int32_t x, std::int32_t r) {
    const std::int64_t rows = std::int64_t{p.d} - r;
    if (rows < 0 || 2 * std::int64_t{p.n} <= rows) return false;
    if (r >= 1) return true;
    return p.d >= 1 && entry_columns(p, x, r).size() <= widest_entry;
}

double wide_board_seconds(const BoardParameters& p, std::int32_t x, std::int32_t r,
                          double answer_bits, unsigned threads) {
    if (r >= 1) return seconds_from_row(p, x, r, answer_bits, threads);
    const Span entry = entry_columns(p, x, r);
    const auto entries = static_cast<double>(entry.size());
    // The sweeps to row 0: at most the entries' width in each row above it.
    const double sweeps = (entries + 1) * static_cast<double>(1 - std::int64_t{r}) * (entries + 1) *
                          (answer_bits / 64 + 1) * speeds::wide_board_entry_cell_limb;
    return sweeps + entries * seconds_from_row(p, entry.lo, 1, answer_bits, threads);
}

mpz_class count_wide_board(const BoardParameters& p, std::int32_t x, std::int32_t r,
                           const Progress& progress, unsigned threads) {
    if (!wide_board_applies(p, x, r))
        throw std::invalid_argument("count_wide_board: it does not apply");
    if (x < 1 || x > row_length(p.n, r) || p.c < 1 || p.c > row_length(p.n, p.d)) return 0;
    if (r >= 1) return count_from_row(p, x, r, progress, 0, 1, threads);

    const Span entry = entry_columns(p, x, r);
    const auto to_row_0 = [&](std::int64_t column) {
        const BoardParameters above{p.n, p.m, x, r, static_cast<std::int32_t>(column), 0};
        return count_sweep(above, x, r, progress);
    };
    const double share = 1 / static_cast<double>(entry.size());
    mpz_class count = 0;
    mpz_class left = to_row_0(entry.lo - 1);  // from row 0 down-right into entry.lo
    for (std::int64_t column = entry.lo; column <= entry.hi && !progress.cancelled(); ++column) {
        mpz_class straight = to_row_0(column);
        const mpz_class entering = left + straight;
        if (entering != 0) {
            const double done = static_cast<double>(column - entry.lo) * share;
            count += entering * count_from_row(p, column, 1, progress, done, share, threads);
        }
        left = std::move(straight);
    }
    return count;
}

namespace {

// A factor that grows with the threads: `at` gives it on 1, 2, 4 and 8 or
// more, and between them it runs straight in log2 of the threads.
double thread_growth(const std::array<double, 4>& at, double threads) {
    const double x = std::clamp(std::log2(threads), 0.0, 3.0);
    const auto i = static_cast<std::size_t>(std::min(2.0, std::floor(x)));
    return at[i] + (at[i + 1] - at[i]) * (x - static_cast<double>(i));
}

}  // namespace

Cost wide_board_cost(const Shape& s) {
    // Two parts: the free paths' pairs, 24 bytes a row at 10^6 rows and
    // growing as rows^1.21 (GMP's products take more scratch the larger they
    // are), and the sums through the walls, of which the longest sets the
    // peak: 64 bytes a row of it and 41 more for each byte a row the count
    // grows by, growing as (bits / 3 x 10^6)^0.11 with the bits its tree
    // holds (the count's and 21 a wall row), and by 8.5% for each sum past
    // the first. The pairs are the sums' inputs, so part of them is still
    // held while the sums run: the larger part and 0.46 of the smaller. On
    // more threads the shared-out subtrees and the products made side by
    // side grow both as the table below says, flat from 8 threads on (what
    // grows with them past that is each one's stack, which the planner adds,
    // and up to 256 KiB of small blocks each). Address space measured on 1
    // to 15 threads of 38 boards of 3 x 10^4 to 10^6 rows, 0 to 3 sums
    // through the walls, from a corner and the middle to either wall or back
    // to the same one (bench/memory_peaks, 216 counts): 1.06 to 1.46 times
    // the peak past 16 MiB, never below it. The same count's peak moves by
    // up to 22% from run to run on two threads (the order in which the
    // threads make and free their products), and on one thread by up to 8%
    // between boards a row apart (the sizes of GMP's products).
    const double t = std::max(1u, s.threads);
    const bool from_row_1 = s.r >= 1;
    const Span entry = from_row_1 ? Span{s.x, s.x} : entry_columns(s.p, s.x, s.r);
    const Positions at = positions(s.p, entry.lo, from_row_1 ? s.r : 1);
    const std::vector<WallSum> sums = wall_sums(at);
    std::int64_t longest = 0;
    for (const WallSum& sum : sums) longest = std::max(longest, at.rows - sum.from);
    const auto wall_rows = static_cast<double>(longest);
    const double bytes_a_row = s.answer_bits / 8 / std::max(1.0, s.rows);
    const double tree_bits = s.answer_bits + speeds::wide_board_wall_bits_a_row * wall_rows;
    const double later_sums = sums.empty() ? 0 : static_cast<double>(sums.size() - 1);
    const double walls = (64 * wall_rows + 41 * wall_rows * bytes_a_row) *
                         std::pow(std::max(1.0, tree_bits) / 3e6, 0.11) * (1 + 0.085 * later_sums);
    const double free_paths = 24.2 * s.rows * std::pow(s.rows / 1e6, 0.21);
    const double one_thread = std::max(walls, free_paths) + 0.46 * std::min(walls, free_paths);
    return {wide_board_seconds(s.p, s.x, s.r, s.answer_bits, s.threads),
            one_thread * thread_growth({1, 1.71, 2.15, 2.32}, t) + t * 256 * 1024};
}

}  // namespace brickpaths
