// The mounted folder's file system without a kernel: paths to user areas and names, files
// read whole, files written at their flush in one step, the errors a kernel passes on, and
// changes made by other programs seen at the next call.
#include "operations/mountfs.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "drive_fixture.h"
#include "operations/user_files.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::ImageBuilder;

// Drives MountFs directly, with the calls a kernel would make, on a floppy image that SetUp builds
// anew for each test. Requests go through the MountFs under test, while names() and contents()
// read the image by way of the operations, so a test can tell bytes held in memory from bytes that
// have reached the disk. Calls give 0 or a positive errno, but read and write give a byte count or
// a negative errno. Tests that need another disk write it over the fixture's image before they
// construct the MountFs that uses it.
struct MountFsFixture : ::testing::Test {
    test::OpsFolder folder{test::kFloppyDiskdefs};
    std::string image = folder.file("image.dsk");
    std::vector<std::uint8_t> inZero = test::patternBytes(1500, 1);
    std::vector<std::uint8_t> inFive = test::patternBytes(2100, 2);

    // a.com (1500 bytes) in user 0; b.txt (2100) and the read-only r.com (300) in user 5.
    void SetUp() override {
        ImageBuilder b(test::smallFloppy());
        b.addFile(0, "A", "COM", inZero);
        b.addFile(5, "B", "TXT", inFive);
        b.addFile(5, "R", "COM", test::patternBytes(300, 3));
        b.writeTo(image);
        ASSERT_TRUE(changeReadOnly("05r.com", true));
    }

    Status changeReadOnly(const std::string& listed, bool on) {
        return folder.ops.withSession(image, "floppy", SessionMode::Write, [&](Drive&, FileNode& root) {
            FileNode node;
            if (Status s = lookupName(root, listed, node); !s) return s;
            setAttributes(node, on ? node.attributes | AttrReadOnly : node.attributes & ~unsigned(AttrReadOnly));
            return Status::success();
        });
    }

    // The files of the image, as the listing has them, in directory order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        auto files = listFileDetails(folder.ops, image, "floppy", "*");
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // with a result cannot do. The check below then keeps a failed listing from being
        // dereferenced, and the caller gets an empty vector.
        EXPECT_TRUE(files);
        if (files)
            for (const FileDetails& d : *files) out.push_back(d.listedName);
        return out;
    }
    std::vector<std::uint8_t> contents(const std::string& listed) const {
        auto bytes = readUserFile(folder.ops, image, "floppy", listed);
        EXPECT_TRUE(bytes) << (bytes ? "" : bytes.text());
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    }
};

std::vector<std::string> entryNames(const std::vector<MountEntry>& entries) {
    std::vector<std::string> out;
    for (const MountEntry& e : entries) out.push_back(e.name + (e.attributes.directory ? "/" : ""));
    return out;
}

// Reads on from the number of bytes collected so far until a read gives 0. The 700-byte chunk
// matches neither records nor blocks, so reads start inside them: the 2100 bytes of b.txt come at
// offsets 0, 700 and 1400, and a fourth read at 2100 ends the loop. An error is recorded and ends
// it too.
std::vector<std::uint8_t> readAll(MountFs& fs, std::uint64_t handle) {
    std::vector<std::uint8_t> out, chunk(700);
    for (;;) {
        long n = fs.read(handle, std::int64_t(out.size()), chunk.size(), chunk.data());
        EXPECT_GE(n, 0);
        if (n <= 0) return out;
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
}

// Writes front to back in pieces of at most 1000 bytes, so 3000 bytes go to offsets 0, 1000 and
// 2000, and an empty vector makes no call. A failed ASSERT leaves just this helper, not the test
// that called it.
void writeAll(MountFs& fs, std::uint64_t handle, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        std::size_t n = std::min<std::size_t>(1000, bytes.size() - at);
        ASSERT_EQ(fs.write(handle, std::int64_t(at), bytes.data() + at, n), long(n));
    }
}

