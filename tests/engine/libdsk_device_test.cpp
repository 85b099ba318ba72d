// The container backend against containers made by LibDsk itself (and TeleDisk and plain
// DSK files written byte by byte): which sector of which track it reads and writes, the
// geometry checks, and that a write never loses the image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "brindle/storage/device.h"
#include "container_fixtures.h"
#include "image_builder.h"
#include "storage/libdsk_device.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::ContainerLayout;
using test::ImageBuilder;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The block size is kept at 1024 bytes or one sector, whichever is larger: 512-byte sectors give
// 1024, 2048-byte sectors would give 2048. `linear` has to agree with the `TrackOrder::Linear`
// that `layoutOf` sets, or the builder and the device would place tracks differently.
BuilderGeometry geometry(int secLength, int sectrk, int tracks, int boottrk) {
    BuilderGeometry g;
    g.secLength = secLength;
    g.sectrk = sectrk;
    g.tracks = tracks;
    g.boottrk = boottrk;
    g.blksiz = 1024 * (secLength > 1024 ? secLength / 1024 : 1);
    g.linear = true;
    return g;
}

// Turns the builder's geometry into the layout handed to `setLayout`, so the image and the device
// are described from one source. Fields not copied here, such as `offset`, `sector137` and
// `secbase`, keep their defaults until a test sets them.
DeviceLayout layoutOf(const BuilderGeometry& g) {
    DeviceLayout l;
    l.secLength = g.secLength;
    l.sectrk = g.sectrk;
    l.tracks = g.tracks;
    l.trackOrder = TrackOrder::Linear;
    l.reservedTracks = g.boottrk;
    return l;
}

// Every sector holds its own track and position, so a sector read from the wrong place shows.
ImageBuilder numberedImage(const BuilderGeometry& g) {
    ImageBuilder image(g);
    for (int t = 0; t < g.tracks; ++t)
        for (int s = 0; s < g.sectrk; ++s) {
            Bytes data(std::size_t(g.secLength));
            // The sum wraps at 256. Track 5, sector 3 starts at 5 * 31 + 3 * 7 = 176, the sector
            // after it at 183 and the same sector of track 6 at 207, so a read that is one sector
            // or one track off shows in the first byte.
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(t * 31 + s * 7 + int(i));
            image.setSector(t, s, data);
        }
    return image;
}

// Sorted because a directory iterator gives names in no fixed order. Tests compare the result with
// a list of one name, which also catches temporary copies and journals left beside the image.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using Device = std::unique_ptr<SectorDevice>;

// Opens and lays out in one step for tests that expect both to work. A failure is recorded here
// and comes back as null, so the caller has to assert on the pointer before using it. `io` lets a
// test put failing system calls under the device.
Device openLaidOut(const std::string& path, AccessMode mode, const DeviceLayout& layout, DeviceIo& io = hostIo()) {
    auto opened = openImageFile(path, mode, io);
    // EXPECT rather than ASSERT: the fatal form returns void and cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(opened.ok()) << opened.text();
    if (!opened) return nullptr;
    Status laid = (*opened)->setLayout(layout);
    EXPECT_TRUE(laid.ok()) << laid.text();
    return laid ? std::move(*opened) : nullptr;
}

// ---------------------------------------------------------------------------
// Reading: the right sector of the right track

struct ReadCase {
    std::string name;
    // Used three ways: the LibDsk type the container is written as, the name detection has to
    // report, and the driver forced in the second pass.
    std::string driver;
    // `tracks` counts each side on its own, so a two-sided disc of 40 cylinders has 80 here.
    BuilderGeometry geometry;
    ContainerLayout layout;
    // Written byte by byte: LibDsk reads these containers but does not write them.
    enum class HandMade { No, TeleDisk, CopyQm } handMade = HandMade::No;
};

// GoogleTest prints the parameter of a failing case through this; without it the report would show
// raw object bytes.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

class ContainerReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ContainerReadTest, EveryTrackOfTheFileSystemReadsAsWritten) {
    const ReadCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("disc");
    ImageBuilder image = numberedImage(c.geometry);
    if (c.handMade == ReadCase::HandMade::TeleDisk) test::writeBytes(path, test::teleDiskFile(image, c.layout));
    else if (c.handMade == ReadCase::HandMade::CopyQm) test::writeBytes(path, test::copyQmFile(image, c.layout));
    else test::writeContainer(path, c.driver, image, c.layout);

