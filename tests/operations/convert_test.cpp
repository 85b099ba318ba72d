// New containers and conversions through the operations: every shipped definition made
// as an empty file system in every container Brindle writes that can hold it, and images
// copied from one container to another with their files checked.
#include <gtest/gtest.h>

#include <filesystem>

#include "brindle/defs/diskdefs.h"
#include "container_fixtures.h"
#include "operations/convert.h"
#include "operations/image_lock.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::TempDir;

ImageOperations shippedOps(const std::string& container) {
    ImageOperations ops;
    ops.paths.imageDiskdefsPath.clear();
    ops.paths.startDiskdefsPath.clear();
    if (!container.empty()) ops.useOpener(std::make_shared<const ImageOpener>(container));
    return ops;
}

// Whether a container of the type can hold the definition's discs, as Brindle lays them
// out: one side up to 85 tracks, two alternating sides above; both sides of a cylinder,
// half the sectors on each, for a track that is a whole cylinder.
bool holds(const std::string& driver, const DiskGeometry& g) {
    if (g.offset != 0 || g.sector137 || g.secLength < 128 || g.secLength > 8192) return false;
    const bool cylinder = g.sideOrder == SideOrder::Cylinder;
    const int perTrack = cylinder ? g.sectrk / 2 : g.sectrk;
    // A sector ID is one byte: a track of more sectors than IDs has no container form.
    if (perTrack + g.secbase > 256) return false;
    int heads = cylinder || (g.tracks > 85 && g.tracks % 2 == 0) ? 2 : 1;
    int cylinders = cylinder ? g.tracks : g.tracks / heads;
    // Sides one after the other are written by LibDsk for up to 255 cylinders.
    if ((g.sideOrder == SideOrder::OutOut || g.sideOrder == SideOrder::OutBack) && cylinders > 255) return false;
    if (driver == "dsk" || driver == "edsk")
        return cylinders * heads <= 204 && perTrack <= 29 && perTrack * g.secLength <= 0xFF00 - 0x100;
    if (driver == "imd") return cylinders <= 255 && perTrack <= 255;
    if (driver == "ydsk") return perTrack < 128;
    return true;
}

class NewContainers : public ::testing::TestWithParam<std::string> {};

