// On-disk structures: the directory entry fields, block pointer width, the extent model
// of file sizes, the DateStamper stamp file and the Amstrad disk geometry record.
#include "brindle/fs/ondisk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "brindle/base/diagnostics.h"
#include "brindle/defs/diskdefs.h"
#include "brindle/fs/lookup.h"
#include "brindle/fs/mount.h"
#include "brindle/storage/device.h"
#include "captured_diagnostics.h"
#include "fs/blocks.h"
#include "image_builder.h"
#include "storage/raw_device.h"

namespace brindle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;
using test::TempDir;

// ---------------------------------------------------------------------------
// Entry fields

struct ExtentCase {
    // The two bytes lie at offsets 12 and 14 of the entry; byte 13 between them has another use.
    std::uint8_t low, high;
    int number;
};

// The casts to int are needed because a uint8_t would be written to the stream as a character.
std::ostream& operator<<(std::ostream& os, const ExtentCase& c) {
    return os << "byte 12 " << int(c.low) << ", byte 14 " << int(c.high);
}

class ExtentNumberTest : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(ExtentNumberTest, CombinesTheTwoBytes) {
    const ExtentCase& c = GetParam();
    std::array<std::uint8_t, 32> raw{};
    raw[kExtentLow] = c.low;
    raw[kExtentHigh] = c.high;
    EXPECT_EQ(PhysDirectoryEntry(raw.data()).extentNumber(), c.number);
}

// Five bits come from the low byte and six from the high one: number = (low & 31) + 32 * (high &
// 63). For 0x25 and 0x42 this is 5 + 32 * 2 = 69. The highest number is 31 + 32 * 63 = 2047, and
// bits outside the two masks have no effect.
INSTANTIATE_TEST_SUITE_P(Cases, ExtentNumberTest,
                         ::testing::Values(ExtentCase{0x00, 0x00, 0}, ExtentCase{0x1F, 0x00, 31},
                                           ExtentCase{0x00, 0x01, 32}, ExtentCase{0x01, 0x01, 33},
                                           ExtentCase{0x1F, 0x3F, 2047}, ExtentCase{0xFF, 0xFF, 2047},
                                           ExtentCase{0x20, 0x00, 0}, ExtentCase{0xE0, 0xC0, 0},
                                           ExtentCase{0x00, 0x40, 0}, ExtentCase{0x25, 0x42, 69}));

TEST(PhysDirectoryEntry, SetsTheExtentNumberIntoBothBytes) {
    for (int n : {0, 5, 31, 32, 33, 1000, 2047}) {
        std::array<std::uint8_t, 32> raw;
        // Starting from 0xE5 in every byte shows two things a zeroed entry would hide: the setter
        // clears the unused upper bits of its two bytes, and it leaves the byte between them
        // alone.
        raw.fill(0xE5);
        PhysDirectoryEntry e(raw.data());
        e.setExtentNumber(n);
        // The whole byte is compared, not just its low bits. For 1000 the pair is 8 and 31, as 31
        // * 32 + 8 = 1000.
        EXPECT_EQ(raw[kExtentLow], n % 32) << n;
        EXPECT_EQ(raw[kExtentHigh], n / 32) << n;
        EXPECT_EQ(e.extentNumber(), n);
        // The bytes between them belong to the last record count.
        EXPECT_EQ(raw[kLastRecordBytes], 0xE5);
    }
}

