#include "blocks.h"

#include <cassert>
#include <type_traits>

#include "bytes.h"
#include "messages.h"

namespace brindle {

namespace {

// Sectors of a block that follow one another on the device (the next physical sector, or
// sector 0 of the next track) and in the buffer go to the device as one run; where the
// run lies in the storage is the device's business alone.
template <class Byte>
class SectorRun {
public:
    explicit SectorRun(SectorDevice& device) : device_(device) {}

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
        if constexpr (std::is_const_v<Byte>) return device_.writeSectors(track_, sector_, count, bytes);
        else return device_.readSectors(track_, sector_, count, bytes);
    }

private:
    bool continues(int track, int sector) const {
        int sectrk = device_.layout().sectrk;
        std::int64_t next = std::int64_t(track_) * sectrk + sector_ + count_;
        return std::int64_t(track) * sectrk + sector == next;
    }

    SectorDevice& device_;
    int track_ = 0, sector_ = 0;
    Byte* buffer_ = nullptr;
    int count_ = 0;
};

// Reads into a buffer of std::uint8_t, writes from one of const std::uint8_t.
template <class Byte>
Status transferBlock(Drive& drive, int block, std::span<Byte> buffer, int first, int last) {
    if (!drive.device) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    const DiskGeometry& g = drive.geometry;
    int perBlock = drive.sectorsPerBlock();
    if (last < 0) last = perBlock - 1;
    std::int64_t absolute = bootSectors(drive) + std::int64_t(block) * perBlock;
    int track = int(absolute / g.sectrk);
    int index = int(absolute % g.sectrk);
    const std::size_t length = std::size_t(g.secLength);
    assert(buffer.size() >= std::size_t(last + 1) * length);
    SectorRun<Byte> run(*drive.device);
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
    return transferBlock(drive, block, data, first, last);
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

bool blockInUse(const Drive& drive, int block) {
    return (drive.allocMap[std::size_t(block / 32)] >> (block % 32)) & 1u;
}

Result<int> takeFreeBlock(Drive& drive) {
    for (std::size_t w = 0; w < drive.allocMap.size(); ++w) {
        std::uint32_t bits = drive.allocMap[w];
        if (bits == 0xFFFFFFFFu) continue;
        int bit = __builtin_ctz(~bits);
        std::int64_t b = std::int64_t(w) * 32 + bit;
        if (b >= drive.geometry.size) break;
        drive.allocMap[w] |= 1u << bit;
        return int(b);
    }
    return Status::failure(ErrorKind::DeviceFull, msg::kDeviceFull);
}

}  // namespace brindle
