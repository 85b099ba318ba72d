// What a long listing and the disk's usage report: files of several user areas, the same
// name in two of them, attributes, blocks, and the counts of free blocks and entries.
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "operations/details.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::ImageBuilder;

const char* const kFloppy = test::kFloppyDiskdefs;

struct DetailsFixture : ::testing::Test {
    test::OpsFolder folder{kFloppy};
    std::string image = folder.file("image.dsk");

    // pip.com in users 0 and 3 (2 blocks and 1), read-only stat.com in user 3, and an
    // empty system file in user 15.
    void SetUp() override {
        ImageBuilder b(test::smallFloppy());
        b.addFile(0, "PIP", "COM", test::patternBytes(1500, 1));
        b.addFile(3, "PIP", "COM", test::patternBytes(200, 2));
        int slot = b.addFile(3, "STAT", "COM", test::patternBytes(128, 3)).front();
        auto raw = b.rawEntry(slot);
        raw[9] |= 0x80;  // t1': read-only
        b.setRawEntry(slot, raw);
        int emptySlot = b.addFile(15, "EMPTY", "", {}).front();
        auto rawEmpty = b.rawEntry(emptySlot);
        rawEmpty[10] |= 0x80;  // t2': system
        b.setRawEntry(emptySlot, rawEmpty);
        b.writeTo(image);
    }
};

// A file's blocks are its entries' pointers other than 0, wherever they stand in the entry
// and whatever bits they hold (one with only its top bit set too).
TEST(DetailsBlocks, CountEveryPointerOtherThanZero) {
    test::OpsFolder folder{kFloppy};
    const std::string image = folder.file("image.dsk");
    ImageBuilder b(test::smallFloppy());
    const int slot = b.addFile(0, "SPARSE", "DAT", test::patternBytes(128, 1)).front();
    auto raw = b.rawEntry(slot);
    raw[16 + 7] = 0x80;
    raw[16 + 8] = 0x81;
    raw[16 + 15] = 0xF0;
    b.setRawEntry(slot, raw);
    b.writeTo(image);
    auto files = listFileDetails(folder.ops, image, "floppy", "*");
    ASSERT_TRUE(files.ok()) << files.text();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].blocks, 4);
}

TEST_F(DetailsFixture, EveryAreaWithSizesBlocksAndAttributes) {
    auto files = listFileDetails(folder.ops, image, "floppy", "*");
    ASSERT_TRUE(files.ok()) << files.text();
    struct Want {
        std::string listed;
        int user;
        std::string name;
        std::int64_t size, records, blocks;
        unsigned attributes;
    };
    const std::vector<Want> want = {
        {"00pip.com", 0, "pip.com", 1500, 12, 2, 0},
        {"03pip.com", 3, "pip.com", 200, 2, 1, 0},
        {"03stat.com", 3, "stat.com", 128, 1, 1, AttrReadOnly},
        {"15empty", 15, "empty", 0, 0, 0, AttrSystem},
    };
    ASSERT_EQ(files->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const FileDetails& got = (*files)[i];
        SCOPED_TRACE(want[i].listed);
        EXPECT_EQ(got.listedName, want[i].listed);
        EXPECT_EQ(got.user, want[i].user);
        EXPECT_EQ(got.name, want[i].name);
        EXPECT_EQ(got.size, want[i].size);
        EXPECT_EQ(got.records, want[i].records);
        EXPECT_EQ(got.blocks, want[i].blocks);
        EXPECT_EQ(got.attributes, want[i].attributes);
    }
    auto three = listFileDetails(folder.ops, image, "floppy", "3:*");
    ASSERT_TRUE(three.ok());
    ASSERT_EQ(three->size(), 2u);
    EXPECT_EQ((*three)[0].listedName, "03pip.com");
}

TEST_F(DetailsFixture, UsageCountsBlocksAndEntries) {
    auto usage = diskUsage(folder.ops, image, "floppy");
    ASSERT_TRUE(usage.ok()) << usage.text();
    // 75 tracks of 26 × 128 bytes: 243 blocks of 1 KB, 2 of them the directory's.
    EXPECT_EQ(usage->blocks, 243);
    EXPECT_EQ(usage->directoryBlocks, 2);
    EXPECT_EQ(usage->usedBlocks, 4);
    EXPECT_EQ(usage->freeBlocks, 243 - 2 - 4);
    EXPECT_EQ(usage->dirEntries, 64);
    EXPECT_EQ(usage->freeDirEntries, 60);
    EXPECT_EQ(usage->blockSize, 1024);
    EXPECT_EQ(usage->reservedTracks, 2);
    EXPECT_EQ(usage->format, "floppy");
}

TEST_F(DetailsFixture, FailuresAreTheOperationsTexts) {
    EXPECT_EQ(listFileDetails(folder.ops, image, "nosuch", "*").error(), "unknown format");
    EXPECT_EQ(diskUsage(folder.ops, folder.file("missing.dsk"), "floppy").error(), "No such file or directory");
}

}  // namespace
}  // namespace brindle
