/*
 * Counts a residue count's groups on several threads and rebuilds the whole number from them.
 * Threads draw list positions from one atomic counter and write to separate slices of the residue
 * buffer, so a lock is needed only once a group is in. A resumed count loads the saved groups
 * first, counts the missing ones through the same loop, and combines when every slot is filled. A
 * task also turns into plain integers and back, with its ranges checked on the way in.
 */
#include "methods/residue_count.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>

#include "machine/worker_threads.hpp"

namespace brickpaths {

bool count_groups_on_threads(const ResidueCount& count, const GroupsToCount& work, unsigned threads,
                             const Progress& progress) {
    const std::size_t size = count.residues_per_group();
    const std::size_t total = work.groups.size();
    std::atomic<std::size_t> next{0};
    std::mutex mutex;  // guards done, and orders the reports
    std::size_t done = 0;
    const auto whole = static_cast<double>(work.done_before + total);
    // No more threads than groups, and at least one: 8 threads for 3 groups give 3, this one and
    // two started below. An empty list still runs one worker, which finds nothing to take.
    const auto most = static_cast<unsigned>(
        std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(total, 1)));
    using Worker = std::unique_ptr<ResidueCount::Worker>;
    Workers<Worker> workers(
        most, [&] { return count.worker(); },
        [&](Worker& worker) {
            while (!workers.stopping() && !progress.cancelled()) {
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= total) return;
                if (!worker->count(work.groups[i], work.residues.subspan(i * size, size), progress))
                    return;
                // Held through the callback and the report, so that groups are saved one at a time
                // and the fraction never goes back.
                const std::lock_guard<std::mutex> lock(mutex);
                ++done;
                if (work.finished) work.finished(i);
                progress.report(static_cast<double>(work.done_before + done) / whole);
            }
        });
    workers.start(most - 1);
    workers.run();
    return !progress.cancelled();
}

bool count_groups_on_threads(const ResidueCount& count, std::size_t first, std::size_t end,
                             std::span<std::uint32_t> residues, unsigned threads,
                             const Progress& progress) {
    // Slices follow list positions, not group numbers: for [4, 7) group 5 is at position 1 and
    // lands at 1 x size.
    std::vector<std::size_t> groups(end - first);
    std::iota(groups.begin(), groups.end(), first);
    return count_groups_on_threads(count, GroupsToCount{groups, residues, 0, nullptr}, threads,
                                   progress);
}

mpz_class count_with_saved_groups(const ResidueCount& count, unsigned threads,
                                  const Progress& progress, SavedGroups& saved) {
    const std::size_t groups = count.groups();
    const std::size_t size = count.residues_per_group();
    std::vector<std::uint32_t> residues(groups * size);
    std::vector<bool> have(groups);
    std::size_t had = 0;
    saved.for_each(groups, [&](std::size_t g, std::span<const std::uint32_t> values) {
        // A group skipped here stays missing and is counted afresh; of duplicates the first is
        // kept, so `had` counts distinct groups.
        if (g >= groups || have[g] || values.size() != size) return;
        std::copy(values.begin(), values.end(),
                  residues.begin() + static_cast<std::ptrdiff_t>(g * size));
        have[g] = true;
        ++had;
    });
    std::vector<std::size_t> missing;
    missing.reserve(groups - had);
    for (std::size_t g = 0; g < groups; ++g) {
        if (!have[g]) missing.push_back(g);
    }
    if (had > 0) progress.resume_from(static_cast<double>(had) / static_cast<double>(groups));
    // The groups left are counted into a buffer of their own and copied to
    // their places as they come, each then saved.
    std::vector<std::uint32_t> counted(missing.size() * size);
    // The callback gets a position in `missing`: with {2, 5} missing, position 1 is read at 1 x
    // size and copied to 5 x size.
    const GroupsToCount work{
        missing, counted, had, [&](std::size_t i) {
            const std::span<const std::uint32_t> values =
                std::span(counted).subspan(i * size, size);
            std::copy(values.begin(), values.end(),
                      residues.begin() + static_cast<std::ptrdiff_t>(missing[i] * size));
            saved.save(missing[i], values);
        }};
    if (!count_groups_on_threads(count, work, threads, progress)) return 0;
    return count.combine(residues);
}

std::vector<std::int64_t> GroupTask::words() const {
    return {p.n, p.c, p.d, x, r, static_cast<std::int64_t>(groups)};
}

std::optional<GroupTask> GroupTask::read(std::span<const std::int64_t> words,
                                         std::int64_t most_groups) {
    if (words.size() != 6) return std::nullopt;
    // Checked before the casts below, which would otherwise narrow a larger value to a different
    // board or start.
    for (std::size_t i = 0; i < 5; ++i) {
        if (words[i] < std::numeric_limits<std::int32_t>::min() ||
            words[i] > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
    }
    // The lower bound also keeps a negative number from becoming a huge unsigned one.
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
