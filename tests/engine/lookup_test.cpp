// Lookup, listing and pattern expansion over directories laid out entry by entry.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "drive_fixture.h"

namespace brindle {
namespace {

using test::Entry;
using test::ImageBuilder;
using test::mountImage;

// Builds a file entry whose blocks and attributes keep the defaults of Entry; tests that need
// attributes set attrMask on the result. The record count is narrowed to a byte, and a full
// extent's 128 records still fit.
Entry entry(std::uint8_t user, const std::string& name, const std::string& ext, int extent, int records,
            int lastBytes = 0) {
    Entry e;
    e.user = user;
    e.name = name;
    e.ext = ext;
    e.extent = extent;
    e.recordCount = std::uint8_t(records);
    e.lastRecordBytes = std::uint8_t(lastBytes);
    return e;
}

// Steps through the listing until it gives no value. A read error ends the loop too, so it would
// show up as a list that is too short. The opening is checked with EXPECT because a gtest ASSERT
// cannot be used in a function that returns a value.
std::vector<std::string> listAll(FileNode& root) {
    OpenFile listing;
    EXPECT_TRUE(openDirectory(root, listing).ok());
    std::vector<std::string> names;
    for (auto r = readDirectory(listing); r.ok() && *r; r = readDirectory(listing)) names.push_back((*r)->name);
    return names;
}

// The names the one-pass listing gives, one string each.
std::vector<std::string> namesOf(const ListedNames& listed) {
    // The names lie in one string without separators, and each end is the offset just past a name.
    // Ends 1, 3 and 6 over "...00a" give ".", ".." and "00a". Cutting by offset keeps a zero byte
    // inside a name.
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t end : listed.ends) {
        names.push_back(listed.text.substr(start, end - start));
        start = end;
    }
    return names;
}

// The entries of one file may lie in any order, so neither the first nor the last slot in the
// directory can stand for the whole file.
TEST(Lookup, ExtentsOutOfOrderGiveNumberFromFirstAndSizeFromLast) {
    ImageBuilder image(test::smallFloppy());
    image.setEntry(0, entry(0, "OTHER", "TXT", 0, 1));
    image.setEntry(1, entry(0, "MULTI", "DAT", 2, 3, 5));  // last extent
    image.setEntry(2, entry(0, "MULTI", "DAT", 0, 128));   // first extent
    image.setEntry(3, entry(0, "MULTI", "DAT", 1, 128));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00multi.dat", node).ok());
    // The number is the index of the entry that holds extent 0, not of the first entry with the
    // name, which is 1.
    EXPECT_EQ(node.number, 2);
    // Extent 2 is the highest, so two full extents of 16384 bytes lie before it. Its three records
    // are two full ones and 5 bytes: 32768 + 256 + 5 = 33029.
    EXPECT_EQ(node.size, 2 * 16384 + 2 * 128 + 5);
    EXPECT_EQ(listAll(m->root), (std::vector<std::string>{".", "..", "00other.txt", "00multi.dat"}));
}

// One directory entry and the file size expected from it; isx selects the other reading of
// lastBytes.
struct SizeCase {
    int extent, records, lastBytes;
    bool isx;
    std::int64_t size;
};

// A failing row says what it holds, not a dump of its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << "extent " << ::testing::PrintToString(c.extent) << ", "
        << "records " << ::testing::PrintToString(c.records) << ", "
        << "lastBytes " << ::testing::PrintToString(c.lastBytes) << ", "
        << "isx " << ::testing::PrintToString(c.isx) << ", "
        << "size " << ::testing::PrintToString(c.size);
}

class LastExtentSize : public ::testing::TestWithParam<SizeCase> {};

// The file has a single entry, even when its extent number is 3 or 2047. The lookup still finds it
// and counts the lower extents as if they were full.
TEST_P(LastExtentSize, FollowsRecordCountAndLastRecordBytes) {
    const SizeCase& c = GetParam();
    ImageBuilder image(test::smallFloppy());
    image.setEntry(0, entry(0, "F", "", c.extent, c.records, c.lastBytes));
    auto m = mountImage(image, c.isx ? "os isx\n" : "");
    ASSERT_TRUE(m->status.ok());
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00f", node).ok());
    EXPECT_EQ(node.size, c.size);
}

