// Our own container readers on files written byte by byte: every ImageDisk record type and
// map, every TeleDisk encoding with and without LZH compression and a comment, CopyQM runs;
// the refusals of damaged headers; that LibDsk reads the same bytes from the same files;
// and that a write keeps the file what it was to its owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdsk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "brindle/storage/device.h"
#include "container_bytes.h"
#include "container_fixtures.h"
#include "image_builder.h"
#include "storage/container_file.h"
#include "storage/libdsk_device.h"

namespace brindle {
namespace {

using test::SectorSpec;
using test::TempDir;
using test::TrackSpec;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const ContainerImage& image, const ContainerSector& s) {
    if (s.data == ContainerSector::Data::Fill) return Bytes(std::size_t(s.length), s.fill);
    if (s.data == ContainerSector::Data::Stored)
        return Bytes(image.store.begin() + long(s.at), image.store.begin() + long(s.at) + s.length);
    return {};
}

// One sector of each ImageDisk record type: stored, compressed, deleted, with a data error,
// both, and one without data.
TrackSpec everyRecordType(int cylinder, int head) {
    TrackSpec t = test::patternTrack(cylinder, head, 9, 512);
    t.sectors[1].data.assign(512, 0xE5);  // compressed
    t.sectors[2].deleted = true;
    t.sectors[3].data.assign(512, 0x00);
    t.sectors[3].deleted = true;  // deleted, compressed
    t.sectors[4].dataError = true;
    t.sectors[5].data.assign(512, 0x11);
    t.sectors[5].dataError = true;
    t.sectors[6].deleted = t.sectors[6].dataError = true;
    t.sectors[7].data.assign(512, 0x22);
    t.sectors[7].deleted = t.sectors[7].dataError = true;
    t.sectors[8].data.clear();  // no data
    return t;
}

// Side 1 recorded as head 0 with IDs running on from side 0's, and a cylinder field that is
// not the physical one, as many two-sided machines wrote them.
std::vector<TrackSpec> mismatchedHeaders() {
    std::vector<TrackSpec> tracks;
    for (int c = 0; c < 3; ++c)
        for (int h = 0; h < 2; ++h) {
            TrackSpec t = test::patternTrack(c, h, 9, 512, h == 0 ? 1 : 10);
            for (SectorSpec& s : t.sectors) {
                s.head = 0;
                s.cylinder = c + 40;
            }
            tracks.push_back(t);
        }
    return tracks;
}

std::vector<TrackSpec> plainTracks(int cylinders, int heads, int sectors, int secLength, int firstId = 1) {
    std::vector<TrackSpec> tracks;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) tracks.push_back(test::patternTrack(c, h, sectors, secLength, firstId));
    return tracks;
}

// Tracks whose sectors repeat patterns and bytes, for the encodings that shorten them.
std::vector<TrackSpec> repetitiveTracks() {
    std::vector<TrackSpec> tracks = plainTracks(2, 2, 9, 512);
    for (TrackSpec& t : tracks)
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            Bytes& d = t.sectors[k].data;
            if (k % 3 == 0)
                for (std::size_t i = 0; i < d.size(); ++i) d[i] = i % 2 ? 0xE5 : 0xF6;
            else if (k % 3 == 1)
                for (std::size_t i = 0; i < d.size(); ++i) d[i] = i < 200 ? d[i] : std::uint8_t(i % 2 ? 0x12 : 0x34);
        }
    return tracks;
}

struct ReaderCase {
    std::string name;
    std::string kind;  // LibDsk's driver
    std::vector<TrackSpec> tracks;
    std::function<Bytes(const std::vector<TrackSpec>&)> write;
    std::string comment;  // the comment the reader must find, where the file has one
};

std::ostream& operator<<(std::ostream& out, const ReaderCase& c) { return out << c.name; }

