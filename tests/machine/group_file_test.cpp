// The file of a count's finished groups: what is written is read back, what
// a stop can leave (a record cut short, a record's bytes damaged) costs only
// those records, and a file of another count is never used nor touched.
#include "machine/group_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brickpaths {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t per_group = 3;
const std::string header = "a count\nof three residues a group\n";

// A directory of its own for each test, removed afterwards.
class GroupFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/brickpaths-group-file-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        path_ = dir_ + "/count.checkpoint";
    }
    void TearDown() override { fs::remove_all(dir_); }

    GroupFile::Opened open(const std::string& with_header = header) {
        return GroupFile::open(
            path_, with_header, per_group,
            [](const std::string& theirs) { return "theirs: " + theirs; },
            [this](const std::string& why) { reported_.push_back(why); });
    }

    // Groups 0 .. count - 1, each residue a function of its group.
    void write_groups(std::size_t count) {
        GroupFile::Opened opened = open();
        ASSERT_TRUE(opened.file);
        for (std::uint64_t g = 0; g < count; ++g) {
            const std::uint32_t residues[per_group] = {static_cast<std::uint32_t>(g),
                                                       static_cast<std::uint32_t>(g * 7 + 1),
                                                       0xfffffff0u - static_cast<std::uint32_t>(g)};
            opened.file->append(g, residues);
        }
    }

    std::string bytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void set_bytes(const std::string& all) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << all;
    }

    static constexpr std::size_t record_bytes = 8 + 4 * per_group + 4;
    std::size_t header_bytes() const { return 8 + 4 + header.size() + 4; }

    std::string dir_;
    std::string path_;
    std::vector<std::string> reported_;
};

void expect_groups(const GroupFile& file, std::size_t count) {
    ASSERT_EQ(file.groups().size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(file.groups()[i], i);
        const std::span<const std::uint32_t> r = file.residues_of(i);
        EXPECT_EQ(r[0], i);
        EXPECT_EQ(r[1], i * 7 + 1);
        EXPECT_EQ(r[2], 0xfffffff0u - i);
    }
}

TEST_F(GroupFileTest, WhatIsAppendedIsReadBack) {
    {
        GroupFile::Opened made = open();
        EXPECT_EQ(made.found, GroupFile::Found::none);
        ASSERT_TRUE(made.file);
        EXPECT_TRUE(made.file->groups().empty());
    }
    write_groups(5);
    EXPECT_EQ(fs::file_size(path_), header_bytes() + 5 * record_bytes);
    GroupFile::Opened again = open();
    EXPECT_EQ(again.found, GroupFile::Found::same);
    EXPECT_EQ(again.dropped, 0u);
    EXPECT_FALSE(again.read_only);
    ASSERT_TRUE(again.file);
    expect_groups(*again.file, 5);
    // And no file beside it is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(again.file->remove(), "");
    EXPECT_FALSE(fs::exists(path_));
}

