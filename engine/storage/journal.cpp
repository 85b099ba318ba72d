/*
 * Keeps the bytes an in-place change is about to destroy, and puts them back if that change never
 * finished. The first call to keep creates the journal through begin; that call and later ones
 * append one checked record per range, and harden must succeed before the caller writes over those
 * ranges. When the caller has synced the image, finish deletes the journal, and that deletion is
 * what makes the change final. The static rollBack shares no state with a live object: it works
 * from the journal file alone, so it can run in a later process.
 */
#include "brindle/storage/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brindle/base/host_path.h"

namespace brindle {

namespace {

constexpr char kMagic[16] = {'B', 'R', 'I', 'N', 'D', 'L', 'E', ' ', 'J', 'O', 'U', 'R', 'N', 'A', 'L', '\n'};
// 16 bytes of magic, 8 of image length, 4 left zero and 4 of check sum, which covers the 28 bytes
// before it.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kRecordHead = 16;
// A record longer than this is no record of ours: a sector or slot at most.
constexpr std::uint32_t kMaxRecord = 1u << 20;

void putLe32(std::uint8_t* p, std::uint32_t v) {
    // Shifting byte by byte gives the same file on a host of either byte order: 512 is stored as
    // 00 02 00 00.
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void putLe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FNV-1a over the bytes, carried on from `sum`.
std::uint32_t checkSum(const std::uint8_t* bytes, std::size_t length, std::uint32_t sum = 2166136261u) {
    for (std::size_t i = 0; i < length; ++i) sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

// A file that ends early is a success with `whole` false, so callers have to test both the status
// and `whole`.
Status readFully(DeviceIo& io, int fd, std::uint8_t* buffer, std::size_t length, std::int64_t position, bool& whole) {
    std::size_t done = 0;
    whole = true;
    while (done < length) {
        long n = io.pread(fd, buffer + done, length - done, position + std::int64_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(systemText(errno));
        }
        if (n == 0) {
            whole = false;
            return Status::success();
        }
        done += std::size_t(n);
    }
    return Status::success();
}

Status writeFully(DeviceIo& io, int fd, const std::uint8_t* bytes, std::size_t length, std::int64_t position) {
    std::size_t done = 0;
    while (done < length) {
        long n = io.pwrite(fd, bytes + done, length - done, position + std::int64_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(systemText(errno));
        }
        // A write that takes nothing without an error is reported as a full disk; going on would
        // loop forever.
        if (n == 0) return Status::failure(systemText(ENOSPC));
        done += std::size_t(n);
    }
    return Status::success();
}

std::string cannotJournal(const std::string& image, const std::string& why) {
    return "cannot keep a rollback journal for " + image + ": " + why;
}

}  // namespace

// Beside the file a link points at: every name of the image finds the same journal.
std::string RollbackJournal::pathFor(const std::string& image) {
    struct stat st;
    if (::lstat(image.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buffer[PATH_MAX];
        // A link that cannot be resolved falls through to a journal named after the link itself.
        if (::realpath(image.c_str(), buffer) != nullptr) return std::string(buffer) + ".brindle-journal";
    }
    return image + ".brindle-journal";
}

bool RollbackJournal::present(const std::string& image) {
    struct stat st;
    return ::lstat(pathFor(image).c_str(), &st) == 0;
}

Status RollbackJournal::rollBack(const std::string& image, int imageFd) {
    DeviceIo& io = hostIo();
    const std::string path = pathFor(image);
    int fd = io.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) {
        if (errno == ENOENT) return Status::success();  // another reader finished it first
        return Status::failure(cannotJournal(image, systemText(errno)));
    }
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::uint8_t header[kHeaderSize];
    bool whole = false;
    Status read = regular ? readFully(io, fd, header, kHeaderSize, 0, whole) : Status::success();
    bool ours = regular && read && whole && std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
                le32(header + 28) == checkSum(header, 28);
    Status put = read;
    // The records first, then put back last to first: where a range was kept twice, the
    // first record holds the bytes from before the change.
    struct Kept {
        // `position` is the place in the image, `at` the place of the old bytes in the journal;
        // the bytes are read again later, so memory holds one record's data at a time.
        std::int64_t position, at;
        std::uint32_t length;
    };
    std::vector<Kept> records;
    std::vector<std::uint8_t> old;
    for (std::int64_t at = std::int64_t(kHeaderSize); ours && put;) {
        std::uint8_t head[kRecordHead];
        put = readFully(io, fd, head, kRecordHead, at, whole);
        if (!put || !whole) break;
        std::uint64_t position = le64(head);
        std::uint32_t length = le32(head + 8);
        // Checked before the resize, so a garbage length cannot ask for more than 1 MiB, and a
        // position stays small enough for signed offsets.
        if (length > kMaxRecord || position > std::uint64_t(INT64_MAX / 2)) break;
        old.resize(length);
        put = readFully(io, fd, old.data(), length, at + std::int64_t(kRecordHead), whole);
        if (!put || !whole) break;
        // The sum runs over position and length first, then the old bytes, just as keep computes
        // it.
        if (checkSum(old.data(), length, checkSum(head, 12)) != le32(head + 12)) break;
        records.push_back({std::int64_t(position), at + std::int64_t(kRecordHead), length});
        // With a first record of 512 bytes, the next one starts at 32 + 16 + 512 = 560.
        at += std::int64_t(kRecordHead) + length;
    }
    for (auto r = records.rbegin(); put && r != records.rend(); ++r) {
        old.resize(r->length);
        put = readFully(io, fd, old.data(), r->length, r->at, whole);
        if (put) put = writeFully(io, imageFd, old.data(), r->length, r->position);
    }
    io.close(fd);
    // Leaving here keeps the journal on disk, so the next attempt can start over; putting the same
    // old bytes back twice does no harm.
    if (!put) return put;
    if (ours) {
        struct stat now;
        std::int64_t length = std::int64_t(le64(header + 16));
        if (::fstat(imageFd, &now) == 0 && now.st_size > length && ::ftruncate(imageFd, off_t(length)) != 0)
            return Status::failure(systemText(errno));
        // The restored image must be on the disk before the journal is unlinked, or a crash
        // between the two could lose the only copy of the old bytes.
        if (io.fsync(imageFd) != 0) return Status::failure(systemText(errno));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Status::failure(systemText(errno));
    return syncFolderOf(path);
}

RollbackJournal::~RollbackJournal() {
    // Only the descriptor is closed. The file stays, so a change dropped before finish can still
    // be rolled back.
    if (fd_ >= 0) hostIo().close(fd_);
}

Status RollbackJournal::begin(std::int64_t imageLength) {
    const std::string path = pathFor(image_);
    // A journal left by another run is rolled back when the image is opened; one still here
    // is no file of ours to append to.
    fd_ = hostIo().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return Status::failure(cannotJournal(image_, systemText(errno)));
    std::uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, sizeof kMagic);
    putLe64(header + 16, std::uint64_t(imageLength));
    putLe32(header + 28, checkSum(header, 28));
    end_ = 0;
    named_ = false;
    return append(header, kHeaderSize);
}

Status RollbackJournal::append(const std::uint8_t* bytes, std::size_t length) {
    // Cleared before the write, so even a partly written record makes the next harden sync.
    hard_ = false;
    if (Status s = writeFully(hostIo(), fd_, bytes, length, end_); !s) return s;
    // Advanced only after a full write: the next append after a failed one writes over the torn
    // bytes.
    end_ += std::int64_t(length);
    return Status::success();
}

Status RollbackJournal::keep(int imageFd, std::int64_t imageLength, std::int64_t position, std::int64_t length) {
    // Only the start is compared, so a given start must always come with the same length; a longer
    // range would be taken as kept.
    if (kept_.count(position)) return Status::success();
    if (fd_ < 0) {
        if (Status s = begin(imageLength); !s) return s;
    }
    // For an image of 1000 bytes, a 128-byte range at 900 keeps 100 bytes, and one at 1024 keeps
    // none but still gets a record of just its head.
    std::int64_t held = std::clamp<std::int64_t>(imageLength - position, 0, length);
    std::vector<std::uint8_t> record(kRecordHead + std::size_t(held));
    putLe64(record.data(), std::uint64_t(position));
    putLe32(record.data() + 8, std::uint32_t(held));
    bool whole = false;
    if (held > 0) {
        if (Status s = readFully(hostIo(), imageFd, record.data() + kRecordHead, std::size_t(held), position, whole);
            !s)
            return s;
        // The file got shorter under us: what is not there need not be kept.
        if (!whole) std::fill(record.begin() + kRecordHead, record.end(), 0);
    }
    putLe32(record.data() + 12, checkSum(record.data() + kRecordHead, std::size_t(held), checkSum(record.data(), 12)));
    if (Status s = append(record.data(), record.size()); !s) return s;
    // Noted only once the record is written, so a failed keep is tried again rather than skipped.
    kept_.insert(position);
    return Status::success();
}

Status RollbackJournal::harden() {
    if (fd_ < 0 || hard_) return Status::success();
    if (hostIo().fsync(fd_) != 0) return Status::failure(systemText(errno));
    // The folder entry needs one sync per journal file. If that sync fails, hard_ stays false and
    // the next harden repeats both steps.
    if (!named_) {
        if (Status s = syncFolderOf(pathFor(image_)); !s) return s;
        named_ = true;
    }
    hard_ = true;
    return Status::success();
}

Status RollbackJournal::finish() {
    if (fd_ < 0) return Status::success();
    hostIo().close(fd_);
    fd_ = -1;
    kept_.clear();
    const std::string path = pathFor(image_);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Status::failure(systemText(errno));
    // Without this sync a crash could bring the journal's name back, and the next open would undo
    // a finished change.
    return syncFolderOf(path);
}

}  // namespace brindle
