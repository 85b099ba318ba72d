// Mounting, block mapping and the allocation map, checked against images the builder lays
// out by its own arithmetic.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>

#include "drive_fixture.h"
#include "fs/blocks.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;
using test::mountImage;

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

TEST(BlockMapping, BlockRunsOverTheTrackEndAtItsLogicalSectors) {
    ImageBuilder image(test::doubleSided80());
    // Tracks have 9 sectors here and block b starts at logical sector 18 + 2b. Block 4 starts at
    // 26, which is sector 8 of track 2, the last of its track, so its second half is sector 0 of
    // track 3.
    image.setSector(2, 8, filled(512, 0xA1));
    image.setSector(3, 0, filled(512, 0xB2));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    std::vector<std::uint8_t> block(1024);
    // The last two arguments are the first and last sector within the block; -1 as the last reads
    // to the block's end.
    ASSERT_TRUE(readDataBlock(m->drive, 4, block, 0, -1).ok());
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 512), filled(512, 0xA1));
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 512, block.end()), filled(512, 0xB2));
}

TEST(BlockMapping, PartialReadTouchesOnlyItsSectors) {
    BuilderGeometry g = test::smallFloppy();
    g.blksiz = 512;  // four 128-byte sectors
    ImageBuilder image(g);
    std::vector<std::uint8_t> data;
    // Each sector is filled with a value of its own, 0x10 to 0x13, so a wrong sector shows at
    // once.
    for (int s = 0; s < 4; ++s) data.insert(data.end(), 128, std::uint8_t(0x10 + s));
    image.setBlock(9, data);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    // 0x77 occurs in none of the sectors, so any byte that still holds it was not written by the
    // read.
    std::vector<std::uint8_t> buffer(512, 0x77);
    // Sector 1 lands at its own offset in the block, 128, not at the start of the buffer.
    ASSERT_TRUE(readDataBlock(m->drive, 9, buffer, 1, 1).ok());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 128), filled(128, 0x77));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 128, buffer.begin() + 256), filled(128, 0x11));
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 256, buffer.end()), filled(256, 0x77));
}

TEST(BlockMapping, SkewAppliesAnewOnEachTrack) {
    BuilderGeometry g = test::smallFloppy();
    g.skew = 6;
    ImageBuilder image(g);
    auto data = test::patternBytes(1024, 7);
    image.setBlock(3, data);  // block 3 starts at logical sector 24 of track 2 and runs into track 3
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    // The block has eight sectors: 24 and 25 of track 2, then 0 to 5 of track 3. The data comes
    // back whole only if the skew table is entered again from its start on track 3.
    std::vector<std::uint8_t> block(1024);
    ASSERT_TRUE(readDataBlock(m->drive, 3, block, 0, -1).ok());
    EXPECT_EQ(block, data);
    // Each step adds 6 modulo 26. After 24 comes 30 - 26 = 4, and after 20 comes 0, which is
    // taken, so the next free sector, 1, starts the second round.
    const std::vector<int> expected = {0, 6, 12, 18, 24, 4, 10, 16, 22, 2, 8, 14, 20,
                                       1, 7, 13, 19, 25, 5, 11, 17, 23, 3, 9, 15, 21};
    EXPECT_EQ(m->drive.skewTable, expected);
}

TEST(BlockMapping, BootsecZeroPutsBlockZeroAtTrackZero) {
    BuilderGeometry g = test::smallFloppy();
    // The boot area given in sectors takes precedence over the boot tracks of the base geometry,
    // and 0 is a real value here, not a missing one.
    g.bootsec = 0;
    ImageBuilder image(g);
    image.setSector(0, 0, filled(128, 0x5A));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    EXPECT_EQ(bootSectors(m->drive), 0);
    // The first directory byte is the one put into the first sector of the image, so the directory
    // starts there.
    EXPECT_EQ(m->drive.directory[0], 0x5A);
}

