// Layer storage. Contract: a device moves whole sectors by logical track and sector and
// nothing else computes where one lives; every read and write reports its failure as a
// value and changes nothing it did not report; a read-only device never writes its file;
// any bytes a file holds, however hostile, give a failure, never a crash, a hang or growth;
// a raw image changed in place is changed under a rollback journal, so that a killed
// command leaves it as before or as after. Uses base and defs only.
//
// The sector device: the one place that knows where a sector lives. The engine moves
// runs of sectors by logical track and physical sector; a backend maps them onto its
// storage. The raw image file is the first backend.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brindle/base/result.h"
#include "brindle/base/system_text.h"
#include "brindle/defs/diskdefs.h"

namespace brindle {

enum class AccessMode {
    ReadOnly,
    ReadWrite,
    Create  // a new image: the file is made at the first write, so a refusal before it touches nothing
};

// The layout of the image that a definition gives.
struct DeviceLayout {
    int secLength = 0;
    int sectrk = 0;
    int tracks = 0;
    std::int64_t offset = 0;  // where track 0 starts in the file
    bool sector137 = false;   // each 128-byte sector sits in a 137-byte slot
    TrackOrder trackOrder = TrackOrder::Interleave80;
    // For containers: the tracks before the file system, which may have a layout of their
    // own; the first sector ID of a new container's tracks; LibDsk's named geometry.
    int reservedTracks = 0;
    int secbase = 1;
    std::string libdskFormat = {};
    // Sides of the medium (0: not given; a new container then has one up to 85 tracks,
    // else two) and how the logical tracks lie on them.
    int heads = 0;
    SideOrder sideOrder = SideOrder::Alternate;

    static DeviceLayout of(const DiskGeometry& g) {
        std::int64_t boot = g.bootSectors();
        int reserved = g.sectrk > 0 && boot > 0 ? int((boot + g.sectrk - 1) / g.sectrk) : 0;
        return {g.secLength,  g.sectrk, g.tracks,  g.offset,       g.sector137,
                g.trackOrder, reserved, g.secbase, g.libdskFormat, std::max(g.heads, 0),
                g.sideOrder};
    }
};

// How long the storage is against how long its layout needs it to be.
struct StorageLength {
    std::int64_t held = 0;
    std::int64_t needed = 0;
};

// A reserved track recorded in a layout of its own (a single-density track 0 on a
// double-density disc): its recording and every sector as the track holds it.
struct HeldTrack {
    bool fm = false;
    int secLength = 0;
    struct Sector {
        int cylinder = 0;  // as its ID field records them
        int head = 0;
        int id = 0;
        std::vector<std::uint8_t> data;
    };
    std::vector<Sector> sectors;
};

class SectorDevice {
public:
    virtual ~SectorDevice() = default;

    // The logical track as it is held, where it is a reserved track whose sectors are not
    // those of the layout; none otherwise, and for backends that keep no such tracks.
    virtual Result<std::optional<HeldTrack>> heldTrack(int track) {
        (void)track;
        return std::optional<HeldTrack>();
    }
    // A new image: the logical track recorded as `held` says, for a copy that keeps it.
    virtual Status writeHeldTrack(int track, const HeldTrack& held) {
        return Status::failure("track " + std::to_string(track) + " holds " + std::to_string(held.sectors.size()) +
                               " x " + std::to_string(held.secLength) +
                               "-byte sectors, which an image of this type keeps in the definition's layout only");
    }

    // Where the backend knows both: the bytes its storage holds and the bytes the layout
    // needs. A raw image file shorter than its format reads as an error past its end.
    virtual std::optional<StorageLength> storageLength() const { return std::nullopt; }

    // Takes the layout a definition gives; fails when the storage cannot hold it.
    virtual Status setLayout(const DeviceLayout& layout) = 0;
    virtual const DeviceLayout& layout() const = 0;
    // Whether a sector lies inside the layout.
    virtual bool holds(int track, int sector) const = 0;
    // The place of a logical track among the tracks the storage keeps, counted from 0.
    virtual int imageTrack(int logicalTrack) const = 0;

