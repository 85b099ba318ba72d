// Checking, repairing and undeleting through the image operations: the backup file beside
// the image (named by the clock), putting it back, a dry run that opens the image for
// reading only, and erased files listed and restored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "drive_fixture.h"
#include "entry_fixtures.h"
#include "fake_clock.h"
#include "operations/copyout.h"
#include "operations/image_check.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::Entry;
using test::ImageBuilder;

const char* const kFloppy = test::kFloppyDiskdefs;

// The user and record count are in the opposite order to fileEntry's. The default of 8 records of
// 128 bytes fills one 1024-byte block.
Entry file(const std::string& name, std::vector<int> blocks, std::uint8_t user = 0, std::uint8_t records = 8) {
    return test::fileEntry(name, "COM", std::move(blocks), 0, records, user);
}

// Members are initialised in the order they are declared: folder has to come before image, and
// clock before ops, because the later ones use them.
struct CheckOps : ::testing::Test {
    test::OpsFolder folder{kFloppy};
    test::FakeClock clock{400000000, 3600};  // 1982-09-04 16:06:40 local
    ImageOperations ops{clock};
    std::string image = folder.file("image.dsk");
    // This copy in memory is not touched by the operations, so after writeTo it remains the record
    // of what the file held before a repair.
    ImageBuilder built{test::smallFloppy()};

    void SetUp() override { ops.paths = folder.ops.paths; }

    // FOO and BAR share block 5; BAZ has a record count of 200.
    void writeDamaged() {
        built.setEntry(0, file("FOO", {5, 6}));
        built.setEntry(1, file("BAR", {5}));
        built.setEntry(2, file("BAZ", {7}, 0, 200));
        built.setBlock(5, test::patternBytes(1024, 9));
        built.writeTo(image);
    }

    // A function that returns a value can not use ASSERT, so a failed check is reported by
    // EXPECT_TRUE and yields an empty list. The test has failed by then even where an empty list
    // was expected.
    std::vector<std::string> findingTexts() {
        auto found = checkImageFile(ops, image, "floppy");
        EXPECT_TRUE(found.ok());
        std::vector<std::string> out;
        if (found)
            for (const Finding& f : *found) out.push_back(f.text);
        return out;
    }
};

TEST_F(CheckOps, FindingsOfAnImageFile) {
    writeDamaged();
    // Entries count from 0, so entry 2 is BAZ. The order of the findings is part of what is
    // compared.
    EXPECT_EQ(findingTexts(), (std::vector<std::string>{"entry 2: record count 200 above 128",
                                                        "block 5 is claimed by 00foo.com and 00bar.com"}));
    auto missing = checkImageFile(ops, folder.file("none.dsk"), "floppy");
    EXPECT_FALSE(missing.ok());
}

TEST_F(CheckOps, RepairSavesTheDirectoryAreaFirstAndRestorePutsItBack) {
    writeDamaged();
    auto outcome = repairImageFile(ops, image, "floppy", {});
    ASSERT_TRUE(outcome.ok()) << outcome.text();
    // The clock's 400000000 seconds are 15:06:40 UTC, and the offset of 3600 makes the 160640 in
    // the name.
    EXPECT_EQ(outcome->backupPath, image + ".dir-backup-19820904-160640");
    EXPECT_EQ(outcome->report.changes.size(), 2u);
    EXPECT_EQ(findingTexts(), std::vector<std::string>{});

    // The backup holds the directory as it was, behind a header that names it.
    std::vector<std::uint8_t> backup = test::readFileBytes(outcome->backupPath);
    const std::string header = "brindle directory backup 1\nformat floppy\ndirectory 2048\nstamps 0\n\n";
    // The directory is 64 entries of 32 bytes, 2048 in all, which is blocks 0 and 1.
    ASSERT_EQ(backup.size(), header.size() + 2048);
    EXPECT_EQ(std::string(backup.begin(), backup.begin() + long(header.size())), header);
    std::vector<std::uint8_t> directory = built.block(0), second = built.block(1);
    directory.insert(directory.end(), second.begin(), second.end());
    EXPECT_EQ(std::vector<std::uint8_t>(backup.begin() + long(header.size()), backup.end()), directory);

    // A second repair changes nothing and makes no backup.
    clock.setNow(400000100);
    std::vector<std::uint8_t> repaired = test::readFileBytes(image);
    auto again = repairImageFile(ops, image, "floppy", {});
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->report.changes.empty());
    EXPECT_EQ(again->backupPath, "");
    // The clock has moved on by 100 seconds, so this name differs from the first backup's. With
    // the old time the first backup would be found here and the check would fail.
    EXPECT_FALSE(std::filesystem::exists(directoryBackupName(image, clock)));
    EXPECT_EQ(test::readFileBytes(image), repaired);

    ASSERT_TRUE(restoreDirectoryBackup(ops, image, "floppy", outcome->backupPath).ok());
    EXPECT_EQ(findingTexts(), (std::vector<std::string>{"entry 2: record count 200 above 128",
                                                        "block 5 is claimed by 00foo.com and 00bar.com"}));
    // Only the copy in the block that was free before differs from the damaged image.
    std::vector<std::uint8_t> restored = test::readFileBytes(image);
    // The restored bytes are put into a builder of the same geometry so that they can be addressed
    // by block number.
    ImageBuilder after(built.geometry());
    after.bytes() = restored;
    // Blocks 0 and 1 hold the directory and 5, 6 and 7 belong to files, so 2 is the lowest free
    // block. The repair copied the shared block 5 there, and restoring the directory does not undo
    // that.
    EXPECT_EQ(after.block(2), built.block(5));
    // Putting the old content back into block 2 lets the next line compare whole images, so a
    // difference anywhere else fails.
    after.setBlock(2, built.block(2));
    EXPECT_EQ(after.bytes(), built.bytes());
}

