// Brindle's own readers of the floppy containers people keep (ImageDisk, TeleDisk,
// CopyQM, and DSK or Extended DSK for a session that may write) and the device that serves
// their sectors by cylinder, head and the ID the track really holds.
//
// Each reader checks every count, size and offset against the bytes it has before it
// allocates or reads, so that any file, however hostile, ends as a container or as a
// refusal: never a crash, a hang or memory that grows with a number the file claims. What
// they make is one model, ContainerImage: the tracks as the file records them, each with
// its sector headers and where each sector's data is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "brindle/storage/device.h"

namespace brindle {

// The largest container file that is read: far above any floppy disc's, far below memory.
constexpr std::size_t kMostContainerBytes = std::size_t(128) << 20;
// The most tracks a container may hold: 256 cylinders of 2 heads.
constexpr std::size_t kMostTracks = 512;
// The most sector data a container may describe, however it compresses it.
constexpr std::size_t kMostContainerData = std::size_t(128) << 20;

struct ContainerSector {
    int cylinder = 0;  // as its ID field records them, which need not be the track's own
    int head = 0;
    int id = 0;
    int length = 0;
    // InFile: the data is where the file holds it, read when it is asked for.
    enum class Data : std::uint8_t { Missing, Fill, Stored, InFile };
    Data data = Data::Missing;
    std::uint8_t fill = 0;  // every byte, for Data::Fill
    std::size_t at = 0;     // in ContainerImage::store (Stored) or the file (InFile)
    bool deleted = false;   // written with a deleted-data mark
    bool dataError = false;
};

struct ContainerTrack {
    int cylinder = 0;  // the physical place of the track
    int head = 0;
    bool fm = false;  // single density
    int rate = 0;     // data rate in kbit/s, 0 where the file does not say
    std::vector<ContainerSector> sectors;
    // An ImageDisk track read in place: where its header and its end lie in the file, and
    // whether its records past the first piece read are still taken to be stored data.
    std::size_t fileAt = 0;
    std::size_t fileEnd = 0;
    bool assumed = false;
};

struct ContainerImage {
    std::string kind;  // the LibDsk driver of the kind: "imd", "tele", "copyqm", "dsk" or "edsk"
    std::string comment;
    std::vector<std::uint8_t> store;     // the sectors' data
    std::vector<ContainerTrack> tracks;  // as the file holds them
    int cylinders = 0;                   // one past the highest cylinder held
    int heads = 0;                       // 1 or 2

    // The track at a physical place, or none.
    const ContainerTrack* track(int cylinder, int head) const;
    ContainerTrack* track(int cylinder, int head);
    // Works out cylinders, heads and the index of the places; fails for a track held twice.
    Status index();

private:
    std::vector<int> places_;  // cylinder * 2 + head: the track's index, or -1
};

// The readers. Each takes the whole file and refuses, with the reason, any file that is
// not a sound container of its kind.
Result<ContainerImage> readImdFile(std::span<const std::uint8_t> bytes);
Result<ContainerImage> readTd0File(std::span<const std::uint8_t> bytes);
Result<ContainerImage> readCqmFile(std::span<const std::uint8_t> bytes);
Result<ContainerImage> readDskFile(std::span<const std::uint8_t> bytes);

// The kind of container a file's first bytes name ("imd", "tele", "copyqm", "dsk", "edsk"),
// empty for any other file.
std::string ownContainerKind(std::span<const std::uint8_t> start);
// Whether our own readers take containers of LibDsk's driver `kind`.
bool hasOwnReader(const std::string& kind);
// The reader of that kind; given the bytes to keep, the kinds that store sectors as they
// are keep them as the store rather than a copy.
Result<ContainerImage> readContainer(const std::string& kind, std::span<const std::uint8_t> bytes);
Result<ContainerImage> readContainer(const std::string& kind, std::vector<std::uint8_t>&& bytes);
// The ImageDisk model with its sectors' offsets into the file, and no store yet.
Result<ContainerImage> indexImdFile(std::span<const std::uint8_t> bytes);
// The same from a file of `size` bytes that `read` fills a piece of at a time (false on a
// failure): only the headers are kept, every stored sector stays InFile. The headers alone
// are read where they lead, track after track, exactly to the end of the file, each track's
// later records taken to be stored data (the track `assumed`); otherwise the whole file is
// walked (walkImdStream).
using ContainerReader = std::function<bool(std::size_t at, std::span<std::uint8_t> out)>;
Result<ContainerImage> indexImdStream(std::size_t size, const ContainerReader& read);
Result<ContainerImage> walkImdStream(std::size_t size, const ContainerReader& read);
// An assumed track read again whole from `bytes`, the file from its header to its end:
// its sectors take their records from it; fails where the track is not as assumed.
Status confirmImdTrack(ContainerTrack& track, std::span<const std::uint8_t> bytes);
// The tracks from index `from` on take their records from a walk of the whole file; fails
// where the walk found other tracks.
Status confirmImdTracks(std::vector<ContainerTrack>& tracks, std::size_t from, const ContainerImage& walked);

// The LibDsk driver that writes a kind, empty where Brindle does not write it.
std::string writerOf(const std::string& kind);

// A container's sectors as a device. Logical track t is a physical track in the
// definition's side order (alternate: cylinder t / heads, head t % heads; out and out: side
// 0's cylinders, then side 1's; out and back: side 1's from the last cylinder back), or a
// whole cylinder (side 0's sectors, then side 1's) where the definition says so or its
// tracks are as long as both sides of one; the
// position on the track picks, in ID order, among the sectors of the definition's length,
// whatever cylinder and head their ID fields carry. Writes change the model; at
// close, a changed container is written whole (an Extended DSK by our own writer, any other
// through LibDsk) to a private file beside the image, synced, and renamed over it.
class ContainerFileDevice final : public SectorDevice {
public:
    // `fd`, when given, is the open file that InFile sectors are read from; the device
    // closes it.
    ContainerFileDevice(std::string path, AccessMode mode, DeviceIo& io, ContainerImage image, int fd = -1);
    ~ContainerFileDevice() override;
    ContainerFileDevice(const ContainerFileDevice&) = delete;
    ContainerFileDevice& operator=(const ContainerFileDevice&) = delete;

