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

namespace {

// One run over the queries: what it reads, what it writes, and what it
// remembers between them (the answers given, the plans made, the
// checkpoints).
class QueryRun {
public:
    QueryRun(int input_fd, int output_fd, int error_fd, const RunOptions& options,
             QueryCounter count)
        : input_(input_fd),
          output_(output_fd),
          output_fd_(output_fd),
          error_fd_(error_fd),
          options_(options),
          count_(std::move(count)),
          reader_([this](std::span<char> buffer) -> std::size_t {
              return output_.flush() ? input_.read(buffer) : 0;
          }),
          memo_(options.machine.max_bytes),
          settings_(options.machine),
          progress_shown_(progress_style(options.progress, error_fd)) {
        report_fd.store(error_fd, std::memory_order_relaxed);
        run_output.store(&output_);
        if (!options.checkpoint.empty() && !options.plan) {
            checkpoints_.emplace(options.checkpoint, error_fd);
            settings_.checkpoints = &*checkpoints_;
        }
    }
    // Gone before the output is: a run that ends out of memory after this
    // one returns has nothing pending.
    ~QueryRun() { run_output.store(nullptr); }
    QueryRun(const QueryRun&) = delete;
    QueryRun& operator=(const QueryRun&) = delete;

    // Each query in turn: read, then planned or answered. Returns the exit
    // status.
    int run() {
        note_threads();
        const bool until_end = options_.queries == 0;
        for (std::int64_t query = 1; until_end ? reading_ : query <= options_.queries; ++query) {
            current_query.store(query, std::memory_order_relaxed);
            try {
                const Read read = read_query();
                if (read == Read::output_failed) return report_output_failure(output_, error_fd_);
                if (read == Read::input_ended) break;
                if (options_.plan) {
                    write_plan(query);
                } else if (!write_answer(query)) {
                    break;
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
            if (!output_.error().empty()) break;
        }
        if (!output_.flush()) return report_output_failure(output_, error_fd_);
        return input_.error().empty() ? 0 : 1;
    }

private:
    enum class Read {
        query,          // the query's numbers, or where the input failed the last ones read
        input_ended,    // until the input ends: it ended between queries
        output_failed,  // the answers before could not be written
    };

    // --threads overrides the variable, which then needs no note; past the
    // CPUs it gets the variable's note.
    void note_threads() const {
        if (options_.machine.threads == 0) {
            if (const std::string note = thread_setting_note(); !note.empty())
                report(error_fd_, note);
        } else if (const unsigned cpus = cpus_available(); options_.machine.threads > cpus) {
            report(error_fd_, "--threads " + std::to_string(options_.machine.threads) +
                                  " is more than the " + std::to_string(cpus) +
                                  (cpus == 1 ? " CPU" : " CPUs") +
                                  " this process may run on: using " + std::to_string(cpus) +
                                  (cpus == 1 ? " thread" : " threads"));
        }
    }

    // The next query's six numbers into p_. Once the input has failed (said
    // once), nothing more is read and the queries left repeat the numbers
    // last read.
    Read read_query() {
        std::int32_t* const fields[numbers_per_query] = {&p_.n, &p_.m, &p_.a, &p_.b, &p_.c, &p_.d};
        for (std::int32_t* field : fields) {
            if (!reading_) break;
            const NumberReader::Status status = reader_.read(*field);
            if (!output_.error().empty()) return Read::output_failed;
            if (status == NumberReader::Status::ok) {
                ++numbers_read_;
                continue;
            }
            reading_ = false;
            if (!input_.error().empty()) {
                report(error_fd_, {"cannot read standard input: ", input_.error()});
            } else if (options_.queries == 0 && status == NumberReader::Status::end_of_input &&
                       field == fields[0]) {
                return Read::input_ended;
            } else {
                report(error_fd_,
                       describe_failed_read(status, reader_, numbers_read_, options_.queries));
            }
        }
        return Read::query;
    }

    // --plan's line for the query; a query asked before is answered from
    // the plans made, not planned again.
    void write_plan(std::int64_t query) {
        const auto same = planned_.find(QueryKey(p_));
        std::string summary;
        if (same != planned_.end()) {
            summary = "the same as query " + std::to_string(same->second);
        } else {
            summary = measured_plan_summary(p_, options_.machine);
            if (!plain_count(p_, p_.a, p_.b) && !summary.starts_with("refused")) {
                planned_.emplace(QueryKey(p_), query);
            }
        }
        output_.append("query " + std::to_string(query) + ": " + summary + "\n");
    }

    // The query's answer: remembered, plain, or counted. False where the
    // answers could not be written before its checkpoint went.
    bool write_answer(std::int64_t query) {
        if (const std::string* known = memo_.find(p_)) {
            append_answer(*known);
        } else if (const std::optional<int> plain = plain_count(p_, p_.a, p_.b)) {
            append_answer(*plain == 0 ? "0" : "1");
        } else {
            // A count may take long and may end the run (a signal, a
            // limit): the answers before a count of more than a glance
            // are out first, and a reader that has gone is noticed
            // before it starts (a refusal writes them on its way out).
            const ProgressLine line(error_fd_, query, progress_shown_, output_fd_,
                                    [this] { return output_.flush(); });
            const Counted counted = count_(p_, line.progress(), settings_);
            const std::string answer = decimal_text(counted.count, counted.threads);
            append_answer(answer);
            memo_.keep(p_, answer);
            // Its checkpoint goes once the answer is out, not before.
            if (checkpoints_ && checkpoints_->holds(p_)) {
                if (!output_.flush()) return false;
                checkpoints_->answered(p_);
            }
        }
        return true;
    }

    void append_answer(std::string_view answer) {
        output_.append(answer);
        if (options_.lines) output_.append("\n");
    }

    // What ends a query's run, written without allocating: the cause may be
    // that nothing more can be allocated. The answers before it go out
    // first; where they cannot (a reader that has gone), that is the failure
    // the run ends by.
    int stop(std::int64_t query, std::string_view why, std::string_view detail = {}) {
        if (!output_.flush()) return report_output_failure(output_, error_fd_);
        char text[32];
        report(error_fd_, {query_prefix(query, text), why, detail});
        return 1;
    }

    FdInput input_;
    FdOutput output_;
    const int output_fd_;
    const int error_fd_;
    const RunOptions& options_;
    QueryCounter count_;
    NumberReader reader_;
    BoardParameters p_{};
    bool reading_ = true;
    std::int64_t numbers_read_ = 0;
    AnswerMemo memo_;
    std::optional<CheckpointDir> checkpoints_;
    MachineSettings settings_;
    // With --plan: each query that needs counting, first asked as query Q.
    std::unordered_map<QueryKey, std::int64_t, QueryHash> planned_;
    const ProgressStyle progress_shown_;
};

}  // namespace

int run_queries(int input_fd, int output_fd, int error_fd, const RunOptions& options,
                QueryCounter count) {
    return QueryRun(input_fd, output_fd, error_fd, options, std::move(count)).run();
}

}  // namespace brickpaths
