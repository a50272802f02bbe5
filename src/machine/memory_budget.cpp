#include "machine/memory_budget.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gmp.h>

#include "machine/cgroups.hpp"

namespace brickpaths {

namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

std::size_t page_size() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::size_t>(pages) * page_size() : unlimited;
}

// Field `index` (0: the whole address space, 5: data and stack) of
// /proc/self/statm, in bytes; 0 when it cannot be read.
std::size_t mapped_bytes(int index) {
    const std::optional<std::string> line = first_line_of("/proc/self/statm");
    if (!line) return 0;
    const char* field = line->c_str();
    for (int i = 0; i < index && field != nullptr; ++i) {
        field = std::strchr(field, ' ');
        if (field != nullptr) ++field;
    }
    return field == nullptr
               ? 0
               : static_cast<std::size_t>(std::strtoull(field, nullptr, 10)) * page_size();
}

// A resource limit less what already counts against it.
std::size_t rlimit_room(int resource, int statm_index) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = mapped_bytes(statm_index);
    return cap > used ? cap - used : 0;
}

// A number of bytes from a cgroup file; unlimited for "max" or no file.
std::size_t read_limit(const std::string& path) {
    const std::optional<unsigned long long> bytes = number_in_file(path);
    return bytes ? static_cast<std::size_t>(*bytes) : unlimited;
}

// A cgroup with a memory limit: its usage file, its memory.stat and the
// key there of the page cache the kernel would drop first, and the limit.
struct LimitedCgroup {
    std::string usage_path;
    std::string stat_path;
    const char* reclaimable_key;
    std::size_t limit;
};

// The cgroups at `path` and above it that have a limit.
void find_limited(const std::string& root, const std::string& path, const char* limit_file,
                  const char* usage_file, const char* reclaimable_key,
                  std::vector<LimitedCgroup>& found) {
    for_each_cgroup_up(root, path, [&](const std::string& dir) {
        // v1 writes "no limit" as the largest page count, near 2^63.
        const std::size_t limit = read_limit(dir + "/" + limit_file);
        if (limit < (std::size_t{1} << 62)) {
            found.push_back({dir + "/" + usage_file, dir + "/memory.stat", reclaimable_key, limit});
        }
    });
}

// The cgroups with a memory limit at this process's and above, v2 (on a
// hybrid host, the hierarchy mounted as unified) and v1.
std::vector<LimitedCgroup> limited_cgroups(const CgroupRoots& roots) {
    const CgroupPaths paths = own_cgroups(roots);
    std::vector<LimitedCgroup> found;
    // The usage counts page cache: its inactive file pages (v1 counts
    // them for the cgroup and those below it as total_inactive_file)
    // go before anything is short, so they count as room.
    if (paths.unified) {
        if (const std::optional<std::string> mount = unified_mount(roots)) {
            find_limited(*mount, *paths.unified, "memory.max", "memory.current", "inactive_file",
                         found);
        }
    }
    if (paths.memory_v1) {
        find_limited(roots.mount + "/memory", *paths.memory_v1, "memory.limit_in_bytes",
                     "memory.usage_in_bytes", "total_inactive_file", found);
    }
    return found;
}

// The least room left under the cgroups: a limit less what that cgroup
// already uses.
std::size_t room_under(const std::vector<LimitedCgroup>& limited) {
    std::size_t least = unlimited;
    for (const LimitedCgroup& cgroup : limited) {
        std::size_t used = read_limit(cgroup.usage_path);
        if (used == unlimited) used = 0;
        const std::size_t reclaimable = static_cast<std::size_t>(
            keyed_number_in_file(cgroup.stat_path, cgroup.reclaimable_key).value_or(0));
        used -= std::min(used, reclaimable);
        least = std::min(least, cgroup.limit > used ? cgroup.limit - used : 0);
    }
    return least;
}

// The room left under this process's own cgroups: which have a limit, and
// how much, is found once; what they use is read each time.
std::size_t cgroup_limit() {
    static const std::vector<LimitedCgroup> limited = limited_cgroups({});
    return room_under(limited);
}

}  // namespace

std::size_t cgroup_memory_room(const CgroupRoots& roots) {
    return room_under(limited_cgroups(roots));
}