std::vector<ReaderCase> readerCases() {
    using test::CqmOptions;
    using test::ImdOptions;
    using test::TdEncoding;
    using test::TdOptions;
    auto imd = [](ImdOptions o) { return [o](const std::vector<TrackSpec>& t) { return test::imdFile(t, o); }; };
    auto td0 = [](TdOptions o) { return [o](const std::vector<TrackSpec>& t) { return test::td0File(t, o); }; };
    auto cqm = [](int heads, CqmOptions o) {
        return [heads, o](const std::vector<TrackSpec>& t) { return test::cqmFile(t, heads, o); };
    };
    std::vector<TrackSpec> fm = plainTracks(2, 1, 26, 128);
    for (TrackSpec& t : fm) t.fm = true;
    return {
        {"ImdEveryRecordType", "imd", {everyRecordType(0, 0), everyRecordType(0, 1)}, imd({}), "Brindle tests"},
        {"ImdStoredOnly", "imd", plainTracks(3, 2, 9, 512), imd({.compress = false}), {}},
        {"ImdMapsThatDifferFromTheTrack", "imd", mismatchedHeaders(), imd({}), {}},
        {"ImdMapsThatMatch", "imd", plainTracks(2, 2, 10, 512), imd({.maps = true}), {}},
        {"ImdSizeTable", "imd", plainTracks(2, 1, 5, 1024), imd({.sizeTable = true}), {}},
        {"ImdSingleDensity", "imd", fm, imd({}), {}},
        {"Td0Stored", "tele", plainTracks(3, 2, 9, 512), td0({.sides = 2}), {}},
        {"Td0RepeatedPattern", "tele", repetitiveTracks(), td0({.encoding = TdEncoding::Repeat, .sides = 2}), {}},
        {"Td0Runs", "tele", repetitiveTracks(), td0({.encoding = TdEncoding::Runs, .sides = 2}), {}},
        {"Td0Comment", "tele", plainTracks(2, 1, 9, 512), td0({.comment = "A disc\nof tests"}), "A disc\nof tests"},
        {"Td0Lzh", "tele", repetitiveTracks(), td0({.encoding = TdEncoding::Runs, .compressed = true, .sides = 2}), {}},
        {"Td0LzhStoredWithComment", "tele", plainTracks(4, 2, 9, 512),
         td0({.compressed = true, .sides = 2, .comment = "compressed"}), "compressed"},
        {"Td0SectorsWithoutDataAndMarks", "tele", {everyRecordType(0, 0)}, td0({}), {}},
        {"Td0MismatchedHeaders", "tele", mismatchedHeaders(), td0({.sides = 2}), {}},
        {"CqmRuns", "copyqm", repetitiveTracks(), cqm(2, {}), {}},
        {"CqmLiteralsWithComment", "copyqm", plainTracks(3, 1, 9, 512), cqm(1, {.runs = false, .comment = "hello"}),
         "hello"},
        {"CqmIdsFromZero", "copyqm", plainTracks(2, 2, 10, 512, 0), cqm(2, {}), {}},
    };
}

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// Every sector the file describes, with its ID field, marks and bytes.
TEST_P(ReaderTest, TheModelHoldsEverySectorAsWritten) {
    const ReaderCase& c = GetParam();
    Bytes file = c.write(c.tracks);
    EXPECT_EQ(ownContainerKind(file), c.kind);
    auto image = readContainer(c.kind, file);
    ASSERT_TRUE(image.ok()) << image.text();
    if (!c.comment.empty()) {
        EXPECT_NE(image->comment.find(c.comment), std::string::npos) << image->comment;
    }
    EXPECT_EQ(image->tracks.size(), c.tracks.size());
    for (const TrackSpec& t : c.tracks) {
        const ContainerTrack* track = image->track(t.cylinder, t.head);
        ASSERT_NE(track, nullptr) << t.cylinder << "/" << t.head;
        EXPECT_EQ(track->fm, t.fm);
        ASSERT_EQ(track->sectors.size(), t.sectors.size());
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            const SectorSpec& want = t.sectors[k];
            const ContainerSector& got = track->sectors[k];
            SCOPED_TRACE("cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head) + " sector " +
                         std::to_string(k));
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.cylinder, want.cylinder >= 0 ? want.cylinder : t.cylinder);
            EXPECT_EQ(got.head, want.head >= 0 ? want.head : t.head);
            EXPECT_EQ(got.length, t.secLength);
            if (c.kind != "copyqm") {
                EXPECT_EQ(got.deleted, want.deleted);
                EXPECT_EQ(got.dataError, want.dataError);
            }
            EXPECT_EQ(bytesOf(*image, got), want.data);
        }
    }
}

