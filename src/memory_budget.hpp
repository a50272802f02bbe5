// Refusing, before allocating, rows that the machine cannot hold.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <new>

namespace brickpaths::detail {

// The machine's physical memory in bytes (as good as unlimited when the
// system does not say), read once.
inline std::size_t physical_memory() {
    static const std::size_t bytes = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page <= 0) return std::numeric_limits<std::size_t>::max();
        return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    }();
    return bytes;
}

// Throws std::bad_alloc, which the driver reports as a query that needs more
// memory than there is, when `count` items of `size` bytes, twice over (the
// sweep keeps two rows), would not fit in the machine's physical memory.
// Asking for it anyway would at best fail late and at worst bring the
// out-of-memory killer, which no caller can tell from a crash.
inline void refuse_if_rows_cannot_fit(std::size_t count, std::size_t size) {
    if (count > physical_memory() / 2 / size) throw std::bad_alloc();
}

}  // namespace brickpaths::detail
