// Faults the fuzzers found, each as a named case; the input that showed it first is kept
// under fuzz/regressions/ and replayed by scripts/fuzz.sh.
#include <ctime>
#include <filesystem>

#include "brindle/integrity/search.h"
#include "robustness_support.h"

namespace brindle::test {
namespace {

// fuzz/regressions/fuzz_image_write/entry-holds-less-than-16k: with 1024-byte blocks on a
// disk of more than 256 blocks an entry holds 8 KB, but extent numbers count 16 KB, so
// writing the second 8 KB found the first entry again and overwrote its first blocks: a
// put reported success and the file read back wrong. Such a directory cannot describe
// the second half of a logical extent, so writing stops there and reading sees a hole.
const char* const kWide = "diskdef wide\nseclen 128\nsectrk 64\ntracks 40\nblocksize 1024\nmaxdir 16\nboottrk 0\nend\n";

struct WideCase {
    const char* name;
    std::size_t length;
    std::optional<std::string> put;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class EntryBelowLogicalExtent : public ::testing::TestWithParam<WideCase> {};

TEST_P(EntryBelowLogicalExtent, PutEitherRoundTripsOrFailsWithoutChange) {
    const WideCase& c = GetParam();
    TempDir dir;
    writeTextFile(dir.file("diskdefs"), kWide);
    ImageOperations ops = operationsWith(dir.file("diskdefs"));
    ASSERT_EQ(ops.makeFileSystem(dir.file("wide.dsk"), "wide", {}).error(), std::nullopt);
    writeFileBytes(dir.file("host"), patternBytes(c.length, 3));
    CapturedDiagnostics diagnostics;
    EXPECT_EQ(ops.putFile(dir.file("wide.dsk"), "wide", dir.file("host"), "a.com").error(), c.put);
    if (c.put) {
        EXPECT_EQ(diagnostics.lines,
                  std::vector<std::string>{"unixToCpm: can not write a.com: file too large: this "
                                           "format's directory entries hold less than 16384 bytes\n"});
        // The copy is dropped: only blocks that were free took data.
        EXPECT_EQ(ops.listImageFiles(dir.file("wide.dsk"), "wide", "*").value(), std::vector<std::string>{".."});
        EXPECT_EQ(imageFindings(dir.file("wide.dsk"), "wide", dir.file("diskdefs")), std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(ops.getFile(dir.file("wide.dsk"), "wide", "a.com", dir.file("back")).error(), std::nullopt);
    EXPECT_EQ(readFileBytes(dir.file("back")), patternBytes(c.length, 3));
    EXPECT_EQ(imageFindings(dir.file("wide.dsk"), "wide", dir.file("diskdefs")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Regressions, EntryBelowLogicalExtent,
                         ::testing::Values(WideCase{"fills_one_entry", 8192, std::nullopt},
                                           WideCase{"one_byte_more", 8193, "can not write CP/M file"},
                                           WideCase{"the_fuzzer_s_9600_bytes", 9600, "can not write CP/M file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An entry of another system that claims 128 records of such a format: the second 8 KB of
// its logical extent have no pointer and read as zeros, not as the first 8 KB again.
TEST(EntryBelowLogicalExtentRegression, ReadingPastTheEntrySeesAHole) {
    BuilderGeometry g;
    g.secLength = 128;
    g.sectrk = 64;
    g.tracks = 40;
    g.blksiz = 1024;
    g.maxdir = 16;
    g.boottrk = 0;
    ImageBuilder image(g);
    Entry e;
    e.name = "FULL";
    e.recordCount = 128;
    for (int b = 0; b < 8; ++b) e.blocks.push_back(10 + b);
    image.setEntry(0, e);
    std::vector<std::uint8_t> first = patternBytes(8192, 4);
    for (int b = 0; b < 8; ++b)
        image.setBlock(10 + b, std::vector<std::uint8_t>(first.begin() + b * 1024, first.begin() + (b + 1) * 1024));
    auto m = mountImage(image);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    FileNode node;
    ASSERT_TRUE(lookupName(m->root, "00full", node).ok());
    ASSERT_EQ(node.size, 16384);
    OpenFile file;
    ASSERT_TRUE(openFile(node, file, OpenMode::Read).ok());
    std::vector<std::uint8_t> data(16384);
    ASSERT_EQ(*readFile(file, data.data(), 16384), 16384);
    std::vector<std::uint8_t> expected = first;
    expected.resize(16384, 0);
    EXPECT_EQ(data, expected);
}

}  // namespace
}  // namespace brindle::test

namespace brindle::test {
namespace {

// fuzz/regressions/fuzz_diskdefs/skewtab-names-a-sector-twice: a skewtab that names one
// physical sector for two logical ones was accepted, so two places of the disk were one:
// a new CP/M 3 image showed its label again at entry 4, and a file's data would overwrite
// the directory or another file. Mounting now refuses such a table.
TEST(SkewtabRegression, ATableNamingASectorTwiceIsRefused) {
    TempDir dir;
    writeTextFile(dir.file("diskdefs"),
                  "diskdef dup\nseclen 128\ntracks 40\nsectrk 4\nblocksize 1024\nmaxdir 64\nskewtab 0,0,2,3\n"
                  "boottrk 0\nos 3\nend\n"
                  "diskdef perm\nseclen 128\ntracks 40\nsectrk 4\nblocksize 1024\nmaxdir 64\nskewtab 3,0,2,1\n"
                  "boottrk 0\nos 3\nend\n");
    ImageOperations ops = operationsWith(dir.file("diskdefs"));
    EXPECT_EQ(ops.makeFileSystem(dir.file("dup.dsk"), "dup", {}).error(),
              "invalid geometry: skewtab names a sector twice");
    EXPECT_FALSE(std::filesystem::exists(dir.file("dup.dsk")));
    ASSERT_EQ(ops.makeFileSystem(dir.file("perm.dsk"), "perm", {}).error(), std::nullopt);
    EXPECT_EQ(imageFindings(dir.file("perm.dsk"), "perm", dir.file("diskdefs")), std::vector<std::string>{});
}

}  // namespace
}  // namespace brindle::test

namespace brindle::test {
namespace {

// Found measuring the memory bound on the largest geometry: a put of 50 MB reported
// success, but extent numbers have 11 bits, so logical extent 2048 was stored as 0 and the
// file read back as its first 32 MB with later data over them. Writing now stops there.
TEST(FileSizeRegression, PutPast32MegabytesFailsAndLeavesTheListing) {
    TempDir dir;
    writeTextFile(dir.file("diskdefs"),
                  "diskdef big\nseclen 512\nsectrk 256\ntracks 512\nblocksize 16384\nmaxdir 256\nboottrk 0\n"
                  "trackorder linear\nend\n");
    ImageOperations ops = operationsWith(dir.file("diskdefs"));
    ops.writeShortImage = true;  // a --dir-only image is shorter than its format
    ASSERT_EQ(ops.makeFileSystem(dir.file("big.dsk"), "big", {}, MkfsOptions{.wholeCapacity = false}).error(),
              std::nullopt);
    std::vector<std::uint8_t> host = patternBytes((32u << 20) + 1, 21);
    writeFileBytes(dir.file("host"), host);
    CapturedDiagnostics diagnostics;
    EXPECT_EQ(ops.putFile(dir.file("big.dsk"), "big", dir.file("host"), "big.dat").error(), "can not write CP/M file");
    EXPECT_EQ(diagnostics.lines,
              std::vector<std::string>{"unixToCpm: can not write big.dat: file too large: CP/M files end at 32 MB\n"});
    EXPECT_EQ(ops.listImageFiles(dir.file("big.dsk"), "big", "*").value(), std::vector<std::string>{".."});
    host.pop_back();
    writeFileBytes(dir.file("host"), host);
    ASSERT_EQ(ops.putFile(dir.file("big.dsk"), "big", dir.file("host"), "big.dat").error(), std::nullopt);
    ASSERT_EQ(ops.getFile(dir.file("big.dsk"), "big", "big.dat", dir.file("back")).error(), std::nullopt);
    EXPECT_EQ(readFileBytes(dir.file("back")), host);
    EXPECT_EQ(imageFindings(dir.file("big.dsk"), "big", dir.file("diskdefs")), std::vector<std::string>{});
}

// fuzz/regressions/fuzz_libdsk_door/yaze-search-lays-out-sixty-thousand-tracks: a damaged
// YAZE file whose geometry LibDsk takes for tens of thousands of tracks. The search weighs
// thousands of layouts on it, and the LibDsk backend set up a list of every track's sector
// IDs afresh for each one, and asked LibDsk again for every sector each layout read: 1.9 s
// of processor time in an optimised build for an 11 KB file, a hang of over 10 s under
// AddressSanitizer. The IDs are now kept for the tracks asked only, and a session that
// only reads asks LibDsk once for each sector.
TEST(YazeSearchRegression, TheSearchOfADamagedFileEndsSoon) {
    const std::string input =
        std::string(BRINDLE_REGRESSIONS) + "/fuzz_libdsk_door/yaze-search-lays-out-sixty-thousand-tracks";
    auto device = openImageFile(input, AccessMode::ReadOnly);
    ASSERT_TRUE(device.ok()) << device.text();
    std::clock_t start = std::clock();
    auto found = searchGeometries(*device, std::int64_t(std::filesystem::file_size(input)), {});
    double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_FALSE(found.ok() && !found->proposals.empty());
    // About 0.2-0.4 s of processor time now in an optimised build (1.9 s before), about
    // 7 s unoptimised under AddressSanitizer: the optimised bound is the one that tells.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
    EXPECT_LT(seconds, 20.0) << seconds;
#else
    EXPECT_LT(seconds, 1.0) << seconds;
#endif
}

}  // namespace
}  // namespace brindle::test
