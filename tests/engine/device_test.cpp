// The sector device: where each sector sits in the image file, the 137-byte slots, zero
// fill past the end, requests outside the geometry, and the host's failures.
#include "brindle/storage/device.h"
#include "storage/raw_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "brindle/base/messages.h"
#include "brindle/base/result.h"
#include "image_builder.h"

namespace brindle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// Copies the bytes from `from` up to but not including `from + n`. Nothing checks the range, so it
// must lie inside v; going past the end is undefined behaviour.
Bytes slice(const Bytes& v, std::int64_t from, std::int64_t n) { return Bytes(v.begin() + from, v.begin() + from + n); }

// What a test asks of the device, with defaults so a test names only what differs. The defaults
// give 9 * 512 = 4608 bytes a track and 160 * 4608 = 737280 bytes in all.
struct Layout {
    int secLength = 512;
    int sectrk = 9;
    int tracks = 160;
    std::int64_t offset = 0;
    bool sector137 = false;
    TrackOrder order = TrackOrder::Interleave80;

    // Bytes one sector takes up in the file. A 137-byte slot is 3 filler bytes, 128 data bytes and
    // 6 filler bytes, so sector137 goes with a secLength of 128.
    int slot() const { return sector137 ? 137 : secLength; }
};

using Dev = std::unique_ptr<SectorDevice>;

// The fields are passed by position, so their order must match DeviceLayout's. A field added to
// Layout must be added here too, or the device will not see it.
DeviceLayout deviceLayout(const Layout& l) {
    return DeviceLayout{l.secLength, l.sectrk, l.tracks, l.offset, l.sector137, l.order};
}

// The span takes its length from the layout the device holds now, not from the caller, so buffer
// must have room for that secLength. After a setLayout with another sector length the buffer must
// change with it.
Status readSector(Dev& dev, int track, int sector, std::uint8_t* buffer) {
    return dev->readSectors(track, sector, 1, std::span(buffer, std::size_t(dev->layout().secLength)));
}

Status writeSector(Dev& dev, int track, int sector, const std::uint8_t* data) {
    return dev->writeSectors(track, sector, 1, std::span(data, std::size_t(dev->layout().secLength)));
}

// The host calls of the devices opened with it; the n-th read or write (counted from 1)
// can fail with an error number or move fewer bytes.
class ScriptedIo : public DeviceIo {
public:
    // Call numbers start at 1 because the counters go up before they are compared, so 0 means that
    // the call is not made to fail.
    int failRead = 0, failWrite = 0, failSync = 0;
    // Stays -1 until open is called, which lets a test prove that no open was tried. Afterwards it
    // lets a test look at the descriptor, or close it, without asking the device.
    int openedFd = -1;
    // The one errno value shared by scripted read, write and sync failures. It plays no part when
    // zeroWrite hits.
    int error = EIO;
    int shortWrite = 0;  // this write moves only half of what it is given
    int zeroWrite = 0;   // this write moves nothing
    int reads = 0, writes = 0, syncs = 0;

    int open(const char* path, int flags, int permissions) override {
        openedFd = DeviceIo::open(path, flags, permissions);
        return openedFd;
    }
    // A scripted failure still counts in reads but never reaches the file. The next call has a
    // higher number and goes through, so a failure happens once.
    long pread(int fd, void* buffer, std::size_t length, std::int64_t position) override {
        if (++reads == failRead) {
            errno = error;
            return -1;
        }
        return DeviceIo::pread(fd, buffer, length, position);
    }
    // The failure is checked first, then the empty write, then the short one, so if two of them
    // name the same call the earlier check wins. Each call counts, including those that move
    // nothing.
    long pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position) override {
        ++writes;
        if (writes == failWrite) {
            errno = error;
            return -1;
        }
        // Returns 0 without touching errno, so the device has to choose an error text of its own
        // for a write that makes no progress.
        if (writes == zeroWrite) return 0;
        // Half of the bytes really reach the file and the return value says so, for example 256 of
        // 512. The caller must then go on with the rest.
        if (writes == shortWrite) return DeviceIo::pwrite(fd, buffer, length / 2, position);
        return DeviceIo::pwrite(fd, buffer, length, position);
    }
    int fsync(int fd) override {
        if (++syncs == failSync) {
            errno = error;
            return -1;
        }
        return DeviceIo::fsync(fd);
    }
};

class DeviceTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it: members are initialised in the order of
    // declaration.
    std::string image = dir.file("image.img");

    void makeImage(const Bytes& bytes) { test::writeFileBytes(image, bytes); }
    Bytes imageBytes() const { return test::readFileBytes(image); }

    // The device comes back through a reference because ASSERT macros only work in functions that
    // return void. The device goes on calling io after this returns, so tests declare their io
    // before their Dev, and it is destroyed after it.
    void open(Dev& dev, AccessMode mode, const Layout& l, DeviceIo& io = hostIo()) {
        auto opened = openImageFile(image, mode, io);
        ASSERT_TRUE(opened.ok()) << opened.text();
        dev = std::move(*opened);
        ASSERT_TRUE(dev->setLayout(deviceLayout(l)).ok());
    }
};

// ---------------------------------------------------------------------------
// Where a sector sits

struct PositionCase {
    const char* what;
    Layout layout;
    int track, sector;
    // For a 137-byte slot this is 3 more than the start of the slot, as the leading filler is
    // skipped.
    std::int64_t position;  // first data byte
};