TEST_F(MountFsFixture, AreaZeroAtTheTopOtherAreasAsFoldersOrEveryAreaAFolder) {
    // The empty braces take the default options, under which area 0 is the top folder. The calls
    // do not depend on start(): the second mount below is used without it.
    MountFs fs(folder.ops, image, "floppy", {});
    std::string failure;
    ASSERT_EQ(fs.start(failure), 0) << failure;
    std::vector<MountEntry> entries;
    ASSERT_EQ(fs.readdir("/", entries), 0);
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"5/", "a.com"}));
    ASSERT_EQ(fs.readdir("/5", entries), 0);
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"b.txt", "r.com"}));
    MountAttributes a;
    ASSERT_EQ(fs.getattr("/5/b.txt", a), 0);
    EXPECT_EQ(a.size, 2100);
    EXPECT_TRUE(a.writable);
    ASSERT_EQ(fs.getattr("/5/R.COM", a), 0) << "names are found in any letter case";
    EXPECT_FALSE(a.writable);
    EXPECT_EQ(fs.getattr("/3", a), ENOENT) << "an area without files has no folder";
    EXPECT_EQ(fs.readdir("/3", entries), ENOENT);
    EXPECT_EQ(fs.getattr("/05", a), ENOENT);
    EXPECT_EQ(fs.getattr("/5/a.com", a), ENOENT);
    EXPECT_EQ(fs.readdir("/a.com", entries), ENOTDIR);

    // With userDirs the sixteen areas show as two-digit folders whether they hold files or not,
    // and the files of area 0 move from the top into /00, so /a.com is gone.
    MountFs all(folder.ops, image, "floppy", {.userDirs = true});
    ASSERT_EQ(all.readdir("/", entries), 0);
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries.front().name, "00");
    EXPECT_EQ(entries.back().name, "15");
    ASSERT_EQ(all.readdir("/00", entries), 0);
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"a.com"}));
    EXPECT_EQ(all.getattr("/a.com", a), ENOENT);
    EXPECT_EQ(all.getattr("/05/b.txt", a), 0);
}

TEST_F(MountFsFixture, StartSaysWhyAnImageDoesNotMount) {
    MountFs fs(folder.ops, image, "nosuchformat", {});
    std::string failure;
    EXPECT_NE(fs.start(failure), 0);
    EXPECT_EQ(failure, "unknown format");
}

TEST_F(MountFsFixture, ReadsTheBytesGetCopies) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    // The two flags ask for writing and for emptying the file; with both false the handle is for
    // reading.
    ASSERT_EQ(fs.open("/5/b.txt", false, false, h), 0);
    EXPECT_EQ(readAll(fs, h), inFive);
    std::uint8_t byte = 0;
    EXPECT_EQ(fs.read(h, 5000, 1, &byte), 0) << "past the end";
    EXPECT_EQ(fs.release(h), 0);
    // A released handle is dead at once. The errno is negative because a positive number would
    // look like a byte count.
    EXPECT_EQ(fs.read(h, 0, 1, &byte), -EBADF);
    EXPECT_EQ(fs.openHandles(), 0u);
}

