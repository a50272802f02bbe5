// How many threads this process may keep busy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machine/cgroups.hpp"

namespace brickpaths {

// The threads this process may use: the CPUs of its affinity mask
// (sched_getaffinity), fewer when its cgroup's CPU quota (cpu.max under
// cgroup v2, cpu.cfs_quota_us / cpu.cfs_period_us under v1, on the cgroup and
// its ancestors) allows fewer, rounded up; fewer still when the environment
// variable BRICKPATHS_THREADS holds a smaller positive integer. More threads
// than CPUs only slow a count that keeps every thread busy, and take memory
// for their stacks and buffers, so a larger setting is capped. At least 1.
// Read once, at the first call.
// Time: a few small file reads. Memory: O(1).
// Status: the rules tested through threads_allowed and the file readers on
//         fixtures; the environment setting tested on this process
//         (AvailableThreads.FollowsAffinityQuotaAndSetting).
unsigned available_threads();

// The CPUs this process may run on: available_threads() without the
// environment's override, counted once.
// Time: a few small file reads at the first call. Memory: O(1).
// Status: CommandLine.ThreadsStopAtTheProcessCpus (a --threads above it).
unsigned cpus_available();

// What a reader of standard error should hear about BRICKPATHS_THREADS: why
// its value is not used as it stands and what is used instead, or an empty
// string when it is unset or used as it is.
// Time: that of available_threads. Memory: O(1).
// Status: a table of values through the finished program
//         (CommandLine.OptionValuesAreValidated).
std::string thread_setting_note();

namespace detail {

struct ThreadsAllowed {
    unsigned threads;
    std::string note;  // empty when the setting, if any, is used as it is
};

// The rule of available_threads from its inputs: `affinity` CPUs, a quota of
// `quota_cpus` CPUs if any, and the variable's text if set (null if not).
// Time: O(1). Memory: none. Status: a table of cases
// (AvailableThreads.FollowsAffinityQuotaAndSetting).
ThreadsAllowed threads_allowed(unsigned affinity, std::optional<double> quota_cpus,
                               const char* setting_text);

// The CPUs a cgroup v2 cpu.max line allows ("max 100000" allows no limit),
// or a v1 quota and period in microseconds (a quota of -1 is no limit);
// nothing for text that is not of that form.
// Time: O(length). Memory: none. Status: each form tested
// (AvailableThreads.FollowsAffinityQuotaAndSetting).
std::optional<double> cpus_of_cpu_max(std::string_view line);
std::optional<double> cpus_of_cfs(std::string_view quota, std::string_view period);

// The tightest CPU quota on this process's cgroups under `roots` and every
// cgroup above them, v2 (on a hybrid host, the hierarchy mounted as
// unified) and v1 (cpu and cpu,cpuacct); nothing where none is set.
// Time: a few small file reads a level. Memory: the paths.
// Status: CgroupFiles.LimitsAreReadFromV1V2AndHybridTrees.
std::optional<double> cgroup_cpu_quota(const CgroupRoots& roots = {});

}  // namespace detail

}  // namespace brickpaths
