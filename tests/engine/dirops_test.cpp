// Creating, removing and renaming files; attributes, modes and times.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_fixture.h"
#include "fake_clock.h"
#include "fs/blocks.h"

namespace brindle {
namespace {

using test::Entry;
using test::ImageBuilder;
using test::mountImage;

// The record count stays at 128, which is a full extent: 128 records of 128 bytes make 16384
// bytes. That is why a file built from two such entries is expected to be 2 * 16384 bytes long.
Entry extent(const std::string& name, const std::string& ext, int number, std::vector<int> blocks,
             std::uint16_t attr = 0) {
    Entry e;
    e.name = name;
    e.ext = ext;
    e.extent = number;
    e.recordCount = 128;
    e.blocks = std::move(blocks);
    e.attrMask = attr;
    return e;
}

TEST(CreateFile, MakesAnEmptyExtentZero) {
    // The clock is fixed so that the new node's atime can be compared with an exact number.
    test::FakeClock clock(123456789);
    auto m = mountImage(ImageBuilder(test::smallFloppy()), "", AccessMode::ReadWrite, &clock);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(createFile(m->root, "00foo.com", node, 0666).ok());
    EXPECT_TRUE(m->drive.directoryChanged);
    EXPECT_EQ(node.number, 0);
    EXPECT_EQ(node.mode, s_ifreg | 0666);
    EXPECT_EQ(node.atime, 123456789);
    // The expected entry is zero but for its name: byte 0 is user 0, and extent number, record
    // count and block pointers stay 0. The name sits at offset 1 in upper case, padded with blanks
    // to 8 + 3 characters; the leading 00 goes into the user byte and not into the name.
    std::array<std::uint8_t, 32> want{};
    want.fill(0);
    std::memcpy(&want[1], "FOO     COM", 11);
    EXPECT_EQ(std::memcmp(m->drive.entry(0).bytes(), want.data(), 32), 0);
    FileNode found;
    ASSERT_TRUE(lookupName(m->root, "00foo.com", found).ok());
    EXPECT_EQ(found.size, 0);
    EXPECT_EQ(found.number, 0);

    // The file made above is still there, so the first two cases collide with it, the second
    // because case is ignored. The other two are refused for the name itself: a wildcard
    // character, and 32 as the leading user digits.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"00foo.com", "file already exists"},
                 {"00FOO.COM", "file already exists"},
                 {"00bad*.com", "illegal CP/M filename"},
                 {"32x", "illegal CP/M filename"}};
    for (const Case& c : cases) {
        FileNode n;
        Status s = createFile(m->root, c.name, n, 0666);
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_EQ(s.text(), c.text) << c.name;
    }
}

TEST(CreateFile, DirectoryFullAndNotADirectory) {
    ImageBuilder image(test::smallFloppy());
    // The files own no blocks, so the directory entries run out and not the data space.
    for (int i = 0; i < 64; ++i) image.addFile(0, "F" + std::to_string(i), "", {});
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    Status s = createFile(m->root, "00new", node, 0666);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "directory full");
    // A node of an ordinary file is passed where the directory belongs. Each operation refuses it,
    // but createFile words its error differently from the other two.
    FileNode file;
    ASSERT_TRUE(lookupName(m->root, "00f1", file).ok());
    Status d = createFile(file, "00new", node, 0666);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.text(), "No such file or directory");
    EXPECT_EQ(removeFile(file, "00f1").text(), "No such file");
    EXPECT_EQ(renameFile(file, "00f1", "00f2").text(), "No such file");
}

TEST(RemoveFile, FreesEveryExtentAndItsBlocks) {
    ImageBuilder image(test::smallFloppy());
    // The extents of THREE.DAT are stored out of order with another file between them, so removal
    // has to search the whole directory. The read-only flag on extent 0 does not stop it.
    image.setEntry(0, extent("THREE", "DAT", 1, {4, 5}));
    image.setEntry(1, extent("KEEP", "TXT", 0, {2}));
    image.setEntry(2, extent("THREE", "DAT", 0, {3}, test::attrReadOnly));
    image.setEntry(3, extent("THREE", "DAT", 2, {6}));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    // This is a copy of the raw directory, 32 bytes an entry, taken before the removal.
    auto before = m->drive.directory;
    ASSERT_TRUE(removeFile(m->root, "00three.dat").ok());
    for (int i : {0, 2, 3}) {
        // 0xE5 in the status byte is the CP/M mark of a deleted entry.
        EXPECT_EQ(m->drive.entry(i).userStatus(), 0xE5);
        // only the status byte changes
        EXPECT_EQ(std::memcmp(m->drive.entry(i).bytes() + 1, before.data() + i * 32 + 1, 31), 0);
    }
    EXPECT_EQ(m->drive.entry(1).userStatus(), 0);
    for (int b : {3, 4, 5, 6}) EXPECT_FALSE(blockInUse(m->drive, b)) << b;
    EXPECT_TRUE(blockInUse(m->drive, 2));
    EXPECT_EQ(removeFile(m->root, "00three.dat").text(), "file not found");
    EXPECT_EQ(removeFile(m->root, "00*").text(), "illegal CP/M filename");
}

