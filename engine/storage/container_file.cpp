#include "container_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "brindle/base/messages.h"
#include "dsk_file.h"
#include "replace_file.h"

namespace brindle {

namespace {

std::string describe(int tracks, int sectors, int secLength) {
    return std::to_string(tracks) + " tracks of " + std::to_string(sectors) + " x " + std::to_string(secLength) +
           "-byte sectors";
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

}  // namespace

const ContainerTrack* ContainerImage::track(int cylinder, int head) const {
    if (cylinder < 0 || cylinder >= cylinders || head < 0 || head >= heads) return nullptr;
    int at = places_[std::size_t(cylinder) * 2 + std::size_t(head)];
    return at < 0 ? nullptr : &tracks[std::size_t(at)];
}

ContainerTrack* ContainerImage::track(int cylinder, int head) {
    return const_cast<ContainerTrack*>(std::as_const(*this).track(cylinder, head));
}

Status ContainerImage::index() {
    cylinders = 0;
    heads = 1;
    for (const ContainerTrack& t : tracks) {
        if (t.cylinder < 0 || t.cylinder > 255 || t.head < 0 || t.head > 1)
            return Status::failure("a track of the " + kind + " container lies outside 256 cylinders of 2 heads");
        cylinders = std::max(cylinders, t.cylinder + 1);
        heads = std::max(heads, t.head + 1);
    }
    places_.assign(std::size_t(cylinders) * 2, -1);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        int& place = places_[std::size_t(tracks[i].cylinder) * 2 + std::size_t(tracks[i].head)];
        if (place >= 0)
            return Status::failure("the " + kind + " container holds cylinder " + std::to_string(tracks[i].cylinder) +
                                   " head " + std::to_string(tracks[i].head) + " twice");
        place = int(i);
    }
    return Status::success();
}

std::string ownContainerKind(std::span<const std::uint8_t> start) {
    if (startsWith(start, "IMD ")) return "imd";
    if (startsWith(start, "TD") || startsWith(start, "td")) {
        // The third byte is the volume sequence; TeleDisk writes 0 for a lone file.
        if (start.size() >= 3 && start[2] == 0) return "tele";
    }
    if (startsWith(start, "CQ\x14")) return "copyqm";
    if (startsWith(start, "EXTENDED CPC DSK File")) return "edsk";
    if (startsWith(start, "MV - CPC")) return "dsk";
    return {};
}

Result<ContainerImage> readContainer(const std::string& kind, std::span<const std::uint8_t> bytes) {
    if (kind == "imd") return readImdFile(bytes);
    if (kind == "tele") return readTd0File(bytes);
    if (kind == "copyqm") return readCqmFile(bytes);
    if (kind == "dsk" || kind == "edsk") return readDskFile(bytes);
    return Status::failure("Brindle has no reader of " + kind + " containers");
}

bool hasOwnReader(const std::string& kind) {
    return kind == "imd" || kind == "tele" || kind == "copyqm" || kind == "dsk" || kind == "edsk";
}

std::string writerOf(const std::string& kind) {
    if (kind == "imd" || kind == "dsk" || kind == "edsk") return kind;
    return {};
}

// The sectors of each track as the DSK index finds them, their offsets into `bytes`, which
// become its store.
static Result<ContainerImage> dskModel(std::span<const std::uint8_t> bytes) {
    std::optional<DskIndex> index = indexDskFile(bytes);
    if (!index) return Status::failure("not a DSK file");
    ContainerImage image;
    image.kind = index->kind;
    for (int c = 0; c < index->cylinders; ++c)
        for (int h = 0; h < index->heads; ++h) {
            const auto* sectors = index->track(c, h);
            if (sectors == nullptr || sectors->empty()) continue;
            ContainerTrack track;
            track.cylinder = c;
            track.head = h;
            track.fm = index->fm[std::size_t(c * index->heads + h)];
            for (const DskIndex::Sector& s : *sectors) {
                ContainerSector sector;
                sector.cylinder = s.cylinder;
                sector.head = s.head;
                sector.deleted = s.deleted;
                sector.id = s.id;
                sector.length = s.length;
                // The index holds only sectors whose data lies wholly inside their track.
                sector.data = ContainerSector::Data::Stored;
                sector.at = std::size_t(s.position);
                track.sectors.push_back(sector);
            }
            image.tracks.push_back(std::move(track));
        }
    if (Status s = image.index(); !s) return s;
    return image;
}

Result<ContainerImage> readDskFile(std::span<const std::uint8_t> bytes) {
    auto image = dskModel(bytes);
    if (image) image->store.assign(bytes.begin(), bytes.end());
    return image;
}

Result<ContainerImage> readContainer(const std::string& kind, std::vector<std::uint8_t>&& bytes) {
    // The file's own bytes are the store of the kinds that keep sectors as they are.
    if (kind == "imd" || kind == "dsk" || kind == "edsk") {
        auto image = kind == "imd" ? indexImdFile(bytes) : dskModel(bytes);
        if (image) image->store = std::move(bytes);
        return image;
    }
    return readContainer(kind, std::span<const std::uint8_t>(bytes));
}

ContainerFileDevice::ContainerFileDevice(std::string path, AccessMode mode, DeviceIo& io, ContainerImage image, int fd)
    : path_(std::move(path)), mode_(mode), io_(io), image_(std::move(image)), fd_(fd) {}

ContainerFileDevice::~ContainerFileDevice() {
    if (fd_ >= 0) io_.close(fd_);
}

// The window holds the file's bytes from `at`, `size` of them or up to the end of the file,
// but at least `length`.
Status ContainerFileDevice::fillWindow(std::size_t at, std::size_t length, std::size_t size) {
    if (fd_ < 0) return Status::failure(systemText(EBADF));
    window_.resize(std::max(size, length));
    windowAt_ = at;
    std::size_t done = 0;
    while (done < window_.size()) {
        long n = io_.pread(fd_, window_.data() + done, window_.size() - done, std::int64_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            window_.clear();
            return Status::failure(systemText(error));
        }
        if (n == 0) break;  // the end of the file
        done += std::size_t(n);
    }
    window_.resize(done);
    if (done < length) return Status::failure(systemText(EIO));  // the file shrank under us
    return Status::success();
}

Status ContainerFileDevice::readFromFile(const ContainerSector& s, std::uint8_t* out) {
    if (fd_ < 0) return Status::failure(systemText(EBADF));
    const std::size_t length = std::size_t(s.length);
    // A track's sectors follow one another in the file: one read of a window serves the
    // sectors after the one asked for too.
    if (s.at < windowAt_ || s.at + length > windowAt_ + window_.size())
        if (Status st = fillWindow(s.at, length, kReadWindow); !st) return st;
    std::memcpy(out, window_.data() + (s.at - windowAt_), length);
    return Status::success();
}

// The tracks that start at or before `fileAt` confirmed, in file order: an assumed track
// is read whole into the window (where the sectors asked for are then found) and parsed
// again; one that is not as assumed sends the whole file through the walk.
Status ContainerFileDevice::settleThrough(std::size_t fileAt) {
    std::vector<ContainerTrack>& tracks = image_.tracks;
    while (settled_ < tracks.size() && tracks[settled_].fileAt <= fileAt) {
        ContainerTrack& t = tracks[settled_];
        if (t.assumed) {
            const std::size_t length = t.fileEnd - t.fileAt;
            // As many whole tracks of this length as fill the window: where the tracks
            // that follow are as long, each byte of the file is read once.
            if (t.fileAt < windowAt_ || t.fileEnd > windowAt_ + window_.size())
                if (Status read = fillWindow(t.fileAt, length, length * std::max<std::size_t>(1, kReadWindow / length));
                    !read)
                    return read;
            if (!confirmImdTrack(t, std::span<const std::uint8_t>(window_).subspan(t.fileAt - windowAt_, length))) {
                if (Status walked = walkAgain(); !walked) return walked;
                continue;  // the tracks are confirmed or replaced
            }
        }
        ++settled_;
    }
    return Status::success();
}

// The tracks a logical track takes its sectors from, and every one before them, confirmed.
Status ContainerFileDevice::settleTrack(int t) {
    if (settled_ == image_.tracks.size()) return Status::success();
    std::size_t reach = 0;
    if (wholeCylinders_) {
        for (int head : {0, 1})
            if (const ContainerTrack* side = image_.track(t, head)) reach = std::max(reach, side->fileAt);
    } else if (const ContainerTrack* track = physicalTrack(t)) reach = track->fileAt;
    return settleThrough(reach);
}

// The tracks not yet confirmed take their records from a walk over the whole file. Where
// the walk finds other tracks than the headers first led to (a file made to lead them
// astray), its model replaces the one read at open, laid out again, unless sectors have
// been written to the old one.
Status ContainerFileDevice::walkAgain() {
    auto walked = walkImdStream(image_.tracks.back().fileEnd, [this](std::size_t at, std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            long got = io_.pread(fd_, out.data() + done, out.size() - done, std::int64_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += std::size_t(got);
        }
        return true;
    });
    if (!walked) return Status::failure("cannot read the imd container: " + walked.status().text());
    Status same = confirmImdTracks(image_.tracks, settled_, *walked);
    if (same) return same;
    if (changed_) return Status::failure("cannot read the imd container: " + same.text());
    image_.tracks = std::move(walked->tracks);
    if (Status indexed = image_.index(); !indexed) return indexed;
    settled_ = 0;
    const DeviceLayout layout = layout_;
    return setLayout(layout);
}

// Every sector that is still only in the file, read into the store: before the model is
// written out whole.
Status ContainerFileDevice::keepInMemory() {
    if (Status settled = settleThrough(std::numeric_limits<std::size_t>::max()); !settled) return settled;
    for (ContainerTrack& t : image_.tracks)
        for (ContainerSector& s : t.sectors) {
            if (s.data != ContainerSector::Data::InFile) continue;
            std::size_t at = image_.store.size();
            image_.store.resize(at + std::size_t(s.length));
            if (Status st = readFromFile(s, image_.store.data() + at); !st) return st;
            s.data = ContainerSector::Data::Stored;
            s.at = at;
        }
    return Status::success();
}

namespace {

// A track's sectors of one length in ID order; of two with one ID, the first the track holds.
std::vector<ContainerSector*> sectorsOfLength(ContainerTrack* track, int length) {
    std::vector<ContainerSector*> found;
    if (track == nullptr) return found;
    found.reserve(track->sectors.size());
    for (ContainerSector& s : track->sectors)
        if (s.length == length) found.push_back(&s);
    auto byId = [](auto* a, auto* b) { return a->id < b->id; };
    if (!std::is_sorted(found.begin(), found.end(), byId)) std::stable_sort(found.begin(), found.end(), byId);
    found.erase(std::unique(found.begin(), found.end(), [](auto* a, auto* b) { return a->id == b->id; }), found.end());
    return found;
}

}  // namespace

// The physical track of logical track t in the definition's side order.
ContainerTrack* ContainerFileDevice::physicalTrack(int t) {
    const int heads = std::max(image_.heads, 1), cylinders = image_.cylinders;
    const bool sides = layout_.sideOrder == SideOrder::OutOut || layout_.sideOrder == SideOrder::OutBack;
    if (heads == 1 || !sides) return image_.track(t / heads, t % heads);
    if (t < cylinders) return image_.track(t, 0);
    return image_.track(layout_.sideOrder == SideOrder::OutOut ? t - cylinders : 2 * cylinders - 1 - t, 1);
}

// The sectors of logical track t: one physical track's, or where a logical track is a whole
// cylinder, those of side 0 and then of side 1, each side in ID order.
std::vector<ContainerSector*> ContainerFileDevice::logicalSectors(int t) {
    if (!wholeCylinders_) return sectorsOfLength(physicalTrack(t), layout_.secLength);
    std::vector<ContainerSector*> sectors = sectorsOfLength(image_.track(t, 0), layout_.secLength);
    std::vector<ContainerSector*> second = sectorsOfLength(image_.track(t, 1), layout_.secLength);
    sectors.insert(sectors.end(), second.begin(), second.end());
    return sectors;
}

Status ContainerFileDevice::setLayout(const DeviceLayout& layout) {
    if (layout.sector137) return Status::failure("137-byte sector slots have no meaning in a container");
    if (layout.offset != 0) return Status::failure("an offset has no meaning in a container");
    laidOut_ = false;
    layout_ = layout;
    const int heads = std::max(image_.heads, 1);
    const int tracks = image_.cylinders * heads;
    // The first track of the file system tells its layout: reserved tracks may differ.
    const int sample = std::clamp(layout.reservedTracks, 0, std::max(layout.tracks, 1) - 1);
    // A definition whose tracks are whole cylinders says so; one of as many tracks as the
    // container has cylinders, each as long as both sides of one together, takes a cylinder
    // for a track too.
    wholeCylinders_ = layout.sideOrder == SideOrder::Cylinder;
    if (!wholeCylinders_ && heads == 2 && layout.tracks <= image_.cylinders && layout.tracks < tracks) {
        wholeCylinders_ = true;
        wholeCylinders_ = int(logicalSectors(sample).size()) == layout.sectrk;
    }
    int secLength = layout.secLength;
    int sectors = int(logicalSectors(sample).size());
    // Where the track holds none of the definition's size, its own size is named.
    ContainerTrack* first = wholeCylinders_ ? image_.track(sample, 0) : physicalTrack(sample);
    if (sectors == 0 && first != nullptr && !first->sectors.empty()) {
        secLength = first->sectors.front().length;
        sectors = int(sectorsOfLength(first, secLength).size());
    }
    const int held = wholeCylinders_ ? image_.cylinders : tracks;
    if (held < layout.tracks || sectors != layout.sectrk || secLength != layout.secLength)
        return Status::failure("the definition gives " + describe(layout.tracks, layout.sectrk, layout.secLength) +
                               ", the " + image_.kind + " container holds " + describe(held, sectors, secLength));
    sectors_.assign(std::size_t(layout.tracks), {});
    sectorsKnown_.assign(std::size_t(layout.tracks), false);
    laidOut_ = true;
    return Status::success();
}

// A track's sectors in the order of their positions, worked out when it is first asked for.
const std::vector<ContainerSector*>& ContainerFileDevice::sectorsOf(int track) {
    if (!sectorsKnown_[std::size_t(track)]) {
        sectors_[std::size_t(track)] = logicalSectors(track);
        sectorsKnown_[std::size_t(track)] = true;
    }
    return sectors_[std::size_t(track)];
}

bool ContainerFileDevice::holds(int track, int sector) const {
    return laidOut_ && track >= 0 && track < layout_.tracks && sector >= 0 && sector < layout_.sectrk;
}

Result<ContainerSector*> ContainerFileDevice::sectorAt(int track, int sector) {
    if (closed_) return Status::failure(systemText(EBADF));
    if (!holds(track, sector)) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    const std::vector<ContainerSector*>& sectors = sectorsOf(track);
    if (std::size_t(sector) >= sectors.size()) {
        // A reserved track of its own layout (a single-density track 0) holds other sectors.
        const ContainerTrack* held = wholeCylinders_ ? nullptr : physicalTrack(track);
        if (sectors.empty() && held != nullptr && !held->sectors.empty()) {
            const int length = held->sectors.front().length;
            return Status::failure("track " + std::to_string(track) + " of the " + image_.kind + " container holds " +
                                   std::to_string(held->sectors.size()) + " x " + std::to_string(length) +
                                   "-byte sectors, not the definition's " + std::to_string(layout_.sectrk) + " x " +
                                   std::to_string(layout_.secLength));
        }
        return Status::failure("sector " + std::to_string(sector) + " of track " + std::to_string(track) +
                               " is missing from the container");
    }
    return sectors[std::size_t(sector)];
}

Status ContainerFileDevice::readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) {
    const std::size_t length = std::size_t(layout_.secLength);
    if (count < 0 || buffer.size() < std::size_t(count) * length)
        return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    for (int k = 0, settled = -1; k < count; ++k) {
        if (track != settled) {
            if (Status st = settleTrack(track); !st) return st;
            settled = track;
        }
        auto found = sectorAt(track, sector);
        if (!found) return found.status();
        const ContainerSector& s = **found;
        std::uint8_t* out = buffer.data() + std::size_t(k) * length;
        if (s.data == ContainerSector::Data::Missing)
            return Status::failure("sector " + std::to_string(sector) + " of track " + std::to_string(track) +
                                   " has no data in the container");
        if (s.data == ContainerSector::Data::Fill) std::memset(out, s.fill, length);
        else if (s.data == ContainerSector::Data::InFile) {
            if (Status st = readFromFile(s, out); !st) return st;
        } else std::memcpy(out, image_.store.data() + s.at, length);
        if (++sector == layout_.sectrk) {
            sector = 0;
            ++track;
        }
    }
    return Status::success();
}

