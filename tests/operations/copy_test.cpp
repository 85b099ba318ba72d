// Copying files out of and into an image, with the texts and diagnostic lines of each
// failure and the promise that a failed copy-in leaves the image as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "drive_fixture.h"
#include "operations/copyin.h"
#include "operations/copyout.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::ImageBuilder;

// Both formats have a directory of 64 entries, or two blocks. After two boot tracks, tiny keeps 4
// * 26 * 128 = 13312 bytes, which is 13 blocks, 11 of them for files. It has no skew, which the
// directory comparison in the device-full test relies on.
const char* kFloppy =
    "diskdef floppy\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
    "  skew 6\n  boottrk 2\n  trackorder linear\nend\n"
    "diskdef tiny\n  seclen 128\n  tracks 6\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
    "  boottrk 2\n  trackorder linear\nend\n";

struct CopyFixture : ::testing::Test {
    test::OpsFolder folder{kFloppy};
    std::string image = folder.file("image.dsk");
    test::CapturedDiagnostics diagnostics;

    // error() is empty on success, so comparing with nullopt prints the error text when a step
    // fails. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_EQ(folder.ops.makeFileSystem(image, "floppy", {}).error(), std::nullopt); }

    // The host file and the file in the image get the same name. A failed ASSERT here ends only
    // this helper.
    void put(const std::string& name, const std::vector<std::uint8_t>& data) {
        test::writeFileBytes(folder.file(name), data);
        ASSERT_EQ(folder.ops.putFile(image, "floppy", folder.file(name), name).error(), std::nullopt);
    }
};

TEST_F(CopyFixture, GetCopiesBytesUnchangedAndLeavesTheImageAlone) {
    // Mixed line ends, a zero byte and 0x1A, CP/M's end-of-text mark, both inside and at the end:
    // a copy that treated this as text would change or shorten it.
    std::vector<std::uint8_t> text = {'a', '\r', '\n', 'b', '\n', 0x1A, 0x00, 0x1A};
    put("TEXT.TXT", text);
    put("EMPTY", {});
    // Taken after both puts, so that only the gets and the listing could account for a difference.
    auto before = test::readFileBytes(image);
    ASSERT_EQ(folder.ops.getFile(image, "floppy", "TEXT.TXT", folder.file("out.txt")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(folder.file("out.txt")), text);
    ASSERT_EQ(folder.ops.getFile(image, "floppy", "EMPTY", folder.file("empty")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(folder.file("empty")).size(), 0u);
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*").error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(image), before);
    EXPECT_TRUE(diagnostics.lines.empty());
}

TEST_F(CopyFixture, GetOverwritesAnExistingHostFileFromItsStart) {
    put("SHORT.TXT", {'x', 'y'});
    // The old file is far longer than the two bytes copied over it, so a copy that did not
    // truncate would leave a tail of L behind.
    test::writeFileBytes(folder.file("long"), std::vector<std::uint8_t>(10000, 'L'));
    ASSERT_EQ(folder.ops.getFile(image, "floppy", "SHORT.TXT", folder.file("long")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(folder.file("long")), (std::vector<std::uint8_t>{'x', 'y'}));
}

// Each failure is told twice: a short text returned to the caller and one diagnostic line with the
// name and the reason. HERE.TXT exists in the image, so its two cases can fail only on the host
// side.
TEST_F(CopyFixture, GetFailures) {
    put("HERE.TXT", {'1'});
    struct Case {
        std::string name, host, result, diagnostic;
    } cases[] = {
        {"MISSING.TXT", folder.file("a"), "can not open CP/M file",
         "imgcopy: can not open `00MISSING.TXT': file not found\n"},
        {"BAD*NAME", folder.file("b"), "can not open CP/M file",
         "imgcopy: can not open `00BAD*NAME': illegal CP/M filename\n"},
        {"HERE.TXT", folder.file("nofolder/c"), "can not create Windows file",
         "imgcopy: can not create " + folder.file("nofolder/c") + ": No such file or directory\n"},
        {"HERE.TXT", "/dev/full", "can not close Windows file",
         "imgcopy: can not close /dev/full: No space left on device\n"},
    };
    for (const Case& c : cases) {
        // Captured lines pile up, so they are cleared to leave just this case's line.
        diagnostics.lines.clear();
        EXPECT_EQ(folder.ops.getFile(image, "floppy", c.name, c.host).error(), c.result) << c.name;
        EXPECT_EQ(diagnostics.lines, std::vector<std::string>{c.diagnostic}) << c.name;
    }
    struct stat st;
    // The file in the image is opened before the host file is created, so a wrong name leaves
    // nothing behind on the host.
    EXPECT_NE(stat(folder.file("a").c_str(), &st), 0) << "no host file for a name not found";
}

TEST_F(CopyFixture, GetSeesUserAreaZeroOnly) {
    Drive drive;
    FileNode root;
    ASSERT_TRUE(openDriveImage(drive, image, AccessMode::ReadWrite).ok());
    ASSERT_TRUE(mountDrive(drive, root, "floppy", 0, folder.ops.paths.inOrder()).ok());
    FileNode node;
    // putFile stores into user 0, so the file for user 5 is created directly on a mounted drive.
    // The drive has to be unmounted before the operations below open the same image.
    ASSERT_TRUE(createFile(root, "05user5.txt", node, 0666).ok());
    ASSERT_TRUE(unmountDrive(drive).ok());
    EXPECT_EQ(folder.ops.getFile(image, "floppy", "USER5.TXT", folder.file("u")).error(), "can not open CP/M file");
    EXPECT_EQ(folder.ops.deleteFile(image, "floppy", "USER5.TXT").error(), "No such file");
    // Patterns without a user prefix match every user area; the file commands reach user 0 only.
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "*.*").value(), std::vector<std::string>{"05user5.txt"});
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "0:*.*").value(), std::vector<std::string>{});
    EXPECT_EQ(folder.ops.listImageFiles(image, "floppy", "5:*").value(), std::vector<std::string>{"05user5.txt"});
}