TEST_F(MountFsFixture, ANewFileReachesTheDiskWhole_AtItsFlushNotBefore) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    ASSERT_EQ(fs.create("/5/new.dat", h), 0);
    std::vector<std::uint8_t> bytes = test::patternBytes(5000, 7);
    // Written back to front: any offset, the gaps filled later.
    for (std::size_t at = 4000;; at -= 1000) {
        ASSERT_EQ(fs.write(h, std::int64_t(at), bytes.data() + at, 1000), 1000);
        // The exit stands before the subtraction because the unsigned offset would wrap around
        // below 0, so a loop condition of at >= 0 would never end it. The offsets written are
        // 4000, 3000, 2000, 1000 and 0.
        if (at == 0) break;
    }
    MountAttributes a;
    ASSERT_EQ(fs.getattr("/5/new.dat", a), 0);
    EXPECT_EQ(a.size, 5000);
    std::vector<MountEntry> entries;
    ASSERT_EQ(fs.readdir("/5", entries), 0);
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"b.txt", "r.com", "new.dat"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"00a.com", "05b.txt", "05r.com"})) << "nothing before the flush";
    ASSERT_EQ(fs.flush(h), 0);
    EXPECT_EQ(contents("05new.dat"), bytes);
    // Flushed, not yet released (the kernel releases later): the disk's word counts now.
    ASSERT_EQ(fs.chmod("/5/new.dat", false), 0);
    ASSERT_EQ(fs.getattr("/5/new.dat", a), 0);
    EXPECT_FALSE(a.writable);
    EXPECT_EQ(fs.release(h), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"00a.com", "05b.txt", "05r.com", "05new.dat"}));
}

TEST_F(MountFsFixture, AFileOpenedEmptiedKeepsItsOldBytesOnTheDiskUntilItsFlush) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    // The emptying happens in the handle's memory; were the file cut on the disk here, a program
    // that stopped before its first write would have lost the old bytes.
    ASSERT_EQ(fs.open("/a.com", true, true, h), 0);
    EXPECT_EQ(contents("00a.com"), inZero);
    std::vector<std::uint8_t> bytes = test::patternBytes(10, 9);
    writeAll(fs, h, bytes);
    EXPECT_EQ(contents("00a.com"), inZero);
    // No flush() came before, so release() itself has to store the pending bytes.
    ASSERT_EQ(fs.release(h), 0);
    EXPECT_EQ(contents("00a.com"), bytes);

    // Written in the middle and cut: a truncate of a path reaches the disk at once.
    ASSERT_EQ(fs.open("/5/b.txt", true, false, h), 0);
    // Opened without emptying, so the ten bytes replace those at 100 to 109 and the rest of the
    // 2100 has to be carried over from the disk.
    ASSERT_EQ(fs.write(h, 100, bytes.data(), bytes.size()), 10);
    ASSERT_EQ(fs.release(h), 0);
    std::vector<std::uint8_t> expected = inFive;
    std::copy(bytes.begin(), bytes.end(), expected.begin() + 100);
    EXPECT_EQ(contents("05b.txt"), expected);
    ASSERT_EQ(fs.truncate("/5/b.txt", 50, std::nullopt), 0);
    expected.resize(50);
    EXPECT_EQ(contents("05b.txt"), expected);
}

TEST_F(MountFsFixture, NamesCpmCannotHoldAreRefused_ScratchNamesLiveInMemoryUntilRenamed) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    // Each path breaks a rule of the 8.3 name: eleven characters before the dot, seven after it, a
    // wildcard, a colon or a second dot.
    for (const char* path : {"/toolongname.txt", "/a.toolong", "/a*b", "/a?.com", "/a:b", "/x.y.z"})
        EXPECT_EQ(fs.create(path, h), EINVAL) << path;
    EXPECT_EQ(fs.create("/3/x/y", h), ENOENT);
    // An editor's backup CP/M cannot hold is a scratch file; one it can hold is a file.
    ASSERT_EQ(fs.create("/readme.txt~", h), 0);
    // The extension txt~ has four characters, one too many, so this release stores nothing on the
    // disk; a~ fits and does reach it.
    ASSERT_EQ(fs.release(h), 0);
    ASSERT_EQ(fs.create("/a~", h), 0);
    ASSERT_EQ(fs.release(h), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"00a.com", "05b.txt", "05r.com", "00a~"}));
    ASSERT_EQ(fs.unlink("/a~"), 0);

    ASSERT_EQ(fs.create("/5/.c.txt.Xa12", h), 0);
    std::vector<std::uint8_t> bytes = test::patternBytes(3000, 4);
    writeAll(fs, h, bytes);
    ASSERT_EQ(fs.release(h), 0);
    EXPECT_EQ(fs.utimens("/5/.c.txt.Xa12", 400000000, 400000000), 0);
    MountAttributes a;
    ASSERT_EQ(fs.getattr("/5/.c.txt.Xa12", a), 0);
    EXPECT_EQ(a.size, 3000);
    EXPECT_EQ(a.modified, 400000000);
    EXPECT_EQ(names(), (std::vector<std::string>{"00a.com", "05b.txt", "05r.com"}));
    // A refused rename must leave the scratch file whole, since the next call renames it again.
    EXPECT_EQ(fs.rename("/5/.c.txt.Xa12", "/5/c.txtlong"), EINVAL);
    ASSERT_EQ(fs.rename("/5/.c.txt.Xa12", "/5/b.txt"), 0) << "replacing b.txt";
    EXPECT_EQ(contents("05b.txt"), bytes);
    EXPECT_EQ(fs.getattr("/5/.c.txt.Xa12", a), ENOENT);
    // The new b.txt takes an entry never used, leaving the old one's for undelete.
    EXPECT_EQ(names(), (std::vector<std::string>{"00a.com", "05r.com", "05b.txt"}));
}

