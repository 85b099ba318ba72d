// The builder is the yardstick for the engine tests, so its layout is pinned
// here to byte positions worked out by hand.
#include "image_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace brindle::test {
namespace {

// Fields not set here keep the builder's defaults. The values expected further down show what
// those are: 77 tracks of 26 sectors with 128 bytes each, 1K blocks and two boot tracks.
BuilderGeometry ibm3740() {  // 8-inch single density, skew 6, tracks in file-system order
    BuilderGeometry g;
    g.skew = 6;
    g.linear = true;
    return g;
}

// Each 128-byte sector sits in a 137-byte slot, with 3 filler bytes before the data and 6 after
// it. With 32 slots on each of 77 tracks the image has 337568 bytes.
BuilderGeometry altair137() {
    BuilderGeometry g;
    g.sectrk = 32;
    g.blksiz = 2048;
    g.sector137 = true;
    g.linear = true;
    return g;
}

// Copies n bytes starting at from. The range is not checked, so from + n must not pass the end of
// v.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, long long from, long long n) {
    return {v.begin() + from, v.begin() + from + n};
}

struct PositionCase {
    const char* what;
    BuilderGeometry g;
    int track, sector;
    long long position;  // first data byte in the image file
};

// Writes a pattern through setSector and looks for it at a position given as a number, so a
// mistake shared by setSector and sectorPosition still shows. In the default order the sides
// alternate: logical track 80 is image track 1 at byte 4608, and logical track 81 is image track
// 3, so its sector 2 starts at 3 * 4608 + 1024 = 14848.
TEST(ImageBuilderLayout, SectorDataLandsAtWorkedBytePositions) {
    BuilderGeometry tenSlots = altair137();
    tenSlots.sectrk = 10;
    tenSlots.linear = false;
    BuilderGeometry withOffset = ibm3740();
    withOffset.offset = 1024;
    // The offset is added after the track order has been applied, which puts logical track 0 at
    // 9216. Counting the two tracks in before the ordering would give logical track 2, which is
    // image track 4 at byte 18432.
    BuilderGeometry twoTrackOffset = doubleSided80();
    twoTrackOffset.offset = 2 * 9 * 512;

    const std::vector<PositionCase> cases = {
        {"side 0, cylinder 1", doubleSided80(), 1, 0, 9216},
        {"first track of side 1", doubleSided80(), 80, 0, 4608},
        {"side 1, cylinder 1, sector 2", doubleSided80(), 81, 2, 14848},
        {"last sector of side 1", doubleSided80(), 159, 8, 159LL * 4608 + 8 * 512},
        {"137-byte slot skips 3 filler bytes", tenSlots, 0, 1, 140},
        {"137-byte slot on the last linear track", altair137(), 76, 31, (76LL * 32 + 31) * 137 + 3},
        {"linear tracks after an offset", withOffset, 2, 3, 1024 + (2 * 26 + 3) * 128},
        {"offset of two tracks in default order", twoTrackOffset, 0, 0, 9216},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder b(c.g, 0x00);
        const auto data = patternBytes(static_cast<std::size_t>(c.g.secLength), 7);
        b.setSector(c.track, c.sector, data);
        EXPECT_EQ(c.g.sectorPosition(c.track, c.sector), c.position);
        // Must end the test on failure, since slice would otherwise read past the end of the
        // image.
        ASSERT_LE(c.position + c.g.secLength, static_cast<long long>(b.bytes().size()));
        EXPECT_EQ(slice(b.bytes(), c.position, c.g.secLength), data);
        EXPECT_EQ(b.sector(c.track, c.sector), data);
    }
}