Result<std::optional<HeldTrack>> ContainerFileDevice::heldTrack(int track) {
    if (!laidOut_ || track < 0 || track >= std::min(layout_.reservedTracks, layout_.tracks))
        return std::optional<HeldTrack>();
    if (Status settled = settleTrack(track); !settled) return settled;
    if (!laidOut_ || wholeCylinders_ || !sectorsOf(track).empty()) return std::optional<HeldTrack>();
    ContainerTrack* t = physicalTrack(track);
    if (t == nullptr || t->sectors.empty()) return std::optional<HeldTrack>();
    HeldTrack held;
    held.fm = t->fm;
    held.secLength = t->sectors.front().length;
    for (const ContainerSector& s : t->sectors) {
        if (s.length != held.secLength)
            return Status::failure("track " + std::to_string(track) + " of the " + image_.kind +
                                   " container holds sectors of more than one size");
        HeldTrack::Sector out{s.cylinder, s.head, s.id, std::vector<std::uint8_t>(std::size_t(s.length))};
        if (s.data == ContainerSector::Data::Missing)
            return Status::failure("sector " + std::to_string(s.id) + " of track " + std::to_string(track) +
                                   " has no data in the container");
        if (s.data == ContainerSector::Data::Fill) std::fill(out.data.begin(), out.data.end(), s.fill);
        else if (s.data == ContainerSector::Data::InFile) {
            if (Status st = readFromFile(s, out.data.data()); !st) return st;
        } else std::memcpy(out.data.data(), image_.store.data() + s.at, out.data.size());
        held.sectors.push_back(std::move(out));
    }
    return std::optional<HeldTrack>(std::move(held));
}

