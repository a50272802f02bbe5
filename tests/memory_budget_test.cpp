// The memory budget and GMP's allocations under a lowered limit, each in a
// child process so that the limit stays there.
#include "memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <gmpxx.h>
#include <gtest/gtest.h>

namespace brickpaths {
namespace {

constexpr std::size_t limit_bytes = std::size_t{256} << 20;

void lower_address_space() {
    const rlimit limit{limit_bytes, limit_bytes};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
}

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The budget is read after the limit is lowered, and lies under it.
TEST(MemoryBudget, HonoursTheAddressSpaceLimit) {
    if (under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves more than the limit";
    EXPECT_EXIT(
        {
            lower_address_space();
            const std::size_t budget = memory_budget();
            ::_exit(budget > 0 && budget < limit_bytes ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The sweep holds three rows at once: rows of which one would fit the
// budget but three would not are refused before any is allocated, and
// rows of which three fit are not.
TEST(MemoryBudget, RefusesRowsUnlessThreeFit) {
    if (under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves more than the limit";
    EXPECT_EXIT(
        {
            lower_address_space();
            const std::size_t words = memory_budget() / sizeof(std::uint64_t);
            try {
                refuse_if_rows_cannot_fit(words / 4, sizeof(std::uint64_t));
            } catch (const std::bad_alloc&) {
                ::_exit(1);
            }
            try {
                refuse_if_rows_cannot_fit(words / 2, sizeof(std::uint64_t));
                ::_exit(2);
            } catch (const std::bad_alloc&) {
                ::_exit(0);
            }
        },
        ::testing::ExitedWithCode(0), "");
}

// A product too large for the limit: GMP's own allocator would abort, and an
// exception could not unwind through GMP; with ours the run ends at once,
// with one line and status 1.
TEST(MemoryBudget, GmpAllocationFailureEndsTheRun) {
    if (under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves more than the limit";
    EXPECT_EXIT(
        {
            lower_address_space();
            install_gmp_allocator();
            mpz_class big;
            mpz_ui_pow_ui(big.get_mpz_t(), 3, 4'000'000'000UL);  // 800 MB
            ::_exit(0);
        },
        ::testing::ExitedWithCode(1), "^brickpaths: needs more memory than there is\n$");
}

}  // namespace
}  // namespace brickpaths
