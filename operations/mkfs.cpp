#include "mkfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "hostfile.h"

namespace brindle {

namespace {

constexpr std::uint8_t kEmpty = 0xE5;

// A new image is every byte 0xE5 (empty entries, filler and unused sectors alike) except
// the boot sectors and the label entry: a length and a few patches over that fill.
struct Patch {
    std::int64_t position;
    std::vector<std::uint8_t> bytes;
};

struct Layout {
    std::int64_t start = 0;  // first byte written
    std::int64_t end = 0;    // one past the last byte written
    std::vector<Patch> patches;
};

void overlay(const Layout& layout, std::int64_t from, std::uint8_t* out, std::size_t length) {
    std::int64_t to = from + std::int64_t(length);
    for (const Patch& p : layout.patches) {
        std::int64_t a = std::max(from, p.position);
        std::int64_t b = std::min(to, p.position + std::int64_t(p.bytes.size()));
        if (a < b) std::memcpy(out + (a - from), p.bytes.data() + (a - p.position), std::size_t(b - a));
    }
}

// The first directory record of a CP/M 3 format starts with the label entry.
std::vector<std::uint8_t> labelEntry(const std::string& label) {
    std::vector<std::uint8_t> e(kEntrySize, kEmpty);
    e[0] = kLabelEntry;
    for (int k = 0; k < 11; ++k) {
        std::uint8_t c = k < int(label.size()) ? std::uint8_t(label[std::size_t(k)] & 0x7F) : ' ';
        e[std::size_t(1 + k)] = (c >= 'a' && c <= 'z') ? std::uint8_t(c - 'a' + 'A') : c;
    }
    e[12] = 0x01;
    std::fill(e.begin() + 13, e.begin() + 24, 0x00);
    return e;
}

bool hasLabel(const Drive& d) { return d.hasCpm3Labels(); }

std::int64_t trackLength(const Drive& d) { return std::int64_t(d.geometry.secLength) * d.geometry.sectrk; }

// The classic layout, written from the file's first byte on: each boot track followed by
// an empty track (or, with 137-byte slots, the boot sectors frame after frame), then the
// directory area as 128-byte records.
std::optional<Layout> classicLayout(const Drive& d, const std::string& label,
                                    const std::vector<std::uint8_t>& bootArea, bool wholeCapacity) {
    std::int64_t track = trackLength(d);
    std::int64_t dirLength = wholeCapacity ? track * (std::int64_t(d.geometry.tracks) - 2 * std::int64_t(d.geometry.boottrk))
                                           : std::int64_t(d.geometry.maxdir) * kEntrySize;
    if (dirLength < 0) return std::nullopt;
    if (dirLength % track != 0) dirLength += track - dirLength % track;
    std::int64_t records = (dirLength + kRecordSize - 1) / kRecordSize;
    Layout l;
    std::int64_t bootEnd;
    if (d.geometry.sector137) {
        std::int64_t frames = std::int64_t(bootArea.size()) / 128;
        for (std::int64_t f = 0; f < frames; ++f)
            l.patches.push_back({f * 137 + 3, std::vector<std::uint8_t>(bootArea.begin() + f * 128,
                                                                        bootArea.begin() + (f + 1) * 128)});
        bootEnd = frames * 137;
        if (hasLabel(d)) l.patches.push_back({bootEnd + 3, labelEntry(label)});
        l.end = bootEnd + records * 137;
    } else {
        for (int t = 0; t < d.geometry.boottrk; ++t)
            l.patches.push_back({2 * t * track, std::vector<std::uint8_t>(bootArea.begin() + t * track,
                                                                          bootArea.begin() + (t + 1) * track)});
        bootEnd = 2 * std::int64_t(d.geometry.boottrk) * track;
        if (hasLabel(d)) l.patches.push_back({bootEnd, labelEntry(label)});
        l.end = bootEnd + records * kRecordSize;
    }
    return l;
}

// What each sector that the file system depends on must hold: the boot sectors their part
// of the boot area, the directory sectors empty entries (and the label).
template <class Visit>
void forEachRequiredSector(const Drive& d, const std::string& label,
                           const std::vector<std::uint8_t>& bootArea, Visit visit) {
    std::int64_t bootSectorCount = d.geometry.bootSectors();
    std::int64_t dirSectors = std::int64_t(d.directoryBlocks()) * d.sectorsPerBlock();
    std::vector<std::uint8_t> content(std::size_t(d.geometry.secLength));
    for (std::int64_t a = 0; a < bootSectorCount + dirSectors; ++a) {
        int track = int(a / d.geometry.sectrk);
        int sector = d.skewTable[std::size_t(a % d.geometry.sectrk)];
        std::fill(content.begin(), content.end(), kEmpty);
        if (a < bootSectorCount) {
            std::int64_t place = track * trackLength(d) + std::int64_t(sector) * d.geometry.secLength;
            if (place + d.geometry.secLength <= std::int64_t(bootArea.size()))
                std::memcpy(content.data(), bootArea.data() + place, std::size_t(d.geometry.secLength));
        } else if (a == bootSectorCount && hasLabel(d)) {
            std::vector<std::uint8_t> e = labelEntry(label);
            std::memcpy(content.data(), e.data(), std::min<std::size_t>(e.size(), content.size()));
        }
        if (!visit(track, sector, content)) return;
    }
}

// The classic layout is used where it puts every required sector where the device reads it.
bool deviceReadsLayout(const Drive& d, const Layout& l, const std::string& label,
                       const std::vector<std::uint8_t>& bootArea) {
    bool agrees = true;
    std::vector<std::uint8_t> seen(std::size_t(d.geometry.secLength));
    forEachRequiredSector(d, label, bootArea, [&](int track, int sector, const std::vector<std::uint8_t>& want) {
        auto position = d.device.sectorPosition(track, sector);
        if (!position || *position < l.start || *position + d.geometry.secLength > l.end) return agrees = false;
        std::fill(seen.begin(), seen.end(), kEmpty);
        overlay(l, *position, seen.data(), seen.size());
        return agrees = seen == want;
    });
    return agrees;
}

// Every sector written where the device reads it: image tracks from the first on, each
// sector holding what its logical place needs.
Layout deviceLayout(const Drive& d, const std::string& label, const std::vector<std::uint8_t>& bootArea,
                    bool wholeCapacity) {
    Layout l;
    int lastImageTrack = d.geometry.tracks - 1;
    if (!wholeCapacity) {
        lastImageTrack = 0;
        forEachRequiredSector(d, label, bootArea, [&](int track, int, const std::vector<std::uint8_t>&) {
            lastImageTrack = std::max(lastImageTrack, std::min(d.device.imageTrack(track), d.geometry.tracks - 1));
            return true;
        });
    }
    forEachRequiredSector(d, label, bootArea, [&](int track, int sector, const std::vector<std::uint8_t>& want) {
        if (auto position = d.device.sectorPosition(track, sector))
            if (std::any_of(want.begin(), want.end(), [](std::uint8_t b) { return b != kEmpty; }))
                l.patches.push_back({*position, want});
        return true;
    });
    l.start = d.geometry.offset;
    l.end = d.geometry.offset + std::int64_t(lastImageTrack + 1) * d.geometry.sectrk * d.device.slotLength();
    return l;
}

// Every sector of the boot area and the directory has a place in the image.
bool directoryReachable(const Drive& d) {
    std::int64_t sectors = d.geometry.bootSectors() + std::int64_t(d.directoryBlocks()) * d.sectorsPerBlock();
    for (std::int64_t a = 0; a < sectors; ++a)
        if (!d.device.sectorPosition(int(a / d.geometry.sectrk), d.skewTable[std::size_t(a % d.geometry.sectrk)])) return false;
    return true;
}

Status writeLayout(int fd, const Layout& l) {
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::int64_t at = l.start; at < l.end;) {
        std::size_t length = std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), l.end - at));
        std::fill(chunk.begin(), chunk.begin() + std::ptrdiff_t(length), kEmpty);
        overlay(l, at, chunk.data(), length);
        long n = deviceIo().pwrite(fd, chunk.data(), length, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(systemText(errno));
        if (n == 0) return Status::failure(systemText(ENOSPC));
        at += n;
    }
    return Status::success();
}