// LibDsk's own driver reads the same bytes from the same file, sector by sector.
TEST_P(ReaderTest, LibDskReadsTheSameBytes) {
    const ReaderCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("disc");
    test::writeBytes(path, c.write(c.tracks));
    auto image = readContainer(c.kind, test::readBytes(path));
    ASSERT_TRUE(image.ok()) << image.text();
    dsk_reportfunc_set([](const char*) {}, [] {});
    DSK_PDRIVER dsk = nullptr;
    ASSERT_EQ(dsk_open(&dsk, path.c_str(), c.kind.c_str(), nullptr), DSK_ERR_OK);
    DSK_GEOMETRY g{};
    dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    g.dg_heads = 2;
    g.dg_cylinders = 80;
    int compared = 0;
    for (const TrackSpec& t : c.tracks) {
        g.dg_secsize = std::size_t(t.secLength);
        g.dg_fm = t.fm ? RECMODE_FM : RECMODE_MFM;
        const ContainerTrack* track = image->track(t.cylinder, t.head);
        ASSERT_NE(track, nullptr);
        for (const ContainerSector& s : track->sectors) {
            // Sectors with marks are left out: what a driver makes of them is its own.
            if (s.data == ContainerSector::Data::Missing || s.deleted || s.dataError) continue;
            Bytes theirs(std::size_t(s.length));
            int deleted = 0;
            dsk_err_t e =
                dsk_xread(dsk, &g, theirs.data(), dsk_pcyl_t(t.cylinder), dsk_phead_t(t.head), dsk_pcyl_t(s.cylinder),
                          dsk_phead_t(s.head), dsk_psect_t(s.id), std::size_t(s.length), &deleted);
            ASSERT_EQ(e, DSK_ERR_OK) << dsk_strerror(e) << " at " << t.cylinder << "/" << t.head << " ID " << s.id;
            EXPECT_EQ(theirs, bytesOf(*image, s)) << t.cylinder << "/" << t.head << " ID " << s.id;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
    dsk_close(&dsk);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderTest, ::testing::ValuesIn(readerCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    std::string name;
    std::string kind;
    std::function<void(Bytes&)> damage;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

Bytes imdSample() { return test::imdFile(plainTracks(2, 1, 2, 128), {.compress = false, .comment = ""}); }
Bytes td0Sample() { return test::td0File(plainTracks(2, 1, 2, 128)); }
Bytes cqmSample() { return test::cqmFile(plainTracks(2, 1, 2, 128), 1, {.runs = false}); }

// The ImageDisk sample: header of 31 bytes and 0x1A, then each track's five bytes at 32 and
// 32 + 5 + 2 + 2 * 129.
constexpr std::size_t kImdTrack = 32;
constexpr std::size_t kImdSecond = kImdTrack + 5 + 2 + 2 * 129;

void setCqm(Bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v & 0xFF);
    b[at + 1] = std::uint8_t(v >> 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 0x84; ++i) sum += b[i];
    b[0x84] = std::uint8_t(-sum & 0xFF);
}

std::vector<RefusalCase> refusalCases() {
    return {
        {"ImdHeaderWithoutEnd", "imd", [](Bytes& b) { b.resize(20); }, "the ImageDisk header does not end"},
        {"ImdUnknownMode", "imd", [](Bytes& b) { b[kImdTrack] = 6; }, "unknown recording mode 6 at byte 32"},
        {"ImdThirdHead", "imd", [](Bytes& b) { b[kImdTrack + 2] = 2; }, "head 2 at byte 32"},
        {"ImdSizeCodeTooLarge", "imd", [](Bytes& b) { b[kImdTrack + 4] = 7; }, "unknown sector size code 7 at byte 32"},
        {"ImdUnknownRecord", "imd", [](Bytes& b) { b[kImdTrack + 7] = 9; }, "unknown sector record type 9 at byte 39"},
        {"ImdDataCutShort", "imd", [](Bytes& b) { b.pop_back(); }, "a sector's data is cut short at byte 433"},
        {"ImdTrackHeaderCutShort", "imd", [](Bytes& b) { b.resize(kImdSecond + 3); },
         "a track header is cut short at byte 297"},
        {"ImdTrackHeldTwice", "imd", [](Bytes& b) { b[kImdSecond + 1] = 0; },
         "the imd container holds cylinder 0 head 0 twice"},
        {"ImdSectorLengthNotAPower", "imd",
         [](Bytes& b) {
             b = test::imdFile(plainTracks(1, 1, 1, 128), {.compress = false, .sizeTable = true, .comment = ""});
             b[kImdTrack + 5 + 1] = 100;  // the table's length of the one sector
             b[kImdTrack + 5 + 2] = 0;
         },
         "a sector length of 100 at byte 32"},
        {"Td0HeaderCrc", "tele", [](Bytes& b) { b[9] ^= 1; }, "the TeleDisk file header's CRC does not match"},
        {"Td0UnknownEncoding", "tele", [](Bytes& b) { b[12 + 4 + 6 + 2] = 3; },
         "the TeleDisk file holds a sector of unknown encoding 3"},
        {"Td0StoredOfWrongLength", "tele", [](Bytes& b) { b[12 + 4 + 6] = 100; },
         "the TeleDisk file holds a stored sector of the wrong length"},
        {"Td0WithoutEnd", "tele", [](Bytes& b) { b.pop_back(); }, "the TeleDisk file ends before its last track"},
        {"Td0CompressedByVersionOne", "tele",
         [](Bytes& b) {
             b = test::td0File(plainTracks(1, 1, 1, 128), {.compressed = true});
             b[4] = 15;
             std::uint16_t crc = test::tdCrc(b.data(), 10);
             b[10] = std::uint8_t(crc & 0xFF);
             b[11] = std::uint8_t(crc >> 8);
         },
         "the TeleDisk file uses the compression of TeleDisk 1.x, which Brindle does not read"},
        {"Td0DataCutShort", "tele", [](Bytes& b) { b.resize(12 + 4 + 6 + 3 + 50); },
         "the TeleDisk file has a sector's data cut short"},
        {"CqmChecksum", "copyqm", [](Bytes& b) { b[0x84] ^= 1; }, "the CopyQM file header's checksum does not match"},
        {"CqmSectorLength", "copyqm", [](Bytes& b) { setCqm(b, 0x03, 100); },
         "the CopyQM file gives a sector length of 100"},
        // Sectors, heads and cylinders that multiply past 2^32 sectors are refused from the
        // header alone.
        {"CqmEveryCountAtItsMost", "copyqm", [](Bytes& b) { setCqm(b, 0x10, 0xFFFF); },
         "the CopyQM file gives 65535 sectors per track"},
        {"CqmHeads", "copyqm", [](Bytes& b) { setCqm(b, 0x12, 0xFFFF); }, "the CopyQM file gives 65535 heads"},
        {"CqmMoreThanAnyDisc", "copyqm",
         [](Bytes& b) {
             setCqm(b, 0x03, 8192);
             setCqm(b, 0x10, 255);
             setCqm(b, 0x12, 2);
             b[0x5B] = 255;
             setCqm(b, 0x6F, 0);
         },
         "the CopyQM file describes more data than any floppy disc holds"},
        {"CqmRunCutShort", "copyqm", [](Bytes& b) { b.resize(133 + 1); }, "the CopyQM file has a run cut short"},
    };
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, ADamagedFileIsRefusedWithTheReason) {
    const RefusalCase& c = GetParam();
    Bytes b = c.kind == "imd" ? imdSample() : c.kind == "tele" ? td0Sample() : cqmSample();
    c.damage(b);
    auto image = readContainer(c.kind, b);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalTest, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(Refusal, AnLzhStreamCutShortIsRefused) {
    Bytes file = test::td0File(plainTracks(2, 1, 9, 512), {.compressed = true});
    file.resize(file.size() / 2);
    auto image = readContainer("tele", file);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.text().rfind("the TeleDisk file ", 0), 0u) << image.text();
}

// ---------------------------------------------------------------------------
// The device: sectors by the IDs the track holds

DeviceLayout layout(int secLength, int sectrk, int tracks) {
    DeviceLayout l;
    l.secLength = secLength;
    l.sectrk = sectrk;
    l.tracks = tracks;
    l.trackOrder = TrackOrder::Linear;
    return l;
}

TEST(ContainerDevice, SectorsAreFoundByTheIdsTheTrackHoldsWhateverTheirHeadAndCylinderSay) {
    TempDir dir;
    std::vector<TrackSpec> tracks = mismatchedHeaders();
    for (const char* kind : {"imd", "tele"}) {
        std::string path = dir.file(std::string("disc.") + kind);
        test::writeBytes(path,
                         std::string(kind) == "imd" ? test::imdFile(tracks) : test::td0File(tracks, {.sides = 2}));
        auto opened = openImageFile(path, AccessMode::ReadOnly);
        ASSERT_TRUE(opened.ok()) << opened.text();
        ASSERT_TRUE((*opened)->setLayout(layout(512, 9, 6)).ok());
        Bytes sector(512);
        for (int t = 0; t < 6; ++t)
            for (int s = 0; s < 9; ++s) {
                ASSERT_TRUE((*opened)->readSectors(t, s, 1, sector).ok()) << kind << " " << t << "/" << s;
                EXPECT_EQ(sector, tracks[std::size_t(t)].sectors[std::size_t(s)].data) << kind << " " << t << "/" << s;
            }
    }
}

// Larger than the window in which the reader takes an ImageDisk file's headers, with maps
// on every track, so that its pieces fall across the window's edges.
TEST(ContainerDevice, ALargeImageDiskFileReadsEverySectorWhereItLies) {
    TempDir dir;
    std::string path = dir.file("disc.imd");
    std::vector<TrackSpec> tracks = plainTracks(40, 2, 9, 512);
    for (TrackSpec& t : tracks)
        for (SectorSpec& s : t.sectors) s.head = 0;
    test::writeBytes(path, test::imdFile(tracks, {.compress = false, .maps = true, .sizeTable = true}));
    ASSERT_GT(test::readBytes(path).size(), 300000u);
    for (AccessMode mode : {AccessMode::ReadOnly, AccessMode::ReadWrite}) {
        auto opened = openImageFile(path, mode);
        ASSERT_TRUE(opened.ok()) << opened.text();
        Status laid = (*opened)->setLayout(layout(512, 9, 80));
        ASSERT_TRUE(laid.ok()) << laid.text();
        Bytes track(9 * 512);
        for (int t = 0; t < 80; ++t) {
            ASSERT_TRUE((*opened)->readSectors(t, 0, 9, track).ok()) << t;
            for (int s = 0; s < 9; ++s)
                ASSERT_EQ(Bytes(track.begin() + s * 512, track.begin() + (s + 1) * 512),
                          tracks[std::size_t(t)].sectors[std::size_t(s)].data)
                    << t << "/" << s;
        }
        ASSERT_TRUE((*opened)->close().ok());
    }
}

// An ImageDisk file is opened from its track headers alone, each track's records past the
// first piece read taken to be stored data until the track is read; short tracks are read
// many at a time, whole. Whether that holds (every sector stored), fails at once (a track
// that ends in a compressed sector), fails part way through, the tracks are short or the
// file has every record type and map, each sector reads as a reading of the whole file
// gives it, in any order.
struct InPlaceCase {
    std::string name;
    std::vector<TrackSpec> tracks;
    test::ImdOptions options;
    int taken;  // the tracks opened from their headers alone
};

// The model an open makes of the ImageDisk file at `path`.
Result<ContainerImage> openedModel(const std::string& path) {
    const Bytes bytes = test::readBytes(path);
    return indexImdStream(bytes.size(), [&](std::size_t at, std::span<std::uint8_t> out) {
        if (at + out.size() > bytes.size()) return false;
        std::copy_n(bytes.begin() + long(at), out.size(), out.begin());
        return true;
    });
}

int assumedTracks(const ContainerImage& image) {
    return int(std::count_if(image.tracks.begin(), image.tracks.end(), [](const auto& t) { return t.assumed; }));
}

std::vector<InPlaceCase> inPlaceCases() {
    // 18 x 1024 bytes: longer than a track that is read whole with others.
    std::vector<TrackSpec> lastFilled = plainTracks(6, 2, 18, 1024);
    for (TrackSpec& t : lastFilled) t.sectors.back().data.assign(1024, 0xE5);
    std::vector<TrackSpec> oneFilled = plainTracks(6, 2, 18, 1024);
    oneFilled[7].sectors[4].data.assign(1024, 0x00);
    std::vector<TrackSpec> everyType;
    for (int c = 0; c < 4; ++c)
        for (int h = 0; h < 2; ++h) everyType.push_back(everyRecordType(c, h));
    return {
        {"EveryRecordStored", plainTracks(6, 2, 18, 1024), {.compress = false}, 12},
        {"EveryTrackEndsFilled", lastFilled, {}, 0},
        {"OneTrackPartWayHasAFill", oneFilled, {}, 11},
        // Only the first is taken: the tracks after it are read whole with their neighbours.
        {"ShortTracks", plainTracks(6, 2, 9, 512), {.compress = false}, 1},
        {"EveryRecordTypeAndMap", everyType, {.maps = true, .sizeTable = true}, 0},
    };
}

class InPlaceTest : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlaceTest, EverySectorReadsAsTheWholeFileHoldsIt) {
    const InPlaceCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("disc.imd");
    test::writeBytes(path, test::imdFile(c.tracks, c.options));
    auto whole = readContainer("imd", test::readBytes(path));
    ASSERT_TRUE(whole.ok()) << whole.text();
    auto model = openedModel(path);
    ASSERT_TRUE(model.ok()) << model.text();
    EXPECT_EQ(assumedTracks(*model), c.taken);
    const int tracks = int(c.tracks.size());
    const int length = c.tracks[0].secLength, count = int(c.tracks[0].sectors.size());
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "last track first" : "first track first");
        auto opened = openImageFile(path, AccessMode::ReadOnly);
        ASSERT_TRUE(opened.ok()) << opened.text();
        ContainerFileDevice reference("", AccessMode::ReadOnly, hostIo(), *whole);
        ASSERT_TRUE((*opened)->setLayout(layout(length, count, tracks)).ok());
        ASSERT_TRUE(reference.setLayout(layout(length, count, tracks)).ok());
        for (int n = 0; n < tracks * count; ++n) {
            const int at = backwards ? tracks * count - 1 - n : n;
            Bytes ours(static_cast<std::size_t>(length)), theirs(static_cast<std::size_t>(length));
            Status read = (*opened)->readSectors(at / count, at % count, 1, ours);
            Status expected = reference.readSectors(at / count, at % count, 1, theirs);
            ASSERT_EQ(read.error(), expected.error()) << at;
            EXPECT_EQ(ours, theirs) << at;
        }
        EXPECT_TRUE((*opened)->close().ok());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InPlaceTest, ::testing::ValuesIn(inPlaceCases()),
                         [](const auto& info) { return info.param.name; });

// A file whose first track ends in a compressed sector, with the bytes where a track of
// stored sectors would have ended made to read as a chain of track headers to the end of
// the file: reading it shows the file as it is, two tracks.
TEST(ContainerDevice, AnImageDiskFileWhoseHeadersLeadAstrayReadsAsItIs) {
    TempDir dir;
    std::string path = dir.file("disc.imd");
    TrackSpec first = test::patternTrack(0, 0, 18, 512);
    first.sectors.back().data.assign(512, 0xE5);
    TrackSpec tail = test::patternTrack(1, 0, 1, 8192);
    // Taken as stored, the first track would end 511 bytes further, 504 bytes into the
    // second track's one sector: from there its bytes are 10 tracks of filled sectors.
    Bytes chain;
    for (int k = 0; k < 10; ++k) {
        const int count = k < 9 ? 255 : 251;
        for (int b : {0, 2 + k, 0, count, 0}) chain.push_back(std::uint8_t(b));
        for (int id = 0; id < count; ++id) chain.push_back(std::uint8_t(id));
        for (int id = 0; id < count; ++id) chain.insert(chain.end(), {2, 0xE5});
    }
    ASSERT_EQ(chain.size(), 8192u - 504u);
    std::copy(chain.begin(), chain.end(), tail.sectors[0].data.begin() + 504);
    test::writeBytes(path, test::imdFile({first, tail}));
    auto model = openedModel(path);
    ASSERT_TRUE(model.ok()) << model.text();
    EXPECT_EQ(model->tracks.size(), 11u);  // led astray
    auto opened = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_TRUE(opened.ok()) << opened.text();
    ASSERT_TRUE((*opened)->setLayout(layout(512, 18, 2)).ok());
    Bytes track(18 * 512);
    Status read = (*opened)->readSectors(0, 0, 18, track);
    ASSERT_TRUE(read.ok()) << read.text();
    for (int s = 0; s < 18; ++s)
        EXPECT_EQ(Bytes(track.begin() + s * 512, track.begin() + (s + 1) * 512), first.sectors[std::size_t(s)].data)
            << s;
    // Track 1 is the one sector of 8192 bytes, where the headers first led to none.
    Status second = (*opened)->readSectors(1, 0, 1, track);
    EXPECT_EQ(second.text(), "track 1 of the imd container holds 1 x 8192-byte sectors, not the definition's 18 x 512");
    EXPECT_TRUE((*opened)->close().ok());
}

// Another program cuts the file short while it is open: the sectors past the new end are
// a read error of their own, within the last page of the file as well as whole pages off.
TEST(ContainerDevice, AnImageDiskFileCutShortWhileOpenFailsItsReadsOnly) {
    TempDir dir;
    std::string path = dir.file("disc.imd");
    std::vector<TrackSpec> tracks = plainTracks(40, 2, 9, 512);
    test::writeBytes(path, test::imdFile(tracks, {.compress = false}));
    auto opened = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_TRUE(opened.ok()) << opened.text();
    ASSERT_TRUE((*opened)->setLayout(layout(512, 9, 80)).ok());
    Bytes sector(512);
    ASSERT_TRUE((*opened)->readSectors(0, 0, 1, sector).ok());
    for (std::uintmax_t size : {std::filesystem::file_size(path) - 100, std::uintmax_t(4096)}) {
        std::filesystem::resize_file(path, size);
        Status late = (*opened)->readSectors(79, 8, 1, sector);
        ASSERT_FALSE(late.ok()) << size;
        EXPECT_EQ(late.text(), std::strerror(EIO));
    }
    EXPECT_TRUE((*opened)->close().ok());
    // A file cut short before it is opened is refused as it is read.
    auto again = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.text().rfind("cannot read the imd container: ", 0), 0u) << again.text();
}

