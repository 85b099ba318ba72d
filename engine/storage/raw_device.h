// The raw image file backend: sectors one after another in the file, track after track
// from `offset` on, in the definition's track or side order; 137-byte slots where the definition
// keeps 128-byte sectors in them.
#pragma once

#include <memory>
#include <optional>

#include "brindle/storage/device.h"
#include "brindle/storage/journal.h"

namespace brindle {

class RawImageDevice final : public SectorDevice {
public:
    RawImageDevice(std::string path, AccessMode mode, DeviceIo& io);
    ~RawImageDevice() override;
    RawImageDevice(const RawImageDevice&) = delete;
    RawImageDevice& operator=(const RawImageDevice&) = delete;

    // Opens the file now, except for a new image, which is made at the first write.
    Status open();

    std::optional<StorageLength> storageLength() const override;
    Status setLayout(const DeviceLayout& layout) override;
    const DeviceLayout& layout() const override { return layout_; }
    bool holds(int track, int sector) const override { return filePosition(track, sector).has_value(); }
    int imageTrack(int logicalTrack) const override;
    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override;
    // Sectors written over in place have their old bytes kept in the rollback journal first.
    Status writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override;
    Status writeFreshSectors(int track, int sector, int count, std::span<const std::uint8_t> data) override;
    Status keepSectors(int track, int sector, int count) override;
    Status formatTracks(int imageTracks) override;
    Status sync() override;
    Status commit() override;
    bool changesAreAtomic() const override { return journalled_; }
    // Syncs, then ends the change: the journal goes.
    Status close() override;
    Status rollback() override;

    // The byte position of a sector's data, or none outside the layout.
    std::optional<std::int64_t> filePosition(int track, int sector) const;

private:
    int sideTrack(int logicalTrack) const;
    int slotLength() const { return layout_.sector137 ? 137 : layout_.secLength; }
    // How many sectors from (track, sector) on lie one after another in the file.
    int contiguousSectors(int track, int sector, int count) const;
    template <class Bytes, class Move>
    Status forEachRun(int track, int sector, int count, Bytes buffer, Move move);
    Status writableFile();
    // An image file that holds something is changed under a journal: a regular file, not
    // empty when it was opened.
    void noteOpened();
    Status rollBackHotJournal();
    Status keepOld(std::int64_t position, std::int64_t length);
    Status shortImage() const;
    Status readAt(std::int64_t position, std::span<std::uint8_t> buffer);
    Status writeAt(std::int64_t position, std::span<const std::uint8_t> data);
    Status writeSlot(std::int64_t position, std::span<const std::uint8_t> data);

    std::string path_;
    AccessMode mode_;
    DeviceIo& io_;
    DeviceLayout layout_;
    int fd_ = -1;
    bool closed_ = false;
    bool written_ = false;  // data went to the file since it was opened or last synced
    bool journalled_ = false;
    std::int64_t openedLength_ = 0;  // the file's length when the change began
    std::unique_ptr<RollbackJournal> journal_;
};

}  // namespace brindle