    // Checked before opening, so a wrong guess about the type is reported as such and not as a
    // read failure later on.
    EXPECT_EQ(*detectContainer(path), c.driver);
    // Found by its contents (DSK files through our own reader), and forced through LibDsk.
    for (const char* forced : {static_cast<const char*>(nullptr), c.driver.c_str()}) {
        // A null driver leaves the choice to detection; the second pass names the driver. Each
        // pass opens the file afresh and closes it at the end, so no state of the first reader can
        // help the second.
        auto opened = openImageFile(path, AccessMode::ReadOnly, hostIo(), forced);
        ASSERT_TRUE(opened.ok()) << opened.text();
        Device device = std::move(*opened);
        Status laid = device->setLayout(layoutOf(c.geometry));
        ASSERT_TRUE(laid.ok()) << laid.text();
        // One whole track, for example 9 * 512 = 4608 bytes. The loop below compares it in slices
        // of `secLength`, sector `s` starting at `s * secLength`.
        Bytes track(std::size_t(c.geometry.sectrk * c.geometry.secLength));
        for (int t = 0; t < c.geometry.tracks; ++t) {
            // `secLength(t)` is 0 for a track with the geometry's own sector size. Any other value
            // means the container holds sectors of a different size there, which cannot match the
            // numbered image.
            if (c.layout.secLength(t) != 0) continue;  // a reserved track of its own layout
            ASSERT_TRUE(device->readSectors(t, 0, c.geometry.sectrk, track).ok()) << "track " << t;
            for (int s = 0; s < c.geometry.sectrk; ++s) {
                Bytes expected = image.sector(t, s);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), track.begin() + s * c.geometry.secLength))
                    << "track " << t << " sector " << s << (forced ? " through LibDsk" : "");
            }
        }
        // Again one sector at a time from the last track back, each read away from the
        // track read before it.
        Bytes sector(std::size_t(c.geometry.secLength));
        for (int t = c.geometry.tracks - 1; t >= 0; --t) {
            if (c.layout.secLength(t) != 0) continue;
            for (int s = c.geometry.sectrk - 1; s >= 0; --s) {
                ASSERT_TRUE(device->readSectors(t, s, 1, sector).ok()) << "track " << t << " sector " << s;
                ASSERT_EQ(sector, image.sector(t, s)) << "track " << t << " sector " << s << " backwards";
            }
        }
        EXPECT_TRUE(device->close().ok());
    }
}

// `id` takes the track and the sector's position on it, counted from 0, and gives the ID stored in
// the container. With `0x41 + s`, positions 0 to 8 become IDs 0x41 to 0x49.
ContainerLayout ids(int heads, std::function<int(int, int)> id) {
    ContainerLayout l;
    l.heads = heads;
    l.id = std::move(id);
    return l;
}

// Track 0 gets 128-byte sectors; the 0 returned for the others keeps the size from the geometry.
// It suits a definition with at least one reserved track, since the file system never needs track
// 0 then.
ContainerLayout singleDensityTrackZero() {
    ContainerLayout l;
    l.secLength = [](int t) { return t == 0 ? 128 : 0; };
    return l;
}

