// New file systems: the byte layout of the classic sizes, boot files placed linearly and
// through the skew table, and an image that always reads back empty and consistent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "operations/mkfs.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

const char* kDefs =
    "diskdef ds80\n  seclen 256\n  tracks 160\n  sectrk 16\n  blocksize 2048\n  maxdir 128\n  boottrk 2\nend\n"
    "diskdef ds80-cpm3\n  seclen 256\n  tracks 160\n  sectrk 16\n  blocksize 2048\n  maxdir 128\n  boottrk 2\n"
    "  os 3\nend\n"
    "diskdef slots\n  seclen 137\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  boottrk 2\n"
    "  trackorder linear\nend\n"
    "diskdef slots-interleaved\n  seclen 137\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
    "  boottrk 2\nend\n"
    "diskdef skewed\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  skew 6\n"
    "  boottrk 2\n  trackorder linear\nend\n"
    "diskdef noboot\n  seclen 512\n  tracks 160\n  sectrk 8\n  blocksize 1024\n  maxdir 64\n  boottrk 0\nend\n"
    "diskdef bigdir\n  seclen 512\n  tracks 160\n  sectrk 9\n  blocksize 2048\n  maxdir 512\n  boottrk 1\nend\n"
    "diskdef offset\n  seclen 512\n  tracks 40\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n  boottrk 1\n"
    "  offset 1T\n  trackorder linear\nend\n"
    "diskdef bootsec\n  seclen 512\n  tracks 80\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n  boottrk 0\n"
    "  bootsec 3\n  skew 2\n  trackorder linear\nend\n"
    "diskdef unreachable\n  seclen 512\n  tracks 4\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n  boottrk 2\nend\n";

struct MkfsFixture : ::testing::Test {
    test::OpsFolder folder{kDefs};
    std::string image = folder.file("new.dsk");

    Status make(const std::string& format, std::vector<std::string> boot = {}, bool whole = true,
                bool skewBoot = false) {
        return folder.ops.makeFileSystem(image, format, boot, MkfsOptions{whole, skewBoot});
    }

    std::string bootFile(const std::string& name, std::vector<std::uint8_t> data) {
        test::writeFileBytes(folder.file(name), data);
        return folder.file(name);
    }

    // The new image mounts, lists nothing and checks clean.
    void expectEmptyAndValid(const std::string& format) {
        auto list = folder.ops.listImageFiles(image, format, "*");
        EXPECT_EQ(list.error(), std::nullopt) << format;
        std::vector<std::string> names = list.value();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n == ".." || n == "[label]"; }),
                    names.end());
        EXPECT_EQ(names, std::vector<std::string>{}) << format;
        EXPECT_EQ(test::findings(image, format, folder.ops.paths.inOrder()), std::vector<std::string>{}) << format;
    }
};

std::vector<std::uint8_t> labelRecordStart() {
    std::vector<std::uint8_t> e = {0x20, 'U', 'N', 'L', 'A', 'B', 'E', 'L', 'E', 'D', ' ', ' ', 0x01};
    e.insert(e.end(), 11, 0x00);
    e.insert(e.end(), 8, 0xE5);
    return e;
}

TEST_F(MkfsFixture, ClassicSizesAndBytesWithTheWholeDisk) {
    ASSERT_EQ(make("ds80").error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(image), std::vector<std::uint8_t>(655360, 0xE5));
    expectEmptyAndValid("ds80");

    std::remove(image.c_str());
    ASSERT_EQ(make("ds80-cpm3").error(), std::nullopt);
    std::vector<std::uint8_t> want(655360, 0xE5);
    auto label = labelRecordStart();
    std::copy(label.begin(), label.end(), want.begin() + 16384);
    EXPECT_EQ(test::readFileBytes(image), want);
    expectEmptyAndValid("ds80-cpm3");
    FileNode node;
    EXPECT_EQ(folder.ops.listImageFiles(image, "ds80-cpm3", "*").value(), (std::vector<std::string>{"..", "[label]"}));
}

TEST_F(MkfsFixture, DirectoryOnlySizes) {
    ASSERT_EQ(make("ds80", {}, false).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(image).size(), 20480u);
    expectEmptyAndValid("ds80");
}

