// What rank 0 and the other ranks of an MPI job both use: the messages'
// tags, why a rank sends no residues, how long to pause between looks, MPI
// errors as exceptions, and a share counted on a process's threads while its
// main thread watches the messages. Only mpi_job.cpp and mpi_hand_out.cpp
// include it.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "machine/thread_count.hpp"
#include "machine/worker_threads.hpp"
#include "methods/residue_count.hpp"

namespace brickpaths::mpi::messages {

// Rank 0 to the others: a share to count (its first and end group, then the
// task), a count to stop, the end of the run. The others to rank 0: a
// share's residues, or why there are none, and that the end was heard.
enum Tag : int {
    share_tag = 1,
    cancel_tag,
    stop_tag,
    residues_tag,
    failed_tag,
    echo_tag,
    stopped_tag
};

// Why a rank sends no residues.
enum Failure : int { out_of_memory = 1, cancelled, bad_task, other };

// The pause between two looks at the messages: 100 us after a message,
// doubling while none comes up to 10 ms, so that a rank waiting long takes
// next to no CPU and a reply is seen at once when replies come fast. Both
// are short beside any count worth spreading.
class Pause {
public:
    static constexpr std::chrono::microseconds shortest{100};
    static constexpr std::chrono::microseconds longest{10000};

    void heard() { wait_ = shortest; }
    // `most`: the longest pause for one whose own threads may end a batch at
    // any moment (each pause is their idle time before the next).
    void wait(std::chrono::microseconds most = longest) {
        wait_ = std::min(wait_, most);
        std::this_thread::sleep_for(wait_);
        wait_ = std::min(wait_ * 2, most);
    }

private:
    std::chrono::microseconds wait_ = shortest;
};

class MpiError : public std::exception {
public:
    explicit MpiError(int code) {
        char text[MPI_MAX_ERROR_STRING];
        int length = 0;
        MPI_Error_string(code, text, &length);
        what_ = std::string(text, static_cast<std::size_t>(std::max(length, 0)));
    }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

inline void check(int code) {
    if (code != MPI_SUCCESS) throw MpiError(code);
}

// A message waiting from `source` (MPI_ANY_SOURCE for any) with `tag`
// (MPI_ANY_TAG for any), if one has come.
inline std::optional<MPI_Status> waiting(MPI_Comm comm, int source, int tag) {
    int flag = 0;
    MPI_Status status;
    check(MPI_Iprobe(source, tag, comm, &flag, &status));
    if (!flag) return std::nullopt;
    return status;
}

inline int elements(const MPI_Status& status, MPI_Datatype type) {
    int count = 0;
    check(MPI_Get_count(&status, type, &count));
    return count;
}

// Receives the message `status` describes and drops it: a stop, which
// carries nothing, or a message no longer wanted.
inline void discard(MPI_Comm comm, const MPI_Status& status) {
    std::vector<char> bytes(static_cast<std::size_t>(elements(status, MPI_BYTE)));
    check(MPI_Recv(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, status.MPI_SOURCE,
                   status.MPI_TAG, comm, MPI_STATUS_IGNORE));
}

// Groups [first, end) of `count` counted on a thread of its own (which
// shares them among this process's threads), so that the calling thread
// stays free to watch the other ranks; counted on the calling thread when
// no thread can be started, with cancels seen only once it is done.
class LocalShare {
public:
    LocalShare(const ResidueCount& count, std::size_t first, std::size_t end,
               std::span<std::uint32_t> residues)
        : progress_(
              [this](double fraction) { fraction_.store(fraction, std::memory_order_relaxed); }),
          counting_(std::make_unique<BackgroundTask>(
              [this, &count, first, end, residues] { count_share(count, first, end, residues); })) {
        if (!counting_->started()) {
            counting_.reset();
            count_share(count, first, end, residues);
        }
    }
    LocalShare(const LocalShare&) = delete;
    LocalShare& operator=(const LocalShare&) = delete;
    ~LocalShare() { stop(); }

    bool done() const { return done_.load(std::memory_order_acquire); }
    double fraction() const { return fraction_.load(std::memory_order_relaxed); }
    void cancel() { progress_.cancel(); }
    bool cancelled() const { return progress_.cancelled(); }
    // Cancels and waits for the threads.
    void stop() {
        progress_.cancel();
        counting_.reset();  // joins it
    }
    // Once done: the exception the count threw, if any.
    std::exception_ptr failure() const { return failure_; }

private:
    void count_share(const ResidueCount& count, std::size_t first, std::size_t end,
                     std::span<std::uint32_t> residues) {
        try {
            count_groups_on_threads(count, first, end, residues, available_threads(), progress_);
        } catch (...) {
            failure_ = std::current_exception();
        }
        done_.store(true, std::memory_order_release);
    }

    std::atomic<double> fraction_{0};
    std::atomic<bool> done_{false};
    std::exception_ptr failure_;
    Progress progress_;
    std::unique_ptr<BackgroundTask> counting_;
};

// A thread that cannot be started (no room for its stack) is memory that
// cannot be had, as a failed allocation is.
inline Failure failure_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (const std::system_error&) {
        return out_of_memory;
    } catch (...) {
        return other;
    }
}

}  // namespace brickpaths::mpi::messages