    // `count` sectors from (track, sector) on; a run goes on with sector 0 of the next
    // track. The buffer holds count × secLength bytes.
    virtual Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) = 0;
    virtual Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) = 0;
    // Sectors that hold nothing a file on the disk needs (blocks no listed file owns): a
    // backend that keeps old bytes to undo a change need not keep these.
    virtual Status writeFreshSectors(int track, int sector, int count, std::span<const std::uint8_t> data) {
        return writeSectors(track, sector, count, data);
    }
    // A new image: every sector of the first `imageTracks` tracks holds 0xE5.
    virtual Status formatTracks(int imageTracks) = 0;

    // What was written is on the disk.
    virtual Status sync() = 0;
    // The sectors a change is about to write over: a backend that keeps old bytes to undo a
    // change keeps theirs now, all before one sync, rather than one sync per write.
    virtual Status keepSectors(int track, int sector, int count) {
        (void)track, (void)sector, (void)count;
        return Status::success();
    }
    // Whether the backend makes every change whole or not at all by itself (the raw file's
    // journal): then no sync is needed to order the writes of one change.
    virtual bool changesAreAtomic() const { return false; }
    // What was written so far is on the disk and stays, whatever later writes are undone by
    // rollback (the raw file ends its journal here).
    virtual Status commit() { return sync(); }
    // Syncs and lets go of the storage; later calls fail. What was written stays. A device
    // destroyed without close keeps nothing of what it was given since its last commit.
    virtual Status close() = 0;
    // Undoes what was written in place since the device was opened, where the backend can
    // (the raw file's rollback journal); a backend that changes a copy has nothing to undo.
    virtual Status rollback() { return Status::success(); }
};

// The host calls a raw image file makes, given to each device when it is opened, so that
// tests can make the n-th read or write fail or come up short. The default passes
// straight to the host.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual int open(const char* path, int flags, int permissions);
    virtual long pread(int fd, void* buffer, std::size_t length, std::int64_t position);
    virtual long pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position);
    virtual int fsync(int fd);
    virtual int close(int fd);
    // fsync of the folder that holds `path`, after a file in it was renamed into place.
    virtual Status syncFolderOf(const std::string& path);
};

// The host's own calls.
DeviceIo& hostIo();
// The host's calls with every fsync left out: what writes a file that can be made again
// from what it was made of (a converted copy), which then reaches the disk when the
// system writes it out, as cp leaves a file.
DeviceIo& unflushedHostIo();

// The image file at `path` as a device, with no layout until setLayout. `options` names
// the LibDsk driver to use; without it a file that LibDsk takes for a container is read
// through LibDsk, any other through the raw backend, and a new image is a raw file.
Result<std::unique_ptr<SectorDevice>> openImageFile(const std::string& path, AccessMode mode, DeviceIo& io = hostIo(),
                                                    const char* options = nullptr);

// Opens images for the operations; tests give one whose devices fail on purpose.
class ImageOpener {
public:
    ImageOpener() = default;
    // Opens every image with the named LibDsk driver instead of the one its contents name.
    explicit ImageOpener(std::string container) : container_(std::move(container)) {}
    // As above, every device making its host calls through `io`, which must outlive them.
    ImageOpener(std::string container, DeviceIo& io) : container_(std::move(container)), io_(&io) {}
    virtual ~ImageOpener() = default;
    virtual Result<std::unique_ptr<SectorDevice>> open(const std::string& path, AccessMode mode) const {
        return openImageFile(path, mode, *io_, container_.empty() ? nullptr : container_.c_str());
    }
    const std::string& container() const { return container_; }

private:
    std::string container_;
    DeviceIo* io_ = &hostIo();
};

// The opener of the host's image files.
const ImageOpener& hostOpener();

// What holds the image in the file: "raw", or the LibDsk driver of a container ("dsk",
// "edsk", "imd", ...); a failure for a container that cannot be read.
Result<std::string> containerType(const std::string& path);

// A LibDsk driver that Brindle knows of.
struct ContainerDriver {
    std::string name;
    std::string description;
    bool writable;  // Brindle writes it (through a copy renamed over the image)
};

// Every driver of the LibDsk that is linked in, in its own order.
std::vector<ContainerDriver> containerDrivers();

}  // namespace brindle
