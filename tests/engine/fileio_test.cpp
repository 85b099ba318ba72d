// Reading and writing file bytes through extents and blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "drive_fixture.h"
#include "fake_clock.h"
#include "fs/blocks.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;
using test::mountImage;

// Collects a whole file by calling readFile until it returns 0 bytes, so `chunk` decides where
// each call starts and ends while the result must stay the same. The checks are EXPECT because
// ASSERT needs a function that returns void; a failure is recorded and the bytes gathered so far
// still go back to the caller.
std::vector<std::uint8_t> readAll(FileNode& node, std::int64_t chunk = 4096) {
    OpenFile f;
    EXPECT_TRUE(openFile(node, f, OpenMode::Read).ok());
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
    for (;;) {
        auto n = readFile(f, buffer.data(), chunk);
        EXPECT_TRUE(n.ok()) << n.text();
        // A failed read has to end the loop as well: it has no count to append, and the loop has
        // no other limit.
        if (!n || *n == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + *n);
    }
    return out;
}

// Creates a file and writes `data` in pieces of `piece` bytes; returns the bytes written.
std::int64_t writeNew(FileNode& root, const std::string& name, const std::vector<std::uint8_t>& data, std::size_t piece,
                      FileNode& node) {
    // `node` is filled in here and stays with the caller, who can go on to check its number and
    // size or open it again. With empty `data` the file is created and opened but nothing is
    // written, and the result is 0.
    EXPECT_TRUE(createFile(root, name, node, 0666).ok());
    OpenFile f;
    EXPECT_TRUE(openFile(node, f, OpenMode::Write).ok());
    // A failing call still leaves what it wrote; the position says how much that was.
    for (std::size_t at = 0; at < data.size(); at += piece)
        if (!writeFile(f, data.data() + at, std::int64_t(std::min(piece, data.size() - at)))) break;
    return f.position;
}

// The 40000 bytes need 40 blocks of 1024 and three extents: two full ones of 16384 bytes and 7232
// bytes in the third. Those are 56 whole records and 64 bytes of another, so the size must come
// out to the byte and not be rounded up to a record.
TEST(ReadFile, FollowsBlocksAndStopsAtSize) {
    ImageBuilder image(test::smallFloppy());
    auto data = test::patternBytes(40000, 3);
    image.addFile(0, "BIG", "DAT", data);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00big.dat", node).ok());
    EXPECT_EQ(readAll(node), data);
    EXPECT_EQ(readAll(node, 1), data);
    // 4224 is four blocks and one record, so each call starts 128 bytes further into a block than
    // the one before and nearly every call crosses block ends off the block grid.
    EXPECT_EQ(readAll(node, 4224), data);
}

// The size follows from the highest extent and not from the sum of the entries: extents 0 and 1
// count 16384 bytes each although one has only three pointers and the other no entry, and extent 2
// adds its 8 records, 1024 bytes.
TEST(ReadFile, MissingExtentAndZeroPointerReadAsZeros) {
    ImageBuilder image(test::smallFloppy());
    auto block = test::patternBytes(1024, 9);
    image.setBlock(10, block);
    Entry first;
    first.name = "HOLES";
    first.blocks = {10, 0, 10};  // second pointer 0: a hole
    first.recordCount = 128;
    image.setEntry(0, first);
    Entry third = first;
    third.extent = 2;  // logical extent 1 has no entry at all
    third.blocks = {10};
    third.recordCount = 8;
    image.setEntry(1, third);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00holes", node).ok());
    ASSERT_EQ(node.size, 2 * 16384 + 1024);
    // Starting from zeros covers both kinds of gap. Only three blocks are then copied in: pointer
    // 0 at offset 0, pointer 2 at 2 * 1024, and the first pointer of extent 2 at 2 * 16384.
    std::vector<std::uint8_t> want(std::size_t(node.size), 0);
    std::copy(block.begin(), block.end(), want.begin());
    std::copy(block.begin(), block.end(), want.begin() + 2048);
    std::copy(block.begin(), block.end(), want.begin() + 32768);
    EXPECT_EQ(readAll(node), want);
}

