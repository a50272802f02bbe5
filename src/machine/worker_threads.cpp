/*
 * Starts a thread through pthreads, so that its stack size can be set, and joins it in the
 * destructor.
 */
#include "machine/worker_threads.hpp"

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace brickpaths::detail {

struct StartedThread::Handle {
    pthread_t thread{};
    std::function<void()> work;
};

namespace {

void* run_work(void* handle) {
    static_cast<StartedThread::Handle*>(handle)->work();
    return nullptr;
}

}  // namespace

StartedThread::StartedThread(std::function<void()> work)
    : handle_(std::make_unique<Handle>(Handle{{}, std::move(work)})) {
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_init");
    }
    int error = ::pthread_attr_setstacksize(&attributes, thread_stack_bytes);
    if (error == 0)
        error = ::pthread_create(&handle_->thread, &attributes, run_work, handle_.get());
    ::pthread_attr_destroy(&attributes);
    // A throw here means the destructor does not run, so no join is tried on a thread that never
    // started.
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

// The join comes before handle_ is freed, since the running thread uses the work stored there.
StartedThread::~StartedThread() { ::pthread_join(handle_->thread, nullptr); }

}  // namespace brickpaths::detail
