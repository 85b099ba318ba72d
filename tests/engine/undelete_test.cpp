// Erased files over a table of directories: what the listing finds and whether each file
// comes back whole, then restoring them, with the restored entries read back through the
// builder's own layout.
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "entry_fixtures.h"

namespace brindle::test {
namespace {

// Writes directory entries into an image in memory, mounts it, then calls findDeletedFiles or
// undeleteFile on the mounted drive. The two parameterised suites take their directories from case
// tables, where a callback fills a fresh ImageBuilder before mountImage sees it; the two plain
// tests build theirs inline. Entries are placed by slot number, so the slots in the expected
// listings and the later entry reads refer back to those setEntry calls. Success is judged by
// directory contents and checkImage, refusal by the exact message and an unchanged directory.
Entry erased(const std::string& name, const std::string& ext, std::vector<int> blocks, int extent = 0,
             std::uint8_t records = 8) {
    return fileEntry(name, ext, std::move(blocks), extent, records, kFreeEntry);
}

// Builds the entry as an erased one, then overwrites the status that kFreeEntry gave it with a
// user number, so both kinds share the same extent and record defaults.
Entry live(const std::string& name, const std::string& ext, std::vector<int> blocks, std::uint8_t user = 0) {
    Entry e = erased(name, ext, std::move(blocks));
    e.user = user;
    return e;
}

// Flattens the result into one line per file so that a case can compare everything at once: name,
// verdict, blocks/reused blocks, then the directory slots in the order found. A two-block file
// that lost one block and sits in slot 0 gives "old.txt damaged 2/1 [ 0 ]".
std::string listing(Drive& drive) {
    std::string out;
    for (const DeletedFile& f : findDeletedFiles(drive)) {
        out += f.name + " " + (f.recoverable() ? "recoverable" : "damaged") + " " + std::to_string(f.blocks) + "/" +
               std::to_string(f.reusedBlocks) + " [";
        for (int i : f.entries) out += " " + std::to_string(i);
        out += " ]\n";
    }
    return out;
}

struct ListCase {
    const char* name;
    std::function<void(ImageBuilder&)> build;
    std::string expected;
};

// googletest finds this by argument-dependent lookup and prints the description with a failing
// case; the test's own name carries just an index.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class DeletedListing : public ::testing::TestWithParam<ListCase> {};

TEST_P(DeletedListing, FindsReadableErasedFiles) {
    ImageBuilder image(smallFloppy());
    GetParam().build(image);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    EXPECT_EQ(listing(m->drive), GetParam().expected);
}

// The descriptions contain spaces, which googletest does not allow in test names, so the generator
// at the end names each case by its index. Inserting a case in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeletedListing,
    ::testing::Values(ListCase{"none on a fresh directory", [](ImageBuilder&) {}, ""},
                      ListCase{"extents joined by name, in extent order",
                               [](ImageBuilder& b) {
                                   // Extent 1 sits in slot 2 and extent 0 in slot 0, with another
                                   // file between them, so the two must be joined by name: 2 + 2
                                   // blocks give 4/0 and slots 0 and 2.
                                   b.setEntry(2, erased("BIG", "DAT", {10, 11}, 1));
                                   b.setEntry(0, erased("BIG", "DAT", {5, 6}, 0, 16));
                                   b.setEntry(1, erased("HELLO", "COM", {7}));
                               },
                               "big.dat recoverable 4/0 [ 0 2 ]\nhello.com recoverable 1/0 [ 1 ]\n"},
                      ListCase{"a block a live file took makes it damaged",
                               [](ImageBuilder& b) {
                                   b.setEntry(0, erased("OLD", "TXT", {5, 6}));
                                   b.setEntry(1, live("NEW", "TXT", {6}));
                               },
                               "old.txt damaged 2/1 [ 0 ]\n"},
                      ListCase{"a block twice in the erased file counts as reused",
                               [](ImageBuilder& b) {
                                   // Both pointers count towards the total, and the second finds
                                   // block 5 already claimed by the first, hence 2/1 with no live
                                   // file involved.
                                   b.setEntry(0, erased("OLD", "TXT", {5, 5}));
                               },
                               "old.txt damaged 2/1 [ 0 ]\n"},
                      ListCase{"the first entry for an extent counts",
                               [](ImageBuilder& b) {
                                   // Both entries claim extent 0 of the same name. Slot 0 wins, so
                                   // block 9 is not counted and slot 1 is not listed.
                                   b.setEntry(0, erased("OLD", "TXT", {5}));
                                   b.setEntry(1, erased("OLD", "TXT", {9}));
                               },
                               "old.txt recoverable 1/0 [ 0 ]\n"},
                      ListCase{"unreadable entries are left out",
                               [](ImageBuilder& b) {
                                   // Each entry here breaks one rule, so a single one wrongly
                                   // accepted makes the listing non-empty. Block 1 belongs to the
                                   // directory, and 200 records exceed the 128 an extent holds.
                                   b.setEntry(0, erased("BAD", "PTR", {250}));
                                   b.setEntry(1, erased("DIR", "PTR", {1}));
                                   b.setEntry(2, erased("COUNT", "", {5}, 0, 200));
                                   Entry last = erased("LAST", "", {6});
                                   // A record is 128 bytes, so a last record of 147 can not be.
                                   last.lastRecordBytes = 147;
                                   b.setEntry(4, last);
                                   std::array<std::uint8_t, 32> junk{};
                                   // Byte 0 stays 0xE5, which keeps the slot marked as erased; the
                                   // bad name byte is what has to rule it out.
                                   junk.fill(0xE5);
                                   junk[1] = 0x07;  // a control character in the name
                                   b.setRawEntry(3, junk);
                               },
                               ""}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return "case" + std::to_string(info.index); });

TEST(Undelete, RestoresEveryExtentIntoTheUserAsked) {
    ImageBuilder image(smallFloppy());
    // 20000 bytes need 157 records, 128 in the first entry and 29 in the second, so the file fills
    // slots 0 and 1.
    image.addFile(0, "BIG", "DAT", patternBytes(20000, 1), 0);
    // Erasing changes the status byte alone: name, counts and block pointers survive, and undelete
    // depends on them.
    image.setRawEntry(0, [&] {
        auto r = image.rawEntry(0);
        r[0] = 0xE5;
        return r;
    }());
    image.setRawEntry(1, [&] {
        auto r = image.rawEntry(1);
        r[0] = 0xE5;
        return r;
    }());
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    auto done = undeleteFile(m->drive, "big.dat", {3, false});
    ASSERT_TRUE(done.ok()) << done.text();
    EXPECT_EQ(done->droppedBlocks, 0);
    EXPECT_TRUE(checkImage(m->drive).empty());
    // The comparison below reads the host file, so it covers what was written back and not just
    // the directory in memory.
    ASSERT_TRUE(unmountDrive(m->drive).ok());
    // The same geometry is needed for rawEntry to find the directory in the bytes read back.
    ImageBuilder after(image.geometry());
    after.bytes() = readFileBytes(m->path);
    for (int i : {0, 1}) {
        auto want = image.rawEntry(i);
        // The builder's copy still has 0xE5 here. With the requested user 3 in its place, all
        // other bytes of the entry must match what they were before the restore.
        want[0] = 3;
        EXPECT_EQ(after.rawEntry(i), want);
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(ImageBuilder&)> build;
    std::string file;
    UndeleteOptions options;
    std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UndeleteRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UndeleteRefusal, ChangesNothing) {
    const RefusalCase& c = GetParam();
    ImageBuilder image(smallFloppy());
    c.build(image);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    // A copy taken before the call, since undeleteFile works on this same drive and a reference
    // would compare the directory with itself.
    std::vector<std::uint8_t> directory = m->drive.directory;
    auto done = undeleteFile(m->drive, c.file, c.options);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.text(), c.text);
    EXPECT_EQ(m->drive.directory, directory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndeleteRefusal,
    ::testing::Values(RefusalCase{"no such erased file", [](ImageBuilder&) {}, "none.txt", {}, "No such file"},
                      RefusalCase{"a damaged file without partial",
                                  [](ImageBuilder& b) {
                                      b.setEntry(0, erased("OLD", "TXT", {5, 6}));
                                      b.setEntry(1, live("NEW", "TXT", {6}));
                                  },
                                  "old.txt",
                                  {},
                                  "old.txt is damaged: 1 of its 2 blocks are in use (--partial keeps the rest)"},
                      RefusalCase{"a live file of that name in the user",
                                  [](ImageBuilder& b) {
                                      // The erased file's block 5 is free and the live one holds
                                      // 6, so nothing is damaged and the refusal comes from the
                                      // name alone. It is taken in user 2, the user the options
                                      // ask for.
                                      b.setEntry(0, erased("OLD", "TXT", {5}));
                                      b.setEntry(1, live("OLD", "TXT", {6}, 2));
                                  },
                                  "OLD.TXT",
                                  {2, false},
                                  "file already exists"},
                      RefusalCase{"a user beyond the drive's",
                                  [](ImageBuilder& b) { b.setEntry(0, erased("OLD", "TXT", {5})); },
                                  "old.txt",
                                  {32, false},
                                  "illegal CP/M filename"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return "case" + std::to_string(info.index); });

TEST(Undelete, PartialKeepsOnlyTheBlocksNobodyHolds) {
    ImageBuilder image(smallFloppy());
    // Three blocks with the middle one taken, so that a gap left in place can be told from
    // pointers moved up.
    image.setEntry(0, erased("OLD", "TXT", {5, 6, 7}));
    image.setEntry(1, live("NEW", "TXT", {6}));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    auto done = undeleteFile(m->drive, "old.txt", {0, true});
    ASSERT_TRUE(done.ok()) << done.text();
    EXPECT_EQ(done->droppedBlocks, 1);
    // Had block 6 stayed in the restored entry, two live files would claim it.
    EXPECT_TRUE(checkImage(m->drive).empty());
    auto e = m->drive.entry(0);
    EXPECT_EQ(e.userStatus(), 0);
    EXPECT_EQ(e.blockPointer(0, false), 5u);
    // The dropped block becomes a zero pointer in its own position. Block 7 stays third, because a
    // pointer's position decides which part of the file it holds; moving it up would shift the
    // data.
    EXPECT_EQ(e.blockPointer(1, false), 0u);
    EXPECT_EQ(e.blockPointer(2, false), 7u);
    EXPECT_EQ(m->drive.entry(1).blockPointer(0, false), 6u) << "the live file keeps its block";
}

}  // namespace
}  // namespace brindle::test