// The cases vary the sector IDs while the tests address sectors by position, so a reader that took
// the position for the ID would fail. In the two-sided cases sides alternate: track 3 is cylinder
// 1, side 1, and `SecondSideNumberedTenOn` gives it IDs 10 to 18. The case names become test
// names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Discs, ContainerReadTest,
    ::testing::Values(
        ReadCase{"CpcSystemDisc", "edsk", geometry(512, 9, 40, 2), ids(1, [](int, int s) { return 0x41 + s; })},
        ReadCase{"CpcDataDisc", "dsk", geometry(512, 9, 40, 0), ids(1, [](int, int s) { return 0xC1 + s; })},
        ReadCase{"ZeroBasedIds", "edsk", geometry(256, 16, 40, 1), ids(1, [](int, int s) { return s; })},
        ReadCase{"DoubleSidedImageDiskSidesAlternate", "imd", geometry(512, 9, 80, 2),
                 ids(2, [](int, int s) { return 1 + s; })},
        ReadCase{"SecondSideNumberedTenOn", "imd", geometry(512, 9, 80, 2),
                 ids(2, [](int t, int s) { return (t % 2 == 0 ? 1 : 10) + s; })},
        ReadCase{"EightInchSingleDensityTrackZeroInsideTheReservedTracks", "imd", geometry(1024, 8, 77, 2),
                 singleDensityTrackZero()},
        ReadCase{"LibDskBlockStore", "ldbs", geometry(512, 9, 40, 2), ids(1, [](int, int s) { return 1 + s; })},
        ReadCase{"TeleDisk", "tele", geometry(512, 9, 40, 2), ids(1, [](int, int s) { return 1 + s; }),
                 ReadCase::HandMade::TeleDisk},
        ReadCase{"CopyQm", "copyqm", geometry(512, 9, 40, 2), ids(1, [](int, int s) { return 1 + s; }),
                 ReadCase::HandMade::CopyQm},
        ReadCase{"CopyQmDoubleSidedFromZero", "copyqm", geometry(512, 9, 80, 2), ids(2, [](int, int s) { return s; }),
                 ReadCase::HandMade::CopyQm}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Geometry: the definition and the container must agree

TEST(ContainerGeometry, ADefinitionThatDisagreesIsRefusedNamingBothGeometries) {
    TempDir dir;
    std::string path = dir.file("cpc.dsk");
    BuilderGeometry cpc = geometry(512, 9, 40, 2);
    // The container holds 40 tracks of 9 sectors of 512 bytes. Each case below changes exactly one
    // of these three numbers, so each part of the comparison is tested alone.
    test::writeContainer(path, "edsk", numberedImage(cpc), ids(1, [](int, int s) { return 0x41 + s; }));
    struct Disagreement {
        BuilderGeometry definition;
        std::string text;
    } cases[] = {
        {geometry(512, 9, 80, 2),
         "the definition gives 80 tracks of 9 x 512-byte sectors, the edsk container holds 40 tracks of 9 x "
         "512-byte sectors"},
        {geometry(512, 10, 40, 2),
         "the definition gives 40 tracks of 10 x 512-byte sectors, the edsk container holds 40 tracks of 9 x "
         "512-byte sectors"},
        {geometry(1024, 9, 40, 2),
         "the definition gives 40 tracks of 9 x 1024-byte sectors, the edsk container holds 40 tracks of 9 x "
         "512-byte sectors"},
    };
    for (const Disagreement& d : cases) {
        // Opening must succeed even for a wrong definition: the geometry is not known to the
        // device until `setLayout`, which is where the refusal has to come from. A new device for
        // each case keeps one refusal from affecting the next.
        auto device = openImageFile(path, AccessMode::ReadOnly);
        ASSERT_TRUE(device.ok()) << device.text();
        Status s = (*device)->setLayout(layoutOf(d.definition));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), d.text);
    }
}

TEST(ContainerGeometry, OffsetsAndSlotsAreRefused) {
    TempDir dir;
    std::string path = dir.file("cpc.dsk");
    BuilderGeometry cpc = geometry(512, 9, 40, 2);
    test::writeContainer(path, "edsk", numberedImage(cpc));
    DeviceLayout withOffset = layoutOf(cpc);
    // One track, 9 * 512 bytes. The rest of this layout fits the container, so the offset is the
    // sole ground for refusing it.
    withOffset.offset = 4608;
    // This geometry does not fit the 40-track container either. Expecting the text about slots
    // therefore also fixes the order of the checks: slots are refused before the geometries are
    // compared.
    DeviceLayout slots = layoutOf(geometry(128, 26, 77, 2));
    slots.sector137 = true;
    for (auto [layout, text] : {std::pair{withOffset, "an offset has no meaning in a container"},
                                std::pair{slots, "137-byte sector slots have no meaning in a container"}}) {
        auto device = openImageFile(path, AccessMode::ReadOnly);
        ASSERT_TRUE(device.ok());
        Status s = (*device)->setLayout(layout);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), text);
    }
}

// ---------------------------------------------------------------------------
// Damaged containers fail with a text, never a crash

