// Repair over a table of damaged images, one per kind of finding and way of mending it:
// the exact change texts, a dry run that says the same and writes nothing, a repaired
// image that checks clean, a second repair that changes nothing, and the repaired bytes
// compared with the image builder's own block layout.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "drive_fixture.h"
#include "entry_fixtures.h"
#include "fake_clock.h"

namespace brindle::test {
namespace {

// A CP/M 3 stamp entry whose slot 1 holds day 0x210 12:34 and day 0x211 23:59.
std::array<std::uint8_t, 32> cpm3StampEntry() {
    // A stamp entry begins with status 0x21 and holds slots of ten bytes from byte 1, so slot 1,
    // the one for the second entry of the group, starts at 1 + 10 = 11.
    std::array<std::uint8_t, 32> e{};
    e[0] = 0x21;
    // Two stamps of four bytes: the day with its low byte first, then hour and minute in BCD.
    // 0x10, 0x02 is day 0x210 = 528, which counts from 1978-01-01 as day 1 and so falls on
    // 1979-06-12.
    const std::uint8_t slot[8] = {0x10, 0x02, 0x12, 0x34, 0x11, 0x02, 0x23, 0x59};
    std::copy(slot, slot + 8, e.begin() + 11);
    return e;
}

// Every data block of the small floppy from block 2 on held by FOO.COM, sixteen to an entry.
void fillDisk(ImageBuilder& b) {
    // Blocks 0 and 1 hold the directory, 64 entries of 32 bytes in 1K blocks, so file data starts
    // at block 2. Block numbers stay below 250, so FOO.COM needs at most sixteen entries and entry
    // 40 is left for the test that uses it.
    int block = 2, extent = 0;
    for (int entry = 0; block < b.geometry().blocks(); ++entry, ++extent) {
        std::vector<int> blocks;
        for (int p = 0; p < 16 && block < b.geometry().blocks(); ++p) blocks.push_back(block++);
        // Sixteen blocks of 1K are 128 records, a full extent. The last entry is given 128 too,
        // even if fewer blocks were left for it.
        b.setEntry(entry, fileEntry("FOO", "COM", blocks, extent, 128));
    }
}

// The rows of the table below fill this in by position, so a row that sets a late field must spell
// out the ones before it, if only as {}.
struct RepairCase {
    // Also becomes the test's name once its punctuation is replaced, so two rows must still differ
    // after that.
    const char* name;
    std::string os;  // definition lines
    std::function<void(ImageBuilder&)> build;
    // The exact texts in the order repair makes the changes. The dry run and the real one are both
    // held to this list, and an empty list also demands that the image file stays byte for byte
    // the same.
    std::vector<std::string> changes;
    // What the real repair reports without mending. A check of the repaired image must then find
    // exactly these texts and no others.
    std::vector<std::string> leftAlone = {};
    // Names of files that lost data for good. A file stands here once, however many blocks it
    // lost.
    std::vector<std::string> damaged = {};
    bool eraseUnknown = false;
    // Checks the repaired image against the builder's layout: before and after as images.
    std::function<void(const ImageBuilder& before, const ImageBuilder& after)> verify = nullptr;
    // Damages state that lives only in memory. It runs after the mounts for the dry run and for
    // the real repair, but not after the mount that checks the result.
    std::function<void(Drive&)> afterMount = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RepairCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

// Reduces changes to their texts, so that a whole list is compared at once and a failure shows
// both lists.
std::vector<std::string> texts(const std::vector<RepairChange>& changes) {
    std::vector<std::string> out;
    for (const RepairChange& c : changes) out.push_back(c.text);
    return out;
}

std::vector<std::string> texts(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.text);
    return out;
}

// Wraps bytes read back from disk so that block() and rawEntry() can address them. The geometry
// must be the one the image was built with, since the offsets come from it.
ImageBuilder imageOf(const BuilderGeometry& g, const std::vector<std::uint8_t>& bytes) {
    ImageBuilder b(g);
    b.bytes() = bytes;
    return b;
}

class Repair : public ::testing::TestWithParam<RepairCase> {};

// Each case goes through three mounts of one image file: a dry run that is discarded, the real
// repair, and a check followed by a second repair. The file is compared between them, so each
// stage must close the drive before the next one opens it.
TEST_P(Repair, MendsSaysEachChangeAndIsIdempotent) {
    const RepairCase& c = GetParam();
    ImageBuilder image(smallFloppy());
    c.build(image);
    // A fixed time keeps runs repeatable. The drive holds only a pointer to the clock, so the
    // clock is declared before the mount and outlives it.
    FakeClock clock(400000000);
    auto m = mountImage(image, c.os, AccessMode::ReadWrite, &clock);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    if (c.afterMount) c.afterMount(m->drive);

    RepairOptions dry;
    dry.dryRun = true;
    dry.eraseUnknown = c.eraseUnknown;
    // The hook captures this counter by reference, and the options for the real run are a copy of
    // the dry ones. One counter therefore serves both runs: it must be 0 after the dry run and can
    // reach 1 only through a real one.
    int saves = 0;
    dry.beforeFirstChange = [&] {
        ++saves;
        return Status::success();
    };
    auto said = repairDrive(m->drive, dry);
    ASSERT_TRUE(said.ok()) << said.text();
    EXPECT_EQ(texts(said->changes), c.changes);
    EXPECT_EQ(saves, 0) << "a dry run saves nothing";
    ASSERT_TRUE(discardDrive(m->drive).ok());
    EXPECT_EQ(readFileBytes(m->path), image.bytes()) << "a dry run wrote to the image";

    // The real repair on a fresh mount.
    ASSERT_TRUE(openDriveImage(m->drive, m->path, AccessMode::ReadWrite).ok());
    m->drive.clock = &clock;
    ASSERT_TRUE(mountWithGeometry(m->drive, m->root, diskGeometry(image.geometry(), c.os), 0).ok());
    if (c.afterMount) c.afterMount(m->drive);
    // Copying the dry options keeps eraseUnknown and the hook the same, so the two runs differ in
    // dryRun alone and must name the same changes.
    RepairOptions real = dry;
    real.dryRun = false;
    auto done = repairDrive(m->drive, real);
    ASSERT_TRUE(done.ok()) << done.text();
    EXPECT_EQ(texts(done->changes), c.changes);
    EXPECT_EQ(texts(done->leftAlone), c.leftAlone);
    EXPECT_EQ(done->damaged, c.damaged);
    EXPECT_EQ(saves, c.changes.empty() ? 0 : 1) << "the directory area is saved once, before the first change";
    // The file is read only after the unmount has succeeded, so the comparisons cover what the
    // unmount itself writes.
    ASSERT_TRUE(unmountDrive(m->drive).ok());
    std::vector<std::uint8_t> repaired = readFileBytes(m->path);
    if (c.changes.empty()) {
        EXPECT_EQ(repaired, image.bytes()) << "a clean image was written to";
    }

    // The repaired image checks clean but for what repair leaves alone; a second repair changes nothing.
    ASSERT_TRUE(openDriveImage(m->drive, m->path, AccessMode::ReadWrite).ok());
    m->drive.clock = &clock;
    ASSERT_TRUE(mountWithGeometry(m->drive, m->root, diskGeometry(image.geometry(), c.os), 0).ok());
    // The damage of afterMount is not applied on this mount, so a case that uses it is checked on
    // what the image holds.
    EXPECT_EQ(texts(checkImage(m->drive)), c.leftAlone);
    // Runs with the same options as the first repair, eraseUnknown included, so a finding that was
    // erased must not come back.
    auto again = repairDrive(m->drive, real);
    ASSERT_TRUE(again.ok()) << again.text();
    EXPECT_EQ(texts(again->changes), std::vector<std::string>{});
    ASSERT_TRUE(unmountDrive(m->drive).ok());
    EXPECT_EQ(readFileBytes(m->path), repaired) << "the second repair changed the image";

    // Comes last, when the general rules have held, and looks at single bytes and blocks. An
    // entry's block pointers start at byte 16, so rawEntry(1)[17] is the second pointer of entry
    // 1.
    if (c.verify) c.verify(image, imageOf(image.geometry(), repaired));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Repair,
    ::testing::Values(
        RepairCase{"a clean image",
                   "  os 2.2\n",
                   [](ImageBuilder& b) {
                       // 40000 bytes take 40 blocks of 1K, more than the sixteen pointers of one
                       // entry, so the clean image includes a file spread over several extents.
                       b.addFile(0, "FOO", "COM", patternBytes(40000, 1));
                       b.addFile(3, "BAR", "", patternBytes(100, 2));
                   },
                   {}},
        RepairCase{"a block of two files",
                   "",
                   [](ImageBuilder& b) {
                       // FOO comes first in the directory and keeps block 5; the later claimant
                       // moves. Blocks 5 to 7 are taken, so the first free data block, 2, gets the
                       // copy.
                       b.setEntry(0, fileEntry("FOO", "COM", {5, 6}));
                       b.setEntry(1, fileEntry("BAR", "COM", {7, 5}));
                       // Recognisable contents, so that comparing block 2 with block 5 proves the
                       // data was copied and not just the pointer changed.
                       b.setBlock(5, patternBytes(1024, 5));
                   },
                   {"block 5 of 00bar.com is claimed by 00foo.com too: 00bar.com gets a copy in block 2"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder& before, const ImageBuilder& after) {
                       EXPECT_EQ(after.block(2), before.block(5));
                       EXPECT_EQ(after.block(5), before.block(5));
                       EXPECT_EQ(after.rawEntry(1)[17], 2);  // BAR's second pointer
                       EXPECT_EQ(after.rawEntry(0)[16], 5);  // FOO keeps its own
                   }},
        RepairCase{"a block twice in one file",
                   "",
                   [](ImageBuilder& b) {
                       // Extent 0 counts 128 records because extent 1 follows it; a short one
                       // there would be damage of another kind. The second claim on block 5 comes
                       // from the same file, in its next entry.
                       b.setEntry(0, fileEntry("FOO", "COM", {5, 6}, 0, 128));
                       b.setEntry(1, fileEntry("FOO", "COM", {5}, 1));
                       b.setBlock(5, patternBytes(1024, 6));
                   },
                   {"block 5 is claimed twice by 00foo.com: 00foo.com gets a copy in block 2"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder& before, const ImageBuilder& after) {
                       EXPECT_EQ(after.block(2), before.block(5));
                       EXPECT_EQ(after.rawEntry(1)[16], 2);
                   }},
        RepairCase{"a copy takes a block no erased file holds",
                   "",
                   [](ImageBuilder& b) {
                       // An erased entry still names its blocks. Blocks 2 and 3 are free to
                       // allocate, but a copy there would overwrite what the erased file left, so
                       // block 4 is expected.
                       Entry erased = fileEntry("OLD", "TXT", {2, 3});
                       erased.user = 0xE5;
                       b.setEntry(0, erased);
                       b.setEntry(1, fileEntry("FOO", "COM", {5}));
                       b.setEntry(2, fileEntry("BAR", "COM", {5}));
                   },
                   {"block 5 of 00bar.com is claimed by 00foo.com too: 00bar.com gets a copy in block 4"}},
        RepairCase{"a shared block on a full disk",
                   "",
                   [](ImageBuilder& b) {
                       fillDisk(b);
                       // FOO.COM holds both blocks and nothing is free, so both pointers are
                       // cleared. That gives two changes, but 00bar.com appears once among the
                       // damaged files.
                       b.setEntry(40, fileEntry("BAR", "COM", {5, 9}));
                   },
                   {"block 5 of 00bar.com is claimed by 00foo.com too: no free block for a copy, 00bar.com loses it "
                    "and is damaged",
                    "block 9 of 00bar.com is claimed by 00foo.com too: no free block for a copy, 00bar.com loses it "
                    "and is damaged"},
                   {},
                   {"00bar.com"},
                   false,
                   [](const ImageBuilder&, const ImageBuilder& after) {
                       EXPECT_EQ(after.rawEntry(40)[16], 0);
                       EXPECT_EQ(after.rawEntry(40)[17], 0);
                   }},
        RepairCase{"a block inside the directory",
                   "",
                   [](ImageBuilder& b) {
                       // The directory takes blocks 0 and 1, so a file pointer to block 1 would
                       // let file writes overwrite directory entries.
                       b.setEntry(4, fileEntry("FOO", "COM", {1, 9}));
                   },
                   {"block 1 of 00foo.com inside the directory: pointer cleared, 00foo.com has a hole"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder&, const ImageBuilder& after) {
                       EXPECT_EQ(after.rawEntry(4)[16], 0);
                       // The second pointer stays in its place. Moving it forward would shift the
                       // data of block 9 to an earlier position in the file.
                       EXPECT_EQ(after.rawEntry(4)[17], 9);
                   }},
        RepairCase{"a block beyond the end of the disk",
                   "",
                   [](ImageBuilder& b) { b.setEntry(0, fileEntry("FOO", "", {250})); },
                   {"block 250 of 00foo beyond the end of the disk: pointer cleared, 00foo has a hole"}},
        RepairCase{"a record count above 128",
                   "",
                   [](ImageBuilder& b) { b.setEntry(5, fileEntry("FOO", "COM", {5}, 0, 200)); },
                   {"entry 5: record count 200 of 00foo.com clamped to 128"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder&, const ImageBuilder& after) { EXPECT_EQ(after.rawEntry(5)[15], 128); }},
        RepairCase{"a last record byte count above 128",
                   "",
                   [](ImageBuilder& b) {
                       // The count is kept in byte 13 of the entry. A record has 128 bytes, so 129
                       // is the smallest value out of range.
                       Entry e = fileEntry("FOO", "COM", {5});
                       e.lastRecordBytes = 129;
                       b.setEntry(2, e);
                   },
                   {"entry 2: last record byte count 129 of 00foo.com clamped to 128"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder&, const ImageBuilder& after) { EXPECT_EQ(after.rawEntry(2)[13], 128); }},
        RepairCase{"two entries for one extent, neither better: the first stays",
                   "",
                   [](ImageBuilder& b) {
                       // Both entries are for extent 2, with one block each that no other file
                       // claims, so nothing but their order decides. Extents 0 and 1 do not exist;
                       // repair cannot supply them and only reports the gap.
                       b.setEntry(0, fileEntry("FOO", "COM", {5}, 2));
                       b.setEntry(3, fileEntry("FOO", "COM", {6}, 2));
                   },
                   {"entry 3: duplicate entry for extent 2 of 00foo.com erased (entry 0 stays)"},
                   {"00foo.com has no entry for extent 0 (2 entries missing)"},
                   {},
                   false,
                   [](const ImageBuilder&, const ImageBuilder& after) {
                       EXPECT_EQ(after.rawEntry(0)[0], 0);
                       EXPECT_EQ(after.rawEntry(3)[0], 0xE5);
                   }},
        RepairCase{"two entries for one extent: the full one before a later extent stays",
                   "",
                   [](ImageBuilder& b) {
                       // Extent 1 exists in entry 5, so extent 0 has to be full. Entry 4 with 128
                       // records fits that and entry 1 with 8 does not, which outweighs entry 1
                       // coming first.
                       b.setEntry(1, fileEntry("FOO", "COM", {20}, 0, 8));
                       std::vector<int> blocks;
                       for (int k = 30; k < 46; ++k) blocks.push_back(k);
                       b.setEntry(4, fileEntry("FOO", "COM", blocks, 0, 128));
                       b.setEntry(5, fileEntry("FOO", "COM", {50}, 1, 8));
                   },
                   {"entry 1: duplicate entry for extent 0 of 00foo.com erased (entry 4 stays)"}},
        RepairCase{"two entries for one extent: the one whose block is its own stays",
                   "",
                   [](ImageBuilder& b) {
                       // Entry 0 shares block 5 with BAR, while entry 3 has block 6 to itself, so
                       // the later entry stays. Erasing entry 0 also ends the clash over block 5,
                       // which is why no copy is expected.
                       b.setEntry(0, fileEntry("FOO", "COM", {5}));
                       b.setEntry(2, fileEntry("BAR", "COM", {5}));
                       b.setEntry(3, fileEntry("FOO", "COM", {6}));
                   },
                   {"entry 0: duplicate entry for extent 0 of 00foo.com erased (entry 3 stays)"}},
        RepairCase{"an unknown status is left alone",
                   "",
                   [](ImageBuilder& b) { b.setRawEntry(9, rawEntry(0x47)); },
                   {},
                   {"entry 9: unknown status 0x47"}},
        RepairCase{"an unknown status erased when asked",
                   "",
                   [](ImageBuilder& b) { b.setRawEntry(9, rawEntry(0x47)); },
                   {"entry 9: unknown status 0x47: erased"},
                   {},
                   {},
                   true},
        RepairCase{"a stamp entry outside the fourth place",
                   "  os 3\n",
                   [](ImageBuilder& b) {
                       // Stamp entries belong at indexes that leave 3 when divided by 4. Entry 7
                       // is in place (7 = 4 + 3) and must survive; entry 6 leaves 2 and is erased.
                       b.setRawEntry(6, rawEntry(0x21));
                       b.setRawEntry(7, rawEntry(0x21));
                   },
                   {"entry 6: time-stamp entry outside the fourth position of its group: erased"}},
        RepairCase{"a second label",
                   "  os 3\n",
                   [](ImageBuilder& b) {
                       // A directory has one label, and the lowest entry wins: entry 0 keeps its
                       // status 0x20 and entry 5 becomes free.
                       b.setRawEntry(0, rawEntry(0x20, "LABEL      ", 1));
                       b.setRawEntry(5, rawEntry(0x20, "OTHER      ", 1));
                   },
                   {"entry 5: second directory label (the first is entry 0): erased"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder&, const ImageBuilder& after) {
                       EXPECT_EQ(after.rawEntry(0)[0], 0x20);
                       EXPECT_EQ(after.rawEntry(5)[0], 0xE5);
                   }},
        RepairCase{"a DateStamper record with a bad checksum",
                   "",
                   [](ImageBuilder& b) {
                       auto data = stampRecords();
                       // Flips one bit in the fourth record of 128 bytes without sealing it again,
                       // so its stored checksum no longer fits. The other records stay valid.
                       data[3 * 128 + 5] ^= 0x40;
                       b.addFile(0, "!!!TIME&", "DAT", data, 0);
                   },
                   {"DateStamper record 3: bad checksum, record rewritten"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder& before, const ImageBuilder& after) {
                       // With no stamps in the directory to restore from, the flipped byte is kept
                       // and only the checksum is made to fit it. The whole block is compared, so
                       // a change to any neighbouring record would fail the test.
                       std::vector<std::uint8_t> want = before.block(2);
                       sealStampRecord(want.data() + 3 * 128);
                       EXPECT_EQ(after.block(2), want);
                   }},
        RepairCase{"a DateStamper record rewritten from the directory's stamps",
                   "  os 3\n",
                   [](ImageBuilder& b) {
                       auto data = stampRecords();
                       data[5] = 0x33;  // record 0 no longer matches its checksum
                       b.addFile(0, "!!!TIME&", "DAT", data, 0);
                       // FOO.COM sits in entry 1, so its stamps are in slot 1 of the stamp entry
                       // at 3 and in slot 1 of DateStamper record 0. That shared position is what
                       // lets the one be rebuilt from the other.
                       b.setEntry(1, fileEntry("FOO", "COM", {5}));
                       b.setRawEntry(3, cpm3StampEntry());
                   },
                   {"DateStamper record 0: bad checksum, record rewritten from the directory's stamps"},
                   {},
                   {},
                   false,
                   [](const ImageBuilder& before, const ImageBuilder& after) {
                       std::vector<std::uint8_t> want = before.block(2);
                       // Slot 1 (entry 1): created 1979-06-12 12:34, modified 1979-06-13 23:59; no access.
                       const std::uint8_t slot[15] = {0x79, 0x06, 0x12, 0x12, 0x34, 0,    0,   0,
                                                      0,    0,    0x79, 0x06, 0x13, 0x23, 0x59};
                       // Slots in a record are 16 bytes, so slot 1 starts at byte 16. Only 15
                       // bytes are replaced and the last one of the slot keeps its value. This has
                       // to happen before the sealing, as the checksum depends on these bytes.
                       std::copy(slot, slot + 15, want.begin() + 16);
                       // Slot 0 (the stamp file, day 0 in the directory) keeps its bytes, the damaged one too.
                       sealStampRecord(want.data());
                       EXPECT_EQ(after.block(2), want);
                   }},
        RepairCase{"a used block the allocation map would hand out",
                   "",
                   [](ImageBuilder& b) {
                       // Block 37 is bit 5 of the second 32-bit word of the map (37 = 32 + 5), the
                       // bit the hook at the end of this case clears. It has to be a hook because
                       // the map is in memory and not in the image.
                       b.setEntry(0, fileEntry("FOO", "COM", {5, 37}));
                   },
                   {"block 37 of 00foo.com is marked free in the allocation map: marked in use"},
                   {},
                   {},
                   false,
                   nullptr,
                   [](Drive& d) { d.allocMap[1] &= ~(1u << 5); }}),
    [](const ::testing::TestParamInfo<RepairCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "a block of two files"
        // becomes a_block_of_two_files. The cast keeps isalnum defined where char is signed.
        std::string n;
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Damage of several kinds at once is mended in one pass, in the documented order.
TEST(RepairOrder, CountsThenPointersThenExtentsThenBlocks) {
    ImageBuilder image(smallFloppy());
    // FOO has a record count above 128 and a pointer past the end in one entry. BAR has two
    // entries for extent 0, one of them sharing block 5 with FOO, and BAZ claims block 5 as well.
    image.setEntry(0, fileEntry("FOO", "COM", {5, 250}, 0, 200));
    image.setEntry(1, fileEntry("BAR", "COM", {5}));
    image.setEntry(2, fileEntry("BAR", "COM", {6}));
    image.setEntry(3, fileEntry("BAZ", "COM", {5}));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    auto done = repairDrive(m->drive, {});
    ASSERT_TRUE(done.ok());
    // The order shows in the result. Were shared blocks settled before duplicate extents, entry 1
    // of BAR would be given a copy of block 5 too; as it is already erased, only BAZ needs one,
    // and block 2 is free for it.
    EXPECT_EQ(texts(done->changes),
              (std::vector<std::string>{
                  "entry 0: record count 200 of 00foo.com clamped to 128",
                  "block 250 of 00foo.com beyond the end of the disk: pointer cleared, 00foo.com has a hole",
                  "entry 1: duplicate entry for extent 0 of 00bar.com erased (entry 2 stays)",
                  "block 5 of 00baz.com is claimed by 00foo.com too: 00baz.com gets a copy in block 2",
              }));
    EXPECT_TRUE(checkImage(m->drive).empty());
}

// A failing save stops the repair before anything changed.
TEST(RepairSave, AFailedSaveChangesNothing) {
    ImageBuilder image(smallFloppy());
    image.setEntry(0, fileEntry("FOO", "COM", {5}, 0, 200));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    // A copy taken before the repair, since the directory would be changed in place.
    std::vector<std::uint8_t> directory = m->drive.directory;
    RepairOptions options;
    // The status the hook returns must come back unchanged as the result of the repair, text
    // included.
    options.beforeFirstChange = [] { return Status::failure("disk full"); };
    auto done = repairDrive(m->drive, options);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.text(), "disk full");
    EXPECT_EQ(m->drive.directory, directory);
}

// The directory area read back and restored: the directory in memory, the stamps on the image.
TEST(RepairRestore, PutsTheSavedAreaBack) {
    // One fault is in the stamp file and one in the directory, so the repair changes both parts of
    // the saved area and the restore has to bring both back.
    ImageBuilder image(smallFloppy());
    auto stamps = stampRecords();
    stamps[7] = 1;  // record 0 bad
    image.addFile(0, "!!!TIME&", "DAT", stamps, 0);
    image.setEntry(1, fileEntry("FOO", "COM", {5}, 0, 200));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    auto area = readDirectoryArea(m->drive);
    ASSERT_TRUE(area.ok());
    // The stamp file's data begins at block 2, the first data block, so the saved stamps must
    // equal that block as built, with the bad record in it.
    EXPECT_EQ(area->stamps, image.block(2));
    ASSERT_TRUE(repairDrive(m->drive, {}).ok());
    ASSERT_TRUE(restoreDirectoryArea(m->drive, *area).ok());
    ASSERT_TRUE(unmountDrive(m->drive).ok());
    // Restoring undoes the repair completely: the image equals the one built, damage included.
    EXPECT_EQ(readFileBytes(m->path), image.bytes());

    // One byte short is enough for the area not to fit this drive's directory. The drive was
    // unmounted above, so it is opened and mounted again before the refusal is tested.
    DirectoryArea wrong = *area;
    wrong.directory.pop_back();
    ASSERT_TRUE(openDriveImage(m->drive, m->path, AccessMode::ReadWrite).ok());
    ASSERT_TRUE(mountWithGeometry(m->drive, m->root, diskGeometry(image.geometry()), 0).ok());
    Status refused = restoreDirectoryArea(m->drive, wrong);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.text(), "the backup was made from an image of another format");
}

}  // namespace
}  // namespace brindle::test