// Boot files one after the other, each starting on a sector boundary.
void placeLinear(std::vector<std::FILE*>& files, std::vector<std::uint8_t>& area, int secLength) {
    std::size_t fill = 0;
    for (std::FILE* f : files) {
        std::size_t got = 0;
        while (fill + got < area.size()) {
            std::size_t n = std::fread(area.data() + fill + got, 1, area.size() - fill - got, f);
            if (n == 0) break;
            got += n;
        }
        if (std::ferror(f)) got = 0;
        fill += (got + std::size_t(secLength) - 1) / std::size_t(secLength) * std::size_t(secLength);
    }
}

// Boot files sector by sector through the skew table, as the data area is laid out.
void placeSkewed(std::vector<std::FILE*>& files, std::vector<std::uint8_t>& area, const Drive& d) {
    int logical = 0;
    std::size_t trackStart = 0;
    std::size_t secLength = std::size_t(d.geometry.secLength);
    for (std::FILE* f : files) {
        for (;;) {
            std::size_t place = trackStart + std::size_t(d.skewTable[std::size_t(logical)]) * secLength;
            if (place >= area.size()) break;
            std::size_t got = std::fread(area.data() + place, 1, secLength, f);
            if (got > 0 && ++logical == d.geometry.sectrk) {
                logical = 0;
                trackStart += std::size_t(trackLength(d));
            }
            if (got < secLength) break;
        }
    }
}

}  // namespace