// The size follows from the highest image track in use, not from the number of tracks. With 40
// tracks in the default order the other side's tracks still take up room between them, so 79
// tracks are needed. An offset adds its bytes once, in front of track 0.
TEST(ImageBuilderLayout, ImageCoversEveryTrackTheDiskUses) {
    BuilderGeometry single40 = doubleSided80();
    single40.tracks = 40;  // default order: logical track 39 is image track 78
    BuilderGeometry withOffset = ibm3740();
    withOffset.offset = 1024;
    const std::vector<std::pair<BuilderGeometry, long long>> cases = {
        {doubleSided80(), 737280},
        {single40, 79LL * 9 * 512},
        {altair137(), 77LL * 32 * 137},
        {withOffset, 1024 + 77LL * 26 * 128},
    };
    for (const auto& [g, size] : cases) {
        ImageBuilder b(g);
        EXPECT_EQ(static_cast<long long>(b.bytes().size()), size);
        b.setSector(g.tracks - 1, g.sectrk - 1, {1});  // must not throw
    }
}

// Slot 1 covers bytes 137 to 273: filler up to 139, data from 140 to 267, filler from 268. The
// fill byte is 0x00 here so that it can't be mistaken for the 0xE5 of the filler.
TEST(ImageBuilderLayout, SlotFillerIsE5WhateverTheFill) {
    BuilderGeometry g = altair137();
    g.sectrk = 10;
    g.linear = false;
    ImageBuilder b(g, 0x00);
    b.setSector(0, 1, std::vector<std::uint8_t>(128, 0x11));
    const auto& img = b.bytes();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(img[static_cast<std::size_t>(137 + i)], 0xE5) << i;
    for (int i = 140; i < 268; ++i) EXPECT_EQ(img[static_cast<std::size_t>(i)], 0x11) << i;
    for (int i = 268; i < 274; ++i) EXPECT_EQ(img[static_cast<std::size_t>(i)], 0xE5) << i;
    // The untouched slot before it: filler around fill-byte data.
    EXPECT_EQ(img[0], 0xE5);
    EXPECT_EQ(img[3], 0x00);
    EXPECT_EQ(img[130], 0x00);
    EXPECT_EQ(img[131], 0xE5);
}

// The sector always reads back at its full 512 bytes. Index 2 holds the last byte given and index
// 3 the first one taken from the fill.
TEST(ImageBuilderLayout, ShortSectorDataIsPaddedWithTheFill) {
    ImageBuilder b(doubleSided80(), 0x5A);
    b.setSector(3, 4, {1, 2, 3});
    auto s = b.sector(3, 4);
    ASSERT_EQ(s.size(), 512u);
    EXPECT_EQ(s[2], 3);
    EXPECT_EQ(s[3], 0x5A);
    EXPECT_EQ(s[511], 0x5A);
}

// Each request lies outside the disk: tracks run from 0 to 159 and sectors from 0 to 8. The slot
// limit comes from 2 * 1024 / 32 = 64, so 63 is the last valid slot.
TEST(ImageBuilderLayout, OutOfGeometryRequestsThrow) {
    ImageBuilder b(doubleSided80());
    EXPECT_THROW(b.setSector(160, 0, {}), std::invalid_argument);
    EXPECT_THROW(b.sector(0, 9), std::invalid_argument);
    EXPECT_THROW(b.setBlock(-1, {}), std::invalid_argument);
    EXPECT_THROW(b.block(100000), std::invalid_argument);
    EXPECT_THROW(b.rawEntry(64), std::invalid_argument);  // 2 directory blocks = 64 slots
}

