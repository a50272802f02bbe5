#include "residue_count.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "worker_threads.hpp"

namespace brickpaths {

bool count_groups_on_threads(const ResidueCount& count, std::size_t first, std::size_t end,
                             std::span<std::uint32_t> residues, unsigned threads,
                             const Progress& progress) {
    const std::size_t size = count.residues_per_group();
    const std::size_t total = end - first;
    std::atomic<std::size_t> next{first};
    std::mutex mutex;  // guards done, and orders the reports
    std::size_t done = 0;
    const auto most = static_cast<unsigned>(
        std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(total, 1)));
    using Worker = std::unique_ptr<ResidueCount::Worker>;
    Workers<Worker> workers(
        most, [&] { return count.worker(); },
        [&](Worker& worker) {
            while (!workers.stopping() && !progress.cancelled()) {
                const std::size_t g = next.fetch_add(1, std::memory_order_relaxed);
                if (g >= end) return;
                if (!worker->count(g, residues.subspan((g - first) * size, size), progress)) return;
                const std::lock_guard<std::mutex> lock(mutex);
                ++done;
                progress.report(static_cast<double>(done) / static_cast<double>(total));
            }
        });
    workers.start(most - 1);
    workers.run();
    return !progress.cancelled();
}

std::vector<std::int64_t> GroupTask::words() const {
    return {p.n, p.c, p.d, x, r, static_cast<std::int64_t>(groups)};
}

std::optional<GroupTask> GroupTask::read(std::span<const std::int64_t> words,
                                         std::int64_t most_groups) {
    if (words.size() != 6) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) {
        if (words[i] < std::numeric_limits<std::int32_t>::min() ||
            words[i] > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    if (words[5] < 1 || words[5] > most_groups) return std::nullopt;
    GroupTask task{};
    task.p.n = static_cast<std::int32_t>(words[0]);
    task.p.c = static_cast<std::int32_t>(words[1]);
    task.p.d = static_cast<std::int32_t>(words[2]);
    task.x = static_cast<std::int32_t>(words[3]);
    task.r = static_cast<std::int32_t>(words[4]);
    task.groups = static_cast<std::size_t>(words[5]);
    return task;
}

}  // namespace brickpaths
