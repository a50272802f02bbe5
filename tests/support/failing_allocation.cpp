// Preloaded into the program under test (LD_PRELOAD): its allocations
// through malloc and its kin (operator new among them), its anonymous
// mappings and the stacks of the threads it starts succeed
// BRICKPATHS_ALLOCATIONS_BEFORE_FAILURE times, and every one after fails as
// an exhausted memory would (null or MAP_FAILED with errno ENOMEM; EAGAIN
// from pthread_create, whose stack glibc maps where no wrapper reaches). Where that variable is
// unset every allocation succeeds, and BRICKPATHS_ALLOCATIONS_COUNTED names a file that receives
// how many there were when the process ends. glibc's own entry points do the work.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

long allowed = -1;  // -1: every allocation succeeds
long made = 0;
bool read_settings = false;

bool fails() {
    if (!read_settings) {
        read_settings = true;
        if (const char* before = std::getenv("BRICKPATHS_ALLOCATIONS_BEFORE_FAILURE"))
            allowed = std::atol(before);
    }
    ++made;
    if (allowed < 0 || made <= allowed) return false;
    errno = ENOMEM;
    return true;
}

struct Tally {
    ~Tally() {
        if (const char* path = std::getenv("BRICKPATHS_ALLOCATIONS_COUNTED")) {
            if (std::FILE* out = std::fopen(path, "w")) {
                std::fprintf(out, "%ld\n", made);
                std::fclose(out);
            }
        }
    }
} tally;

}  // namespace

extern "C" {

void* malloc(std::size_t bytes) { return fails() ? nullptr : __libc_malloc(bytes); }
void* calloc(std::size_t count, std::size_t size) {
    return fails() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t bytes) {
    return fails() ? nullptr : __libc_realloc(block, bytes);
}
void* memalign(std::size_t alignment, std::size_t bytes) {
    return fails() ? nullptr : __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return memalign(alignment, bytes); }
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
    void* block = memalign(alignment, bytes);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void* mmap(void* address, std::size_t bytes, int protection, int flags, int fd, off_t offset) {
    if ((flags & MAP_ANONYMOUS) != 0 && fails()) return MAP_FAILED;
    const long mapped = ::syscall(SYS_mmap, address, bytes, protection, flags, fd, offset);
    return mapped == -1 ? MAP_FAILED : reinterpret_cast<void*>(mapped);
}
void* mmap64(void* address, std::size_t bytes, int protection, int flags, int fd, off_t offset) {
    return mmap(address, bytes, protection, flags, fd, offset);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (fails()) return EAGAIN;
    return create(thread, attributes, start, argument);
}

}  // extern "C"