// Blocks that follow one another on the disk are read in one go, the others one by one:
// runs broken by a jump back, a hole, an entry's end and a skewed layout read back the
// same in pieces of any size.
TEST(ReadFile, RunsOfBlocksAndSingleBlocksReadAlike) {
    for (bool skewed : {false, true}) {
        SCOPED_TRACE(skewed ? "skew 6" : "linear");
        BuilderGeometry g = test::smallFloppy();
        if (skewed) {
            g.linear = false;
            g.skew = 6;
        }
        ImageBuilder image(g);
        // The sixteen pointers fill one entry. They form the runs 20-22, 10-11, 30 and 31-39,
        // where the hole parts 30 from 31. Block 40 of the second entry follows 39 on the disk, so
        // only the entry's end separates those two.
        const std::vector<int> first = {20, 21, 22, 10, 11, 30, 0, 31, 32, 33, 34, 35, 36, 37, 38, 39};
        const std::vector<int> second = {40, 41, 50};
        std::vector<std::uint8_t> want;
        for (int block : first) {
            auto bytes = block ? test::patternBytes(1024, block) : std::vector<std::uint8_t>(1024, 0);
            if (block) image.setBlock(block, bytes);
            want.insert(want.end(), bytes.begin(), bytes.end());
        }
        for (int block : second) {
            auto bytes = test::patternBytes(1024, block);
            image.setBlock(block, bytes);
            want.insert(want.end(), bytes.begin(), bytes.end());
        }
        want.resize(want.size() - 512);  // the last block half used: 4 of its 8 records
        Entry e;
        e.name = "RUNS";
        e.blocks = first;
        e.recordCount = 128;
        image.setEntry(0, e);
        // The name is kept and only the extent, pointers and record count change, which makes this
        // the second entry of the same file. Its 20 records are two full blocks of 8 and the 4
        // records left after the cut above.
        e.extent = 1;
        e.blocks = second;
        e.recordCount = 20;
        image.setEntry(1, e);
        auto m = mountImage(image);
        ASSERT_TRUE(m->status.ok());
        FileNode node;
        ASSERT_TRUE(lookupName(m->root, "00runs", node).ok());
        ASSERT_EQ(node.size, std::int64_t(want.size()));
        // 1 and 1000 fall out of step with sectors and blocks, 3072 is just the first run, 17408
        // reaches one block past the first entry, and 65536 asks for more than the 18944 bytes
        // there are.
        for (std::int64_t chunk : {1, 1000, 1024, 3072, 4096, 17408, 65536})
            EXPECT_EQ(readAll(node, chunk), want) << chunk << "-byte pieces";
    }
}

// The damage does not stop mounting, lookup or opening; it shows only when a read reaches the bad
// pointer.
TEST(ReadFile, PointerOutsideTheDataAreaFailsAfterTheBytesBefore) {
    struct Case {
        const char* label;
        std::vector<int> blocks;
        std::int64_t delivered;
        const char* failure;
    } cases[] = {
        {"into the directory", {10, 1}, 1024, "Attempting to access block before beginning of data"},
        // 243 blocks on the disk: the run of 241 and 242 is delivered, then 243 fails.
        {"beyond the disk", {241, 242, 243}, 2048, "Attempting to access block beyond end of disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ImageBuilder image(test::smallFloppy());
        // Only pointers inside the data area get contents. The bad ones, 1 and 243, have no data
        // block to fill and exist only as numbers in the entry.
        for (int block : c.blocks)
            if (block >= 10 && block < 243) image.setBlock(block, test::patternBytes(1024, block));
        Entry e;
        e.name = "BAD";
        e.blocks = c.blocks;
        // Eight records of 128 bytes per block make the size cover the bad pointer too, so that
        // the read has to go there and does not stop earlier at the end of the file.
        e.recordCount = 8 * int(c.blocks.size());
        image.setEntry(0, e);
        auto m = mountImage(image);
        ASSERT_TRUE(m->status.ok());
        FileNode node;
        ASSERT_TRUE(lookupName(m->root, "00bad", node).ok());
        OpenFile f;
        ASSERT_TRUE(openFile(node, f, OpenMode::Read).ok());
        std::vector<std::uint8_t> buffer(4096);
        // The call reports the failure and not a short count, so the position is the only sign of
        // how much arrived. For {241, 242, 243} it stands at 2048 afterwards.
        auto got = readFile(f, buffer.data(), 4096);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.text(), c.failure);
        EXPECT_EQ(f.position, c.delivered) << "the blocks before were delivered before the failure";
        // This call starts right at the bad block, with nothing to deliver before it. It must fail
        // again and not return 0, which a caller would take for the end of the file.
        auto again = readFile(f, buffer.data(), 4096);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.text(), c.failure);
    }
}

