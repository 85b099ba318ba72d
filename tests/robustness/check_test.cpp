// The image checker: one small damaged image per kind of finding, with the exact texts.
#include <cctype>
#include <functional>

#include "entry_fixtures.h"
#include "robustness_support.h"

namespace brindle::test {
namespace {

// Builds damaged directories on a small floppy image, mounts them and compares the checker's
// findings with exact texts. A table holds one case per kind of damage: build writes the entries,
// the image is mounted with the case's extra definition lines, and an optional step then alters
// the mounted drive before the check. Cases with an empty list guard against false findings. Two
// further tests fix the order of mixed findings and run new images of the listed formats through
// put, get and delete.
struct CheckCase {
    const char* name;
    std::string os;  // definition lines
    std::function<void(ImageBuilder&)> build;
    std::vector<std::string> expected;
    std::function<void(Drive&)> afterMount = nullptr;
};

// GoogleTest finds this by its name and uses it to print a failing parameter; without it the
// report would show the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckImage : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckImage, NamesEveryInconsistency) {
    const CheckCase& c = GetParam();
    ImageBuilder image(smallFloppy());
    c.build(image);
    auto m = mountImage(image, c.os);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    // Runs after the mount and before the check, for a disagreement that lies in the drive's
    // memory and not in the image.
    if (c.afterMount) c.afterMount(m->drive);
    // The whole list is compared, so an extra finding fails a case as much as a missing one.
    EXPECT_EQ(findingTexts(m->drive), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Findings, CheckImage,
    ::testing::Values(CheckCase{"clean files of several users and extents",
                                "  os 2.2\n",
                                [](ImageBuilder& b) {
                                    // 40000 bytes take 40 blocks of 1K. An entry holds 16
                                    // pointers, so the file spans three entries, and these must
                                    // not be reported as duplicates or gaps.
                                    b.addFile(0, "FOO", "COM", patternBytes(40000, 1));
                                    b.addFile(7, "BAR", "", patternBytes(100, 2));
                                    // An empty file has an entry without blocks, which is no
                                    // inconsistency.
                                    b.addFile(0, "EMPTY", "TXT", {});
                                },
                                {}},
                      CheckCase{"a block of two files",
                                "",
                                [](ImageBuilder& b) {
                                    b.setEntry(0, fileEntry("FOO", "COM", {5, 6}));
                                    // Block 5 comes first in one entry and second in the other, so
                                    // the comparison must not depend on the place of the pointer.
                                    // The text names the owners in directory order.
                                    b.setEntry(1, fileEntry("BAR", "COM", {7, 5}));
                                },
                                {"block 5 is claimed by 00foo.com and 00bar.com"}},
                      CheckCase{"a block twice in one file",
                                "",
                                [](ImageBuilder& b) {
                                    b.setEntry(0, fileEntry("FOO", "COM", {5, 6}, 0, 128));
                                    // Extents 0 and 1 are both present, so the repeated block is
                                    // the only finding. One owner claiming it twice gets a text of
                                    // its own instead of the same name given twice.
                                    b.setEntry(1, fileEntry("FOO", "COM", {5}, 1));
                                },
                                {"block 5 is claimed twice by 00foo.com"}},
                      CheckCase{"a block inside the directory",
                                "",
                                [](ImageBuilder& b) {
                                    // 64 entries of 32 bytes take 2048 bytes, so the directory is
                                    // blocks 0 and 1. Block 1 is reported and block 9 is not.
                                    b.setEntry(4, fileEntry("FOO", "COM", {1, 9}));
                                },
                                {"block 1 of 00foo.com lies inside the directory"}},
                      CheckCase{"a block inside the directory that the definition reserves",
                                "  dirblks 4\n",
                                [](ImageBuilder& b) { b.setEntry(0, fileEntry("FOO", "COM", {3})); },
                                {"block 3 of 00foo.com lies inside the directory"}},
                      CheckCase{"a block of the directory that a too small dirblks leaves out",
                                "  dirblks 1\n",
                                [](ImageBuilder& b) { b.setEntry(0, fileEntry("FOO", "COM", {1})); },
                                {"block 1 of 00foo.com lies inside the directory"}},
                      CheckCase{"a block beyond the end of the disk",
                                "",
                                [](ImageBuilder& b) { b.setEntry(0, fileEntry("FOO", "", {250})); },
                                {"block 250 of 00foo lies beyond the end of the disk"}},
                      CheckCase{"two entries for one extent",
                                "",
                                [](ImageBuilder& b) {
                                    b.setEntry(0, fileEntry("FOO", "COM", {5}, 2));
                                    // Both entries say extent 2, so extents 0 and 1 are missing as
                                    // well. The gap is one finding that names the first missing
                                    // extent and counts both.
                                    b.setEntry(3, fileEntry("FOO", "COM", {6}, 2));
                                },
                                {"00foo.com has two entries for extent 2",
                                 "00foo.com has no entry for extent 0 (2 entries missing)"}},
                      // A file is listed through any of its entries, as if it were whole.
                      CheckCase{"a gap between two extents",
                                "",
                                [](ImageBuilder& b) {
                                    b.setEntry(0, fileEntry("FOO", "COM", {5}, 0, 128));
                                    // A single missing entry is named without a count, unlike the
                                    // gap of two in the case before.
                                    b.setEntry(1, fileEntry("FOO", "COM", {6}, 2));
                                },
                                {"00foo.com has no entry for extent 1"}},
                      CheckCase{"the first extent missing",
                                "",
                                [](ImageBuilder& b) { b.setEntry(4, fileEntry("FOO", "COM", {6}, 1)); },
                                {"00foo.com has no entry for extent 0"}},
                      CheckCase{"record count above 128",
                                "",
                                [](ImageBuilder& b) { b.setEntry(5, fileEntry("FOO", "COM", {5}, 0, 200)); },
                                {"entry 5: record count 200 above 128"}},
                      CheckCase{"last record byte count above 128",
                                "",
                                [](ImageBuilder& b) {
                                    Entry e = fileEntry("FOO", "COM", {5});
                                    // 128 is the size of a record and still valid, so 129 is the
                                    // smallest value that must be reported.
                                    e.lastRecordBytes = 129;
                                    b.setEntry(2, e);
                                },
                                {"entry 2: last record byte count 129 above 128"}},
                      CheckCase{"an unknown status",
                                "",
                                [](ImageBuilder& b) { b.setRawEntry(9, rawEntry(0x47)); },
                                {"entry 9: unknown status 0x47"}},
                      CheckCase{"stamp and label entries on a CP/M 2.2 drive",
                                "  os 2.2\n",
                                [](ImageBuilder& b) {
                                    b.setRawEntry(0, rawEntry(0x20, "LABEL      ", 1));
                                    // Position 3 is where a CP/M 3 stamp entry would belong, which
                                    // shows that the finding depends on the system the definition
                                    // names and not on the place.
                                    b.setRawEntry(3, rawEntry(0x21));
                                },
                                {"entry 0: unknown status 0x20", "entry 3: unknown status 0x21"}},
                      CheckCase{"CP/M 3 label, stamps and a password in their places",
                                "  os 3\n",
                                [](ImageBuilder& b) {
                                    b.setRawEntry(0, rawEntry(0x20, "LABEL      ", 0x11));
                                    b.setEntry(1, fileEntry("FOO", "COM", {5}));
                                    // Status 16 is user 0 plus 16, the mark of a password entry on
                                    // CP/M 3, here for the FOO.COM of the entry before.
                                    b.setRawEntry(2, rawEntry(16, "FOO     COM"));
                                    b.setRawEntry(3, rawEntry(0x21));
                                    // Stamp entries belong at the last place of each group of
                                    // four, so 3 and 7 are both right.
                                    b.setRawEntry(7, rawEntry(0x21));
                                },
                                {}},
                      CheckCase{"a stamp entry outside the fourth place",
                                "  os 3\n",
                                [](ImageBuilder& b) {
                                    // 6 is the third place of its group and is reported, while 7
                                    // is the fourth and is not, so a single finding is expected.
                                    b.setRawEntry(6, rawEntry(0x21));
                                    b.setRawEntry(7, rawEntry(0x21));
                                },
                                {"entry 6: time-stamp entry outside the fourth position of its group"}},
                      CheckCase{"a second label",
                                "  os 3\n",
                                [](ImageBuilder& b) {
                                    b.setRawEntry(0, rawEntry(0x20, "LABEL      ", 1));
                                    // The later label is the one reported, and the text points
                                    // back to the first.
                                    b.setRawEntry(5, rawEntry(0x20, "OTHER      ", 1));
                                },
                                {"entry 5: second directory label (the first is entry 0)"}},
                      CheckCase{"a DateStamper file with a bad record",
                                "",
                                [](ImageBuilder& b) {
                                    auto data = stampRecords();
                                    // Flips one bit in the sixth byte of the fourth 128-byte
                                    // record; counted from 0 that is record 3. Flipping a single
                                    // bit changes the sum, so the stored checksum no longer fits.
                                    data[3 * 128 + 5] ^= 0x40;
                                    b.addFile(0, "!!!TIME&", "DAT", data, 0);
                                },
                                {"DateStamper record 3: bad checksum"}},
                      CheckCase{"a DateStamper file that holds its stamp blocks",
                                "",
                                [](ImageBuilder& b) {
                                    // Added before FOO.COM so that it gets the first data blocks,
                                    // which are its stamp blocks; in the other order FOO.COM would
                                    // lie there.
                                    b.addFile(0, "!!!TIME&", "DAT", stampRecords(), 0);
                                    b.addFile(0, "FOO", "COM", patternBytes(3000, 1));
                                },
                                {}},
                      // Another file in the stamp blocks: the drive takes no DateStamper file, so its stamps
                      // are never written over that file, and the drive is consistent.
                      CheckCase{"a file in the DateStamper stamp blocks",
                                "",
                                [](ImageBuilder& b) {
                                    b.setBlock(2, stampRecords());
                                    // Its 8 records are 1024 bytes, exactly one block. The entry
                                    // points to block 3 while the stamp records were put in block
                                    // 2, which FOO.COM owns, so no block is claimed by both.
                                    b.setEntry(0, fileEntry("!!!TIME&", "DAT", {3}, 0, 8));
                                    b.setEntry(1, fileEntry("FOO", "COM", {2}));
                                },
                                {}},
                      CheckCase{"a used block the allocation map would hand out",
                                "",
                                [](ImageBuilder& b) {
                                    // Block 37 is bit 5 of the second 32-bit word of the map, as
                                    // 37 = 32 + 5. Clearing that bit after the mount makes the map
                                    // disagree with the entry, while block 5 stays marked and is
                                    // not reported.
                                    b.setEntry(0, fileEntry("FOO", "COM", {5, 37}));
                                },
                                {"block 37 of 00foo.com is marked free in the allocation map"},
                                [](Drive& d) { d.allocMap[1] &= ~(1u << 5); }}),
    [](const ::testing::TestParamInfo<CheckCase>& info) {
        std::string n;
        // Test names may hold only letters, digits and underscores, so "a block of two files"
        // becomes a_block_of_two_files. Names must also differ after this change, since GoogleTest
        // rejects duplicates. The cast keeps a negative char from reaching isalnum, where it would
        // be undefined.
        for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Findings come entries first, then blocks, then extents, whatever the directory order.
TEST(CheckImageOrder, EntriesThenBlocksThenExtents) {
    ImageBuilder image(smallFloppy());
    image.setEntry(0, fileEntry("FOO", "COM", {7}, 1));
    image.setEntry(1, fileEntry("BAR", "COM", {7}));
    image.setEntry(2, fileEntry("FOO", "COM", {8}, 1));
    // The unknown entry stands last in the directory but must be reported first.
    image.setRawEntry(3, rawEntry(0x99));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    EXPECT_EQ(findingTexts(m->drive),
              (std::vector<std::string>{"entry 3: unknown status 0x99", "block 7 is claimed by 00foo.com and 00bar.com",
                                        "00foo.com has two entries for extent 1",
                                        "00foo.com has no entry for extent 0"}));
    auto findings = checkImage(m->drive);
    // The kinds are checked beside the texts because callers can tell findings apart by them
    // without parsing text.
    EXPECT_EQ(findings[0].kind, FindingKind::UnknownEntry);
    EXPECT_EQ(findings[1].kind, FindingKind::SharedBlock);
    EXPECT_EQ(findings[2].kind, FindingKind::DuplicateExtent);
}

// Every shipped format: a new image checks clean, and stays clean after a put and a delete.
TEST(CheckImageShipped, NewImagesStayCleanThroughPutAndDelete) {
    TempDir dir;
    ImageOperations ops;
    // The default-constructed operations serve only to learn where the shipped definitions are;
    // the object is then replaced by one set up with that path.
    std::string diskdefs = ops.paths.shippedDiskdefsPath;
    ops = operationsWith(diskdefs);
    auto formats = ops.listFormats();
    ASSERT_FALSE(formats.error()) << *formats.error();
    // Guards the loop below: with an empty or badly parsed list it would pass without testing
    // anything.
    ASSERT_GE(formats.value().size(), 20u);
    std::string host = dir.file("host.bin");
    // 70000 bytes are more than four extents of 16K, so the checks after the put see a file whose
    // extents must form an unbroken run.
    writeFileBytes(host, patternBytes(70000, 9));
    for (const std::string& format : formats.value()) {
        SCOPED_TRACE(format);
        std::string image = dir.file(format + ".dsk");
        // The short image comes second on purpose: it is the one left for the put below, so the
        // file has to go into an image that does not yet reach its format's full size.
        // writeShortImage also stays set for those steps.
        for (bool whole : {true, false}) {
            // Both rounds use the same path, so the image of the previous round is removed and
            // each file system is made from nothing.
            std::remove(image.c_str());
            ops.writeShortImage = !whole;  // a --dir-only image is shorter than its format
            ASSERT_EQ(ops.makeFileSystem(image, format, {}, MkfsOptions{.wholeCapacity = whole}).error(), std::nullopt);
            EXPECT_EQ(imageFindings(image, format, diskdefs), std::vector<std::string>{});
        }
        ASSERT_EQ(ops.putFile(image, format, host, "data.bin").error(), std::nullopt);
        EXPECT_EQ(imageFindings(image, format, diskdefs), std::vector<std::string>{});
        std::string back = dir.file("back.bin");
        ASSERT_EQ(ops.getFile(image, format, "data.bin", back).error(), std::nullopt);
        // The contents are compared as well, since an image can be consistent and still hold wrong
        // data.
        EXPECT_EQ(readFileBytes(back), patternBytes(70000, 9));
        ASSERT_EQ(ops.deleteFile(image, format, "data.bin").error(), std::nullopt);
        // After the deletion no entry may keep a claim or leave a gap, so the list must be empty
        // again.
        EXPECT_EQ(imageFindings(image, format, diskdefs), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace brindle::test
