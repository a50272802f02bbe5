// The memory budget and GMP's allocations under a lowered limit, each in a
// child process so that the limit stays there.
#include "machine/memory_budget.hpp"

#include <stdlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "machine/cgroups.hpp"
#include "machine/thread_count.hpp"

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

// A fake cgroup tree: its own /proc/self/cgroup and mount point, files
// written as the kernel writes them, removed with it.
class CgroupTree {
public:
    CgroupTree() {
        char directory[] = "/tmp/brickpaths-cgroups-XXXXXX";
        if (::mkdtemp(directory) != nullptr) root_ = directory;
    }
    ~CgroupTree() { std::filesystem::remove_all(root_); }
    CgroupTree(const CgroupTree&) = delete;
    CgroupTree& operator=(const CgroupTree&) = delete;

    void write(const std::string& path, const std::string& text) const {
        const std::filesystem::path file = std::filesystem::path(root_) / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    CgroupRoots roots() const { return {root_ + "/self", root_ + "/fs"}; }

private:
    std::string root_;
};

// The limits as a process in a cgroup tree of each kind would find them: a
// memory limit less the cgroup's usage, its inactive page cache counted as
// room; the tightest of nested CPU quotas, however deep; v1 controllers
// (cpu and cpu,cpuacct); and on a hybrid host the v2 hierarchy mounted as
// "unified" beside v1's.
TEST(CgroupFiles, LimitsAreReadFromV1V2AndHybridTrees) {
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    {
        const CgroupTree v2;
        v2.write("self", "0::/job/step\n");
        v2.write("fs/cgroup.controllers", "cpu memory\n");
        v2.write("fs/job/memory.max", "1000000\n");
        v2.write("fs/job/memory.current", "300000\n");
        v2.write("fs/job/memory.stat", "anon 200000\ninactive_file 100000\n");
        v2.write("fs/job/step/memory.max", "max\n");
        v2.write("fs/job/cpu.max", "200000 100000\n");
        v2.write("fs/job/step/cpu.max", "400000 100000\n");
        EXPECT_EQ(cgroup_memory_room(v2.roots()), 800000u) << "v2: the limit less the usage";
        EXPECT_EQ(detail::cgroup_cpu_quota(v2.roots()), 2.0) << "v2: the parent's is tighter";
    }
    {
        const CgroupTree v1;
        v1.write("self", "5:memory:/batch\n4:cpu,cpuacct:/batch\n");
        v1.write("fs/memory/batch/memory.limit_in_bytes", "500000\n");
        v1.write("fs/memory/batch/memory.usage_in_bytes", "450000\n");
        v1.write("fs/memory/batch/memory.stat", "inactive_file 1\ntotal_inactive_file 50000\n");
        v1.write("fs/memory/memory.limit_in_bytes", "9223372036854771712\n");
        v1.write("fs/cpu,cpuacct/batch/cpu.cfs_quota_us", "150000\n");
        v1.write("fs/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n");
        v1.write("fs/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
        v1.write("fs/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
        EXPECT_EQ(cgroup_memory_room(v1.roots()), 100000u)
            << "v1: the cgroup's and those below it's page cache is room";
        EXPECT_EQ(detail::cgroup_cpu_quota(v1.roots()), 1.5) << "v1: cpu,cpuacct";
    }
    {
        const CgroupTree hybrid;
        hybrid.write("self", "0::/user\n5:memory:/user\n");
        hybrid.write("fs/unified/cgroup.controllers", "\n");
        hybrid.write("fs/unified/user/cpu.max", "50000 100000\n");
        hybrid.write("fs/memory/user/memory.limit_in_bytes", "700000\n");
        hybrid.write("fs/memory/user/memory.usage_in_bytes", "100000\n");
        EXPECT_EQ(detail::cgroup_cpu_quota(hybrid.roots()), 0.5) << "hybrid: the unified tree";
        EXPECT_EQ(cgroup_memory_room(hybrid.roots()), 600000u) << "hybrid: v1's memory";
    }
    {
        const CgroupTree free;
        free.write("self", "0::/\n");
        free.write("fs/cgroup.controllers", "cpu memory\n");
        free.write("fs/memory.max", "max\n");
        EXPECT_EQ(cgroup_memory_room(free.roots()), none) << "no limit anywhere";
        EXPECT_EQ(detail::cgroup_cpu_quota(free.roots()), std::nullopt);
    }
}

// The budget is read after the limit is lowered, and lies under it.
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
