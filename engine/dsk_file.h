// Brindle's own reader of CPCEMU DSK and Extended DSK files, for the files of those kinds
// that LibDsk refuses although every sector is plainly there: an Extended DSK whose header
// declares more tracks than the file stores, a plain DSK whose track headers carry filler
// in the bytes that later variants read as the data rate. It reads; it never writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device.h"

namespace brindle {

// Where each sector of a DSK file lies.
struct DskIndex {
    struct Sector {
        int id = 0;
        int length = 0;
        std::int64_t position = 0;  // of its data in the file
    };
    int cylinders = 0;  // stored, however many the header declares
    int heads = 1;
    std::vector<std::vector<Sector>> tracks;  // cylinder * heads + head
    bool libdskRefuses = false;               // a file LibDsk 1.5.9 will not read
    std::string kind = "dsk";                 // "dsk" or "edsk"

    const std::vector<Sector>* track(int cylinder, int head) const;
};

// The index of a DSK or Extended DSK file from its bytes; none when it is neither.
std::optional<DskIndex> indexDskFile(std::span<const std::uint8_t> bytes);

class DskFileDevice final : public SectorDevice {
public:
    DskFileDevice(std::vector<std::uint8_t> bytes, DskIndex index);

    Status setLayout(const DeviceLayout& layout) override;
    const DeviceLayout& layout() const override { return layout_; }
    bool holds(int track, int sector) const override;
    int imageTrack(int logicalTrack) const override { return logicalTrack; }
    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override;
    Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override;
    Status formatTracks(int imageTracks) override;
    Status sync() override { return Status::success(); }
    Status close() override { return Status::success(); }

private:
    std::vector<std::uint8_t> bytes_;
    DskIndex index_;
    DeviceLayout layout_;
    bool laidOut_ = false;
};

// The file as a DskFileDevice when it is a DSK file that LibDsk refuses; none otherwise.
Result<std::unique_ptr<SectorDevice>> openRefusedDskFile(const std::string& path, DeviceIo& io, bool& taken);

}  // namespace brindle
