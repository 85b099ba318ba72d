#include "raw_device.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "brindle/base/host_path.h"
#include "brindle/base/messages.h"

namespace brindle {

namespace {

constexpr std::uint8_t kFiller = 0xE5;

}  // namespace

RawImageDevice::RawImageDevice(std::string path, AccessMode mode, DeviceIo& io)
    : path_(std::move(path)), mode_(mode), io_(io) {}

// A device dropped without close holds a change that did not finish: it is undone, as
// every backend does (a container's private copy is never renamed into place).
RawImageDevice::~RawImageDevice() {
    if (!closed_) (void)rollback();
    (void)close();
}

Status RawImageDevice::open() {
    if (mode_ == AccessMode::Create) return Status::success();
    int flags = (mode_ == AccessMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    fd_ = io_.open(path_.c_str(), flags, 0);
    if (fd_ < 0) return Status::failure(systemText(errno));
    noteOpened();
    return rollBackHotJournal();
}

// The journal lives beside the image: in place is changed a regular file, not empty, in a
// folder of its own file system (not a descriptor named through /proc). A new image (a
// private file made whole and then renamed into place) needs none.
void RawImageDevice::noteOpened() {
    struct stat st, folder;
    journalled_ = mode_ == AccessMode::ReadWrite && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                  ::stat(folderOf(path_).c_str(), &folder) == 0 && folder.st_dev == st.st_dev;
    openedLength_ = journalled_ ? std::int64_t(st.st_size) : 0;
}

// A journal beside the image is a change that did not finish: it is undone before anything
// reads the image. A reader that may not write the image cannot, and says who can.
Status RawImageDevice::rollBackHotJournal() {
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !RollbackJournal::present(path_)) return Status::success();
    int fd = fd_;
    if (mode_ == AccessMode::ReadOnly) {
        fd = io_.open(path_.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0)
            return Status::failure(path_ + " holds a change that did not finish (" + RollbackJournal::pathFor(path_) +
                                   "); run any brindle command on it as a user who may write it to undo the change")
                .naming(path_);
    }
    Status undone = RollbackJournal::rollBack(path_, fd);
    forgetCached(0, -1);
    if (fd != fd_) io_.close(fd);
    if (undone) noteOpened();
    return undone;
}

// A new image file is made when it is first written: a failure before then leaves no file.
// An existing file is not shortened.
Status RawImageDevice::writableFile() {
    if (closed_) return Status::failure(systemText(EBADF));
    if (fd_ >= 0) return Status::success();
    fd_ = io_.open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return Status::failure(systemText(errno));
    return Status::success();
}

Status RawImageDevice::keepOld(std::int64_t position, std::int64_t length) {
    if (!journalled_) return Status::success();
    if (!journal_) journal_ = std::make_unique<RollbackJournal>(path_);
    return journal_->keep(fd_, openedLength_, position, length);
}

Status RawImageDevice::setLayout(const DeviceLayout& layout) {
    layout_ = layout;
    return Status::success();
}

int RawImageDevice::imageTrack(int logicalTrack) const {
    // A track that is a whole cylinder is both sides in turn, as the image keeps them.
    const bool sides = layout_.sideOrder == SideOrder::OutOut || layout_.sideOrder == SideOrder::OutBack;
    if (sides && layout_.heads > 1) return sideTrack(logicalTrack);
    if (layout_.trackOrder == TrackOrder::Linear) return logicalTrack;
    // Doubled in 64 bits: a track too far out for an int saturates, and lies outside any layout.
    std::int64_t t = logicalTrack;
    std::int64_t track = t < 80 ? t * 2 : (t - 80) * 2 + 1;
    return int(std::clamp<std::int64_t>(track, INT_MIN, INT_MAX));
}

// The image keeps each cylinder's sides in turn; the side order says which cylinder and
// side a logical track is: side h holds logical tracks h x cylinders to (h + 1) x
// cylinders - 1, running outwards, or back inwards on the odd sides of an out-and-back disk.
int RawImageDevice::sideTrack(int logicalTrack) const {
    const int heads = layout_.heads;
    const int cylinders = layout_.tracks / heads;
    if (logicalTrack < 0 || cylinders <= 0) return logicalTrack;
    const int side = logicalTrack / cylinders;
    // A track past the last side lies outside the layout.
    if (side >= heads) return layout_.tracks;
    int cylinder = logicalTrack % cylinders;
    if (layout_.sideOrder == SideOrder::OutBack && side % 2 == 1) cylinder = cylinders - 1 - cylinder;
    return cylinder * heads + side;
}

std::optional<std::int64_t> RawImageDevice::filePosition(int track, int sector) const {
    if (track < 0 || sector < 0 || sector >= layout_.sectrk) return std::nullopt;
    int stored = imageTrack(track);
    if (stored >= layout_.tracks) return std::nullopt;
    std::int64_t slot = std::int64_t(sector) + std::int64_t(stored) * layout_.sectrk;
    if (layout_.sector137) return slot * 137 + layout_.offset + 3;
    return slot * layout_.secLength + layout_.offset;
}

int RawImageDevice::contiguousSectors(int track, int sector, int count) const {
    // 137-byte slots carry filler between the data of two sectors: one sector at a time.
    if (layout_.sector137) return 1;
    int run = std::min(count, layout_.sectrk - sector);
    while (run < count && imageTrack(track + 1) == imageTrack(track) + 1 && imageTrack(track + 1) < layout_.tracks) {
        ++track;
        run += std::min(count - run, layout_.sectrk);
    }
    return run;
}

std::optional<StorageLength> RawImageDevice::storageLength() const {
    if (fd_ < 0) return std::nullopt;
    // Asked many times while the image is weighed: the length is looked up once, and again
    // after anything that may change it (a write, a rollback).
    if (!fileLength_) {
        struct stat st;
        fileLength_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
    }
    if (*fileLength_ < 0) return std::nullopt;
    return StorageLength{*fileLength_, layout_.offset + std::int64_t(layout_.tracks) * layout_.sectrk * slotLength()};
}

Status RawImageDevice::shortImage() const {
    auto length = storageLength();
    std::int64_t held = length ? length->held : 0;
    std::int64_t needed = length ? length->needed : 0;
    return Status::failure(ErrorKind::ShortImage, std::string(msg::kShortImage) + ": " + std::to_string(held) +
                                                      " bytes, format needs " + std::to_string(needed));
}

// Reads what the file holds at the position. A sector past the end of the file is not
// there: it is an error, never zeros that would pass for data.
Status RawImageDevice::readAt(std::int64_t position, std::span<std::uint8_t> buffer) {
    if (fd_ < 0) return Status::failure(systemText(EBADF));
    if (position < 0) return readDirect(position, buffer);
    // A longer read goes to the file in one call unless the cache holds it all.
    if (buffer.size() >= kDirectRead && !cachedWhole(position, buffer.size())) return readDirect(position, buffer);
    while (!buffer.empty()) {
        const std::int64_t at = position / std::int64_t(kCachePiece) * std::int64_t(kCachePiece);
        const std::size_t from = std::size_t(position - at);
        const std::size_t take = std::min(buffer.size(), kCachePiece - from);
        auto piece = cachedPiece(at, from + take);
        if (!piece) return piece.status();
        std::memcpy(buffer.data(), *piece + from, take);
        buffer = buffer.subspan(take);
        position += std::int64_t(take);
    }
    return Status::success();
}

Result<const std::uint8_t*> RawImageDevice::cachedPiece(std::int64_t at, std::size_t needed) {
    CachedPiece* piece = nullptr;
    // The sectors of one track follow each other: most often the piece is the last one used.
    if (last_ < cache_.size() && cache_[last_].at == at) piece = &cache_[last_];
    for (std::size_t i = 0; !piece && i < cache_.size(); ++i)
        if (cache_[i].at == at) piece = &cache_[i];
    if (!piece) {
        if (cache_.size() < kCachePieces) {
            piece = &cache_.emplace_back();
            // Not cleared: only the bytes read into it are ever given out.
            piece->bytes.reset(new std::uint8_t[kCachePiece]);
        } else {
            piece = &*std::min_element(cache_.begin(), cache_.end(),
                                       [](const CachedPiece& a, const CachedPiece& b) { return a.used < b.used; });
        }
        piece->at = at;
        piece->held = 0;
    }
    piece->used = ++uses_;
    last_ = std::size_t(piece - cache_.data());
    // What the piece lacks is read as a host read would read it: a failure is the read's
    // failure, and the end of the file before the bytes asked for is a short image.
    while (piece->held < needed) {
        long n =
            io_.pread(fd_, piece->bytes.get() + piece->held, kCachePiece - piece->held, at + std::int64_t(piece->held));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            piece->at = -1;
            piece->held = 0;
            return Status::failure(systemText(error));
        }
        if (n == 0) return shortImage();
        piece->held += std::size_t(n);
    }
    return static_cast<const std::uint8_t*>(piece->bytes.get());
}