Status ContainerFileDevice::writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) {
    if (closed_) return Status::failure(systemText(EBADF));
    if (mode_ == AccessMode::ReadOnly) return Status::failure(systemText(EROFS));
    if (writerOf(image_.kind).empty())
        return Status::failure("Brindle does not write " + image_.kind +
                               " containers: convert the image to a writable one (brindle containers lists them)");
    const std::size_t length = std::size_t(layout_.secLength);
    if (count < 0 || data.size() < std::size_t(count) * length)
        return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    for (int k = 0, settled = -1; k < count; ++k) {
        if (track != settled) {
            if (Status st = settleTrack(track); !st) return st;
            settled = track;
        }
        auto found = sectorAt(track, sector);
        if (!found) return found.status();
        ContainerSector& s = **found;
        if (s.data != ContainerSector::Data::Stored) {
            if (image_.store.size() + length > kMostContainerData + kMostContainerBytes)
                return Status::failure("the container grows past what Brindle keeps in memory");
            s.at = image_.store.size();
            image_.store.resize(image_.store.size() + length);
            s.data = ContainerSector::Data::Stored;
        }
        std::memcpy(image_.store.data() + s.at, data.data() + std::size_t(k) * length, length);
        s.dataError = false;
        changed_ = true;
        if (++sector == layout_.sectrk) {
            sector = 0;
            ++track;
        }
    }
    return Status::success();
}