TEST(ReadFile, PseudoFilesAndPositionPastTheEnd) {
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> label{};
    label[0] = 0x20;
    // The name and type fill 11 bytes without a dot or a terminator, so the count is given and the
    // string's closing zero is not copied.
    std::memcpy(&label[1], "LABELTXTABC", 11);
    label[12] = 1;
    image.setRawEntry(0, label);
    auto m = mountImage(image, "os 3\n");
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "[label]", node).ok());
    // The 12 bytes, the 11 of the label and a newline, come in calls of 5, 5 and 2, so a pseudo
    // file has to keep its position between reads like any other.
    auto bytes = readAll(node, 5);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "LABELTXTABC\n");
    OpenFile f;
    // The label can be read but not opened for writing, while the root is refused even for
    // reading, with a different message because it is a directory.
    EXPECT_EQ(openFile(node, f, OpenMode::Write).error(), "permission denied");
    EXPECT_EQ(openFile(m->root, f, OpenMode::Read).error(), "not a regular file");
}

struct WriteCase {
    std::size_t length;
    unsigned os;  // extra osFlags: IsxLastRecord
    int entries;
    // These describe the last entry used. For 20000 bytes, extent 0 takes 16384 and leaves 3616
    // for extent 1: 28 full records and 32 bytes, so 29 records with 32 in the last. Under ISX the
    // count is of unused bytes, so a single byte gives 127 and not 1.
    int extent, records, lastBytes;
};

// A failing row shows what it wrote, not a dump of its bytes.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.length << " bytes" << (c.os ? " isx" : "") << ": " << c.entries << " entries, extent " << c.extent << ", "
         << c.records << " records, last " << c.lastBytes;
}

class WriteFileEntries : public ::testing::TestWithParam<WriteCase> {};

// Writes the file in one piece, then checks it twice: through the raw directory entries and
// through a new lookup that must give the same size and bytes.
TEST_P(WriteFileEntries, LastEntryCountsRecordsAndBytes) {
    const WriteCase& c = GetParam();
    BuilderGeometry g = test::smallFloppy();
    g.blksiz = 2048;  // 16 one-byte pointers: one entry holds two logical extents
    auto m = mountImage(ImageBuilder(g), c.os ? "os isx\n" : "");
    ASSERT_TRUE(m->status.ok());
    auto data = test::patternBytes(c.length, 5);
    FileNode node;
    ASSERT_EQ(writeNew(m->root, "00file.bin", data, data.size() ? data.size() : 1, node), std::int64_t(c.length));
    int used = 0;
    int last = -1;
    // The image starts without files, so each entry of user 0 belongs to this one. The highest
    // position is taken as the last entry, which relies on entries being handed out in rising
    // order.
    for (int i = 0; i < m->drive.geometry.maxdir; ++i)
        if (m->drive.entry(i).userStatus() == 0) {
            ++used;
            last = i;
        }
    EXPECT_EQ(used, c.entries);
    PhysDirectoryEntry e = m->drive.entry(last);
    EXPECT_EQ(e.extentNumber(), c.extent);
    EXPECT_EQ(e.recordCount(), c.records);
    EXPECT_EQ(e.lastRecordBytes(), c.lastBytes);
    // A second node is looked up because writing keeps `node` current; the size checked here does
    // not come from the object that was used for the write.
    FileNode back;
    ASSERT_TRUE(lookupName(m->root, "00file.bin", back).ok());
    EXPECT_EQ(back.size, std::int64_t(c.length));
    EXPECT_EQ(readAll(back), data);
}

// One entry covers 16 * 2048 = 32768 bytes. A length that exactly fills an extent stays in it with
// 128 records and does not open the next one: 16384 ends in extent 0 and 32768 in extent 1, and
// only byte 32769 needs a second entry.
INSTANTIATE_TEST_SUITE_P(WriteFile, WriteFileEntries,
                         ::testing::Values(WriteCase{1, 0, 1, 0, 1, 1}, WriteCase{1, IsxLastRecord, 1, 0, 1, 127},
                                           WriteCase{16384, 0, 1, 0, 128, 0}, WriteCase{20000, 0, 1, 1, 29, 32},
                                           WriteCase{32768, 0, 1, 1, 128, 0}, WriteCase{32769, 0, 2, 2, 1, 1},
                                           WriteCase{0, 0, 1, 0, 0, 0},
                                           // A whole last record says 0 under ISX too, never 128.
                                           WriteCase{256, IsxLastRecord, 1, 0, 2, 0},
                                           WriteCase{16384, IsxLastRecord, 1, 0, 128, 0}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             // Test names must be unique within the suite. The lengths 1 and 16384
                             // occur both with and without ISX, so the length alone would clash.
                             return std::to_string(info.param.length) + (info.param.os ? "Isx" : "") + "Bytes";
                         });