TEST(PhysDirectoryEntry, ReadsOneOrTwoBytePointers) {
    std::array<std::uint8_t, 32> raw{};
    // Each pointer byte gets a value of its own, so reading from a wrong position or in the wrong
    // byte order cannot pass by chance.
    for (int i = 0; i < 16; ++i) raw[std::size_t(kBlockPointers + i)] = std::uint8_t(0x10 + i);
    PhysDirectoryEntry e(raw.data());
    // The index counts pointers, not bytes. The same 16 bytes hold sixteen narrow pointers or
    // eight wide ones, which is why the loops end at 16 and at 8.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e.blockPointer(i, false), unsigned(0x10 + i));
    // Little-endian pairs: 0x1110, 0x1312, ...
    for (int i = 0; i < 8; ++i) EXPECT_EQ(e.blockPointer(i, true), unsigned((0x11 + 2 * i) << 8 | (0x10 + 2 * i)));

    // Wide pointer 3 occupies bytes 6 and 7 of the pointer area, low byte first.
    e.setBlockPointer(3, true, 0xABCD);
    EXPECT_EQ(raw[kBlockPointers + 6], 0xCD);
    EXPECT_EQ(raw[kBlockPointers + 7], 0xAB);
    // Narrow pointer 15 is the last byte of the 32-byte entry, the upper end of what may be
    // written.
    e.setBlockPointer(15, false, 0x42);
    EXPECT_EQ(raw[31], 0x42);
}

// ---------------------------------------------------------------------------
// Mounted fixtures

std::string definitionOf(const BuilderGeometry& g, const std::string& os = "2.2") {
    // The definition is built from the geometry the image was written with, so the mount looks for
    // sectors and blocks where the builder put them. The name "t" must match the one the Mounted
    // constructor asks the parser for.
    std::string text = "diskdef t\n  seclen " + std::to_string(g.sector137 ? 137 : g.secLength) + "\n  tracks " +
                       std::to_string(g.tracks) + "\n  sectrk " + std::to_string(g.sectrk) + "\n  blocksize " +
                       std::to_string(g.blksiz) + "\n  maxdir " + std::to_string(g.maxdir) + "\n  skew " +
                       std::to_string(g.skew) + "\n  boottrk " + std::to_string(g.boottrk) + "\n  os " + os + "\n";
    // The line is added only for linear images; for the others the track order is left to the
    // parser's default.
    if (g.linear) text += "  trackorder linear\n";
    return text + "end\n";
}

// A drive mounted read-only on an image written from a builder.
class Mounted {
public:
    // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor.
    // Failures are therefore recorded with ADD_FAILURE and ok_ stays false, so a test must check
    // ok() before it uses drive or root.
    Mounted(const ImageBuilder& image, const std::string& os = "2.2") {
        image.writeTo(dir_.file("disk.img"));
        auto g = parseDiskDefinition(definitionOf(image.geometry(), os), "t");
        if (!g) {
            ADD_FAILURE() << g.text();
            return;
        }
        Status opened = openDriveImage(drive, dir_.file("disk.img"), AccessMode::ReadOnly);
        if (!opened) {
            ADD_FAILURE() << opened.text();
            return;
        }
        Status s = mountWithGeometry(drive, root, *g, 0);
        if (!s) ADD_FAILURE() << s.text();
        ok_ = s.ok();
    }
    // The destructor body runs before the members are destroyed, so the drive is given up while
    // dir_, which holds the image file, still exists. The status is dropped because a destructor
    // has no caller to hand it to.
    ~Mounted() { (void)discardDrive(drive); }
    bool ok() const { return ok_; }

    Drive drive;
    FileNode root;

private:
    TempDir dir_;
    bool ok_ = false;
};

// With 256 blocks the highest block number is 255, the last that fits into one byte. The entry
// uses that number, so the limit itself is tested.
TEST(BlockPointers, TwoHundredFiftySixBlocksUseOneBytePointers) {
    ImageBuilder image(test::blocksExactly(256));
    image.setEntry(0, Entry{0, "A", "", 0, 0, 16, {5, 6, 255}, 0});
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.drive.geometry.size, 256);
    EXPECT_FALSE(m.drive.wordPointers());
    for (int b : {5, 6, 255}) EXPECT_TRUE(blockInUse(m.drive, b)) << b;
    EXPECT_FALSE(blockInUse(m.drive, 7));
}

