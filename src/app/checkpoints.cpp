/*
 * Finds or creates the file that keeps a query's finished groups of residues and lends it to the
 * count as a SavedGroups. open() lets go of the last query's file, makes the directory, builds a
 * header from the query and the count's identity, and tries the query's names in turn until one
 * can serve. The Saver it returns works through file_, which CheckpointDir owns, so it must not be
 * used after the next open() or answered(). answered() deletes the file, so it belongs after the
 * answer is out. Trouble is told through say(), and a null result means counting without a file.
 */
#include "app/checkpoints.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include "app/driver.hpp"
#include "app/fd_io.hpp"
#include "app/progress_line.hpp"

namespace brickpaths {

namespace {

// The most names a query's checkpoint may take, the first and .2 to .9.
constexpr int most_copies = 9;

// The value of `key`'s line in a header's text, or nothing.
std::string line_of(const std::string& text, const std::string& key) {
    // The space after the key is part of the match, so a longer key with the same beginning is not
    // taken for it. A missing line gives an empty string, which open() reads for "version" as a
    // file of another program.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + " ")) return line.substr(key.size() + 1);
    }
    return {};
}

}  // namespace

// A count's view of its query's file: the groups read from it, and each new
// group appended.
class CheckpointDir::Saver final : public SavedGroups {
public:
    explicit Saver(GroupFile& file) : file_(file) {}

    void for_each(
        std::size_t groups,
        const std::function<void(std::size_t, std::span<const std::uint32_t>)>& each) override {
        // Here i is a record's place in the file and groups()[i] the number of the group it holds;
        // the two can differ. Numbers at or past `groups` are passed over.
        for (std::size_t i = 0; i < file_.groups().size(); ++i) {
            if (file_.groups()[i] < groups)
                each(static_cast<std::size_t>(file_.groups()[i]), file_.residues_of(i));
        }
        file_.forget_read();
    }

    void save(std::size_t g, std::span<const std::uint32_t> residues) noexcept override {
        file_.append(g, residues);
    }

private:
    GroupFile& file_;
};