namespace {

// What the machine could still give without swapping (MemAvailable of
// /proc/meminfo): on a shared machine the rest of physical memory is in use.
std::size_t available_memory() {
    // Read with one system call: the planner asks before every count.
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unlimited;
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return unlimited;
    text[got] = '\0';
    const char* field = std::strstr(text, "MemAvailable:");
    if (field == nullptr) return unlimited;
    return static_cast<std::size_t>(
               std::strtoull(field + std::strlen("MemAvailable:"), nullptr, 10)) *
           1024;
}

void end_without_memory() noexcept {
    constexpr char line[] = "brickpaths: needs more memory than there is\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, line, sizeof line - 1);
    ::_exit(1);
}

std::atomic<OutOfMemoryEnd> gmp_end{end_without_memory};

// GMP's small numbers come and go by the million in a threaded count (a
// binary splitting's low joins), and every thread allocates from one arena
// (share_one_allocator_arena): on 8 threads its lock took most of the time.
// So each thread keeps the small blocks it freed, by size class, and hands
// them out again before asking the arena: at most cached_bytes a thread.
constexpr std::size_t class_bytes = 64;
constexpr std::size_t cached_classes = 64;  // blocks of up to 4 KiB
constexpr std::size_t cached_bytes = std::size_t{256} << 10;

// The class of a small block, 1 to cached_classes; 0 for a large one.
std::size_t size_class(std::size_t bytes) {
    const std::size_t c = (bytes + class_bytes - 1) / class_bytes;
    return c <= cached_classes ? c : 0;
}

// Each thread's cache is plain data (a thread_local with a destructor would
// have glibc allocate to register it, and abort where that fails); a
// pthread key, made once before any thread starts, frees a thread's blocks
// when it exits, after its C++ thread_local objects are gone. The first 32
// keys of a thread need no allocation to be set.
struct BlockCache {
    // Each class's free blocks linked through their first word.
    void* free_blocks[cached_classes + 1];
    std::size_t bytes;
    bool registered;  // with the key, so that its exit frees the blocks
    bool closed;      // freed at the thread's exit: blocks go to the arena

    void* take(std::size_t c) {
        void* block = free_blocks[c];
        if (block == nullptr) return nullptr;
        free_blocks[c] = *static_cast<void**>(block);
        bytes -= c * class_bytes;
        return block;
    }

    bool keep(void* block, std::size_t c);
};

thread_local BlockCache block_cache{};

pthread_key_t cache_key;
std::atomic<bool> have_cache_key{false};

void free_cached_blocks(void* cache) {
    auto* c = static_cast<BlockCache*>(cache);
    for (void*& head : c->free_blocks) {
        while (head != nullptr) {
            void* next = *static_cast<void**>(head);
            std::free(head);
            head = next;
        }
    }
    c->bytes = 0;
    c->closed = true;
}

bool BlockCache::keep(void* block, std::size_t c) {
    if (closed || bytes + c * class_bytes > cached_bytes) return false;
    if (!registered) {
        if (!have_cache_key.load(std::memory_order_acquire) ||
            ::pthread_setspecific(cache_key, this) != 0)
            return false;
        registered = true;
    }
    *static_cast<void**>(block) = free_blocks[c];
    free_blocks[c] = block;
    bytes += c * class_bytes;
    return true;
}

void* allocate(std::size_t bytes) {
    const std::size_t c = size_class(bytes);
    if (c != 0) {
        if (void* block = block_cache.take(c)) return block;
    }
    // A small block is made to its class's size, so that it can be kept.
    void* block = std::malloc(c != 0 ? c * class_bytes : bytes);
    if (block == nullptr) gmp_end.load()();
    return block;
}

void release(void* block, std::size_t bytes) {
    const std::size_t c = size_class(bytes);
    if (c != 0 && block_cache.keep(block, c)) return;
    std::free(block);
}

void* reallocate(void* block, std::size_t old_bytes, std::size_t bytes) {
    const std::size_t old_class = size_class(old_bytes);
    const std::size_t c = size_class(bytes);
    if (old_class != 0 && old_class == c) return block;
    if (old_class == 0 && c == 0) {
        void* moved = std::realloc(block, bytes);
        if (moved == nullptr) gmp_end.load()();
        return moved;
    }
    void* moved = allocate(bytes);
    std::memcpy(moved, block, std::min(old_bytes, bytes));
    release(block, old_bytes);
    return moved;
}

}  // namespace

std::size_t memory_budget() {
    static const std::size_t physical = physical_memory();
    return std::min({physical, available_memory(), rlimit_room(RLIMIT_AS, 0),
                     rlimit_room(RLIMIT_DATA, 5), cgroup_limit()});
}

void refuse_if_rows_cannot_fit(std::size_t count, std::size_t size, std::size_t rows) {
    // Rows of a few hundred KiB are the size of the allocator's own slack:
    // they need no reading of the limits, which would cost more than the
    // small counts that ask.
    constexpr std::size_t small_rows = std::size_t{1} << 20;
    if (size == 0 || rows == 0) return;
    if (count <= small_rows / sweep_rows_held / size) return;
    if (count > memory_budget() / rows / size) throw std::bad_alloc();
}

void install_gmp_allocator(OutOfMemoryEnd end) {
    gmp_end.store(end != nullptr ? end : end_without_memory);
    // Without a key (the system has none left) no block is kept.
    if (!have_cache_key.load() && ::pthread_key_create(&cache_key, free_cached_blocks) == 0)
        have_cache_key.store(true, std::memory_order_release);
    mp_set_memory_functions(allocate, reallocate, release);
}

void share_one_allocator_arena() { ::mallopt(M_ARENA_MAX, 1); }

void* map_block(std::size_t bytes) {
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void unmap_block(void* block, std::size_t bytes) noexcept { ::munmap(block, bytes); }

}  // namespace brickpaths