// One block more makes 256 a possible block number, and all pointers on the disk become two bytes
// wide, including those with small values such as 5.
TEST(BlockPointers, TwoHundredFiftySevenBlocksUseTwoBytePointers) {
    ImageBuilder image(test::blocksExactly(257));
    image.setEntry(0, Entry{0, "A", "", 0, 0, 16, {5, 256}, 0});
    // First make sure that the builder itself wrote 256 as 0x00 0x01. Otherwise a wrong image
    // could be mistaken for a fault in the mount.
    ASSERT_EQ(image.rawEntry(0)[kBlockPointers + 2], 0x00);
    ASSERT_EQ(image.rawEntry(0)[kBlockPointers + 3], 0x01);
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.drive.geometry.size, 257);
    EXPECT_TRUE(m.drive.wordPointers());
    EXPECT_TRUE(blockInUse(m.drive, 5));
    EXPECT_TRUE(blockInUse(m.drive, 256));
    // Read as single bytes, the same pointers would name blocks 5, 0, 0 and 1.
    EXPECT_FALSE(blockInUse(m.drive, 6));
}

// ---------------------------------------------------------------------------
// File sizes from the extent with the highest number

struct SizeCase {
    const char* what;
    std::vector<Entry> entries;  // placed in directory slots 0, 1, ...
    std::string os;
    std::int64_t size;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.what; }

// The entry names no blocks, so the size can come only from the extent number, the record count
// and the last record byte count. Name and user match the "00file.dat" that the size tests look
// up.
Entry extent(int number, std::uint8_t records, std::uint8_t lastBytes) {
    return Entry{0, "FILE", "DAT", number, lastBytes, records, {}, 0};
}

// 8-inch single density with the tracks in file-system order.
BuilderGeometry eightInch() {
    BuilderGeometry g;
    g.linear = true;
    return g;
}

class FileSizeTest : public ::testing::TestWithParam<SizeCase> {};

// The entries go into the slots in the order given, which lets a case put the highest extent
// before or after the others. The lookup uses lower case while the directory holds upper case.
TEST_P(FileSizeTest, FollowsFromTheLastExtent) {
    const SizeCase& c = GetParam();
    ImageBuilder image(eightInch());
    for (std::size_t i = 0; i < c.entries.size(); ++i) image.setEntry(int(i), c.entries[i]);
    Mounted m(image, c.os);
    ASSERT_TRUE(m.ok());
    FileNode node;
    Status s = lookupName(m.root, "00file.dat", node);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(node.size, c.size);
}

// Size = extent * 16384 + (records - 1) * 128 + bytes in the last record, where a byte count of 0
// means a full 128. Extent 3 with 4 records and 100 bytes gives 49152 + 384 + 100 = 49636. With no
// records, only extent * 16384 remains. Under "isx" the byte counts what is unused, so 28 leaves
// 128 - 28 = 100. Only the entry with the highest extent number matters, wherever it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeTest,
    ::testing::Values(
        SizeCase{"empty", {extent(0, 0, 0)}, "2.2", 0}, SizeCase{"one full record", {extent(0, 1, 0)}, "2.2", 128},
        SizeCase{"five bytes of one record", {extent(0, 1, 5)}, "2.2", 5},
        SizeCase{"a whole logical extent", {extent(0, 128, 0)}, "2.2", 16384},
        SizeCase{"record count 0: exactly extent number times 16384", {extent(2, 0, 0)}, "2.2", 32768},
        SizeCase{"record count 0 ignores the last record bytes", {extent(2, 0, 77)}, "2.2", 32768},
        SizeCase{"records and bytes of a later extent", {extent(3, 4, 100)}, "2.2", 3 * 16384 + 3 * 128 + 100},
        SizeCase{"the highest extent number", {extent(2047, 128, 0)}, "2.2", 2048LL * 16384},
        SizeCase{"extents out of order",
                 {extent(2, 10, 0), extent(0, 128, 0), extent(1, 128, 0)},
                 "2.2",
                 2 * 16384 + 10 * 128},
        SizeCase{"a lower extent after the highest changes nothing",
                 {extent(1, 3, 1), extent(0, 128, 0)},
                 "2.2",
                 16384 + 2 * 128 + 1},
        SizeCase{"isx: bytes left unused", {extent(0, 1, 28)}, "isx", 100},
        SizeCase{"isx: 0 unused is a full record", {extent(0, 1, 0)}, "isx", 128},
        SizeCase{"isx: a later extent", {extent(1, 2, 127)}, "isx", 16384 + 128 + 1},
        SizeCase{"isx: record count 0", {extent(1, 0, 127)}, "isx", 16384}));

