#include "blocks.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/bytes.h"
#include "brindle/base/messages.h"

namespace brindle {

namespace {

// Sectors of a block that follow one another on the device (the next physical sector, or
// sector 0 of the next track) and in the buffer go to the device as one run; where the
// run lies in the storage is the device's business alone.
template <class Byte>
class SectorRun {
public:
    SectorRun(SectorDevice& device, bool fresh) : device_(device), fresh_(fresh) {}

    Status add(int track, int sector, Byte* place, std::size_t length) {
        if (count_ > 0 && place == buffer_ + std::size_t(count_) * length && continues(track, sector)) {
            ++count_;
            return Status::success();
        }
        if (Status s = flush(length); !s) return s;
        track_ = track;
        sector_ = sector;
        buffer_ = place;
        count_ = 1;
        return Status::success();
    }

    Status flush(std::size_t length) {
        if (count_ == 0) return Status::success();
        int count = count_;
        count_ = 0;
        std::span<Byte> bytes(buffer_, std::size_t(count) * length);
        if constexpr (std::is_const_v<Byte>)
            return fresh_ ? device_.writeFreshSectors(track_, sector_, count, bytes)
                          : device_.writeSectors(track_, sector_, count, bytes);
        else return device_.readSectors(track_, sector_, count, bytes);
    }

private:
    bool continues(int track, int sector) const {
        int sectrk = device_.layout().sectrk;
        std::int64_t next = std::int64_t(track_) * sectrk + sector_ + count_;
        return std::int64_t(track) * sectrk + sector == next;
    }

    SectorDevice& device_;
    bool fresh_;
    int track_ = 0, sector_ = 0;
    Byte* buffer_ = nullptr;
    int count_ = 0;
};

// Reads into a buffer of std::uint8_t, writes from one of const std::uint8_t.
template <class Byte>
Status transferBlock(Drive& drive, int block, std::span<Byte> buffer, int first, int last, bool fresh = false) {
    if (!drive.device) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    const DiskGeometry& g = drive.geometry;
    int perBlock = drive.sectorsPerBlock();
    if (last < 0) last = perBlock - 1;
    std::int64_t absolute = bootSectors(drive) + std::int64_t(block) * perBlock;
    int track = int(absolute / g.sectrk);
    int index = int(absolute % g.sectrk);
    const std::size_t length = std::size_t(g.secLength);
    assert(buffer.size() >= std::size_t(last + 1) * length);
    SectorRun<Byte> run(*drive.device, fresh);
    for (int j = 0; j <= last; ++j) {
        if (j >= first) {
            Byte* place = buffer.data() + std::size_t(j) * length;
            if (Status s = run.add(track, drive.skewTable[std::size_t(index)], place, length); !s) return s;
        }
        if (++index == g.sectrk) {
            index = 0;
            ++track;
        }
    }
    return run.flush(length);
}

}  // namespace

std::int64_t bootSectors(const Drive& drive) { return drive.geometry.bootSectors(); }

Status readDataBlock(Drive& drive, int block, std::span<std::uint8_t> buffer, int first, int last) {
    if (block < 0 || block >= drive.geometry.size) return Status::failure(msg::kBeyondEnd);
    return transferBlock(drive, block, buffer, first, last);
}

Status writeDataBlock(Drive& drive, int block, std::span<const std::uint8_t> data, int first, int last) {
    // Callers keep to the data area; a block beyond it is refused rather than written.
    if (block < 0 || block >= drive.geometry.size) return Status::failure(msg::kBeyondEnd);
    return transferBlock(drive, block, data, first, last, freshBlock(drive, block));
}

// Consecutive blocks are consecutive logical sectors: one pass over all of them lets the
// sectors that lie one after the other in the file go in one transfer.
Status readDataBlocks(Drive& drive, int first, int count, std::span<std::uint8_t> buffer) {
    if (count <= 0) return Status::success();
    if (first < 0 || std::int64_t(first) + count > drive.geometry.size) return Status::failure(msg::kBeyondEnd);
    return transferBlock(drive, first, buffer, 0, count * drive.sectorsPerBlock() - 1);
}

Status writeDataBlocks(Drive& drive, int first, int count, std::span<const std::uint8_t> data) {
    if (count <= 0) return Status::success();
    if (first < 0 || std::int64_t(first) + count > drive.geometry.size) return Status::failure(msg::kBeyondEnd);
    return transferBlock(drive, first, data, 0, count * drive.sectorsPerBlock() - 1);
}

Status keepDataBlock(Drive& drive, int block, int first, int last) {
    if (!drive.device) return Status::success();
    if (block < 0 || block >= drive.geometry.size) return Status::failure(msg::kBeyondEnd);
    const DiskGeometry& g = drive.geometry;
    std::int64_t absolute = bootSectors(drive) + std::int64_t(block) * drive.sectorsPerBlock() + first;
    for (int j = first; j <= last; ++j, ++absolute) {
        int track = int(absolute / g.sectrk), index = int(absolute % g.sectrk);
        if (Status s = drive.device->keepSectors(track, drive.skewTable[std::size_t(index)], 1); !s) return s;
    }
    return Status::success();
}

void allocVectorInit(Drive& drive) {
    std::size_t words = std::size_t((drive.geometry.size + 31) / 32);
    drive.allocMap.assign(words, 0);
    auto mark = [&](std::int64_t b) { drive.allocMap[std::size_t(b / 32)] |= 1u << (b % 32); };
    for (int b = 0; b < drive.geometry.dirblks && b < drive.geometry.size; ++b) mark(b);
    // The stamp file's blocks follow the directory, whatever its entry points at: they are
    // never handed out to a file.
    if (drive.hasDateStamper())
        for (std::int64_t b = drive.directoryBlocks();
             b < drive.directoryBlocks() + drive.stampBlocks() && b < drive.geometry.size; ++b)
            mark(b);
    bool word = drive.wordPointers();
    int pointers = pointersPerEntry(word);
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus())) continue;
        // The pointers decoded in place: mounting does this for every entry of the directory.
        const std::uint8_t* pointer = e.bytes() + kBlockPointers;
        for (int p = 0; p < pointers; ++p) {
            unsigned b = word ? le16(pointer + 2 * p) : pointer[p];
            if (b != 0 && b < drive.geometry.size) mark(b);
        }
    }
}

