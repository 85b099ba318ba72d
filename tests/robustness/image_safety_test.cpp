// What keeps an image whole when a command is killed or meets another: the rollback journal
// of a raw image, one lock for every command (a missing image's through its folder), mkfs
// that keeps what lies outside its file system, and the private files a killed command left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "brindle/storage/journal.h"
#include "operations/image_check.h"
#include "operations/image_lock.h"
#include "robustness_support.h"
#include "storage/raw_device.h"

namespace brindle::test {
namespace {

const char* const kDefs =
    "diskdef sd\nseclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
    "trackorder linear\nend\n"
    // The middle one of three 32 KB slices.
    "diskdef slice2\nseclen 128\ntracks 16\nsectrk 16\nblocksize 1024\nmaxdir 32\nskew 0\nboottrk 0\n"
    "offset 32768\nos 2.2\ntrackorder linear\nend\n";

struct Folder {
    TempDir dir;
    ImageOperations ops;
    Folder() : ops(operationsWith(dir.file("diskdefs"))) {
        writeTextFile(dir.file("diskdefs"), kDefs);
        writeFileBytes(dir.file("one"), patternBytes(5000, 1));
        writeFileBytes(dir.file("two"), patternBytes(9000, 2));
    }
    std::string image() const { return dir.file("a.img"); }
    std::vector<std::string> listing() const {
        auto names = ops.listImageFiles(image(), "sd", "*");
        return names ? *names : std::vector<std::string>{"error: " + names.text()};
    }
    // The names in the folder other than the image, its definitions and host files.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        DIR* d = ::opendir(dir.path().c_str());
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "a.img" && n != "diskdefs" && n != "one" && n != "two") out.push_back(n);
        }
        ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A process that writes the sectors of the directory over in place and dies before it
// closes the image, as a kill would leave it.
void writeDirectoryAndDie(const std::string& image, int sectors) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RawImageDevice device(image, AccessMode::ReadWrite, hostIo());
        if (!device.open() ||
            !device.setLayout(
                DeviceLayout{.secLength = 128, .sectrk = 26, .tracks = 77, .trackOrder = TrackOrder::Linear}))
            _exit(2);
        std::vector<std::uint8_t> junk(128 * std::size_t(sectors), 0x42);
        if (!device.writeSectors(2, 0, sectors, junk)) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RollbackJournal, AChangeCutShortIsUndoneByTheNextCommand) {
    Folder f;
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    ASSERT_EQ(f.ops.putFile(f.image(), "sd", f.dir.file("one"), "ONE").error(), std::nullopt);
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    writeDirectoryAndDie(f.image(), 8);
    EXPECT_NE(readFileBytes(f.image()), before);
    EXPECT_TRUE(RollbackJournal::present(f.image()));
    EXPECT_EQ(f.listing(), (std::vector<std::string>{"..", "00one"}));
    EXPECT_EQ(readFileBytes(f.image()), before);
    EXPECT_EQ(f.strays(), std::vector<std::string>{});
    EXPECT_EQ(imageFindings(f.image(), "sd", f.dir.file("diskdefs")), std::vector<std::string>{});
}

TEST(RollbackJournal, EveryNameOfTheImageFindsItsJournal) {
    Folder f;
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    const std::string link = f.dir.file("link");
    ASSERT_EQ(symlink(f.image().c_str(), link.c_str()), 0);
    writeDirectoryAndDie(link, 3);
    EXPECT_TRUE(RollbackJournal::present(f.image()));
    EXPECT_EQ(f.listing(), std::vector<std::string>{".."});
    EXPECT_EQ(readFileBytes(f.image()), before);
    std::remove(link.c_str());
    EXPECT_EQ(f.strays(), std::vector<std::string>{});
}

TEST(RollbackJournal, ATornLastRecordEndsTheJournal) {
    Folder f;
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    writeDirectoryAndDie(f.image(), 4);
    // The journal cut inside its last record, and that record's sector as it was: a record
    // being written when the program stopped points at a sector not yet changed.
    const std::string journal = RollbackJournal::pathFor(f.image());
    std::vector<std::uint8_t> bytes = readFileBytes(journal);
    ASSERT_EQ(bytes.size(), 32u + 4 * (16 + 128));
    bytes.resize(bytes.size() - 100);
    writeFileBytes(journal, bytes);
    std::vector<std::uint8_t> image = readFileBytes(f.image());
    const std::size_t last = (2 * 26 + 3) * 128;
    std::copy(before.begin() + long(last), before.begin() + long(last + 128), image.begin() + long(last));
    writeFileBytes(f.image(), image);
    EXPECT_EQ(f.listing(), std::vector<std::string>{".."});
    std::vector<std::uint8_t> after = readFileBytes(f.image());
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::mismatch(after.begin(), after.end(), before.begin()).first - after.begin(), long(after.size()));
    EXPECT_FALSE(RollbackJournal::present(f.image()));
}

