// The parts of the residue sweep on their own: the lane kernels and the
// count of threads (the primes and the rebuilding: modular_test.cpp).
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "machine/thread_count.hpp"
#include "methods/residue_sweep/residue_lanes.hpp"
#include "numeric/modular.hpp"

namespace brickpaths {
namespace {

// Each kernel computes new[i] = new[i - 1] + cells[i - 1] + cells[i] lane by
// lane, modulo primes both tiny and near 2^31 (where sums pass 2^31).
// The widest kernel the processor runs, on any processor.
TEST(LaneKernels, BestIsTheWidestThatRuns) {
    // The order matters: the loop returns at the first kernel that runs, so a narrower one placed
    // earlier would become the expected answer.
    const detail::LaneKernel widest_first[] = {detail::LaneKernel::avx512, detail::LaneKernel::avx2,
                                               detail::LaneKernel::portable};
    for (const detail::LaneKernel kernel : widest_first) {
        if (detail::lane_kernel_runs(kernel)) {
            EXPECT_EQ(detail::best_lane_kernel(), kernel);
            return;
        }
    }
    ADD_FAILURE() << "the portable kernel runs everywhere";
}

// The expected cells come from a plain 64-bit loop over each lane. Each kernel then updates a copy
// of the same cells in place, in two calls, and must match in every lane.
TEST(LaneKernels, EachEqualsTheLaneByLaneRecurrence) {
    std::mt19937 random(99);
    detail::LaneCell primes;
    const std::vector<std::uint32_t> large = largest_primes<std::uint32_t>(primes_below_2_31, 12);
    const std::uint32_t tiny[] = {2, 3, 5, 7};
    // Lanes 0 to 3 take the tiny primes and the rest the large ones, so the 12 large primes
    // suffice for up to 16 lanes.
    for (std::size_t l = 0; l < detail::lanes; ++l) primes.lane[l] = l < 4 ? tiny[l] : large[l - 4];
    // A count of 1 makes the first piece empty (1 / 2 = 0), and 7 splits unevenly into 3 and 4.
    for (const std::size_t count : {1u, 2u, 7u, 300u}) {
        // The extra cell 0 is only the left neighbour of the first updated cell and must keep its
        // value.
        std::vector<detail::LaneCell> start(count + 1);
        for (auto& cell : start) {
            for (std::size_t l = 0; l < detail::lanes; ++l)
                cell.lane[l] = static_cast<std::uint32_t>(random() % primes.lane[l]);
        }
        std::vector<detail::LaneCell> expected = start;
        for (std::size_t l = 0; l < detail::lanes; ++l) {
            const std::uint64_t p = primes.lane[l];
            // The new value left of cell 1 counts as 0, whatever cell 0 holds. Modulo 7, starting
            // cells 3, 5, 6 give (0 + 3 + 5) % 7 = 1, then (1 + 5 + 6) % 7 = 5.
            std::uint64_t left = 0;
            for (std::size_t i = 1; i <= count; ++i) {
                // Three residues near 2^31 can sum past 2^32, hence the 64-bit sum. Both cells are
                // read from start because the recurrence needs their old values.
                left = (left + start[i - 1].lane[l] + start[i].lane[l]) % p;
                expected[i].lane[l] = static_cast<std::uint32_t>(left);
            }
        }
        for (const auto kernel :
             {detail::LaneKernel::portable, detail::LaneKernel::avx2, detail::LaneKernel::avx512}) {
            if (!detail::lane_kernel_runs(kernel)) continue;
            // In two pieces, the second picking up where the first left off.
            std::vector<detail::LaneCell> cells = start;
            // The cells are overwritten in place, so before carries the old value of the cell left
            // of a piece and left carries its new value. Without both, the second piece could not
            // continue.
            detail::LaneCell before = cells[0];
            detail::LaneCell left{};
            const auto run = detail::lane_row_kernel(kernel);
            run(cells.data() + 1, count / 2, primes, before, left);
            run(cells.data() + 1 + count / 2, count - count / 2, primes, before, left);
            // Lane 5 holds a large prime. After the last piece the carried pair must describe the
            // last cell, old and new.
            EXPECT_EQ(before.lane[5], start[count].lane[5]);
            EXPECT_EQ(left.lane[5], expected[count].lane[5]);
            for (std::size_t i = 0; i <= count; ++i) {
                for (std::size_t l = 0; l < detail::lanes; ++l) {
                    ASSERT_EQ(cells[i].lane[l], expected[i].lane[l])
                        << "kernel " << static_cast<int>(kernel) << " cell " << i << " lane " << l;
                }
            }
        }
    }
}

TEST(AvailableThreads, FollowsAffinityQuotaAndSetting) {
    struct Case {
        unsigned affinity;
        std::optional<double> quota;
        // Null stands for an unset variable, which gives no note, unlike an empty string, which is
        // reported.
        const char* text;
        unsigned expected;
        const char* note;  // empty: none
    };
    // This fragment names 4 threads, so it fits only cases whose CPU limit is 4.
    const char* const not_positive = " is not a positive integer: using 4 threads";
    const Case cases[] = {
        {15, std::nullopt, nullptr, 15, ""},
        {15, 4.0, nullptr, 4, ""},
        {15, 2.5, nullptr, 3, ""},
        {15, 0.2, nullptr, 1, ""},
        {2, 8.0, nullptr, 2, ""},
        {0, std::nullopt, nullptr, 1, ""},
        {15, 4.0, "3", 3, ""},
        {15, 4.0, "4", 4, ""},
        // More threads than CPUs are capped, and said so.
        {15, 4.0, "7", 4,
         "BRICKPATHS_THREADS=\"7\" is more than the 4 CPUs this process may run on: using 4 "
         "threads"},
        {1, std::nullopt, "32", 1,
         "BRICKPATHS_THREADS=\"32\" is more than the 1 CPU this process may run on: using 1 "
         "thread"},
        {15, 4.0, "99999999999999999999", 4, "is more than"},
        // A value that is not a positive integer is named and set aside.
        {15, 4.0, "0", 4, not_positive},
        {15, 4.0, "-3", 4, not_positive},
        {15, 4.0, "many", 4, not_positive},
        {15, 4.0, "2x", 4, not_positive},
        {15, 4.0, "", 4, "BRICKPATHS_THREADS=\"\" is not a positive integer"},
    };
    for (const Case& c : cases) {
        const detail::ThreadsAllowed allowed = detail::threads_allowed(c.affinity, c.quota, c.text);
        EXPECT_EQ(allowed.threads, c.expected)
            << c.affinity << " cpus, text " << (c.text ? c.text : "(unset)");
        // Searching for an empty string always succeeds, so a case without a note needs an exact
        // comparison.
        if (*c.note == '\0') {
            EXPECT_EQ(allowed.note, "") << c.text;
        } else {
            EXPECT_NE(allowed.note.find(c.note), std::string::npos)
                << c.text << ": " << allowed.note;
        }
    }
    EXPECT_EQ(detail::cpus_of_cpu_max("max 100000"), std::nullopt);
    // Quota over period: 250000 / 100000 = 2.5 CPUs, while "max" means no limit.
    EXPECT_EQ(detail::cpus_of_cpu_max("250000 100000\n"), 2.5);
    EXPECT_EQ(detail::cpus_of_cpu_max("garbage"), std::nullopt);
    EXPECT_EQ(detail::cpus_of_cfs("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(detail::cpus_of_cfs("50000", "100000"), 0.5);

    // The real count depends on the machine, so only the lower limit can be checked.
    EXPECT_GE(available_threads(), 1u);
}

}  // namespace
}  // namespace brickpaths