// GoogleTest prints the parameter of a failed case with this, giving its description instead of a
// dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const PositionCase& c) { return os << c.what; }

Layout plain512() { return Layout{}; }
Layout plain512(std::int64_t offset) {
    Layout l;
    l.offset = offset;
    return l;
}
Layout linear512() {
    Layout l;
    l.order = TrackOrder::Linear;
    return l;
}
// Sets secLength to 128 because the rest of the 137 bytes is filler. sectrk has no default, since
// both 10 and 26 sectors a track are used.
Layout slots137(int sectrk, std::int64_t offset = 0, TrackOrder order = TrackOrder::Interleave80) {
    Layout l;
    l.secLength = 128;
    l.sectrk = sectrk;
    l.offset = offset;
    l.sector137 = true;
    l.order = order;
    return l;
}

// The position is offset + (sector + image track * sectrk) * slot, plus 3 for 137-byte slots.
// Interleave80 puts logical tracks 0 to 79 on the even image tracks and those from 80 on the odd
// ones. Logical 81 becomes image track 3, and its sector 2 lies at (2 + 3 * 9) * 512 = 14848.
// Linear uses the logical number as it is.
const PositionCase kPositions[] = {
    {"logical 0 sector 0", plain512(), 0, 0, 0},
    {"logical 0 sector 8", plain512(), 0, 8, 4096},
    {"logical 1 sector 0 is image track 2", plain512(), 1, 0, 9216},
    {"logical 80 sector 0 is image track 1", plain512(), 80, 0, 4608},
    {"logical 81 sector 2 is image track 3", plain512(), 81, 2, 14848},
    {"logical 79 is the last even image track", plain512(), 79, 8, (8 + 158 * 9) * 512},
    {"logical 159 is the last odd image track", plain512(), 159, 8, (8 + 159 * 9) * 512},
    {"offset moves every track", plain512(1000), 1, 0, 1000 + 9216},
    {"offset with side 1", plain512(1000), 80, 3, 1000 + 4608 + 3 * 512},
    {"linear logical 1", linear512(), 1, 0, 4608},
    {"linear logical 80", linear512(), 80, 0, 80 * 4608},
    {"linear logical 81 sector 2", linear512(), 81, 2, (2 + 81 * 9) * 512},
    {"137-byte slots, sector 1", slots137(10), 0, 1, 140},
    {"137-byte slots, logical 1 is image track 2", slots137(10), 1, 0, 20 * 137 + 3},
    {"137-byte slots, logical 80 is image track 1", slots137(10), 80, 0, 10 * 137 + 3},
    {"137-byte slots with an offset", slots137(10, 5), 0, 1, 145},
    {"137-byte slots, linear", slots137(26, 0, TrackOrder::Linear), 1, 2, (2 + 26) * 137 + 3},
};

class SectorPositionTest : public DeviceTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(SectorPositionTest, ReadsTheBytesAtThePosition) {
    const PositionCase& c = GetParam();
    // The file stops shortly after the wanted sector, mostly far short of the whole format. For
    // position 0 it has 576 bytes of a 737280-byte format, and the read must still succeed: a
    // short file matters only for sectors it does not hold.
    Bytes contents = test::patternBytes(std::size_t(c.position + c.layout.slot() + 64), 7);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadOnly, c.layout);
    // The 0xAA fill makes bytes that the read leaves untouched show up in the comparison.
    Bytes buffer(std::size_t(c.layout.secLength), 0xAA);
    Status s = readSector(dev, c.track, c.sector, buffer.data());
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(buffer, slice(contents, c.position, c.layout.secLength));
}

TEST_P(SectorPositionTest, WritesTheSlotAtThePositionAndNothingElse) {
    const PositionCase& c = GetParam();
    // The expected position is that of the data, while a write covers the whole slot. Sector 1 has
    // its data at 140, so its slot starts at 137.
    std::int64_t slotStart = c.layout.sector137 ? c.position - 3 : c.position;
    // The zero background reaches from the start of the file to 64 bytes past the slot, so pattern
    // or filler bytes written to a wrong place stand out.
    Bytes contents(std::size_t(slotStart + c.layout.slot() + 64), 0x00);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadWrite, c.layout);
    Bytes data = test::patternBytes(std::size_t(c.layout.secLength), 11);
    Status s = writeSector(dev, c.track, c.sector, data.data());
    ASSERT_TRUE(s.ok()) << s.text();

    Bytes slot;
    if (c.layout.sector137) {
        // A write lays down the filler as well as the data: 3 + 128 + 6 = 137 bytes, with every
        // filler byte 0xE5.
        slot.assign(3, 0xE5);
        slot.insert(slot.end(), data.begin(), data.begin() + 128);
        slot.insert(slot.end(), 6, 0xE5);
    } else {
        slot = data;
    }
    Bytes want = contents;
    std::copy(slot.begin(), slot.end(), want.begin() + slotStart);
    // Comparing the whole file also checks that its length did not change, as the slot lay wholly
    // inside it.
    EXPECT_EQ(imageBytes(), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectorPositionTest, ::testing::ValuesIn(kPositions));