bool RawImageDevice::cachedWhole(std::int64_t position, std::size_t length) const {
    const std::int64_t end = position + std::int64_t(length);
    for (std::int64_t at = position / std::int64_t(kCachePiece) * std::int64_t(kCachePiece); at < end;
         at += std::int64_t(kCachePiece)) {
        const std::size_t needed = std::size_t(std::min(end - at, std::int64_t(kCachePiece)));
        if (std::none_of(cache_.begin(), cache_.end(),
                         [&](const CachedPiece& c) { return c.at == at && c.held >= needed; }))
            return false;
    }
    return true;
}

void RawImageDevice::forgetCached(std::int64_t position, std::int64_t length) {
    // A rollback may also have cut the file back to its old length.
    if (length < 0) fileLength_.reset();
    for (CachedPiece& c : cache_) {
        if (c.at < 0) continue;
        const bool touched = length < 0 || (position < c.at + std::int64_t(kCachePiece) && c.at < position + length);
        if (touched) {
            c.at = -1;
            c.held = 0;
        }
    }
}

Status RawImageDevice::readDirect(std::int64_t position, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        long n = io_.pread(fd_, buffer.data() + done, buffer.size() - done, position + std::int64_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(systemText(errno));
        }
        if (n == 0) return shortImage();
        done += std::size_t(n);
    }
    return Status::success();
}

