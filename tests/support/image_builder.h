// Test image builder: lays out CP/M disk images byte by byte from a geometry,
// independently of the engine, so tests can compare what the engine reads or
// writes against positions computed here.
//
// Image file layout:
//   - image track k begins at byte offset + k * sectrk * L, where L is
//     secLength, or 137 for 137-byte slots; sector s of the track follows at
//     s * L;
//   - a 137-byte slot holds 3 filler bytes, the 128 data bytes, 6 filler bytes
//     (filler 0xE5);
//   - logical tracks (boot tracks included) map to image tracks either
//     linearly or, by default, with the two sides of 80 cylinders interleaved:
//     logical track t < 80 is image track 2t, t >= 80 is image track
//     2(t - 80) + 1.
// Blocks are counted from the first sector after the boot area and run through
// the skew table track by track, crossing track ends.
//
// Misuse (a sector or block outside the geometry, a name longer than 8
// characters, more block pointers than an entry holds, no free block or
// directory slot left) throws std::invalid_argument or std::runtime_error so
// that a broken fixture fails loudly instead of building a different image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brindle::test {

struct BuilderGeometry {
    int secLength = 128, sectrk = 26, tracks = 77, blksiz = 1024, maxdir = 64;
    int boottrk = 2, bootsec = -1;  // bootsec >= 0 takes precedence over boottrk
    int skew = 1;                   // used when skewtab is empty
    std::vector<int> skewtab;       // logical -> physical sector; from skew when empty
    long long offset = 0;           // byte position of image track 0
    bool sector137 = false;         // 128 data bytes in each 137-byte slot
    bool linear = false;            // image track = logical track
    int logicalExtents = 0;         // 16K logical extents per entry; 0 = derive

    int bootSectors() const;
    int blocks() const;  // secLength*(sectrk*tracks - bootSectors)/blksiz
    int sectorsPerBlock() const;
    int dirBlocks() const;            // ceil(maxdir*32 / blksiz)
    bool wordPointers() const;        // blocks() > 256: 8 two-byte pointers per entry
    int pointersPerEntry() const;     // 8 or 16
    int logicalExtentCount() const;   // logicalExtents, or (16|8)*blksiz/16384, at least 1
    long long entryCapacity() const;  // file bytes one directory entry covers
    std::vector<int> skewTable() const;

    int slotLength() const;  // 137 or secLength
    int imageTrack(int logicalTrack) const;
    int imageTrackCount() const;  // image tracks needed to hold every logical track
    long long imageSize() const;  // offset + imageTrackCount * sectrk * slotLength
    long long slotPosition(int logicalTrack, int physicalSector) const;    // start of the slot
    long long sectorPosition(int logicalTrack, int physicalSector) const;  // first data byte
};

// Byte 127 of a 128-byte DateStamper record becomes the sum of bytes 0..126, modulo 256.
inline void sealStampRecord(std::uint8_t* record) {
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += record[i];
    record[127] = std::uint8_t(sum & 0xFF);
}

// 128-byte sectors, 8 per track, no boot area, 1K blocks: one block per track, so `n`
// tracks are n blocks.
inline BuilderGeometry blocksExactly(int n) {
    BuilderGeometry g;
    g.sectrk = 8;
    g.tracks = n;
    g.boottrk = 0;
    g.linear = true;
    return g;
}

// A 5.25-inch 80-cylinder double-sided disk: 512-byte sectors, 9 per track, 160 tracks in
// the default side order, 2 boot tracks; 1 KB blocks and 64 entries unless given.
inline BuilderGeometry doubleSided80(int blksiz = 1024, int maxdir = 64) {
    BuilderGeometry g;
    g.secLength = 512;
    g.sectrk = 9;
    g.tracks = 160;
    g.blksiz = blksiz;
    g.maxdir = maxdir;
    g.boottrk = 2;
    return g;
}

