// Files of every user area through their listed names, and the disk map: who owns each
// block, with a gap left free between two files.
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "operations/disk_map.h"
#include "operations/user_files.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::ImageBuilder;

// Runs the user-area operations and the disk map against one small floppy image that is rebuilt
// for each test. Names carry their user number as two leading digits, and this prefix selects the
// area in get, read, put and delete. The same layout of three files and one gap gives both the
// expected listings and the expected block owners, so a change to the fixture's sizes or order
// changes the disk map test as well.
const char* const kFloppy = test::kFloppyDiskdefs;

// The order of the members matters: image takes its path from folder, which must be constructed
// first. With 1K blocks, 1500 bytes fill two blocks and 2100 bytes three.
struct UserFilesFixture : ::testing::Test {
    test::OpsFolder folder{kFloppy};
    std::string image = folder.file("image.dsk");
    std::vector<std::uint8_t> inZero = test::patternBytes(1500, 1);
    std::vector<std::uint8_t> inFive = test::patternBytes(2100, 2);

    // a.com in user 0 (blocks 2-3), block 4 left free, b.txt in user 5 (blocks 5-7) and
    // a second a.com in user 5 (block 8).
    void SetUp() override {
        ImageBuilder b(test::smallFloppy());
        b.addFile(0, "A", "COM", inZero);
        // Must come between the first two files, since blocks are handed out in ascending order
        // and B.TXT would otherwise take block 4. No directory entry names the block, so the disk
        // map sees it as free.
        b.reserveBlock(4);
        b.addFile(5, "B", "TXT", inFive);
        b.addFile(5, "A", "COM", test::patternBytes(300, 3));
        b.writeTo(image);
    }

    // The listing also holds "..", so expected lists start with it.
    std::vector<std::string> names() const { return *folder.ops.listImageFiles(image, "floppy", "*"); }
};

TEST(UserPrefixedName, TwoDigitsBeforeTheName) {
    // The number is padded to two digits even for user 0, so the file name starts at the third
    // character in each case.
    EXPECT_EQ(userPrefixedName(0, "pip.com"), "00pip.com");
    EXPECT_EQ(userPrefixedName(3, "pip.com"), "03pip.com");
    EXPECT_EQ(userPrefixedName(15, "x"), "15x");
}

TEST_F(UserFilesFixture, GetAndReadReachEveryArea) {
    const std::string out = folder.file("b.txt");
    ASSERT_TRUE(getUserFile(folder.ops, image, "floppy", "05b.txt", out).ok());
    EXPECT_EQ(test::readFileBytes(out), inFive);
    auto read = readUserFile(folder.ops, image, "floppy", "00a.com");
    ASSERT_TRUE(read.ok()) << read.text();
    EXPECT_EQ(*read, inZero);
    // The same name in user area 0 is another file.
    EXPECT_EQ(getUserFile(folder.ops, image, "floppy", "00b.txt", out).error(), "can not open CP/M file");
    EXPECT_EQ(readUserFile(folder.ops, image, "floppy", "07a.com").error(), "can not open CP/M file");
}

TEST_F(UserFilesFixture, PutAndDeleteTouchOnlyTheNamedArea) {
    const std::string host = folder.file("new.dat");
    test::writeFileBytes(host, test::patternBytes(700, 9));
    ASSERT_TRUE(putUserFile(folder.ops, image, "floppy", host, "09new.dat").ok());
    ASSERT_TRUE(deleteUserFile(folder.ops, image, "floppy", "05a.com").ok());
    // 00a.com has to survive although a file of the same name was deleted from user 5.
    EXPECT_EQ(names(), (std::vector<std::string>{"..", "00a.com", "05b.txt", "09new.dat"}));
    EXPECT_EQ(*readUserFile(folder.ops, image, "floppy", "09new.dat"), test::patternBytes(700, 9));
    // The first deletion really removed the entry, so a second one finds nothing.
    EXPECT_EQ(deleteUserFile(folder.ops, image, "floppy", "05a.com").error(), "No such file");
}

TEST_F(UserFilesFixture, DiskMapNamesTheOwnerOfEveryBlock) {
    auto map = diskMap(folder.ops, image, "floppy");
    ASSERT_TRUE(map.ok()) << map.text();
    EXPECT_EQ(map->blockSize, 1024);
    // Two tracks of 26 × 128 bytes: 6.5 blocks, shown as 7.
    EXPECT_EQ(map->bootBlocks, 7);
    // The files stand in directory order, and owners refers to them by their place in this list,
    // so 05a.com is number 2.
    EXPECT_EQ(map->files, (std::vector<std::string>{"00a.com", "05b.txt", "05a.com"}));
    // 75 data tracks of 3328 bytes are 249600 bytes, or 243.75 blocks; the partial block at the
    // end does not count.
    ASSERT_EQ(map->owners.size(), 243u);
    const int D = DiskMap::kDirectory, F = DiskMap::kFree;
    EXPECT_EQ(std::vector<int>(map->owners.begin(), map->owners.begin() + 10),
              (std::vector<int>{D, D, 0, 0, F, 1, 1, 1, 2, F}));
    // The first nine blocks are in use except block 4, and all from 9 on are free: 243 - 9 + 1 =
    // 235.
    EXPECT_EQ(std::count(map->owners.begin(), map->owners.end(), F), 243 - 9 + 1);
}

TEST_F(UserFilesFixture, DiskMapFailuresAreTheOperationsTexts) {
    // The image exists here and the format exists in the next check, so each failure has one
    // cause.
    EXPECT_EQ(diskMap(folder.ops, image, "nosuch").error(), "unknown format");
    EXPECT_EQ(diskMap(folder.ops, folder.file("missing.dsk"), "floppy").error(), "No such file or directory");
}

}  // namespace
}  // namespace brindle