Status RawImageDevice::writeAt(std::int64_t position, std::span<const std::uint8_t> data) {
    if (Status s = writableFile(); !s) return s;
    written_ = true;
    // Forgotten before the write: even a write that fails part way may have changed them.
    forgetCached(position, std::int64_t(data.size()));
    fileLength_.reset();
    std::size_t done = 0;
    while (done < data.size()) {
        long n = io_.pwrite(fd_, data.data() + done, data.size() - done, position + std::int64_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(systemText(errno));
        }
        // A write that takes nothing would loop for ever; the disk is full.
        if (n == 0) return Status::failure(systemText(ENOSPC));
        done += std::size_t(n);
    }
    return Status::success();
}

// The slot is 3 filler bytes, the 128 data bytes and 6 filler bytes, written in order.
Status RawImageDevice::writeSlot(std::int64_t position, std::span<const std::uint8_t> data) {
    static const std::uint8_t filler[6] = {kFiller, kFiller, kFiller, kFiller, kFiller, kFiller};
    std::int64_t slot = position - 3;
    if (Status s = writeAt(slot, std::span(filler, 3)); !s) return s;
    if (Status s = writeAt(slot + 3, data.first(128)); !s) return s;
    return writeAt(slot + 131, std::span(filler, 6));
}

// The runs of sectors from (track, sector) on that lie one after another in the file, each
// with its position and the part of the buffer it takes, in order; stops at the first
// failure or at a sector outside the layout.
template <class Bytes, class Move>
Status RawImageDevice::forEachRun(int track, int sector, int count, Bytes buffer, Move move) {
    const std::size_t length = std::size_t(layout_.secLength);
    assert(buffer.size() >= std::size_t(count) * length);
    while (count > 0) {
        auto position = filePosition(track, sector);
        if (!position) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
        int run = contiguousSectors(track, sector, count);
        if (Status s = move(*position, buffer.first(std::size_t(run) * length)); !s) return s;
        buffer = buffer.subspan(std::size_t(run) * length);
        count -= run;
        sector += run;
        track += sector / layout_.sectrk;
        sector %= layout_.sectrk;
    }
    return Status::success();
}

