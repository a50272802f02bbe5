// A file that keeps the finished groups of one count across runs, so that a
// run stopped at any instant (killed, crashed, the power lost) leaves what it
// had finished to the next: a header that names the count, then one record
// a group, each with its checksum, only ever appended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "machine/worker_threads.hpp"

namespace brickpaths {

// The layout, all integers little-endian:
//   "BRKPATHS" (8 bytes), the header's length L (4 bytes), L bytes of
//   header text, the CRC-32 of everything before it (4 bytes);
//   then records of 8 + 4 k + 4 bytes: the group's index, its k residues,
//   the CRC-32 of the index and the residues.
// A record that is cut short or fails its checksum ends what is read: it and
// everything after it are dropped (what a stop during a write, or a power
// loss before the data reached the disk, leaves), and the next run writes
// the records before it to a new file that replaces this one whole.
class GroupFile {
public:
    // What open() found.
    enum class Found {
        none,        // no file: one was made with the header
        same,        // a file of this count: its records are read
        other,       // a file of a count with another header (why says what differs)
        unreadable,  // not such a file, or its header fails its checks
        in_use,      // a file another run holds open
        failed,      // no file could be made or read (why: the system's reason)
    };
    struct Opened {
        Found found = Found::none;
        std::string why;  // for other, unreadable and failed
        // For same: records dropped from the end (their checksums failed or
        // they were cut short), and whether new records could not be added
        // (a directory or file that cannot be written: the groups read still
        // serve).
        std::size_t dropped = 0;
        bool read_only = false;
        std::unique_ptr<GroupFile> file;  // for none and same
    };

    // The file at `path` for the count whose header is `header` (text that
    // names it whole) with `residues_per_group` residues a group. A file
    // whose header differs from `header` is left as it is; `differs(theirs)`
    // says how, for `why`. `report` hears, once, the first failure to add a
    // record or to sync them, after which nothing more is added.
    // Time: O(size of the file) to read it, and two syncs where it is made
    //       or its end is cut. Memory: its records.
    // Status: GroupFileTest.* (made, read back, a torn or flipped record, another
    //         count's header, a held file, an unwritable directory, a full
    //         disk).
    static Opened open(const std::string& path, const std::string& header,
                       std::size_t residues_per_group,
                       const std::function<std::string(const std::string&)>& differs,
                       std::function<void(const std::string&)> report);

    ~GroupFile();
    GroupFile(const GroupFile&) = delete;
    GroupFile& operator=(const GroupFile&) = delete;

    // The records read when the file was opened, in the order written:
    // group indices and residues_per_group residues each.
    const std::vector<std::uint64_t>& groups() const { return groups_; }
    std::span<const std::uint32_t> residues_of(std::size_t record) const {
        return std::span(residues_).subspan(record * per_group_, per_group_);
    }
    // Drops the records read, once they have been used.
    void forget_read();

    // Appends group g's record; written at once (a kill or a crash after it
    // loses nothing) and synced to the disk within about two seconds (by a
    // thread of its own, or, where none can be started, at the next record
    // two seconds after the last sync). Never throws; after a failure, does
    // nothing.
    // @param residues  residues_per_group values.
    void append(std::uint64_t g, std::span<const std::uint32_t> residues) noexcept;

    // Removes the file; its records are of no more use. Returns the system's
    // reason where it could not, or an empty string.
    std::string remove();

    // The sync's period.
    static constexpr std::chrono::milliseconds sync_period{2000};

private:
    GroupFile(std::string path, int fd, bool writable, std::size_t residues_per_group,
              std::function<void(const std::string&)> report);
    void start_syncing();
    void keep_syncing();
    void fail(const char* what, int error) noexcept;

    std::string path_;
    int fd_;  // open for appending where writable; holds the file's lock
    bool writable_;
    std::size_t per_group_;
    std::function<void(const std::string&)> report_;
    std::vector<unsigned char> record_;  // one record's bytes, made once
    std::vector<std::uint64_t> groups_;
    std::vector<std::uint32_t> residues_;

    std::mutex mutex_;  // guards what follows, and orders the records' writes
    std::condition_variable wake_;
    bool dirty_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_sync_;
    std::unique_ptr<BackgroundTask> syncer_;
};

// The CRC-32 (zlib's) of `bytes`, continued from `crc`.
std::uint32_t crc32_of(std::span<const unsigned char> bytes, std::uint32_t crc = 0);

}  // namespace brickpaths