TEST(FileSize, BitsAboveTheExtentFieldsAreIgnored) {
    ImageBuilder image(eightInch());
    image.setEntry(0, extent(0, 0, 0));
    // The entry is changed as raw bytes so that the bits above the extent fields can be set too.
    // Record count 0 stays, which makes the size exactly 2047 * 16384.
    auto raw = image.rawEntry(0);
    raw[kExtentLow] = 0xFF;
    raw[kExtentHigh] = 0xFF;
    image.setRawEntry(0, raw);
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m.root, "00file.dat", node).ok());
    EXPECT_EQ(node.size, 2047LL * 16384);
}

// ---------------------------------------------------------------------------
// The DateStamper stamp file

struct StampFileCase {
    const char* what;
    int maxdir;
    int entryIndex;    // directory slot of the stamp file
    std::string name;  // as stored, 8 bytes
    std::uint8_t user;
    int badRecord;     // record whose checksum is spoiled, or -1
    bool nonZeroData;  // slots hold stamps (with correct checksums)
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const StampFileCase& c) { return os << c.what; }

class StampFileTest : public ::testing::TestWithParam<StampFileCase> {};

// The stamp contents are placed behind the directory, the image is mounted, and the drive must
// then hold either exactly those bytes or no stamp buffer at all.
TEST_P(StampFileTest, IsAcceptedOnlyWhenItIsEntryZeroWithGoodChecksums) {
    const StampFileCase& c = GetParam();
    BuilderGeometry g = eightInch();  // 1K blocks
    g.maxdir = c.maxdir;
    ImageBuilder image(g);
    const int dirBlocks = g.dirBlocks();
    // The entry's own pointers name a block full of 0xE5; the contents are read from the
    // blocks right after the directory all the same.
    image.setEntry(c.entryIndex, Entry{c.user, c.name, "DAT", 0, 0, 8, {40}, 0});
    // One record serves eight directory entries, rounded up: 36 entries give (36 + 7) / 8 = 5, and
    // the last of these is only half used.
    const int records = (c.maxdir + 7) / 8;
    // Rounded up to whole 1K blocks, because setBlock below is given full blocks: 5 records are
    // 640 bytes and become 1024. The padding is zero.
    Bytes contents(std::size_t((records * 128 + 1023) / 1024 * 1024), 0);
    for (int r = 0; r < records; ++r) {
        std::uint8_t* record = contents.data() + 128 * r;
        if (c.nonZeroData) {
            for (int i = 0; i < 127; ++i) record[i] = std::uint8_t(0xF0 + (i % 15));
            // A letter goes into the last byte of each of the first seven 16-byte slots, at
            // offsets 15, 31 and so on up to 111. The eighth slot ends at byte 127, which belongs
            // to the checksum and is left out here, as it is in the fill above.
            for (int s = 0; s < 7; ++s) record[16 * s + 15] = std::uint8_t("!!!TIME"[s]);
        }
        // Sealing must come after all other bytes are set, since the checksum depends on them.
        // Only then is a single bit of the stored checksum flipped, so the data stay right and
        // just the sum is wrong.
        test::sealStampRecord(record);
        if (r == c.badRecord) record[127] ^= 0x01;
    }
    // The blocks follow each other from the first one behind the directory, so contents of more
    // than 1K continue in the next block.
    for (std::size_t b = 0; b * 1024 < contents.size(); ++b)
        image.setBlock(dirBlocks + int(b), Bytes(contents.begin() + std::int64_t(b * 1024),
                                                 contents.begin() + std::int64_t((b + 1) * 1024)));
    Mounted m(image, "3");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.drive.hasDateStamper(), c.accepted);
    if (!c.accepted) {
        // A refused file must leave nothing behind; a half-filled buffer could be taken for
        // stamps.
        EXPECT_TRUE(m.drive.stampBuffer.empty());
        return;
    }
    // The buffer may be longer than the contents, so only its start is compared. The size is
    // asserted first because the iterators below would otherwise run past its end.
    ASSERT_GE(m.drive.stampBuffer.size(), contents.size());
    EXPECT_EQ(Bytes(m.drive.stampBuffer.begin(), m.drive.stampBuffer.begin() + std::int64_t(contents.size())),
              contents);
}