// The directory holds blocks 0 and 1, so the first block given out is 2. The write touches a
// single sector of it, yet the other seven must be zero too and not keep what the block held
// before.
TEST(WriteFile, OneByteFillsTheNewBlockWithZeros) {
    auto m = mountImage(ImageBuilder(test::smallFloppy()));
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    std::vector<std::uint8_t> one = {0x42};
    ASSERT_EQ(writeNew(m->root, "00one", one, 1, node), 1);
    unsigned block = m->drive.entry(node.number).blockPointer(0, false);
    EXPECT_EQ(block, 2u);
    std::vector<std::uint8_t> onDisk(1024);
    ASSERT_TRUE(readDataBlock(m->drive, 2, onDisk, 0, -1).ok());
    std::vector<std::uint8_t> want(1024, 0);
    want[0] = 0x42;
    EXPECT_EQ(onDisk, want);
}

// 2048 is a whole number of blocks, while 1000 and 77 make most calls start inside a sector, where
// bytes already written must survive. The 50000 bytes run into a fourth extent, so the order in
// which entries and blocks are taken is compared as well.
TEST(WriteFile, PiecesAndOneCallGiveTheSameImage) {
    auto data = test::patternBytes(50000, 11);
    std::vector<std::vector<std::uint8_t>> images;
    for (std::size_t piece : {data.size(), std::size_t(2048), std::size_t(1000), std::size_t(77)}) {
        // Each round starts its clock at the same instant, so that time gives the images no reason
        // to differ.
        test::FakeClock clock(1000000000);
        auto m = mountImage(ImageBuilder(test::smallFloppy()), "", AccessMode::ReadWrite, &clock);
        ASSERT_TRUE(m->status.ok());
        FileNode node;
        ASSERT_EQ(writeNew(m->root, "00p.bin", data, piece, node), std::int64_t(data.size()));
        // The drive is unmounted before the image file is read, so that the comparison sees the
        // finished state.
        ASSERT_TRUE(unmountDrive(m->drive).ok());
        images.push_back(test::readFileBytes(m->path));
    }
    for (std::size_t i = 1; i < images.size(); ++i) EXPECT_EQ(images[i], images[0]) << i;
}

TEST(WriteFile, OverwriteInsideASectorKeepsTheRestOfIt) {
    ImageBuilder image(test::smallFloppy());
    auto original = test::patternBytes(1024, 4);
    image.addFile(0, "KEEP", "BIN", original);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00keep.bin", node).ok());
    OpenFile f;
    ASSERT_TRUE(openFile(node, f, OpenMode::Write).ok());
    // The position is set directly, in place of a seek. The second sector holds bytes 128 to 255,
    // so the ten bytes at 130 to 139 leave data to keep on both sides.
    f.position = 130;  // inside the second sector, ending inside it
    std::vector<std::uint8_t> patch(10, 0xEE);
    ASSERT_EQ(*writeFile(f, patch.data(), 10), 10);
    std::vector<std::uint8_t> onDisk(1024);
    ASSERT_TRUE(readDataBlock(m->drive, 2, onDisk, 0, -1).ok());
    auto want = original;
    std::fill(want.begin() + 130, want.begin() + 140, 0xEE);
    EXPECT_EQ(onDisk, want);
}

TEST(WriteFile, DirectoryFullAfterTheFirstEntry) {
    BuilderGeometry g = test::smallFloppy();
    ImageBuilder image(g);
    // 63 empty files leave one of the 64 directory entries free. They hold no data, so it is
    // entries and not blocks that run out below.
    for (int i = 1; i < 64; ++i) image.addFile(0, "F" + std::to_string(i), "", {});
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(createFile(m->root, "00last", node, 0666).ok());
    OpenFile f;
    ASSERT_TRUE(openFile(node, f, OpenMode::Write).ok());
    auto data = test::patternBytes(20000, 2);
    auto first = writeFile(f, data.data(), 20000);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.text(), "directory full");
    // With blocks of 1024 bytes an entry's 16 pointers reach 16384 bytes. The next byte needs a
    // second entry, so the write stops exactly there, and both the position and the size keep the
    // part that succeeded.
    EXPECT_EQ(f.position, 16384);
    EXPECT_EQ(node.size, 16384) << "the first extent stays written";
    // Trying again from the same place must give the same error: the full directory is a lasting
    // state, not something reported once.
    EXPECT_EQ(writeFile(f, data.data() + 16384, 100).text(), "directory full");
}