TEST(DamagedContainer, ATruncatedOrGarbledContainerFailsWithAText) {
    TempDir dir;
    BuilderGeometry cpc = geometry(512, 9, 40, 2);
    std::string good = dir.file("good.dsk");
    test::writeContainer(good, "edsk", numberedImage(cpc));
    Bytes bytes = test::readBytes(good);
    struct Damage {
        std::string name;
        Bytes bytes;
        std::string text;
    };
    // The disc header, the first track's header and 2000 bytes of data: three whole 512-byte
    // sectors and 464 bytes of the fourth. Not even the first track is complete, and the expected
    // text counts 0 tracks.
    Bytes truncated(bytes.begin(), bytes.begin() + 0x100 + 0x100 + 2000);
    Bytes garbled = bytes;
    // The table at 0x34 has one byte per track, its size in units of 256 bytes, so 0xFF stands for
    // 255 * 256 = 65280. Forty entries cover the 40 tracks of the image.
    std::fill(garbled.begin() + 0x34, garbled.begin() + 0x34 + 40, 0xFF);  // every track 65280 bytes long
    Bytes headerOnly(bytes.begin(), bytes.begin() + 0x100);
    const std::string wanted = "the definition gives 40 tracks of 9 x 512-byte sectors, the edsk container holds ";
    for (const Damage& d : {Damage{"truncated", truncated, wanted + "0 tracks of 0 x 0-byte sectors"},
                            Damage{"garbled track sizes", garbled, wanted + "2 tracks of 0 x 0-byte sectors"},
                            Damage{"header only", headerOnly, wanted + "0 tracks of 0 x 0-byte sectors"}}) {
        std::string path = dir.file(d.name);
        test::writeBytes(path, d.bytes);
        auto device = openImageFile(path, AccessMode::ReadOnly);
        // Follows the damage through opening, layout and reading, and keeps the first failure. The
        // expected texts come from the comparison of geometries, so an earlier or later failure
        // with other words would not pass.
        Status s = device ? (*device)->setLayout(layoutOf(cpc)) : device.status();
        Bytes track(9 * 512);
        // Stops at the first status that is not ok. If opening failed, `s` is already a failure
        // and `device` is never dereferenced here.
        for (int t = 0; s && t < cpc.tracks; ++t) s = (*device)->readSectors(t, 0, 9, track);
        ASSERT_FALSE(s.ok()) << d.name;
        EXPECT_EQ(s.text(), d.text) << d.name;
    }
}

// ---------------------------------------------------------------------------
// Writing: through a copy that replaces the image only when all of it is on the disk

class FailingFsync : public DeviceIo {
public:
    // Replaces the one call; the rest of `DeviceIo` works as usual, so writes succeed and the
    // failure appears when the data is to be forced to the disk.
    int fsync(int) override {
        // The tests compare the text of the failed close with `strerror(EIO)`, so the error code
        // has to be set as a real `fsync` would set it.
        errno = EIO;
        return -1;
    }
};

// The order of the members matters, as they are initialised in the order declared: `path` needs
// `dir`, and `image` needs `g`. The constructor body then uses all of them to write the file.
struct WrittenContainer {
    TempDir dir;
    std::string path = dir.file("cpc.dsk");
    BuilderGeometry g = geometry(512, 9, 40, 2);
    ImageBuilder image = numberedImage(g);

    // "raw": the image's bytes as they are, the raw backend's file.
    explicit WrittenContainer(const std::string& driver = "edsk") {
        // The file is called `cpc.dsk` whatever the driver, which lets every test of this fixture
        // expect the same single folder entry.
        if (driver == "raw") test::writeBytes(path, image.bytes());
        else test::writeContainer(path, driver, image, ids(1, [](int, int s) { return 0x41 + s; }));
    }
};