TEST(RollbackJournal, AReaderThatMayNotWriteTheImageSaysWhatToRun) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any file";
    Folder f;
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    writeDirectoryAndDie(f.image(), 2);
    ASSERT_EQ(chmod(f.image().c_str(), 0444), 0);
    auto names = f.ops.listImageFiles(f.image(), "sd", "*");
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.text(), f.image() + " holds a change that did not finish (" + f.image() +
                                ".brindle-journal); run any brindle command on it as a user who may write it to "
                                "undo the change");
    ASSERT_EQ(chmod(f.image().c_str(), 0644), 0);
    EXPECT_EQ(f.listing(), std::vector<std::string>{".."});
}

// Another program's lock, held on a file or folder until the end of the scope.
struct HeldLock {
    int fd;
    HeldLock(const std::string& path, int kind) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(flock(fd, kind | LOCK_NB), 0);
    }
    ~HeldLock() { ::close(fd); }
};

TEST(LockProtocol, MkfsDecidesUnderTheExclusiveLockItMakesTheImageUnder) {
    Folder f;
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    ASSERT_EQ(f.ops.putFile(f.image(), "sd", f.dir.file("one"), "ONE").error(), std::nullopt);
    MkfsOptions guarded;
    guarded.refuseImageWithFiles = true;
    EXPECT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}, guarded).error(),
              f.image() + " holds 1 file; use --force to replace it");
    {
        // A reader holds the image: the files are not counted under a shared lock that is then
        // let go, leaving room for a put before the image is replaced.
        HeldLock reader(f.image(), LOCK_SH);
        EXPECT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}, guarded).error(), inUseText(f.image()));
    }
    EXPECT_EQ(f.listing(), (std::vector<std::string>{"..", "00one"}));
}

TEST(LockProtocol, AMissingImageIsLockedThroughItsFolder) {
    Folder f;
    {
        HeldLock maker(f.dir.path(), LOCK_EX);
        EXPECT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), inUseText(f.image()));
        EXPECT_EQ(f.strays(), std::vector<std::string>{});
    }
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    // Once the image exists, its own lock is the one: the folder's is no longer asked.
    HeldLock other(f.dir.path(), LOCK_EX);
    EXPECT_EQ(f.ops.putFile(f.image(), "sd", f.dir.file("one"), "ONE").error(), std::nullopt);
    EXPECT_EQ(f.listing(), (std::vector<std::string>{"..", "00one"}));
}

