/*
 * Wraps the POSIX file calls in DeviceIo and picks the device that serves an image file.
 * openImageFile tries the DSK reader, then LibDsk, then the raw device, handing each the caller's
 * DeviceIo. A failure on the way is returned at once; the next kind is not tried.
 */
#include "device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "messages.h"
#include "dsk_file.h"
#include "libdsk_device.h"
#include "raw_device.h"

namespace brindle {

// The copy into a string matters: a later strerror call may overwrite the buffer.
std::string systemText(int error) { return std::strerror(error); }

int DeviceIo::open(const char* path, int flags, int permissions) { return ::open(path, flags, permissions); }

long DeviceIo::pread(int fd, void* buffer, std::size_t length, std::int64_t position) {
    // May return fewer bytes than asked, or -1 with errno set; the descriptor's own file offset
    // stays put.
    return long(::pread(fd, buffer, length, off_t(position)));
}

long DeviceIo::pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position) {
    return long(::pwrite(fd, buffer, length, off_t(position)));
}

int DeviceIo::fsync(int fd) { return ::fsync(fd); }

int DeviceIo::close(int fd) { return ::close(fd); }

DeviceIo& hostIo() {
    static DeviceIo io;
    return io;
}

Result<std::unique_ptr<SectorDevice>> openImageFile(const std::string& path, AccessMode mode, DeviceIo& io,
                                                     const char* options) {
    // A container goes to LibDsk: the driver given, else the one its contents name.
    std::string container = options != nullptr ? options : "";
    // A new image has no contents to examine, so Create without options goes straight to the raw
    // device.
    if (options == nullptr && mode != AccessMode::Create) {
        // A DSK file that LibDsk would refuse or misread goes to the reader of our own.
        bool taken = false;
        if (auto own = openRefusedDskFile(path, io, taken); !own || taken) return own;
        auto detected = detectContainer(path);
        if (!detected) return detected.status();
        container = *detected;
    }
    // Non-null options select LibDsk even when the string is empty.
    if (options != nullptr || !container.empty()) {
        auto opened = LibDskDevice::open(path, mode, io, container);
        if (!opened) return opened.status();
        return std::unique_ptr<SectorDevice>(std::move(*opened));
    }
    auto device = std::make_unique<RawImageDevice>(path, mode, io);
    if (Status s = device->open(); !s) return s;
    return std::unique_ptr<SectorDevice>(std::move(device));
}

const ImageOpener& hostOpener() {
    static const ImageOpener opener;
    return opener;
}

}  // namespace brindle
