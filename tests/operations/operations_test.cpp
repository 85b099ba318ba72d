// The operation cycle and the format catalogue.
#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include <sys/stat.h>

#include "fake_clock.h"
#include "ops_fixture.h"
#include "test_opener.h"

namespace brindle {
namespace {

// The operations keep their clock and opener by address: a temporary one, gone after the
// declaration, is refused when it is written.
static_assert(std::is_constructible_v<ImageOperations, const test::FakeClock&>);
// A plain type in is_constructible stands for a temporary and const T& for a lasting object, so
// this line tries a temporary clock and the next a temporary opener beside a lasting clock.
static_assert(!std::is_constructible_v<ImageOperations, test::FakeClock>);
static_assert(!std::is_constructible_v<ImageOperations, const test::FakeClock&, test::TestOpener>);

// The skew of 6 keeps the eight 128-byte sectors of a 1024-byte block apart on the disk, so
// storing a block takes eight writes; FailedWriteBackIsReported counts on that.
const char* kDefs =
    "diskdef floppy\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  skew 6\n"
    "  boottrk 2\n  trackorder linear\nend\n";

TEST(Operations, MissingImageGivesTheSystemTextAndCreatesNothing) {
    test::OpsFolder folder(kDefs);
    const std::string image = folder.file("absent.dsk");
    // The host file exists, so a failing putFile() can owe its text to nothing but the missing
    // image.
    test::writeFileBytes(folder.file("host"), {'x'});
    const std::string text = "No such file or directory";
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*.*").error(), text);
    EXPECT_EQ(folder.ops.getFile(image, "floppy", "X", folder.file("out")).error(), text);
    EXPECT_EQ(folder.ops.putFile(image, "floppy", folder.file("host"), "X").error(), text);
    EXPECT_EQ(folder.ops.deleteFile(image, "floppy", "X").error(), text);
    struct stat st;
    EXPECT_NE(stat(image.c_str(), &st), 0);
    EXPECT_NE(stat(folder.file("out").c_str(), &st), 0);
}

TEST(Operations, MountFailuresGiveTheMountText) {
    test::OpsFolder folder(kDefs);
    const std::string image = folder.file("img");
    ASSERT_EQ(folder.ops.makeFileSystem(image, "floppy", {}).error(), std::nullopt);
    EXPECT_EQ(folder.ops.listImageFiles(image, "other", "*.*").error(), "unknown format");
    // OpsFolder has cleared the other two paths, so without this one no diskdefs file is left to
    // try.
    folder.ops.paths.imageDiskdefsPath.clear();
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*.*").error(),
              "Neither  DISKDEFS  nor diskdefs could be opened.");
}

TEST(Operations, DeleteRemovesEveryExtentAndReportsNoSuchFile) {
    test::OpsFolder folder(kDefs);
    const std::string image = folder.file("img");
    ASSERT_EQ(folder.ops.makeFileSystem(image, "floppy", {}).error(), std::nullopt);
    // At 16 KB an entry, 50000 bytes take four entries, as three hold 49152; an entry left behind
    // would show in the last listing.
    test::writeFileBytes(folder.file("big"), test::patternBytes(50000, 1));
    ASSERT_EQ(folder.ops.putFile(image, "floppy", folder.file("big"), "BIG.DAT").error(), std::nullopt);
    EXPECT_EQ(folder.ops.deleteFile(image, "floppy", "NOTHERE").error(), "No such file");
    EXPECT_EQ(folder.ops.deleteFile(image, "floppy", "BAD*").error(), "No such file");
    ASSERT_EQ(folder.ops.deleteFile(image, "floppy", "big.dat").error(), std::nullopt);
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*").value(), std::vector<std::string>{".."});
}

// Fails every write once the given number of writes went through.
class WritesFailAfter : public DeviceIo {
public:
    explicit WritesFailAfter(int allowed) : allowed_(allowed) {}
    long pwrite(int fd, const void* b, std::size_t n, std::int64_t at) override {
        // The count is tested before it goes down: with 8 the ninth write is the first to fail,
        // and later ones fail too because the count stays below zero.
        if (allowed_-- > 0) return DeviceIo::pwrite(fd, b, n, at);
        // The reported text comes from errno, so it has to be set here: EIO reads "Input/output
        // error".
        errno = EIO;
        return -1;
    }

private:
    int allowed_;
};

TEST(Operations, FailedWriteBackIsReported) {
    test::OpsFolder folder(kDefs);
    test::TestOpener opener;
    // The operations keep the address of opener, so opener is declared first and destroyed last.
    // The paths are then copied from the folder so that both see the same format.
    ImageOperations failingOps(systemClock(), opener);
    failingOps.paths = folder.ops.paths;
    const std::string image = folder.file("img");
    ASSERT_EQ(folder.ops.makeFileSystem(image, "floppy", {}).error(), std::nullopt);
    test::writeFileBytes(folder.file("one"), {'1'});
    ASSERT_EQ(folder.ops.putFile(image, "floppy", folder.file("one"), "ONE").error(), std::nullopt);
    {
        WritesFailAfter failing(8);  // the eight skewed sectors of the data block go through, the directory does not
        // Declared after failing, so it is destroyed before the device it was given.
        test::InstalledIo installed(opener, failing);
        EXPECT_EQ(failingOps.putFile(image, "floppy", folder.file("one"), "TWO").error(), "Input/output error");
    }
    {
        WritesFailAfter failing(0);
        test::InstalledIo installed(opener, failing);
        EXPECT_EQ(failingOps.deleteFile(image, "floppy", "ONE").error(), "Input/output error");
    }
    // ONE has no extension, so "*.*" finds nothing and "*" is needed to show that neither failed
    // change took hold: TWO has no entry and ONE still has its own.
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*.*").value(), std::vector<std::string>{});
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*").value(), (std::vector<std::string>{"..", "00one"}));
}

TEST(Operations, AmstradWithoutItsRecordFailsWithAText) {
    test::OpsFolder folder(kDefs);
    test::CapturedDiagnostics diagnostics;
    const std::string image = folder.file("plain");
    // The size is right for the geometry, 40 × 9 × 512 = 184320, but the bytes are 0xE5
    // throughout, so the record at the start is what is missing.
    test::writeFileBytes(image, std::vector<std::uint8_t>(184320, 0xE5));
    EXPECT_EQ(folder.ops.listImageFiles(image, "amstrad", "*").error(), "Amstrad superblock not present");
    EXPECT_EQ(diagnostics.lines, std::vector<std::string>{"amsReadSuper: Amstrad superblock not present\n"});
}

TEST(Operations, AmstradRecordGivesTheGeometry) {
    test::OpsFolder folder(kDefs);
    const std::string image = folder.file("pcw");
    // PCW single-sided: 40 tracks of 9 × 512, 1 reserved track, 1 KB blocks, 2 directory blocks.
    std::vector<std::uint8_t> bytes(40 * 9 * 512, 0xE5);
    // 40 tracks and 9 sectors stand as they are. Sizes are shifts of 128: 2 gives 128 << 2 = 512
    // bytes a sector and 3 gives 128 << 3 = 1024 bytes a block. The 1 is the reserved track, the
    // last 2 the directory blocks.
    const std::uint8_t record[8] = {0, 0, 40, 9, 2, 1, 3, 2};
    std::copy(record, record + 8, bytes.begin());
    test::writeFileBytes(image, bytes);
    auto list = folder.ops.listImageFiles(image, "amstrad", "*");
    EXPECT_EQ(list.error(), std::nullopt);
    EXPECT_EQ(list.value(), std::vector<std::string>{".."});
    test::writeFileBytes(folder.file("f"), {'P', 'C', 'W'});
    // The new entry takes the first directory slot, at byte 9 × 512 = 4608, where the 0xE5 of a
    // free entry becomes 0, the user number.
    ASSERT_EQ(folder.ops.putFile(image, "amstrad", folder.file("f"), "F.TXT").error(), std::nullopt);
    ASSERT_EQ(folder.ops.getFile(image, "amstrad", "F.TXT", folder.file("back")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(folder.file("back")), (std::vector<std::uint8_t>{'P', 'C', 'W'}));
    // The directory lies on track 1, right after the record's track.
    EXPECT_EQ(test::readFileBytes(image)[9 * 512], 0x00);
}

struct CatalogueCase {
    const char* text;
    std::vector<std::string> names;
    const char* error;
};

// A failing row says what it holds, not a dump of its bytes.
void PrintTo(const CatalogueCase& c, std::ostream* os) {
    *os << "text " << ::testing::PrintToString(c.text) << ", "
        << "names " << ::testing::PrintToString(c.names) << ", "
        << "error " << ::testing::PrintToString(c.error);
}

class Catalogue : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(Catalogue, ListsDefinitionLines) {
    test::OpsFolder folder(GetParam().text);
    auto list = folder.ops.listFormats();
    if (list) {
        EXPECT_EQ(*list, GetParam().names);
    }
    // A null pointer cannot be made into a std::string, so it is mapped to an empty optional
    // first.
    EXPECT_EQ(list.error(), GetParam().error ? std::optional<std::string>(GetParam().error) : std::nullopt);
}

// The name is what follows "diskdef" and one space, up to the line end: a second space belongs to
// it, a comment too, while a carriage return is dropped. In the third row three lines give no name
// and the one with two spaces gives " ". Repeated names are kept.
INSTANTIATE_TEST_SUITE_P(Operations, Catalogue,
                         ::testing::Values(CatalogueCase{"diskdef a\nend\ndiskdef b\r\nend\n", {"a", "b"}, nullptr},
                                           CatalogueCase{"diskdef  lead\n", {" lead"}, nullptr},
                                           CatalogueCase{"diskdef\ndiskdef \ndiskdef\t\ndiskdef  \n", {" "}, nullptr},
                                           CatalogueCase{"diskdef name # comment\n", {"name # comment"}, nullptr},
                                           CatalogueCase{"diskdef a\ndiskdef a\n", {"a", "a"}, nullptr},
                                           CatalogueCase{"# nothing here\n", {}, "Can not find format."}));

TEST(Operations, CatalogueOfFortyNamesInOrder) {
    std::string text;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("fmt" + std::to_string(i));
        text += "diskdef " + names.back() + "\nend\n";
    }
    test::OpsFolder folder(text);
    EXPECT_EQ(folder.ops.listFormats().value(), names);
}

TEST(Operations, CatalogueFallsBackToTheStartFolder) {
    test::OpsFolder start("diskdef fromstart\nend\n");
    ImageOperations ops;
    ops.paths.shippedDiskdefsPath.clear();
    ops.paths.startDiskdefsPath = start.file("diskdefs");
    // An empty path and a path to a missing file are both passed over, and the start folder's file
    // is used.
    for (std::string image : {std::string(), start.file("missing/diskdefs")}) {
        ops.paths.imageDiskdefsPath = image;
        EXPECT_EQ(ops.listFormats().value(), std::vector<std::string>{"fromstart"});
    }
    ops.paths.startDiskdefsPath.clear();
    EXPECT_EQ(ops.listFormats().error(), "Diskdefs file not found.");
}

TEST(HostNames, NamesThatWouldLeaveTheFolderAreRefused) {
    // Refused are names that are empty, mean a folder, hold a slash or hold a control character; a
    // backslash or dots within a name are allowed.
    for (const char* bad : {"..", ".", "a/b", "../x", "", "tab\tname"}) {
        EXPECT_EQ(checkHostFileName(bad).error(), "CP/M name can not be used as a host file name") << bad;
        EXPECT_FALSE(hostPathIn("/tmp/folder", bad).ok()) << bad;
    }
    for (const char* good : {"hello.txt", "a\\b.com", "x..y", "!name"})
        EXPECT_EQ(checkHostFileName(good).error(), std::nullopt);
    EXPECT_EQ(*hostPathIn("/tmp/folder", "hello.txt"), "/tmp/folder/hello.txt");
    // A slash at the folder's end is not doubled.
    EXPECT_EQ(*hostPathIn("/tmp/folder/", "hello.txt"), "/tmp/folder/hello.txt");
}

}  // namespace
}  // namespace brindle
