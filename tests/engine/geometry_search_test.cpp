// The search's reading of disk parameter blocks and skew tables, and each found in the boot
// tracks taken as the strong candidate it is: a directory size, a sector order no other
// candidate has.
#include <gtest/gtest.h>

#include "brindle/integrity/search.h"
#include "drive_fixture.h"

namespace brindle {
namespace {

// SPT, BSH, BLM, EXM, DSM, DRM, AL0, AL1, CKS, OFF as they lie in memory.
std::vector<std::uint8_t> parameterBlock(int spt, int bsh, int blm, int exm, int dsm, int drm, int al0, int al1,
                                         int off) {
    // Gives the 15 bytes of a block, 16-bit values with the low byte first. DSM and DRM are
    // highest numbers and not counts: 354 becomes 0x62, 0x01 and means 355 blocks. The checksum
    // size is fixed at 16, as no case varies it.
    return {std::uint8_t(spt),
            std::uint8_t(spt >> 8),
            std::uint8_t(bsh),
            std::uint8_t(blm),
            std::uint8_t(exm),
            std::uint8_t(dsm),
            std::uint8_t(dsm >> 8),
            std::uint8_t(drm),
            std::uint8_t(drm >> 8),
            std::uint8_t(al0),
            std::uint8_t(al1),
            16,
            0,
            std::uint8_t(off),
            std::uint8_t(off >> 8)};
}

TEST(ParameterBlocks, OnlyConsistentBlocksAreTaken) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        int found;
    };
    // The first row shows the rules: shift 3 gives 128 << 3 = 1024-byte blocks and mask 7, and 64
    // entries of 32 bytes fill two blocks, the two top bits of 0xC0. Rejected rows mostly change
    // one value: 128 entries would need four blocks, 0xA0 is binary 10100000 with a gap, and
    // extent mask 2 is binary 10, not a run of ones from the bottom.
    const Case cases[] = {
        {"8-inch single density", parameterBlock(26, 3, 7, 0, 242, 63, 0xC0, 0, 2), 1},
        {"2K blocks, 2-byte pointers", parameterBlock(36, 4, 15, 0, 354, 255, 0xF0, 0, 1), 1},
        {"a mask that is not the shift's", parameterBlock(26, 3, 15, 0, 242, 63, 0xC0, 0, 2), 0},
        {"an extent mask larger than the block size gives", parameterBlock(26, 3, 7, 1, 242, 63, 0xC0, 0, 2), 0},
        {"a smaller extent mask, as BIOSes of 2K blocks had", parameterBlock(26, 4, 15, 0, 120, 63, 0x80, 0, 2), 1},
        {"an extent mask that is no mask", parameterBlock(52, 5, 31, 2, 120, 127, 0x80, 0, 2), 0},
        {"directory bits with a gap", parameterBlock(26, 3, 7, 0, 242, 63, 0xA0, 0, 2), 0},
        {"more entries than the directory blocks hold", parameterBlock(26, 3, 7, 0, 242, 127, 0xC0, 0, 2), 0},
        {"boot tracks beyond any disk", parameterBlock(26, 3, 7, 0, 242, 63, 0xC0, 0, 300), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> bytes(40, 0xE5);
        // The block starts at the odd offset 11 with filler on both sides, so the search cannot
        // rely on alignment or on a block standing at the start.
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + 11);
        EXPECT_EQ(int(findParameterBlocks(bytes).size()), c.found);
    }
    const std::vector<ParameterBlock> found = findParameterBlocks(parameterBlock(36, 4, 15, 0, 354, 255, 0xF0, 0, 1));
    ASSERT_EQ(found.size(), 1u);
    const ParameterBlock& b = found.front();
    // Here the input is the block alone, so it must be found with no byte to spare. 128 << 4 gives
    // 2048, DSM and DRM each gain one, and the four bits of 0xF0 are the directory blocks: 256 *
    // 32 = 4 * 2048.
    EXPECT_EQ(std::vector<int>(
                  {b.recordsPerTrack, b.blockSize(), b.blocks, b.entries, b.directoryBlocks, b.bootTracks}),
              std::vector<int>({36, 2048, 355, 256, 4, 1}));
}