TEST_F(DeviceTest, ReadsWhatWasWrittenThroughTheSlotLayout) {
    // Starting from an empty file, the write itself must create everything up to its slot. Logical
    // 81 is image track 3, so sector 25 is slot 3 * 26 + 25 = 103 and starts at byte 14111. Sector
    // 24 then lies in the gap, which reads as zeros.
    makeImage({});
    Dev dev;
    open(dev, AccessMode::ReadWrite, slots137(26));
    Bytes data = test::patternBytes(128, 3);
    ASSERT_TRUE(writeSector(dev, 81, 25, data.data()).ok());
    Bytes back(128, 0);
    ASSERT_TRUE(readSector(dev, 81, 25, back.data()).ok());
    EXPECT_EQ(back, data);
    // Only the 128 data bytes come back, never the filler.
    ASSERT_TRUE(readSector(dev, 81, 24, back.data()).ok());
    EXPECT_EQ(back, Bytes(128, 0));
}

// ---------------------------------------------------------------------------
// Short images

struct ShortCase {
    const char* what;
    Layout layout;
    std::size_t fileSize;
    int track, sector;
    std::size_t dataBytes;  // bytes of the sector the file still holds
};

std::ostream& operator<<(std::ostream& os, const ShortCase& c) { return os << c.what; }

class ShortImageTest : public DeviceTest, public ::testing::WithParamInterface<ShortCase> {};

// A sector the file does not wholly hold is not there: reading it fails with the lengths,
// never with zeros that would pass for data.
TEST_P(ShortImageTest, ReadingPastTheEndIsAnError) {
    const ShortCase& c = GetParam();
    makeImage(test::patternBytes(c.fileSize, 5));
    Dev dev;
    open(dev, AccessMode::ReadOnly, c.layout);
    Bytes buffer(std::size_t(c.layout.secLength), 0xAA);
    Status s = readSector(dev, c.track, c.sector, buffer.data());
    ASSERT_FALSE(s.ok());
    // The length of the whole format, not the end of the sector asked for: 737280 for the plain
    // layout, 837280 with the offset of 100000, and 160 * 10 * 137 = 219200 for the slots. The
    // cast makes the product 64 bits wide.
    std::int64_t needed = c.layout.offset + std::int64_t(c.layout.tracks) * c.layout.sectrk *
                                                (c.layout.sector137 ? 137 : c.layout.secLength);
    EXPECT_EQ(s.text(), "image is shorter than its format: " + std::to_string(c.fileSize) + " bytes, format needs " +
                            std::to_string(needed));
    (void)c.dataBytes;
}

// The cases cut the file before, at the edge of and inside the wanted sector. Slot 1 starts at 137
// and its data at 140, so a file of 190 bytes holds 50 data bytes and one of 139 bytes holds none.
// Holding 511 of 512 bytes is still an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortImageTest,
    ::testing::Values(ShortCase{"an image of 0 bytes", plain512(), 0, 0, 0, 0},
                      ShortCase{"a sector wholly past the end", plain512(), 4608, 1, 0, 0},
                      ShortCase{"a sector far past the end", plain512(), 100, 159, 8, 0},
                      ShortCase{"the file ends inside the sector", plain512(), 9216 + 100, 1, 0, 100},
                      ShortCase{"the file ends one byte short", plain512(), 511, 0, 0, 511},
                      ShortCase{"slots: the file ends inside the data", slots137(10), 137 + 3 + 50, 0, 1, 50},
                      ShortCase{"slots: the file ends in the leading filler", slots137(10), 137 + 2, 0, 1, 0},
                      ShortCase{"an offset past the end of the file", plain512(100000), 5000, 0, 0, 0}));

TEST_F(DeviceTest, WritingPastTheEndExtendsTheFile) {
    makeImage({});
    Dev dev;
    open(dev, AccessMode::ReadWrite, plain512());
    Bytes data = test::patternBytes(512, 9);
    ASSERT_TRUE(writeSector(dev, 1, 0, data.data()).ok());
    // Logical track 1 is image track 2, so the data starts at 2 * 4608 = 9216. The part of the
    // file that was skipped must read as zeros.
    Bytes want(9216, 0);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(imageBytes(), want);
}

// ---------------------------------------------------------------------------
// Requests outside the geometry

struct OutsideCase {
    const char* what;
    Layout layout;
    int track, sector;
};

std::ostream& operator<<(std::ostream& os, const OutsideCase& c) { return os << c.what; }

// Sets the number of image tracks. Under Interleave80 that is not the highest logical number plus
// one: with 80 tracks, logical 39 is image track 78 and logical 40 is already outside.
Layout withTracks(int tracks, TrackOrder order = TrackOrder::Interleave80) {
    Layout l;
    l.tracks = tracks;
    l.order = order;
    return l;
}

// The same text is expected for a bad track and a bad sector, and for reads and writes.
const char kOutside[] = "Attempting to access a sector outside the disk geometry";

class OutsideGeometryTest : public DeviceTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideGeometryTest, RefusesReadAndWrite) {
    const OutsideCase& c = GetParam();
    // Long enough that several of the refused sectors would have bytes in the file. Image track 40
    // starts at 184320, for instance, so there the refusal has to come from the geometry and not
    // from the length of the file.
    Bytes contents = test::patternBytes(200000, 1);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadWrite, c.layout);
    Bytes buffer(std::size_t(c.layout.secLength), 0xAA);
    Status r = readSector(dev, c.track, c.sector, buffer.data());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.text(), kOutside);
    // A refused read must leave the caller's buffer as it was. The same buffer is then offered to
    // the write, which must leave the file alone.
    EXPECT_EQ(buffer, Bytes(std::size_t(c.layout.secLength), 0xAA));
    Status w = writeSector(dev, c.track, c.sector, buffer.data());
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.text(), kOutside);
    EXPECT_EQ(imageBytes(), contents);
}