TEST(ContainerWrite, AWriteReachesTheImageAtCloseAndLeavesNothingBeside) {
    WrittenContainer c;
    ::chmod(c.path.c_str(), 0640);
    Bytes data(512, 0x5A);
    {
        Device device = openLaidOut(c.path, AccessMode::ReadWrite, layoutOf(c.g));
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->writeSectors(5, 3, 1, data).ok());
        // Closing before the block ends matters: by then the image must have been replaced, and
        // the checks below look at the file with the device gone.
        ASSERT_TRUE(device->close().ok());
    }
    EXPECT_EQ(folderEntries(c.dir.path()), std::vector<std::string>{"cpc.dsk"});
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    // The image was given mode 0640 before it was opened. The replacement is a new file, so the
    // mode must be carried over to it; the mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A second device reads from the file itself, so data still held in memory by the first one
    // cannot make the test pass.
    Device again = openLaidOut(c.path, AccessMode::ReadOnly, layoutOf(c.g));
    ASSERT_TRUE(again);
    Bytes sector(512);
    ASSERT_TRUE(again->readSectors(5, 3, 1, sector).ok());
    EXPECT_EQ(sector, data);
    // The neighbouring sector must keep its numbered content: a write of one sector may not
    // disturb the rest of the track.
    ASSERT_TRUE(again->readSectors(5, 4, 1, sector).ok());
    EXPECT_EQ(sector, c.image.sector(5, 4));
}

TEST(ContainerWrite, AWriteThatFailsAtCloseLeavesTheImageByteIdentical) {
    WrittenContainer c;
    Bytes before = test::readBytes(c.path);
    // Declared before the device, so it is destroyed after it: the device calls into this object
    // as late as its close.
    FailingFsync io;
    Device device = openLaidOut(c.path, AccessMode::ReadWrite, layoutOf(c.g), io);
    ASSERT_TRUE(device);
    // The write itself has to succeed. Changes are gathered until close, which is the first point
    // where the failing `fsync` can be felt.
    ASSERT_TRUE(device->writeSectors(0, 0, 9, Bytes(9 * 512, 0)).ok());
    Status closed = device->close();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.text(), std::strerror(EIO));
    EXPECT_EQ(test::readBytes(c.path), before);
    // The device is still alive here, so the failed close itself must have removed its temporary
    // file and cannot leave that to the destructor.
    EXPECT_EQ(folderEntries(c.dir.path()), std::vector<std::string>{"cpc.dsk"});
}

// Every backend alike: a device dropped without close keeps nothing it was given, whether
// our own reader, LibDsk's or the raw file's journal held the change.
class DroppedDeviceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DroppedDeviceTest, ADeviceDroppedWithoutCloseWritesNothing) {
    WrittenContainer c(GetParam());
    Bytes before = test::readBytes(c.path);
    {
        Device device = openLaidOut(c.path, AccessMode::ReadWrite, layoutOf(c.g));
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->writeSectors(0, 0, 1, Bytes(512, 0)).ok());
        // One write goes to the first track and one to the last, so changes at both ends of the
        // image are pending when the device is dropped.
        ASSERT_TRUE(device->writeSectors(39, 2, 1, Bytes(512, 0x77)).ok());
    }
    EXPECT_EQ(test::readBytes(c.path), before);
    EXPECT_EQ(folderEntries(c.dir.path()), std::vector<std::string>{"cpc.dsk"});
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, DroppedDeviceTest, ::testing::Values("edsk", "imd", "ldbs", "ydsk", "raw"),
                         [](const auto& info) { return std::string(info.param); });

TEST(ContainerWrite, AReadOnlyDriverRefusesBeforeAnythingChanges) {
    TempDir dir;
    std::string path = dir.file("disc.td0");
    BuilderGeometry g = geometry(512, 9, 40, 2);
    test::writeBytes(path, test::teleDiskFile(numberedImage(g)));
    Bytes before = test::readBytes(path);
    // Opening for writing is allowed although the type cannot be written; the refusal comes with
    // the first write. This lets a caller read from such an image in either mode.
    Device device = openLaidOut(path, AccessMode::ReadWrite, layoutOf(g));
    ASSERT_TRUE(device);
    Status s = device->writeSectors(3, 0, 1, Bytes(512, 0));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(),
              "Brindle does not write tele containers: convert the image to a writable one (brindle containers "
              "lists them)");
    // A refused write leaves nothing pending, so close has nothing to replace and reports success.
    EXPECT_TRUE(device->close().ok());
    EXPECT_EQ(test::readBytes(path), before);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"disc.td0"});
}

// The types only LibDsk reads and writes: LibDsk writes a private copy beside the image,
// never the user's file. The file as it was opened is watched through a descriptor of its
// own: a write in place would show there, a replacement leaves it as it was.
struct DoorWriteCase {
    std::string driver;
    std::string name;
    std::size_t cutShort = 0;  // bytes cut off the end: a file half written by its last writer
};