TEST(BlockMapping, RefusesBlocksOutsideTheDisk) {
    auto m = mountImage(ImageBuilder(test::smallFloppy()));
    ASSERT_TRUE(m->status.ok());
    std::vector<std::uint8_t> block(1024);
    // Block numbers run from 0 to size - 1, which makes size the first one that must be refused.
    Status s = readDataBlock(m->drive, int(m->drive.geometry.size), block, 0, -1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Attempting to access block beyond end of disk");
}

// 80 tracks in the default order: logical track 40 would be image track 80, which the
// image does not have; the device refuses instead of reading elsewhere.
TEST(BlockMapping, DefaultOrderTrackOutsideTheImageIsRefused) {
    BuilderGeometry g = test::doubleSided80();
    g.tracks = 80;
    // The mount itself succeeds because the directory lies near the start, on tracks the image
    // has; the refusal comes when a block further on is read.
    auto m = mountImage(ImageBuilder(g));
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    std::vector<std::uint8_t> block(1024);
    // block b starts at logical sector 18 + 2b: track 40 is first reached by block 171.
    EXPECT_TRUE(readDataBlock(m->drive, 170, block, 0, -1).ok());
    Status s = readDataBlock(m->drive, 171, block, 0, -1);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Attempting to access a sector outside the disk geometry");
}

TEST(AllocationMap, MarksDirectoryAndValidPointersOnly) {
    ImageBuilder image(test::smallFloppy());
    Entry e;
    e.name = "A";
    e.ext = "COM";
    // A zero pointer is a hole, not the end of the list: block 3 behind it must still be marked.
    e.blocks = {2, 0, 3};
    image.setEntry(0, e);
    Entry wild = e;
    wild.name = "B";
    wild.blocks = {0, 243, 250};  // block 0 and numbers at or past size mark nothing
    image.setEntry(1, wild);
    Entry foreign = e;
    foreign.user = 0x47;  // neither a file nor free: its pointers do not count
    foreign.blocks = {9};
    image.setEntry(2, foreign);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    ASSERT_EQ(m->drive.geometry.size, 243);
    std::vector<int> used;
    for (int b = 0; b < m->drive.geometry.size; ++b)
        if (blockInUse(m->drive, b)) used.push_back(b);
    // Blocks 0 and 1 are the directory, 2 and 3 belong to A.COM. Block 9 is absent because the
    // entry naming it is no file.
    EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 3}));
}

TEST(AllocationMap, TakesLowestFreeBlockAndStopsAtSize) {
    BuilderGeometry g = test::smallFloppy();
    g.tracks = 2 + 12;  // 12 data tracks of 26 sectors: 312 × 128 / 1024 = 39 blocks
    auto m = mountImage(ImageBuilder(g));
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    ASSERT_EQ(m->drive.geometry.size, 39);
    // The search starts at 2 because 64 entries of 32 bytes fill blocks 0 and 1. Taking a block
    // also marks it, or each call would return the same one.
    for (int expect = 2; expect < 39; ++expect) {
        auto b = takeFreeBlock(m->drive);
        ASSERT_TRUE(b.ok());
        EXPECT_EQ(*b, expect);
    }
    // Blocks 2 to 38 are gone by now. The next call must fail and not hand out 39, which lies past
    // the disk.
    auto full = takeFreeBlock(m->drive);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.text(), "device full");
}

TEST(Mounting, WithoutAnImageGivesAnEmptyDrive) {
    Drive drive;
    FileNode root;
    BuilderGeometry g = test::smallFloppy();
    // No image was opened beforehand, so the directory cannot be read and is made up of free
    // entries.
    ASSERT_TRUE(mountWithGeometry(drive, root, test::diskGeometry(g, "os 3\n"), 0).ok());
    // 64 entries of 32 bytes are 2048 bytes, two blocks of 1024.
    EXPECT_EQ(drive.geometry.dirblks, 2);
    for (int i = 0; i < drive.geometry.maxdir; ++i) EXPECT_EQ(drive.entry(i).userStatus(), 0xE5);
    DriveStatistics st = driveStatistics(root);
    EXPECT_EQ(st.usedBlocks, 0);
    EXPECT_EQ(st.freeBlocks, drive.geometry.size - 2);
    EXPECT_EQ(st.freeDirEntries, 64);
    EXPECT_TRUE(drive.labelText.empty());
    EXPECT_TRUE(drive.passwordList.empty());
    // With the CP/M 3 convention but no label, create stamps are on; a label decides by its flags.
    EXPECT_TRUE(drive.createStamps);
    EXPECT_FALSE(drive.hasDateStamper());
    // The root takes maxdir as its number, one past the highest entry index, so it cannot be
    // mistaken for an entry.
    EXPECT_EQ(root.number, 64);
    EXPECT_EQ(root.mode, s_ifdir | 0777);
}