// The limit applies to the image track after mapping: logical 20 of 40 tracks is image track 40,
// one past the last. The INT_MAX and INT_MIN cases make sure that doubling a track or multiplying
// a sector does not wrap round into a valid position.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideGeometryTest,
    ::testing::Values(
        OutsideCase{"sector equal to sectrk", plain512(), 0, 9}, OutsideCase{"negative sector", plain512(), 0, -1},
        OutsideCase{"huge sector", plain512(), 0, INT_MAX}, OutsideCase{"negative track", plain512(), -1, 0},
        OutsideCase{"most negative track", plain512(), INT_MIN, 0},
        OutsideCase{"logical 160 of 160 tracks", plain512(), 160, 0}, OutsideCase{"huge track", plain512(), INT_MAX, 0},
        OutsideCase{"80 tracks: logical 40 is image track 80", withTracks(80), 40, 0},
        OutsideCase{"40 tracks: logical 20 is image track 40", withTracks(40), 20, 0},
        OutsideCase{"linear: logical 40 of 40", withTracks(40, TrackOrder::Linear), 40, 0},
        OutsideCase{"linear: huge track", withTracks(40, TrackOrder::Linear), INT_MAX, 0},
        OutsideCase{"no tracks at all", withTracks(0), 0, 0}));

TEST_F(DeviceTest, TheLastSectorInsideTheGeometryIsServed) {
    // Holds 80 full tracks, enough for each layout in the loop, so a failure here can only concern
    // the geometry and not a short image.
    makeImage(test::patternBytes(80 * 9 * 512, 1));
    // The counterpart of the refused cases. Logical 39 of 80 is image track 78, logical 19 of 40
    // is image track 38, and linear 39 is the last track itself. Logical 80 maps to image track 1
    // even with 40 tracks, so a high logical number is not by itself outside.
    for (const auto& [layout, track] : {std::pair{withTracks(80), 39}, std::pair{withTracks(40), 19},
                                        std::pair{withTracks(40, TrackOrder::Linear), 39},
                                        // Side 1 starts at image track 1, inside any geometry.
                                        std::pair{withTracks(40), 80}}) {
        Dev dev;
        open(dev, AccessMode::ReadOnly, layout);
        Bytes buffer(512);
        Status s = readSector(dev, track, 8, buffer.data());
        EXPECT_TRUE(s.ok()) << "track " << track << ": " << s.text();
    }
}

// ---------------------------------------------------------------------------
// Opening and closing

TEST_F(DeviceTest, AnUnknownContainerTypeIsRefusedAndNothingIsOpened) {
    makeImage(Bytes(512, 0));
    // Run on an existing and on a missing path, because the type must be judged before the file is
    // touched. Were the path opened first, openedFd would change, and the missing path could give
    // the host's text instead.
    for (const std::string& path : {image, dir.file("missing")}) {
        ScriptedIo io;
        auto s = openImageFile(path, AccessMode::ReadWrite, io, "");
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), "unknown container type \"\" (brindle containers lists the types)");
        EXPECT_EQ(io.openedFd, -1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(DeviceTest, AMissingImageIsNotCreated) {
    // ReadWrite must not create the file either; only a device opened with AccessMode::Create
    // makes a new image.
    for (AccessMode mode : {AccessMode::ReadOnly, AccessMode::ReadWrite}) {
        auto s = openImageFile(dir.file("missing"), mode);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), "No such file or directory");
        EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
    }
}

TEST_F(DeviceTest, AFolderCanNotBeOpenedForWriting) {
    auto s = openImageFile(dir.path(), AccessMode::ReadWrite);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Is a directory");
}

TEST_F(DeviceTest, AReadErrorGivesTheHostText) {
    // A folder opens for reading on Linux, but reading it fails.
    auto opened = openImageFile(dir.path(), AccessMode::ReadOnly);
    ASSERT_TRUE(opened.ok());
    Dev dev = std::move(*opened);
    // Succeeds on a folder, so setting a layout does not depend on the file being readable. The
    // error appears at the first read.
    ASSERT_TRUE(dev->setLayout(deviceLayout(plain512())).ok());
    Bytes buffer(512);
    Status s = readSector(dev, 0, 0, buffer.data());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Is a directory");
}

TEST_F(DeviceTest, AReadOnlyDeviceDoesNotWrite) {
    Bytes contents = test::patternBytes(4608, 2);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadOnly, plain512());
    Bytes data(512, 0x11);
    Status s = writeSector(dev, 0, 0, data.data());
    ASSERT_FALSE(s.ok());
    // The text of EBADF, which POSIX gives for a write to a descriptor opened for reading only. A
    // closed device gives the same text.
    EXPECT_EQ(s.text(), "Bad file descriptor");
    EXPECT_EQ(imageBytes(), contents);
}

TEST_F(DeviceTest, ADeviceThatWasNeverOpenedFailsCleanly) {
    // Built directly instead of through openImageFile, so no descriptor was ever opened. Access
    // must end in an error status.
    Dev dev = std::make_unique<RawImageDevice>(image, AccessMode::ReadOnly, hostIo());
    ASSERT_TRUE(dev->setLayout(deviceLayout(plain512())).ok());
    Bytes buffer(512);
    Status s = readSector(dev, 0, 0, buffer.data());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Bad file descriptor");
}