// Attribute bits of Entry::attrMask: bit k sets bit 7 of byte k + 1 of the
// entry, so bits 0..7 are F1..F8 of the name and bits 8..10 are T1..T3 of the
// type.
inline constexpr std::uint16_t attrF1 = 1u << 0;
inline constexpr std::uint16_t attrF2 = 1u << 1;
inline constexpr std::uint16_t attrF3 = 1u << 2;
inline constexpr std::uint16_t attrF4 = 1u << 3;
inline constexpr std::uint16_t attrReadOnly = 1u << 8;  // T1
inline constexpr std::uint16_t attrSystem = 1u << 9;    // T2
inline constexpr std::uint16_t attrArchive = 1u << 10;  // T3

struct Entry {  // one 32-byte directory entry, fields as stored
    std::uint8_t user = 0;
    std::string name;  // up to 8 bytes, blank-padded, taken as given (case kept)
    std::string ext;   // up to 3 bytes, blank-padded
    int extent = 0;    // byte 12 = extent & 0x1F, byte 14 = (extent >> 5) & 0x3F
    std::uint8_t lastRecordBytes = 0, recordCount = 0;
    std::vector<int> blocks;  // one-byte or two-byte pointers by geometry.wordPointers()
    std::uint16_t attrMask = 0;

    std::array<std::uint8_t, 32> bytes(const BuilderGeometry& g) const;
};

class ImageBuilder {
public:
    // A full-size image: offset bytes and every image track, all `fill`; the
    // filler bytes of 137-byte slots are 0xE5 whatever `fill` is.
    explicit ImageBuilder(BuilderGeometry g, std::uint8_t fill = 0xE5);

    const BuilderGeometry& geometry() const { return g_; }
    std::vector<std::uint8_t>& bytes() { return image_; }
    const std::vector<std::uint8_t>& bytes() const { return image_; }

    // Data is cut to secLength or padded with the fill byte.
    void setSector(int logicalTrack, int physicalSector, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> sector(int logicalTrack, int physicalSector) const;

    // Data is cut to blksiz or padded with the fill byte. Blocks beyond
    // blocks() are accepted as long as all their sectors lie on the disk.
    void setBlock(int block, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> block(int block) const;
    // Logical track and physical sector of sector j of a block.
    std::pair<int, int> blockSector(int block, int j) const;

    // Directory slots: index 0 .. dirBlocks()*blksiz/32 - 1 (slots past maxdir
    // are allowed so tests can show that they are ignored). setEntry also
    // marks the entry's block numbers below blocks() as taken for addFile.
    void setEntry(int index, const Entry& e);
    void setRawEntry(int index, const std::array<std::uint8_t, 32>& raw);
    std::array<std::uint8_t, 32> rawEntry(int index) const;
    // Writes `value` into every directory byte (0xE5: an empty directory).
    void clearDirectory(std::uint8_t value = 0xE5);
    // Keeps addFile from handing out this block.
    void reserveBlock(int block);

    // Places a whole file as CP/M does: the lowest blocks after the directory
    // not yet handed out, one entry per entryCapacity() bytes, each entry's
    // extent number that of the logical extent holding its last byte,
    // recordCount the records of that logical extent, lastRecordBytes =
    // size % 128 in the last entry. An empty file gets one entry without
    // blocks. Entries go to consecutive slots from firstEntry, or with -1 to
    // the lowest slots not yet written by this builder whose first byte is
    // 0xE5. Returns the slot indexes in extent order.
    std::vector<int> addFile(std::uint8_t user, const std::string& name, const std::string& ext,
                             const std::vector<std::uint8_t>& data, int firstEntry = -1);

    void writeTo(const std::string& path) const;

private:
    long long entryPosition(int index) const;
    int directorySlots() const;
    void checkSector(int logicalTrack, int physicalSector) const;

    BuilderGeometry g_;
    std::vector<int> skew_;
    std::uint8_t fill_;
    std::vector<std::uint8_t> image_;
    std::vector<bool> blockTaken_;
    std::vector<bool> slotTaken_;
};

// Deterministic pseudo-random bytes; different seeds give different streams.
std::vector<std::uint8_t> patternBytes(std::size_t n, std::uint32_t seed);
// Lower-case hex SHA-256 digest.
std::string sha256Hex(const std::vector<std::uint8_t>& data);
std::string sha256Hex(const std::string& data);
std::vector<std::uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& data);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace brindle::test
