/*
 * Stores groups of residues as checksummed records of one fixed size, appended to a file behind a
 * header that must match the caller's byte for byte. GroupFile::open makes or locks the file,
 * reads the records up to the first bad one and replaces a file with a damaged end before any
 * append. After that append writes under mutex_ and sets dirty_, which keep_syncing clears on its
 * own thread as it syncs once a period. The first failed write or sync sets failed_, and later
 * appends then return without writing.
 */
#include "machine/group_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace brickpaths {

namespace {

constexpr char magic[] = {'B', 'R', 'K', 'P', 'A', 'T', 'H', 'S'};
// The array is a list of characters, not a string literal, so sizeof counts no closing zero: 8
// bytes.
constexpr std::size_t magic_bytes = sizeof magic;
// A header longer than this is not one of ours.
constexpr std::uint32_t longest_header = 1 << 20;

// Lowest byte first whatever the machine's own order, so the file reads the same everywhere:
// 0x01020304 is stored as 04 03 02 01.
void put_u32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get_u32(const unsigned char* at) {
    std::uint32_t v = 0;
    // Starts from the highest byte, which put_u32 stored last; each step shifts what is there up
    // by 8 bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | at[i];
    return v;
}
std::uint64_t get_u64(const unsigned char* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
    return v;
}

std::string reason(int error) { return std::strerror(error); }

// Writes all of `bytes` at fd's end (O_APPEND), or returns the error.
int write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this a write that takes nothing would repeat for ever.
        if (wrote == 0) return EIO;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Reads up to `size` bytes at `offset`; returns how many, or -1 with errno.
ssize_t read_at(int fd, unsigned char* into, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // The end of the file is no error here: the count comes back short, and callers compare it
        // with the size they asked for.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The directory that holds `path`, for syncing a name made or replaced there.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Syncs the directory's entries (a file made or renamed there survives a
// power loss only once they are); a failure is the system's to report.
int sync_directory(const std::string& path) {
    const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    // errno is kept before close, which may change it.
    const int result = ::fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    // Some file systems cannot sync a directory; that loses nothing.
    return result == EINVAL || result == EROFS ? 0 : result;
}

// The header's bytes: magic, length, text, checksum.
std::vector<unsigned char> header_bytes(const std::string& text) {
    // A text of 10 bytes makes 8 + 4 + 10 + 4 = 26 bytes, of which the checksum covers the first
    // 22.
    std::vector<unsigned char> out(magic_bytes + 4 + text.size() + 4);
    std::memcpy(out.data(), magic, magic_bytes);
    put_u32(out.data() + magic_bytes, static_cast<std::uint32_t>(text.size()));
    std::memcpy(out.data() + magic_bytes + 4, text.data(), text.size());
    const std::size_t body = magic_bytes + 4 + text.size();
    put_u32(out.data() + body, crc32_of(std::span(out.data(), body)));
    return out;
}

// A file made whole under a temporary name beside `path`, synced, locked and
// open for appending: its name, or an error.
struct Made {
    int fd = -1;
    std::string name;
    int error = 0;
};
Made make_beside(const std::string& path, std::span<const unsigned char> bytes) {
    Made made;
    // The same directory, because link and rename work only within one file system. Path "/d/run"
    // in process 42 gives "/d/.run.42.new". For a bare name rfind returns npos, and npos + 1 wraps
    // to 0, so the name is taken whole.
    made.name = directory_of(path) + "/." + path.substr(path.rfind('/') + 1) + "." +
                std::to_string(::getpid()) + ".new";
    made.fd = ::open(made.name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made.fd < 0 && errno == EEXIST) {  // left by a run of this process id that was stopped
        ::unlink(made.name.c_str());
        made.fd = ::open(made.name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (made.fd < 0) {
        made.error = errno;
        return made;
    }
    // Locked before it gets its public name, so another run that opens it there finds it already
    // held. The lock belongs to the open descriptor and outlasts the renaming.
    made.error = ::flock(made.fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (made.error == 0) made.error = write_all(made.fd, bytes.data(), bytes.size());
    // The contents reach the disk before the name does; otherwise a power loss could leave the
    // name on a file with missing data.
    if (made.error == 0 && ::fdatasync(made.fd) != 0) made.error = errno;
    if (made.error != 0) {
        ::close(made.fd);
        ::unlink(made.name.c_str());
        made.fd = -1;
    }
    return made;
}

}  // namespace

// Continues from `crc`, so a checksum can be carried from one piece to the next. zlib takes its
// length as uInt, hence the pieces of at most 2^30 bytes.
std::uint32_t crc32_of(std::span<const unsigned char> bytes, std::uint32_t crc) {
    uLong value = crc;
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        value = ::crc32(value, bytes.data(), static_cast<uInt>(chunk));
        bytes = bytes.subspan(chunk);
    }
    return static_cast<std::uint32_t>(value);
}

// The order is lock, check that the path still names the locked file, compare the header, then
// read the records. opened.file is set only for Found::none and Found::same; on the other results
// the descriptor is closed before returning.
GroupFile::Opened GroupFile::open(const std::string& path, const std::string& header,
                                  std::size_t residues_per_group,
                                  const std::function<std::string(const std::string&)>& differs,
                                  std::function<void(const std::string&)> report) {
    Opened opened;
    const std::vector<unsigned char> ours = header_bytes(header);
    // Group number, residues, checksum: with 3 residues a record is 8 + 12 + 4 = 24 bytes.
    const std::size_t record_bytes = 8 + 4 * residues_per_group + 4;
    // A file replaced or made by another run between the steps below is
    // taken again from the start, a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        bool writable = true;
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        // A file that may only be read still yields its records; append then does nothing.
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            writable = false;
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0 && errno == ENOENT) {
            // None: one made whole beside it, then given its name, unless
            // another run gave it one first.
            Made made = make_beside(path, ours);
            if (made.fd < 0) {
                opened.found = Found::failed;
                opened.why = reason(made.error);
                return opened;
            }
            // link fails with EEXIST where the name is taken, while rename would silently replace
            // the other run's file.
            int error = ::link(made.name.c_str(), path.c_str()) == 0 ? 0 : errno;
            if (error == EPERM || error == ENOTSUP || error == EXDEV || error == EMLINK) {
                // A file system without hard links: renamed instead.
                error = ::rename(made.name.c_str(), path.c_str()) == 0 ? 0 : errno;
            } else {
                ::unlink(made.name.c_str());
            }
            // Another run was first. The temporary name is already gone, and the next attempt
            // opens that run's file.
            if (error == EEXIST) {
                ::close(made.fd);
                continue;
            }
            if (error == 0) error = sync_directory(path);
            if (error != 0) {
                ::close(made.fd);
                ::unlink(made.name.c_str());
                opened.found = Found::failed;
                opened.why = reason(error);
                return opened;
            }
            opened.found = Found::none;
            opened.file.reset(new GroupFile(path, made.fd, true, residues_per_group, report));
            opened.file->start_syncing();
            return opened;
        }
        if (fd < 0) {
            opened.found = Found::failed;
            opened.why = reason(errno);
            return opened;
        }
        // LOCK_NB returns at once instead of waiting for the other run to end.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            opened.found = error == EWOULDBLOCK ? Found::in_use : Found::failed;
            opened.why = reason(error);
            return opened;
        }
        struct stat held {};
        struct stat named {};
        // The lock is on the file that was opened, not on its name. Between open and flock another
        // run may have renamed a new file into place; records appended to the old one would then
        // be lost with it.
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);  // replaced since it was opened
            continue;
        }

        // The header: ours whole, or the reason it is not.
        std::array<unsigned char, magic_bytes + 4> start{};
        const ssize_t start_read = read_at(fd, start.data(), start.size(), 0);
        if (start_read < 0) {
            opened.found = Found::failed;
            opened.why = reason(errno);
            ::close(fd);
            return opened;
        }
        const std::uint32_t length = start_read == static_cast<ssize_t>(start.size())
                                         ? get_u32(start.data() + magic_bytes)
                                         : 0;
        std::vector<unsigned char> theirs;
        // The length is checked before it sizes a buffer: damaged bytes could otherwise ask for
        // almost 4 GiB.
        bool readable = start_read == static_cast<ssize_t>(start.size()) &&
                        std::memcmp(start.data(), magic, magic_bytes) == 0 &&
                        length <= longest_header;
        if (readable) {
            theirs.resize(start.size() + length + 4);
            readable = read_at(fd, theirs.data(), theirs.size(), 0) ==
                           static_cast<ssize_t>(theirs.size()) &&
                       crc32_of(std::span(theirs.data(), theirs.size() - 4)) ==
                           get_u32(theirs.data() + theirs.size() - 4);
        }
        if (!readable) {
            ::close(fd);
            opened.found = Found::unreadable;
            opened.why = "it is not a checkpoint of this program, or its header is damaged";
            return opened;
        }
        if (theirs != ours) {
            ::close(fd);
            opened.found = Found::other;
            // Hands over their text alone, without magic, length and checksum.
            opened.why = differs(std::string(theirs.begin() + magic_bytes + 4, theirs.end() - 4));
            return opened;
        }

        // The records, up to the first that is cut short or fails its check.
        std::unique_ptr<GroupFile> file(
            new GroupFile(path, fd, writable, residues_per_group, report));
        std::vector<unsigned char> block(record_bytes * 4096);
        // The headers are equal here, so the records start where ours ends.
        auto offset = static_cast<off_t>(ours.size());
        bool ended = false;
        std::size_t kept = 0;
        while (!ended) {
            const ssize_t got = read_at(fd, block.data(), block.size(), offset);
            if (got < 0) {
                // `file` owns fd by now, and its destructor closes it on this return.
                opened.found = Found::failed;
                opened.why = reason(errno);
                return opened;
            }
            // A record cut short at the end is left out by the division.
            const auto whole = static_cast<std::size_t>(got) / record_bytes;
            for (std::size_t i = 0; i < whole; ++i) {
                const unsigned char* record = block.data() + i * record_bytes;
                if (crc32_of(std::span(record, record_bytes - 4)) !=
                    get_u32(record + record_bytes - 4)) {
                    // Reading stops for good here, even if later records are whole: with record 5
                    // of 0 to 8 damaged, records 0 to 4 are kept.
                    ended = true;
                    break;
                }
                file->groups_.push_back(get_u64(record));
                for (std::size_t k = 0; k < residues_per_group; ++k) {
                    // Residues lie flat, residues_per_group to a group, in the order of groups_.
                    file->residues_.push_back(get_u32(record + 8 + 4 * k));
                }
                ++kept;
            }
            if (static_cast<std::size_t>(got) < block.size()) ended = true;
            offset += static_cast<off_t>(whole * record_bytes);
        }
        const auto end = static_cast<off_t>(ours.size() + kept * record_bytes);
        // Moving the file position does no harm: reads use pread and writes go to the end by
        // O_APPEND.
        const off_t size = ::lseek(fd, 0, SEEK_END);
        opened.found = Found::same;
        if (size > end) {
            // Rounded up, so a part of a record counts as one: 30 bytes left over at 24 a record
            // are 2 dropped.
            opened.dropped = static_cast<std::size_t>(
                (static_cast<std::size_t>(size - end) + record_bytes - 1) / record_bytes);
        }
        if (size > end && writable) {
            // The good records to a new file that takes this one's place
            // whole: nothing is written over, and at every instant the name
            // holds one file or the other.
            std::vector<unsigned char> good(static_cast<std::size_t>(end));
            Made made;
            if (read_at(fd, good.data(), good.size(), 0) != static_cast<ssize_t>(good.size())) {
                made.error = errno != 0 ? errno : EIO;
            } else {
                made = make_beside(path, good);
            }
            int error = made.error;
            // The new file was locked when it was made, so the path is never without a lock as it
            // changes hands. A run that had opened the old file notices the change by its inode.
            if (error == 0) error = ::rename(made.name.c_str(), path.c_str()) == 0 ? 0 : errno;
            if (error == 0) error = sync_directory(path);
            // Closing the old descriptor gives up the lock on the replaced file; from here appends
            // go to the new one.
            if (error == 0) {
                ::close(file->fd_);
                file->fd_ = made.fd;
            } else {
                if (made.fd >= 0) {
                    ::close(made.fd);
                    ::unlink(made.name.c_str());
                }
                // Its good records serve still; nothing more is added to
                // a file whose end could not be cut.
                file->writable_ = false;
            }
        }
        opened.read_only = !file->writable_;
        // The thread starts only once fd_ is final, since keep_syncing uses it without the lock.
        if (file->writable_) file->start_syncing();
        opened.file = std::move(file);
        return opened;
    }
    opened.found = Found::failed;
    opened.why = "another run kept replacing it";
    return opened;
}

