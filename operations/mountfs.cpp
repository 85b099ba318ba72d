/*
 * Serves a CP/M disk image as a folder tree, one folder for each user area, through calls that
 * answer with errno values. A path is split by place(), refresh() rereads the directory into a
 * snapshot when the image's stat stamp has changed, and the answer comes from that snapshot or
 * from a memory buffer holding unsaved bytes. Opened files are numbered handles onto such buffers;
 * write() and truncate() change the buffer alone, and commit() later replaces the whole file in
 * the image. Changes to the image drop the snapshot, so code that looks files up needs a refresh()
 * first. Errors are positive errno values, except in read() and write(), which return them negated
 * beside byte counts.
 */
#include "mountfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "brindle/cpmfs.h"
#include "reach.h"
#include "textmode.h"
#include "user_files.h"

namespace brindle {

namespace {

// The largest file CP/M keeps.
constexpr std::int64_t kLargestFile = std::int64_t(32) << 20;
// The upper bound for folder names in a path: place() takes "31" as a user area but not "32".
constexpr int kHighestUser = 31;

// Only A to Z change, whatever the locale, so bytes above 127 in a name keep their value and keys
// stay the same on every host.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Builds the name half of the keys, so "README.TXT" and "readme.txt" lead to the same file or
// buffer.
std::string lowered(std::string text) {
    for (char& c : text) c = lowerAscii(c);
    return text;
}

// The image file as stat sees it: another program's write changes its size or times.
struct ImageStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    // The inode counts as well as the times, so an image replaced by another file of the same size
    // is still noticed. Nanoseconds are compared too, because two writes can fall within one
    // second.
    bool operator==(const ImageStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// Gives nothing when stat fails, for example because the image was deleted or moved; refresh()
// turns that into EIO.
std::optional<ImageStamp> stampOf(const std::string& image) {
    struct stat st;
    if (::stat(image.c_str(), &st) != 0) return std::nullopt;
    return ImageStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The answer a file system gives for a failed operation, from the kind of failure it was.
int errnoOf(const Status& s) {
    if (s.ok()) return 0;
    // The first match wins, so the order ranks the errors: a status that involves both a full disk
    // and a missing name answers ENOSPC. Kinds not named here end as EIO.
    if (s.involves(ErrorKind::DeviceFull) || s.involves(ErrorKind::DirectoryFull)) return ENOSPC;
    if (s.involves(ErrorKind::TooLarge)) return EFBIG;
    if (s.involves(ErrorKind::IllegalName)) return EINVAL;
    if (s.involves(ErrorKind::Exists)) return EEXIST;
    if (s.involves(ErrorKind::PermissionDenied)) return EACCES;
    if (s.involves(ErrorKind::NotFound) || s.involves(ErrorKind::NoSuchPath)) return ENOENT;
    return EIO;
}

// Whether CP/M keeps the name as it is given (letter case aside): no wildcards, no
// truncation, nothing the name rules refuse.
bool holdsName(const std::string& name) {
    // Empty names and wildcards are turned away before storedName() is asked, since a pattern
    // could stand for several files.
    if (name.empty() || hasWildcard(name)) return false;
    auto stored = storedName(name);
    return stored && !storedDiffers(name, *stored);
}

// A name the mount keeps in memory only: programs write such files (".name.XXXXXX") and
// rename them to their real name once they are whole, which is when they reach the disk;
// an editor's backup ("name.txt~") that CP/M cannot hold lives there too, till the unmount.
bool isScratchName(const std::string& name) {
    if (name.empty()) return false;
    // A leading dot is enough by itself, while a trailing "~" counts only if CP/M cannot hold the
    // name. A "~" name it can hold is an ordinary file and goes to the disk.
    return name[0] == '.' || (name.back() == '~' && !holdsName(name));
}

// The name a file has in the folder: as ls shows it, and where that cannot be a name in
// a folder (a slash in it, "." or "..", nothing at all) with those characters escaped
// as ls escapes control characters.
std::string folderEntryName(const std::string& listed) {
    std::string shown = shownName(listed);
    std::string out;
    // Dots are escaped only when the whole name is "." or "..": ".." becomes "\x2e\x2e", while
    // "a.b" keeps its dot. A slash is escaped wherever it stands, so "a/b" becomes "a\x2fb".
    const bool dots = shown.empty() || shown == "." || shown == "..";
    for (char c : shown) {
        if (c == '/') out += "\\x2f";
        else if (dots && c == '.') out += "\\x2e";
        else out += c;
    }
    return out.empty() ? "\\x20" : out;
}

// Whether a listed file can be written back under the name the folder shows: not where
// that name is an escaped form, nor where CP/M would store it otherwise.
bool writableName(const std::string& listed) {
    // The first two characters of a listed name are its user prefix, which the folder's name
    // leaves out. If the rest differs from the shown name, writing under the shown name would make
    // a different file.
    const std::string name = listed.substr(2);
    return folderEntryName(listed) == name && holdsName(name);
}

// Binary bytes pass through untouched. The text filter can change the length, so in text mode a
// file's size on the disk is not the size a reader sees.
std::vector<std::uint8_t> hostView(std::vector<std::uint8_t> raw, bool text) {
    if (!text) return raw;
    auto filter = cpmToHostText();
    return filterAll(*filter, raw);
}

}  // namespace

// Where a path leads: the root, a user area's folder, or a name in a user area.
struct MountFs::Place {
    // The kind decides which fields mean something: user stays 0 for the root, and name is filled
    // for a file only.
    enum class Kind { Root, Folder, File } kind = Kind::Root;
    int user = 0;
    std::string name;

    Key key() const { return {user, lowered(name)}; }
};

// The directory as it stood at one stamp. byName holds indexes into files, so the two are filled
// together, and pointers to a File last only until the snapshot is replaced or dropped.
struct MountFs::Snapshot {
    ImageStamp stamp;
    std::vector<File> files;
    std::map<Key, std::size_t> byName;  // user, lower-case shown name
    std::set<int> users;
    DiskUsage usage;
};

// A file being written (or a scratch file), shared by every handle open on its path.
struct MountFs::Buffer {
    int user = 0;
    std::string name;  // as it is to be stored
    std::vector<std::uint8_t> data;
    // Set by changes to the bytes and cleared only by a successful commit(), so a failed write can
    // be tried again by a later flush.
    bool dirty = false;
    bool scratch = false;        // memory only: a scratch name, or unlinked while open
    std::int64_t ownBlocks = 0;  // the blocks the file on the disk holds now
    // Times and the read-only flag stay unset until utimens() or chmod() gives them; commit()
    // passes on only what was set.
    std::optional<HostTime> accessed, modified;
    std::optional<bool> readOnly;
    std::string unread;    // the listed name of a file read at the first read, not yet read
    std::string replaces;  // the listed name of the file on the disk it was opened from
    // Shown as the modification time until utimens() sets one.
    HostTime opened = 0;
    // Raised by open() and create() and lowered by release(), which drops a buffer that is not
    // scratch from buffers_ when the count reaches 0.
    int handles = 0;
};

// The handle shares ownership of its buffer, so the bytes outlive an unlink() that takes the
// buffer out of buffers_.
struct MountFs::Handle {
    Key key;
    std::shared_ptr<Buffer> buffer;
    bool write = false;
    bool unchanged = false;  // the image has not changed since the file was last opened
};

// Nothing is read from the image here; start() does that. The mount time is kept to stand in for
// folders and for files without a time of their own.
MountFs::MountFs(const ImageOperations& ops, std::string image, std::string format, MountOptions options)
    : ops_(ops),
      image_(std::move(image)),
      format_(std::move(format)),
      options_(options),
      mountTime_(ops.clock().now()) {}

MountFs::~MountFs() = default;

// Reads the directory once at the start, so an image or format that cannot be read is reported
// with its text before the first path is asked for.
int MountFs::start(std::string& failure) {
    int r = refresh();
    if (r != 0) failure = takeFailure();
    return r;
}

int MountFs::start(Status& failure) {
    std::string text;
    int r = start(text);
    if (r != 0) failure = Status::failure(failureKind_, text);
    return r;
}

// Called after the image is written, whatever the stamp would say. File pointers from findFile()
// are dead afterwards, and snapshot_ is null until the next refresh().
void MountFs::invalidate() { snapshot_.reset(); }

// Returns 0 for success, so a method can end with it directly. For a failure it keeps the text and
// kind for start() and takeFailure(), adding the cause only where it says something the text does
// not.
int MountFs::failed(const Status& status) {
    if (status.ok()) return 0;
    failure_ = status.text();
    failureKind_ = status.kind();
    if (!status.cause().empty() && status.cause() != status.text()) failure_ += ": " + status.cause();
    return errnoOf(status);
}

// Hands the text over once: a second call gets an empty string until something fails again.
std::string MountFs::takeFailure() { return std::exchange(failure_, std::string()); }

int MountFs::refresh() {
    auto stamp = stampOf(image_);
    if (!stamp) return EIO;
    // The usual way out: with an equal stamp the call costs one stat and the image is not opened.
    if (snapshot_ && snapshot_->stamp == *stamp) return 0;
    auto files = listFileDetails(ops_, image_, format_, "*");
    if (!files) {
        return failed(files.status());
    }
    auto usage = diskUsage(ops_, image_, format_);
    if (!usage) {
        return failed(usage.status());
    }
    // Built aside and swapped in at the end, so a failed listing or usage query leaves the earlier
    // snapshot in place.
    auto fresh = std::make_unique<Snapshot>();
    // The stamp from before the reading: a change made meanwhile is seen at the next call.
    fresh->stamp = *stamp;
    fresh->usage = *usage;
    for (FileDetails& d : *files) {
        File f;
        // The listed name is copied before the details are moved from; below this, only f may be
        // used, not d.
        f.listed = d.listedName;
        f.details = std::move(d);
        auto key = std::make_pair(f.details.user, lowered(folderEntryName(f.listed)));
        // Two stored names that show alike: the first one is served.
        if (fresh->byName.count(key)) continue;
        // The size before the push is the index the file is about to get.
        fresh->byName[key] = fresh->files.size();
        fresh->users.insert(f.details.user);
        fresh->files.push_back(std::move(f));
    }
    snapshot_ = std::move(fresh);
    // Numbers the snapshots. open() compares this number to tell whether a file was already served
    // from the same one.
    ++generation_;
    return 0;
}

// User 7 is "07" with userDirs and "7" without. place() accepts a folder only in exactly this
// form.
std::string MountFs::folderName(int user) const {
    if (options_.userDirs) return std::string{char('0' + user / 10), char('0' + user % 10)};
    return std::to_string(user);
}

std::optional<MountFs::Place> MountFs::place(const std::string& path) const {
    if (path.empty() || path[0] != '/') return std::nullopt;
    std::vector<std::string> parts;
    // Empty parts are skipped, so "//3//A.TXT/" gives the same two parts as "/3/A.TXT", and "/"
    // gives none, which means the root.
    for (std::size_t at = 1; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    auto folderUser = [&](const std::string& part) -> std::optional<int> {
        // At most two digits get through, so stoi() can neither fail nor overflow.
        if (part.empty() || part.size() > 2 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int user = std::stoi(part);
        // The round trip through folderName() refuses other spellings: "7" with userDirs, "07"
        // without. Each area thus has one path.
        if (user > kHighestUser || folderName(user) != part) return std::nullopt;
        // Without userDirs the files of user 0 lie in the root itself, so "0" is read as a file
        // name there.
        if (!options_.userDirs && user == 0) return std::nullopt;
        return user;
    };
    Place p;
    if (parts.empty()) return p;
    if (parts.size() > 2) return std::nullopt;
    // A first part that reads as a user number is taken as a folder before it is tried as a file
    // name.
    if (auto user = folderUser(parts[0])) {
        p.user = *user;
        if (parts.size() == 1) {
            p.kind = Place::Kind::Folder;
            return p;
        }
        p.kind = Place::Kind::File;
        p.name = parts[1];
        return p;
    }
    // With userDirs the root holds folders only, so a lone name leads nowhere. Without it, two
    // parts need a valid folder first.
    if (parts.size() == 2 || options_.userDirs) return std::nullopt;
    p.kind = Place::Kind::File;
    p.name = parts[0];
    return p;
}

// Needs a snapshot, so refresh() must have succeeded since the last invalidate(). The pointer is
// into that snapshot and must not be kept past the next change.
const MountFs::File* MountFs::findFile(int user, const std::string& name) {
    auto it = snapshot_->byName.find({user, lowered(name)});
    if (it == snapshot_->byName.end()) return nullptr;
    return &snapshot_->files[it->second];
}

// Reads the whole file in one session and converts it after the session has closed. On failure out
// is left as it was.
int MountFs::loadFile(const std::string& listed, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> bytes;
    Status read = ops_.withSession(image_, format_, SessionMode::Read, [&](Drive&, FileNode& root) {
        // Every listed file, its stored name legal or not.
        return withReachableName(root, listed, [&](const std::string& legal) {
            FileNode node;
            OpenFile file;
            if (Status found = lookupName(root, legal, node); !found) return found;
            if (Status opened = openFile(node, file, OpenMode::Read); !opened) return opened;
            auto got = readWholeFile(file);
            if (!got) return got.status();
            bytes = std::move(*got);
            return Status::success();
        });
    });
    if (!read) return failed(read);
    out = hostView(std::move(bytes), options_.text);
    return 0;
}

// In text mode the size is known only after reading and converting the file, so it is done once
// and kept in the File until a new snapshot replaces it.
int MountFs::hostSizeOf(File& file, std::int64_t& size) {
    if (!options_.text) {
        size = file.details.size;
        return 0;
    }
    if (!file.hostSize) {
        std::vector<std::uint8_t> bytes;
        if (int r = loadFile(file.listed, bytes); r != 0) return r;
        file.hostSize = std::int64_t(bytes.size());
    }
    size = *file.hostSize;
    return 0;
}

// Unset times fall back in a chain: accessed to modified, and modified to the moment the file was
// opened.
MountAttributes MountFs::attributesOf(const Buffer& b) const {
    MountAttributes a;
    a.size = std::int64_t(b.data.size());
    a.writable = !options_.readOnly && !b.readOnly.value_or(false);
    a.modified = b.modified.value_or(b.opened);
    a.accessed = b.accessed.value_or(a.modified);
    a.changed = a.modified;
    return a;
}

MountAttributes MountFs::attributesOf(File& file) {
    MountAttributes a;
    std::int64_t size = 0;
    if (hostSizeOf(file, size) == 0) a.size = size;
    // Three things can take the write bit away: a read-only mount, the file's own attribute, and a
    // name that could not be written back as shown. open() refuses writing for the same reasons.
    a.writable = !options_.readOnly && !(file.details.attributes & AttrReadOnly) && writableName(file.listed);
    // A time of 0 means the file has none, and the mount time is shown instead.
    a.modified = file.details.modified != 0 ? file.details.modified : mountTime_;
    a.accessed = file.details.accessed != 0 ? file.details.accessed : mountTime_;
    a.changed = a.modified;
    return a;
}

namespace {

MountAttributes folderAttributes(bool readOnly, HostTime time) {
    MountAttributes a;
    a.directory = true;
    a.writable = !readOnly;
    a.accessed = a.modified = a.changed = time;
    return a;
}

}  // namespace

// A file opened for writing but not changed yet counts as not pending, so callers go on using what
// the disk holds.
MountFs::Buffer* MountFs::pendingBuffer(const Key& key) {
    auto it = buffers_.find(key);
    if (it == buffers_.end() || !(it->second->dirty || it->second->scratch)) return nullptr;
    return it->second.get();
}

// With userDirs, areas 0 to 15 always show. Others need a file on the disk, a mkdir() in this
// mount, or a pending buffer.
bool MountFs::folderShown(int user) const {
    if (snapshot_->users.count(user) || madeFolders_.count(user)) return true;
    for (const auto& [key, buffer] : buffers_)
        if (key.first == user && (buffer->dirty || buffer->scratch)) return true;
    return options_.userDirs && user <= 15;
}

int MountFs::getattr(const std::string& path, MountAttributes& out) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (int r = refresh(); r != 0) return r;
    if (p->kind == Place::Kind::Root) {
        out = folderAttributes(options_.readOnly, mountTime_);
        return 0;
    }
    if (p->kind == Place::Kind::Folder) {
        if (!folderShown(p->user)) return ENOENT;
        out = folderAttributes(options_.readOnly, mountTime_);
        return 0;
    }
    // Unsaved bytes come before the disk, so a program that asks for the size right after writing
    // sees what it wrote.
    if (const Buffer* b = pendingBuffer(p->key())) {
        out = attributesOf(*b);
        return 0;
    }
    auto it = snapshot_->byName.find(p->key());
    if (it == snapshot_->byName.end()) return ENOENT;
    out = attributesOf(snapshot_->files[it->second]);
    return 0;
}

int MountFs::readdir(const std::string& path, std::vector<MountEntry>& out) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (p->kind == Place::Kind::File) return ENOTDIR;
    if (int r = refresh(); r != 0) return r;
    out.clear();
    const bool top = p->kind == Place::Kind::Root;
    if (!top && !folderShown(p->user)) return ENOENT;
    if (top) {
        // A set, so an area with files that was also made by mkdir() is listed once, and folders
        // come in number order.
        std::set<int> folders = snapshot_->users;
        folders.insert(madeFolders_.begin(), madeFolders_.end());
        if (options_.userDirs)
            for (int u = 0; u <= 15; ++u) folders.insert(u);
        for (int u : folders)
            if (options_.userDirs || u != 0)
                out.push_back({folderName(u), folderAttributes(options_.readOnly, mountTime_)});
        // Without userDirs the listing goes on, since the root also holds the files of user 0.
        if (options_.userDirs) return 0;
    }
    const int user = top ? 0 : p->user;
    for (File& f : snapshot_->files) {
        if (f.details.user != user) continue;
        std::string shown = folderEntryName(f.listed);
        const Buffer* b = pendingBuffer({user, lowered(shown)});
        out.push_back({shown, b ? attributesOf(*b) : attributesOf(f)});
    }
    // Adds files that exist only in memory. Those also on the disk were listed above with their
    // buffer's attributes and must not appear twice.
    for (const auto& [key, buffer] : buffers_)
        if (key.first == user && !snapshot_->byName.count(key) && pendingBuffer(key))
            out.push_back({buffer->name, attributesOf(*buffer)});
    return 0;
}

// Counts what the image holds now; bytes waiting in buffers are not taken off until they are
// committed.
int MountFs::statfs(MountSpace& out) {
    if (int r = refresh(); r != 0) return r;
    const DiskUsage& u = snapshot_->usage;
    out.blockSize = u.blockSize;
    out.blocks = u.blocks;
    out.freeBlocks = u.freeBlocks;
    out.entries = u.dirEntries;
    out.freeEntries = u.freeDirEntries;
    return 0;
}

int MountFs::open(const std::string& path, bool write, bool truncate, std::uint64_t& handle) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (p->kind != Place::Kind::File) return EISDIR;
    if (write && options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    auto h = std::make_unique<Handle>();
    h->key = p->key();
    h->write = write;
    // A file with unsaved changes is shared: a reader opened now sees the writer's bytes, not the
    // older ones on the disk.
    if (pendingBuffer(h->key)) {
        h->buffer = buffers_[h->key];
        if (write && h->buffer->readOnly.value_or(false)) return EACCES;
        if (truncate && write) {
            h->buffer->data.clear();
            h->buffer->dirty = true;
        }
    } else {
        const File* f = findFile(p->user, p->name);
        if (!f) return ENOENT;
        auto b = std::make_shared<Buffer>();
        b->user = p->user;
        b->name = folderEntryName(f->listed);
        b->opened = ops_.clock().now();
        b->ownBlocks = f->details.blocks;
        if (write) {
            if (f->details.attributes & AttrReadOnly) return EACCES;
            // A name shown escaped can be read, not written back under the name it shows.
            if (!writableName(f->listed)) return EACCES;
            b->replaces = f->listed;
        }
        // A file opened for reading is read at its first read: a kernel that still holds
        // its bytes asks for none.
        if (!write) b->unread = f->listed;
        else if (!truncate) {
            if (int r = loadFile(f->listed, b->data); r != 0) return r;
        }
        // Truncating is a change in itself, so the emptied file reaches the disk even if nothing
        // is written afterwards.
        b->dirty = write && truncate;
        if (!write) {
            // The file counts as unchanged if its last opening for reading was served from the
            // same snapshot generation. The number is then stored for the next opening.
            auto served = served_.find(h->key);
            h->unchanged = served != served_.end() && served->second == generation_;
            served_[h->key] = generation_;
        }
        h->buffer = b;
        // Only buffers opened for writing are entered here; a reader's copy belongs to its handle
        // and goes with it.
        if (write) buffers_[h->key] = b;
    }
    ++h->buffer->handles;
    handle = nextHandle_++;
    handles_[handle] = std::move(h);
    return 0;
}

int MountFs::create(const std::string& path, std::uint64_t& handle) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (p->kind != Place::Kind::File) return EISDIR;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    // Creating a name that exists is a truncating open, which keeps that file's listed name and
    // block count for the commit.
    if (pendingBuffer(p->key()) || findFile(p->user, p->name)) return open(path, true, true, handle);
    const bool scratch = isScratchName(p->name);
    if (!scratch && !holdsName(p->name)) return EINVAL;
    // A full directory is reported now, before a program writes data that could not be stored.
    // Scratch files need no entry yet.
    if (!scratch && snapshot_->usage.freeDirEntries <= 0) return ENOSPC;
    auto b = std::make_shared<Buffer>();
    b->user = p->user;
    b->name = p->name;
    b->scratch = scratch;
    // Dirty from the start, so a file that stays empty is still shown and still written.
    b->dirty = true;
    b->opened = ops_.clock().now();
    buffers_[p->key()] = b;
    auto h = std::make_unique<Handle>();
    h->key = p->key();
    h->buffer = b;
    h->write = true;
    ++b->handles;
    handle = nextHandle_++;
    handles_[handle] = std::move(h);
    return 0;
}

long MountFs::read(std::uint64_t handle, std::int64_t offset, std::size_t size, std::uint8_t* buffer) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -EBADF;
    Buffer& b = *it->second->buffer;
    if (!b.unread.empty()) {
        // unread is cleared only after the load succeeds, so a failed read is tried again at the
        // next call.
        if (int r = loadFile(b.unread, b.data); r != 0) return -r;
        b.unread.clear();
    }
    const std::vector<std::uint8_t>& data = b.data;
    if (offset < 0) return -EINVAL;
    if (std::uint64_t(offset) >= data.size()) return 0;
    // Cuts the request at the end of the data: 64 bytes asked for at offset 100 of a 130-byte file
    // give 30.
    std::size_t n = std::min(size, data.size() - std::size_t(offset));
    std::memcpy(buffer, data.data() + offset, n);
    return long(n);
}

// Tells a writer early that the grown file would not fit, instead of letting commit() fail later.
// Returns 0 or a positive errno.
int MountFs::fitCheck(const Handle& handle, std::int64_t size) {
    if (size > kLargestFile) return EFBIG;
    const Buffer& b = *handle.buffer;
    // A scratch file too: it needs the room once it is renamed to its real name.
    if (size <= std::int64_t(b.data.size())) return 0;
    if (int r = refresh(); r != 0) return r;
    const DiskUsage& u = snapshot_->usage;
    if (u.blockSize <= 0) return 0;
    // Text mode adds a CR to lines, so the size on the host is the least the disk needs.
    std::int64_t needed = (size + u.blockSize - 1) / u.blockSize;
    if (needed > u.freeBlocks + b.ownBlocks) return ENOSPC;
    return 0;
}

long MountFs::write(std::uint64_t handle, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -EBADF;
    Handle& h = *it->second;
    if (!h.write) return -EBADF;
    if (offset < 0) return -EINVAL;
    std::int64_t end = offset + std::int64_t(size);
    if (int r = fitCheck(h, end); r != 0) return -r;
    std::vector<std::uint8_t>& bytes = h.buffer->data;
    if (std::uint64_t(offset) == bytes.size()) {
        // Appended, the common case: no filling first of what is written over at once.
        bytes.insert(bytes.end(), data, data + size);
    } else {
        // Writing past the end fills the gap with zeros: 5 bytes at offset 20 of a 10-byte file
        // make 25, with bytes 10 to 19 zero. Writing inside the file keeps its length.
        if (std::uint64_t(end) > bytes.size()) bytes.resize(std::size_t(end));
        std::memcpy(bytes.data() + offset, data, size);
    }
    h.buffer->dirty = true;
    return long(size);
}

// Puts a buffer on the disk as a whole: remove the old file, create the new one, write the bytes,
// then restore attributes and times. Scratch and unchanged buffers are left alone, so repeated
// flushes cost nothing.
int MountFs::commit(Buffer& b) {
    if (b.scratch || !b.dirty) return 0;
    std::vector<std::uint8_t> converted;
    if (options_.text) {
        auto filter = hostToCpmText();
        converted = filterAll(*filter, b.data);
    }
    const std::vector<std::uint8_t>& bytes = options_.text ? converted : b.data;
    const std::string target = userPrefixedName(b.user, b.name);
    Status written = ops_.withSession(image_, format_, SessionMode::Write, [&](Drive&, FileNode& root) {
        unsigned attributes = 0;
        // The file it was opened from goes, its stored name legal or not (one another
        // program deleted meanwhile is no failure), and so does any file of the name.
        auto removeOld = [&](const std::string& legal) {
            FileNode old;
            if (!lookupName(root, legal, old)) return Status::success();
            // Kept from the file being removed, so that saving does not lose its other attributes.
            // A name that is not found leaves the value from an earlier removal standing.
            attributes = getAttributes(old);
            return removeFile(root, legal);
        };
        if (!b.replaces.empty()) {
            if (Status removed = withReachableName(root, b.replaces, removeOld); !removed) return removed;
        }
        if (Status removed = removeOld(target); !removed) return removed;
        FileNode node;
        if (Status made = createFile(root, target, node, 0666); !made) return made;
        OpenFile file;
        if (Status opened = openFile(node, file, OpenMode::Write); !opened) return opened;
        auto done = writeFile(file, bytes.data(), std::int64_t(bytes.size()));
        if (!done) return done.status();
        // A chmod() made while the file was in memory overrides the read-only bit alone.
        if (b.readOnly) attributes = *b.readOnly ? attributes | AttrReadOnly : attributes & ~unsigned(AttrReadOnly);
        if (attributes != 0) setAttributes(node, attributes);
        if (b.modified || b.accessed) {
            // setTimes() takes both times, so a missing one is filled in: modified from the new
            // file, accessed from modified.
            HostTime m = b.modified.value_or(node.mtime);
            setTimes(node, FileTimes{b.accessed.value_or(m), m});
        }
        return Status::success();
    });
    // Done on failure too, since the session may have removed the old file before it failed.
    invalidate();
    if (!written) return failed(written);
    b.dirty = false;
    return 0;
}

// False for a handle opened for writing and for an unknown handle, so only a reader can be told
// that its earlier bytes still hold.
bool MountFs::unchangedSinceLastOpen(std::uint64_t handle) const {
    auto it = handles_.find(handle);
    return it != handles_.end() && it->second->unchanged;
}

int MountFs::flush(std::uint64_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    if (!it->second->write) return 0;
    return commit(*it->second->buffer);
}

int MountFs::release(std::uint64_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    // The handle leaves the table before the commit, so it is closed even when writing fails and
    // the error is returned.
    std::unique_ptr<Handle> h = std::move(it->second);
    handles_.erase(it);
    int r = h->write ? commit(*h->buffer) : 0;
    // Scratch buffers stay after their last handle closes, waiting for a rename() or unlink().
    if (--h->buffer->handles == 0 && !h->buffer->scratch) {
        auto b = buffers_.find(h->key);
        // The path may have been unlinked and created anew since, so the entry goes only if it is
        // still this handle's buffer.
        if (b != buffers_.end() && b->second == h->buffer) buffers_.erase(b);
    }
    return r;
}

// Goes on after a failure so that one bad file does not hold back the others, and reports the
// first error.
int MountFs::flushAll() {
    int first = 0;
    for (auto& [key, buffer] : buffers_)
        if (int r = commit(*buffer); r != 0 && first == 0) first = r;
    return first;
}

int MountFs::truncate(const std::string& path, std::int64_t size, std::optional<std::uint64_t> handle) {
    if (size < 0) return EINVAL;
    if (options_.readOnly) return EROFS;
    std::uint64_t own = 0;
    if (!handle) {
        // For size 0 the file is opened truncated, which saves reading bytes that would be thrown
        // away.
        if (int r = open(path, true, size == 0, own); r != 0) return r;
        handle = own;
    }
    auto it = handles_.find(*handle);
    if (it == handles_.end()) return EBADF;
    Handle& h = *it->second;
    int r = h.write ? fitCheck(h, size) : EBADF;
    if (r == 0) {
        h.buffer->data.resize(std::size_t(size));
        h.buffer->dirty = true;
    }
    // A truncate of a path is a change of its own: it reaches the disk now.
    if (own != 0) {
        int released = release(own);
        // An error from the size check comes before one from the release.
        if (r == 0) r = released;
    }
    return r;
}

// A user area exists on the disk only through its files, so a new folder is just remembered in
// memory. A name that is not a user number gives EINVAL.
int MountFs::mkdir(const std::string& path) {
    auto p = place(path);
    if (!p || p->kind != Place::Kind::Folder) return EINVAL;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    if (snapshot_->users.count(p->user) || madeFolders_.count(p->user) || (options_.userDirs && p->user <= 15))
        return EEXIST;
    madeFolders_.insert(p->user);
    return 0;
}

int MountFs::rmdir(const std::string& path) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (p->kind == Place::Kind::Root) return EBUSY;
    if (p->kind == Place::Kind::File) return ENOTDIR;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    if (snapshot_->users.count(p->user)) return ENOTEMPTY;
    // A buffer blocks removal even when unchanged, since an open file still belongs to the area.
    for (const auto& [key, buffer] : buffers_)
        if (key.first == p->user) return ENOTEMPTY;
    if (options_.userDirs && p->user <= 15) return EBUSY;
    return madeFolders_.erase(p->user) ? 0 : ENOENT;
}

