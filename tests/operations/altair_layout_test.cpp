// The MITS Altair 8-inch disk as its BIOS lays it out (77 tracks of 32 sectors of 137
// bytes, the 128 data bytes at byte 3 of each; two system tracks; the BIOS's translation
// table 1,9,17,25,...; 2K blocks, 64 entries, EXM 0): an image built byte by byte from that
// description reads under altairz, and what altairz writes lands where the BIOS reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image_builder.h"
#include "operations/operations.h"

namespace brindle {
namespace {

constexpr int kTracks = 77, kSectors = 32, kSlot = 137, kBootTracks = 2, kRecordsPerBlock = 16;

// The Lifeboat and Burcon CP/M 2.2 BIOSes' table: logical sector i is physical sector
// kXlate[i] - 1.
constexpr int kXlate[kSectors] = {1, 9,  17, 25, 3, 11, 19, 27, 5, 13, 21, 29, 7, 15, 23, 31,
                                  2, 10, 18, 26, 4, 12, 20, 28, 6, 14, 22, 30, 8, 16, 24, 32};

// Where the data of a 128-byte record of the data area lies in the image file.
std::size_t recordPosition(int record) {
    const int track = kBootTracks + record / kSectors;
    const int physical = kXlate[record % kSectors] - 1;
    return std::size_t(track * kSectors + physical) * kSlot + 3;
}

ImageOperations shippedOperations() {
    ImageOperations ops;
    ops.paths.imageDiskdefsPath = shippedDiskdefsLocation();
    ops.paths.startDiskdefsPath.clear();
    ops.paths.shippedDiskdefsPath.clear();
    return ops;
}

// A 20K file: two entries of one 16K extent each, as a BIOS with EXM 0 writes them.
const std::vector<std::uint8_t> kData = test::patternBytes(20480, 25);

TEST(AltairLayout, AnImageBuiltFromTheBiosDescriptionReadsUnderAltairz) {
    std::vector<std::uint8_t> image(std::size_t(kTracks * kSectors * kSlot), 0xE5);
    // The directory is block 0: records 0..15; two entries for BIG.DAT.
    auto entry = [&](int index, int extent, int records, int firstBlock, int blocks) {
        std::uint8_t e[32] = {0, 'B', 'I', 'G', ' ', ' ', ' ', ' ', ' ', 'D', 'A', 'T'};
        e[12] = std::uint8_t(extent);
        e[15] = std::uint8_t(records);
        for (int b = 0; b < blocks; ++b) e[16 + b] = std::uint8_t(firstBlock + b);
        const int record = index * 32 / 128;
        std::copy(e, e + 32, image.begin() + std::ptrdiff_t(recordPosition(record) + std::size_t(index * 32 % 128)));
    };
    entry(0, 0, 128, 1, 8);
    entry(1, 1, 32, 9, 2);
    for (int r = 0; r < 160; ++r)
        std::copy(kData.begin() + r * 128, kData.begin() + (r + 1) * 128,
                  image.begin() + std::ptrdiff_t(recordPosition(kRecordsPerBlock + r)));
    test::TempDir dir;
    test::writeFileBytes(dir.file("mits.dsk"), image);

    ImageOperations ops = shippedOperations();
    EXPECT_EQ(ops.listImageFiles(dir.file("mits.dsk"), "altairz", "*.*").value(),
              std::vector<std::string>{"00big.dat"});
    ASSERT_EQ(ops.getFile(dir.file("mits.dsk"), "altairz", "big.dat", dir.file("back")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(dir.file("back")), kData);
}

TEST(AltairLayout, AltairzMakesTheWholeDiskAndWritesWhereTheBiosReads) {
    test::TempDir dir;
    ImageOperations ops = shippedOperations();
    ASSERT_EQ(ops.makeFileSystem(dir.file("new.dsk"), "altairz", {}).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(dir.file("new.dsk")).size(), std::size_t(kTracks * kSectors * kSlot));
    test::writeFileBytes(dir.file("big.dat"), kData);
    ASSERT_EQ(ops.putFile(dir.file("new.dsk"), "altairz", dir.file("big.dat"), "big.dat").error(), std::nullopt);

    const std::vector<std::uint8_t> image = test::readFileBytes(dir.file("new.dsk"));
    // Two entries of 16K extents, the second with the last 32 records.
    const std::uint8_t* first = image.data() + recordPosition(0);
    const std::uint8_t* second = first + 32;
    EXPECT_EQ(std::string(first + 1, first + 12), "BIG     DAT");
    EXPECT_EQ(int(first[12]), 0);
    EXPECT_EQ(int(first[15]), 128);
    EXPECT_EQ(int(second[12]), 1);
    EXPECT_EQ(int(second[15]), 32);
    // Each record of the file where the BIOS looks for it through its blocks.
    for (int r = 0; r < 160; ++r) {
        const std::uint8_t* entry = r < 128 ? first : second;
        const int block = entry[16 + (r % 128) / kRecordsPerBlock];
        const std::size_t at = recordPosition(block * kRecordsPerBlock + r % kRecordsPerBlock);
        ASSERT_TRUE(
            std::equal(kData.begin() + r * 128, kData.begin() + (r + 1) * 128, image.begin() + std::ptrdiff_t(at)))
            << "record " << r;
    }
}

}  // namespace
}  // namespace brindle