std::ostream& operator<<(std::ostream& out, const DoorWriteCase& c) { return out << c.name; }

class DoorWriteTest : public ::testing::TestWithParam<DoorWriteCase> {};

// Reads through the descriptor and not the path: after a rename over the path, the descriptor
// still refers to the file that was opened. `pread` from offset 0 leaves the file position alone,
// so the result does not depend on earlier reads.
Bytes bytesOf(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    Bytes out(std::size_t(st.st_size));
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), long(out.size()));
    return out;
}

// The case's container in the folder, cut short as the case says; its path.
std::string madeDoorImage(const TempDir& dir, const DoorWriteCase& c, const BuilderGeometry& g) {
    std::string path = dir.file(c.name);
    test::writeContainer(path, c.driver, numberedImage(g), ids(1, [](int, int s) { return 0x41 + s; }));
    // `cutShort` must be smaller than the file, as the subtraction is unsigned and would wrap. The
    // 700 bytes used below are more than one 512-byte sector.
    if (c.cutShort > 0) std::filesystem::resize_file(path, std::filesystem::file_size(path) - c.cutShort);
    return path;
}

TEST_P(DoorWriteTest, LibDskWritesACopyThatReplacesTheImageAndNeverTheFileItself) {
    const DoorWriteCase& c = GetParam();
    TempDir dir;
    BuilderGeometry g = geometry(512, 9, 40, 2);
    std::string path = madeDoorImage(dir, c, g);
    const Bytes before = test::readBytes(path);
    // Opened before the device touches the image. Holding it open also keeps the old inode in use
    // after the path is replaced, so its number cannot be given to the new file and the comparison
    // of inode numbers below stays reliable.
    int watched = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(watched, 0);
    struct stat opened {};
    ASSERT_EQ(::fstat(watched, &opened), 0);

    Bytes data(512, 0x5A);
    // Named as -T names it: a YAZE file carries no signature.
    auto device = openImageFile(path, AccessMode::ReadWrite, hostIo(), c.driver.c_str());
    // A shortened file may be refused at any step from here to close. `s` carries the first
    // failure past the remaining steps, so the checks below serve both outcomes.
    Status s = device ? (*device)->setLayout(layoutOf(g)) : device.status();
    // The last sector of the last track, the one furthest from the start of the disc.
    if (s) s = (*device)->writeSectors(39, 8, 1, data);
    if (s) {
        // Until close, the writes are in the copy alone.
        EXPECT_EQ(test::readBytes(path), before);
        s = (*device)->close();
    }
    EXPECT_EQ(bytesOf(watched), before) << "LibDsk wrote the image in place";
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{c.name});
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    if (s) {
        // A different inode shows that the path now names another file, so the image was replaced
        // and not rewritten.
        EXPECT_NE(now.st_ino, opened.st_ino);
        auto again = openImageFile(path, AccessMode::ReadOnly, hostIo(), c.driver.c_str());
        ASSERT_TRUE(again.ok()) << again.text();
        ASSERT_TRUE((*again)->setLayout(layoutOf(g)).ok());
        Bytes sector(512);
        ASSERT_TRUE((*again)->readSectors(39, 8, 1, sector).ok());
        EXPECT_EQ(sector, data);
    } else {
        // After a failure the path must still name the very file that was opened, with its old
        // bytes; an equal copy put in its place would not do.
        EXPECT_EQ(now.st_ino, opened.st_ino);
        EXPECT_EQ(test::readBytes(path), before);
    }
    // Whole containers have to be written successfully. Shortened ones may end either way, as long
    // as the checks above held.
    if (c.cutShort == 0) {
        EXPECT_TRUE(s.ok()) << s.text();
    }
    ::close(watched);
}