TEST(ParameterBlocks, ABlockInTheBootTracksGivesTheDirectorySize) {
    test::BuilderGeometry g;
    g.maxdir = 96;  // 3 blocks: no power of two the search would try of itself
    g.linear = true;
    test::ImageBuilder image(g);
    std::string text;
    for (int line = 0; line < 90; ++line) text += "line " + std::to_string(line) + " of the notes\r\n";
    text += '\x1a';
    image.addFile(0, "NOTES", "TXT", std::vector<std::uint8_t>(text.begin(), text.end()));
    std::vector<std::uint8_t> bios(128, 0);
    // DRM 95 and the three bits of 0xE0 agree with the 96 entries above: 96 * 32 = 3072 bytes,
    // three blocks of 1024.
    const std::vector<std::uint8_t> dpb = parameterBlock(26, 3, 7, 0, 242, 95, 0xE0, 0, 2);
    std::copy(dpb.begin(), dpb.end(), bios.begin() + 40);
    // Track 1 is the second of the two boot tracks, outside the directory and the files, so the
    // planted block disturbs neither.
    image.setSector(1, 9, bios);
    test::TempDir dir;
    const std::string path = dir.file("dpb.img");
    image.writeTo(path);
    auto device = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_TRUE(device.ok()) << device.text();
    auto found = searchGeometries(*device, std::int64_t(image.bytes().size()), {});
    ASSERT_TRUE(found.ok()) << found.text();
    ASSERT_FALSE(found->proposals.empty());
    const SearchProposal& top = found->proposals.front();
    EXPECT_EQ(top.geometry.maxdir, 96);
    EXPECT_TRUE(top.parameterBlock);
    // The whole text is compared, so a change of wording or order in the reasons breaks this test.
    // The last reason also bears on the directory size: the file starts at block 3, which directly
    // follows the directory only if that takes up three blocks.
    EXPECT_EQ(top.reasons(),
              "1 file; a disk parameter block in the boot tracks gives it; 1 of 1 text files read as text; 1 of 1 "
              "entries hold the blocks their records need; the first file starts right after the directory");
}

TEST(SkewTables, PermutationsOfTheSectorNumbersAreFound) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::vector<std::vector<int>> found;
    };
    // Tables are looked for at any offset and returned numbered from 0, so 1, 4, 2, 5, 3, 6 and 0,
    // 3, 1, 4, 2, 5 give the same result. The identity is a valid permutation but yields nothing,
    // as it is no different from having no skew.
    const Case cases[] = {
        {"numbered from 1", {9, 9, 1, 4, 2, 5, 3, 6, 9}, {{0, 3, 1, 4, 2, 5}}},
        {"numbered from 0", {0, 3, 1, 4, 2, 5, 7}, {{0, 3, 1, 4, 2, 5}}},
        {"the identity says nothing", {1, 2, 3, 4, 5, 6}, {}},
        {"a number twice", {1, 3, 3, 4, 2, 5, 8}, {}},
        {"too few bytes", {1, 3, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(findSkewTables(c.bytes, 6), c.found);
    }
}

// A sector order no skew gives (neighbours swapped), known only from the table the BIOS
// carries in the boot tracks.
TEST(SkewTables, ATableInTheBootTracksGivesTheSectorOrder) {
    test::BuilderGeometry g;
    g.linear = true;
    // i ^ 1 swaps each pair of neighbours: 1, 0, 3, 2 and so on up to 25, 24.
    for (int i = 0; i < 26; ++i) g.skewtab.push_back(i ^ 1);
    test::ImageBuilder image(g);
    std::string text;
    // 300 lines make 6791 bytes, more than two tracks of 26 * 128 = 3328 bytes, so a wrong sector
    // order would break up the text in many places.
    for (int line = 0; line < 300; ++line) text += "line " + std::to_string(line) + " of the notes\r\n";
    text += '\x1a';
    image.addFile(0, "NOTES", "TXT", std::vector<std::uint8_t>(text.begin(), text.end()));
    image.addFile(0, "MORE", "TXT", std::vector<std::uint8_t>(text.begin() + 100, text.end()));
    std::vector<std::uint8_t> bios(128, 0xC9);
    // The table is stored numbered from 1, so it begins 2, 1, 4, 3, while the geometry counts from
    // 0. The filler around it, 0xC9, is above 26 and cannot be taken for a sector number, which
    // leaves just one place where the table fits.
    for (int i = 0; i < 26; ++i) bios[std::size_t(30 + i)] = std::uint8_t((i ^ 1) + 1);
    image.setSector(0, 7, bios);
    test::TempDir dir;
    const std::string path = dir.file("table.img");
    image.writeTo(path);
    auto device = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_TRUE(device.ok()) << device.text();
    auto found = searchGeometries(*device, std::int64_t(image.bytes().size()), {});
    ASSERT_TRUE(found.ok()) << found.text();
    ASSERT_FALSE(found->proposals.empty());
    const SearchProposal& top = found->proposals.front();
    // The table must come back exactly as the builder used it, numbered from 0 again, although the
    // boot tracks hold it numbered from 1.
    EXPECT_EQ(top.geometry.skewtab, std::optional<std::vector<int>>(g.skewtab));
    EXPECT_EQ(top.reasons(),
              "2 files; a skew table in the boot tracks gives its sector order; 2 of 2 text files read as text; 2 of "
              "2 entries hold the blocks their records need; the first file starts right after the directory");
}

}  // namespace
}  // namespace brindle