int MountFs::unlink(const std::string& path) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (p->kind != Place::Kind::File) return EISDIR;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    bool buffered = false;
    if (auto it = buffers_.find(p->key()); it != buffers_.end()) {
        // Handles still open keep the bytes; nothing of them reaches the disk.
        it->second->scratch = true;
        buffers_.erase(it);
        buffered = true;
    }
    const File* f = findFile(p->user, p->name);
    // A file that was only in memory is already gone at this point, which is success.
    if (!f) return buffered ? 0 : ENOENT;
    const std::string listed = f->listed;
    Status removed = ops_.withSession(image_, format_, SessionMode::Write, [&](Drive&, FileNode& root) {
        return withReachableName(root, listed, [&](const std::string& legal) { return removeFile(root, legal); });
    });
    invalidate();
    return failed(removed);
}

int MountFs::rename(const std::string& from, const std::string& to) {
    auto a = place(from);
    auto b = place(to);
    if (!a) return ENOENT;
    if (!b) return EINVAL;
    if (a->kind != Place::Kind::File || b->kind != Place::Kind::File) return EINVAL;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    const bool scratchTarget = isScratchName(b->name);
    if (!scratchTarget && !holdsName(b->name)) return EINVAL;
    if (auto it = buffers_.find(a->key()); it != buffers_.end()) {
        std::shared_ptr<Buffer> buffer = it->second;
        if (buffer->scratch) {
            // A scratch file given its real name: the one step that writes it to the disk.
            if (!scratchTarget) {
                // A copy is committed, so if the disk refuses it the scratch file is still there
                // unchanged under its old name. commit() also removes a file that already has the
                // target name.
                Buffer real = *buffer;
                real.user = b->user;
                real.name = b->name;
                real.scratch = false;
                real.dirty = true;
                if (int r = commit(real); r != 0) return r;
            }
            buffers_.erase(it);
            if (scratchTarget) {
                // From one scratch name to another nothing touches the disk; the buffer only moves
                // to its new key.
                buffer->user = b->user;
                buffer->name = b->name;
                buffers_[b->key()] = buffer;
            }
            return 0;
        }
        // A file being written reaches the disk under its old name first.
        if (int r = commit(*buffer); r != 0) return r;
        // commit() may have dropped the snapshot, and findFile() below needs one that shows the
        // file just written.
        if (int r = refresh(); r != 0) return r;
    }
    // A file on the disk cannot move to a name that is kept in memory only.
    if (scratchTarget) return EINVAL;
    const File* f = findFile(a->user, a->name);
    if (!f) return ENOENT;
    const std::string listed = f->listed;
    const std::string target = userPrefixedName(b->user, b->name);
    const File* existing = findFile(b->user, b->name);
    // Changing only the letter case finds the same file as source and target: for "A.TXT" to
    // "a.txt" nothing may be removed first, or the file itself would be lost.
    const std::string replaced = existing && existing->listed != listed ? existing->listed : std::string();
    Status renamed = ops_.withSession(image_, format_, SessionMode::Write, [&](Drive&, FileNode& root) {
        if (!replaced.empty()) {
            Status removed =
                withReachableName(root, replaced, [&](const std::string& legal) { return removeFile(root, legal); });
            if (!removed) return removed;
        }
        return withReachableName(root, listed,
                                 [&](const std::string& legal) { return renameFile(root, legal, target); });
    });
    invalidate();
    // An open buffer follows the file only once the disk has renamed it, so its next commit goes
    // to the new name.
    if (renamed) {
        if (auto it = buffers_.find(a->key()); it != buffers_.end()) {
            std::shared_ptr<Buffer> buffer = it->second;
            buffers_.erase(it);
            buffer->user = b->user;
            buffer->name = b->name;
            buffers_[b->key()] = buffer;
        }
    }
    return failed(renamed);
}