TEST_F(DeviceTest, CloseLetsGoOfTheFile) {
    makeImage(Bytes(512, 0));
    ScriptedIo io;
    Dev dev;
    open(dev, AccessMode::ReadWrite, plain512(), io);
    Status s = dev->close();
    ASSERT_TRUE(s.ok()) << s.text();
    // fcntl gives -1 for a descriptor that is not open. It has to be asked before anything else
    // opens a file, as the system may hand out the same number again.
    EXPECT_EQ(::fcntl(io.openedFd, F_GETFD), -1);
    Bytes buffer(512);
    EXPECT_EQ(readSector(dev, 0, 0, buffer.data()).text(), "Bad file descriptor");
    EXPECT_EQ(writeSector(dev, 0, 0, buffer.data()).text(), "Bad file descriptor");
    EXPECT_TRUE(dev->close().ok()) << "a second close does nothing";
}

TEST_F(DeviceTest, ARefusedCloseGivesTheHostTextAndStillMarksTheDeviceClosed) {
    makeImage(Bytes(512, 0));
    ScriptedIo io;
    Dev dev;
    open(dev, AccessMode::ReadOnly, plain512(), io);
    // Take the handle away behind the device's back: the host then refuses to close it.
    ASSERT_EQ(::close(io.openedFd), 0);
    // Nothing may open a file between the two closes: the number could be reused, and the device
    // would then close someone else's file with success.
    Status s = dev->close();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Bad file descriptor");
}

TEST_F(DeviceTest, AFailedFlushAtCloseGivesItsTextAndStillCloses) {
    makeImage(Bytes(512, 0));
    ScriptedIo io;
    // The first flush fails. The sector written below gives the close something to flush.
    io.failSync = 1;
    Dev dev;
    open(dev, AccessMode::ReadWrite, plain512(), io);
    Bytes data(512, 0x22);
    ASSERT_TRUE(writeSector(dev, 0, 0, data.data()).ok());
    Status s = dev->close();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Input/output error");
    // The descriptor must be released even though the flush failed; otherwise each failed close
    // would leak one.
    EXPECT_EQ(::fcntl(io.openedFd, F_GETFD), -1);
}

// ---------------------------------------------------------------------------
// No cache: every access goes to the file at once

TEST_F(DeviceTest, KeepsNoCache) {
    makeImage(Bytes(4608, 0));
    Dev dev;
    open(dev, AccessMode::ReadWrite, linear512());
    Bytes data = test::patternBytes(512, 4);
    // The device has only written this sector, not read it, before the file is changed from
    // outside. What is shown is that a write reaches the file at once and leaves no copy that
    // would hide the later change. Repeated reads can be served from memory, as the cache tests
    // further down show.
    ASSERT_TRUE(writeSector(dev, 0, 3, data.data()).ok());
    EXPECT_EQ(slice(imageBytes(), 3 * 512, 512), data);

    // A change made to the file from outside is what the next read sees.
    Bytes changed = imageBytes();
    // Flipping every bit guarantees that the byte differs from what the device wrote.
    changed[3 * 512] ^= 0xFF;
    makeImage(changed);
    Bytes back(512);
    ASSERT_TRUE(readSector(dev, 0, 3, back.data()).ok());
    EXPECT_EQ(back, slice(changed, 3 * 512, 512));
}

TEST_F(DeviceTest, AGeometryChangeTakesEffectAtOnce) {
    Bytes contents = test::patternBytes(20000, 6);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadOnly, plain512());
    Bytes buffer(512);
    ASSERT_TRUE(readSector(dev, 1, 0, buffer.data()).ok());
    EXPECT_EQ(buffer, slice(contents, 9216, 512));
    // Fields not named take DeviceLayout's defaults. The expected position 16 + 2 * 10 * 256 =
    // 5136 shows that the default order also puts logical track 1 on image track 2. The device
    // stays open, so its position arithmetic must use the new layout from the next call on.
    ASSERT_TRUE(dev->setLayout(DeviceLayout{.secLength = 256, .sectrk = 10, .tracks = 40, .offset = 16}).ok());
    Bytes small(256);
    ASSERT_TRUE(readSector(dev, 1, 0, small.data()).ok());
    EXPECT_EQ(small, slice(contents, 16 + 2 * 10 * 256, 256));
}

// ---------------------------------------------------------------------------
// The host's failures

TEST_F(DeviceTest, AFailedReadGivesTheHostText) {
    makeImage(Bytes(4608, 0));
    ScriptedIo io;
    // Opening a raw image makes no read, so call 1 is the one for the sector.
    io.failRead = 1;
    Dev dev;
    open(dev, AccessMode::ReadOnly, plain512(), io);
    Bytes buffer(512);
    Status s = readSector(dev, 0, 0, buffer.data());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Input/output error");
}

struct WriteFailureCase {
    const char* what;
    Layout layout;
    // Numbers of the write calls that misbehave, passed on to ScriptedIo, where 0 switches the
    // fault off.
    int failWrite, shortWrite, zeroWrite;
    int error;
    std::string text;
    // Includes the failing call itself, so a higher count would mean the device went on writing
    // after the error.
    int writesTried;
    std::size_t bytesWritten;  // bytes of the slot that reached the file
};

std::ostream& operator<<(std::ostream& os, const WriteFailureCase& c) { return os << c.what; }