// Takes over fd. record_ gets its full size here so that append, which is noexcept, has no buffer
// to allocate.
GroupFile::GroupFile(std::string path, int fd, bool writable, std::size_t residues_per_group,
                     std::function<void(const std::string&)> report)
    : path_(std::move(path)),
      fd_(fd),
      writable_(writable),
      per_group_(residues_per_group),
      report_(std::move(report)),
      record_(8 + 4 * residues_per_group + 4),
      last_sync_(std::chrono::steady_clock::now()) {}

GroupFile::~GroupFile() {
    {
        // stopping_ is set under the mutex, so keep_syncing cannot miss it between testing it and
        // going to sleep. The lock is let go before syncer_ is reset, because the thread needs it
        // to wake up.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    syncer_.reset();
    if (fd_ >= 0) {
        // Covers the records added since the last periodic sync; keep_syncing leaves without one
        // when told to stop.
        if (dirty_ && !failed_) ::fdatasync(fd_);
        ::close(fd_);
    }
}

void GroupFile::forget_read() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::uint64_t>().swap(groups_);
    std::vector<std::uint32_t>().swap(residues_);
}

void GroupFile::start_syncing() {
    try {
        syncer_ = std::make_unique<BackgroundTask>([this] { keep_syncing(); });
        // With syncer_ empty, append does the syncing itself, so a thread that cannot start is no
        // error.
        if (!syncer_->started()) syncer_.reset();
    } catch (const std::bad_alloc&) {
        syncer_.reset();
    }
}

