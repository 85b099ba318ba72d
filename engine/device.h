// The image sector device: the only place that knows where a sector sits in the image
// file. It turns (logical track, physical sector) into a byte position and moves sectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "diskdefs.h"
#include "result.h"

namespace brindle {

enum class AccessMode { ReadOnly, ReadWrite };

class ImageDevice {
public:
    ImageDevice() = default;
    ImageDevice(const ImageDevice&) = delete;
    ImageDevice& operator=(const ImageDevice&) = delete;
    ~ImageDevice();

    bool opened = false;
    int secLength = 0;
    int tracks = 0;
    int sectrk = 0;
    std::int64_t offset = 0;
    bool sector137 = false;
    TrackOrder trackOrder = TrackOrder::Interleave80;
    int fd = -1;
    bool written = false;  // data went to the file since it was opened or last flushed

    // Byte position of the data of a sector, or none when the sector lies outside the
    // geometry (a sector number outside 0..sectrk-1 or an image track outside 0..tracks-1).
    std::optional<std::int64_t> sectorPosition(int logicalTrack, int sector) const;
    // Bytes a sector occupies in the file (secLength, or 137 for 137-byte slots).
    int slotLength() const { return sector137 ? 137 : secLength; }
    int imageTrack(int logicalTrack) const;
};

Status deviceOpen(ImageDevice& dev, const std::string& path, AccessMode mode, const char* options = nullptr);
void deviceSetGeometry(ImageDevice& dev, int secLength, int sectrk, int tracks, std::int64_t offset,
                       const std::string& format, bool sector137 = false,
                       TrackOrder order = TrackOrder::Interleave80);
// Writes what the host still buffers to the disk (a no-op when nothing was written).
Status deviceFlush(ImageDevice& dev);
Status deviceClose(ImageDevice& dev);

Status readSector(ImageDevice& dev, int logicalTrack, int sector, std::uint8_t* buffer);
Status writeSector(ImageDevice& dev, int logicalTrack, int sector, const std::uint8_t* buffer);

// A run of `count` sectors that lie one after the other in the file, from `position`
// (a value sectorPosition gave); only for the plain layout, where the run is one transfer.
Status readRun(ImageDevice& dev, std::int64_t position, int count, std::uint8_t* buffer);
Status writeRun(ImageDevice& dev, std::int64_t position, int count, const std::uint8_t* buffer);

// The host calls the device makes, replaceable so that tests can make the n-th read or
// write fail or come up short. The default passes straight to the host.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual long pread(int fd, void* buffer, std::size_t length, std::int64_t position);
    virtual long pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position);
    virtual int fsync(int fd);
};
// Installs `io` for every device (none: the host's calls again); returns the previous one.
DeviceIo* setDeviceIo(DeviceIo* io);
// The calls in force, for code that writes an image file without a device (a new image).
DeviceIo& deviceIo();

// The host's text for an error number.
std::string systemText(int error);

}  // namespace brindle