// The tracks are there already: formatting an existing container fills every sector of
// the file system's tracks.
Status ContainerFileDevice::formatTracks(int imageTracks) {
    // A new container is made formatted: nothing is stored until a sector is written.
    if (mode_ == AccessMode::Create && !changed_ && !closed_) {
        changed_ = true;
        return Status::success();
    }
    std::vector<std::uint8_t> filler(std::size_t(std::max(layout_.sectrk, 0)) * std::size_t(layout_.secLength), 0xE5);
    for (int t = 0; t < std::min(imageTracks, layout_.tracks); ++t)
        if (Status s = writeSectors(t, 0, layout_.sectrk, filler); !s) return s;
    return Status::success();
}

// A new container: the track recorded as it was held, in place of the one the layout made.
Status ContainerFileDevice::writeHeldTrack(int track, const HeldTrack& held) {
    if (closed_) return Status::failure(systemText(EBADF));
    if (mode_ != AccessMode::Create || !laidOut_ || wholeCylinders_ || track < 0 ||
        track >= std::min(layout_.reservedTracks, layout_.tracks))
        return SectorDevice::writeHeldTrack(track, held);
    ContainerTrack* t = physicalTrack(track);
    if (t == nullptr) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    std::vector<ContainerSector> sectors;
    for (const HeldTrack::Sector& h : held.sectors) {
        if (h.data.size() != std::size_t(held.secLength) || held.secLength < 128)
            return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
        ContainerSector out;
        out.cylinder = h.cylinder;
        out.head = h.head;
        out.id = h.id;
        out.length = held.secLength;
        out.data = ContainerSector::Data::Stored;
        out.at = image_.store.size();
        image_.store.insert(image_.store.end(), h.data.begin(), h.data.end());
        sectors.push_back(out);
    }
    t->fm = held.fm;
    t->sectors = std::move(sectors);
    // Only this logical track lies on that physical one.
    sectors_[std::size_t(track)] = logicalSectors(track);
    changed_ = true;
    return Status::success();
}