TEST_P(NewContainers, EveryShippedFormatThatFitsReadsBackEmptyAndWhole) {
    ImageOperations plain = shippedOps("");
    auto formats = plain.listFormats();
    ASSERT_TRUE(formats.ok()) << formats.text();
    TempDir dir;
    std::vector<std::uint8_t> content(3000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t(i * 7);
    test::writeBytes(dir.file("host.bin"), content);
    int made = 0;
    {
        const std::string& driver = GetParam();
        ImageOperations ops = shippedOps(driver);
        for (const std::string& format : *formats) {
            auto g = readDiskDefinition(ops.paths.inOrder(), format);
            ASSERT_TRUE(g.ok()) << format;
            if (!holds(driver, *g)) continue;
            std::string image = dir.file(format + "." + driver);
            SCOPED_TRACE(format + " in " + driver);
            Status madeFs = ops.makeFileSystem(image, format, {});
            ASSERT_TRUE(madeFs.ok()) << madeFs.text() << " " << madeFs.cause();
            auto names = ops.listImageFiles(image, format, "*.*");
            ASSERT_TRUE(names.ok()) << names.text();
            EXPECT_TRUE(names->empty());
            ASSERT_TRUE(ops.putFile(image, format, dir.file("host.bin"), "DATA.BIN").ok());
            ASSERT_TRUE(ops.getFile(image, format, "DATA.BIN", dir.file("back.bin")).ok());
            EXPECT_EQ(test::readBytes(dir.file("back.bin")), content);
            if (driver != "raw" && driver != "rawoo" && driver != "rawob" && driver != "logical" && driver != "ydsk") {
                // A container that records its headers opens without -T.
                auto detected = plain.listImageFiles(image, format, "*.*");
                ASSERT_TRUE(detected.ok()) << detected.text();
                EXPECT_EQ(*detected, std::vector<std::string>{"00data.bin"});
            }
            std::filesystem::remove(image);
            ++made;
        }
    }
    EXPECT_GT(made, 40);
}

// Every driver Brindle writes.
INSTANTIATE_TEST_SUITE_P(Drivers, NewContainers,
                         ::testing::Values("dsk", "edsk", "imd", "ydsk", "ldbs", "raw", "rawoo", "rawob", "logical"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(NewContainer, ADriverBrindleDoesNotWriteMakesNoFile) {
    TempDir dir;
    ImageOperations ops = shippedOps("tele");
    Status s = ops.makeFileSystem(dir.file("new.td0"), "cpcsys", {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "can not make new file system");
    EXPECT_EQ(s.cause(), "Brindle does not write tele containers");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------
// Convert

struct ConvertFolder {
    TempDir dir;
    ImageOperations ops = shippedOps("");
    std::vector<std::uint8_t> content = std::vector<std::uint8_t>(20000);

    ConvertFolder() {
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t(i * 13 + 5);
        test::writeBytes(dir.file("host.bin"), content);
    }
};

TEST(Convert, EveryHopKeepsTheListingAndTheBytes) {
    ConvertFolder f;
    ImageOperations edsk = shippedOps("edsk");
    ASSERT_TRUE(edsk.makeFileSystem(f.dir.file("a.dsk"), "cpcsys", {}).ok());
    ASSERT_TRUE(f.ops.putFile(f.dir.file("a.dsk"), "cpcsys", f.dir.file("host.bin"), "DATA.BIN").ok());
    std::string from = f.dir.file("a.dsk");
    for (const char* type : {"imd", "raw", "ldbs", "dsk"}) {
        std::string to = f.dir.file(std::string("b.") + type);
        Status s = convertImage(f.ops, from, "cpcsys", to, type);
        ASSERT_TRUE(s.ok()) << type << ": " << s.text();
        ImageOperations out = std::string(type) == "raw" ? f.ops : shippedOps(type);
        ASSERT_TRUE(out.getFile(to, "cpcsys", "DATA.BIN", f.dir.file("back.bin")).ok()) << type;
        EXPECT_EQ(test::readBytes(f.dir.file("back.bin")), f.content) << type;
        from = to;
    }
}

TEST(Convert, FailuresLeaveNoOutput) {
    ConvertFolder f;
    ImageOperations edsk = shippedOps("edsk");
    ASSERT_TRUE(edsk.makeFileSystem(f.dir.file("a.dsk"), "cpcsys", {}).ok());
    test::writeBytes(f.dir.file("taken.imd"), {1, 2, 3});
    struct Case {
        std::string out, type, format, text;
    } cases[] = {
        {"x.td0", "tele", "cpcsys", "Brindle does not write tele containers"},
        {"x.imd", "nosuch", "cpcsys", "unknown container type \"nosuch\" (brindle containers lists the types)"},
        {"x.imd", "imd", "pcw720",
         "the definition gives 160 tracks of 9 x 512-byte sectors, the edsk container holds 40 tracks of 9 x "
         "512-byte sectors"},
        {"taken.imd", "imd", "cpcsys", f.dir.file("taken.imd") + ": file already exists"},
    };
    for (const Case& c : cases) {
        Status s = convertImage(f.ops, f.dir.file("a.dsk"), c.format, f.dir.file(c.out), c.type);
        ASSERT_FALSE(s.ok()) << c.type;
        EXPECT_EQ(s.text(), c.text);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.dsk", "host.bin", "taken.imd"}));
}

// IN is read under a shared lock: while another program holds it for a change, the
// conversion waits its short while and gives up, leaving no OUT.
TEST(Convert, AnImageHeldForAChangeIsNotConverted) {
    ConvertFolder f;
    ImageOperations edsk = shippedOps("edsk");
    const std::string in = f.dir.file("a.dsk");
    ASSERT_TRUE(edsk.makeFileSystem(in, "cpcsys", {}).ok());
    auto held = ImageLock::acquire(in, LockKind::Exclusive, false);
    ASSERT_TRUE(held.ok()) << held.text();
    Status s = convertImage(f.ops, in, "cpcsys", f.dir.file("b.imd"), "imd");
    EXPECT_EQ(s.error(), in + " is in use by another program");
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("b.imd")));
}

}  // namespace
}  // namespace brindle
