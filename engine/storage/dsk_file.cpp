#include "dsk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "brindle/base/messages.h"

namespace brindle {

namespace {

constexpr std::size_t kBlock = 0x100;  // the disc header and each track header

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

int word(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

std::string describe(int tracks, int sectors, int secLength) {
    return std::to_string(tracks) + " tracks of " + std::to_string(sectors) + " x " + std::to_string(secLength) +
           "-byte sectors";
}

}  // namespace

const std::vector<DskIndex::Sector>* DskIndex::track(int cylinder, int head) const {
    std::size_t at = std::size_t(cylinder) * std::size_t(heads) + std::size_t(head);
    if (cylinder < 0 || head < 0 || head >= heads || at >= tracks.size()) return nullptr;
    return &tracks[at];
}

// Disc header: signature, creator, tracks (0x30), sides (0x31), the track length (plain,
// 0x32) or one length byte in 256s per track (extended, from 0x34). Each track: its
// header ("Track-Info"), sector size code (0x14), sector count (0x15), then 8 bytes per
// sector (C, H, R, N, ST1, ST2, and in the extended form its stored length), the data
// from 0x100 on.
std::optional<DskIndex> indexDskFile(std::span<const std::uint8_t> bytes) {
    return indexDskFile(
        bytes.size(),
        [&](std::size_t at, std::span<std::uint8_t> out) {
            if (at + out.size() > bytes.size()) return false;
            std::memcpy(out.data(), bytes.data() + at, out.size());
            return true;
        },
        false);
}

std::optional<DskIndex> indexDskFile(std::size_t fileSize, const HeaderReader& read, bool lazy) {
    std::vector<std::uint8_t> disc(kBlock);
    if (fileSize < kBlock || !read(0, disc)) return std::nullopt;
    std::span<const std::uint8_t> bytes(disc);
    bool extended = startsWith(bytes, "EXTENDED CPC DSK File");
    if (!extended && !startsWith(bytes, "MV - CPC")) return std::nullopt;
    DskIndex index;
    index.kind = extended ? "edsk" : "dsk";
    index.extended = extended;
    int declared = bytes[0x30];
    index.heads = std::clamp<int>(bytes[0x31], 1, 2);
    std::size_t at = kBlock;
    // The extended header has room for 204 track lengths.
    int tracks = extended ? std::min(declared * index.heads, int(kBlock - 0x34)) : declared * index.heads;
    for (int t = 0; t < tracks; ++t) {
        std::size_t length =
            extended ? std::size_t(bytes[0x34 + std::size_t(t)]) * 256 : std::size_t(word(bytes, 0x32));
        if (length > 0 && (length < kBlock || at + length > fileSize)) {
            index.libdskRefuses = true;  // the header declares more than the file stores
            break;
        }
        index.places.push_back({std::int64_t(at), length});
        at += length;
    }
    index.cylinders = int(index.places.size()) / index.heads;
    index.places.resize(std::size_t(index.cylinders * index.heads));
    index.tracks.assign(index.places.size(), {});
    index.loaded.assign(index.places.size(), false);
    index.fm.assign(index.places.size(), false);
    if (!lazy)
        for (std::size_t i = 0; i < index.places.size(); ++i) index.load(i, read);
    return index;
}

// One track's header: "Track-Info", the sector size code (0x14), the sector count (0x15),
// then 8 bytes per sector (C, H, R, N, ST1, ST2, and in the extended form its stored
// length); the data from 0x100 on.
void DskIndex::load(std::size_t i, const HeaderReader& read) {
    if (loaded[i]) return;
    loaded[i] = true;
    auto [at, length] = places[i];
    if (length == 0) return;
    std::vector<std::uint8_t> trackHeader(kBlock);
    if (!read(std::size_t(at), trackHeader) || !startsWith(trackHeader, "Track-Info")) {
        libdskRefuses = true;
        return;
    }
    std::span<const std::uint8_t> header(trackHeader);
    if (header[0x12] > 3 || header[0x13] > 2) libdskRefuses = true;
    fm[i] = header[0x13] == 1;
    int count = std::min<int>(header[0x15], 29);
    std::int64_t data = at + std::int64_t(kBlock);
    for (int k = 0; k < count; ++k) {
        std::span<const std::uint8_t> info = header.subspan(0x18 + std::size_t(k) * 8, 8);
        int size = 128 << std::min<int>(info[3], 6);
        int stored = extended ? word(info, 6) : 128 << std::min<int>(header[0x14], 6);
        if (data + size <= at + std::int64_t(length))
            tracks[i].push_back({info[2], size, data, info[0], info[1], (info[5] & 0x40) != 0});
        data += stored;
    }
}

DskFileDevice::DskFileDevice(DeviceIo& io, int fd, DskIndex index) : io_(io), fd_(fd), index_(std::move(index)) {}

DskFileDevice::~DskFileDevice() { (void)close(); }

Status DskFileDevice::close() {
    if (fd_ < 0) return Status::success();
    int result = io_.close(fd_);
    fd_ = -1;
    return result == 0 ? Status::success() : Status::failure(systemText(errno));
}

Status DskFileDevice::setLayout(const DeviceLayout& layout) {
    if (layout.sector137) return Status::failure("137-byte sector slots have no meaning in a container");
    if (layout.offset != 0) return Status::failure("an offset has no meaning in a container");
    layout_ = layout;
    int sample = std::min(layout.reservedTracks, std::max(layout.tracks, 1) - 1);
    auto ofLength = [](const std::vector<DskIndex::Sector>* track, int length) {
        if (track == nullptr) return 0;
        return int(std::count_if(track->begin(), track->end(), [&](const auto& s) { return s.length == length; }));
    };
    int tracks = index_.cylinders * index_.heads;
    // A definition whose tracks are whole cylinders says so; one of as many tracks as the
    // file has cylinders, each as long as both sides of one together, takes a cylinder for
    // a track too.
    wholeCylinders_ = layout.sideOrder == SideOrder::Cylinder;
    if (!wholeCylinders_ && index_.heads == 2 && layout.tracks <= index_.cylinders && layout.tracks < tracks)
        wholeCylinders_ =
            ofLength(loadedPlace(sample, 0), layout.secLength) + ofLength(loadedPlace(sample, 1), layout.secLength) ==
            layout.sectrk;
    const auto* track = wholeCylinders_ ? loadedPlace(sample, 0) : loadedTrack(sample);
    int sectors = 0;
    int secLength = 0;
    // Sectors of the definition's size are counted; where the track holds none, its own
    // size is, so the text names what the track really holds.
    if (track != nullptr && !track->empty()) {
        secLength = layout.secLength;
        sectors = ofLength(track, secLength) + (wholeCylinders_ ? ofLength(loadedPlace(sample, 1), secLength) : 0);
        if (sectors == 0) {
            secLength = track->front().length;
            sectors = ofLength(track, secLength);
        }
    }
    const int held = wholeCylinders_ ? index_.cylinders : tracks;
    laidOut_ = held >= layout.tracks && sectors == layout.sectrk && secLength == layout.secLength;
    if (!laidOut_)
        return Status::failure("the definition gives " + describe(layout.tracks, layout.sectrk, layout.secLength) +
                               ", the " + index_.kind + " container holds " + describe(held, sectors, secLength));
    positions_.assign(std::size_t(layout.tracks), {});
    known_.assign(std::size_t(layout.tracks), false);
    return Status::success();
}

bool DskFileDevice::holds(int track, int sector) const {
    return laidOut_ && track >= 0 && track < layout_.tracks && sector >= 0 && sector < layout_.sectrk;
}

// Sectors that follow one another in the file are read in one call, or copied out of the
// window where their track was read whole.
Status DskFileDevice::readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) {
    if (fd_ < 0) return Status::failure(systemText(EBADF));
    const std::int64_t length = layout_.secLength;
    std::uint8_t* out = buffer.data();
    while (count > 0) {
        if (!holds(track, sector)) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
        const std::vector<std::int64_t>& positions = trackPositions(track);
        if (std::size_t(sector) >= positions.size()) {
            // A reserved track of its own layout (a single-density track 0) holds other sectors.
            const auto* held = wholeCylinders_ ? nullptr : loadedTrack(track);
            if (positions.empty() && held != nullptr && !held->empty())
                return Status::failure("track " + std::to_string(track) + " of the " + index_.kind +
                                       " container holds " + std::to_string(held->size()) + " x " +
                                       std::to_string(held->front().length) + "-byte sectors, not the definition's " +
                                       std::to_string(layout_.sectrk) + " x " + std::to_string(layout_.secLength));
            return Status::failure("sector " + std::to_string(sector) + " of track " + std::to_string(track) +
                                   " is missing from the container");
        }
        std::int64_t start = positions[std::size_t(sector)];
        int run = 1;
        while (run < count && std::size_t(sector + run) < positions.size() &&
               positions[std::size_t(sector + run)] == start + run * length)
            ++run;
        std::size_t want = std::size_t(run * length);
        if (start >= windowAt_ && start + std::int64_t(want) <= windowAt_ + std::int64_t(window_.size())) {
            std::memcpy(out, window_.data() + (start - windowAt_), want);
        } else if (Status read = readAt(start, std::span<std::uint8_t>(out, want)); !read) {
            return read;
        }
        out += want;
        count -= run;
        sector += run;
        if (sector == layout_.sectrk) {
            sector = 0;
            ++track;
        }
    }
    return Status::success();
}

// All of `out` from the file at `at`; a file that ends before is an input/output error.
Status DskFileDevice::readAt(std::int64_t at, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        long n = io_.pread(fd_, out.data() + done, out.size() - done, at + std::int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(systemText(errno));
        if (n == 0) return Status::failure(systemText(EIO));
        done += std::size_t(n);
    }
    return Status::success();
}

// A track's header is read when the track is first needed, in one read with the track's
// data, which stays in the window for the reads of its sectors that follow.
const std::vector<DskIndex::Sector>* DskFileDevice::loadedTrack(int track) {
    auto [cylinder, head] = placeOf(track);
    return loadedPlace(cylinder, head);
}

// The cylinder and head of logical track `track` in the definition's side order.
std::pair<int, int> DskFileDevice::placeOf(int track) const {
    const int cylinders = index_.cylinders;
    int cylinder = track / index_.heads, head = track % index_.heads;
    if (index_.heads == 2 && (layout_.sideOrder == SideOrder::OutOut || layout_.sideOrder == SideOrder::OutBack)) {
        head = track < cylinders ? 0 : 1;
        cylinder = head == 0                                ? track
                   : layout_.sideOrder == SideOrder::OutOut ? track - cylinders
                                                            : 2 * cylinders - 1 - track;
    }
    return {cylinder, head};
}

const std::vector<DskIndex::Sector>* DskFileDevice::loadedPlace(int cylinder, int head) {
    if (index_.track(cylinder, head) == nullptr) return nullptr;
    const std::size_t place = std::size_t(cylinder * index_.heads + head);
    if (!index_.loaded[place] && index_.places[place].length > 0) {
        // The index holds only tracks that lie wholly inside the file as it was opened.
        const auto [at, length] = index_.places[place];
        window_.resize(length);
        windowAt_ = at;
        if (!readAt(at, window_)) window_.clear();
    }
    index_.load(place, [this](std::size_t at, std::span<std::uint8_t> out) {
        if (std::int64_t(at) >= windowAt_ &&
            std::int64_t(at + out.size()) <= windowAt_ + std::int64_t(window_.size())) {
            std::memcpy(out.data(), window_.data() + (std::int64_t(at) - windowAt_), out.size());
            return true;
        }
        return bool(readAt(std::int64_t(at), out));
    });
    return index_.track(cylinder, head);
}

// The data positions of a track's sectors of the definition's length, sorted by ID; of a
// whole cylinder, side 0's and then side 1's.
const std::vector<std::int64_t>& DskFileDevice::trackPositions(int track) {
    std::vector<std::int64_t>& positions = positions_[std::size_t(track)];
    if (known_[std::size_t(track)]) return positions;
    known_[std::size_t(track)] = true;
    auto add = [&](const std::vector<DskIndex::Sector>* sectors) {
        std::vector<DskIndex::Sector> fitting;
        if (sectors != nullptr)
            for (const auto& s : *sectors)
                if (s.length == layout_.secLength) fitting.push_back(s);
        std::sort(fitting.begin(), fitting.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        for (const auto& s : fitting) positions.push_back(s.position);
    };
    if (!wholeCylinders_) {
        add(loadedTrack(track));
    } else {
        add(loadedPlace(track, 0));
        add(loadedPlace(track, 1));
    }
    return positions;
}

// A reserved track that holds none of the definition's sectors (a single-density track
// 0): its recording and every sector as the track holds them.
Result<std::optional<HeldTrack>> DskFileDevice::heldTrack(int track) {
    if (!laidOut_ || fd_ < 0 || track < 0 || track >= std::min(layout_.reservedTracks, layout_.tracks) ||
        wholeCylinders_ || !trackPositions(track).empty())
        return std::optional<HeldTrack>();
    auto [cylinder, head] = placeOf(track);
    const auto* sectors = loadedPlace(cylinder, head);
    if (sectors == nullptr || sectors->empty()) return std::optional<HeldTrack>();
    HeldTrack held;
    held.fm = index_.fm[std::size_t(cylinder * index_.heads + head)];
    held.secLength = sectors->front().length;
    for (const DskIndex::Sector& s : *sectors) {
        if (s.length != held.secLength)
            return Status::failure("track " + std::to_string(track) + " of the " + index_.kind +
                                   " container holds sectors of more than one size");
        HeldTrack::Sector out{s.cylinder, s.head, s.id, std::vector<std::uint8_t>(std::size_t(s.length))};
        if (Status st = readAt(s.position, out.data); !st) return st;
        held.sectors.push_back(std::move(out));
    }
    return std::optional<HeldTrack>(std::move(held));
}

Status DskFileDevice::writeSectors(int, int, int, std::span<const std::uint8_t>) {
    return Status::failure(
        "Brindle reads this DSK file with a reader of its own (LibDsk refuses it) and does not "
        "write it: convert the image to a writable one");
}

Status DskFileDevice::formatTracks(int) { return writeSectors(0, 0, 0, {}); }

namespace {

// Whether the file starts as a DSK file does; read with the host's own calls, so that a
// raw image sees only the reads of its own backend.
bool looksLikeDsk(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char start[21] = {};
    long n = long(::pread(fd, start, sizeof start, 0));
    ::close(fd);
    std::string_view text(start, n > 0 ? std::size_t(n) : 0);
    return text.starts_with("EXTENDED CPC DSK File") || text.starts_with("MV - CPC");
}

}  // namespace

Result<std::unique_ptr<SectorDevice>> openDskFile(const std::string& path, AccessMode mode, DeviceIo& io) {
    if (mode == AccessMode::Create || !looksLikeDsk(path)) return std::unique_ptr<SectorDevice>();
    int fd = io.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return Status::failure(systemText(errno));
    struct stat file {};
    int error = 0;
    auto readAt = [&](std::size_t at, std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            long n = io.pread(fd, out.data() + done, out.size() - done, std::int64_t(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    };
    std::optional<DskIndex> index;
    // Only read, the tracks' headers are read as the tracks are needed; for a session that
    // may write, all of them now, to learn whether LibDsk would refuse the file.
    if (::fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
        index = indexDskFile(std::size_t(file.st_size), readAt, mode == AccessMode::ReadOnly);
    bool ours = index && error == 0 && (mode == AccessMode::ReadOnly || index->libdskRefuses);
    if (!ours) {
        io.close(fd);
        if (error != 0) return Status::failure(systemText(error));
        return std::unique_ptr<SectorDevice>();
    }
    return std::unique_ptr<SectorDevice>(std::make_unique<DskFileDevice>(io, fd, std::move(*index)));
}

}  // namespace brindle