int MountFs::chmod(const std::string& path, bool writable) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    // Folders have no attributes on the disk, so the request is accepted without effect.
    if (p->kind != Place::Kind::File) return 0;
    // A changed buffer will replace the file anyway, so the flag waits there for commit(). With an
    // unchanged buffer the file on the disk is altered directly.
    if (auto it = buffers_.find(p->key()); it != buffers_.end() && it->second->dirty) {
        it->second->readOnly = !writable;
        return 0;
    }
    const File* f = findFile(p->user, p->name);
    if (!f) return ENOENT;
    const std::string listed = f->listed;
    Status changed = ops_.withSession(image_, format_, SessionMode::Write, [&](Drive&, FileNode& root) {
        return withReachableName(root, listed, [&](const std::string& legal) {
            FileNode node;
            if (Status found = lookupName(root, legal, node); !found) return found;
            // Clears and sets the read-only bit alone; the file's other attributes are written
            // back as they were.
            unsigned attributes = node.attributes & ~unsigned(AttrReadOnly);
            if (!writable) attributes |= AttrReadOnly;
            setAttributes(node, attributes);
            return Status::success();
        });
    });
    invalidate();
    return failed(changed);
}

int MountFs::utimens(const std::string& path, HostTime accessed, HostTime modified) {
    auto p = place(path);
    if (!p) return ENOENT;
    if (options_.readOnly) return EROFS;
    if (int r = refresh(); r != 0) return r;
    if (p->kind != Place::Kind::File) return 0;
    if (auto it = buffers_.find(p->key()); it != buffers_.end() && it->second->dirty) {
        // kKeepTime means leave this time alone, so either time can be set without the other.
        if (accessed != kKeepTime) it->second->accessed = accessed;
        if (modified != kKeepTime) it->second->modified = modified;
        return 0;
    }
    const File* f = findFile(p->user, p->name);
    if (!f) return ENOENT;
    const std::string listed = f->listed;
    Status stamped = ops_.withSession(image_, format_, SessionMode::Write, [&](Drive&, FileNode& root) {
        return withReachableName(root, listed, [&](const std::string& legal) {
            FileNode node;
            if (Status found = lookupName(root, legal, node); !found) return found;
            // Both times are written together, so the one to keep is read from the file first.
            HostTime m = modified == kKeepTime ? node.mtime : modified;
            HostTime a = accessed == kKeepTime ? node.atime : accessed;
            setTimes(node, FileTimes{a, m});
            return Status::success();
        });
    });
    invalidate();
    return failed(stamped);
}

}  // namespace brindle
