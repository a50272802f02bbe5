// --checkpoint end to end: a count killed part of the way and run again
// writes the uninterrupted answer from what the first run saved; every kind
// of file that cannot serve is said in one line and left as it is; a
// directory that cannot be written, or fills up, costs the saving, never the
// answer.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "machine/group_file.hpp"
#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

namespace fs = std::filesystem;
using testing::Conversation;
using testing::Outcome;
using testing::run_program;

// A count by residues of about 650 groups of a few milliseconds each.
const std::string query = "1000 0 1 1 999 150000";
const std::string file_name = "n1000_a1_b1_c999_d150000.checkpoint";
// Its file's header and a record, in bytes: the header's text is what
// CheckpointDir writes, its length read from the file itself.
constexpr std::size_t record_bytes = 8 + 4 * 16 + 4;

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const fs::path& path, const std::string& all) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << all;
}
std::size_t header_bytes(const std::string& file) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length |= std::uint32_t{static_cast<unsigned char>(file[8 + i])} << (8 * i);
    }
    return 8 + 4 + length + 4;
}
// The file with its header's text changed by `edit`, its checksum made good.
std::string with_header_edited(const std::string& file,
                               const std::function<std::string(std::string)>& edit) {
    const std::size_t old_end = header_bytes(file);
    const std::string text = edit(file.substr(12, old_end - 16));
    std::string out(12, '\0');
    out.replace(0, 8, file.substr(0, 8));
    for (int i = 0; i < 4; ++i)
        out[8 + static_cast<std::size_t>(i)] = static_cast<char>(text.size() >> (8 * i));
    out += text;
    const std::uint32_t crc =
        crc32_of(std::span(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
    for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (8 * i));
    return out + file.substr(old_end);
}

class Checkpoints : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/brickpaths-checkpoints-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    static const std::string& answer() {
        static const std::string whole =
            run_program(query, {.arguments = {"--queries", "1", "-j", testing::threads_at_most(2)}})
                .out;
        return whole;
    }

    Outcome run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = {
            "--queries", "1", "-j", testing::threads_at_most(2), "--checkpoint", dir_};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run_program(query, {.arguments = arguments});
    }

    // The file a run leaves when it is killed once `records` groups are in
    // it: the count's own, as a stop leaves it.
    std::string killed_at(std::size_t records) const {
        Conversation program({}, {"--queries", "1", "-j", "1", "--checkpoint", dir_});
        program.send(query + " ");
        const fs::path path = fs::path(dir_) / file_name;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            std::error_code error;
            const auto size = fs::file_size(path, error);
            if (!error && size > 200 &&
                size > header_bytes(bytes_of(path)) + records * record_bytes)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const Outcome end = program.end_with(SIGKILL);
        EXPECT_EQ(end.exit_status, 128 + SIGKILL) << "the count ended before it was killed";
        return bytes_of(path);
    }

    std::string dir_;
    bool mounted_ = false;
};

// The groups of a file's records, in the order written.
std::vector<std::uint64_t> groups_in(const std::string& file) {
    std::vector<std::uint64_t> groups;
    for (std::size_t at = header_bytes(file); at + record_bytes <= file.size();
         at += record_bytes) {
        std::uint64_t g = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            g |= std::uint64_t{static_cast<unsigned char>(file[at + i])} << (8 * i);
        }
        groups.push_back(g);
    }
    return groups;
}

