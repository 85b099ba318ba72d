#include "brindle/storage/device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "brindle/base/host_path.h"
#include "brindle/base/messages.h"
#include "container_file.h"
#include "dsk_file.h"
#include "libdsk_device.h"
#include "new_container.h"
#include "raw_device.h"

namespace brindle {

int DeviceIo::open(const char* path, int flags, int permissions) { return ::open(path, flags, permissions); }

long DeviceIo::pread(int fd, void* buffer, std::size_t length, std::int64_t position) {
    return long(::pread(fd, buffer, length, off_t(position)));
}

long DeviceIo::pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position) {
    return long(::pwrite(fd, buffer, length, off_t(position)));
}

int DeviceIo::fsync(int fd) { return ::fsync(fd); }

int DeviceIo::close(int fd) { return ::close(fd); }

Status DeviceIo::syncFolderOf(const std::string& path) { return brindle::syncFolderOf(path); }

DeviceIo& hostIo() {
    static DeviceIo io;
    return io;
}

namespace {

class UnflushedIo final : public DeviceIo {
public:
    int fsync(int) override { return 0; }
    Status syncFolderOf(const std::string&) override { return Status::success(); }
};

}  // namespace

DeviceIo& unflushedHostIo() {
    static UnflushedIo io;
    return io;
}

Result<std::unique_ptr<SectorDevice>> openImageFile(const std::string& path, AccessMode mode, DeviceIo& io,
                                                    const char* options) {
    // The containers our own readers take never reach LibDsk; the rest of the named types
    // go to it, and so does every new container.
    if (options != nullptr) {
        std::string driver = options;
        if (mode != AccessMode::Create && hasOwnReader(driver)) {
            if (mode == AccessMode::ReadOnly && (driver == "dsk" || driver == "edsk")) {
                auto own = openDskFile(path, mode, io);
                if (!own || *own) return own;
            }
            auto own = openOwnContainer(path, mode, io, driver);
            if (!own || *own) return own;
            return Status::failure("the file is not a " + driver + " container");
        }
        // A new Extended DSK file is ours where the definition names no LibDsk geometry.
        if (mode == AccessMode::Create && driver == "edsk") return newContainer(path, io, driver);
        auto opened = LibDskDevice::open(path, mode, io, options);
        if (!opened) return opened.status();
        return std::unique_ptr<SectorDevice>(std::move(*opened));
    }
    if (mode != AccessMode::Create) {
        // A DSK file that is only read goes to the reader that reads its tracks as needed.
        if (mode == AccessMode::ReadOnly) {
            auto own = openDskFile(path, mode, io);
            if (!own || *own) return own;
        }
        auto own = openOwnContainer(path, mode, io);
        if (!own || *own) return own;
        auto detected = LibDskDevice::openDetected(path, mode, io);
        if (!detected) return detected.status();
        if (*detected) return std::unique_ptr<SectorDevice>(std::move(*detected));
    }
    auto device = std::make_unique<RawImageDevice>(path, mode, io);
    if (Status s = device->open(); !s) return s;
    return std::unique_ptr<SectorDevice>(std::move(device));
}

Result<std::string> containerType(const std::string& path) {
    // The DSK files of our own reader, LibDsk's or not, are told apart by their header.
    auto own = openDskFile(path, AccessMode::ReadOnly, hostIo());
    if (!own) return own.status();
    if (*own) {
        (void)(*own)->close();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char start[8] = {};
        long n = fd >= 0 ? long(::pread(fd, start, sizeof start, 0)) : -1;
        if (fd >= 0) ::close(fd);
        return std::string(n == 8 && std::memcmp(start, "EXTENDED", 8) == 0 ? "edsk" : "dsk");
    }
    auto driver = detectContainer(path);
    if (!driver) return driver.status();
    return driver->empty() ? std::string("raw") : *driver;
}

const ImageOpener& hostOpener() {
    static const ImageOpener opener;
    return opener;
}

}  // namespace brindle
