// --checkpoint DIR: a file a query in DIR, where its count by residues keeps
// each group as it finishes, so that the same command run again after any
// stop counts only what is not there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board/board.hpp"
#include "machine/group_file.hpp"
#include "planner/planner.hpp"

namespace brickpaths {

// The checkpoints of one run in `directory` (made there if it is missing and
// its parent is not), each reported on error_fd in one line where it cannot
// serve:
// - a query's file is DIR/n<n>_a<a>_b<b>_c<c>_d<d>.checkpoint (m plays no
//   part); a file of that name made by another version of the program, for
//   another count of the query (another method, other primes) or for another
//   query, or one whose header fails its checks, is not used and left as it
//   is, and the count saves to the next free name, .2.checkpoint to
//   .9.checkpoint, which a later run tries in the same order; so does a file
//   another run holds;
// - a file whose records fail their checks from some record on gives the
//   groups before it, and the rest are counted again;
// - a directory or file that cannot be written: the groups already saved
//   there are used and the count goes on without saving more, said once; a
//   disk that fills up mid-count likewise;
// - once a query's answer is written (answered()), its file is removed.
// Time: what GroupFile takes. Memory: the file's records while they are read.
// Status: Checkpoints.* end to end (a count stopped and taken up again, each
//         kind of file that is not used, an unwritable directory, a full
//         disk, the file removed once the answer is out).
class CheckpointDir final : public Checkpoints {
public:
    CheckpointDir(std::string directory, int error_fd);
    ~CheckpointDir() override;

    std::unique_ptr<SavedGroups> open(const BoardParameters& query,
                                      const CountIdentity& identity) override;

    // Whether query p's count has a file open here (m plays no part).
    bool holds(const BoardParameters& p) const;
    // Query p's answer is out: its file, if it has one open, is removed.
    void answered(const BoardParameters& p);

    // The text that names a count in its file's header.
    // Time, Memory: O(its words).
    static std::string header_text(const BoardParameters& query, const CountIdentity& identity);

private:
    class Saver;
    std::string path_of(const BoardParameters& query, int copy) const;
    void say(const std::string& what) const;
    bool make_directory();

    std::string directory_;
    int error_fd_;
    bool directory_made_ = false;
    bool said_unwritable_ = false;  // a file that could not be made or written, said once
    // The file of the query counted last, until its answer is out.
    std::unique_ptr<GroupFile> file_;
    BoardParameters file_query_{};
    std::string file_path_;
};

}  // namespace brickpaths