// A dirblks below the directory's own size still reserves the whole directory, so no file
// is ever given a block that the directory write-back overwrites.
TEST(Mounting, DirblksNeverReservesLessThanTheDirectory) {
    BuilderGeometry g = test::smallFloppy();
    g.maxdir = 128;  // four blocks of 1 KB
    auto m = mountImage(ImageBuilder(g), "dirblks 1\n");
    ASSERT_TRUE(m->status.ok());
    // 128 entries of 32 bytes fill four blocks, so the given 1 is raised to 4.
    EXPECT_EQ(m->drive.geometry.dirblks, 4);
    auto b = takeFreeBlock(m->drive);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, 4);
    auto wider = mountImage(ImageBuilder(g), "dirblks 6\n");
    ASSERT_TRUE(wider->status.ok());
    // A value above the directory's own need is kept as given: the larger of the two counts.
    EXPECT_EQ(wider->drive.geometry.dirblks, 6);
}

TEST(Mounting, DirectoryIsWholeBlocks) {
    BuilderGeometry g = test::smallFloppy();
    g.maxdir = 100;
    auto m = mountImage(ImageBuilder(g));
    ASSERT_TRUE(m->status.ok());
    // 100 entries of 32 bytes are 3200 bytes, or 3.125 blocks. This is rounded up to four, and the
    // buffer holds all 4096 bytes.
    EXPECT_EQ(m->drive.geometry.dirblks, 4);
    EXPECT_EQ(m->drive.directory.size(), 4096u);
}

// Bit 0x01 of the flags decides whether the label has a text, bit 0x10 whether the first stamp is
// the creation time. The two are independent, and the rows cover all four combinations.
struct LabelCase {
    std::uint8_t flags;
    bool hasText;
    bool createStamps;
};

// A failing row says what it holds, not a dump of its bytes.
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << "flags " << ::testing::PrintToString(c.flags) << ", "
        << "hasText " << ::testing::PrintToString(c.hasText) << ", "
        << "createStamps " << ::testing::PrintToString(c.createStamps);
}

class LabelFlags : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelFlags, DecideTextAndFirstStamp) {
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> label{};
    label.fill(0);
    label[0] = 0x20;
    std::memcpy(&label[1], "MYDISK  VOL", 11);
    label[1] |= 0x80;  // attribute bits are not part of the text
    label[12] = GetParam().flags;
    image.setRawEntry(3, label);
    std::array<std::uint8_t, 32> second = label;
    std::memcpy(&second[1], "OTHERONE   ", 11);
    // The second label has its text flag set and a different text, so taking it by mistake would
    // change the label text in each row.
    second[12] = 0x01;
    image.setRawEntry(7, second);  // only the first label counts
    auto m = mountImage(image, "os 3\n");
    ASSERT_TRUE(m->status.ok());
    // The text is all 11 bytes with their inner blanks and a newline, without a dot before the
    // type.
    EXPECT_EQ(m->drive.labelText, GetParam().hasText ? "MYDISK  VOL\n" : "");
    EXPECT_EQ(m->drive.createStamps, GetParam().createStamps);
}

INSTANTIATE_TEST_SUITE_P(Mounting, LabelFlags,
                         ::testing::Values(LabelCase{0x01, true, false}, LabelCase{0x11, true, true},
                                           LabelCase{0x10, false, true}, LabelCase{0x00, false, false}));

TEST(Mounting, PasswordListLines) {
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> p{};
    // The status of a password entry is 16 plus the user, so this line must start with 02.
    p[0] = 16 + 2;
    std::memcpy(&p[1], "SECRET  TXT", 11);
    p[13] = 0x5A;                       // key byte
    const char* password = "OPENSES ";  // stored last character first, XOR-ed
    // The password fills bytes 16 to 23 backwards: its first character goes to byte 23 and its
    // eighth, a blank, to byte 16. Each is XOR-ed with the key in byte 13, so that byte must be
    // the same on both sides.
    for (int k = 0; k < 8; ++k) p[23 - k] = std::uint8_t(password[k] ^ 0x5A);
    image.setRawEntry(5, p);
    std::array<std::uint8_t, 32> q = p;
    q[0] = 16 + 11;
    std::memcpy(&q[1], "NOTYPE     ", 11);  // a type starting with a blank: no dot
    image.setRawEntry(9, q);
    auto m = mountImage(image, "os 3\n");
    ASSERT_TRUE(m->status.ok());
    // Lines follow the order of the entries. Name, type and password keep their padding, and where
    // the type is blank a blank takes the place of the dot, so the columns stay aligned.
    EXPECT_EQ(m->drive.passwordList, std::string("02SECRET  .TXT OPENSES \n") + "11NOTYPE       OPENSES \n");
}

