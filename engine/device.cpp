#include "device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "messages.h"

namespace brindle {

namespace {

DeviceIo hostIo;
DeviceIo* currentIo = &hostIo;

// Reads what the file holds at the position; the part past its end reads as zeros.
Status readFully(int fd, std::int64_t position, std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        long n = currentIo->pread(fd, buffer + done, length - done, position + std::int64_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(systemText(errno));
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    std::memset(buffer + done, 0, length - done);
    return Status::success();
}

Status writeFully(int fd, std::int64_t position, const std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        long n = currentIo->pwrite(fd, buffer + done, length - done, position + std::int64_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::failure(systemText(errno));
        }
        // A write that takes nothing would loop for ever; the disk is full.
        if (n == 0) return Status::failure(systemText(ENOSPC));
        done += std::size_t(n);
    }
    return Status::success();
}

}  // namespace

std::string systemText(int error) { return std::strerror(error); }

long DeviceIo::pread(int fd, void* buffer, std::size_t length, std::int64_t position) {
    return long(::pread(fd, buffer, length, off_t(position)));
}

long DeviceIo::pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position) {
    return long(::pwrite(fd, buffer, length, off_t(position)));
}

int DeviceIo::fsync(int fd) { return ::fsync(fd); }

DeviceIo& deviceIo() { return *currentIo; }

DeviceIo* setDeviceIo(DeviceIo* io) {
    DeviceIo* previous = currentIo == &hostIo ? nullptr : currentIo;
    currentIo = io ? io : &hostIo;
    return previous;
}

ImageDevice::~ImageDevice() {
    if (opened) (void)deviceClose(*this);
}

int ImageDevice::imageTrack(int logicalTrack) const {
    if (trackOrder == TrackOrder::Linear) return logicalTrack;
    // Doubled in 64 bits: a track too far out for an int saturates, and lies outside any geometry.
    std::int64_t t = logicalTrack;
    std::int64_t track = t < 80 ? t * 2 : (t - 80) * 2 + 1;
    return int(std::clamp<std::int64_t>(track, INT_MIN, INT_MAX));
}

std::optional<std::int64_t> ImageDevice::sectorPosition(int logicalTrack, int sector) const {
    if (logicalTrack < 0 || sector < 0 || sector >= sectrk) return std::nullopt;
    int track = imageTrack(logicalTrack);
    if (track >= tracks) return std::nullopt;
    std::int64_t slot = std::int64_t(sector) + std::int64_t(track) * sectrk;
    if (sector137) return slot * 137 + offset + 3;
    return slot * secLength + offset;
}

Status deviceOpen(ImageDevice& dev, const std::string& path, AccessMode mode, const char* options) {
    if (dev.opened) (void)deviceClose(dev);
    if (options != nullptr) return Status::failure(msg::kNoOptions);
    int flags = (mode == AccessMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        dev.opened = false;
        return Status::failure(systemText(errno));
    }
    dev.fd = fd;
    dev.opened = true;
    dev.written = false;
    return Status::success();
}

void deviceSetGeometry(ImageDevice& dev, int secLength, int sectrk, int tracks, std::int64_t offset,
                       const std::string& /*format*/, bool sector137, TrackOrder order) {
    dev.secLength = secLength;
    dev.sectrk = sectrk;
    dev.tracks = tracks;
    dev.offset = offset;
    dev.sector137 = sector137;
    dev.trackOrder = order;
}

Status deviceFlush(ImageDevice& dev) {
    if (!dev.opened || !dev.written) return Status::success();
    if (currentIo->fsync(dev.fd) != 0) return Status::failure(systemText(errno));
    dev.written = false;
    return Status::success();
}

Status deviceClose(ImageDevice& dev) {
    if (!dev.opened) return Status::success();
    // What a command reports as written must be on the disk: flush before closing.
    Status flushed = deviceFlush(dev);
    int result = ::close(dev.fd);
    int closeError = errno;
    dev.opened = false;
    dev.fd = -1;
    if (!flushed) return flushed;
    if (result != 0) return Status::failure(systemText(closeError));
    return Status::success();
}

Status readSector(ImageDevice& dev, int logicalTrack, int sector, std::uint8_t* buffer) {
    auto position = dev.sectorPosition(logicalTrack, sector);
    if (!position) return Status::failure(msg::kOutsideGeometry);
    return readFully(dev.fd, *position, buffer, std::size_t(dev.secLength));
}

Status writeSector(ImageDevice& dev, int logicalTrack, int sector, const std::uint8_t* buffer) {
    auto position = dev.sectorPosition(logicalTrack, sector);
    if (!position) return Status::failure(msg::kOutsideGeometry);
    dev.written = true;
    if (!dev.sector137) return writeFully(dev.fd, *position, buffer, std::size_t(dev.secLength));
    // The slot is 3 filler bytes, the 128 data bytes and 6 filler bytes, written in order.
    static const std::uint8_t filler[6] = {0xE5, 0xE5, 0xE5, 0xE5, 0xE5, 0xE5};
    std::int64_t slot = *position - 3;
    if (Status s = writeFully(dev.fd, slot, filler, 3); !s) return s;
    if (Status s = writeFully(dev.fd, slot + 3, buffer, 128); !s) return s;
    return writeFully(dev.fd, slot + 131, filler, 6);
}

Status readRun(ImageDevice& dev, std::int64_t position, int count, std::uint8_t* buffer) {
    return readFully(dev.fd, position, buffer, std::size_t(count) * std::size_t(dev.secLength));
}

Status writeRun(ImageDevice& dev, std::int64_t position, int count, const std::uint8_t* buffer) {
    dev.written = true;
    return writeFully(dev.fd, position, buffer, std::size_t(count) * std::size_t(dev.secLength));
}

}  // namespace brindle