TEST(RenameFile, MovesEveryExtentKeepingAttributes) {
    ImageBuilder image(test::smallFloppy());
    // The two extents carry different flags, so the checks below can tell whether each entry keeps
    // its own.
    image.setEntry(0, extent("FOO", "COM", 1, {4}, test::attrReadOnly | test::attrSystem));
    image.setEntry(1, extent("FOO", "COM", 0, {3}, test::attrSystem));
    image.setEntry(2, extent("BAR", "TXT", 0, {5}));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    // An existing target is refused, and the file's own name counts as existing too.
    EXPECT_EQ(renameFile(m->root, "00foo.com", "00bar.txt").text(), "file already exists");
    EXPECT_EQ(renameFile(m->root, "00foo.com", "00foo.com").text(), "file already exists");
    EXPECT_EQ(renameFile(m->root, "00none", "00x").text(), "file not found");
    ASSERT_TRUE(renameFile(m->root, "00foo.com", "03baz.txt").ok());
    PhysDirectoryEntry a = m->drive.entry(0), b = m->drive.entry(1);
    EXPECT_EQ(a.userStatus(), 3);
    EXPECT_EQ(b.userStatus(), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.fileName()), 8), "BAZ     ");
    // CP/M keeps attributes in the top bits of the type characters. The rename replaces the low
    // seven bits, so COM becomes TXT while 0x80 survives from the old character.
    EXPECT_EQ(a.fileType()[0], 'T' | 0x80);  // read-only kept
    EXPECT_EQ(a.fileType()[1], 'X' | 0x80);  // system kept
    EXPECT_EQ(b.fileType()[1], 'X' | 0x80);
    EXPECT_EQ(a.extentNumber(), 1);
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "03baz.txt", node).ok());
    EXPECT_EQ(node.size, 2 * 16384);
}

TEST(Attributes, SetOnEveryExtentWhateverTheirOrder) {
    ImageBuilder image(test::smallFloppy());
    // These flags are on one extent only and must be gone later, because setAttributes replaces
    // the whole set and does not add to it.
    image.setEntry(0, extent("MULTI", "DAT", 1, {3}, test::attrF1 | test::attrArchive | (1u << 6)));
    image.setEntry(1, extent("MULTI", "DAT", 0, {2}));
    image.setEntry(2, extent("MULTI", "DAT", 2, {4}));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00multi.dat", node).ok());
    // The node number is the directory slot of extent 0, here slot 1, although extent 1 comes
    // earlier in the directory.
    ASSERT_EQ(node.number, 1);
    setAttributes(node, AttrReadOnly | AttrSystem);
    for (int i = 0; i < 3; ++i) {
        PhysDirectoryEntry e = m->drive.entry(i);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(e.fileName()[k] & 0x80, 0) << i << k;
        EXPECT_EQ(e.fileType()[0] & 0x80, 0x80) << i;
        EXPECT_EQ(e.fileType()[1] & 0x80, 0x80) << i;
        EXPECT_EQ(e.fileType()[2] & 0x80, 0) << i;
    }
    EXPECT_EQ(getAttributes(node), AttrReadOnly | AttrSystem);
    EXPECT_EQ(node.mode & 0200, 0);

    changeMode(node, 0644);  // owner write: read-only cleared, system kept
    EXPECT_EQ(node.attributes, unsigned(AttrSystem));
    EXPECT_EQ(m->drive.entry(2).fileType()[0] & 0x80, 0);
    changeMode(node, 0444);
    EXPECT_EQ(node.attributes, unsigned(AttrSystem | AttrReadOnly));
    FileNode again;
    ASSERT_TRUE(lookupName(m->root, "00multi.dat", again).ok());
    // The fresh lookup rebuilds the mode from the stored bits: 0444 without write permission for
    // read-only, and 01000 for the system attribute.
    EXPECT_EQ(again.mode, s_ifreg | 01000 | 0444);
}

TEST(SetTimes, StoresAccessAndModificationAndStampsNow) {
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> stamps{};
    // In CP/M 3 an entry with status 0x21 holds the stamps of the three entries before it, so slot
    // 3 serves the file in slot 1. The label below has status 0x20.
    stamps[0] = 0x21;
    image.setRawEntry(3, stamps);
    image.setEntry(1, extent("T", "", 0, {2}));
    std::array<std::uint8_t, 32> label{};
    label[0] = 0x20;
    label[12] = 0x00;  // first stamp is the access time
    image.setRawEntry(4, label);
    test::FakeClock clock(utcSeconds(2001, 2, 3, 4, 5, 0));
    auto m = mountImage(image, "os 3\n", AccessMode::ReadWrite, &clock);
    ASSERT_TRUE(m->status.ok());
    ASSERT_FALSE(m->drive.createStamps);
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00t", node).ok());
    FileTimes times;
    // Both times fall on a whole minute, since the stamps hold no seconds and must compare equal
    // after being read back.
    times.accessTime = utcSeconds(1990, 6, 1, 12, 30, 0);
    times.modificationTime = utcSeconds(1999, 12, 31, 23, 59, 0);
    setTimes(node, times);
    // The change time lives in the node alone. With no create stamps on this disk, the fresh
    // lookup below gives 0.
    EXPECT_EQ(node.ctime, clock.now());
    FileNode back;
    ASSERT_TRUE(lookupName(m->root, "00t", back).ok());
    EXPECT_EQ(back.atime, times.accessTime);
    EXPECT_EQ(back.mtime, times.modificationTime);
    EXPECT_EQ(back.ctime, 0);
}

}  // namespace
}  // namespace brindle