TEST(ContainerDevice, ASectorWithoutDataIsAReadErrorOfItsOwn) {
    TempDir dir;
    std::string path = dir.file("disc.imd");
    test::writeBytes(path, test::imdFile({everyRecordType(0, 0)}));
    auto opened = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_TRUE(opened.ok()) << opened.text();
    ASSERT_TRUE((*opened)->setLayout(layout(512, 9, 1)).ok());
    Bytes sector(512);
    Status s = (*opened)->readSectors(0, 8, 1, sector);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "sector 8 of track 0 has no data in the container");
    ASSERT_TRUE((*opened)->readSectors(0, 1, 1, sector).ok());
    EXPECT_EQ(sector, Bytes(512, 0xE5));
}

TEST(ContainerDevice, ALayoutTheContainerDoesNotHoldIsRefusedWithWhatItHolds) {
    TempDir dir;
    std::string path = dir.file("disc.td0");
    test::writeBytes(path, test::td0File(plainTracks(3, 2, 9, 512), {.sides = 2}));
    auto opened = openImageFile(path, AccessMode::ReadOnly);
    ASSERT_TRUE(opened.ok()) << opened.text();
    Status s = (*opened)->setLayout(layout(512, 18, 6));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(),
              "the definition gives 6 tracks of 18 x 512-byte sectors, the tele container holds 6 tracks of 9 x "
              "512-byte sectors");
}