TEST_F(MountFsFixture, AFullDiskOrDirectoryIsEnospcAtTheWriteOrCreate) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    ASSERT_EQ(fs.create("/big.dat", h), 0);
    // 241 data blocks, 6 of them taken: 235 KB fit, 236 do not.
    std::vector<std::uint8_t> block(1024, 0x55);
    long last = 0;
    int written = 0;
    // The bound of 300 keeps the loop finite if no write fails. A failed write ends it before the
    // increment, so written counts the blocks accepted. The 235 KB need 15 directory entries of 16
    // KB, well under the 61 free, so the blocks run out first.
    for (; written < 300 && (last = fs.write(h, written * 1024, block.data(), block.size())) > 0; ++written) {
    }
    EXPECT_EQ(last, -ENOSPC);
    EXPECT_EQ(written, 235);
    ASSERT_EQ(fs.release(h), 0);
    EXPECT_EQ(contents("00big.dat").size(), 235u * 1024);
    // A scratch file, memory only, is held to the room it will need on the disk.
    ASSERT_EQ(fs.create("/.big.dat.Xy", h), 0);
    EXPECT_EQ(fs.write(h, 0, block.data(), block.size()), -ENOSPC);
    // 40 << 20 is 40 MiB. The disk is still full here, so the size limit has to be judged before
    // the free room to give EFBIG.
    EXPECT_EQ(fs.write(h, std::int64_t(40) << 20, block.data(), 1), -EFBIG) << "past the largest CP/M file";
    ASSERT_EQ(fs.release(h), 0);

    // The directory: 64 entries, 4 taken, each new file one more.
    ImageBuilder b(test::smallFloppy());
    // Empty files need no blocks, yet each takes a directory entry, so 64 of them fill the
    // directory and leave the data area free.
    for (int i = 0; i < 64; ++i) b.addFile(1, "F" + std::to_string(i), "", {});
    b.writeTo(image);
    MountFs full(folder.ops, image, "floppy", {});
    EXPECT_EQ(full.create("/g.dat", h), ENOSPC);
}

TEST_F(MountFsFixture, RenameMovesBetweenAreasAndReplacesTheTarget) {
    MountFs fs(folder.ops, image, "floppy", {});
    // Area 3 had no files and no mkdir() was called: its folder appears because a file now belongs
    // to it.
    ASSERT_EQ(fs.rename("/a.com", "/3/z.com"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"03z.com", "05b.txt", "05r.com"}));
    std::vector<MountEntry> entries;
    ASSERT_EQ(fs.readdir("/", entries), 0);
    EXPECT_EQ(entryNames(entries), (std::vector<std::string>{"3/", "5/"}));
    ASSERT_EQ(fs.rename("/3/z.com", "/5/b.txt"), 0);
    // The moved file keeps the first entry and the old b.txt gives up the second, unlike a renamed
    // scratch file, which needs a new entry.
    EXPECT_EQ(names(), (std::vector<std::string>{"05b.txt", "05r.com"}));
    EXPECT_EQ(contents("05b.txt"), inZero);
    EXPECT_EQ(fs.rename("/5/nothing", "/5/x"), ENOENT);
    EXPECT_EQ(fs.rename("/5/b.txt", "/5/b.txtt.long"), EINVAL);
    EXPECT_EQ(fs.unlink("/5/b.txt"), 0);
    EXPECT_EQ(fs.unlink("/5/b.txt"), ENOENT);
    EXPECT_EQ(names(), (std::vector<std::string>{"05r.com"}));
}

