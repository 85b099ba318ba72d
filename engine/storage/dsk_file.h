// Brindle's own reader of CPCEMU DSK and Extended DSK files. It reads the files of those
// kinds that LibDsk refuses although every sector is plainly there (an Extended DSK whose
// header declares more tracks than the file stores, a plain DSK whose track headers carry
// filler in the bytes that later variants read as the data rate), and it reads every DSK
// file that is only read: it reads the headers and then each sector as it is asked for,
// where LibDsk reads the whole file first. It never writes; LibDsk does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brindle/storage/device.h"

namespace brindle {

// Where each sector of a DSK file lies.
struct DskIndex {
    struct Sector {
        int id = 0;
        int length = 0;
        std::int64_t position = 0;  // of its data in the file
        int cylinder = 0;           // as its ID field records them
        int head = 0;
        bool deleted = false;  // ST2's control mark: written with a deleted-data mark
    };
    int cylinders = 0;  // stored, however many the header declares
    int heads = 1;
    struct Place {
        std::int64_t at = 0;     // of the track's header
        std::size_t length = 0;  // 0: not formatted
    };
    std::vector<Place> places;                // cylinder * heads + head
    std::vector<std::vector<Sector>> tracks;  // the same order, each once its header is read
    std::vector<bool> loaded;
    std::vector<bool> fm;  // the track's header names single density
    bool extended = false;
    bool libdskRefuses = false;  // a file LibDsk 1.5.9 will not read
    std::string kind = "dsk";    // "dsk" or "edsk"

    const std::vector<Sector>* track(int cylinder, int head) const;
    // Reads the header of stored track i, once.
    void load(std::size_t i, const std::function<bool(std::size_t, std::span<std::uint8_t>)>& read);
};

// The index of a DSK or Extended DSK file from its bytes; none when it is neither.
std::optional<DskIndex> indexDskFile(std::span<const std::uint8_t> bytes);
// The same from a file of that size, of which `read` fills the bytes at a position
// (false past the end or on a failure); only the headers are read.
// With `lazy`, the tracks' headers are left for DskIndex::load.
using HeaderReader = std::function<bool(std::size_t at, std::span<std::uint8_t> out)>;
std::optional<DskIndex> indexDskFile(std::size_t fileSize, const HeaderReader& read, bool lazy);

class DskFileDevice final : public SectorDevice {
public:
    // Takes the open file; sectors are read from it as they are asked for.
    DskFileDevice(DeviceIo& io, int fd, DskIndex index);
    ~DskFileDevice() override;
    DskFileDevice(const DskFileDevice&) = delete;
    DskFileDevice& operator=(const DskFileDevice&) = delete;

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

private:
    const std::vector<DskIndex::Sector>* loadedTrack(int track);
    const std::vector<DskIndex::Sector>* loadedPlace(int cylinder, int head);
    std::pair<int, int> placeOf(int track) const;
    const std::vector<std::int64_t>& trackPositions(int track);
    Status readAt(std::int64_t at, std::span<std::uint8_t> out);

    DeviceIo& io_;
    int fd_;
    DskIndex index_;
    std::vector<std::vector<std::int64_t>> positions_;  // per logical track: its sectors' data, by ID
    std::vector<bool> known_;                           // positions_ worked out for the track
    DeviceLayout layout_;
    bool laidOut_ = false;
    bool wholeCylinders_ = false;  // a logical track is both sides of a cylinder
    // The track last read whole, from windowAt_ in the file.
    std::vector<std::uint8_t> window_;
    std::int64_t windowAt_ = 0;
};

// A DSK or Extended DSK file as a DskFileDevice, for reading, or where LibDsk refuses it
// also for a session that would write (whose writes it refuses); none otherwise, and for
// any other file.
Result<std::unique_ptr<SectorDevice>> openDskFile(const std::string& path, AccessMode mode, DeviceIo& io);

}  // namespace brindle