TEST(ContainerDevice, TeleDiskAndCopyQmAreNeverWritten) {
    TempDir dir;
    for (const char* kind : {"tele", "copyqm"}) {
        std::string path = dir.file(std::string("disc.") + kind);
        std::vector<TrackSpec> tracks = plainTracks(2, 1, 9, 512);
        test::writeBytes(path, std::string(kind) == "tele" ? test::td0File(tracks) : test::cqmFile(tracks, 1));
        Bytes before = test::readBytes(path);
        auto opened = openImageFile(path, AccessMode::ReadWrite);
        ASSERT_TRUE(opened.ok()) << opened.text();
        ASSERT_TRUE((*opened)->setLayout(layout(512, 9, 2)).ok());
        Status s = (*opened)->writeSectors(0, 0, 1, Bytes(512, 1));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), "Brindle does not write " + std::string(kind) +
                                " containers: convert the image to a writable one (brindle containers lists them)");
        EXPECT_TRUE((*opened)->close().ok());
        EXPECT_EQ(test::readBytes(path), before);
    }
}

// ---------------------------------------------------------------------------
// Writes: the sectors, and the file's identity

struct WrittenImd {
    TempDir dir;
    int sectors, length;
    std::vector<TrackSpec> tracks;
    std::string path = dir.file("disc.imd");
    explicit WrittenImd(int sectors = 9, int length = 512)
        : sectors(sectors), length(length), tracks(plainTracks(3, 2, sectors, length)) {
        test::writeBytes(path, test::imdFile(tracks));
    }