// Extent 3 starts at 3 * 16384 = 49152, and 128 records add a whole extent, giving 65536. With one
// record, lastBytes 5 means 5 bytes used, but under isx it means 5 unused, so 128 - 5 = 123 count.
// A lastBytes of 0 stands for a full record, hence 128 in the last row.
INSTANTIATE_TEST_SUITE_P(Lookup, LastExtentSize,
                         ::testing::Values(SizeCase{3, 0, 0, false, 49152}, SizeCase{3, 128, 0, false, 65536},
                                           SizeCase{3, 1, 5, false, 49157}, SizeCase{3, 1, 5, true, 49152 + 123},
                                           SizeCase{2047, 0, 0, false, 2047LL * 16384}, SizeCase{0, 1, 0, false, 128}));

// Type COM gives the execute bits, read-only takes away the write bits, and the system attribute
// sets 01000. RO.COM therefore ends at 0555 and SYS.TXT at 01666.
TEST(Lookup, ModeAndAttributesFromTheFirstExtent) {
    ImageBuilder image(test::smallFloppy());
    Entry com = entry(0, "RUN", "COM", 0, 1);
    image.setEntry(0, com);
    Entry ro = entry(0, "RO", "COM", 0, 1);
    ro.attrMask = test::attrReadOnly | test::attrF1;
    image.setEntry(1, ro);
    Entry sys = entry(0, "SYS", "TXT", 0, 1);
    sys.attrMask = test::attrSystem | test::attrArchive | (1u << 5);  // f6' gives no flag
    image.setEntry(2, sys);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    struct Want {
        const char* name;
        int mode;
        unsigned attributes;
    } wants[] = {{"00run.com", s_ifreg | 0777, 0},
                 {"00RO.COM", s_ifreg | 0444 | 0111, AttrReadOnly | AttrF1},
                 {"00sys.txt", s_ifreg | 01000 | 0666, AttrSystem | AttrArchive}};
    for (const Want& w : wants) {
        FileNode node;
        // One of the names is given in upper case and must find its entry all the same.
        ASSERT_TRUE(lookupName(m->root, w.name, node).ok()) << w.name;
        EXPECT_EQ(node.mode, w.mode) << w.name;
        EXPECT_EQ(node.attributes, w.attributes) << w.name;
    }
}

TEST(Lookup, FailureTexts) {
    ImageBuilder image(test::smallFloppy());
    Entry lower = entry(0, "readme", "txt", 0, 1);
    image.setEntry(0, lower);
    // The user number is part of the name looked up: the same file is missing under 00 and found
    // under 05 further down.
    image.setEntry(1, entry(5, "USER5", "TXT", 0, 1));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"00readme.txt", "file not found"},  // stored in lower case: lookup upper-cases
                 {"00user5.txt", "file not found"},
                 {"[label]", "illegal CP/M filename"},
                 {"[passwd]", "illegal CP/M filename"},
                 {"0x", "illegal CP/M filename"}};
    // This disk is mounted without the CP/M 3 convention, so the two bracketed names are no pseudo
    // files and fail as ordinary names, which must start with two user digits. "0x" has just one
    // digit.
    for (const Case& c : cases) {
        FileNode node;
        Status s = lookupName(m->root, c.name, node);
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_EQ(s.text(), c.text) << c.name;
    }
    // A node of a plain file stands in for the directory here; lookup and opening both refuse it
    // with the same text.
    FileNode file;
    ASSERT_TRUE(lookupName(m->root, "05user5.txt", file).ok());
    FileNode node;
    Status s = lookupName(file, "00x", node);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "No such file");
    OpenFile listing;
    Status o = openDirectory(file, listing);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.text(), "No such file");
    // The opening was refused, so the node is set by hand to reach the check that readDirectory
    // makes itself, which has a text of its own.
    listing.node = &file;
    auto r = readDirectory(listing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.text(), "not a directory");
}

