// Replacing a host file whole or not at all: the new content goes to a private file beside
// the target, reaches the disk, and is then renamed over the target; a failure removes it,
// so the target keeps its old content (or stays absent). A target found absent may instead
// be written as a file with no name at all, linked into place once whole.
#pragma once

#include <string>

#include "brindle/base/result.h"

namespace brindle {

class Replacement {
public:
    // A new private file in the target's folder (a target that is a symbolic link is
    // replaced where the link points). Fails with the system's text.
    static Result<Replacement> begin(const std::string& target);
    // For a target just found absent (no file, no link): a file with no name in the
    // target's folder (O_TMPFILE), which nobody can open and a killed command leaves no
    // trace of; linking it into place costs the folder one new entry where a private file
    // costs a create and a rename. Where the file system makes no such files, as begin.
    static Result<Replacement> beginAbsent(const std::string& target);
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    ~Replacement();  // not committed: the private file is removed

    // The private file's path; empty while the file has no name.
    const std::string& path() const { return temporary_; }
    // The private file, open for writing from begin on, so that a copy need not open it
    // again; -1 once closed.
    int fd() const { return fd_; }
    // Closes the private file's descriptor: 0, or the error number of the failed close.
    int closeFd();
    // fsync, the old target's permissions (when there was one), rename, fsync of the folder.
    Status commit();
    // The old target's permissions and the rename, without either fsync: the new content is
    // whole the moment it has the target's name, but reaches the disk when the system
    // writes it out (as cp leaves a file) or the caller flushes it. A file with no name is
    // linked into place; should a file of the target's name have come meanwhile, it is
    // replaced as by a private file.
    Status commitUnflushed();
    // As commit, for a target that must not exist yet: the new file is linked into place,
    // never over a file another program made meanwhile (then the failure is EEXIST's text).
    Status commitNew();
    // As commitNew, without either fsync (as commitUnflushed).
    Status commitNewUnflushed();

private:
    // A file with no name given a private name beside the target, linked or, where the
    // system links no such file, copied; from then on it is a private file as begin's.
    Status nameUnnamed();
    // fsync of the private file, with the target's permissions first where `keepMode`.
    Status syncTemporary(bool keepMode);
    Replacement(std::string target, std::string temporary, int fd, bool unnamed = false)
        : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), unnamed_(unnamed) {}
    std::string target_;
    std::string temporary_;  // empty once committed or moved from, and while unnamed
    int fd_ = -1;
    bool unnamed_ = false;  // an O_TMPFILE file, gone with its descriptor unless linked
};

// Whether two paths name one file (same device and inode); false when either is missing.
bool sameFile(const std::string& a, const std::string& b);
// A copy out must not land on the image it reads: that would replace the disk with one file.
Status refuseImageAsTarget(const std::string& image, const std::string& hostPath);

// Whether the path names an existing file that is neither a regular file nor a folder
// (a FIFO, a terminal, a device): such a target is written in place, never replaced.
bool isSpecialFile(const std::string& path);

}  // namespace brindle