TEST_P(DoorWriteTest, AFailedCloseLeavesTheImageAndNothingBeside) {
    const DoorWriteCase& c = GetParam();
    TempDir dir;
    BuilderGeometry g = geometry(512, 9, 40, 2);
    std::string path = madeDoorImage(dir, c, g);
    const Bytes before = test::readBytes(path);
    FailingFsync io;
    auto device = openImageFile(path, AccessMode::ReadWrite, io, c.driver.c_str());
    // A file cut short may be refused at once; a sound one fails at close.
    if (device || c.cutShort == 0) {
        // Once a device has been obtained, even from a shortened file, layout and write must both
        // succeed, so that the error that follows can come from close alone.
        ASSERT_TRUE(device.ok()) << device.text();
        ASSERT_TRUE((*device)->setLayout(layoutOf(g)).ok());
        ASSERT_TRUE((*device)->writeSectors(0, 0, 9, Bytes(9 * 512, 0)).ok());
        Status closed = (*device)->close();
        ASSERT_FALSE(closed.ok());
        EXPECT_EQ(closed.text(), std::strerror(EIO));
    }
    // Checked whether the file was refused at opening or failed at close: both must leave the same
    // single, unchanged file.
    EXPECT_EQ(test::readBytes(path), before);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{c.name});
}

INSTANTIATE_TEST_SUITE_P(OnlyLibDsk, DoorWriteTest,
                         ::testing::Values(DoorWriteCase{"ldbs", "disc.ldbs"}, DoorWriteCase{"ydsk", "disc.ydsk"},
                                           DoorWriteCase{"ldbs", "cut.ldbs", 700},
                                           DoorWriteCase{"ydsk", "cut.ydsk", 700}),
                         [](const auto& info) {
                             // Each driver occurs twice, once whole and once shortened; the suffix
                             // keeps the test names unique, as GoogleTest requires.
                             return info.param.driver + (info.param.cutShort > 0 ? "CutShort" : "");
                         });

TEST(ContainerWrite, ANewContainerIsMadeOnlyAtClose) {
    TempDir dir;
    std::string path = dir.file("new.imd");
    // The 160 tracks are 80 cylinders of two sides, numbered 0 to 79.
    BuilderGeometry g = geometry(512, 9, 160, 2);
    // The driver has to be named, since a file that does not exist yet has no contents to detect a
    // type from.
    auto opened = openImageFile(path, AccessMode::Create, hostIo(), "imd");
    ASSERT_TRUE(opened.ok()) << opened.text();
    DeviceLayout layout = layoutOf(g);
    // The nine sectors of a track then carry IDs 0x21 to 0x29. An unusual base shows whether it
    // reaches the container or a default of 1 is used.
    layout.secbase = 0x21;
    ASSERT_TRUE((*opened)->setLayout(layout).ok());
    ASSERT_TRUE((*opened)->formatTracks(g.tracks).ok());
    Bytes data(512, 0x77);
    // Track 159 is cylinder 79, side 1 (79 * 2 + 1), and position 8 is ID 0x21 + 8 = 0x29. The
    // same sector is read back through LibDsk below.
    ASSERT_TRUE((*opened)->writeSectors(159, 8, 1, data).ok());
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE((*opened)->close().ok());
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"new.imd"});

    // Two sides of 40 cylinders, the IDs from secbase on.
    DSK_PDRIVER dsk = nullptr;
    // The result is examined through LibDsk directly, so a mistake shared by this backend's writer
    // and reader cannot hide. The null type lets LibDsk recognise the file by itself.
    ASSERT_EQ(dsk_open(&dsk, path.c_str(), nullptr, nullptr), DSK_ERR_OK);
    DSK_GEOMETRY lg{};
    // The standard 720K format has 80 cylinders, two sides and nine 512-byte sectors, as the new
    // image does. Its first sector ID is 1, but the calls below take IDs as stored on the track.
    dg_stdformat(&lg, FMT_720K, nullptr, nullptr);
    dsk_psect_t count = 0;
    DSK_FORMAT* headers = nullptr;
    ASSERT_EQ(dsk_ptrackids(dsk, &lg, 79, 1, &count, &headers), DSK_ERR_OK);
    ASSERT_EQ(count, 9u);
    EXPECT_EQ(headers[0].fmt_sector, 0x21u);
    // LibDsk allocates the header array and the caller frees it. It is released before the next
    // call, which is given the same pointer again.
    std::free(headers);
    // Cylinder 80 would be the 81st: formatting must stop after the tracks asked for.
    EXPECT_NE(dsk_ptrackids(dsk, &lg, 80, 0, &count, &headers), DSK_ERR_OK);
    Bytes sector(512);
    EXPECT_EQ(dsk_pread(dsk, &lg, sector.data(), 79, 1, 0x21 + 8), DSK_ERR_OK);
    EXPECT_EQ(sector, data);
    dsk_close(&dsk);
}

