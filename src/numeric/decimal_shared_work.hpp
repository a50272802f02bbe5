// What the threads of one decimal conversion share (decimal_text.cpp): the
// pieces still to convert and the numbers made once for the top splits.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gmpxx.h>

namespace brickpaths::detail {

// A value's digits, due right-aligned and zero-padded at out[at, at + width);
// value < 10^width.
struct Piece {
    mpz_class value;
    std::size_t at;
    std::size_t width;
};

// What a thread waiting for a prepared number throws when its maker failed:
// the maker's own exception is the one Workers passes on.
struct Stopped {};

// A number made once for the top splits: the top power of five, or the
// reciprocal of a lower level's power.
enum class PreparedKind { top_power, reciprocal };

// What a conversion's threads share, under one lock: the pieces still to
// convert, the numbers to prepare for the top splits, and whether a thread
// failed. A free thread takes a number to prepare before any piece, else the
// widest piece; a thread that needs a prepared number finds it made, makes
// it when no thread has started it, or waits for the one that has.
class SharedWork {
public:
    explicit SharedWork(unsigned threads) : threads_(threads) {}

    // Before the threads start: a number the splits need, in the order they
    // need them.
    void plan(PreparedKind kind, std::size_t level) {
        unclaimed_.push_back(prepared_.size());
        prepared_.push_back({kind, level, {}, State::waiting});
    }

    void add(Piece piece) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(std::move(piece));
            ++unfinished_;
        }
        changed_.notify_one();
    }

    // A thread's next task: a prepared number to make (its index), a piece
    // to convert, or neither once every piece is written or a thread failed.
    // Each task taken ends with finished().
    struct Task {
        std::optional<std::size_t> to_make;
        std::optional<Piece> piece;
    };
    Task take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] {
            return failed_ || unfinished_ == 0 || !pending_.empty() || next_to_prepare();
        });
        if (failed_) return {};
        if (const std::optional<std::size_t> next = next_to_prepare()) {
            unclaimed_.erase(unclaimed_.begin());
            prepared_[*next].state = State::making;
            ++busy_;
            return {next, std::nullopt};
        }
        if (pending_.empty()) return {};
        // The widest first: a wide piece taken last would leave the others
        // idle while one thread finishes it.
        const auto widest =
            std::max_element(pending_.begin(), pending_.end(),
                             [](const Piece& a, const Piece& b) { return a.width < b.width; });
        std::iter_swap(widest, pending_.end() - 1);
        Piece piece = std::move(pending_.back());
        pending_.pop_back();
        ++busy_;
        return {std::nullopt, std::move(piece)};
    }
    void finished() {
        const std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
    }
    // A piece's digits are in place.
    void written() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--unfinished_ == 0) changed_.notify_all();
    }
    void fail() {
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }

    // The planned number of that kind and level: `ready` once made (waited
    // for while another thread makes it; Stopped if that thread fails);
    // `to_make` when this thread is to make it; neither when not planned.
    struct Claim {
        const mpz_class* ready = nullptr;
        std::optional<std::size_t> to_make;
    };
    Claim claim(PreparedKind kind, std::size_t level) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t i = 0;
        while (i < prepared_.size() && (prepared_[i].kind != kind || prepared_[i].level != level)) {
            ++i;
        }
        if (i == prepared_.size()) return {};
        Prepared& wanted = prepared_[i];
        if (wanted.state == State::waiting) {
            unclaimed_.erase(std::find(unclaimed_.begin(), unclaimed_.end(), i));
            wanted.state = State::making;
            return {nullptr, i};
        }
        changed_.wait(lock, [&] { return failed_ || wanted.state == State::ready; });
        if (failed_) throw Stopped{};
        return {&wanted.value, std::nullopt};
    }
    // Kind and level are fixed before the threads start: read without the
    // lock.
    PreparedKind kind(std::size_t i) const { return prepared_[i].kind; }
    std::size_t level(std::size_t i) const { return prepared_[i].level; }
    // The number made by this thread, which claimed or took it; read by the
    // others once ready.
    const mpz_class& publish(std::size_t i, mpz_class value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        prepared_[i].value = std::move(value);
        prepared_[i].state = State::ready;
        changed_.notify_all();
        return prepared_[i].value;
    }

    // Threads for one product: this one and those waiting for work.
    unsigned idle_threads() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return busy_ >= threads_ ? 1 : threads_ - static_cast<unsigned>(busy_) + 1;
    }

private:
    enum class State { waiting, making, ready };
    struct Prepared {
        PreparedKind kind;
        std::size_t level;
        mpz_class value;
        State state;
    };

    // The next number to prepare, if a free thread may start it: one
    // reciprocal at a time, as each division takes scratch of several times
    // its size (two at once beside the top split doubled the peak), and the
    // second is not needed before the first. Under mutex_.
    std::optional<std::size_t> next_to_prepare() const {
        if (unclaimed_.empty()) return std::nullopt;
        const std::size_t next = unclaimed_.front();
        if (prepared_[next].kind == PreparedKind::reciprocal) {
            for (const Prepared& p : prepared_) {
                if (p.kind == PreparedKind::reciprocal && p.state == State::making) {
                    return std::nullopt;
                }
            }
        }
        return next;
    }

    unsigned threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Piece> pending_;
    std::vector<Prepared> prepared_;
    std::vector<std::size_t> unclaimed_;  // of prepared_, those no thread makes yet
    std::size_t unfinished_ = 0;          // pieces taken or pending, not yet written
    std::size_t busy_ = 0;                // threads converting or making a number
    bool failed_ = false;
};

}  // namespace brickpaths::detail