Status ContainerFileDevice::close() {
    if (closed_) return Status::success();
    closed_ = true;
    auto release = [this] {
        if (fd_ >= 0) io_.close(fd_);
        fd_ = -1;
    };
    if (!changed_) {
        release();
        return Status::success();
    }
    Status kept = keepInMemory();
    release();
    if (!kept) return kept;
    auto target = writeTargetOf(path_);
    if (!target) return target.status();
    auto copy = privateFileBeside(*target);
    if (!copy) return copy.status();
    const std::string writer = writerOf(image_.kind);
    Status written = writer == "edsk" ? writeEdskFile(image_, *copy) : writeContainerFile(image_, *copy, writer);
    if (!written) {
        ::unlink(copy->c_str());
        return written;
    }
    return replaceKeepingIdentity(*copy, *target, io_);
}

namespace {

// The whole file, read with the host's calls through `io`; none past kMostContainerBytes.
Result<std::vector<std::uint8_t>> readWhole(int fd, DeviceIo& io) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return Status::failure(systemText(errno));
    if (std::uint64_t(file.st_size) > kMostContainerBytes)
        return Status::failure("the container is larger than any floppy disc's (" + std::to_string(file.st_size) +
                               " bytes)");
    std::vector<std::uint8_t> bytes(std::size_t(file.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        long n = io.pread(fd, bytes.data() + done, bytes.size() - done, std::int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(systemText(errno));
        if (n == 0) break;  // shorter than it was a moment ago: what there is
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

Result<std::unique_ptr<SectorDevice>> openOwnContainer(const std::string& path, AccessMode mode, DeviceIo& io,
                                                       const std::string& kind) {
    if (mode == AccessMode::Create) return std::unique_ptr<SectorDevice>();
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::unique_ptr<SectorDevice>();
    // The kind is told with the host's own calls, so that any other file sees only the
    // reads of its own backend.
    std::uint8_t start[32] = {};
    long n = 0;
    if (int sniff = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); sniff >= 0) {
        n = long(::pread(sniff, start, sizeof start, 0));
        ::close(sniff);
    }
    std::string found = ownContainerKind(std::span<const std::uint8_t>(start, n > 0 ? std::size_t(n) : 0));
    auto cpcemu = [](const std::string& k) { return k == "dsk" || k == "edsk"; };
    if (found.empty() || (!kind.empty() && kind != found && !(cpcemu(kind) && cpcemu(found)))) {
        if (!kind.empty() && !found.empty()) return Status::failure("the file is not a " + kind + " container");
        return std::unique_ptr<SectorDevice>();
    }
    int fd = io.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return Status::failure(systemText(errno));
    // An ImageDisk file's headers are read and its sectors left in the file until asked for.
    if (found == "imd") {
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            int error = errno;
            io.close(fd);
            return Status::failure(systemText(error));
        }
        if (std::uint64_t(opened.st_size) > kMostContainerBytes) {
            io.close(fd);
            return Status::failure("the container is larger than any floppy disc's (" + std::to_string(opened.st_size) +
                                   " bytes)");
        }
        auto image = indexImdStream(std::size_t(opened.st_size), [&](std::size_t at, std::span<std::uint8_t> out) {
            std::size_t done = 0;
            while (done < out.size()) {
                long got = io.pread(fd, out.data() + done, out.size() - done, std::int64_t(at + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) return false;
                done += std::size_t(got);
            }
            return true;
        });
        if (!image) {
            io.close(fd);
            return Status::failure("cannot read the imd container: " + image.status().text());
        }
        return std::unique_ptr<SectorDevice>(
            std::make_unique<ContainerFileDevice>(path, mode, io, std::move(*image), fd));
    }
    auto bytes = readWhole(fd, io);
    io.close(fd);
    if (!bytes) return bytes.status();
    auto image = readContainer(found, std::move(*bytes));
    if (!image) return Status::failure("cannot read the " + found + " container: " + image.status().text());
    return std::unique_ptr<SectorDevice>(std::make_unique<ContainerFileDevice>(path, mode, io, std::move(*image)));
}

}  // namespace brindle
