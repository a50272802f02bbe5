// How much memory this process may use, and refusing, before allocating,
// what would not fit.
#pragma once

#include <cstddef>
#include <new>

#include "machine/cgroups.hpp"

namespace brickpaths {

// The bytes this process may still allocate now: the least of physical
// memory, what the machine has available (MemAvailable: on a shared machine
// the rest is others'), RLIMIT_AS and RLIMIT_DATA (less what is mapped
// already) and the room its cgroup and each above it have left (v2
// memory.max less memory.current, v1 memory.limit_in_bytes less
// memory.usage_in_bytes; either usage less the inactive file pages of
// memory.stat, which the kernel reclaims first). Read anew at each call: a
// plan is made for the memory there is when it is made.
// Time: a few small file reads, about 30 us. Memory: none.
// Status: under a lowered RLIMIT_AS in a child, below the limit, and lower
//         after a large allocation (MemoryBudget.HonoursTheAddressSpaceLimit).
std::size_t memory_budget();

// The room left under the cgroups under `roots` (this process's and each
// above it, v2, on a hybrid host the hierarchy mounted as unified, and v1):
// the least of a limit less that cgroup's usage, its inactive page cache
// counted as room; SIZE_MAX where none has a limit.
// Time: a few small file reads a level. Memory: the paths.
// Status: CgroupFiles.LimitsAreReadFromV1V2AndHybridTrees.
std::size_t cgroup_memory_room(const CgroupRoots& roots);

// The rows the sweep holds at its peak: two, and a third while one of them
// is copied to a wider layout. The planner's estimate and the guard below
// both count this many.
inline constexpr std::size_t sweep_rows_held = 3;

// Throws std::bad_alloc, which the driver reports as a query that needs more
// memory than there is, when `rows` rows of `count` items of `size` bytes
// would not fit in memory_budget() (sweep_rows_held before a sweep's rows
// exist; 1 for a row that replaces one held). Asking for it anyway would
// at best fail late and at worst bring the out-of-memory killer, which no
// caller can tell from a crash.
// Status: one row's worth of the budget refused, a quarter's not
//         (MemoryBudget.RefusesRowsUnlessThreeFit).
void refuse_if_rows_cannot_fit(std::size_t count, std::size_t size,
                               std::size_t rows = sweep_rows_held);

// Blocks of at least this many bytes that MappedAllocator takes straight
// from the system.
inline constexpr std::size_t mapped_from_bytes = std::size_t{1} << 20;

// Maps a block of `bytes` (rounded up to pages) straight from the system,
// zeroed, or throws std::bad_alloc; unmaps one.
void* map_block(std::size_t bytes);
void unmap_block(void* block, std::size_t bytes) noexcept;

// An allocator for buffers that grow in steps (the sweep's rows, each copied
// to one an eighth larger as the count grows): blocks of mapped_from_bytes
// and more come straight from the system and go straight back, so that the
// address space a count holds is the buffers it holds. From the heap, each
// new block larger than every hole the ones before left, glibc's allocator
// kept the holes: n = 3 with 2 x 10^6 rows peaked at 29 MiB of address space
// for rows of 1.4 MiB.
template <class T>
struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= mapped_from_bytes) return static_cast<T*>(map_block(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= mapped_from_bytes) {
            unmap_block(block, bytes);
        } else {
            ::operator delete(block);
        }
    }
    friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }
};

// What runs where GMP cannot have the memory it asks for: it must end the
// process without returning, since GMP can neither fail a call nor unwind an
// exception thrown through its C code (its own default aborts with a core).
using OutOfMemoryEnd = void (*)() noexcept;

// Routes GMP's allocations through functions that call `end` when memory
// runs out (by default: one line "brickpaths: needs more memory than there
// is" on standard error and exit status 1). Call once, before any GMP
// number is made, and before any thread starts.
// Status: a product too large for a lowered limit ends a child with status 1
//         and that line (MemoryBudget.GmpAllocationFailureEndsTheRun); every
//         failing allocation in turn ends the program cleanly
//         (FailingAllocation.EveryOneEndsTheRunCleanly).
void install_gmp_allocator(OutOfMemoryEnd end = nullptr);

// Makes every thread allocate from one allocator arena. glibc gives each
// thread that allocates an arena of its own, and each reserves 64 MiB of
// address space: under RLIMIT_AS a count's helpers would take a limit's
// worth of reservations that no estimate of its memory could honestly
// count. The counts allocate their threads' buffers up front, so the one
// arena's lock costs nothing measurable (bench/RESULTS.md). Call once,
// before any thread starts.
void share_one_allocator_arena();

}  // namespace brickpaths