// Trailing slashes go, so "ckpt//" becomes "ckpt", but a lone "/" stays, since an empty name would
// no longer mean the root.
CheckpointDir::CheckpointDir(std::string directory, int error_fd)
    : directory_(std::move(directory)), error_fd_(error_fd) {
    while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

CheckpointDir::~CheckpointDir() = default;

std::string CheckpointDir::header_text(const BoardParameters& query,
                                       const CountIdentity& identity) {
    // open() reads the version, query and method lines back by these keys to explain a mismatch,
    // so a key renamed here must be renamed there too.
    std::string text = "brickpaths checkpoint\nversion " BRICKPATHS_VERSION "\nquery ";
    for (const std::int32_t v : {query.n, query.a, query.b, query.c, query.d}) {
        text += std::to_string(v) + (v == query.d ? "" : " ");
    }
    text += "\nmethod " + std::string(identity.method) + "\ncount";
    for (const std::int64_t word : identity.words) text += " " + std::to_string(word);
    text += "\nresidues " + std::to_string(identity.residues_per_group) + "\n";
    return text;
}

std::string CheckpointDir::path_of(const BoardParameters& q, int copy) const {
    // Query n=5, a=1, b=0, c=3, d=4 gives n5_a1_b0_c3_d4.checkpoint as copy 1 and
    // n5_a1_b0_c3_d4.2.checkpoint as copy 2.
    std::string name = "n" + std::to_string(q.n) + "_a" + std::to_string(q.a) + "_b" +
                       std::to_string(q.b) + "_c" + std::to_string(q.c) + "_d" +
                       std::to_string(q.d);
    if (copy > 1) name += "." + std::to_string(copy);
    return directory_ + "/" + name + ".checkpoint";
}

void CheckpointDir::say(const std::string& what) const {
    // A progress line on the terminal would run into the words.
    wipe_progress_line_now();
    const std::int64_t query = query_in_progress();
    report(error_fd_, {"query ", std::to_string(query), ": ", what});
}

bool CheckpointDir::make_directory() {
    // Only success is remembered: after a failure the next query tries again, silently, because
    // said_unwritable_ is already set. EEXIST counts as success, so a directory left by an earlier
    // run is taken up.
    if (directory_made_) return true;
    if (::mkdir(directory_.c_str(), 0777) != 0 && errno != EEXIST) {
        if (!said_unwritable_) {
            say("cannot keep checkpoints in " + directory_ + ": " + std::strerror(errno) +
                "; counting without them");
            said_unwritable_ = true;
        }
        return false;
    }
    directory_made_ = true;
    return true;
}

std::unique_ptr<SavedGroups> CheckpointDir::open(const BoardParameters& query,
                                                 const CountIdentity& identity) {
    file_.reset();  // the last query's, kept: its answer never came
    if (!make_directory()) return nullptr;
    const std::string header = header_text(query, identity);
    // Gives the reason a header does not match, from the broadest difference to the narrowest:
    // version, then query, and whatever is left is put down to the method or primes.
    const auto differs = [&](const std::string& theirs) -> std::string {
        const std::string version = line_of(theirs, "version");
        if (version != BRICKPATHS_VERSION) {
            return "it was made by " +
                   (version.empty() ? "another program" : "brickpaths " + version);
        }
        if (line_of(theirs, "query") != line_of(header, "query")) {
            return "it is of another query (" + line_of(theirs, "query") + ")";
        }
        return "it is of another count of this query (by " + line_of(theirs, "method") +
               ", or of other primes)";
    };
    for (int copy = 1; copy <= most_copies; ++copy) {
        const std::string path = path_of(query, copy);
        // The callback holds its own copy of path, so its message stays right even if it is called
        // after this round of the loop has ended.
        GroupFile::Opened opened =
            GroupFile::open(path, header, identity.residues_per_group, differs,
                            [this, path](const std::string& why) {
                                say("cannot save to checkpoint " + path + " (" + why +
                                    "): counting on without saving");
                            });
        // In this switch `continue` moves on to the next name, while `break` leaves the switch and
        // takes the opened file below.
        switch (opened.found) {
        case GroupFile::Found::other:
        case GroupFile::Found::unreadable:
            say("checkpoint " + path + " is not used, and is left as it is: " + opened.why);
            continue;
        case GroupFile::Found::in_use:
            say("checkpoint " + path + " is in use by another run");
            continue;
        case GroupFile::Found::failed:
            // Shares its flag with make_directory(), so one of the two complaints at most is made
            // in a run. No further name is tried.
            if (!said_unwritable_) {
                say("cannot keep checkpoint " + path + ": " + opened.why +
                    "; counting without saving");
                said_unwritable_ = true;
            }
            return nullptr;
        case GroupFile::Found::same:
            if (opened.dropped > 0) {
                say("checkpoint " + path + ": its last " + std::to_string(opened.dropped) +
                    (opened.dropped == 1 ? " record fails its check and is dropped"
                                         : " records fail their checks and are dropped") +
                    "; those groups are counted again");
            }
            if (opened.read_only) {
                say("checkpoint " + path +
                    " cannot be written: the groups it holds are used, and those counted now "
                    "are not saved");
            }
            break;
        case GroupFile::Found::none: break;
        }
        // The file must be in file_ before the Saver is made, as the Saver keeps a reference to
        // the object file_ points at.
        file_ = std::move(opened.file);
        file_query_ = query;
        file_path_ = path;
        return std::make_unique<Saver>(*file_);
    }
    say("no free checkpoint name for this query in " + directory_ + ": counting without saving");
    return nullptr;
}

bool CheckpointDir::holds(const BoardParameters& p) const {
    return file_ && file_query_.n == p.n && file_query_.a == p.a && file_query_.b == p.b &&
           file_query_.c == p.c && file_query_.d == p.d;
}

void CheckpointDir::answered(const BoardParameters& p) {
    if (!holds(p)) return;
    // remove() returns an empty string on success. The file is let go either way, so holds() is
    // false afterwards.
    if (const std::string why = file_->remove(); !why.empty()) {
        say("cannot remove checkpoint " + file_path_ + ": " + why);
    }
    file_.reset();
}

}  // namespace brickpaths