TEST_F(MountFsFixture, ReadOnlyIsTheAttributeOrTheWholeMount) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    EXPECT_EQ(fs.open("/5/r.com", true, false, h), EACCES);
    // The flag of chmod() means writable: true clears the read-only attribute, false sets it.
    ASSERT_EQ(fs.chmod("/5/r.com", true), 0);
    ASSERT_EQ(fs.chmod("/a.com", false), 0);
    auto details = listFileDetails(folder.ops, image, "floppy", "*");
    ASSERT_TRUE(details);
    EXPECT_TRUE((*details)[0].attributes & AttrReadOnly);
    EXPECT_FALSE((*details)[2].attributes & AttrReadOnly);
    EXPECT_EQ(fs.open("/a.com", true, false, h), EACCES);
    ASSERT_EQ(fs.open("/5/r.com", true, false, h), 0);
    EXPECT_EQ(fs.release(h), 0);

    // The image is compared whole at the end, so a refused call that changed even a timestamp
    // would show.
    const std::vector<std::uint8_t> before = test::readFileBytes(image);
    MountFs ro(folder.ops, image, "floppy", {.readOnly = true});
    EXPECT_EQ(ro.create("/n.com", h), EROFS);
    EXPECT_EQ(ro.open("/5/b.txt", true, false, h), EROFS);
    EXPECT_EQ(ro.unlink("/5/b.txt"), EROFS);
    EXPECT_EQ(ro.rename("/5/b.txt", "/c.txt"), EROFS);
    EXPECT_EQ(ro.chmod("/5/b.txt", false), EROFS);
    EXPECT_EQ(ro.mkdir("/7"), EROFS);
    MountAttributes a;
    ASSERT_EQ(ro.getattr("/5/b.txt", a), 0);
    EXPECT_FALSE(a.writable);
    EXPECT_EQ(test::readFileBytes(image), before);
}

TEST_F(MountFsFixture, FoldersAreUserAreas) {
    MountFs fs(folder.ops, image, "floppy", {});
    // CP/M records an area only in the entries of its files, so an empty folder can exist just
    // within this MountFs. It still counts as existing for the second mkdir().
    EXPECT_EQ(fs.mkdir("/7"), 0);
    EXPECT_EQ(fs.mkdir("/7"), EEXIST);
    EXPECT_EQ(fs.mkdir("/5"), EEXIST);
    EXPECT_EQ(fs.mkdir("/src"), EINVAL);
    EXPECT_EQ(fs.mkdir("/07"), EINVAL);
    EXPECT_EQ(fs.mkdir("/32"), EINVAL);
    std::uint64_t h = 0;
    ASSERT_EQ(fs.create("/7/q.txt", h), 0);
    ASSERT_EQ(fs.release(h), 0);
    // rmdir() goes by the files present: refused while q.txt is there, granted after the unlink,
    // which leaves the empty folder standing.
    EXPECT_EQ(fs.rmdir("/7"), ENOTEMPTY);
    EXPECT_EQ(fs.unlink("/7/q.txt"), 0);
    EXPECT_EQ(fs.rmdir("/7"), 0);
    MountAttributes a;
    EXPECT_EQ(fs.getattr("/7", a), ENOENT);
}

