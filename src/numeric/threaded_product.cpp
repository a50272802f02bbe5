#include "numeric/threaded_product.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "machine/worker_threads.hpp"

namespace brickpaths {

mpz_class multiply_on_threads(const mpz_class& a, const mpz_class& b, unsigned threads,
                              std::size_t from_limbs) {
    mpz_class product;
    const mpz_class* large = &a;
    const mpz_class* small = &b;
    if (mpz_size(large->get_mpz_t()) < mpz_size(small->get_mpz_t())) std::swap(large, small);
    const std::size_t large_limbs = mpz_size(large->get_mpz_t());
    const std::size_t small_limbs = mpz_size(small->get_mpz_t());
    const std::size_t product_limbs = large_limbs + small_limbs;
    const auto plain = [&] {
        mpz_mul(product.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return product;
    };
    if (threads <= 1 || small_limbs < from_limbs) return plain();
    // A square needs each pair of blocks once, its product added twice.
    const bool square = large_limbs == small_limbs && a == b;
    // (block of the larger, block of the smaller) for blocks of `length`
    // limbs.
    const auto pairs_for = [&](std::size_t length) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        const std::size_t cuts = (small_limbs + length - 1) / length;
        for (std::size_t i = 0; i * length < large_limbs; ++i) {
            for (std::size_t j = square ? i : 0; j < cuts; ++j) {
                pairs.emplace_back(i, j);
            }
        }
        return pairs;
    };
    // The smaller operand in `cuts` blocks, the larger in blocks of the same
    // length; of the cuts that keep the blocks above the threshold, the one
    // whose block products fill the threads' rounds best.
    std::size_t length = small_limbs;
    double best = 0;
    for (std::size_t c = 1; c <= 8; ++c) {
        const std::size_t l = (small_limbs + c - 1) / c;
        if (c > 1 && l < from_limbs / 2) break;
        const std::size_t rounds = (pairs_for(l).size() + threads - 1) / threads;
        // A block product's time taken as its length: the rounds' time.
        const double time = static_cast<double>(rounds) * static_cast<double>(l);
        if (c == 1 || time < best) {
            best = time;
            length = l;
        }
    }
    const std::vector<std::pair<std::size_t, std::size_t>> pairs = pairs_for(length);
    if (pairs.size() == 1) return plain();
    const mp_limb_t* large_limb = mpz_limbs_read(large->get_mpz_t());
    const mp_limb_t* small_limb = mpz_limbs_read(small->get_mpz_t());
    mp_limb_t* sum = mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(product_limbs));
    std::fill(sum, sum + product_limbs, mp_limb_t{0});
    std::atomic<std::size_t> next{0};
    std::mutex adding;
    Workers<NoState> workers(
        threads, [] { return NoState{}; },
        [&](NoState&) {
            mpz_class part;
            for (std::size_t k; !workers.stopping() && (k = next.fetch_add(1)) < pairs.size();) {
                const auto [i, j] = pairs[k];
                const std::size_t i_limbs = std::min(length, large_limbs - i * length);
                const std::size_t j_limbs = std::min(length, small_limbs - j * length);
                mpz_t x;
                mpz_t y;
                mpz_roinit_n(x, large_limb + i * length, static_cast<mp_size_t>(i_limbs));
                mpz_roinit_n(y, small_limb + j * length, static_cast<mp_size_t>(j_limbs));
                mpz_mul(part.get_mpz_t(), x, y);
                const std::size_t at = (i + j) * length;
                const auto part_limbs = static_cast<mp_size_t>(mpz_size(part.get_mpz_t()));
                if (part_limbs == 0) continue;
                // The sum so far stays below the whole product, so the carry
                // stops inside it.
                const std::lock_guard<std::mutex> lock(adding);
                for (int times = square && i != j ? 2 : 1; times > 0; --times) {
                    mpn_add(sum + at, sum + at, static_cast<mp_size_t>(product_limbs - at),
                            mpz_limbs_read(part.get_mpz_t()), part_limbs);
                }
            }
        });
    workers.start(std::min<std::size_t>(threads, pairs.size()) - 1);
    workers.run();
    mpz_limbs_finish(product.get_mpz_t(), static_cast<mp_size_t>(product_limbs));
    if ((sgn(a) < 0) != (sgn(b) < 0)) mpz_neg(product.get_mpz_t(), product.get_mpz_t());
    return product;
}

}  // namespace brickpaths