TEST_F(CheckOps, ADryRunOpensTheImageForReadingOnly) {
    writeDamaged();
    // Without write permission an ordinary user can not open the image for writing, so a dry run
    // that asked for it would fail. Root is not held back by the mode, and there the byte
    // comparison below still applies.
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    RepairRequest dry;
    dry.dryRun = true;
    auto outcome = repairImageFile(ops, image, "floppy", dry);
    ASSERT_TRUE(outcome.ok()) << outcome.text();
    EXPECT_EQ(outcome->report.changes.size(), 2u);
    EXPECT_EQ(outcome->backupPath, "");
    EXPECT_EQ(test::readFileBytes(image), built.bytes());
    EXPECT_FALSE(std::filesystem::exists(directoryBackupName(image, clock)));
}

struct BackupRefusal {
    const char* name;
    std::string bytes;
    std::string format;
    std::string text;
};

TEST_F(CheckOps, RestoreRefusesWhatIsNotABackupOfThisFormat) {
    writeDamaged();
    // A well-formed backup of an empty directory, since 0xE5 marks an unused CP/M entry. The cases
    // below start from it or alter one thing, so each refusal has a single cause.
    std::string good =
        "brindle directory backup 1\nformat floppy\ndirectory 2048\nstamps 0\n\n" + std::string(2048, '\xE5');
    const std::vector<BackupRefusal> cases = {
        {"no header", std::string(2048, '\xE5'), "floppy", "not a directory backup"},
        {"cut short", good.substr(0, good.size() - 1), "floppy", "not a directory backup"},
        {"another format", good, "other", "the backup was made with format floppy"},
        {"another size",
         "brindle directory backup 1\nformat floppy\ndirectory 1024\nstamps 0\n\n" + std::string(1024, '\xE5'),
         "floppy", "the backup was made from an image of another format"},
    };
    // The format "other" has to be defined, so that its case is refused for the name in the header
    // and not as an unknown format.
    test::OpsFolder::writeText(folder.file("diskdefs"), std::string(kFloppy) +
                                                            "diskdef other\n  seclen 128\n  tracks 77\n"
                                                            "  sectrk 26\n  blocksize 1024\n  maxdir 64\n  boottrk 2\n"
                                                            "  trackorder linear\nend\n");
    for (const BackupRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        test::OpsFolder::writeText(folder.file("backup"), c.bytes);
        Status s = restoreDirectoryBackup(ops, image, c.format, folder.file("backup"));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), c.text);
        // The image must still be the damaged one, byte for byte, after each refusal.
        EXPECT_EQ(test::readFileBytes(image), built.bytes());
    }
    Status missing = restoreDirectoryBackup(ops, image, "floppy", folder.file("none"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.text(), "can not read the directory backup");
    EXPECT_EQ(missing.cause(), "No such file or directory");
}

TEST_F(CheckOps, ErasedFilesListedAndRestored) {
    built.addFile(0, "HELLO", "COM", test::patternBytes(3000, 4), 0);
    built.addFile(0, "KEEP", "TXT", test::patternBytes(100, 5), 1);
    built.writeTo(image);
    ASSERT_TRUE(ops.deleteFile(image, "floppy", "HELLO.COM").ok());
    auto files = listDeletedFiles(ops, image, "floppy");
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].name, "hello.com");
    EXPECT_TRUE((*files)[0].recoverable());

    // Erasing a CP/M file overwrites its user number with 0xE5, so the old user is not known and
    // the caller gives one. Here it is 4, though the file was in user 0.
    auto restored = undeleteImageFile(ops, image, "floppy", "hello.com", {4, false});
    ASSERT_TRUE(restored.ok()) << restored.text();
    auto names = ops.listImageFiles(image, "floppy", "*");
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, (std::vector<std::string>{"..", "04hello.com", "00keep.txt"}));
    test::TempDir out;
    // getFile reaches user 0 only, so the file now in user 4 is copied out through a session by
    // its full name.
    ASSERT_TRUE(
        ops.withSession(image, "floppy", SessionMode::Read,
                        [&](Drive&, FileNode& root) { return cpmToHost(root, "04hello.com", out.file("hello")); })
            .ok());
    // 3000 bytes are not a whole number of 128-byte records, so equality also shows that the exact
    // length came back.
    EXPECT_EQ(test::readFileBytes(out.file("hello")), test::patternBytes(3000, 4));
    EXPECT_EQ(findingTexts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brindle
