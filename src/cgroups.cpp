/*
 * Splits each line of /proc/self/cgroup at its first two colons and keeps the paths; an unreadable
 * file leaves all absent.
 */
#include "cgroups.hpp"

#include <fstream>
#include <sstream>

namespace brickpaths {

CgroupPaths own_cgroups() {
    CgroupPaths paths;
    std::ifstream file("/proc/self/cgroup");
    for (std::string line; std::getline(file, line);) {
        // "0::/path" (v2) or "N:controller,...:/path" (v1).
        const auto first = line.find(':');
        // Passes a missing first colon on, since npos + 1 would wrap to 0.
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        // Joined to a mount point, ".." would climb out of it.
        if (path.find("..") != std::string::npos) continue;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) paths.unified = path;
        std::stringstream list(controllers);
        // "4:cpu,cpuacct:/a" sets cpu_v1 to "/a"; an empty list runs no pass.
        for (std::string name; std::getline(list, name, ',');) {
            if (name == "memory") paths.memory_v1 = path;
            if (name == "cpu") paths.cpu_v1 = path;
        }
    }
    return paths;
}

}  // namespace brickpaths
