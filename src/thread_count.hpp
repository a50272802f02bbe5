// How many threads this process may keep busy.
#pragma once

#include <optional>
#include <string_view>

namespace brickpaths {

// The threads this process may use: the CPUs of its affinity mask
// (sched_getaffinity), fewer when its cgroup's CPU quota (cpu.max under
// cgroup v2, cpu.cfs_quota_us / cpu.cfs_period_us under v1, on the cgroup and
// its ancestors) allows fewer, rounded up; replaced by the environment
// variable BRICKPATHS_THREADS when that holds a positive integer. At least 1.
// Time: a few small file reads. Memory: O(1).
// Status: the rules tested through threads_allowed and the file readers on
//         fixtures; the environment override tested on this process.
unsigned available_threads();

// The CPUs this process may run on: available_threads() without the
// environment's override, counted once.
// Time: a few small file reads at the first call. Memory: O(1).
// Status: bounds a --threads above it in the built program's plans (tests).
unsigned cpus_available();

namespace detail {

// The rule of available_threads from its inputs: `affinity` CPUs, a quota of
// `quota_cpus` CPUs if any, and the variable's text if set (null if not).
// Time: O(1). Memory: none. Status: a table of cases in tests.
unsigned threads_allowed(unsigned affinity, std::optional<double> quota_cpus,
                         const char* override_text);

// The CPUs a cgroup v2 cpu.max line allows ("max 100000" allows no limit),
// or a v1 quota and period in microseconds (a quota of -1 is no limit);
// nothing for text that is not of that form.
// Time: O(length). Memory: none. Status: each form tested.
std::optional<double> cpus_of_cpu_max(std::string_view line);
std::optional<double> cpus_of_cfs(std::string_view quota, std::string_view period);

}  // namespace detail

}  // namespace brickpaths
