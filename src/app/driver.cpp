#include "app/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/checkpoints.hpp"
#include "app/fd_io.hpp"
#include "app/number_reader.hpp"
#include "app/progress_line.hpp"
#include "machine/memory_budget.hpp"
#include "machine/progress.hpp"
#include "machine/thread_count.hpp"
#include "numeric/decimal_text.hpp"
#include "planner/planner.hpp"

namespace brickpaths {

namespace {

// A query as the memos know it (m plays no part), hashed for them.
struct QueryKey {
    std::int32_t n, a, b, c, d;
    explicit QueryKey(const BoardParameters& p) : n(p.n), a(p.a), b(p.b), c(p.c), d(p.d) {}
    friend bool operator==(const QueryKey&, const QueryKey&) = default;
};
struct QueryHash {
    std::size_t operator()(const QueryKey& k) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15u;
        for (const std::int32_t v : {k.n, k.a, k.b, k.c, k.d}) {
            h = (h ^ static_cast<std::uint32_t>(v)) * 0x100000001b3u;
            h ^= h >> 29;
        }
        return static_cast<std::size_t>(h);
    }
};

// The answers given so far in this run, by query, found in constant time.
// After a failed read every later query repeats the one before, so without
// this one count would be made up to 20 times; a run of --queries all may
// repeat any of millions. Answers are kept while they (and what the table
// takes for each, counted as 64 bytes) take at most a quarter of the memory
// budget; past that a repeat is counted again.
class AnswerMemo {
public:
    explicit AnswerMemo(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    const std::string* find(const BoardParameters& p) const {
        const auto found = answers_.find(QueryKey(p));
        return found == answers_.end() ? nullptr : &found->second;
    }

    // An answer that cannot be kept is simply not kept: the memo only saves
    // counting it again.
    void keep(const BoardParameters& p, const std::string& answer) noexcept {
        try {
            // The budget is read at the first answer kept, not at every one:
            // a reading costs as much as a small count.
            if (!room_) room_ = std::min(memory_budget(), max_bytes_) / 4;
            const std::size_t bytes = answer.size() + entry_bytes;
            if (bytes_ + bytes > *room_) return;
            if (answers_.emplace(QueryKey(p), answer).second) bytes_ += bytes;
        } catch (const std::bad_alloc&) {
        }
    }

private:
    static constexpr std::size_t entry_bytes = 64;
    std::unordered_map<QueryKey, std::string, QueryHash> answers_;
    std::size_t bytes_ = 0;
    std::size_t max_bytes_;
    std::optional<std::size_t> room_;
};

// `queries`: how many the run reads, 0 until the input ends.
std::string describe_failed_read(NumberReader::Status status, const NumberReader& reader,
                                 std::int64_t numbers_read, std::int64_t queries) {
    const std::int64_t query = numbers_read / numbers_per_query + 1;
    const std::int64_t number = numbers_read % numbers_per_query + 1;
    const std::string where =
        "number " + std::to_string(number) + " of query " + std::to_string(query);
    switch (status) {
    case NumberReader::Status::end_of_input:
        if (queries == 0) {
            return "the input ended inside query " + std::to_string(query) + ", after " +
                   std::to_string(numbers_read) + " numbers";
        }
        return "the input ended after " + std::to_string(numbers_read) + " of the " +
               std::to_string(queries * numbers_per_query) + " numbers";
    case NumberReader::Status::not_an_integer:
        return where + " is not an integer: \"" + reader.offending_text() + "\"";
    case NumberReader::Status::out_of_range:
        return where + " lies outside the 32-bit range: \"" + reader.offending_text() + "\"";
    case NumberReader::Status::ok: break;
    }
    return {};
}

std::atomic<std::int64_t> current_query{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read by signal handlers");
// Where run_queries reports, for the end of a run out of memory, and what it
// has yet to write of its answers.
std::atomic<int> report_fd{2};
std::atomic<FdOutput*> run_output{nullptr};

// "query 12 " into `text`, which holds at least 32 bytes; no allocation.
std::string_view query_prefix(std::int64_t query, char* text) {
    std::memcpy(text, "query ", 6);
    char* end = std::to_chars(text + 6, text + 30, query).ptr;
    *end++ = ' ';
    return {text, static_cast<std::size_t>(end - text)};
}

}  // namespace

std::int64_t query_in_progress() { return current_query.load(std::memory_order_relaxed); }

void end_run_out_of_memory() noexcept {
    // Threads that run out together say so once: the first ends the run,
    // the others wait for it to.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
    wipe_progress_line_now();
    // The answers of the small counts before, not yet written (a count of
    // more than a glance has them written before it starts).
    if (FdOutput* output = run_output.load()) output->write_pending_now();
    const std::int64_t query = current_query.load(std::memory_order_relaxed);
    char text[32];
    const std::string_view prefix = query > 0 ? query_prefix(query, text) : std::string_view{};
    report(report_fd.load(std::memory_order_relaxed), {prefix, "needs more memory than there is"});
    ::_exit(1);
}

int run_queries(int input_fd, int output_fd, int error_fd, const RunOptions& options,
                QueryCounter count) {
    report_fd.store(error_fd, std::memory_order_relaxed);
    FdInput input(input_fd);
    FdOutput output(output_fd);
    run_output.store(&output);
    // Gone before the output is: a run that ends out of memory after this
    // one returns has nothing pending.
    struct Forget {
        ~Forget() { run_output.store(nullptr); }
    } forget;
    NumberReader reader([&](std::span<char> buffer) -> std::size_t {
        return output.flush() ? input.read(buffer) : 0;
    });

    BoardParameters p;
    std::int32_t* const fields[numbers_per_query] = {&p.n, &p.m, &p.a, &p.b, &p.c, &p.d};
    bool reading = true;
    std::int64_t numbers_read = 0;
    const bool until_end = options.queries == 0;
    bool ended_between_queries = false;
    AnswerMemo memo(options.machine.max_bytes);
    std::optional<CheckpointDir> checkpoints;
    MachineSettings settings = options.machine;
    if (!options.checkpoint.empty() && !options.plan) {
        checkpoints.emplace(options.checkpoint, error_fd);
        settings.checkpoints = &*checkpoints;
    }
    // With --plan: each query that needs counting, first asked as query Q.
    std::unordered_map<QueryKey, std::int64_t, QueryHash> planned;
    const ProgressStyle progress_shown = progress_style(options.progress, error_fd);
    // --threads overrides the variable, which then needs no note; past the
    // CPUs it gets the variable's note.
    if (options.machine.threads == 0) {
        if (const std::string note = thread_setting_note(); !note.empty()) report(error_fd, note);
    } else if (const unsigned cpus = cpus_available(); options.machine.threads > cpus) {
        report(error_fd, "--threads " + std::to_string(options.machine.threads) +
                             " is more than the " + std::to_string(cpus) +
                             (cpus == 1 ? " CPU" : " CPUs") + " this process may run on: using " +
                             std::to_string(cpus) + (cpus == 1 ? " thread" : " threads"));
    }
    // What ends a query's run, written without allocating: the cause may be
    // that nothing more can be allocated. The answers before it go out
    // first; where they cannot (a reader that has gone), that is the failure
    // the run ends by.
    const auto stop = [&](std::int64_t query, std::string_view why, std::string_view detail = {}) {
        if (!output.flush()) return report_output_failure(output, error_fd);
        char text[32];
        report(error_fd, {query_prefix(query, text), why, detail});
        return 1;
    };

    for (std::int64_t query = 1; until_end ? reading : query <= options.queries; ++query) {
        current_query.store(query, std::memory_order_relaxed);
        try {
            for (std::int32_t* field : fields) {
                if (!reading) break;
                const NumberReader::Status status = reader.read(*field);
                if (!output.error().empty()) return report_output_failure(output, error_fd);
                if (status == NumberReader::Status::ok) {
                    ++numbers_read;
                    continue;
                }
                reading = false;
                if (!input.error().empty()) {
                    report(error_fd, {"cannot read standard input: ", input.error()});
                } else if (until_end && status == NumberReader::Status::end_of_input &&
                           field == fields[0]) {
                    ended_between_queries = true;  // until the input ends: its end
                } else {
                    report(error_fd,
                           describe_failed_read(status, reader, numbers_read, options.queries));
                }
            }
            if (ended_between_queries) break;
            if (options.plan) {
                // A query asked before is answered from the memo, not counted.
                const auto same = planned.find(QueryKey(p));
                std::string summary;
                if (same != planned.end()) {
                    summary = "the same as query " + std::to_string(same->second);
                } else {
                    summary = measured_plan_summary(p, options.machine);
                    if (!plain_count(p, p.a, p.b) && !summary.starts_with("refused")) {
                        planned.emplace(QueryKey(p), query);
                    }
                }
                output.append("query " + std::to_string(query) + ": " + summary + "\n");
                if (!output.error().empty()) break;
                continue;
            }
            if (const std::string* known = memo.find(p)) {
                output.append(*known);
                if (options.lines) output.append("\n");
            } else if (const std::optional<int> plain = plain_count(p, p.a, p.b)) {
                output.append(*plain == 0 ? "0" : "1");
                if (options.lines) output.append("\n");
            } else {
                // A count may take long and may end the run (a signal, a
                // limit): the answers before a count of more than a glance
                // are out first, and a reader that has gone is noticed
                // before it starts (a refusal writes them on its way out).
                const ProgressLine line(error_fd, query, progress_shown, output_fd,
                                        [&] { return output.flush(); });
                const Counted counted = count(p, line.progress(), settings);
                const std::string answer = decimal_text(counted.count, counted.threads);
                output.append(answer);
                if (options.lines) output.append("\n");
                memo.keep(p, answer);
                // Its checkpoint goes once the answer is out, not before.
                if (checkpoints && checkpoints->holds(p)) {
                    if (!output.flush()) break;
                    checkpoints->answered(p);
                }
            }
        } catch (const QueryRefused& refusal) {
            return stop(query, "refused: ", refusal.what());
        } catch (const std::bad_alloc&) {
            return stop(query, "needs more memory than there is");
        } catch (const std::exception& failure) {
            return stop(query, "failed: ", failure.what());
        } catch (...) {
            return stop(query, "failed");
        }
        if (!output.error().empty()) break;
    }
    if (!output.flush()) return report_output_failure(output, error_fd);
    return input.error().empty() ? 0 : 1;
}

}  // namespace brickpaths