TEST_F(MkfsFixture, SlotLayoutSizes) {
    ASSERT_EQ(make("slots").error(), std::nullopt);
    auto bytes = test::readFileBytes(image);
    // The whole disk: all 77 tracks of 26 slots, the boot tracks among them.
    EXPECT_EQ(bytes.size(), 274274u);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(274274, 0xE5));
    expectEmptyAndValid("slots");
    std::remove(image.c_str());
    ASSERT_EQ(make("slots", {}, false).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(image).size(), 10686u);
    expectEmptyAndValid("slots");
}

// In the default track order the device reads logical track 2 from image track 4, so
// the directory goes there rather than right after the boot sectors.
TEST_F(MkfsFixture, SlotsInTheDefaultOrderAreWrittenWhereTheDeviceReads) {
    auto boot = bootFile("ipl", test::patternBytes(2 * 26 * 128, 3));
    ASSERT_EQ(make("slots-interleaved", {boot}).error(), std::nullopt);
    expectEmptyAndValid("slots-interleaved");
    auto bytes = test::readFileBytes(image);
    auto ipl = test::readFileBytes(boot);
    // Boot track 1 is image track 2: its first data bytes begin after 2 × 26 slots.
    EXPECT_TRUE(std::equal(ipl.begin() + 26 * 128, ipl.begin() + 26 * 128 + 128, bytes.begin() + 2 * 26 * 137 + 3));
    ASSERT_EQ(make("slots-interleaved", {boot}, false).error(), std::nullopt);
    expectEmptyAndValid("slots-interleaved");
}

TEST_F(MkfsFixture, BootFilesOneAfterTheOther) {
    auto a = bootFile("a", {'A'});
    auto b = bootFile("b", {'B', 'B', 'B'});
    ASSERT_EQ(make("ds80", {a, b}).error(), std::nullopt);
    auto bytes = test::readFileBytes(image);
    std::vector<std::uint8_t> sector0(256, 0xE5), sector1(256, 0xE5);
    sector0[0] = 'A';
    sector1[0] = sector1[1] = sector1[2] = 'B';
    EXPECT_TRUE(std::equal(sector0.begin(), sector0.end(), bytes.begin()));
    EXPECT_TRUE(std::equal(sector1.begin(), sector1.end(), bytes.begin() + 256));
    expectEmptyAndValid("ds80");
}

TEST_F(MkfsFixture, BootFilesLongerThanTheBootTracksAreCut) {
    auto big = test::patternBytes(3 * 4096, 5);
    ASSERT_EQ(make("ds80", {bootFile("big", big)}).error(), std::nullopt);
    auto bytes = test::readFileBytes(image);
    // Boot track 0 at image track 0, boot track 1 at image track 2; the rest is left out.
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 4096, bytes.begin()));
    EXPECT_TRUE(std::equal(big.begin() + 4096, big.begin() + 8192, bytes.begin() + 8192));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4096, bytes.begin() + 8192),
              std::vector<std::uint8_t>(4096, 0xE5));
    expectEmptyAndValid("ds80");
}

TEST_F(MkfsFixture, BootFilesThroughTheSkewTable) {
    auto ipl = test::patternBytes(3 * 128 + 10, 8);
    auto ccp = bootFile("ccp", {'C'});
    ASSERT_EQ(make("skewed", {bootFile("ipl", ipl), ccp}, true, true).error(), std::nullopt);
    auto bytes = test::readFileBytes(image);
    auto at = [&](int physical) { return bytes.begin() + physical * 128; };
    EXPECT_TRUE(std::equal(ipl.begin(), ipl.begin() + 128, at(0)));
    EXPECT_TRUE(std::equal(ipl.begin() + 128, ipl.begin() + 256, at(6)));
    EXPECT_TRUE(std::equal(ipl.begin() + 256, ipl.begin() + 384, at(12)));
    EXPECT_TRUE(std::equal(ipl.begin() + 384, ipl.end(), at(18)));  // the partial sector uses its slot
    EXPECT_EQ(*at(24), 'C');                                        // the next file starts in the next slot
    expectEmptyAndValid("skewed");
}

TEST_F(MkfsFixture, FirstEmptySlotEndsTheBootFiles) {
    auto b = bootFile("b", {'B'});
    ASSERT_EQ(make("ds80", {"", b}).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(image), std::vector<std::uint8_t>(655360, 0xE5));
}

