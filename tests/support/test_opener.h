// Image devices whose host calls a test chooses: the operations open images through a
// TestOpener, and a test installs a failing DeviceIo in it for as long as it needs.
#pragma once

#include "brindle/storage/device.h"

namespace brindle::test {

class TestOpener : public ImageOpener {
public:
    Result<std::unique_ptr<SectorDevice>> open(const std::string& path, AccessMode mode) const override {
        return openImageFile(path, mode, *io);
    }

    mutable DeviceIo* io = &hostIo();
};

// Installs host calls in an opener for the life of the object.
class InstalledIo {
public:
    InstalledIo(const TestOpener& opener, DeviceIo& io) : opener_(opener), previous_(opener.io) { opener.io = &io; }
    ~InstalledIo() { opener_.io = previous_; }
    InstalledIo(const InstalledIo&) = delete;
    InstalledIo& operator=(const InstalledIo&) = delete;

private:
    const TestOpener& opener_;
    DeviceIo* previous_;
};

}  // namespace brindle::test