// What a stop leaves at the end: a record cut short, or (a power loss
// before the data reached the disk) one whose bytes are not what was
// written. The records before it serve; it and what follows are dropped,
// and the file is made anew without them, so records added after are read.
TEST_F(GroupFileTest, ADamagedRecordEndsWhatIsRead) {
    struct Case {
        std::size_t cut;      // bytes cut from the end
        std::size_t flipped;  // a byte of this record flipped (past the end: none)
        std::size_t kept;     // of 6 records
        std::size_t dropped;
        const char* why;
    };
    const Case cases[] = {
        {5, 99, 5, 1, "the last record cut short"},
        {record_bytes, 99, 5, 0, "a whole record gone: nothing to drop"},
        {0, 5, 5, 1, "the last record's checksum fails"},
        {0, 2, 2, 4, "a record in the middle: it and all after it"},
        {0, 0, 0, 6, "the first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(path_);
        write_groups(6);
        std::string all = bytes();
        if (c.flipped < 6) all[header_bytes() + c.flipped * record_bytes + 9] ^= 0x10;
        all.resize(all.size() - c.cut);
        set_bytes(all);
        {
            GroupFile::Opened opened = open();
            EXPECT_EQ(opened.found, GroupFile::Found::same);
            EXPECT_EQ(opened.dropped, c.dropped);
            ASSERT_TRUE(opened.file);
            expect_groups(*opened.file, c.kept);
            EXPECT_EQ(fs::file_size(path_), header_bytes() + c.kept * record_bytes);
            const std::uint32_t residues[per_group] = {
                static_cast<std::uint32_t>(c.kept), static_cast<std::uint32_t>(c.kept * 7 + 1),
                0xfffffff0u - static_cast<std::uint32_t>(c.kept)};
            opened.file->append(c.kept, residues);
        }
        GroupFile::Opened again = open();
        ASSERT_TRUE(again.file);
        EXPECT_EQ(again.dropped, 0u);
        expect_groups(*again.file, c.kept + 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
}

// A file whose header is not this count's, or is damaged, or is not such
// a file at all, is neither used nor changed.
TEST_F(GroupFileTest, AFileOfAnotherCountIsLeftAsItIs) {
    write_groups(3);
    const std::string ours = bytes();
    GroupFile::Opened other = open("another count\n");
    EXPECT_EQ(other.found, GroupFile::Found::other);
    EXPECT_EQ(other.why, "theirs: " + header);
    EXPECT_FALSE(other.file);
    EXPECT_EQ(bytes(), ours);

    struct Case {
        std::size_t at;  // the byte flipped
        const char* why;
    };
    for (const Case c : {Case{0, "the magic"}, Case{9, "the length"}, Case{14, "the header's text"},
                         Case{header_bytes() - 1, "its checksum"}}) {
        std::string damaged = ours;
        damaged[c.at] ^= 0x01;
        set_bytes(damaged);
        GroupFile::Opened opened = open();
        EXPECT_EQ(opened.found, GroupFile::Found::unreadable) << c.why;
        EXPECT_FALSE(opened.file) << c.why;
        EXPECT_EQ(bytes(), damaged) << c.why;
    }
    for (const std::string& text : {std::string(), std::string("BRKPA"), std::string(4096, 'x')}) {
        set_bytes(text);
        EXPECT_EQ(open().found, GroupFile::Found::unreadable) << text.size() << " bytes";
        EXPECT_EQ(bytes(), text);
    }
}

// A file another run holds is not opened twice; once it is let go, it is.
TEST_F(GroupFileTest, AFileHeldIsInUse) {
    write_groups(2);
    GroupFile::Opened first = open();
    ASSERT_TRUE(first.file);
    GroupFile::Opened second = open();
    EXPECT_EQ(second.found, GroupFile::Found::in_use);
    EXPECT_FALSE(second.file);
    first.file.reset();
    GroupFile::Opened third = open();
    EXPECT_EQ(third.found, GroupFile::Found::same);
    ASSERT_TRUE(third.file);
    expect_groups(*third.file, 2);
}

// Where no file can be made (a directory that is not there, a path through
// a file), the system's reason; the caller counts on without one.
TEST_F(GroupFileTest, NoFileWhereNoneCanBeMade) {
    path_ = dir_ + "/missing/count.checkpoint";
    GroupFile::Opened missing = open();
    EXPECT_EQ(missing.found, GroupFile::Found::failed);
    EXPECT_EQ(missing.why, "No such file or directory");
    std::ofstream(dir_ + "/plain") << "a file";
    path_ = dir_ + "/plain/count.checkpoint";
    GroupFile::Opened through_a_file = open();
    EXPECT_EQ(through_a_file.found, GroupFile::Found::failed);
    EXPECT_EQ(through_a_file.why, "Not a directory");
}

}  // namespace
}  // namespace brickpaths