// Slot 0, user 0 and the upper-case name are all required, but attribute bits are masked out: 0xA1
// is "!" with bit 7 set. With 128 entries there are 16 records, and record 15 begins at byte 1920,
// in the second block, so a check that stopped after the first block would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampFileTest,
    ::testing::Values(
        StampFileCase{"all-zero records", 64, 0, "!!!TIME&", 0, -1, false, true},
        StampFileCase{"records with stamps", 64, 0, "!!!TIME&", 0, -1, true, true},
        StampFileCase{"a bad checksum in the last record", 64, 0, "!!!TIME&", 0, 7, false, false},
        StampFileCase{"a bad checksum in the first record", 64, 0, "!!!TIME&", 0, 0, true, false},
        StampFileCase{"not entry 0", 64, 1, "!!!TIME&", 0, -1, false, false},
        StampFileCase{"user 1", 64, 0, "!!!TIME&", 1, -1, false, false},
        StampFileCase{"lower-case name", 64, 0, "!!!time&", 0, -1, false, false},
        StampFileCase{"attribute bit on the name", 64, 0, "\xA1!!TIME&", 0, -1, false, true},
        StampFileCase{"36 entries need 5 records: the fifth counts", 36, 0, "!!!TIME&", 0, 4, false, false},
        StampFileCase{"36 entries need 5 records: the sixth does not", 36, 0, "!!!TIME&", 0, 5, false, true},
        StampFileCase{"records over two blocks", 128, 0, "!!!TIME&", 0, 15, true, false},
        StampFileCase{"records over two blocks, all good", 128, 0, "!!!TIME&", 0, -1, true, true}));

TEST(StampFile, AnAllZeroRecordGivesNoStamps) {
    EXPECT_EQ(dateStamperChecksum(Bytes(128, 0).data()), 0);
    // Byte 127 does not count towards the sum. Adding all 128 bytes of 0xFF would give 128 instead
    // of 129.
    Bytes record(128, 0xFF);
    // 127 * 255 = 32385 = 126 * 256 + 129.
    EXPECT_EQ(dateStamperChecksum(record.data()), 129);
}

// ---------------------------------------------------------------------------
// The Amstrad disk geometry record

struct AmstradGeometry {
    // These follow from the record bytes: tracks per side, doubled for two sides; sectors per
    // track; 128 << code for the sector length and for the block size; boot tracks; and directory
    // blocks * block size / 32 for the entries. Two 1K blocks thus hold 64 entries.
    int tracks, sectrk, secLength, boottrk, blksiz, maxdir;
    // Whole blocks behind the boot tracks, rounded down. For the 180K disk this is 512 * 9 * 39 /
    // 1024 = 175.5, so 175.
    std::int64_t size;
    // How many 16K extents one entry can address, at least 1. With 8K blocks and 8128 of them,
    // pointers are two bytes wide, so 8 * 8192 / 16384 = 4; 16K blocks on a small disk give 16 *
    // 16384 / 16384 = 16.
    int logicalExtents;
};

struct AmstradCase {
    const char* what;
    Bytes sector;  // the start of sector 0 of track 0
    AmstradGeometry want;
};

