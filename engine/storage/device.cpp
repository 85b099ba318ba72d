#include "brindle/storage/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Whether the file is a regular one whose first bytes, read with the host's own calls (so
// that a raw image sees only the reads of its own backend), name a container of our own
// readers or of LibDsk's. Only a regular file can be a container.
bool mayBeContainer(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is left to the readers, whose open says why.
    if (fd < 0) return true;
    std::uint8_t start[1024];
    std::size_t held = 0;
    while (held < sizeof start) {
        long n = long(::pread(fd, start + held, sizeof start - held, off_t(held)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += std::size_t(n);
    }
    ::close(fd);
    const std::span<const std::uint8_t> bytes(start, held);
    return !ownContainerKind(bytes).empty() || namesLibDskContainer(bytes);
}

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
    // A file whose first bytes name no container is a raw image: it is not asked of each
    // reader in turn, each of which would open and read it again.
    if (mode != AccessMode::Create && mayBeContainer(path)) {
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