namespace {

// An entry never used holds 0xE5 in every byte: its "pointers" name block 0xE5 (or
// 0xE5E5) of no erased file.
bool neverUsed(const std::uint8_t* entry) {
    return std::all_of(entry, entry + kEntrySize, [](std::uint8_t b) { return b == kFreeEntry; });
}

}  // namespace

void noteCommitted(Drive& drive) {
    drive.committedMap = drive.allocMap;
    // The blocks of erased files, which undelete may still bring back.
    drive.erasedMap.assign(drive.allocMap.size(), 0);
    const bool word = drive.wordPointers();
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e(drive.directoryOnDisk.data() + std::size_t(i) * kEntrySize);
        if (e.userStatus() != kFreeEntry || neverUsed(e.bytes())) continue;
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned b = e.blockPointer(p, word);
            if (b != 0 && b < drive.geometry.size) drive.erasedMap[b / 32] |= 1u << (b % 32);
        }
    }
}

bool freshBlock(const Drive& drive, int block) {
    std::size_t word = std::size_t(block / 32);
    if (word >= drive.committedMap.size() || word >= drive.allocMap.size()) return false;
    return !((drive.committedMap[word] >> (block % 32)) & 1u);
}

bool blockInUse(const Drive& drive, int block) {
    return (drive.allocMap[std::size_t(block / 32)] >> (block % 32)) & 1u;
}

namespace {

bool bitOf(const std::vector<std::uint32_t>& map, std::int64_t b) {
    std::size_t w = std::size_t(b / 32);
    return w < map.size() && ((map[w] >> (b % 32)) & 1u);
}

// Before a block an erased file on the disk still names is handed out, that file's entries
// let go of it, on the disk and for good: whatever then happens to the write, undelete
// does not give back the block's new bytes as the erased file's, and says the file may be
// overwritten.
Status letGoOfErasedBlock(Drive& drive, int block) {
    const bool word = drive.wordPointers();
    const std::size_t sectorLength = std::size_t(drive.geometry.secLength);
    std::vector<std::size_t> sectors;
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        const std::size_t at = std::size_t(i) * kEntrySize;
        PhysDirectoryEntry onDisk(drive.directoryOnDisk.data() + at);
        if (onDisk.userStatus() != kFreeEntry || neverUsed(onDisk.bytes())) continue;
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            if (onDisk.blockPointer(p, word) != unsigned(block)) continue;
            onDisk.setBlockPointer(p, word, 0);
            PhysDirectoryEntry now = drive.entry(i);
            if (now.userStatus() == kFreeEntry && now.blockPointer(p, word) == unsigned(block))
                now.setBlockPointer(p, word, 0);
            if (sectors.empty() || sectors.back() != at / sectorLength) sectors.push_back(at / sectorLength);
        }
    }
    drive.erasedMap[std::size_t(block / 32)] &= ~(1u << (block % 32));
    if (sectors.empty() || !drive.device) return Status::success();
    const int perBlock = drive.sectorsPerBlock();
    for (std::size_t sector : sectors) {
        int b = int(sector) / perBlock, within = int(sector) % perBlock;
        std::span<const std::uint8_t> bytes(drive.directoryOnDisk.data() +
                                                std::size_t(b) * std::size_t(drive.geometry.blksiz),
                                            std::size_t(drive.geometry.blksiz));
        if (Status s = writeDataBlock(drive, b, bytes, within, within); !s) return s;
    }
    return drive.device->commit();
}

}  // namespace

// The lowest block that is free and that no erased file on the disk names; then blocks
// let go of in this session (their old bytes are journalled); last the blocks of erased
// files, each let go of by its file first.
Result<int> takeFreeBlock(Drive& drive) {
    const std::int64_t size = drive.geometry.size;
    auto pick = [&](auto wanted) -> std::optional<int> {
        for (std::size_t w = 0; w < drive.allocMap.size(); ++w) {
            if (drive.allocMap[w] == 0xFFFFFFFFu) continue;
            for (int bit = 0; bit < 32; ++bit) {
                std::int64_t b = std::int64_t(w) * 32 + bit;
                if (b >= size) return std::nullopt;
                if ((drive.allocMap[w] >> bit) & 1u || !wanted(b)) continue;
                drive.allocMap[w] |= 1u << bit;
                return int(b);
            }
        }
        return std::nullopt;
    };
    if (auto b = pick([&](std::int64_t x) { return !bitOf(drive.erasedMap, x) && !bitOf(drive.committedMap, x); }))
        return *b;
    if (auto b = pick([&](std::int64_t x) { return !bitOf(drive.erasedMap, x); })) return *b;
    if (auto b = pick([](std::int64_t) { return true; })) {
        if (Status s = letGoOfErasedBlock(drive, *b); !s) {
            drive.allocMap[std::size_t(*b / 32)] &= ~(1u << (*b % 32));
            return s;
        }
        return *b;
    }
    return Status::failure(ErrorKind::DeviceFull, msg::kDeviceFull);
}

}  // namespace brindle
