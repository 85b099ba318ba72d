// The structures the engine reads from and writes into the data area of an image:
// the 32-byte directory entry and its kinds, the DateStamper stamp file, and the
// Amstrad disk geometry record.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "brindle/base/result.h"
#include "brindle/defs/diskdefs.h"
#include "brindle/storage/device.h"

namespace brindle {

inline constexpr int kEntrySize = 32;
inline constexpr int kRecordSize = 128;
inline constexpr int kLogicalExtentSize = 16384;
inline constexpr int kMaxBlockSize = 16384;

inline constexpr std::uint8_t kFreeEntry = 0xE5;
inline constexpr std::uint8_t kLabelEntry = 0x20;
inline constexpr std::uint8_t kStampEntry = 0x21;

// Byte offsets inside an entry.
inline constexpr int kUserStatus = 0;
inline constexpr int kFileName = 1;
inline constexpr int kFileType = 9;
inline constexpr int kExtentLow = 12;
inline constexpr int kLastRecordBytes = 13;
inline constexpr int kExtentHigh = 14;
inline constexpr int kRecordCount = 15;
inline constexpr int kBlockPointers = 16;

// A view of one 32-byte directory entry as stored in the image.
class PhysDirectoryEntry {
public:
    explicit PhysDirectoryEntry(std::uint8_t* bytes) : p_(bytes) {}

    std::uint8_t* bytes() const { return p_; }
    std::uint8_t userStatus() const { return p_[kUserStatus]; }
    void setUserStatus(std::uint8_t v) const { p_[kUserStatus] = v; }
    std::uint8_t* fileName() const { return p_ + kFileName; }
    std::uint8_t* fileType() const { return p_ + kFileType; }

    // Extent number 0..2047: the low 5 bits in byte 12, the high 6 bits in byte 14;
    // bits above those widths are ignored.
    int extentNumber() const { return (p_[kExtentLow] & 0x1F) + (p_[kExtentHigh] & 0x3F) * 32; }
    void setExtentNumber(int n) const {
        p_[kExtentLow] = std::uint8_t(n % 32);
        p_[kExtentHigh] = std::uint8_t((n / 32) % 64);
    }
    std::uint8_t recordCount() const { return p_[kRecordCount]; }
    void setRecordCount(std::uint8_t v) const { p_[kRecordCount] = v; }
    std::uint8_t lastRecordBytes() const { return p_[kLastRecordBytes]; }
    void setLastRecordBytes(std::uint8_t v) const { p_[kLastRecordBytes] = v; }

    // 16 one-byte pointers on drives of at most 256 blocks, else 8 two-byte ones.
    unsigned blockPointer(int index, bool wordPointers) const;
    void setBlockPointer(int index, bool wordPointers, unsigned block) const;

private:
    std::uint8_t* p_;
};

inline int pointersPerEntry(bool wordPointers) { return wordPointers ? 8 : 16; }

// The file an entry belongs to: its user number and the 11 name bytes in their low seven
// bits, packed in two words so that the extent searches compare them at once.
struct FileKey {
    std::uint64_t head = 0;  // user number and name bytes 1..7
    std::uint64_t tail = 0;  // name byte 8 and the 3 type bytes
    auto operator<=>(const FileKey&) const = default;
};

// The bits of an entry's first 12 bytes that take part in a key, as loaded into the two
// words: all of the user number, the low seven bits of each name byte.
constexpr FileKey fileKeyMask() {
    if constexpr (std::endian::native == std::endian::little) return {0x7F7F7F7F7F7F7FFFull, 0x7F7F7F7Full};
    else return {0xFF7F7F7F7F7F7F7Full, 0x7F7F7F7F00000000ull};
}

inline FileKey fileKey(PhysDirectoryEntry e) {
    constexpr FileKey mask = fileKeyMask();
    std::uint8_t tail[8] = {};
    std::memcpy(tail, e.bytes() + 8, 4);
    FileKey key;
    std::memcpy(&key.head, e.bytes(), 8);
    std::memcpy(&key.tail, tail, 8);
    key.head &= mask.head;
    key.tail &= mask.tail;
    return key;
}

// DateStamper stamp file: entry 0 names it; R records of 128 bytes, 8 slots of 16 bytes each.
inline constexpr int kStampSlotSize = 16;
inline constexpr int kStampCreate = 0;
inline constexpr int kStampAccess = 5;
inline constexpr int kStampModify = 10;

// Whether an entry names the DateStamper stamp file: user 0, "!!!TIME&" "DAT" (low seven
// bits, letter case significant).
bool namesStampFile(PhysDirectoryEntry e);

// Sum of bytes 0..126 modulo 256, the checksum kept in byte 127 of a record.
std::uint8_t dateStamperChecksum(const std::uint8_t* record);

// Reads the Amstrad disk geometry record of the image on the open device and takes
// the geometry from it. Writes the diagnostic line on the error stream on failure.
Status amsReadSuper(SectorDevice& dev, DiskGeometry& g);

}  // namespace brindle
