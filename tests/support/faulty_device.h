// A sector device that passes every call to the device underneath except the n-th one of
// the chosen kind (counting from 1), which fails with "Input/output error" and moves
// nothing. It stands in for any backend: the fault walks over it do not depend on how the
// image is stored.
#pragma once

#include <memory>

#include "brindle/storage/device.h"

namespace brindle::test {

enum class DeviceCall { Read, Write, Sync };

struct DeviceCalls {
    int reads = 0, writes = 0, syncs = 0;
    bool struck = false;
};

class FaultyDevice : public SectorDevice {
public:
    FaultyDevice(std::unique_ptr<SectorDevice> inner, DeviceCall kind, int n, DeviceCalls& calls)
        : inner_(std::move(inner)), kind_(kind), n_(n), calls_(calls) {}

    Status setLayout(const DeviceLayout& layout) override { return inner_->setLayout(layout); }
    const DeviceLayout& layout() const override { return inner_->layout(); }
    bool holds(int track, int sector) const override { return inner_->holds(track, sector); }
    int imageTrack(int logicalTrack) const override { return inner_->imageTrack(logicalTrack); }

    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override {
        if (strikes(DeviceCall::Read, ++calls_.reads)) return failure();
        return inner_->readSectors(track, sector, count, buffer);
    }
    Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override {
        if (strikes(DeviceCall::Write, ++calls_.writes)) return failure();
        return inner_->writeSectors(track, sector, count, data);
    }
    Status formatTracks(int imageTracks) override {
        if (strikes(DeviceCall::Write, ++calls_.writes)) return failure();
        return inner_->formatTracks(imageTracks);
    }
    Status sync() override {
        if (strikes(DeviceCall::Sync, ++calls_.syncs)) return failure();
        return inner_->sync();
    }
    Status close() override {
        // Closing syncs: a struck sync is the close's failure too.
        if (strikes(DeviceCall::Sync, ++calls_.syncs)) {
            (void)inner_->close();
            return failure();
        }
        return inner_->close();
    }

private:
    bool strikes(DeviceCall kind, int count) {
        if (kind != kind_ || count != n_) return false;
        calls_.struck = true;
        return true;
    }
    static Status failure() { return Status::failure("Input/output error"); }

    std::unique_ptr<SectorDevice> inner_;
    DeviceCall kind_;
    int n_;
    DeviceCalls& calls_;
};

// Opens images as the host does and wraps each device in a FaultyDevice.
class FaultyOpener : public ImageOpener {
public:
    FaultyOpener(DeviceCall kind, int n) : kind_(kind), n_(n) {}

    Result<std::unique_ptr<SectorDevice>> open(const std::string& path, AccessMode mode) const override {
        auto device = openImageFile(path, mode);
        if (!device) return device;
        return std::unique_ptr<SectorDevice>(std::make_unique<FaultyDevice>(std::move(*device), kind_, n_, calls));
    }

    mutable DeviceCalls calls;

private:
    DeviceCall kind_;
    int n_;
};

}  // namespace brindle::test