class WriteFailureTest : public DeviceTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, StopsAtTheFailedPieceWithTheHostText) {
    const WriteFailureCase& c = GetParam();
    // One slot of zeros. Both the data byte 0x33 and the filler 0xE5 are non-zero, so the non-zero
    // bytes at the front of the file tell how much was written.
    makeImage(Bytes(std::size_t(c.layout.slot()), 0));
    ScriptedIo io;
    io.failWrite = c.failWrite;
    io.shortWrite = c.shortWrite;
    io.zeroWrite = c.zeroWrite;
    io.error = c.error;
    Dev dev;
    open(dev, AccessMode::ReadWrite, c.layout, io);
    Bytes data(std::size_t(c.layout.secLength), 0x33);
    Status s = writeSector(dev, 0, 0, data.data());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), c.text);
    EXPECT_EQ(io.writes, c.writesTried);
    Bytes file = imageBytes();
    std::size_t changed = 0;
    while (changed < file.size() && file[changed] != 0) ++changed;
    EXPECT_EQ(changed, c.bytesWritten);
}

// A plain sector is one write; a slot is three, of 3, 128 and 6 bytes. Failing the second
// therefore leaves 3 bytes in the file and failing the third leaves 3 + 128 = 131. After a short
// write of 256 bytes the device tries the rest in a second call. A write that moves nothing is
// reported as a full disk, although error is EIO in that case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"plain write fails", plain512(), 1, 0, 0, EIO, "Input/output error", 1, 0},
        WriteFailureCase{"plain write moves nothing", plain512(), 0, 0, 1, EIO, "No space left on device", 1, 0},
        WriteFailureCase{"plain write comes up short, then the disk is full", plain512(), 2, 1, 0, ENOSPC,
                         "No space left on device", 2, 256},
        WriteFailureCase{"slots: the leading filler fails", slots137(10), 1, 0, 0, EIO, "Input/output error", 1, 0},
        WriteFailureCase{"slots: the data fails, the trailing filler is not written", slots137(10), 2, 0, 0, EIO,
                         "Input/output error", 2, 3},
        WriteFailureCase{"slots: the trailing filler fails", slots137(10), 3, 0, 0, ENOSPC, "No space left on device",
                         3, 131}));

// ---------------------------------------------------------------------------
// Runs of sectors

TEST_F(DeviceTest, ARunMovesConsecutiveSectorsInOneGo) {
    Bytes contents = test::patternBytes(4608 * 2, 8);
    makeImage(contents);
    ScriptedIo io;
    Dev dev;
    open(dev, AccessMode::ReadWrite, linear512(), io);
    Bytes buffer(3 * 512);
    // Sectors 7 and 8 of track 0 and sector 0 of track 1. In linear order they are the adjacent
    // bytes 3584 to 5119, so one host read is enough.
    ASSERT_TRUE(dev->readSectors(0, 7, 3, buffer).ok());
    EXPECT_EQ(buffer, slice(contents, 7 * 512, 3 * 512)) << "the run goes on with sector 0 of the next track";
    EXPECT_EQ(io.reads, 1);

    Bytes data = test::patternBytes(3 * 512, 12);
    ASSERT_TRUE(dev->writeSectors(0, 2, 3, data).ok());
    // A run of plain sectors must go out as one write too, not one for each sector.
    EXPECT_EQ(io.writes, 1);
    Bytes want = contents;
    std::copy(data.begin(), data.end(), want.begin() + 2 * 512);
    EXPECT_EQ(imageBytes(), want);
}

// Where the next logical track is not the next track of the file, a run is split there.
TEST_F(DeviceTest, ARunAcrossTracksThatAreApartInTheFileIsSplit) {
    Bytes contents = test::patternBytes(4608 * 4, 9);
    makeImage(contents);
    ScriptedIo io;
    Dev dev;
    open(dev, AccessMode::ReadOnly, plain512(), io);
    Bytes buffer(4 * 512);
    // Sectors 7 and 8 of logical track 0 end at byte 4608, while logical track 1 starts at 9216.
    // The two halves need a read each but must land next to each other in the buffer.
    ASSERT_TRUE(dev->readSectors(0, 7, 4, buffer).ok());
    Bytes want = slice(contents, 7 * 512, 2 * 512);
    Bytes second = slice(contents, 2 * 4608, 2 * 512);  // logical track 1 is image track 2
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(buffer, want);
    EXPECT_EQ(io.reads, 2);
}

// A run that reaches past the last track moves what lies inside and then fails.
TEST_F(DeviceTest, ARunPastTheLastTrackFailsAtTheFirstSectorOutside) {
    Bytes contents = test::patternBytes(40 * 4608, 10);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadOnly, withTracks(40, TrackOrder::Linear));
    Bytes buffer(3 * 512, 0xAA);
    // Sectors 7 and 8 of track 39 are the last two in the geometry; the third would be sector 0 of
    // track 40.
    Status s = dev->readSectors(39, 7, 3, buffer);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), kOutside);
    // The first 1024 bytes are filled although the call failed, so a caller can't take an error to
    // mean that its buffer is unchanged.
    EXPECT_EQ(slice(buffer, 0, 1024), slice(contents, 39 * 4608 + 7 * 512, 1024));
}

// ---------------------------------------------------------------------------
// Single sectors through the cache of pieces of the file

// 26 sectors of 128 bytes a track, as an 8-inch floppy keeps them.
Layout floppy128(int tracks = 77) {
    Layout l;
    l.secLength = 128;
    l.sectrk = 26;
    l.tracks = tracks;
    l.order = TrackOrder::Linear;
    return l;
}