TEST(MkfsOverALongerFile, KeepsEveryByteBeforeTheOffsetAndAfterTheFileSystem) {
    Folder f;
    struct Case {
        const char* what;
        const char* format;
        std::size_t length, start, end;  // the file, and the file system inside it
    } cases[] = {
        {"the middle of three slices", "slice2", 3 * 32768, 32768, 2 * 32768},
        {"a whole-capacity file system in a longer file", "sd", 1 << 20, 0, 77 * 26 * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> old = patternBytes(c.length, 7);
        std::fill(old.begin() + long(c.start), old.begin() + long(c.end), 0xE5);
        writeFileBytes(f.image(), old);
        ASSERT_EQ(f.ops.makeFileSystem(f.image(), c.format, {}).error(), std::nullopt);
        std::vector<std::uint8_t> now = readFileBytes(f.image());
        ASSERT_EQ(now.size(), c.length);
        EXPECT_TRUE(std::equal(old.begin(), old.begin() + long(c.start), now.begin()));
        EXPECT_TRUE(std::equal(old.begin() + long(c.end), old.end(), now.begin() + long(c.end)));
        EXPECT_EQ(imageFindings(f.image(), c.format, f.dir.file("diskdefs")), std::vector<std::string>{});
    }
}

TEST(StalePrivateFiles, TheNextCommandRemovesThoseOfNoLivingMaker) {
    Folder f;
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    const std::string living = ".a.img." + std::to_string(getpid()) + "-0-1";
    const std::vector<std::string> stale = {".a.img.2147483646-3-4567", ".a.img.brindle-Xy9s2a",
                                            "..a.img.2147483646-0-1.brindle-abcdef"};
    // Names like them that are no copy of this image.
    const std::vector<std::string> others = {".a.img.12x-0-1", ".b.img.2147483646-0-1", ".a.img.brindle-journalx",
                                             living};
    for (const auto& names : {stale, others})
        for (const std::string& n : names) writeFileBytes(f.dir.file(n), patternBytes(100, 3));
    EXPECT_EQ(f.listing(), std::vector<std::string>{".."});
    std::vector<std::string> kept = others;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(f.strays(), kept);
}

// Each erased file with its state, as `ls --deleted` gives them.
std::vector<std::string> deletedStates(const Folder& f) {
    auto files = listDeletedFiles(f.ops, f.image(), "sd");
    if (!files) return {"error: " + files.text()};
    std::vector<std::string> out;
    for (const DeletedFile& d : *files) out.push_back(d.name + " " + d.state());
    return out;
}

TEST(ErasedFiles, APutTakesTheirBlocksLastAndMarksThoseItTakes) {
    Folder f;
    writeFileBytes(f.dir.file("old"), patternBytes(20000, 5));
    writeFileBytes(f.dir.file("huge"), patternBytes(300000, 6));
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    ASSERT_EQ(f.ops.putFile(f.image(), "sd", f.dir.file("old"), "OLD").error(), std::nullopt);
    ASSERT_EQ(f.ops.deleteFile(f.image(), "sd", "OLD").error(), std::nullopt);
    // A put that fits in the free space leaves the erased file's blocks alone.
    ASSERT_EQ(f.ops.putFile(f.image(), "sd", f.dir.file("one"), "ONE").error(), std::nullopt);
    EXPECT_EQ(deletedStates(f), std::vector<std::string>{"old recoverable"});
    // One that runs out of room went through them: the listing is as before, and the
    // erased file says what may have become of it.
    Status full = f.ops.putFile(f.image(), "sd", f.dir.file("huge"), "HUGE");
    EXPECT_EQ(full.error(), "can not write CP/M file");
    EXPECT_EQ(full.cause(), msg::kDeviceFull);
    EXPECT_EQ(f.listing(), (std::vector<std::string>{"..", "00one"}));
    EXPECT_EQ(deletedStates(f), std::vector<std::string>{"old may be overwritten"});
    UndeleteOptions whole;
    EXPECT_EQ(undeleteImageFile(f.ops, f.image(), "sd", "OLD", whole).error(),
              "old may be overwritten: 20 of its blocks were given to a later write (--partial keeps the rest)");
    EXPECT_EQ(imageFindings(f.image(), "sd", f.dir.file("diskdefs")), std::vector<std::string>{});
    EXPECT_EQ(f.strays(), (std::vector<std::string>{"huge", "old"}));
}

TEST(ErasedFiles, AMissingExtentIsDamageThatPartialStopsBefore) {
    Folder f;
    std::vector<std::uint8_t> content = patternBytes(40000, 8);  // three entries of 16 KB
    writeFileBytes(f.dir.file("big"), content);
    ASSERT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), std::nullopt);
    ASSERT_EQ(f.ops.putFile(f.image(), "sd", f.dir.file("big"), "BIG").error(), std::nullopt);
    ASSERT_EQ(f.ops.deleteFile(f.image(), "sd", "BIG").error(), std::nullopt);
    // The erased file's second entry written over as never used.
    std::vector<std::uint8_t> bytes = readFileBytes(f.image());
    const std::size_t second = 2 * 26 * 128 + 32;
    std::fill(bytes.begin() + long(second), bytes.begin() + long(second + 32), 0xE5);
    writeFileBytes(f.image(), bytes);
    EXPECT_EQ(deletedStates(f), std::vector<std::string>{"big damaged"});
    UndeleteOptions whole, partial;
    partial.partial = true;
    EXPECT_EQ(undeleteImageFile(f.ops, f.image(), "sd", "BIG", whole).error(),
              "big is damaged: 1 of its extents have no entry (--partial keeps those before the first)");
    ASSERT_EQ(undeleteImageFile(f.ops, f.image(), "sd", "BIG", partial).error(), std::nullopt);
    ASSERT_EQ(f.ops.getFile(f.image(), "sd", "BIG", f.dir.file("back")).error(), std::nullopt);
    EXPECT_EQ(readFileBytes(f.dir.file("back")), std::vector<std::uint8_t>(content.begin(), content.begin() + 16384));
    EXPECT_EQ(imageFindings(f.image(), "sd", f.dir.file("diskdefs")), std::vector<std::string>{});
}

}  // namespace
}  // namespace brindle::test