// The table gives the physical sector for each logical one. Every step adds the skew modulo
// sectrk, and a sector already used moves on to the next free one. With 9 sectors and skew 3, the
// step after 6 comes back to 0, which is used, so 1 follows.
TEST(ImageBuilderSkew, TablesFromSkewAndExplicit) {
    struct Case {
        int sectrk, skew;
        std::vector<int> explicitTable, expected;
    };
    const std::vector<Case> cases = {
        {26, 6, {}, {0, 6, 12, 18, 24, 4, 10, 16, 22, 2, 8, 14, 20, 1, 7, 13, 19, 25, 5, 11, 17, 23, 3, 9, 15, 21}},
        // skew sharing a factor with sectrk slides to the next unused sector
        {9, 3, {}, {0, 3, 6, 1, 4, 7, 2, 5, 8}},
        {5, 1, {}, {0, 1, 2, 3, 4}},
        {4, 1, {3, 2, 1, 0}, {3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        BuilderGeometry g;
        g.sectrk = c.sectrk;
        g.skew = c.skew;
        // An empty list leaves the table to be computed from the skew; a filled one replaces it,
        // as the reversed case with skew 1 shows.
        g.skewtab = c.explicitTable;
        EXPECT_EQ(g.skewTable(), c.expected) << "sectrk " << c.sectrk << " skew " << c.skew;
    }
}

// A block number is turned into data sectors counted from the end of the boot area, then split
// into track and logical sector, and only then skewed. Block 4 of the double-sided disk starts at
// data sector 8, the last one of track 2, so its second half is on track 3. Block 3 of the skew 6
// disk uses logical sectors 24 and 25, which are 15 and 21, before the table starts again.
TEST(ImageBuilderBlocks, BlocksMapThroughBootAreaAndSkew) {
    BuilderGeometry bootSecZero = doubleSided80();
    bootSecZero.bootsec = 0;  // wins over boottrk 2
    struct Case {
        const char* what;
        BuilderGeometry g;
        int block;
        std::vector<std::pair<int, int>> sectors;  // (logical track, physical sector) per block sector
    };
    const std::vector<Case> cases = {
        {"block crossing a track end", doubleSided80(), 4, {{2, 8}, {3, 0}}},
        {"bootsec 0 starts at track 0", bootSecZero, 0, {{0, 0}, {0, 1}}},
        {"skew 6 after two boot tracks",
         ibm3740(),
         0,
         {{2, 0}, {2, 6}, {2, 12}, {2, 18}, {2, 24}, {2, 4}, {2, 10}, {2, 16}}},
        {"skew applied anew on the next track",
         ibm3740(),
         3,
         {{2, 15}, {2, 21}, {3, 0}, {3, 6}, {3, 12}, {3, 18}, {3, 24}, {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder b(c.g, 0x00);
        const auto data = patternBytes(static_cast<std::size_t>(c.g.blksiz), 11);
        b.setBlock(c.block, data);
        // Ends the test if the table has too few or too many sectors, as the loop below takes its
        // length from the table.
        ASSERT_EQ(static_cast<int>(c.sectors.size()), c.g.sectorsPerBlock());
        for (std::size_t j = 0; j < c.sectors.size(); ++j) {
            auto [track, sec] = c.sectors[j];
            EXPECT_EQ(b.blockSector(c.block, static_cast<int>(j)), c.sectors[j]) << j;
            // The data must be cut in logical order: sector j of the block holds bytes from j *
            // secLength, wherever the skew has put it.
            EXPECT_EQ(b.sector(track, sec), slice(data, static_cast<long long>(j) * c.g.secLength, c.g.secLength))
                << "sector " << j;
        }
        EXPECT_EQ(b.block(c.block), data);
    }
    // The worked example in raw bytes: logical track 2 is image track 4 and
    // logical track 3 is image track 6 in the default order.
    ImageBuilder b(doubleSided80(), 0x00);
    const auto data = patternBytes(1024, 3);
    b.setBlock(4, data);
    EXPECT_EQ(slice(b.bytes(), (4 * 9 + 8) * 512, 512), slice(data, 0, 512));
    EXPECT_EQ(slice(b.bytes(), 6 * 9 * 512, 512), slice(data, 512, 512));
}

// Attributes are kept in the high bits of the name and extension characters. The extent number is
// split, with the low five bits in byte 12 and the rest in byte 14, so 2047 is stored as 0x1F and
// 0x3F.
TEST(ImageBuilderEntries, FieldsAsStored) {
    Entry e;
    e.user = 3;
    e.name = "Ab";
    e.ext = "c";
    e.extent = 2047;
    e.lastRecordBytes = 5;
    e.recordCount = 128;
    e.attrMask = attrF1 | attrReadOnly | attrSystem;
    e.blocks = {2, 0, 3};
    const auto raw = e.bytes(blocksExactly(256));
    const std::array<std::uint8_t, 32> expected = {3,   'A' | 0x80, 'b',        ' ', ' ',  ' ', ' ',  ' ',
                                                   ' ', 'c' | 0x80, ' ' | 0x80, ' ', 0x1F, 5,   0x3F, 128,
                                                   2,   0,          3,          0,   0,    0,   0,    0,
                                                   0,   0,          0,          0,   0,    0,   0,    0};
    EXPECT_EQ(raw, expected);

    // 33 is 1 * 32 + 1, which puts 1 in both extent bytes. With more than 256 blocks the pointers
    // take two bytes, low byte first: 300 is 0x012C and is stored as 0x2C, 0x01.
    e.extent = 33;
    e.blocks = {2, 300};
    const auto wide = e.bytes(blocksExactly(257));
    EXPECT_EQ(wide[12], 1);
    EXPECT_EQ(wide[14], 1);
    const std::vector<std::uint8_t> pointers(wide.begin() + 16, wide.begin() + 22);
    EXPECT_EQ(pointers, (std::vector<std::uint8_t>{2, 0, 0x2C, 0x01, 0, 0}));
}

// With 256 blocks the highest number is 255, which still fits one byte; one block more makes all
// pointers two bytes wide. The 16 pointer bytes then hold 8 blocks instead of 16, so a list of
// nine fits the first disk and not the second.
TEST(ImageBuilderEntries, PointerWidthFollowsBlockCount) {
    EXPECT_FALSE(blocksExactly(256).wordPointers());
    EXPECT_TRUE(blocksExactly(257).wordPointers());
    Entry e;
    e.name = "X";
    e.blocks.assign(9, 1);
    EXPECT_NO_THROW(e.bytes(blocksExactly(256)));
    EXPECT_THROW(e.bytes(blocksExactly(257)), std::invalid_argument);
    e.blocks = {256};
    EXPECT_THROW(e.bytes(blocksExactly(256)), std::invalid_argument);
    // Clearing the list leaves the nine-character name as the only reason to throw.
    e.blocks = {};
    e.name = "TOOLONGNM";
    EXPECT_THROW(e.bytes(blocksExactly(256)), std::invalid_argument);
}

// Slot 5 starts at 5 * 32 = 160, which is 32 bytes into logical sector 1. The skew puts that
// sector at physical sector 6 of track 2. Slot 4 shares the sector and must still read as unused
// afterwards.
TEST(ImageBuilderEntries, EntriesLandInDirectoryBlocksThroughSkew) {
    ImageBuilder b(ibm3740());
    Entry e;
    e.name = "HELLO";
    e.ext = "COM";
    b.setEntry(5, e);  // byte 160 of the directory: logical sector 1 of block 0
    const auto raw = e.bytes(b.geometry());
    const long long pos = b.geometry().sectorPosition(2, 6) + 32;
    EXPECT_EQ(slice(b.bytes(), pos, 32), std::vector<std::uint8_t>(raw.begin(), raw.end()));
    EXPECT_EQ(b.rawEntry(5), raw);
    EXPECT_EQ(b.rawEntry(4)[0], 0xE5);
}

// The parts of a directory entry that depend on the file's size, with blocks as the number of
// pointers in use.
struct Extent {
    int extent, recordCount, lastRecordBytes, blocks;
    bool operator==(const Extent&) const = default;
};

// Lets GoogleTest print the fields when a comparison fails, rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const Extent& x) {
    return os << "{extent " << x.extent << ", rc " << x.recordCount << ", lrb " << x.lastRecordBytes << ", blocks "
              << x.blocks << "}";
}

// An entry's extent is the number of its last logical extent, and the record count covers that
// extent alone. 20000 bytes are 157 records: 128 fill extent 0, leaving extent 1 with 29, and the
// last record holds 20000 - 156 * 128 = 32 bytes. A last record that is full is stored as 0. Where
// an entry holds only 8K, two of them share extent 0 and the second counts on from the first: 64 +
// 15 = 79.
TEST(ImageBuilderFiles, EntriesSplitAsCpmWritesThem) {
    BuilderGeometry twoK = ibm3740();
    twoK.blksiz = 2048;  // 121 blocks: one-byte pointers, 32K per entry
    BuilderGeometry wideTwoK = doubleSided80();
    wideTwoK.blksiz = 2048;
    wideTwoK.maxdir = 256;
    wideTwoK.boottrk = 1;                           // 357 blocks: two-byte pointers, 16K per entry
    BuilderGeometry wideOneK = blocksExactly(300);  // 8 pointers of 1K: 8K per entry

    struct Case {
        const char* what;
        BuilderGeometry g;
        std::size_t size;
        std::vector<Extent> entries;
    };
    const std::vector<Case> cases = {
        {"empty file", ibm3740(), 0, {{0, 0, 0, 0}}},
        {"one byte", ibm3740(), 1, {{0, 1, 1, 1}}},
        {"one whole record", ibm3740(), 128, {{0, 1, 0, 1}}},
        {"one byte into the second record", ibm3740(), 129, {{0, 2, 1, 1}}},
        {"a full entry", ibm3740(), 16384, {{0, 128, 0, 16}}},
        {"one byte past a full entry", ibm3740(), 16385, {{0, 128, 0, 16}, {1, 1, 1, 1}}},
        {"two logical extents in one entry", twoK, 20000, {{1, 29, 32, 10}}},
        {"a full two-extent entry", twoK, 32768, {{1, 128, 0, 16}}},
        {"second two-extent entry", twoK, 40000, {{1, 128, 0, 16}, {2, 57, 64, 4}}},
        {"two-byte pointers", wideTwoK, 16385, {{0, 128, 0, 8}, {1, 1, 1, 1}}},
        {"entries of half a logical extent", wideOneK, 10000, {{0, 64, 0, 8}, {0, 79, 16, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageBuilder b(c.g);
        const auto data = patternBytes(c.size, 5);
        const auto slots = b.addFile(0, "FILE", "DAT", data);
        ASSERT_EQ(slots.size(), c.entries.size());
        std::vector<std::uint8_t> readBack;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            EXPECT_EQ(slots[k], static_cast<int>(k));
            const auto raw = b.rawEntry(slots[k]);
            const bool word = c.g.wordPointers();
            std::vector<int> blocks;
            // Reads the pointers from the raw bytes instead of trusting the builder's own view.
            // Zero marks an unused pointer, as block 0 belongs to the directory.
            for (int p = 0; p < c.g.pointersPerEntry(); ++p) {
                int n = word ? raw[16 + 2 * p] | raw[17 + 2 * p] << 8 : raw[16 + p];
                if (n) blocks.push_back(n);
            }
            Extent got{(raw[12] & 0x1F) | (raw[14] & 0x3F) << 5, raw[15], raw[13], static_cast<int>(blocks.size())};
            EXPECT_EQ(got, c.entries[k]) << "entry " << k;
            for (int n : blocks) {
                auto blk = b.block(n);
                readBack.insert(readBack.end(), blk.begin(), blk.end());
            }
        }
        // Cuts off the padding of the last block. The minimum keeps resize from growing a result
        // that is too short, which would hide lost data behind zeros.
        readBack.resize(std::min(readBack.size(), data.size()));
        EXPECT_EQ(readBack, data);
    }
}

// Slots 0 and 1 and block 2 are occupied before the first file. Its 17 blocks are therefore 3 to
// 19: sixteen fill slot 2 and the last goes to slot 3.
TEST(ImageBuilderFiles, BlocksAndSlotsHandedOutLowestFirst) {
    ImageBuilder b(ibm3740());  // directory = blocks 0 and 1
    Entry taken;
    taken.name = "OLD";
    taken.blocks = {2};
    b.setEntry(0, taken);
    std::array<std::uint8_t, 32> odd{};
    odd[0] = 0x42;  // unknown kind: occupied, never reused
    b.setRawEntry(1, odd);

    const auto first = b.addFile(1, "A", "", patternBytes(17 * 1024, 1));
    EXPECT_EQ(first, (std::vector<int>{2, 3}));
    const auto firstEntry = b.rawEntry(2);
    EXPECT_EQ(firstEntry[0], 1);
    EXPECT_EQ(firstEntry[16], 3);  // block 2 belongs to OLD
    EXPECT_EQ(firstEntry[31], 18);
    EXPECT_EQ(b.rawEntry(3)[16], 19);

    // The last argument asks for slot 10 although 4 is free. The empty file after it takes slot 4,
    // the lowest one left.
    const auto second = b.addFile(0, "B", "", patternBytes(100, 2), 10);
    EXPECT_EQ(second, (std::vector<int>{10}));
    EXPECT_EQ(b.rawEntry(10)[16], 20);
    EXPECT_EQ(b.addFile(0, "C", "", {}), (std::vector<int>{4}));
}

// Two blocks are free for a file that needs three.
TEST(ImageBuilderFiles, FullDiskAndFullDirectoryThrow) {
    BuilderGeometry g = blocksExactly(4);  // 4 blocks, 2 of them the directory
    g.maxdir = 64;
    ImageBuilder b(g);
    EXPECT_THROW(b.addFile(0, "BIG", "", patternBytes(3 * 1024, 1)), std::runtime_error);

    ImageBuilder full(ibm3740());
    // A first byte of 0x00 makes every slot look occupied. The file is empty and needs no block,
    // so only the lack of a slot can make this throw.
    full.clearDirectory(0x00);
    EXPECT_THROW(full.addFile(0, "X", "", {}), std::runtime_error);
}

// The lengths sit around the 64-byte block: 55 bytes plus one marker byte and the 8-byte length
// fill it exactly, while a 64-byte text needs a whole further block for its padding.
TEST(ImageBuilderHelpers, Sha256KnownDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 55 bytes: the length still fits the last block; 56: it spills over
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(sha256Hex(text), digest) << text.size() << " bytes";
}

// A shorter pattern is the start of a longer one with the same seed. Seed 0 must not give plain
// zeros, which could pass for untouched data.
TEST(ImageBuilderHelpers, PatternBytesAreRepeatableAndSeeded) {
    EXPECT_EQ(patternBytes(100, 9), patternBytes(100, 9));
    EXPECT_NE(patternBytes(100, 9), patternBytes(100, 10));
    const auto longer = patternBytes(100, 0);
    EXPECT_EQ(patternBytes(13, 0), slice(longer, 0, 13));
    EXPECT_NE(longer, std::vector<std::uint8_t>(100, 0));
}

TEST(ImageBuilderHelpers, TempDirHoldsFilesAndGoesAway) {
    // Declared outside the inner block, so the path can still be checked once TempDir is gone.
    std::string where;
    {
        TempDir dir;
        where = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(where));
        ImageBuilder b(ibm3740());
        b.addFile(0, "A", "TXT", patternBytes(300, 4));
        b.writeTo(dir.file("disk.img"));
        EXPECT_EQ(readFileBytes(dir.file("disk.img")), b.bytes());
        // A subfolder with a file in it means that the clean-up has to remove a whole tree.
        std::filesystem::create_directory(dir.file("sub"));
        writeFileBytes(dir.file("sub/x"), {1, 2, 3});
        EXPECT_EQ(readFileBytes(dir.file("sub/x")), (std::vector<std::uint8_t>{1, 2, 3}));
    }
    EXPECT_FALSE(std::filesystem::exists(where));
    EXPECT_THROW(readFileBytes(where + "/missing"), std::runtime_error);
}

}  // namespace
}  // namespace brindle::test
