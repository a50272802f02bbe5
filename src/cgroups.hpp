// Where this process sits in the cgroup hierarchies, for the limits that the
// memory budget and the thread count read there.
#pragma once

#include <optional>
#include <string>

namespace brickpaths {

// This process's cgroup paths from /proc/self/cgroup: the v2 path (the
// "0::" line) and the v1 paths of the memory and cpu controllers; each
// absent where the process is in no such hierarchy.
// Time: one small file read. Memory: the paths.
// Status: read on this machine by the budget's and the thread count's tests.
struct CgroupPaths {
    std::optional<std::string> unified;
    std::optional<std::string> memory_v1;
    std::optional<std::string> cpu_v1;
};
CgroupPaths own_cgroups();

// Calls visit(directory) for the cgroup at `path` below the hierarchy's
// mount point `root` and for each cgroup above it, up to the root: a limit
// set on a parent binds its children too, and usually only a parent has one.
template <class Visit>
void for_each_cgroup_up(const std::string& root, std::string path, Visit visit) {
    for (;;) {
        visit(root + path);
        if (path.empty() || path == "/") return;
        const auto slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
}

}  // namespace brickpaths