TEST_F(MkfsFixture, NoBootTracksPlaceNothing) {
    ASSERT_EQ(make("noboot", {bootFile("x", {'X'})}).error(), std::nullopt);
    auto bytes = test::readFileBytes(image);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(160 * 8 * 512, 0xE5));
    expectEmptyAndValid("noboot");
}

TEST_F(MkfsFixture, DirectoryOnlyKeepsTheRestOfAnExistingFile) {
    test::writeFileBytes(image, std::vector<std::uint8_t>(1 << 20, 0x11));
    ASSERT_EQ(make("ds80", {}, false).error(), std::nullopt);
    auto bytes = test::readFileBytes(image);
    ASSERT_EQ(bytes.size(), std::size_t(1) << 20);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20480), std::vector<std::uint8_t>(20480, 0xE5));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 20480, bytes.end()),
              std::vector<std::uint8_t>((1 << 20) - 20480, 0x11));
}

// A directory of four tracks with only the directory written: in the default order its
// later tracks lie on the even image tracks, and they are written there.
TEST_F(MkfsFixture, LongDirectoryWithoutTheWholeDiskStillReadsBack) {
    test::writeFileBytes(image, std::vector<std::uint8_t>(160 * 9 * 512, 0x00));
    ASSERT_EQ(make("bigdir", {}, false).error(), std::nullopt);
    expectEmptyAndValid("bigdir");
}

TEST_F(MkfsFixture, OffsetAndBootsecFormatsReadBack) {
    for (const char* format : {"offset", "bootsec"}) {
        std::remove(image.c_str());
        ASSERT_EQ(make(format, {bootFile("boot", test::patternBytes(6000, 1))}).error(), std::nullopt) << format;
        expectEmptyAndValid(format);
        std::remove(image.c_str());
        ASSERT_EQ(make(format, {}, false).error(), std::nullopt) << format;
        expectEmptyAndValid(format);
    }
}

// Track 0 of an offset format starts after the offset: the new image covers the whole disk
// from there, with or without boot files, and leaves what lies before track 0 alone.
TEST_F(MkfsFixture, AnOffsetFormatCoversTheDiskAfterTheOffsetAndKeepsWhatLiesBefore) {
    const std::size_t track = 9 * 512;
    for (bool withBoot : {false, true}) {
        SCOPED_TRACE(withBoot ? "with a boot file" : "without boot files");
        test::writeFileBytes(image, std::vector<std::uint8_t>(track, 0x11));
        std::vector<std::string> boot;
        if (withBoot) boot.push_back(bootFile("boot", {'B'}));
        ASSERT_EQ(make("offset", boot).error(), std::nullopt);
        auto bytes = test::readFileBytes(image);
        ASSERT_EQ(bytes.size(), 41 * track);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + track),
                  std::vector<std::uint8_t>(track, 0x11));
        EXPECT_EQ(bytes[track], withBoot ? 'B' : 0xE5);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + track + 1, bytes.end()),
                  std::vector<std::uint8_t>(40 * track - 1, 0xE5));
        expectEmptyAndValid("offset");
    }
}

TEST_F(MkfsFixture, FailuresTouchNoFile) {
    struct stat st;
    // 40 tracks in the default order: the directory's logical track 2 would be image track 4
    // of a 4-track image, which no command could read.
    EXPECT_EQ(make("unreachable").error(), "Attempting to access a sector outside the disk geometry");
    EXPECT_EQ(make("nosuch").error(), "unknown format");
    EXPECT_EQ(make("ds80", {folder.file("missing-boot")}).error(), "can not open boot files");
    EXPECT_NE(stat(image.c_str(), &st), 0);
    EXPECT_EQ(folder.ops.makeFileSystem(folder.file("no/such/folder/x.dsk"), "ds80", {}).error(),
              "can not make new file system");
    // The system's reason travels with the failure for callers that show it.
    Status made = makeFileSystem(folder.file("no/such/folder/x.dsk"), "ds80", {}, {}, folder.ops.paths.inOrder());
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.text(), "can not make new file system");
    EXPECT_EQ(made.cause(), "No such file or directory");
    Status boot = makeFileSystem(image, "ds80", {folder.file("missing-boot")}, {}, folder.ops.paths.inOrder());
    EXPECT_EQ(boot.cause(), "No such file or directory");
}

}  // namespace
}  // namespace brindle