TEST_F(MountFsFixture, ChangesByOtherProgramsAreSeenAtTheNextCall) {
    MountFs fs(folder.ops, image, "floppy", {});
    MountAttributes a;
    ASSERT_EQ(fs.getattr("/a.com", a), 0);
    const std::string host = folder.file("host.bin");
    test::writeFileBytes(host, test::patternBytes(777, 5));
    ASSERT_TRUE(putUserFile(folder.ops, image, "floppy", host, "00other.bin"));
    ASSERT_TRUE(deleteUserFile(folder.ops, image, "floppy", "00a.com"));
    EXPECT_EQ(fs.getattr("/a.com", a), ENOENT);
    ASSERT_EQ(fs.getattr("/other.bin", a), 0);
    // The size is exact to the byte: 777, not the 896 of the seven 128-byte records the file
    // takes.
    EXPECT_EQ(a.size, 777);
}

// What the kernel keeps of a file's bytes from an earlier open is used only while the
// image is unchanged since then.
TEST_F(MountFsFixture, AnUnchangedImageLetsTheKernelKeepWhatItRead) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t first = 0, second = 0, third = 0;
    ASSERT_EQ(fs.open("/a.com", false, false, first), 0);
    EXPECT_FALSE(fs.unchangedSinceLastOpen(first));
    EXPECT_EQ(readAll(fs, first), inZero);
    // This handle stays unread until the image has changed; had it been read here, the last check
    // on it would prove nothing about when bytes are fetched.
    ASSERT_EQ(fs.open("/a.com", false, false, second), 0);
    EXPECT_TRUE(fs.unchangedSinceLastOpen(second));
    const std::string host = folder.file("host.bin");
    std::vector<std::uint8_t> changed = test::patternBytes(900, 8);
    test::writeFileBytes(host, changed);
    ASSERT_TRUE(deleteUserFile(folder.ops, image, "floppy", "00a.com"));
    ASSERT_TRUE(putUserFile(folder.ops, image, "floppy", host, "00a.com"));
    ASSERT_EQ(fs.open("/a.com", false, false, third), 0);
    EXPECT_FALSE(fs.unchangedSinceLastOpen(third));
    EXPECT_EQ(readAll(fs, third), changed) << "read at the first read, from the image as it is";
    EXPECT_EQ(readAll(fs, second), changed) << "opened before the change, read after it";
    for (std::uint64_t h : {first, second, third}) EXPECT_EQ(fs.release(h), 0);
}

TEST_F(MountFsFixture, UnlinkedWhileOpenNothingReachesTheDisk) {
    MountFs fs(folder.ops, image, "floppy", {});
    std::uint64_t h = 0;
    ASSERT_EQ(fs.create("/gone.txt", h), 0);
    writeAll(fs, h, test::patternBytes(100, 1));
    // The handle still holds 100 unsaved bytes. release() must drop them and yet succeed; storing
    // them would bring the deleted file back.
    ASSERT_EQ(fs.unlink("/gone.txt"), 0);
    ASSERT_EQ(fs.release(h), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"00a.com", "05b.txt", "05r.com"}));
}

