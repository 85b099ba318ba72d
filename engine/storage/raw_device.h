// The raw image file backend: sectors one after another in the file, track after track
// from `offset` on, in the definition's track or side order; 137-byte slots where the definition
// keeps 128-byte sectors in them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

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
    Status readDirect(std::int64_t position, std::span<std::uint8_t> buffer);
    // The cached piece of the file from `at` (a multiple of kCachePiece) on, holding at
    // least its first `needed` bytes, read from the file as far as they are missing.
    Result<const std::uint8_t*> cachedPiece(std::int64_t at, std::size_t needed);
    // Whether the cache holds every byte from `position` on for `length` bytes.
    bool cachedWhole(std::int64_t position, std::size_t length) const;
    // Forgets the cached pieces that the bytes from `position` on may lie in; all of them
    // for a negative length.
    void forgetCached(std::int64_t position, std::int64_t length);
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
    std::int64_t openedLength_ = 0;                   // the file's length when the change began
    mutable std::optional<std::int64_t> fileLength_;  // as fstat gave it last; -1: no regular file
    std::unique_ptr<RollbackJournal> journal_;

    // Reads shorter than kDirectRead (the single sectors a skew scatters over a track)
    // are served from pieces of kCachePiece bytes read whole, at most kCachePieces of them
    // at a time, the least recently used given up first; a longer read is served from
    // them only where they hold it all. Every write forgets the pieces it
    // touches before it goes to the file, so the cache never holds bytes the file does not.
    static constexpr std::size_t kDirectRead = 1024;
    static constexpr std::size_t kCachePiece = std::size_t(16) << 10;
    static constexpr std::size_t kCachePieces = 16;
    struct CachedPiece {
        std::int64_t at = -1;  // -1: holds nothing
        std::size_t held = 0;  // the bytes read so far from `at` on
        std::uint64_t used = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    std::vector<CachedPiece> cache_;
    std::uint64_t uses_ = 0;
    std::size_t last_ = 0;  // the piece used last
};

}  // namespace brindle
