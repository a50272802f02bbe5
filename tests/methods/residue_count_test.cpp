// A count by residues taken up from groups an earlier run saved: the saved
// groups are used as they are and never counted again, the rest are counted
// and saved as they come, and the whole is the count, with either method.
#include "methods/residue_count.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "methods/residue_sweep/residue_sweep.hpp"
#include "methods/sweep/sweep.hpp"
#include "methods/tall_recurrence/tall_recurrence.hpp"

namespace brickpaths {
namespace {

// A count whose groups counted are noted, the count's own work otherwise.
class NotedCount final : public ResidueCount {
public:
    // Holds only a reference, so the wrapped count must outlive this object.
    explicit NotedCount(const ResidueCount& count) : count_(count) {}
    std::size_t groups() const override { return count_.groups(); }
    std::size_t residues_per_group() const override { return count_.residues_per_group(); }
    std::unique_ptr<Worker> worker() const override {
        // A new inner worker for each call, wrapped so that it reports to this object; the wrapper
        // keeps a reference back, so no worker may outlive the count that made it.
        return std::make_unique<NotingWorker>(*this, count_.worker());
    }
    mpz_class combine(std::span<const std::uint32_t> residues) const override {
        return count_.combine(residues);
    }
    std::vector<std::int64_t> task() const override { return count_.task(); }
    std::vector<std::int64_t> identity() const override { return count_.identity(); }

    // Returns a copy made under the lock. A multiset keeps repeats, so a group counted twice shows
    // up as two entries.
    std::multiset<std::size_t> counted() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return counted_;
    }

private:
    class NotingWorker final : public Worker {
    public:
        NotingWorker(const NotedCount& owner, std::unique_ptr<Worker> worker)
            : owner_(owner), worker_(std::move(worker)) {}
        bool count(std::size_t g, std::span<std::uint32_t> residues,
                   const Progress& progress) override {
            {
                // The inner block frees the lock before the real counting begins; held any longer,
                // it would make the workers count one at a time. The group is noted first, so one
                // whose count returns false is noted too.
                const std::lock_guard<std::mutex> lock(owner_.mutex_);
                owner_.counted_.insert(g);
            }
            return worker_->count(g, residues, progress);
        }

    private:
        const NotedCount& owner_;
        std::unique_ptr<Worker> worker_;
    };

    const ResidueCount& count_;
    // Mutable because worker() is const and its workers see their owner through a const reference,
    // yet must lock and add to the tally.
    mutable std::mutex mutex_;
    mutable std::multiset<std::size_t> counted_;
};

// Groups kept in memory, as a checkpoint's file keeps them.
class KeptGroups final : public SavedGroups {
public:
    void for_each(
        std::size_t groups,
        const std::function<void(std::size_t, std::span<const std::uint32_t>)>& each) override {
        // Goes by ascending group number, and passes over entries numbered `groups` or higher.
        for (const auto& [g, residues] : kept) {
            if (g < groups) each(g, residues);
        }
    }
    // Takes no lock, so calls must not overlap. Being noexcept, it ends the process if the copy
    // cannot be allocated.
    void save(std::size_t g, std::span<const std::uint32_t> residues) noexcept override {
        saved.emplace_back(g, std::vector<std::uint32_t>(residues.begin(), residues.end()));
    }