TEST_F(MountFsFixture, TextModeConvertsBothWays) {
    const std::string host = folder.file("t.txt");
    // The letter i is no hex digit, so it ends the last \x1a escape; a letter from a to f there
    // would be taken into it.
    test::OpsFolder::writeText(host, "one\r\ntwo\r\n\x1a\x1a\x1aignored");
    ASSERT_TRUE(putUserFile(folder.ops, image, "floppy", host, "00t.txt"));
    MountFs fs(folder.ops, image, "floppy", {.text = true});
    MountAttributes a;
    ASSERT_EQ(fs.getattr("/t.txt", a), 0);
    // The size is that of the converted text: each CR LF becomes one LF and the text ends at the
    // first 0x1A, which gives 4 + 4 = 8.
    EXPECT_EQ(a.size, 8);
    std::uint64_t h = 0;
    ASSERT_EQ(fs.open("/t.txt", false, false, h), 0);
    std::vector<std::uint8_t> got = readAll(fs, h);
    EXPECT_EQ(std::string(got.begin(), got.end()), "one\ntwo\n");
    ASSERT_EQ(fs.release(h), 0);

    ASSERT_EQ(fs.create("/u.txt", h), 0);
    const std::string text = "a\nb\n";
    ASSERT_EQ(fs.write(h, 0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 4);
    ASSERT_EQ(fs.release(h), 0);
    std::vector<std::uint8_t> stored = contents("00u.txt");
    // Six bytes of text and 122 of 0x1A make 128, one full record.
    std::string expected = "a\r\nb\r\n" + std::string(122, '\x1a');
    EXPECT_EQ(std::string(stored.begin(), stored.end()), expected);
}

// Stored names a folder cannot hold as they are still get one name each, escaped as ls
// escapes control characters, and are read by it.
TEST_F(MountFsFixture, HostileNamesAreServedEscaped) {
    ImageBuilder b(test::smallFloppy());
    const std::vector<std::uint8_t> bytes = test::patternBytes(200, 6);
    // A slash would split a path, the names . and .. mean folders to a kernel, and 0x01 is a
    // control character; low.txt is odd just in its stored case.
    b.addFile(0, "A/B", "COM", bytes);
    b.addFile(0, ".", "", bytes);
    b.addFile(0, "..", "", bytes);
    b.addFile(0, "C\x01", "", bytes);
    b.addFile(0, "low", "txt", bytes);
    b.writeTo(image);
    MountFs fs(folder.ops, image, "floppy", {});
    std::vector<MountEntry> entries;
    ASSERT_EQ(fs.readdir("/", entries), 0);
    EXPECT_EQ(entryNames(entries),
              (std::vector<std::string>{"a\\x2fb.com", "\\x2e", "\\x2e\\x2e", "c\\x01", "low.txt"}));
    for (const std::string name : {"a\\x2fb.com", "\\x2e", "\\x2e\\x2e", "c\\x01"}) {
        std::uint64_t h = 0;
        ASSERT_EQ(fs.open("/" + name, false, false, h), 0) << name;
        EXPECT_EQ(readAll(fs, h), bytes) << name;
        EXPECT_EQ(fs.release(h), 0);
        EXPECT_EQ(fs.open("/" + name, true, false, h), EACCES)
            << name << ": not written back under a name CP/M refuses";
    }
    // A lower-case stored name shows as a legal one does: written back, it becomes one.
    std::uint64_t h = 0;
    ASSERT_EQ(fs.open("/low.txt", true, false, h), 0);
    EXPECT_EQ(readAll(fs, h), bytes);
    ASSERT_EQ(fs.write(h, 0, bytes.data(), 10), 10);
    EXPECT_EQ(fs.release(h), 0);
    EXPECT_EQ(fs.unlink("/a\\x2fb.com"), 0);
    EXPECT_EQ(fs.rename("/c\\x01", "/c.txt"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"00.", "00..", "00c.txt", "00low.txt"}));
    EXPECT_EQ(contents("00low.txt"), bytes);
}

TEST_F(MountFsFixture, StatfsGivesBlocksAndDirectoryEntries) {
    MountFs fs(folder.ops, image, "floppy", {});
    MountSpace s;
    ASSERT_EQ(fs.statfs(s), 0);
    EXPECT_EQ(s.blockSize, 1024);
    // The 75 tracks after the boot tracks, of 26 × 128 bytes, make 249600 bytes or 243.75 blocks,
    // counted as 243. The 2 directory blocks are among them: 243 - 2 - 6 used = 235 free.
    EXPECT_EQ(s.blocks, 243);
    EXPECT_EQ(s.freeBlocks, 235);
    EXPECT_EQ(s.entries, 64);
    EXPECT_EQ(s.freeEntries, 61);
}

}  // namespace
}  // namespace brindle
