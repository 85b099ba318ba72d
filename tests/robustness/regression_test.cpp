// Faults the fuzzers found, each as a named case; the input that showed it first is kept
// under fuzz/regressions/ and replayed by scripts/fuzz.sh.
#include <filesystem>

#include "robustness_support.h"

namespace brindle::test {
namespace {

// fuzz/regressions/fuzz_image_write/entry-holds-less-than-16k: with 1024-byte blocks on a
// disk of more than 256 blocks an entry holds 8 KB, but extent numbers count 16 KB, so
// writing the second 8 KB found the first entry again and overwrote its first blocks: a
// put reported success and the file read back wrong. Such a disk cannot be described by
// a CP/M directory, and mounting refuses it.
struct CapacityCase {
    const char* name;
    int secLength, sectrk, tracks, blksiz, boottrk;
    bool refused;
};

void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.name; }

class EntryCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(EntryCapacity, MountRefusesEntriesBelowOneLogicalExtent) {
    const CapacityCase& c = GetParam();
    BuilderGeometry g;
    g.secLength = c.secLength;
    g.sectrk = c.sectrk;
    g.tracks = c.tracks;
    g.blksiz = c.blksiz;
    g.boottrk = c.boottrk;
    g.maxdir = 64;
    g.linear = true;
    ImageBuilder image(g);
    auto m = mountImage(image);
    if (c.refused) {
        ASSERT_FALSE(m->status.ok());
        EXPECT_EQ(m->status.text(),
                  "invalid geometry: a directory entry must hold 16384 bytes (blocksize 1024 needs 256 blocks or fewer)");
    } else {
        EXPECT_TRUE(m->status.ok()) << m->status.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Regressions, EntryCapacity,
                         ::testing::Values(CapacityCase{"k1_320_blocks", 128, 64, 40, 1024, 0, true},
                                           CapacityCase{"k1_256_blocks", 128, 64, 32, 1024, 0, false},
                                           CapacityCase{"k1_264_blocks", 128, 64, 33, 1024, 0, true},
                                           CapacityCase{"half_k_small_disk", 128, 26, 77, 512, 2, true},
                                           CapacityCase{"k2_word_pointers", 512, 16, 80, 2048, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same fault seen from a user: the put used to succeed and the file read back as its
// second half twice. Now the new image is refused and nothing is written.
TEST(EntryCapacityRegression, PutOnSuchAFormatIsRefusedNotCorrupted) {
    TempDir dir;
    writeTextFile(dir.file("diskdefs"),
                  "diskdef wide\nseclen 128\nsectrk 64\ntracks 40\nblocksize 1024\nmaxdir 16\nboottrk 0\nend\n");
    ImageOperations ops = operationsWith(dir.file("diskdefs"));
    const std::string refused =
        "invalid geometry: a directory entry must hold 16384 bytes (blocksize 1024 needs 256 blocks or fewer)";
    EXPECT_EQ(ops.makeFileSystem(dir.file("wide.dsk"), "wide", {}), refused);
    EXPECT_FALSE(std::filesystem::exists(dir.file("wide.dsk")));
    writeFileBytes(dir.file("wide.dsk"), std::vector<std::uint8_t>(512, 0xE5));
    writeFileBytes(dir.file("host"), patternBytes(9600, 3));
    EXPECT_EQ(ops.putFile(dir.file("wide.dsk"), "wide", dir.file("host"), "a.com"), refused);
    EXPECT_EQ(readFileBytes(dir.file("wide.dsk")), std::vector<std::uint8_t>(512, 0xE5));
}

}  // namespace
}  // namespace brindle::test