void GroupFile::keep_syncing() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, sync_period, [this] { return stopping_; });
        if (stopping_ || !dirty_ || failed_) continue;
        // Cleared before the sync, not after: a record appended while fdatasync runs sets it again
        // and is covered by the next round.
        dirty_ = false;
        // Syncing may take long, and append must not wait for the disk meanwhile.
        lock.unlock();
        const int error = ::fdatasync(fd_) == 0 ? 0 : errno;
        lock.lock();
        last_sync_ = std::chrono::steady_clock::now();
        if (error != 0) fail("cannot sync it", error);
    }
}

// `residues` must hold at least per_group_ values. The lock covers record_ as well as the file, so
// threads may append at the same time and their records do not mix.
void GroupFile::append(std::uint64_t g, std::span<const std::uint32_t> residues) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!writable_ || failed_ || fd_ < 0) return;
    unsigned char* record = record_.data();
    put_u64(record, g);
    for (std::size_t k = 0; k < per_group_; ++k) put_u32(record + 8 + 4 * k, residues[k]);
    put_u32(record + record_.size() - 4, crc32_of(std::span(record, record_.size() - 4)));
    // A failed write may leave part of a record behind. Records after it would be lost to the next
    // open, which stops at the first bad one, so fail() ends the appending.
    if (const int error = write_all(fd_, record, record_.size()); error != 0) {
        fail("cannot write to it", error);
        return;
    }
    dirty_ = true;
    // Without a thread to sync them, the records are synced as they come,
    // no more often than the period.
    if (!syncer_ && std::chrono::steady_clock::now() - last_sync_ >= sync_period) {
        dirty_ = false;
        last_sync_ = std::chrono::steady_clock::now();
        if (::fdatasync(fd_) != 0) fail("cannot sync it", errno);
    }
}

// Called with mutex_ held, so report_ must not call append or remove on this object: it would wait
// for its own lock. Only the first failure is reported. An exception from report_ is dropped
// because it would end the program in a noexcept function.
void GroupFile::fail(const char* what, int error) noexcept {
    if (failed_) return;
    failed_ = true;
    try {
        if (report_) report_(std::string(what) + ": " + reason(error));
    } catch (...) {
    }
}

std::string GroupFile::remove() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // A file about to be deleted needs no last sync.
        dirty_ = false;
    }
    wake_.notify_all();
    syncer_.reset();
    // The name goes before the descriptor is closed, so the lock holds until no other run can open
    // the file by this path.
    const std::string why = ::unlink(path_.c_str()) == 0 ? std::string() : reason(errno);
    if (fd_ >= 0) ::close(fd_);
    // Makes a later append return at once and keeps the destructor from closing the descriptor
    // again.
    fd_ = -1;
    return why;
}

}  // namespace brickpaths