TEST(Listing, NamesCaseBlanksAndPseudoFiles) {
    ImageBuilder image(test::smallFloppy());
    image.setEntry(0, entry(0, "readme", "txt", 0, 1));  // lower case on disk: listed anyway
    image.setEntry(1, entry(0, "A B", "TXT", 0, 1));     // a blank inside the name is kept
    image.setEntry(2, entry(0, "NOEXT", " AB", 0, 1));   // and one that starts the type
    image.setEntry(3, entry(0, "TWIN", "X", 1, 1));      // two entries with equal lowest numbers
    image.setEntry(4, entry(0, "TWIN", "X", 1, 1));
    // Neither of the two entries with extent 1 has a strictly lower one beside it, so both are
    // listed. The entry with extent 2 is not.
    image.setEntry(5, entry(0, "TWIN", "X", 2, 1));
    std::array<std::uint8_t, 32> label{};
    label[0] = 0x20;
    std::memcpy(&label[1], "VOLUME     ", 11);
    // Flag bit 0x01 says that the label has a text; without it the label text stays empty.
    label[12] = 1;
    image.setRawEntry(6, label);
    std::array<std::uint8_t, 32> pw{};
    // A password entry has status 16 plus the user number, so this one belongs to user 0.
    pw[0] = 16;
    std::memcpy(&pw[1], "README  TXT", 11);
    image.setRawEntry(7, pw);
    image.setEntry(8, entry(31, "HIGH", "COM", 0, 1));
    auto m = mountImage(image, "os 3\n");
    ASSERT_TRUE(m->status.ok());
    // Statuses 16..31 of a disk that keeps CP/M 3 passwords are password entries, no files:
    // neither the password entry (16) nor a would-be high-user extent (31) is listed.
    EXPECT_EQ(listAll(m->root), (std::vector<std::string>{".", "..", "[passwd]", "[label]", "00readme.txt", "00a b.txt",
                                                          "00noext. ab", "00twin.x", "00twin.x"}));
    // The one-pass listing must give the same names in the same order as reading entry by entry.
    EXPECT_EQ(namesOf(listDirectoryNames(m->root)), listAll(m->root));
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "[label]", node).ok());
    // The text is the 11 name bytes and a newline.
    EXPECT_EQ(node.size, 12);
    // Pseudo files are numbered past the directory: entries take 0 to 63, the root 64, and the
    // label 66.
    EXPECT_EQ(node.number, 64 + 2);
    EXPECT_EQ(node.mode, s_ifreg | 0444);
    FileNode shortened, whole;
    // The blank is part of the name, so a lookup must not stop at it and take "A" for "A B".
    EXPECT_FALSE(lookupName(m->root, "00a.txt", shortened).ok());
    EXPECT_TRUE(lookupName(m->root, "00a b.txt", whole).ok());
    EXPECT_FALSE(lookupName(m->root, "31high.com", whole).ok());
}

// A zero byte inside a name is part of it, one at its end pads it: an all-zero directory
// lists names of two user digits, which "*.*" does not match.
TEST(Listing, ZeroByteEndsTheName) {
    ImageBuilder image(test::smallFloppy());
    std::array<std::uint8_t, 32> raw{};
    // The escape ends at C, which is no octal digit, so the literal holds exactly 11 name bytes
    // with the zero in third place.
    std::memcpy(&raw[1], "AB\0CDEFGTXT", 11);
    image.setRawEntry(0, raw);
    std::array<std::uint8_t, 32> zeros{};
    image.setRawEntry(1, zeros);
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    using namespace std::string_literals;
    EXPECT_EQ(namesOf(listDirectoryNames(m->root)), listAll(m->root));
    // The s suffix keeps the full length; a plain literal would be cut at its zero byte and the
    // comparison would expect "00ab".
    EXPECT_EQ(expandPatterns({"*"}, m->root), (std::vector<std::string>{"..", "00ab\0cdefg.txt"s, "00"}));
    EXPECT_EQ(expandPatterns({"*.*"}, m->root), std::vector<std::string>{"00ab\0cdefg.txt"s});
}

TEST(Listing, StaysExhausted) {
    auto m = mountImage(ImageBuilder(test::smallFloppy()));
    ASSERT_TRUE(m->status.ok());
    OpenFile listing;
    ASSERT_TRUE(openDirectory(m->root, listing).ok());
    auto first = readDirectory(listing);
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ((*first)->name, ".");
    auto second = readDirectory(listing);
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_EQ((*second)->name, "..");
    // The end is a success without a value, not an error, and it must stay so on later calls.
    for (int i = 0; i < 2; ++i) {
        auto done = readDirectory(listing);
        ASSERT_TRUE(done.ok());
        EXPECT_FALSE(done->has_value());
    }
}

