// Every shipped format: make an image, put files of the sizes that cross record, block
// and extent edges, list them, get them back byte for byte, delete one, and check the
// image after every step.
#include <gtest/gtest.h>

#include <fstream>

#include "ops_fixture.h"

namespace brindle {
namespace {

// Runs one cycle of put, list, get and delete for each format in the shipped catalogue. The
// catalogue is read while the tests are registered, and its names become the parameters of
// RoundTrip. The cycle works on one image from start to end, so a step depends on those before it,
// and the checker must find nothing wrong after each change to the image. A last test mounts each
// format's definition without an image.
std::vector<std::string> shippedFormats() {
    ImageOperations ops;
    ops.paths.shippedDiskdefsPath = shippedDiskdefsLocation();
    auto list = ops.listFormats();
    return list.value();
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, PutListGetDelete) {
    const std::string format = GetParam();
    test::TempDir dir;
    ImageOperations ops;
    ops.paths.imageDiskdefsPath = shippedDiskdefsLocation();
    const std::vector<std::string> defs = ops.paths.inOrder();
    const std::string image = dir.file("image.dsk");
    ASSERT_EQ(ops.makeFileSystem(image, format, {}).error(), std::nullopt);
    EXPECT_EQ(test::findings(image, format, defs), std::vector<std::string>{});
    Drive geometry;
    FileNode root;
    // No image is opened: geometry is mounted for the format's figures, the label flag and the
    // extent capacity used below.
    ASSERT_TRUE(mountDrive(geometry, root, format, 0, defs).ok());
    const bool labelled = geometry.hasCpm3Labels();
    // A fresh image of a format with CP/M 3 labels already lists its label entry.
    const std::vector<std::string> empty =
        labelled ? std::vector<std::string>{"..", "[label]"} : std::vector<std::string>{".."};
    EXPECT_EQ(ops.listImageFiles(image, format, "*").value(), empty);
    // One file more than one directory entry holds.
    const std::size_t multi = std::size_t(geometry.extentCapacity()) + 1000;

    struct HostFile {
        std::string name;
        std::size_t size;
    };
    // Sizes 0 to 129 lie around one 128-byte record; 16384 is 128 full records and 16385 one byte
    // into the next; multi adds 1000 bytes to what one entry holds in this format.
    const std::vector<HostFile> files = {{"E0.BIN", 0},        {"E1.BIN", 1},       {"E127.BIN", 127},
                                         {"E128.BIN", 128},    {"E129.BIN", 129},   {"E16K.BIN", 16384},
                                         {"E16K1.BIN", 16385}, {"MULTI.BIN", multi}};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each file has a seed of its own, so contents that changed places would not compare
        // equal.
        auto data = test::patternBytes(files[i].size, std::uint32_t(i + 1));
        test::writeFileBytes(dir.file(files[i].name), data);
        ASSERT_EQ(ops.putFile(image, format, dir.file(files[i].name), files[i].name).error(), std::nullopt)
            << files[i].name;
        EXPECT_EQ(test::findings(image, format, defs), std::vector<std::string>{}) << files[i].name;
        std::string listed = "00" + files[i].name;
        // The listing gives the user area and the name in lower case: MULTI.BIN put in area 0 is
        // expected as 00multi.bin.
        for (char& c : listed) c = char(std::tolower(static_cast<unsigned char>(c)));
        expected.push_back(listed);
    }
    auto list = ops.listImageFiles(image, format, "*.*");
    ASSERT_EQ(list.error(), std::nullopt);
    EXPECT_EQ(list.value(), expected);

    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string back = dir.file("back-" + files[i].name);
        ASSERT_EQ(ops.getFile(image, format, files[i].name, back).error(), std::nullopt);
        EXPECT_EQ(test::sha256Hex(test::readFileBytes(back)),
                  test::sha256Hex(test::readFileBytes(dir.file(files[i].name))))
            << files[i].name;
    }

    ASSERT_EQ(ops.deleteFile(image, format, "E16K.BIN").error(), std::nullopt);
    EXPECT_EQ(test::findings(image, format, defs), std::vector<std::string>{});
    // Index 5 is E16K.BIN, so this depends on the order of files.
    expected.erase(expected.begin() + 5);
    EXPECT_EQ(ops.listImageFiles(image, format, "*.*").value(), expected);
    // The freed blocks are used again: the file fits once more.
    ASSERT_EQ(ops.putFile(image, format, dir.file("E16K.BIN"), "AGAIN.BIN").error(), std::nullopt);
    EXPECT_EQ(test::findings(image, format, defs), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ShippedFormats, RoundTrip, ::testing::ValuesIn(shippedFormats()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param;
                             // gtest accepts letters, digits and underscores in a parameter's
                             // name, so a-b becomes a_b. Names must stay distinct: two formats
                             // that differ just in such a character would clash.
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(ShippedDiskdefs, HasEnoughFormatsAndEachMounts) {
    auto formats = shippedFormats();
    EXPECT_GE(formats.size(), 20u);
    for (const std::string& f : formats) {
        Drive drive;
        FileNode root;
        EXPECT_TRUE(mountDrive(drive, root, f, 0, {shippedDiskdefsLocation()}).ok()) << f;
    }
}

}  // namespace
}  // namespace brindle