    // What the run starts from, filled by the test. New groups go to `saved` instead, so the two
    // can be checked apart.
    std::map<std::size_t, std::vector<std::uint32_t>> kept;
    std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> saved;
};

TEST(ResidueCount, SavedGroupsAreNotCountedAgain) {
    const BoardParameters tall{41, 0, 1, 1, 40, 8000};
    const BoardParameters barely_tall{400, 0, 1, 1, 200, 1000};
    std::vector<std::unique_ptr<ResidueCount>> counts;
    counts.push_back(TallRecurrenceCount::bounded(tall, tall.a, tall.b));
    counts.push_back(ResidueSweepCount::bounded(barely_tall, barely_tall.a, barely_tall.b, 2));
    // In the same order as `counts`, since one index picks from both.
    const BoardParameters boards[] = {tall, barely_tall};
    for (std::size_t which = 0; which < counts.size(); ++which) {
        const ResidueCount& count = *counts[which];
        const BoardParameters& p = boards[which];
        const std::size_t groups = count.groups();
        // With 4 groups the set {1, 2, groups / 2} shrinks to {1, 2}, which still leaves groups 0
        // and 3 to count.
        ASSERT_GE(groups, 4u) << "n=" << p.n;
        const std::size_t per = count.residues_per_group();
        std::vector<std::uint32_t> all(groups * per);
        // A full run without saved groups gives the reference residues: group g lies at g * per up
        // to (g + 1) * per.
        ASSERT_TRUE(count_groups_on_threads(count, 0, groups, all, 2, {}));
        const mpz_class exact = count_sweep(p, p.a, p.b);
        // Saved: none, the first, the last and a few between, all but one, all.
        const std::vector<std::set<std::size_t>> saved_sets = {
            {}, {0}, {groups - 1}, {1, 2, groups / 2}, {}, {}};
        for (std::size_t k = 0; k < saved_sets.size(); ++k) {
            std::set<std::size_t> saved = saved_sets[k];
            // The last two sets are left empty in the list and filled here: k = 4 saves all but
            // group 0, k = 5 saves every group.
            if (k == 4) {
                for (std::size_t g = 1; g < groups; ++g) saved.insert(g);
            }
            if (k == 5) {
                for (std::size_t g = 0; g < groups; ++g) saved.insert(g);
            }
            KeptGroups kept;
            for (const std::size_t g : saved) {
                kept.kept[g].assign(all.begin() + static_cast<std::ptrdiff_t>(g * per),
                                    all.begin() + static_cast<std::ptrdiff_t>((g + 1) * per));
            }
            // A group saved past the count's is not the count's.
            kept.kept[groups + 3] = std::vector<std::uint32_t>(per, 1);
            // No fraction is negative, so -1 still standing afterwards means the listener was not
            // called.
            double resumed = -1;
            Progress progress([](double) {});
            progress.listen_for_resume([&](double fraction) { resumed = fraction; });
            // Made anew for each case, so its tally starts empty.
            const NotedCount noted(count);
            EXPECT_EQ(count_with_saved_groups(noted, 3, progress, kept), exact)
                << "n=" << p.n << ", " << saved.size() << " saved";
            // Comparing multisets catches a group missed, repeated or counted though saved: of 4
            // groups with 1 and 2 saved, exactly {0, 3} must be noted.
            std::multiset<std::size_t> expected;
            for (std::size_t g = 0; g < groups; ++g) {
                if (!saved.contains(g)) expected.insert(g);
            }
            EXPECT_EQ(noted.counted(), expected) << "n=" << p.n << ", " << saved.size() << " saved";
            ASSERT_EQ(kept.saved.size(), expected.size());
            // Three threads may finish groups in any order, so each is compared with the reference
            // slice its own number picks.
            for (const auto& [g, residues] : kept.saved) {
                EXPECT_FALSE(saved.contains(g));
                EXPECT_TRUE(std::equal(residues.begin(), residues.end(),
                                       all.begin() + static_cast<std::ptrdiff_t>(g * per)))
                    << "group " << g;
            }
            if (saved.empty()) {
                EXPECT_EQ(resumed, -1.0);
            } else {
                // The extra entry at groups + 3 must not enter the fraction: with 1 of 4 groups
                // saved it is 0.25, and with all saved 1.
                EXPECT_DOUBLE_EQ(resumed,
                                 static_cast<double>(saved.size()) / static_cast<double>(groups));
            }
        }
    }
}

}  // namespace
}  // namespace brickpaths