TEST(Mounting, PasswordsAndLabelsNeedTheLabelConvention) {
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> p{};
    p[0] = 18;
    std::memcpy(&p[1], "SECRET  TXT", 11);
    image.setRawEntry(5, p);
    // The definition has no "os 3" line. The same status that marks a password of user 2 under
    // CP/M 3 then adds nothing to the list.
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    EXPECT_TRUE(m->drive.passwordList.empty());
}

// Builds a DateStamper file in entry 0 whose records follow the directory blocks.
void addDateStamper(ImageBuilder& image, bool breakLastChecksum) {
    const BuilderGeometry& g = image.geometry();
    Entry e;
    e.name = "!!!TIME&";
    e.ext = "DAT";
    // Eight records of 128 bytes are 1024 bytes, one block of the small floppy.
    e.recordCount = 8;
    e.blocks = {g.dirBlocks()};
    image.setEntry(0, e);
    // One record of 128 bytes serves eight directory entries, rounded up; 64 entries need eight
    // records.
    std::vector<std::uint8_t> records(std::size_t((g.maxdir + 7) / 8) * 128, 0);
    for (std::size_t r = 0; r < records.size() / 128; ++r) {
        std::uint8_t* rec = &records[r * 128];
        // A record has eight slots of 16 bytes. The last bytes of the first seven spell the mark,
        // one letter per slot, and that of the eighth, byte 127, is the checksum.
        for (int slot = 0; slot < 7; ++slot) rec[slot * 16 + 15] = std::uint8_t("!!!TIME"[slot]);
        unsigned sum = 0;
        // The checksum is the sum of the 127 bytes before it, modulo 256. It must be taken after
        // the mark is written, because the mark is part of the sum.
        for (int i = 0; i < 127; ++i) sum += rec[i];
        rec[127] = std::uint8_t(sum);
    }
    // The last byte of the buffer is the checksum of the last record. The other records stay good,
    // so a mount that tested just the first would miss this.
    if (breakLastChecksum) records[records.size() - 1] ^= 1;
    image.setBlock(g.dirBlocks(), records);
}

TEST(Mounting, DateStamperFileIsFoundOnlyWithGoodChecksums) {
    for (bool broken : {false, true}) {
        ImageBuilder image(test::smallFloppy());
        addDateStamper(image, broken);
        auto m = mountImage(image);
        ASSERT_TRUE(m->status.ok());
        // One bad record is enough to turn down the whole file, and then no stamps are kept in
        // memory either.
        EXPECT_EQ(m->drive.hasDateStamper(), !broken) << broken;
        EXPECT_EQ(m->drive.stampBuffer.empty(), broken);
    }
}

// The stamps are written back over the blocks after the directory: they are never handed
// to a new file, and a stamp file whose blocks another file holds is not taken.
TEST(Mounting, DateStamperBlocksBelongToTheStamps) {
    ImageBuilder image(test::smallFloppy());
    addDateStamper(image, false);
    // This replaces the entry with one that has no block pointers, while the records stay in block
    // 2. The stamps are found by their place right after the directory.
    image.setEntry(0, [] {
        Entry e;
        e.name = "!!!TIME&";
        e.ext = "DAT";
        e.recordCount = 8;  // its own pointers do not matter
        return e;
    }());
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    ASSERT_TRUE(m->drive.hasDateStamper());
    auto b = takeFreeBlock(m->drive);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, 3);  // blocks 0, 1: directory; block 2: stamps
    // Removing the file frees its entry but not the block, because the stamps in memory still go
    // back there.
    ASSERT_TRUE(removeFile(m->root, "00!!!time&.dat").ok());
    EXPECT_TRUE(blockInUse(m->drive, 2));

    Entry other;
    other.name = "OTHER";
    // OTHER now points to block 2. The records there still have good checksums, but the block
    // belongs to another file, so the stamps must be ignored or they would overwrite its data.
    other.blocks = {2};
    other.recordCount = 8;
    image.setEntry(5, other);
    auto claimed = mountImage(image);
    ASSERT_TRUE(claimed->status.ok());
    EXPECT_FALSE(claimed->drive.hasDateStamper());
}

TEST(Mounting, IgnoredDateStamperFileIsNotWrittenBack) {
    ImageBuilder image(test::smallFloppy());
    addDateStamper(image, true);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    // Forces the write-back path although nothing was changed, so that a stamp area written by
    // mistake would have its chance to show.
    m->drive.directoryChanged = true;
    ASSERT_TRUE(unmountDrive(m->drive).ok());
    // The whole image is compared, including the bad checksum, which must stay as it was.
    EXPECT_EQ(test::readFileBytes(m->path), image.bytes());
}