// ---------------------------------------------------------------------------
// Files seen in the wild

TEST(WildContainers, APlainDskWithFillerWhereLaterVariantsKeepTheDataRateReads) {
    TempDir dir;
    std::string path = dir.file("plain.dsk");
    BuilderGeometry g = geometry(512, 9, 40, 2);
    ImageBuilder image = numberedImage(g);
    test::writeBytes(path, test::plainDskFile(image, ids(1, [](int, int s) { return 0xC1 + s; }), 0xE5));
    // The plain and the extended variant are told apart by their signature, so this must not come
    // back as "edsk".
    EXPECT_EQ(*detectContainer(path), "dsk");
    Device device = openLaidOut(path, AccessMode::ReadOnly, layoutOf(g));
    ASSERT_TRUE(device);
    Bytes sector(512);
    // The first reserved track, the first track after the two reserved ones, and the last track.
    for (int t : {0, 2, 39}) {
        Status r = device->readSectors(t, 8, 1, sector);
        ASSERT_TRUE(r.ok()) << t << r.text();
        EXPECT_EQ(sector, image.sector(t, 8));
    }
}

TEST(WildContainers, AnExtendedDskThatDeclaresMoreTracksThanItStoresReads) {
    TempDir dir;
    std::string path = dir.file("short.dsk");
    BuilderGeometry g = geometry(512, 9, 40, 2);
    ImageBuilder image = numberedImage(g);
    test::writeContainer(path, "edsk", image, ids(1, [](int, int s) { return 0x41 + s; }));
    Bytes bytes = test::readBytes(path);
    // The byte at 0x30 is the track count of the header, raised from 40 to 42.
    bytes[0x30] = 42;
    // Tracks 40 and 41 get the size byte of track 0, so the table promises data for them while the
    // file still ends after track 39.
    bytes[0x34 + 40] = bytes[0x34 + 41] = bytes[0x34];
    test::writeBytes(path, bytes);
    Device device = openLaidOut(path, AccessMode::ReadOnly, layoutOf(g));
    ASSERT_TRUE(device);
    Bytes sector(512);
    for (int t : {0, 20, 39}) {
        ASSERT_TRUE(device->readSectors(t, 4, 1, sector).ok()) << t;
        EXPECT_EQ(sector, image.sector(t, 4));
    }
    // The device was opened read-only, yet the expected text names the reader as the reason and
    // tells the user what to do about it.
    Status s = device->writeSectors(3, 0, 1, sector);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(),
              "Brindle reads this DSK file with a reader of its own (LibDsk refuses it) and does not write it: "
              "convert the image to a writable one");
}

TEST(WildContainers, TracksBeyondTheFileSystemAreNoConcern) {
    // A copy-protected disc: 42 cylinders, the last two of a layout of their own.
    TempDir dir;
    std::string path = dir.file("protected.dsk");
    BuilderGeometry stored = geometry(512, 9, 42, 2);
    ImageBuilder image = numberedImage(stored);
    ContainerLayout layout;
    // Tracks 40 and 41 get sectors of 256 bytes, and `otherSectors` gives each of them three;
    // tracks 0 to 39 keep nine of 512.
    layout.secLength = [](int t) { return t >= 40 ? 256 : 0; };
    layout.otherSectors = 3;
    test::writeContainer(path, "edsk", image, layout);
    // The definition covers 40 of the 42 tracks stored. More tracks in the container than in the
    // definition are accepted, while a definition asking for more than the container holds is
    // refused.
    BuilderGeometry fileSystem = geometry(512, 9, 40, 2);
    Device device = openLaidOut(path, AccessMode::ReadOnly, layoutOf(fileSystem));
    ASSERT_TRUE(device);
    Bytes sector(512);
    ASSERT_TRUE(device->readSectors(39, 8, 1, sector).ok());
    EXPECT_EQ(sector, image.sector(39, 8));
    // Track 40 is the first one past the definition. The device must not claim to hold it,
    // although the container has sectors there.
    EXPECT_FALSE(device->holds(40, 0));
}

}  // namespace
}  // namespace brindle