Status RawImageDevice::readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) {
    return forEachRun(track, sector, count, buffer,
                      [this](std::int64_t position, std::span<std::uint8_t> piece) { return readAt(position, piece); });
}

Status RawImageDevice::keepSectors(int track, int sector, int count) {
    if (Status s = writableFile(); !s) return s;
    if (!journalled_) return Status::success();
    const std::int64_t length = layout_.secLength;
    for (; count > 0; --count) {
        auto position = filePosition(track, sector);
        if (!position) return Status::failure(msg::kOutsideGeometry);
        if (Status s = layout_.sector137 ? keepOld(*position - 3, 137) : keepOld(*position, length); !s) return s;
        if (++sector == layout_.sectrk) {
            sector = 0;
            ++track;
        }
    }
    return Status::success();
}

Status RawImageDevice::writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) {
    // Every sector's old bytes are in the journal, and the journal on the disk, before the
    // first of them changes.
    if (Status s = keepSectors(track, sector, count); !s) return s;
    if (journal_) {
        if (Status s = journal_->harden(); !s) return s;
    }
    return writeFreshSectors(track, sector, count, data);
}

// Sectors that hold nothing a listed file needs (blocks no file on the disk owns): their
// old bytes are not kept.
Status RawImageDevice::writeFreshSectors(int track, int sector, int count, std::span<const std::uint8_t> data) {
    return forEachRun(track, sector, count, data, [this](std::int64_t position, std::span<const std::uint8_t> piece) {
        return layout_.sector137 ? writeSlot(position, piece) : writeAt(position, piece);
    });
}

Status RawImageDevice::formatTracks(int imageTracks) {
    if (Status s = writableFile(); !s) return s;
    std::int64_t end = layout_.offset + std::int64_t(imageTracks) * layout_.sectrk * slotLength();
    std::vector<std::uint8_t> chunk(1 << 16, kFiller);
    for (std::int64_t at = layout_.offset; at < end;) {
        std::size_t length = std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), end - at));
        if (Status s = keepOld(at, std::int64_t(length)); !s) return s;
        if (journal_) {
            if (Status s = journal_->harden(); !s) return s;
        }
        if (Status s = writeAt(at, std::span(chunk).first(length)); !s) return s;
        at += std::int64_t(length);
    }
    return Status::success();
}

Status RawImageDevice::sync() {
    if (fd_ < 0 || !written_) return Status::success();
    if (io_.fsync(fd_) != 0) return Status::failure(systemText(errno));
    written_ = false;
    return Status::success();
}

Status RawImageDevice::commit() {
    if (Status s = sync(); !s) return s;
    if (!journal_) return Status::success();
    Status finished = journal_->finish();
    journal_.reset();
    // The next change starts from the file as it is now.
    if (finished) noteOpened();
    return finished;
}

Status RawImageDevice::rollback() {
    if (fd_ < 0 || !journal_) return Status::success();
    journal_.reset();
    Status undone = RollbackJournal::rollBack(path_, fd_);
    // The journal put old bytes back behind the cache.
    forgetCached(0, -1);
    written_ = false;
    return undone;
}

Status RawImageDevice::close() {
    if (closed_) return Status::success();
    closed_ = true;
    if (fd_ < 0) return Status::success();
    // What a command reports as written must be on the disk: sync before closing; only
    // then may the journal go.
    Status synced = sync();
    if (journal_) {
        // A change that is not wholly on the disk is undone at once.
        if (synced) synced = journal_->finish();
        else (void)rollback();
    }
    journal_.reset();
    cache_.clear();
    cache_.shrink_to_fit();
    int result = io_.close(fd_);
    int closeError = errno;
    fd_ = -1;
    if (!synced) return synced;
    if (result != 0) return Status::failure(systemText(closeError));
    return Status::success();
}

}  // namespace brindle