    Status setLayout(const DeviceLayout& layout) override;
    const DeviceLayout& layout() const override { return layout_; }
    bool holds(int track, int sector) const override;
    int imageTrack(int logicalTrack) const override { return logicalTrack; }
    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override;
    Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override;
    Status formatTracks(int imageTracks) override;
    Status sync() override { return Status::success(); }
    Status close() override;
    Result<std::optional<HeldTrack>> heldTrack(int track) override;
    Status writeHeldTrack(int track, const HeldTrack& held) override;

    const ContainerImage& image() const { return image_; }

private:
    Result<ContainerSector*> sectorAt(int track, int sector);
    Status readFromFile(const ContainerSector& s, std::uint8_t* out);
    Status fillWindow(std::size_t at, std::size_t length, std::size_t size);
    Status settleThrough(std::size_t fileAt);
    Status settleTrack(int logicalTrack);
    Status walkAgain();
    Status keepInMemory();
    ContainerTrack* physicalTrack(int logicalTrack);
    std::vector<ContainerSector*> logicalSectors(int logicalTrack);
    const std::vector<ContainerSector*>& sectorsOf(int logicalTrack);

    std::string path_;
    AccessMode mode_;
    DeviceIo& io_;
    ContainerImage image_;
    int fd_;
    DeviceLayout layout_;
    bool laidOut_ = false;
    bool changed_ = false;
    bool closed_ = false;
    bool wholeCylinders_ = false;  // a logical track is both sides of a cylinder
    // Per logical track, its sectors in the order of their positions, once asked for.
    std::vector<std::vector<ContainerSector*>> sectors_;
    std::vector<bool> sectorsKnown_;
    // The piece of the file that InFile sectors were last read from, at windowAt_.
    static constexpr std::size_t kReadWindow = std::size_t(1) << 16;
    std::vector<std::uint8_t> window_;
    std::size_t windowAt_ = 0;
    // The tracks before this index, in file order, are confirmed (none is assumed).
    std::size_t settled_ = 0;
};

// The file at `path` through our own readers: a device when its first bytes name a kind
// they read (`kind`, when given, must be that kind), none for any other file, a failure for
// a file of such a kind that is not sound.
Result<std::unique_ptr<SectorDevice>> openOwnContainer(const std::string& path, AccessMode mode, DeviceIo& io,
                                                       const std::string& kind = {});

// Writes a model out as a new container of LibDsk's `driver` at `path`.
Status writeContainerFile(const ContainerImage& image, const std::string& path, const std::string& driver);
// Writes a model out as an Extended DSK file at `path` with Brindle's own writer: the
// bytes LibDsk's writer makes of it, but for the creator's name in the disc header.
Status writeEdskFile(const ContainerImage& image, const std::string& path);
// Whether an Extended DSK file can hold the model: the reason when it can not.
Status edskFits(const ContainerImage& image);

}  // namespace brindle
