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
#include <utility>
#include <vector>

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
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> files;
        std::size_t memory_room;
        std::optional<double> cpus;
    };
    const Case cases[] = {
        {"v2: the limit less the usage, the parent's quota the tighter",
         {{"self", "0::/job/step\n"},
          {"fs/cgroup.controllers", "cpu memory\n"},
          {"fs/job/memory.max", "1000000\n"},
          {"fs/job/memory.current", "300000\n"},
          {"fs/job/memory.stat", "anon 200000\ninactive_file 100000\n"},
          {"fs/job/step/memory.max", "max\n"},
          {"fs/job/cpu.max", "200000 100000\n"},
          {"fs/job/step/cpu.max", "400000 100000\n"}},
         800000,
         2.0},
        {"v1: the page cache of the cgroup and those below it is room; cpu,cpuacct",
         {{"self", "5:memory:/batch\n4:cpu,cpuacct:/batch\n"},
          {"fs/memory/batch/memory.limit_in_bytes", "500000\n"},
          {"fs/memory/batch/memory.usage_in_bytes", "450000\n"},
          {"fs/memory/batch/memory.stat", "inactive_file 1\ntotal_inactive_file 50000\n"},
          {"fs/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"fs/cpu,cpuacct/batch/cpu.cfs_quota_us", "150000\n"},
          {"fs/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"},
          {"fs/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"fs/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         100000,
         1.5},
        {"hybrid: the quota in the unified tree, the memory in v1's",
         {{"self", "0::/user\n5:memory:/user\n"},
          {"fs/unified/cgroup.controllers", "\n"},
          {"fs/unified/user/cpu.max", "50000 100000\n"},
          {"fs/memory/user/memory.limit_in_bytes", "700000\n"},
          {"fs/memory/user/memory.usage_in_bytes", "100000\n"}},
         600000,
         0.5},
        {"no limit anywhere",
         {{"self", "0::/\n"},
          {"fs/cgroup.controllers", "cpu memory\n"},
          {"fs/memory.max", "max\n"}},
         std::numeric_limits<std::size_t>::max(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const CgroupTree tree;
        for (const auto& [path, text] : c.files) tree.write(path, text);
        EXPECT_EQ(cgroup_memory_room(tree.roots()), c.memory_room) << c.why;
        EXPECT_EQ(detail::cgroup_cpu_quota(tree.roots()), c.cpus) << c.why;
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