TEST_F(CopyFixture, PutFailuresLeaveTheImageAsItWas) {
    put("OLD.TXT", {'o', 'l', 'd'});
    auto before = test::readFileBytes(image);
    test::writeFileBytes(folder.file("new.txt"), {'n'});
    // A directory can be opened for reading on the host but not read, so it needs a case apart
    // from the missing file.
    mkdir(folder.file("adir").c_str(), 0755);
    struct Case {
        std::string host, name, result, diagnostic;
    } cases[] = {
        {folder.file("missing"), "X.TXT", "can not open Windows file",
         "unixToCpm: can not open " + folder.file("missing") + ": No such file or directory\n"},
        {folder.file("adir"), "ADIR", "can not open Windows file",
         "unixToCpm: can not open " + folder.file("adir") + ": Is a directory\n"},
        {folder.file("new.txt"), "OLD.TXT", "can not create CP/M file",
         "unixToCpm: can not create 00OLD.TXT: file already exists\n"},
        {folder.file("new.txt"), "a_b.txt", "can not create CP/M file",
         "unixToCpm: can not create 00a_b.txt: illegal CP/M filename\n"},
    };
    for (const Case& c : cases) {
        diagnostics.lines.clear();
        EXPECT_EQ(folder.ops.putFile(image, "floppy", c.host, c.name).error(), c.result) << c.name;
        EXPECT_EQ(diagnostics.lines, std::vector<std::string>{c.diagnostic}) << c.name;
        // The last two cases get as far as the image before they are refused, and even then not
        // one byte may change.
        EXPECT_EQ(test::readFileBytes(image), before) << c.name;
    }
}

TEST(CopyIn, DeviceFullLeavesTheDirectoryAsBefore) {
    test::OpsFolder folder(kFloppy);
    test::CapturedDiagnostics diagnostics;
    std::string image = folder.file("tiny.dsk");
    ASSERT_EQ(folder.ops.makeFileSystem(image, "tiny", {}).error(), std::nullopt);
    test::writeFileBytes(folder.file("small"), test::patternBytes(3000, 1));
    ASSERT_EQ(folder.ops.putFile(image, "tiny", folder.file("small"), "SMALL").error(), std::nullopt);
    auto listed = folder.ops.listImageFiles(image, "tiny", "*").value();
    // SMALL takes three of tiny's 11 file blocks and leaves 8, or 8192 bytes. BIG needs 20, so the
    // copy runs out of room partway, after some of its data has been accepted.
    test::writeFileBytes(folder.file("big"), test::patternBytes(20000, 2));
    auto before = test::readFileBytes(image);
    EXPECT_EQ(folder.ops.putFile(image, "tiny", folder.file("big"), "BIG").error(), "can not write CP/M file");
    EXPECT_EQ(diagnostics.lines, std::vector<std::string>{"unixToCpm: can not write BIG: device full\n"});
    EXPECT_EQ(folder.ops.listImageFiles(image, "tiny", "*").value(), listed);
    auto after = test::readFileBytes(image);
    // The directory (blocks 0 and 1 after two boot tracks) is byte for byte as before.
    const std::size_t dirStart = 2 * 26 * 128, dirEnd = dirStart + 2048;
    EXPECT_TRUE(std::equal(before.begin() + dirStart, before.begin() + dirEnd, after.begin() + dirStart));
    // The checker finds nothing either, so the failed copy left no entry or block claim that
    // disagrees with the rest.
    EXPECT_EQ(test::findings(image, "tiny", folder.ops.paths.inOrder()), std::vector<std::string>{});
}

TEST(CopyIn, ChunksOfTwoKilobytesAndAnEmptyLastOne) {
    // Chunk sizes show in the stamps-free image only through the result; what matters is
    // that every size around the chunk edge comes back whole.
    test::OpsFolder folder(kFloppy);
    std::string image = folder.file("c.dsk");
    ASSERT_EQ(folder.ops.makeFileSystem(image, "floppy", {}).error(), std::nullopt);
    // 2047, 2048 and 2049 lie around one chunk, and 5000 is two chunks and 904 bytes. 0 and 4096
    // end exactly on a chunk edge, where the last read brings nothing. Together they need 16
    // blocks, so all the files fit in the image at once.
    for (std::size_t n : {std::size_t(0), std::size_t(2047), std::size_t(2048), std::size_t(2049), std::size_t(5000),
                          std::size_t(4096)}) {
        std::string name = "C" + std::to_string(n);
        // The size is also the seed, so each file is given its own pattern and one returned in
        // place of another would show.
        auto data = test::patternBytes(n, std::uint32_t(n));
        test::writeFileBytes(folder.file(name), data);
        ASSERT_EQ(folder.ops.putFile(image, "floppy", folder.file(name), name).error(), std::nullopt);
        ASSERT_EQ(folder.ops.getFile(image, "floppy", name, folder.file(name + ".back")).error(), std::nullopt);
        EXPECT_EQ(test::readFileBytes(folder.file(name + ".back")), data) << n;
    }
}

}  // namespace
}  // namespace brindle