// A device whose writes all fail, to see what unmounting does with a failed write-back.
class FailingWrites : public DeviceIo {
public:
    long pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position) override {
        if (!failing) return DeviceIo::pwrite(fd, buffer, length, position);
        // errno is set as a failing system call would set it; the status text expected further
        // down is the one for EIO.
        errno = EIO;
        return -1;
    }
    // Starts off, so the test can mount normally and switch the failure on just before the
    // write-back.
    bool failing = false;
};

TEST(Mounting, UnmountAfterFailedWriteBackClosesAndReports) {
    // The device object is declared before the mounted drive, so it is destroyed after it: the
    // drive goes on using it until it is closed.
    FailingWrites io;
    auto m = mountImage(ImageBuilder(test::smallFloppy()), "", AccessMode::ReadWrite, nullptr, io);
    ASSERT_TRUE(m->status.ok());
    m->drive.directory[0] ^= 1;  // only changed sectors are written back
    m->drive.directoryChanged = true;
    io.failing = true;
    Status s = unmountDrive(m->drive);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Input/output error");
    // The error is reported, but the drive is closed all the same and does not stay half mounted.
    EXPECT_FALSE(m->drive.device);
    EXPECT_FALSE(m->drive.mounted);
}

TEST(Mounting, DiscardWritesNothing) {
    ImageBuilder image(test::smallFloppy());
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    // Turns a free entry into a file of user 0 in memory, so there is a real change that
    // discarding must drop.
    m->drive.entry(0).setUserStatus(0);
    m->drive.directoryChanged = true;
    ASSERT_TRUE(discardDrive(m->drive).ok());
    EXPECT_EQ(test::readFileBytes(m->path), image.bytes());
}

// One geometry that must be refused and the exact text of the refusal. The lines are checked by
// the reader first; patch, when set, then alters the parsed result.
struct RefusedGeometry {
    const char* lines;  // replaces the geometry of a valid definition
    const char* text;
    // A value the definitions reader refuses, set after reading: geometries made in code
    // meet the same checks.
    std::function<void(DiskGeometry&)> patch = nullptr;
};

// A failing row says the refusal it expects, not a dump of its bytes.
void PrintTo(const RefusedGeometry& c, std::ostream* os) { *os << c.text; }

// A complete and valid geometry: the rows that use it are refused for their patch alone.
const char* const kBase = "seclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nboottrk 2\n";

class GeometryRefusal : public ::testing::TestWithParam<RefusedGeometry> {};

TEST_P(GeometryRefusal, GivesItsTextAndMountsNothing) {
    std::string defs = std::string("diskdef bad\n") + GetParam().lines + "end\n";
    auto g = parseDiskDefinition(defs, "bad");
    // The reader must accept the definition, otherwise the refusal would not come from the mount
    // that is tested here.
    ASSERT_TRUE(g.ok()) << g.text();
    if (GetParam().patch) GetParam().patch(*g);
    Drive drive;
    FileNode root;
    Status s = mountWithGeometry(drive, root, *g, 0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), GetParam().text);
    EXPECT_FALSE(drive.mounted);
}

const char* kPositive =
    "invalid geometry: seclen, sectrk, tracks, blocksize and maxdir must be above 0, boottrk and dirblks 0 or more";
const char* kBlockSize =
    "invalid geometry: blocksize must be a power of two from 128 to 16384 and a multiple of seclen";