    Status writeOneSector(const std::string& through, const Bytes& data) {
        auto opened = openImageFile(through, AccessMode::ReadWrite);
        if (!opened) return opened.status();
        if (Status s = (*opened)->setLayout(layout(length, sectors, 6)); !s) return s;
        if (Status s = (*opened)->writeSectors(2, 3, 1, data); !s) return s;
        return (*opened)->close();
    }
};

// Short tracks, and tracks long enough to be opened from their headers alone.
TEST(ContainerWrite, AWrittenImageDiskFileReadsBackWithEveryOtherSectorAsItWas) {
    for (auto [sectors, length] : {std::pair{9, 512}, std::pair{18, 1024}}) {
        SCOPED_TRACE(std::to_string(sectors) + " x " + std::to_string(length));
        WrittenImd f(sectors, length);
        Bytes data(std::size_t(length), 0x5A);
        data[0] = 1;
        ASSERT_TRUE(f.writeOneSector(f.path, data).ok());
        auto image = readContainer("imd", test::readBytes(f.path));
        ASSERT_TRUE(image.ok()) << image.text();
        for (const TrackSpec& t : f.tracks)
            for (std::size_t k = 0; k < t.sectors.size(); ++k) {
                const ContainerTrack* track = image->track(t.cylinder, t.head);
                ASSERT_NE(track, nullptr);
                bool written = t.cylinder == 1 && t.head == 0 && k == 3;
                EXPECT_EQ(bytesOf(*image, track->sectors[k]), written ? data : t.sectors[k].data)
                    << t.cylinder << "/" << t.head << "/" << k;
            }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), {}), 1);
    }
}

TEST(ContainerWrite, ASymbolicLinkIsWrittenThroughToItsTarget) {
    WrittenImd f;
    std::string link = f.dir.file("link.imd");
    std::filesystem::create_symlink(f.path, link);
    Bytes data(512, 0x77);
    ASSERT_TRUE(f.writeOneSector(link, data).ok());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), f.path);
    auto image = readContainer("imd", test::readBytes(f.path));
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(bytesOf(*image, image->track(1, 0)->sectors[3]), data);
}

TEST(ContainerWrite, AFileWithOtherHardLinksIsRefusedAndUnchanged) {
    WrittenImd f;
    std::string other = f.dir.file("other.imd");
    ASSERT_EQ(::link(f.path.c_str(), other.c_str()), 0);
    Bytes before = test::readBytes(f.path);
    Status s = f.writeOneSector(f.path, Bytes(512, 0x77));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(),
              "the image has 2 hard links and a container is written by replacing the file, which would part them: "
              "copy it to a file of its own first");
    EXPECT_EQ(test::readBytes(f.path), before);
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