std::ostream& operator<<(std::ostream& os, const AmstradCase& c) { return os << c.what; }

// Builds a sector in which the record sits at byte 128 instead of byte 0. Such a sector counts
// only if the first byte and all three markers are right; the tests below spoil them one at a
// time.
Bytes pcBootSector(std::uint8_t jump, const Bytes& record) {
    Bytes s(512, 0);
    s[0] = jump;
    std::memcpy(&s[43], "CP/M", 4);
    std::memcpy(&s[51], "DSK", 3);
    std::memcpy(&s[124], "CP/M", 4);
    std::copy(record.begin(), record.end(), s.begin() + 128);
    return s;
}

class AmstradTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<SectorDevice> device;

    // ASSERT macros need a function that returns void, so the device is handed over through the
    // member and not as a return value.
    void openPath(const std::string& path) {
        auto opened = openImageFile(path, AccessMode::ReadOnly);
        ASSERT_TRUE(opened.ok()) << opened.text();
        device = std::move(*opened);
    }

    // Opens an image of 40 tracks of 9 × 512 bytes, its first sector as given.
    void openImage(const Bytes& firstSector, std::size_t size = 40 * 9 * 512) {
        // Bytes beyond the given start are 0xE5, so a short record is followed by filler and not
        // by zeros.
        Bytes image(size, 0xE5);
        std::copy(firstSector.begin(), firstSector.end(), image.begin());
        test::writeFileBytes(dir.file("ams.dsk"), image);
        openPath(dir.file("ams.dsk"));
    }
};

// The plain fixture and the parameter interface are inherited separately, because AmstradTest also
// serves tests without parameters through TEST_F.
class AmstradRecordTest : public AmstradTest, public ::testing::WithParamInterface<AmstradCase> {};

TEST_P(AmstradRecordTest, TakesTheGeometryFromTheRecord) {
    const AmstradCase& c = GetParam();
    openImage(c.sector);
    // A device left in another layout: the record is read from byte 0 all the same.
    ASSERT_TRUE(device->setLayout(DeviceLayout{128, 26, 77, 4096, true, TrackOrder::Interleave80}).ok());
    DiskGeometry g;
    // All these fields get values that are wrong for an Amstrad disk. The checks below then prove
    // that amsReadSuper sets each of them and does not rely on a fresh geometry.
    g.skewtab = std::vector<int>{1, 2, 3};
    g.offset = 99;
    g.bootsec = 4;
    g.skew = 3;
    g.dirblks = 7;
    g.libdskFormat = "other";
    g.sector137 = true;
    g.osFlags = 0x10;
    // Capturing starts just before the call, so the empty text expected below speaks for
    // amsReadSuper alone.
    test::CapturedDiagnostics diagnostics;
    Status s = amsReadSuper(*device, g);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(diagnostics.text(), "");

    EXPECT_EQ(g.tracks, c.want.tracks);
    EXPECT_EQ(g.sectrk, c.want.sectrk);
    EXPECT_EQ(g.secLength, c.want.secLength);
    EXPECT_EQ(g.boottrk, c.want.boottrk);
    EXPECT_EQ(g.blksiz, c.want.blksiz);
    EXPECT_EQ(g.maxdir, c.want.maxdir);
    EXPECT_EQ(g.size, c.want.size);
    EXPECT_EQ(g.logicalExtents, c.want.logicalExtents);
    // Compared for equality: the flags set beforehand are replaced, not added to.
    EXPECT_EQ(g.osFlags, unsigned(HighUsers | Cpm3Stamps | Cpm3Labels));
    EXPECT_EQ(g.dirblks, 0);
    EXPECT_EQ(g.skew, 1);
    EXPECT_FALSE(g.skewtab.has_value());
    EXPECT_EQ(g.bootsec, -1);
    EXPECT_EQ(g.offset, 0);
    EXPECT_EQ(g.libdskFormat, "");
    EXPECT_FALSE(g.sector137);

    // The device ends up in the layout used for reading the record, 40 tracks of 9 sectors of 512
    // bytes, whatever the record says. Even the cases with 160 tracks expect this, so the geometry
    // found is not applied to the device here.
    const DeviceLayout& layout = device->layout();
    EXPECT_EQ(layout.secLength, 512);
    EXPECT_EQ(layout.sectrk, 9);
    EXPECT_EQ(layout.tracks, 40);
    EXPECT_EQ(layout.offset, 0);
    EXPECT_FALSE(layout.sector137);
}

