// The container backend for the long tail of types (ApriDisk, QRST, YAZE, LibDsk's block
// store, SAP, the raw drivers) and the writer of every new container: sectors through
// LibDsk, by cylinder, head and the sector ID the container records. A logical track is a
// (cylinder, head) by the container's sidedness, or both sides of a cylinder where the
// definition says so; the position on the track picks the
// sector ID from the track's own headers, sorted by ID. ImageDisk, TeleDisk, CopyQM and
// DSK files are read by our own readers (container_file.h) and never reach it.
//
// A file reaches LibDsk only after our own check of its header for the driver, and LibDsk
// only ever opens a private copy of it: a sealed file in memory, which cannot be written
// or grown, for a session that only reads; beside the image for one that may write. Close writes the copy out through
// LibDsk, syncs it and renames it over the image (over a link's target, keeping owner,
// group and mode); on any failure the image stays byte-identical and the copy is removed.
// Drivers that Brindle does not write refuse before anything is changed.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "brindle/storage/device.h"

struct dsk_driver;

namespace brindle {

class LibDskDevice final : public SectorDevice {
public:
    // An existing container, read with `driver` (empty: the one LibDsk detects), or, for
    // Create, a new container of type `driver` that is made at the first write.
    static Result<std::unique_ptr<LibDskDevice>> open(const std::string& path, AccessMode mode, DeviceIo& io,
                                                      const std::string& driver);
    // The file opened with the driver LibDsk detects; none when that is raw (not a
    // container) or the file is not a regular one; a failure for a container that LibDsk
    // claims and cannot read.
    static Result<std::unique_ptr<LibDskDevice>> openDetected(const std::string& path, AccessMode mode, DeviceIo& io);
    ~LibDskDevice() override;
    LibDskDevice(const LibDskDevice&) = delete;
    LibDskDevice& operator=(const LibDskDevice&) = delete;

    Status setLayout(const DeviceLayout& layout) override;
    const DeviceLayout& layout() const override { return layout_; }
    bool holds(int track, int sector) const override;
    int imageTrack(int logicalTrack) const override { return logicalTrack; }
    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override;
    Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override;
    Status formatTracks(int imageTracks) override;
    Status sync() override { return Status::success(); }
    Status close() override;
    Status writeHeldTrack(int track, const HeldTrack& held) override;

    // The LibDsk driver that holds the image ("edsk", "imd", ...).
    const std::string& driver() const { return driver_; }

    struct Geometry;  // LibDsk's geometry of the container

private:
    LibDskDevice(std::string path, AccessMode mode, DeviceIo& io, std::string driver);
    // `headerChecked`: the file's header has passed our check for the driver already.
    static Result<std::unique_ptr<LibDskDevice>> openDriver(const std::string& path, AccessMode mode, DeviceIo& io,
                                                            const std::string& driver, bool headerChecked);
    Status layoutOfContainer();
    Status layoutOfNewContainer();
    Status layoutOfCylinders();
    Status cylinderIds(int track, std::vector<int>& known);
    Status formatCylinders();
    void probeRecordedTracks();
    Status trackIds(int track, const std::vector<int>*& ids);
    Status sectorAt(int track, int sector, int& cylinder, int& head, int& id);
    template <typename Move>
    Status eachSector(int track, int sector, int count, const char* what, Move move);
    Status startWriting();
    Status openCopy();
    Status probeGeometry();
    Status replaceImage();
    void discard();

    // Cylinder, head, sector ID (-1 for a track's headers), sector length, recording mode
    // and data rate of one question to LibDsk.
    using Question = std::tuple<int, int, int, std::size_t, int, int>;
    struct Answer {
        int error = 0;                    // LibDsk's
        std::vector<std::uint8_t> bytes;  // a sector's
        std::vector<int> ids;             // a track's sector IDs of the asked length
    };
    const Answer* remembered(const Question& q) const;
    void remember(const Question& q, Answer answer);

    std::string path_;
    AccessMode mode_;
    DeviceIo& io_;
    std::string driver_;
    dsk_driver* dsk_ = nullptr;
    // A session that only reads asks LibDsk once for each sector and track (its sealed copy
    // never changes): a search weighs many layouts over the same places, and some drivers
    // make two system calls for every sector they read.
    std::map<Question, Answer> answers_;
    std::size_t answeredBytes_ = 0;
    std::unique_ptr<Geometry> geometry_;
    DeviceLayout layout_;
    bool laidOut_ = false;
    bool recordsIds_ = true;               // the driver keeps sector headers (dsk_ptrackids)
    std::map<int, std::vector<int>> ids_;  // per logical track, sorted; none until read
    std::string target_;                   // the file a write replaces (a link's target)
    std::string copyPath_;                 // the private copy that LibDsk opened
    int sealed_ = -1;                      // a session that only reads: the sealed copy in memory
    bool changed_ = false;                 // written since it was opened
    bool closed_ = false;
};

// Whether the file is a container: LibDsk's detection names a driver other than raw.
// The name of that driver, empty for any other file, or a failure for a container that
// LibDsk claims and cannot read.
Result<std::string> detectContainer(const std::string& path);

// Whether a file's first bytes (up to 1024 of them) name a container LibDsk reads.
bool namesLibDskContainer(std::span<const std::uint8_t> start);

}  // namespace brindle