TEST(ExpandPatterns, OrderDuplicatesAndUserPrefixes) {
    ImageBuilder image(test::smallFloppy());
    image.setEntry(0, entry(0, "FOO", "COM", 0, 1));
    image.setEntry(1, entry(7, "BAR", "COM", 0, 1));
    image.setEntry(2, entry(0, "NOTE", "", 0, 1));
    image.setEntry(3, entry(12, "XYZ", "", 0, 1));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> names;
    } cases[] = {
        {{"*.com", "f*"}, {"00foo.com", "07bar.com", "00foo.com"}},
        {{"*.*"}, {"00foo.com", "07bar.com"}},
        {{"*"}, {"..", "00foo.com", "07bar.com", "00note", "12xyz"}},
        {{"7:*"}, {"07bar.com"}},
        {{"12:x*"}, {"12xyz"}},
        {{"99:*"}, {}},
        {{"nothing"}, {}},
        {{std::string(255, '*')}, {}},
    };
    // Results come pattern by pattern, each in listing order, so 00foo.com appears twice when two
    // patterns match it. Without a user prefix a pattern matches files of every user, and "7:"
    // reaches user 07. "*.*" wants a dot, which drops 00note and 12xyz.
    for (const Case& c : cases) EXPECT_EQ(expandPatterns(c.patterns, m->root), c.names) << c.patterns[0];
}

TEST(Statistics, CountsBlocksAndEntries) {
    ImageBuilder image(test::smallFloppy());
    image.addFile(0, "DATA", "BIN", test::patternBytes(3000, 1));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok());
    DriveStatistics s = driveStatistics(m->root);
    EXPECT_EQ(s.blockSize, 1024);
    // 75 data tracks of 26 sectors of 128 bytes make 249600 bytes, or 243.75 blocks; the part
    // block is dropped.
    EXPECT_EQ(s.blocks, 243);
    EXPECT_EQ(s.usedBlocks, 3);
    // The two directory blocks count neither as used nor as free; the 3000 bytes of the file take
    // three blocks.
    EXPECT_EQ(s.freeBlocks, 243 - 2 - 3);
    EXPECT_EQ(s.availableBlocks, s.freeBlocks);
    EXPECT_EQ(s.dirEntries, 64);
    EXPECT_EQ(s.freeDirEntries, 63);
    EXPECT_EQ(s.maxNameLength, 11);
}

// The listed name, byte by byte as the listing defines it: the low seven bits, lower case
// unless the drive keeps the case, each field without its trailing blanks and zeros.
std::string listedByDefinition(const std::uint8_t* e, bool lower) {
    // Trailing padding is judged on the low seven bits, so 0xA0 at the end is dropped like a plain
    // blank. Padding before a kept character stays.
    auto field = [&](int from, int count) {
        int used = count;
        while (used > 0 && ((e[from + used - 1] & 0x7F) == ' ' || (e[from + used - 1] & 0x7F) == 0)) --used;
        std::string text;
        for (int k = 0; k < used; ++k) {
            char c = char(e[from + k] & 0x7F);
            text += lower && c >= 'A' && c <= 'Z' ? char(c + 32) : c;
        }
        return text;
    };
    // The status gives two decimal digits: 0x0F becomes "15".
    std::string name{char('0' + e[0] / 10), char('0' + e[0] % 10)};
    name += field(1, 8);
    const std::string type = field(9, 3);
    return type.empty() ? name : name + "." + type;
}

// Every byte value in every place of a full name and of a short one, both cases kept and not.
TEST(ListedName, AgreesWithTheDefinitionForEveryByte) {
    // Each base is a status byte and 11 name bytes. The literals are split because the hex escape
    // would otherwise swallow the letters A and B that follow it.
    for (const char* base : {"\x03"
                             "PIPFILESCOM",
                             "\x0F"
                             "AB      T  "}) {
        // Place 0 is left out because it holds the status, not a name byte.
        for (int place = 1; place < 12; ++place)
            for (int byte = 0; byte < 256; ++byte)
                for (bool keepCase : {false, true}) {
                    std::uint8_t bytes[kEntrySize] = {};
                    std::memcpy(bytes, base, 12);
                    bytes[place] = std::uint8_t(byte);
                    // The drive is never mounted; the name is made from the bytes and the case
                    // setting alone.
                    Drive drive;
                    drive.upperCaseNames = keepCase;
                    ASSERT_EQ(listedName(drive, PhysDirectoryEntry(bytes)), listedByDefinition(bytes, !keepCase))
                        << "byte " << byte << " at " << place << (keepCase ? ", case kept" : "");
                }
    }
}

}  // namespace
}  // namespace brindle