// The low two bits of the second byte tell the sides: 0 means one, and the other values tried, 1
// to 3, double the tracks. 0x84 has both bits clear and stays single-sided. Zeros are a valid
// record as well: both size codes are 0, giving 128, and the counts are 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmstradRecordTest,
    ::testing::Values(
        AmstradCase{"180K single-sided", {0, 0, 40, 9, 2, 1, 3, 2}, {40, 9, 512, 1, 1024, 64, 175, 1}},
        AmstradCase{"kind 3, sidedness 2, 40 tracks per side",
                    {3, 2, 40, 9, 2, 1, 3, 2},
                    {80, 9, 512, 1, 1024, 64, 355, 1}},
        AmstradCase{"720K double-sided", {3, 1, 80, 9, 2, 1, 4, 4}, {160, 9, 512, 1, 2048, 256, 357, 1}},
        AmstradCase{"sidedness 3", {0, 3, 40, 9, 2, 1, 3, 2}, {80, 9, 512, 1, 1024, 64, 355, 1}},
        AmstradCase{"only the low two bits tell the sides",
                    {0, 0x84, 40, 9, 2, 1, 3, 2},
                    {40, 9, 512, 1, 1024, 64, 175, 1}},
        AmstradCase{"16K blocks on a small disk", {0, 0, 40, 9, 2, 0, 7, 1}, {40, 9, 512, 0, 16384, 512, 11, 16}},
        AmstradCase{"8K blocks on a large disk", {0, 0, 255, 255, 3, 0, 6, 1}, {255, 255, 1024, 0, 8192, 256, 8128, 4}},
        AmstradCase{"128-byte sectors and blocks", {0, 0, 40, 9, 0, 2, 0, 1}, {40, 9, 128, 2, 128, 4, 342, 1}},
        AmstradCase{"behind a boot sector starting 0xE9",
                    pcBootSector(0xE9, {0, 0, 40, 9, 2, 1, 3, 2}),
                    {40, 9, 512, 1, 1024, 64, 175, 1}},
        AmstradCase{"behind a boot sector starting 0xEB",
                    pcBootSector(0xEB, {3, 1, 80, 9, 2, 1, 4, 4}),
                    {160, 9, 512, 1, 2048, 256, 357, 1}},
        AmstradCase{"an image of zeros holds a record", Bytes(512, 0), {0, 0, 128, 0, 128, 0, 0, 1}}));

// An empty file holds no record at all: reading it fails, it is not taken for zeros.
TEST_F(AmstradTest, AnEmptyImageHasNoRecordToRead) {
    openImage({}, 0);
    DiskGeometry g;
    test::CapturedDiagnostics captured;
    Status s = amsReadSuper(*device, g);
    // The 184320 bytes in the message are 40 * 9 * 512, the layout set for reading the record. The
    // text differs from the one for a missing record, so callers can tell the two apart.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(),
              "Failed to read Amstrad superblock (image is shorter than its format: 0 bytes, format needs 184320)");
}