Status writeFileSystem(Drive& drive, const std::string& image, const std::string& label,
                       const std::vector<std::uint8_t>& bootArea, bool wholeCapacity) {
    std::optional<Layout> classic = classicLayout(drive, label, bootArea, wholeCapacity);
    Layout layout = classic && deviceReadsLayout(drive, *classic, label, bootArea)
                        ? *classic
                        : deviceLayout(drive, label, bootArea, wholeCapacity);
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Status::failure(systemText(errno));
    Status written = writeLayout(fd, layout);
    // A new image that was reported as made must be on the disk.
    if (written && deviceIo().fsync(fd) != 0) written = Status::failure(systemText(errno));
    int closed = ::close(fd);
    int closeError = errno;
    if (!written) return written;
    if (closed != 0) return Status::failure(systemText(closeError));
    return Status::success();
}

OpResult makeFileSystem(const std::string& image, const std::string& format,
                        const std::vector<std::string>& bootFiles, const MkfsOptions& options,
                        const std::vector<std::string>& diskdefsPaths) {
    Drive drive;
    FileNode root;
    if (Status s = mountDrive(drive, root, format, 0, diskdefsPaths); !s) return s.text();
    // An image whose directory the device cannot reach would be reported as made and then
    // refuse every command; it is refused here with the text those commands would give.
    if (!directoryReachable(drive)) return std::string(msg::kOutsideGeometry);

    std::vector<std::uint8_t> bootArea;
    try {
        bootArea.assign(std::size_t(drive.geometry.boottrk) * std::size_t(trackLength(drive)), kEmpty);
    } catch (const std::bad_alloc&) {
        return std::string(msg::kCannotAllocateBoot);
    }

    std::vector<std::unique_ptr<HostFile>> opened;
    std::vector<std::FILE*> files;
    for (std::size_t i = 0; i < bootFiles.size() && i < 4 && !bootFiles[i].empty(); ++i) {
        opened.push_back(std::make_unique<HostFile>(bootFiles[i], "rb"));
        if (!*opened.back()) return std::string(msg::kCannotOpenBoot);
        files.push_back(opened.back()->get());
    }
    if (options.skewBootImage) placeSkewed(files, bootArea, drive);
    else placeLinear(files, bootArea, drive.geometry.secLength);
    opened.clear();

    if (!writeFileSystem(drive, image, "unlabeled", bootArea, options.wholeCapacity))
        return std::string(msg::kCannotMakeFs);
    return std::nullopt;
}

}  // namespace brindle