TEST(WriteFile, DeviceFull) {
    BuilderGeometry g = test::smallFloppy();
    g.tracks = 2 + 4;  // 104 sectors: 13 blocks, 2 of them the directory
    auto m = mountImage(ImageBuilder(g));
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    auto data = test::patternBytes(20000, 2);
    // Eleven data blocks remain for a file that would need twenty. writeNew returns the position
    // after the failed call, which shows that each free block was filled before the error.
    EXPECT_EQ(writeNew(m->root, "00huge", data, data.size(), node), 11 * 1024);
    OpenFile f;
    ASSERT_TRUE(openFile(node, f, OpenMode::Write).ok());
    // Writing has to start at the end of the file, since bytes placed in the blocks it already
    // owns would need no new block and would succeed.
    f.position = 11 * 1024;
    EXPECT_EQ(writeFile(f, data.data(), 10).text(), "device full");
}

// A damaged entry must not let a write land in the directory or outside the disk.
TEST(WriteFile, RefusesPointersOutsideTheDataArea) {
    struct Case {
        unsigned pointer;
        const char* text;
    } cases[] = {{1, "Attempting to access block before beginning of data"},
                 {250, "Attempting to access block beyond end of disk"}};
    for (const Case& c : cases) {
        ImageBuilder image(test::smallFloppy());
        auto raw = image.rawEntry(0);
        Entry e;
        e.name = "DAMAGED";
        e.recordCount = 8;
        raw = e.bytes(image.geometry());
        // Byte 16 is the entry's first block pointer, one byte wide on this disk of 243 blocks.
        // Pointer 1 lies in the directory and 250 past the last block, 242.
        raw[16] = std::uint8_t(c.pointer);
        image.setRawEntry(0, raw);
        auto m = mountImage(image);
        ASSERT_TRUE(m->status.ok());
        FileNode node;
        ASSERT_TRUE(lookupName(m->root, "00damaged", node).ok());
        OpenFile f;
        ASSERT_TRUE(openFile(node, f, OpenMode::Write).ok());
        std::vector<std::uint8_t> data(100, 0xAA);
        EXPECT_EQ(writeFile(f, data.data(), 100).text(), c.text);
        ASSERT_TRUE(discardDrive(m->drive).ok());
        // The image file must match the builder's bytes in full, which shows that the refused
        // write changed neither the data nor the directory on the disk.
        EXPECT_EQ(test::readFileBytes(m->path), image.bytes());
    }
}

TEST(WriteFile, StampsOfCpm3AndDateStamper) {
    // A CP/M 3 directory with a stamp entry in position 3 of the first group.
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> stamps{};
    stamps[0] = 0x21;
    image.setRawEntry(3, stamps);
    // The stamps hold days, hours and minutes but no seconds. A time on the full minute lets the
    // comparisons with clock.now() below be exact.
    test::FakeClock clock(utcSeconds(1985, 12, 24, 23, 59, 0));
    auto m = mountImage(image, "os 3\n", AccessMode::ReadWrite, &clock);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    std::vector<std::uint8_t> data(300, 1);
    ASSERT_EQ(writeNew(m->root, "00dated.txt", data, 300, node), 300);
    // The stamp entry serves the three entries before it with ten bytes each, starting at its byte
    // 1. The offset used next is right only for a file in position 0.
    ASSERT_EQ(node.number, 0);
    const std::uint8_t* slot = m->drive.directory.data() + 3 * 32 + 1;
    // 24 December 1985 is day 2915 counted from 1 January 1978 = day 1.
    EXPECT_EQ(slot[0] | (slot[1] << 8), 2915);
    // Hours and minutes are stored as two decimal digits per byte, so 23:59 appears as 0x23 and
    // 0x59. The day before them is binary with the low byte first: 2915 is 0x63, 0x0B.
    EXPECT_EQ(slot[2], 0x23);
    EXPECT_EQ(slot[3], 0x59);
    EXPECT_EQ(slot[4] | (slot[5] << 8), 2915);
    FileNode back;
    ASSERT_TRUE(lookupName(m->root, "00dated.txt", back).ok());
    EXPECT_EQ(back.ctime, clock.now());
    EXPECT_EQ(back.mtime, clock.now());
    // The first stamp is taken as the creation time and the second as the last change, so there is
    // no access time to report.
    EXPECT_EQ(back.atime, 0);
}

}  // namespace
}  // namespace brindle