// Each row is meant to fail for the reason its text gives. A block of 3072 is a multiple of 128
// but no power of two, and 256 is a power of two but smaller than its 512-byte sector. A directory
// of 1024 entries needs 32768 bytes, while two data tracks of 26 sectors hold 6656. The row with
// 1048576 tracks has 2^50 bytes or 2^36 blocks, so the count has to be done in more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Mounting, GeometryRefusal,
    ::testing::Values(
        RefusedGeometry{kBase, kPositive, [](DiskGeometry& g) { g.secLength = 0; }},
        RefusedGeometry{kBase, kPositive, [](DiskGeometry& g) { g.tracks = 0; }},
        RefusedGeometry{kBase, kPositive, [](DiskGeometry& g) { g.sectrk = 0; }},
        RefusedGeometry{kBase, kPositive, [](DiskGeometry& g) { g.maxdir = 0; }},
        RefusedGeometry{"seclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nbootsec 4\n", kPositive},
        RefusedGeometry{kBase, kPositive, [](DiskGeometry& g) { g.dirblks = -1; }},
        RefusedGeometry{"seclen 512\ntracks 77\nsectrk 26\nblocksize 256\nmaxdir 64\nboottrk 2\n", kBlockSize},
        RefusedGeometry{"seclen 128\ntracks 77\nsectrk 26\nblocksize 3072\nmaxdir 64\nboottrk 2\n", kBlockSize},
        RefusedGeometry{kBase, kBlockSize, [](DiskGeometry& g) { g.blksiz = 32768; }},
        // A later seclen leaves the slot layout on: its sectors would overlap in the file.
        RefusedGeometry{"seclen 137\ntracks 77\nsectrk 26\nseclen 512\nblocksize 1024\nmaxdir 64\nboottrk 2\n",
                        "invalid geometry: 137-byte slots hold 128-byte sectors only"},
        RefusedGeometry{kBase, "invalid geometry: skew must be 0 or more", [](DiskGeometry& g) { g.skew = -3; }},
        RefusedGeometry{kBase, "invalid geometry: more than 65536 sectors per track",
                        [](DiskGeometry& g) { g.sectrk = 70000; }},
        RefusedGeometry{"seclen 128\ntracks 77\nsectrk 4\nblocksize 1024\nmaxdir 64\nboottrk 2\nskewtab 0,1,2\n",
                        "invalid geometry: skewtab needs sectrk entries, each within 0..sectrk-1"},
        RefusedGeometry{"seclen 128\ntracks 77\nsectrk 4\nblocksize 1024\nmaxdir 64\nboottrk 2\nskewtab 0,1,2,4\n",
                        "invalid geometry: skewtab needs sectrk entries, each within 0..sectrk-1"},
        RefusedGeometry{"seclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nboottrk 78\n",
                        "invalid geometry: more boot tracks than tracks"},
        RefusedGeometry{"seclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nboottrk 77\n",
                        "invalid geometry: no room for data blocks after the boot area"},
        RefusedGeometry{"seclen 16384\ntracks 1048576\nsectrk 65536\nblocksize 16384\nmaxdir 64\nboottrk 0\n",
                        "invalid geometry: more than 65536 blocks"},
        RefusedGeometry{"seclen 512\ntracks 2000\nsectrk 64\nblocksize 16384\nmaxdir 40000\nboottrk 0\n",
                        "invalid geometry: maxdir above 32765"},
        RefusedGeometry{"seclen 128\ntracks 4\nsectrk 26\nblocksize 1024\nmaxdir 1024\nboottrk 2\n",
                        "invalid geometry: the directory does not fit on the disk"},
        RefusedGeometry{"seclen 512\ntracks 160\nsectrk 18\nblocksize 4096\nmaxdir 64\nboottrk 0\n"
                        "logicalextents 4\n",
                        "invalid geometry: logicalextents does not fit the block size"},
        RefusedGeometry{kBase, "invalid geometry: logicalextents does not fit the block size",
                        [](DiskGeometry& g) { g.logicalExtents = -1; }}));

// After 6 the next step is 8, which wraps to 0. That sector is taken, so the odd sectors start at
// 1. The table is built without an image.
TEST(Mounting, SkewTableForSkewTwo) {
    BuilderGeometry g = test::smallFloppy();
    g.sectrk = 8;
    g.skew = 2;
    Drive drive;
    FileNode root;
    ASSERT_TRUE(mountWithGeometry(drive, root, test::diskGeometry(g), 0).ok());
    EXPECT_EQ(drive.skewTable, (std::vector<int>{0, 2, 4, 6, 1, 3, 5, 7}));
}

TEST(Mounting, UnreadableDirectoryGivesTheReadText) {
    BuilderGeometry g = test::doubleSided80();
    g.tracks = 4;  // in the default order the directory's logical track 2 is image track 4
    Drive drive;
    FileNode root;
    test::TempDir dir;
    ImageBuilder image(g);
    image.writeTo(dir.file("x.img"));
    // Opening and mounting are done separately here, so the open is known to succeed and the
    // failure belongs to the mount.
    ASSERT_TRUE(openDriveImage(drive, dir.file("x.img"), AccessMode::ReadOnly).ok());
    // The mount reads the directory, and the text of the failed read must come back unchanged, the
    // same one that a block outside the image gives.
    Status s = mountWithGeometry(drive, root, test::diskGeometry(g), 0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Attempting to access a sector outside the disk geometry");
}

}  // namespace
}  // namespace brindle
