#include "mkfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brindle/base/host_path.h"
#include "brindle/fs/lookup.h"
#include "brindle/storage/journal.h"
#include "host_output.h"
#include "host_streams.h"
#include "hostfile.h"

namespace brindle {

namespace {

constexpr std::uint8_t kEmpty = 0xE5;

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

std::int64_t trackLength(const Drive& d) { return std::int64_t(d.geometry.secLength) * d.geometry.sectrk; }

// One sector the new file system depends on: a boot sector or a directory sector.
struct RequiredSector {
    int track;
    int sector;
    bool boot;
    bool blank;  // all 0xE5
};

// Every boot and directory sector in logical order, with what it must hold: the boot
// sectors their part of the boot area (laid out track by track, physical sector after
// physical sector), the directory sectors empty entries and, first of all, the label.
template <class Visit>
Status forEachRequiredSector(const Drive& d, const std::string& label, const std::vector<std::uint8_t>& bootArea,
                             Visit visit) {
    const DiskGeometry& g = d.geometry;
    std::int64_t bootSectorCount = g.bootSectors();
    std::int64_t dirSectors = std::int64_t(d.directoryBlocks()) * d.sectorsPerBlock();
    std::vector<std::uint8_t> content(std::size_t(g.secLength));
    for (std::int64_t a = 0; a < bootSectorCount + dirSectors; ++a) {
        RequiredSector r{int(a / g.sectrk), d.skewTable[std::size_t(a % g.sectrk)], a < bootSectorCount, true};
        std::fill(content.begin(), content.end(), kEmpty);
        if (r.boot) {
            std::int64_t place = r.track * trackLength(d) + std::int64_t(r.sector) * g.secLength;
            if (place + g.secLength <= std::int64_t(bootArea.size()))
                std::memcpy(content.data(), bootArea.data() + place, std::size_t(g.secLength));
        } else if (a == bootSectorCount && d.hasCpm3Labels()) {
            std::vector<std::uint8_t> e = labelEntry(label);
            std::memcpy(content.data(), e.data(), std::min<std::size_t>(e.size(), content.size()));
        }
        r.blank = std::all_of(content.begin(), content.end(), [](std::uint8_t b) { return b == kEmpty; });
        if (Status s = visit(r, content); !s) return s;
    }
    return Status::success();
}

// The classic new image, from the file's first byte: each boot track followed by an empty
// track (with 137-byte slots, the boot tracks one after another), then the directory area,
// or the whole rest of the disk, in whole tracks. Its length in tracks, or none when the
// definition has fewer tracks than twice its boot tracks.
std::optional<int> classicTracks(const Drive& d, bool wholeCapacity) {
    const DiskGeometry& g = d.geometry;
    int bootPart = g.sector137 ? g.boottrk : 2 * g.boottrk;
    // The whole disk is every track after the boot part, whatever that part's length.
    std::int64_t dirLength =
        wholeCapacity ? trackLength(d) * (std::int64_t(g.tracks) - bootPart) : std::int64_t(g.maxdir) * kEntrySize;
    if (dirLength < 0) return std::nullopt;
    return bootPart + int((dirLength + trackLength(d) - 1) / trackLength(d));
}

// The classic layout serves where the device reads every boot and directory sector from
// it: all of them inside its tracks, and each one that holds more than 0xE5 where the
// classic layout puts it (boot track t at image track 2t, or t with slots; the label at the
// start of the track after the boot part).
bool deviceReadsClassic(const Drive& d, const SectorDevice& device, int tracks, const std::string& label,
                        const std::vector<std::uint8_t>& bootArea) {
    const DiskGeometry& g = d.geometry;
    if (g.offset != 0) return false;
    int bootPart = g.sector137 ? g.boottrk : 2 * g.boottrk;
    bool agrees = true;
    (void)forEachRequiredSector(d, label, bootArea, [&](const RequiredSector& r, const std::vector<std::uint8_t>&) {
        int stored = device.imageTrack(r.track);
        if (!device.holds(r.track, r.sector) || stored >= tracks) agrees = false;
        else if (!r.blank && r.boot) agrees = stored == (g.sector137 ? r.track : 2 * r.track);
        else if (!r.blank) agrees = stored == bootPart && r.sector == 0;
        return agrees ? Status::success() : Status::failure("");
    });
    return agrees;
}

// Without the classic layout: the image tracks up to the last one that holds a boot or
// directory sector, or all of them for the whole disk.
int deviceTracks(const Drive& d, const SectorDevice& device, bool wholeCapacity) {
    int tracks = d.geometry.tracks;
    if (wholeCapacity) return tracks;
    int last = 0;
    (void)forEachRequiredSector(d, "", {}, [&](const RequiredSector& r, const std::vector<std::uint8_t>&) {
        last = std::max(last, std::min(device.imageTrack(r.track), tracks - 1));
        return Status::success();
    });
    return last + 1;
}

// Every sector of the boot area and the directory has a place on the device.
bool directoryReachable(const Drive& d, const SectorDevice& device) {
    return forEachRequiredSector(d, "", {},
                                 [&](const RequiredSector& r, const std::vector<std::uint8_t>&) {
                                     return device.holds(r.track, r.sector)
                                                ? Status::success()
                                                : Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
                                 })
        .ok();
}

// The error of a boot file's stream, as the system's text.
Status readError(std::FILE* f) {
    if (!std::ferror(f)) return Status::success();
    return Status::failure(msg::kCannotOpenBoot).because(systemText(errno != 0 ? errno : EIO));
}

// Boot files one after the other, each starting on a sector boundary.
Status placeLinear(std::vector<std::FILE*>& files, std::vector<std::uint8_t>& area, int secLength) {
    std::size_t fill = 0;
    for (std::FILE* f : files) {
        std::size_t got = 0;
        errno = 0;
        while (fill + got < area.size()) {
            std::size_t n = std::fread(area.data() + fill + got, 1, area.size() - fill - got, f);
            if (n == 0) break;
            got += n;
        }
        if (Status s = readError(f); !s) return s;
        fill += (got + std::size_t(secLength) - 1) / std::size_t(secLength) * std::size_t(secLength);
    }
    return Status::success();
}

// Boot files sector by sector through the skew table, as the data area is laid out.
Status placeSkewed(std::vector<std::FILE*>& files, std::vector<std::uint8_t>& area, const Drive& d) {
    int logical = 0;
    std::size_t trackStart = 0;
    std::size_t secLength = std::size_t(d.geometry.secLength);
    for (std::FILE* f : files) {
        errno = 0;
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
        if (Status s = readError(f); !s) return s;
    }
    return Status::success();
}

bool isBlockDevice(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Bytes [start, start + length) of one file to the same place in another; what the first
// does not hold is left out.
Status copyRange(int in, int out, std::int64_t start, std::int64_t length) {
    std::vector<std::uint8_t> chunk(kCopyChunk);
    while (length > 0) {
        long n = long(::pread(in, chunk.data(), std::size_t(std::min<std::int64_t>(length, std::int64_t(chunk.size()))),
                              off_t(start)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(systemText(errno));
        if (n == 0) break;
        for (long done = 0; done < n;) {
            long w = long(::pwrite(out, chunk.data() + done, std::size_t(n - done), off_t(start + done)));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Status::failure(systemText(errno));
            if (w == 0) return Status::failure(systemText(ENOSPC));
            done += w;
        }
        start += n;
        length -= n;
    }
    return Status::success();
}

// What an existing file holds outside the new file system is kept: before track 0 of a
// format with an offset (a partition table, another file system) and after its last track
// (the other slices of a hard-disk image). The new image starts as a copy of both.
Status copyOutside(const std::string& from, const std::string& to, const DiskGeometry& g) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return Status::success();  // nothing there to keep
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return Status::success();
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return Status::failure(systemText(error));
    }
    std::int64_t end = g.offset + std::int64_t(g.tracks) * g.sectrk * (g.sector137 ? 137 : g.secLength);
    Status copied = copyRange(in, out, 0, std::min<std::int64_t>(g.offset, st.st_size));
    if (copied && st.st_size > end) copied = copyRange(in, out, end, st.st_size - end);
    ::close(in);
    if (::close(out) != 0 && copied) return Status::failure(systemText(errno));
    return copied;
}

// The files an existing image holds under the format; 0 when it does not mount under it.
int filesOnImage(const std::string& image, const std::string& format, const std::vector<std::string>& diskdefsPaths,
                 const ImageOpener& opener) {
    Drive drive;
    FileNode root;
    auto device = opener.open(image, AccessMode::ReadOnly);
    if (!device) return 0;
    drive.device = std::move(*device);
    int count = 0;
    if (mountDrive(drive, root, format, 0, diskdefsPaths)) {
        for (const std::string& listed : expandPatterns({"*"}, root))
            if (listed.size() > 2 && listed[0] >= '0' && listed[0] <= '9') ++count;
    }
    (void)discardDrive(drive);
    return count;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::int64_t wholeImageLength(const Drive& drive, const SectorDevice& device) {
    std::optional<int> classic = classicTracks(drive, true);
    int tracks = classic && deviceReadsClassic(drive, device, *classic, "unlabeled", {})
                     ? *classic
                     : deviceTracks(drive, device, true);
    const DiskGeometry& g = drive.geometry;
    return g.offset + std::int64_t(tracks) * g.sectrk * (g.sector137 ? 137 : g.secLength);
}

Status writeFileSystem(Drive& drive, SectorDevice& device, const std::string& label,
                       const std::vector<std::uint8_t>& bootArea, bool wholeCapacity) {
    std::optional<int> classic = classicTracks(drive, wholeCapacity);
    int tracks = classic && deviceReadsClassic(drive, device, *classic, label, bootArea)
                     ? *classic
                     : deviceTracks(drive, device, wholeCapacity);
    if (Status s = device.formatTracks(tracks); !s) return s;
    Status written = forEachRequiredSector(drive, label, bootArea,
                                           [&](const RequiredSector& r, const std::vector<std::uint8_t>& content) {
                                               return device.writeSectors(r.track, r.sector, 1, content);
                                           });
    // A new image that was reported as made must be on the disk.
    Status closed = device.close();
    if (!written) return written;
    return closed;
}

namespace {

Status makeFileSystemAt(const std::string& image, Drive& drive, const std::vector<std::string>& bootFiles,
                        const MkfsOptions& options, const ImageOpener& opener, AccessMode mode) {
    auto device = opener.open(image, mode);
    if (!device) return Status::failure(msg::kCannotMakeFs).because(device.text());
    if (Status s = (*device)->setLayout(DeviceLayout::of(drive.geometry)); !s) return s;
    // An image whose directory the device cannot reach would be reported as made and then
    // refuse every command; it is refused here with the text those commands would give.
    if (!directoryReachable(drive, **device)) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);

    std::vector<std::uint8_t> bootArea;
    try {
        bootArea.assign(std::size_t(drive.geometry.boottrk) * std::size_t(trackLength(drive)), kEmpty);
    } catch (const std::bad_alloc&) {
        return Status::failure(msg::kCannotAllocateBoot);
    }

    std::vector<std::unique_ptr<HostFile>> opened;
    std::vector<std::FILE*> files;
    for (std::size_t i = 0; i < bootFiles.size() && i < 4 && !bootFiles[i].empty(); ++i) {
        opened.push_back(std::make_unique<HostFile>(openRegularForReading(bootFiles[i])));
        if (!*opened.back())
            return Status::failure(msg::kCannotOpenBoot).because(systemText(opened.back()->openError()));
        files.push_back(opened.back()->get());
    }
    Status placed = options.skewBootImage ? placeSkewed(files, bootArea, drive)
                                          : placeLinear(files, bootArea, drive.geometry.secLength);
    if (!placed) return placed;
    opened.clear();

    if (Status s = writeFileSystem(drive, **device, "unlabeled", bootArea, options.wholeCapacity); !s)
        return Status::failure(msg::kCannotMakeFs).because(s.text());
    return Status::success();
}

}  // namespace

// A new image is built in a private file beside its target and renamed over it once whole,
// so a failure leaves the old file (or none) rather than a half-made disk. Two cases stay
// in place, under the rollback journal: --dir-only on an existing file, which by design
// keeps everything past the directory, and a block device, which cannot be renamed over.
// The caller holds the image's exclusive lock (its folder's while there is no image).
Status makeFileSystem(const std::string& image, const std::string& format, const std::vector<std::string>& bootFiles,
                      const MkfsOptions& options, const std::vector<std::string>& diskdefsPaths,
                      const ImageOpener& opener) {
    Drive drive;
    FileNode root;
    if (Status s = mountDrive(drive, root, format, 0, diskdefsPaths); !s) return s;
    const bool existed = exists(image);
    if (options.refuseImageWithFiles && existed && !isBlockDevice(image)) {
        int files = filesOnImage(image, format, diskdefsPaths, opener);
        if (files > 0)
            return Status::failure(image + " holds " + std::to_string(files) + (files == 1 ? " file" : " files") +
                                   "; use --force to replace it")
                .naming(image);
    }
    if (isBlockDevice(image)) return makeFileSystemAt(image, drive, bootFiles, options, opener, AccessMode::Create);
    if (!options.wholeCapacity && existed)
        return makeFileSystemAt(image, drive, bootFiles, options, opener, AccessMode::ReadWrite);
    auto replacement = Replacement::begin(image);
    if (!replacement) return Status::failure(msg::kCannotMakeFs).because(replacement.text());
    if (Status s = copyOutside(image, replacement->path(), drive.geometry); !s)
        return Status::failure(msg::kCannotMakeFs).because(s.text());
    if (Status s = makeFileSystemAt(replacement->path(), drive, bootFiles, options, opener, AccessMode::Create); !s)
        return s;
    // A file that appeared meanwhile was made by a program that keeps to no lock: it is not
    // replaced.
    Status committed = existed ? replacement->commit() : replacement->commitNew();
    if (!committed) return Status::failure(msg::kCannotMakeFs).because(committed.text());
    // A change the old image did not finish has nothing left to undo.
    if (RollbackJournal::present(image) && ::unlink(RollbackJournal::pathFor(image).c_str()) == 0)
        (void)syncFolderOf(image);
    return Status::success();
}

}  // namespace brindle