TEST_F(DeviceTest, TheSectorsOfATrackReadInSkewOrderCostOneRead) {
    Bytes contents = test::patternBytes(77 * 26 * 128, 21);
    makeImage(contents);
    ScriptedIo io;
    Dev dev;
    open(dev, AccessMode::ReadOnly, floppy128(), io);
    for (int i = 0; i < 26; ++i) {
        // 7 and 26 share no factor, so the steps 0, 7, 14, 21, 2, 9 and so on reach each sector
        // before any repeats.
        const int sector = i * 7 % 26;  // every one once, seven apart
        Bytes buffer(128);
        ASSERT_TRUE(readSector(dev, 2, sector, buffer.data()).ok());
        EXPECT_EQ(buffer, slice(contents, (2 * 26 + sector) * 128, 128)) << sector;
    }
    // The first miss must have loaded at least the whole of track 2, bytes 6656 to 9983, so that
    // the other 25 sectors come from memory.
    EXPECT_EQ(io.reads, 1);
}

// What the device wrote, and what a rollback put back, is what it reads next, whether the
// write went whole, in part or not at all.
TEST_F(DeviceTest, ASectorReadAfterAWriteOrARollbackIsWhatTheFileHolds) {
    const struct Case {
        const char* what;
        int failWrite, shortWrite;
        bool rollBack;
    } cases[] = {
        {"a whole write", 0, 0, false},
        {"a write that fails", 1, 0, false},
        {"a write cut short, then failing", 2, 1, false},
        {"a write undone", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes contents = test::patternBytes(77 * 26 * 128, 22);
        makeImage(contents);
        ScriptedIo io;
        Dev dev;
        open(dev, AccessMode::ReadWrite, floppy128(), io);
        Bytes before(128), neighbour(128);
        // Both sectors are read before the write so that the cache holds them. A copy left stale
        // by the write or the rollback would then come back in the reads after it.
        ASSERT_TRUE(readSector(dev, 2, 0, before.data()).ok());
        ASSERT_TRUE(readSector(dev, 2, 1, neighbour.data()).ok());
        // The case counts from the writes already made. With 0 it names a call that is already
        // past, and as the counter goes up before it is compared, it never matches.
        io.failWrite = io.writes + c.failWrite;
        // Cut short and then failing means that call 1 moves half of the sector and call 2, for
        // the other half, fails.
        io.shortWrite = c.shortWrite ? io.writes + c.shortWrite : 0;
        Bytes data = test::patternBytes(128, 23);
        const bool written = writeSector(dev, 2, 0, data.data()).ok();
        EXPECT_EQ(written, c.failWrite == 0);
        if (c.rollBack) {
            ASSERT_TRUE(dev->rollback().ok());
        }
        Bytes after(128), next(128);
        ASSERT_TRUE(readSector(dev, 2, 0, after.data()).ok());
        ASSERT_TRUE(readSector(dev, 2, 1, next.data()).ok());
        const Bytes file = imageBytes();
        EXPECT_EQ(after, slice(file, 2 * 26 * 128, 128));
        EXPECT_EQ(next, neighbour);
        // The new data is expected only after a whole write that was kept. A failed write and a
        // rollback both leave the old bytes, except for what a short write already moved: 64 of
        // 128 bytes.
        Bytes want = c.failWrite == 0 && !c.rollBack ? data : before;
        if (c.shortWrite) std::copy(data.begin(), data.begin() + 64, want.begin());  // the half that went
        EXPECT_EQ(after, want);
        // close stands on the left of the || so that it runs in every case. Its result may be an
        // error only where a write was made to fail.
        ASSERT_TRUE(dev->close().ok() || c.failWrite != 0);
    }
}

TEST_F(DeviceTest, AFailedReadOfASectorIsTriedAgainNextTime) {
    Bytes contents = test::patternBytes(77 * 26 * 128, 24);
    makeImage(contents);
    ScriptedIo io;
    // Only the first read fails. The device must not keep the failed piece as if it had been
    // loaded, or the second try would give wrong bytes or the old error.
    io.failRead = 1;
    Dev dev;
    open(dev, AccessMode::ReadOnly, floppy128(), io);
    Bytes buffer(128);
    Status s = readSector(dev, 0, 3, buffer.data());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "Input/output error");
    ASSERT_TRUE(readSector(dev, 0, 3, buffer.data()).ok());
    EXPECT_EQ(buffer, slice(contents, 3 * 128, 128));
}

// The cache is bounded: a sector read long ago, past as many other places of the file as
// the cache keeps, is read from the file again; a recent one is not.
TEST_F(DeviceTest, TheCacheKeepsOnlyTheRecentPlacesOfTheFile) {
    Layout l = floppy128();
    l.sectrk = 128;  // 16 KB a track
    l.tracks = 40;
    Bytes contents = test::patternBytes(40 * 128 * 128, 25);
    makeImage(contents);
    ScriptedIo io;
    Dev dev;
    open(dev, AccessMode::ReadOnly, l, io);
    Bytes buffer(128);
    // The sectors read lie 16384 bytes apart, and each costs a read of its own.
    for (int track = 0; track < 40; ++track) ASSERT_TRUE(readSector(dev, track, 7, buffer.data()).ok());
    EXPECT_EQ(io.reads, 40);
    // Sector 9 lies in the piece just loaded for sector 7 of the same track, so the count stays at
    // 40.
    ASSERT_TRUE(readSector(dev, 39, 9, buffer.data()).ok());
    EXPECT_EQ(io.reads, 40);
    // Track 0 was read first and has been dropped by now, hence read 41. This needs a cache of
    // fewer than 40 places; if its limit is raised that far, the test needs more tracks.
    ASSERT_TRUE(readSector(dev, 0, 9, buffer.data()).ok());
    EXPECT_EQ(io.reads, 41);
    EXPECT_EQ(buffer, slice(contents, 9 * 128, 128));
}