// Reading and judging are separate steps: amsReadSuper succeeds on any values and checkGeometry
// refuses them. The size codes serve as shift counts, and in C++ a shift by the width of the type
// or more is undefined, so codes such as 31, 63 and 255 must not be used as they are. The last
// record has 200 boot tracks on a disk of one track.
TEST_F(AmstradTest, WildSizeCodesGiveAGeometryThatIsRefusedNotACrash) {
    for (const Bytes& record : {Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0, 0, 40, 9, 8, 1, 8, 2},
                                Bytes{0, 0, 40, 9, 31, 1, 63, 255}, Bytes{0, 0, 1, 9, 2, 200, 3, 2}}) {
        openImage(record);
        DiskGeometry g;
        Status s = amsReadSuper(*device, g);
        ASSERT_TRUE(s.ok()) << s.text();
        EXPECT_FALSE(checkGeometry(g).ok()) << int(record[4]) << " " << int(record[6]);
        // The next round writes the same file again, so the device is closed first.
        ASSERT_TRUE(device->close().ok());
    }
}

struct NoRecordCase {
    const char* what;
    Bytes sector;
};

std::ostream& operator<<(std::ostream& os, const NoRecordCase& c) { return os << c.what; }

class AmstradMissingTest : public AmstradTest, public ::testing::WithParamInterface<NoRecordCase> {};

// The diagnostic must be the status text with the function name in front, given exactly once;
// comparing the whole captured output also rules out further lines.
TEST_P(AmstradMissingTest, FailsWithTheTextAndOneDiagnosticLine) {
    Bytes sector = GetParam().sector;
    openImage(sector);
    test::CapturedDiagnostics diagnostics;
    DiskGeometry g;
    Status s = amsReadSuper(*device, g);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Amstrad superblock not present");
    EXPECT_EQ(diagnostics.text(), "amsReadSuper: Amstrad superblock not present\n");
}

// The sector is passed by value, so the caller's bytes stay intact. Flipping 0x20 turns a letter
// into its other case, "C" into "c", so the markers must be compared exactly.
Bytes spoilt(Bytes sector, std::size_t at) {
    sector[at] ^= 0x20;
    return sector;
}

// Without a boot sector, kinds 0 and 3 are accepted and 1 and 2 are not. The spoilt positions are
// the first byte of the first marker and the last bytes of the other two, which catches a
// comparison that stops short. Good markers do not help if the first byte is neither 0xE9 nor
// 0xEB.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmstradMissingTest,
    ::testing::Values(
        NoRecordCase{"a formatted sector of 0xE5", Bytes(512, 0xE5)},
        NoRecordCase{"kind 1", Bytes{1, 0, 40, 9, 2, 1, 3, 2}}, NoRecordCase{"kind 2", Bytes{2, 0, 40, 9, 2, 1, 3, 2}},
        NoRecordCase{"0xE9 without the markers", Bytes{0xE9, 0, 40, 9, 2, 1, 3, 2}},
        NoRecordCase{"first CP/M marker wrong", spoilt(pcBootSector(0xE9, {0, 0, 40, 9, 2, 1, 3, 2}), 43)},
        NoRecordCase{"DSK marker wrong", spoilt(pcBootSector(0xE9, {0, 0, 40, 9, 2, 1, 3, 2}), 53)},
        NoRecordCase{"last CP/M marker wrong", spoilt(pcBootSector(0xEB, {0, 0, 40, 9, 2, 1, 3, 2}), 127)},
        NoRecordCase{"markers behind another jump", pcBootSector(0xE8, {0, 0, 40, 9, 2, 1, 3, 2})}));

TEST_F(AmstradTest, AFailedReadGivesTheTextAndOneDiagnosticLine) {
    // A folder opens for reading, but reading it fails.
    openPath(dir.path());
    // The capture begins after the folder was opened, so only the failed read can add a line to
    // it.
    test::CapturedDiagnostics diagnostics;
    DiskGeometry g;
    Status s = amsReadSuper(*device, g);
    ASSERT_FALSE(s.ok());
    // The part in parentheses is the system's own message for reading a directory on POSIX
    // platforms, so the cause of a failed read reaches the caller.
    EXPECT_EQ(s.text(), "Failed to read Amstrad superblock (Is a directory)");
    EXPECT_EQ(diagnostics.text(), "amsReadSuper: Failed to read Amstrad superblock (Is a directory)\n");
}

}  // namespace
}  // namespace brindle
