// The memory budget and GMP's allocations under a lowered limit, each in a
// child process so that the limit stays there.
#include "machine/memory_budget.hpp"

#include <stdlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "machine/cgroups.hpp"

namespace brickpaths {
namespace {

constexpr std::size_t limit_bytes = std::size_t{256} << 20;

// Lowers RLIMIT_AS in a death test's child. The child is a fresh process
// (the threadsafe style): one forked after other tests would have their
// heap and cached thread stacks mapped already, past the limit.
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
// The room a cgroup leaves counts the page cache it would drop: the number
// on a keyed line of memory.stat, found only as a whole key and a whole
// number (a v1 file has inactive_file and total_inactive_file both).
TEST(CgroupFiles, KeyedNumbersAreFoundOnTheirLine) {
    char directory[] = "/tmp/brickpaths-stat-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/memory.stat";
    std::ofstream(path) << "cache 409600\nactive_file 8192\ninactive_file 200000000\n"
                           "hierarchical_memory_limit 419430400\ntotal_inactive_file 300000000\n"
                           "odd 12x\n";
    struct Case {
        const char* key;
        std::optional<unsigned long long> value;
        const char* why;
    };
    const Case cases[] = {
        {"inactive_file", 200000000, "v2's key, and v1's for the cgroup alone"},
        {"total_inactive_file", 300000000, "v1's for the cgroup and those below it"},
        {"active_file", 8192, "a key that ends another is not it"},
        {"file", std::nullopt, "nor is the end of a key"},
        {"odd", std::nullopt, "a number with text after it"},
        {"absent", std::nullopt, "no such line"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyed_number_in_file(path, c.key), c.value) << c.why;
    }
    EXPECT_EQ(keyed_number_in_file(std::string(directory) + "/none", "cache"), std::nullopt);
    std::remove(path.c_str());
    ::rmdir(directory);
}

TEST(MemoryBudget, HonoursTheAddressSpaceLimit) {
    if (under_address_sanitizer()) GTEST_SKIP() << "AddressSanitizer reserves more than the limit";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