// The end of the file ends what the cache can give: a sector past it is a short image.
TEST_F(DeviceTest, ASectorPastTheEndOfAShortFileIsAShortImageThroughTheCache) {
    // One full track and half a sector, 3328 + 64 = 3392 bytes. Sector 25 ends exactly at 3328 and
    // can be read. Sector 0 of track 1 has only 64 of its 128 bytes and must fail, even if the
    // cache already holds those 64.
    Bytes contents = test::patternBytes(26 * 128 + 64, 26);
    makeImage(contents);
    Dev dev;
    open(dev, AccessMode::ReadOnly, floppy128());
    Bytes buffer(128);
    ASSERT_TRUE(readSector(dev, 0, 25, buffer.data()).ok());
    EXPECT_EQ(buffer, slice(contents, 25 * 128, 128));
    Status s = readSector(dev, 1, 0, buffer.data());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.kind(), ErrorKind::ShortImage);
    EXPECT_EQ(s.text(), std::string(msg::kShortImage) + ": 3392 bytes, format needs 256256");
}

// The length the device reports follows what writes and a rollback did to the file.
TEST_F(DeviceTest, TheLengthOfTheFileFollowsAWritePastItsEndAndARollback) {
    makeImage(test::patternBytes(26 * 128, 27));
    Dev dev;
    open(dev, AccessMode::ReadWrite, floppy128());
    // Checked before the value is used, because reading through an empty optional is undefined.
    ASSERT_TRUE(dev->storageLength().has_value());
    EXPECT_EQ(dev->storageLength()->held, 26 * 128);
    // Follows from the layout alone, 256256 bytes, while held follows the file.
    EXPECT_EQ(dev->storageLength()->needed, 77 * 26 * 128);
    Bytes data = test::patternBytes(128, 28);
    ASSERT_TRUE(writeSector(dev, 2, 0, data.data()).ok());
    // Sector 0 of track 2 starts at 6656, so the file now ends at 6784. Had the length been
    // remembered from the open, it would still be 3328.
    EXPECT_EQ(dev->storageLength()->held, 2 * 26 * 128 + 128);
    ASSERT_TRUE(dev->rollback().ok());
    // The rollback must cut off the added part as well as restore old bytes, both in the reported
    // length and in the file itself.
    EXPECT_EQ(dev->storageLength()->held, 26 * 128);
    EXPECT_EQ(std::int64_t(imageBytes().size()), 26 * 128);
}

// ---------------------------------------------------------------------------
// Where a new image's flushes go

// Counts the flushes a device asks for and makes none, as the io of a copy that is left
// to the system to write out does.
class FlushCountingIo : public DeviceIo {
public:
    int fileSyncs = 0, folderSyncs = 0;
    int fsync(int) override {
        ++fileSyncs;
        return 0;
    }
    Status syncFolderOf(const std::string&) override {
        ++folderSyncs;
        return Status::success();
    }
};

class NewImageFlushTest : public DeviceTest, public ::testing::WithParamInterface<const char*> {};

// Every writer of a new image flushes through the io it was given, never around it: a
// conversion that leaves its copy to the system then makes no fsync at all.
TEST_P(NewImageFlushTest, EveryFlushOfANewImageGoesThroughItsIo) {
    const std::string type = GetParam();
    FlushCountingIo io;
    // The raw image is asked for with a null type, here and when it is opened again; the other
    // names are passed as they are.
    auto opened = openImageFile(image, AccessMode::Create, io, type == "raw" ? nullptr : type.c_str());
    ASSERT_TRUE(opened.ok()) << opened.text();
    Dev dev = std::move(*opened);
    Layout l;
    // Logical track 3 is image track 6 in the default order, well inside the 80 tracks that are
    // formatted.
    l.tracks = 80;
    ASSERT_TRUE(dev->setLayout(deviceLayout(l)).ok());
    ASSERT_TRUE(dev->formatTracks(l.tracks).ok());
    Bytes data(512, 0x5A);
    ASSERT_TRUE(writeSector(dev, 3, 2, data.data()).ok());
    // The counts are looked at only after the close, so a flush at any step up to it is included.
    Status closed = dev->close();
    ASSERT_TRUE(closed.ok()) << closed.text();
    EXPECT_GE(io.fileSyncs, 1);
    // A container is written beside the file and renamed over it: its folder is flushed too.
    if (type != "raw") {
        EXPECT_GE(io.folderSyncs, 1);
    }
    // Read back through the host's own io to show that the image is complete and readable although
    // no flush was really made.
    auto back = openImageFile(image, AccessMode::ReadOnly, hostIo(), type == "raw" ? nullptr : type.c_str());
    ASSERT_TRUE(back.ok()) << back.text();
    ASSERT_TRUE((*back)->setLayout(deviceLayout(l)).ok());
    Bytes read(512);
    ASSERT_TRUE(readSector(*back, 3, 2, read.data()).ok());
    EXPECT_EQ(read, data);
}

// The names are container types as openImageFile takes them, except raw, which the test turns into
// null. A new image writer is covered once its name is added here.
INSTANTIATE_TEST_SUITE_P(Types, NewImageFlushTest, ::testing::Values("raw", "edsk", "imd", "ldbs"));

}  // namespace
}  // namespace brindle