// Killed part of the way, run again and killed again, then run to its end:
// the second run adds only groups the first had not saved, after the first
// run's records, and the third writes the uninterrupted answer and removes
// the file.
TEST_F(Checkpoints, ACountStoppedAndRunAgainGivesTheSameAnswer) {
    const std::vector<std::uint64_t> first = groups_in(killed_at(60));
    ASSERT_GT(first.size(), 60u);
    const std::vector<std::uint64_t> second = groups_in(killed_at(first.size() + 60));
    ASSERT_GT(second.size(), first.size() + 60);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()))
        << "the first run's records were not kept as they were";
    std::vector<std::uint64_t> sorted = second;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "a group saved by the first run was counted again";
    const Outcome again = run();
    EXPECT_EQ(again.out, answer());
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_TRUE(fs::is_empty(dir_)) << "the file outlived its answer";
    // And a run with nothing saved: the same, and nothing left either.
    const Outcome fresh = run();
    EXPECT_EQ(fresh.out, answer());
    EXPECT_EQ(fresh.err, "");
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Each kind of file that is not this count's, or is damaged, is said in one
// line; a file not used is left byte for byte; the answer is right.
TEST_F(Checkpoints, FilesThatCannotServeAreSaidAndLeftAsTheyAre) {
    const std::string saved = killed_at(60);
    const std::string path = (fs::path(dir_) / file_name).string();
    const std::size_t records_at = header_bytes(saved);
    struct Case {
        std::string file;
        std::string said;  // the line's words after "checkpoint <path>"; "" for none
        bool left;         // the file is not used, and is still there afterwards
    };
    const std::string another_version = with_header_edited(saved, [](std::string text) {
        return std::regex_replace(text, std::regex("version [^\n]*"), "version 0.9.0");
    });
    const std::string another_query = with_header_edited(saved, [](std::string text) {
        return std::regex_replace(text, std::regex("query [^\n]*"), "query 1000 1 1 999 150001");
    });
    const std::string another_count = with_header_edited(saved, [](std::string text) {
        return std::regex_replace(text, std::regex("count ([-\\d]+) "), "count 7 ");
    });
    std::string damaged_header = saved;
    damaged_header[20] ^= 0x04;
    std::string flipped_record = saved;
    flipped_record[records_at + 30 * record_bytes + 20] ^= 0x01;
    const std::string cut = saved.substr(0, saved.size() - 7);
    const Case cases[] = {
        {another_version, " is not used, and is left as it is: it was made by brickpaths 0.9.0",
         true},
        {another_query,
         " is not used, and is left as it is: it is of another query (1000 1 1 999 150001)", true},
        {another_count,
         " is not used, and is left as it is: it is of another count of this query (by "
         "tall_recurrence, or of other primes)",
         true},
        {damaged_header,
         " is not used, and is left as it is: it is not a checkpoint of this program, or its "
         "header is damaged",
         true},
        {"not a checkpoint at all\n",
         " is not used, and is left as it is: it is not a checkpoint of this program, or its "
         "header is damaged",
         true},
        {flipped_record, ": its last ", false},
        {cut, ": its last 1 record fails its check and is dropped; those groups are counted again",
         false},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        write_bytes(path, c.file);
        const Outcome got = run();
        EXPECT_EQ(got.out, answer()) << c.said;
        EXPECT_EQ(got.exit_status, 0) << c.said;
        EXPECT_TRUE(got.err.starts_with("brickpaths: query 1: checkpoint " + path + c.said))
            << got.err;
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
        if (c.left) {
            EXPECT_EQ(bytes_of(path), c.file) << c.said;
            // The count saved beside it, and removed that file at its end.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
                << c.said;
        } else {
            EXPECT_TRUE(fs::is_empty(dir_)) << c.said;
        }
    }
}

// A directory that cannot hold checkpoints is said once, however many
// counts would use it; the answers are right and the run succeeds.
TEST_F(Checkpoints, AnUnusableDirectoryIsSaidOnce) {
    write_bytes(fs::path(dir_) / "plain", "a file");
    const std::string through_a_file = (fs::path(dir_) / "plain" / "checkpoints").string();
    const Outcome got =
        run_program(query + " 1000 0 1 1 999 150002",
                    {.arguments = {"--queries", "2", "-j", testing::threads_at_most(2),
                                   "--checkpoint", through_a_file}});
    EXPECT_EQ(got.err, "brickpaths: query 1: cannot keep checkpoints in " + through_a_file +
                           ": Not a directory; counting without them\n");
    EXPECT_EQ(got.out.substr(0, answer().size()), answer());
    EXPECT_EQ(got.exit_status, 0);
    // A directory not there yet is made.
    const std::string new_dir = dir_ + "/new";
    const Outcome made =
        run_program(query, {.arguments = {"--queries", "1", "-j", testing::threads_at_most(2),
                                          "--checkpoint", new_dir}});
    EXPECT_EQ(made.out, answer());
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(fs::is_directory(new_dir));
}

// A disk that fills up mid-count (a small file system of its own, where
// one can be mounted): said once, the count goes on without saving; and a
// directory that cannot be written with the count's groups in it: they are
// used. As root, whom permissions do not stop, a read-only mount does it;
// otherwise the permissions.
TEST_F(Checkpoints, AFullDiskOrAReadOnlyDirectoryCostsOnlyTheSaving) {
    const bool root = ::geteuid() == 0;
    if (root) {
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16k") == 0;
        if (!mounted_) GTEST_SKIP() << "no small file system to be had here";
        const Outcome full = run();
        EXPECT_EQ(full.out, answer());
        EXPECT_EQ(full.exit_status, 0);
        EXPECT_TRUE(std::regex_match(
            full.err,
            std::regex(
                "brickpaths: query 1: cannot save to checkpoint " + dir_ + "/" + file_name +
                R"( \(cannot write to it: No space left on device\): counting on without saving\n)")))
            << full.err;
        ::umount2(dir_.c_str(), MNT_DETACH);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") == 0;
        ASSERT_TRUE(mounted_);
    }
    const std::string saved = killed_at(80);
    if (root) {
        ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        fs::permissions(dir_ + "/" + file_name, fs::perms::owner_read, fs::perm_options::replace);
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
    }
    const Outcome read_only = run();
    EXPECT_EQ(read_only.out, answer());
    EXPECT_EQ(read_only.exit_status, 0);
    const std::string path = dir_ + "/" + file_name;
    EXPECT_NE(read_only.err.find("brickpaths: query 1: checkpoint " + path +
                                 " cannot be written: the groups it holds are used, and those "
                                 "counted now are not saved\n"),
              std::string::npos)
        << read_only.err;
    EXPECT_NE(read_only.err.find("brickpaths: query 1: cannot remove checkpoint " + path + ": "),
              std::string::npos)
        << read_only.err;
    EXPECT_EQ(bytes_of(path), saved);
}

}  // namespace
}  // namespace brickpaths