TEST(ContainerWrite, ModeOwnerAndGroupAreKept) {
    WrittenImd f;
    ASSERT_EQ(::chmod(f.path.c_str(), 0604), 0);
    // As root the owner can be another user's; as anyone else it stays the writer's.
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(f.path.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(f.path.c_str(), &before), 0);
    ASSERT_TRUE(f.writeOneSector(f.path, Bytes(512, 0x77)).ok());
    struct stat after {};
    ASSERT_EQ(::stat(f.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// ---------------------------------------------------------------------------
// Geometries: side orders, a cylinder as one logical track, what a new container holds

struct SideOrderCase {
    std::string name;
    SideOrder order;
    // The physical (cylinder, head) of each logical track of a 3-cylinder, 2-sided disc.
    std::vector<std::pair<int, int>> places;
};

std::ostream& operator<<(std::ostream& out, const SideOrderCase& c) { return out << c.name; }

class SideOrderTest : public ::testing::TestWithParam<SideOrderCase> {};

TEST_P(SideOrderTest, EachLogicalTrackIsThePhysicalTrackTheOrderNamesForReadingAndWriting) {
    const SideOrderCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("disc.imd");
    std::vector<TrackSpec> tracks = plainTracks(3, 2, 9, 512);
    test::writeBytes(path, test::imdFile(tracks));
    DeviceLayout l = layout(512, 9, 6);
    l.sideOrder = c.order;
    Bytes written(512, 0x99);
    {
        auto opened = openImageFile(path, AccessMode::ReadWrite);
        ASSERT_TRUE(opened.ok()) << opened.text();
        ASSERT_TRUE((*opened)->setLayout(l).ok());
        Bytes sector(512);
        for (int t = 0; t < 6; ++t) {
            auto [cylinder, head] = c.places[std::size_t(t)];
            ASSERT_TRUE((*opened)->readSectors(t, 4, 1, sector).ok());
            EXPECT_EQ(sector, tracks[std::size_t(cylinder * 2 + head)].sectors[4].data) << "track " << t;
        }
        ASSERT_TRUE((*opened)->writeSectors(4, 0, 1, written).ok());
        ASSERT_TRUE((*opened)->close().ok());
    }
    auto image = readContainer("imd", test::readBytes(path));
    ASSERT_TRUE(image.ok()) << image.text();
    auto [cylinder, head] = c.places[4];
    EXPECT_EQ(bytesOf(*image, image->track(cylinder, head)->sectors[0]), written);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SideOrderTest,
    ::testing::Values(
        SideOrderCase{"Alternate", SideOrder::Alternate, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        SideOrderCase{"OutOut", SideOrder::OutOut, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        SideOrderCase{"OutBack", SideOrder::OutBack, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}}),
    [](const ::testing::TestParamInfo<SideOrderCase>& info) { return info.param.name; });

TEST(Geometry, ADefinitionOfCylinderLongTracksReadsBothSidesOfACylinderAsOneTrack) {
    TempDir dir;
    // Side 1 numbered on from side 0, as machines that count a cylinder as one track do.
    std::vector<TrackSpec> tracks;
    for (int c = 0; c < 3; ++c)
        for (int h = 0; h < 2; ++h) tracks.push_back(test::patternTrack(c, h, 9, 512, h == 0 ? 1 : 10));
    // Each reader (a DSK file only read has one of its own), whether the definition says
    // so with its keyword or its tracks are as long as both sides of a cylinder.
    for (const std::string kind : {"imd", "edsk"})
        for (AccessMode mode : {AccessMode::ReadOnly, AccessMode::ReadWrite})
            for (bool keyword : {false, true}) {
                SCOPED_TRACE(kind + (mode == AccessMode::ReadOnly ? " read only" : " read-write") +
                             (keyword ? ", sideorder cylinder" : ""));
                std::string path = dir.file("disc." + kind);
                test::writeBytes(path, kind == "imd" ? test::imdFile(tracks) : test::edskFile(tracks, 2));
                auto opened = openImageFile(path, mode);
                ASSERT_TRUE(opened.ok()) << opened.text();
                DeviceLayout l = layout(512, 18, 3);
                if (keyword) {
                    l.heads = 2;
                    l.sideOrder = SideOrder::Cylinder;
                }
                ASSERT_TRUE((*opened)->setLayout(l).ok());
                Bytes track(18 * 512);
                for (int t = 0; t < 3; ++t) {
                    ASSERT_TRUE((*opened)->readSectors(t, 0, 18, track).ok());
                    for (int s = 0; s < 18; ++s)
                        EXPECT_EQ(Bytes(track.begin() + s * 512, track.begin() + (s + 1) * 512),
                                  tracks[std::size_t(t * 2 + s / 9)].sectors[std::size_t(s % 9)].data)
                            << t << "/" << s;
                }
                (void)(*opened)->close();
            }
    // A disc of one side has no cylinders of two.
    std::vector<TrackSpec> oneSide;
    for (int c = 0; c < 3; ++c) oneSide.push_back(test::patternTrack(c, 0, 9, 512, 1));
    for (const std::string kind : {"imd", "edsk"})
        for (AccessMode mode : {AccessMode::ReadOnly, AccessMode::ReadWrite}) {
            SCOPED_TRACE(kind + (mode == AccessMode::ReadOnly ? " read only" : " read-write"));
            std::string path = dir.file("one." + kind);
            test::writeBytes(path, kind == "imd" ? test::imdFile(oneSide) : test::edskFile(oneSide, 1));
            auto opened = openImageFile(path, mode);
            ASSERT_TRUE(opened.ok()) << opened.text();
            DeviceLayout l = layout(512, 18, 3);
            l.heads = 2;
            l.sideOrder = SideOrder::Cylinder;
            Status refused = (*opened)->setLayout(l);
            EXPECT_EQ(refused.text(), "the definition gives 3 tracks of 18 x 512-byte sectors, the " + kind +
                                          " container holds 3 tracks of 9 x 512-byte sectors");
        }
}

// A single-density track 0 before double-density tracks: each reader describes it as it is
// recorded, and a read of it in the definition's layout names what it holds.
TEST(Geometry, AReservedTrackOfItsOwnLayoutIsHeldAsItIsRecorded) {
    TempDir dir;
    std::vector<TrackSpec> tracks = {test::patternTrack(0, 0, 26, 128, 1)};
    tracks[0].fm = true;
    for (int c = 1; c < 4; ++c) tracks.push_back(test::patternTrack(c, 0, 26, 256, 1));
    for (const std::string kind : {"imd", "edsk"})
        for (AccessMode mode : {AccessMode::ReadOnly, AccessMode::ReadWrite}) {
            SCOPED_TRACE(kind + (mode == AccessMode::ReadOnly ? " read only" : " read-write"));
            std::string path = dir.file("mixed." + kind);
            test::writeBytes(path, kind == "imd" ? test::imdFile(tracks) : test::edskFile(tracks, 1));
            auto opened = openImageFile(path, mode);
            ASSERT_TRUE(opened.ok()) << opened.text();
            DeviceLayout l = layout(256, 26, 4);
            l.reservedTracks = 1;
            ASSERT_TRUE((*opened)->setLayout(l).ok());
            Bytes track(26 * 256);
            EXPECT_EQ((*opened)->readSectors(0, 0, 26, track).text(),
                      "track 0 of the " + kind +
                          " container holds 26 x 128-byte sectors, not the definition's 26 x 256");
            auto held = (*opened)->heldTrack(0);
            ASSERT_TRUE(held.ok()) << held.text();
            ASSERT_TRUE(held->has_value());
            const HeldTrack& h = **held;
            EXPECT_TRUE(h.fm);
            EXPECT_EQ(h.secLength, 128);
            ASSERT_EQ(h.sectors.size(), 26u);
            for (std::size_t k = 0; k < 26; ++k) {
                EXPECT_EQ(h.sectors[k].id, int(k) + 1);
                EXPECT_EQ(h.sectors[k].data, tracks[0].sectors[k].data) << k;
            }
            // A track of the definition's layout is none.
            auto plain = (*opened)->heldTrack(1);
            ASSERT_TRUE(plain.ok());
            EXPECT_FALSE(plain->has_value());
            ASSERT_TRUE((*opened)->readSectors(1, 0, 26, track).ok());
            (void)(*opened)->close();
        }
}

TEST(Geometry, TheDefinitionKeywordsReachTheLayout) {
    auto g = parseDiskDefinition(
        "diskdef two\n  seclen 512\n  tracks 160\n  sectrk 9\n  blocksize 2048\n  maxdir 128\n  boottrk 2\n"
        "  heads 2\n  sideorder outback\nend\n",
        "two");
    ASSERT_TRUE(g.ok()) << g.text();
    DeviceLayout l = DeviceLayout::of(*g);
    EXPECT_EQ(l.heads, 2);
    EXPECT_EQ(l.sideOrder, SideOrder::OutBack);
    auto bad = parseDiskDefinition("diskdef x\n  sideorder sideways\nend\n", "x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.text(), "invalid side order: alternate, outout, outback or cylinder");
}

TEST(Geometry, ANewContainerRefusesWhatItsTypeCannotHoldBeforeMakingAnything) {
    TempDir dir;
    struct Case {
        std::string driver;
        DeviceLayout layout;
        std::string text;
    } cases[] = {
        {"imd", layout(512, 16, 2048),
         "an imd file holds at most 255 cylinders of 2 sides, 255 sectors to a track and 8192 bytes to a sector"},
        {"edsk", layout(512, 9, 300), "a edsk file holds at most 204 tracks of 29 sectors and 65024 bytes"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("new." + c.driver);
        auto opened = openImageFile(path, AccessMode::Create, hostIo(), c.driver.c_str());
        ASSERT_TRUE(opened.ok()) << opened.text();
        Status s = (*opened)->setLayout(c.layout);
        ASSERT_FALSE(s.ok()) << c.driver;
        EXPECT_EQ(s.text(), c.text);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.driver;
    }
}

TEST(Geometry, ANewContainerInAnOutAndBackOrderReadsBackInIt) {
    TempDir dir;
    std::string path = dir.file("new.imd");
    DeviceLayout l = layout(512, 9, 6);
    l.heads = 2;
    l.sideOrder = SideOrder::OutBack;
    {
        auto opened = openImageFile(path, AccessMode::Create, hostIo(), "imd");
        ASSERT_TRUE(opened.ok()) << opened.text();
        ASSERT_TRUE((*opened)->setLayout(l).ok());
        ASSERT_TRUE((*opened)->formatTracks(6).ok());
        for (int t = 0; t < 6; ++t) ASSERT_TRUE((*opened)->writeSectors(t, 0, 1, Bytes(512, std::uint8_t(t))).ok());
        ASSERT_TRUE((*opened)->close().ok());
    }
    auto image = readContainer("imd", test::readBytes(path));
    ASSERT_TRUE(image.ok()) << image.text();
    // Logical track 3 is side 1 of the last cylinder.
    EXPECT_EQ(bytesOf(*image, image->track(2, 1)->sectors[0]), Bytes(512, 3));
    EXPECT_EQ(bytesOf(*image, image->track(0, 1)->sectors[0]), Bytes(512, 5));
}

}  // namespace
}  // namespace brindle
