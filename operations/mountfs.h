// A CP/M image as a tree of host paths, for a mounted folder: user area 0's files at the
// top, the other user areas' as folders "1".."15" ("00".."15" with one folder for every
// area). Every call works through the image operations, one session at a time under the
// image lock, so other programs keep using the image; what the directory looks like is
// kept between calls and read again once the image file's size or times change.
//
// A file opened for writing is held in memory and becomes a CP/M file in one writing
// session when it is flushed (closed): the image holds the old file or the new one, never
// a part. Calls answer with 0 or an errno value (ENOENT, EINVAL, ENOSPC, ...), the answer
// a file system gives its kernel; nothing here knows the kernel interface that asks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brindle/base/clock.h"
#include "details.h"
#include "operations.h"

namespace brindle {

struct MountOptions {
    bool readOnly = false;  // every change is refused with EROFS
    bool text = false;      // CR LF and ^Z to host text on reading, and back on writing
    bool userDirs = false;  // every user area a folder "00".."15", nothing at the top
};

// What stat shows of a path.
struct MountAttributes {
    bool directory = false;
    std::int64_t size = 0;
    bool writable = true;  // a file without the R/O attribute, on a mount that writes
    HostTime accessed = 0, modified = 0, changed = 0;
};

struct MountEntry {
    std::string name;
    MountAttributes attributes;
};

// What statfs shows: the disk's blocks, and its directory entries as files.
struct MountSpace {
    std::int64_t blockSize = 0;
    std::int64_t blocks = 0;
    std::int64_t freeBlocks = 0;
    std::int64_t entries = 0;
    std::int64_t freeEntries = 0;
    std::int64_t nameLength = 12;  // eight, a dot and three
};

// The stamp of a time that utimens leaves as it is.
inline constexpr HostTime kKeepTime = -1;

class MountFs {
public:
    MountFs(const ImageOperations& ops, std::string image, std::string format, MountOptions options);
    ~MountFs();
    MountFs(const MountFs&) = delete;
    MountFs& operator=(const MountFs&) = delete;

    // Reads the directory once: 0 when the image mounts under the format, else an errno
    // value and the operation's own text in `failure`.
    int start(std::string& failure);
    // The same, the failure with its kind.
    int start(Status& failure);
    bool readOnly() const { return options_.readOnly; }

    int getattr(const std::string& path, MountAttributes& out);
    int readdir(const std::string& path, std::vector<MountEntry>& out);
    int statfs(MountSpace& out);

    // A handle for read/write/flush/release. `write` opens for writing; `truncate`
    // starts the file empty (O_TRUNC), written at the first flush.
    int open(const std::string& path, bool write, bool truncate, std::uint64_t& handle);
    // A new file, empty until it is flushed; an existing one is opened emptied.
    int create(const std::string& path, std::uint64_t& handle);
    // Whether the image is as it was when the handle's file was last opened for reading:
    // what the kernel keeps of its bytes from then is still true.
    bool unchangedSinceLastOpen(std::uint64_t handle) const;
    // Bytes read into `buffer` (fewer at the end), or a negative errno value.
    long read(std::uint64_t handle, std::int64_t offset, std::size_t size, std::uint8_t* buffer);
    // Bytes written, or a negative errno value (ENOSPC where the disk cannot hold the file).
    long write(std::uint64_t handle, std::int64_t offset, const std::uint8_t* data, std::size_t size);
    // The file of the handle written to the image, when it changed since it was opened or
    // last flushed.
    int flush(std::uint64_t handle);
    // Flushes what is left and forgets the handle.
    int release(std::uint64_t handle);
    // The handle's file cut or grown to `size` (none: the file the path names, at once).
    int truncate(const std::string& path, std::int64_t size, std::optional<std::uint64_t> handle);

    int mkdir(const std::string& path);
    int rmdir(const std::string& path);
    int unlink(const std::string& path);
    // A rename into another user area's folder moves the file to that area; an existing
    // target is replaced in the same session.
    int rename(const std::string& from, const std::string& to);
    // Without write permission the file gets the R/O attribute, with it loses it.
    int chmod(const std::string& path, bool writable);
    // The stamps, where the disk keeps them; kKeepTime leaves one as it is.
    int utimens(const std::string& path, HostTime accessed, HostTime modified);

    // Every file still open for writing written to the image, as at its close: the mount
    // ends while programs still hold files open.
    int flushAll();

    // The text of the last operation of the image that failed, once: what a mount in the
    // foreground says beside the errno value a program sees.
    std::string takeFailure();

    // Handles still open (a test's view).
    std::size_t openHandles() const { return handles_.size(); }

private:
    struct File {
        std::string listed;  // "03pip.com"
        FileDetails details;
        std::optional<std::int64_t> hostSize;  // text mode: the size once converted
    };
    struct Snapshot;
    struct Buffer;
    struct Handle;
    struct Place;
    using Key = std::pair<int, std::string>;  // user area, lower-case name

    int refresh();
    // The errno value of a failed session, its text kept for takeFailure.
    int failed(const Status& status);
    // The buffer of a file whose bytes the disk does not hold yet: written and not yet
    // flushed, or a scratch file. A buffer whose bytes are on the disk says nothing the
    // disk does not say better.
    Buffer* pendingBuffer(const Key& key);
    void invalidate();
    std::optional<Place> place(const std::string& path) const;
    const File* findFile(int user, const std::string& name);
    int hostSizeOf(File& file, std::int64_t& size);
    MountAttributes attributesOf(File& file);
    MountAttributes attributesOf(const Buffer& buffer) const;
    int loadFile(const std::string& listed, std::vector<std::uint8_t>& out);
    int commit(Buffer& buffer);
    int fitCheck(const Handle& handle, std::int64_t size);
    std::string folderName(int user) const;
    // Whether a user area's folder is there: it has files (on the disk or being written),
    // was made by mkdir, or every area has one.
    bool folderShown(int user) const;

    const ImageOperations& ops_;
    std::string image_;
    std::string format_;
    MountOptions options_;
    HostTime mountTime_;
    std::unique_ptr<Snapshot> snapshot_;
    std::map<std::uint64_t, std::unique_ptr<Handle>> handles_;
    // The files open for writing and the scratch files, shared by their handles.
    std::map<Key, std::shared_ptr<Buffer>> buffers_;
    std::set<int> madeFolders_;                 // empty user-area folders made by mkdir
    std::string failure_;                       // the text of the last failed session
    ErrorKind failureKind_ = ErrorKind::Other;  // and its kind
    std::uint64_t nextHandle_ = 1;
    std::uint64_t generation_ = 0;         // one more at every new reading of the directory
    std::map<Key, std::uint64_t> served_;  // the generation a file was last opened for reading in
};

}  // namespace brindle
