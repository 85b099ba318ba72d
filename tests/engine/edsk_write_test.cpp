// Brindle's own Extended DSK writer against LibDsk's: the same model, and a new container of
// the same layout, make the same bytes (but for the creator's name); our reader reads it
// back as it was; what a file can not hold is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "image_builder.h"
#include "storage/container_file.h"
#include "storage/libdsk_device.h"
#include "storage/new_container.h"

namespace brindle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// A track of `count` sectors of `length` bytes at (cylinder, head), IDs from `base`, each
// sector's bytes a pattern of its place kept in the store.
ContainerTrack patternTrack(ContainerImage& image, int cylinder, int head, int count, int length, int base, int rate,
                            bool fm) {
    // Only the store of `image` grows here. The track itself is returned, so the caller must put
    // it into `image.tracks`, either as a new entry or over an old one.
    ContainerTrack t;
    t.cylinder = cylinder;
    t.head = head;
    t.rate = rate;
    t.fm = fm;
    for (int k = 0; k < count; ++k) {
        ContainerSector s;
        s.cylinder = cylinder;
        s.head = head;
        s.id = base + k;
        s.length = length;
        s.data = ContainerSector::Data::Stored;
        // The offset has to be taken before the bytes are pushed, so that `at` points to the
        // sector's first byte and not past its last.
        s.at = image.store.size();
        // The sum is cut to a byte, so the pattern repeats every 256 bytes. Cylinder 1, head 1, k
        // 2 starts at 31 + 7 + 6 = 44, and the next sector starts at 47, so neighbours in a track
        // differ.
        for (int i = 0; i < length; ++i) image.store.push_back(std::uint8_t(cylinder * 31 + head * 7 + k * 3 + i));
        t.sectors.push_back(s);
    }
    return t;
}

// Tracks come to cylinders times heads here, unlike `DeviceLayout` further down, whose `tracks`
// counts both sides together.
struct Shape {
    int cylinders, heads, sectors, length, base, rate;
    bool fm;
};

// Tracks are laid down cylinder by cylinder with the heads inside, so a track's place in the list
// is cylinder * heads + head. Tests that alter one track by number depend on that order. `index()`
// is left to the caller, who calls it after any such change.
ContainerImage modelOf(const Shape& shape) {
    ContainerImage image;
    image.kind = "edsk";
    for (int c = 0; c < shape.cylinders; ++c)
        for (int h = 0; h < shape.heads; ++h)
            image.tracks.push_back(
                patternTrack(image, c, h, shape.sectors, shape.length, shape.base, shape.rate, shape.fm));
    return image;
}

// Our file names Brindle as its creator; every other byte is LibDsk's.
void expectSameButCreator(const std::string& ours, const std::string& theirs) {
    // An ASSERT in this helper leaves only the helper, not the test that called it. The size
    // checks come first because the fixed offsets and the loop below index both arrays without
    // further checks.
    Bytes a = test::readFileBytes(ours), b = test::readFileBytes(theirs);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 0x100u);
    EXPECT_EQ(std::string(a.begin() + 0x22, a.begin() + 0x29), "BRINDLE");
    // The name takes 7 bytes, but the whole 14-byte field from 0x22 to 0x2F is blanked in both
    // copies, since whatever follows the name there may differ too. Comparison counts again from
    // 0x30.
    std::fill(a.begin() + 0x22, a.begin() + 0x30, 0);
    std::fill(b.begin() + 0x22, b.begin() + 0x30, 0);
    // Stopping at the first difference keeps one shifted byte from reporting thousands of
    // failures. The casts to int make the bytes print as numbers instead of characters.
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(int(a[i]), int(b[i])) << "first difference at byte " << i;
}

// The case holds a function and not a finished image, so each test builds its own model and can
// index it without touching another test's.
struct WriterCase {
    const char* what;
    std::function<ContainerImage()> make;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's description.
std::ostream& operator<<(std::ostream& os, const WriterCase& c) { return os << c.what; }

std::vector<WriterCase> writerCases() {
    return {
        {"one side of 40 cylinders, 9 x 512, double density",
         [] {
             return modelOf({40, 1, 9, 512, 1, 250, false});
         }},
        {"two sides of 80 cylinders, 18 x 512, high density",
         [] {
             return modelOf({80, 2, 18, 512, 1, 500, false});
         }},
        {"single density, 26 x 128 from ID 1",
         [] {
             return modelOf({77, 1, 26, 128, 1, 250, true});
         }},
        {"5 x 1024 from ID 0x41, two sides",
         [] {
             return modelOf({40, 2, 5, 1024, 0x41, 300, false});
         }},
        {"a single-density boot track before double-density tracks",
         [] {
             ContainerImage image = modelOf({10, 1, 9, 512, 1, 250, false});
             // The new track's bytes go to the end of the store, at 10 * 9 * 512 = 46080, while
             // the old track's bytes stay behind unused. A writer must therefore follow each
             // sector's `at` and not assume that the store runs in track order.
             image.tracks[0] = patternTrack(image, 0, 0, 26, 128, 1, 250, true);
             return image;
         }},
        {"filled and missing sectors, head fields of another side",
         [] {
             ContainerImage image = modelOf({4, 2, 9, 512, 1, 250, false});
             ContainerTrack& t = image.tracks[3];  // cylinder 1, head 1
             t.sectors[1].data = ContainerSector::Data::Fill;
             t.sectors[1].fill = 0x3C;
             t.sectors[2].data = ContainerSector::Data::Missing;
             // Only the head in the sector IDs changes; the track stays at head 1. With the odd
             // cylinder 9 below, this shows whether a writer copies the ID fields or derives them
             // from the track's position.
             for (ContainerSector& s : t.sectors) s.head = 0;
             t.sectors[5].cylinder = 9;
             return image;
         }},
    };
}

class EdskWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(EdskWriterTest, MakesTheBytesLibDskMakesButForTheCreator) {
    ContainerImage image = GetParam().make();
    // The model must be indexed after its last change and before either writer gets it.
    ASSERT_TRUE(image.index().ok());
    TempDir dir;
    const std::string ours = dir.file("ours.dsk"), theirs = dir.file("theirs.dsk");
    Status written = writeEdskFile(image, ours);
    ASSERT_TRUE(written.ok()) << written.text();
    Status made = writeContainerFile(image, theirs, "edsk");
    ASSERT_TRUE(made.ok()) << made.text();
    expectSameButCreator(ours, theirs);
}

TEST_P(EdskWriterTest, OurReaderReadsBackEverySectorAsItWas) {
    ContainerImage image = GetParam().make();
    ASSERT_TRUE(image.index().ok());
    TempDir dir;
    ASSERT_TRUE(writeEdskFile(image, dir.file("ours.dsk")).ok());
    Bytes file = test::readFileBytes(dir.file("ours.dsk"));
    auto back = readDskFile(file);
    ASSERT_TRUE(back.ok()) << back.text();
    ASSERT_EQ(back->tracks.size(), image.tracks.size());
    for (const ContainerTrack& t : image.tracks) {
        // The lookup goes by the track's physical place, not by the sector IDs, which in one case
        // name another head and cylinder.
        const ContainerTrack* r = back->track(t.cylinder, t.head);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->sectors.size(), t.sectors.size());
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            const ContainerSector& s = t.sectors[k];
            const ContainerSector& q = r->sectors[k];
            EXPECT_EQ(std::tie(q.cylinder, q.head, q.id, q.length, q.deleted),
                      std::tie(s.cylinder, s.head, s.id, s.length, s.deleted));
            // The expected bytes start as 0xE5, which is what a Missing sector must read back as.
            // The two branches below replace them for Stored and Fill sectors, so all three kinds
            // are compared as plain bytes.
            Bytes want(std::size_t(s.length), 0xE5);
            if (s.data == ContainerSector::Data::Stored)
                want.assign(image.store.begin() + long(s.at), image.store.begin() + long(s.at) + s.length);
            if (s.data == ContainerSector::Data::Fill) want.assign(std::size_t(s.length), s.fill);
            // The bytes come from the reader's own store at its own offsets, which need not match
            // those of the model.
            Bytes got(back->store.begin() + long(q.at), back->store.begin() + long(q.at) + q.length);
            EXPECT_EQ(got, want) << "cylinder " << t.cylinder << " head " << t.head << " sector " << k;
        }
    }
}

// LibDsk's writer drops the deleted-data mark; ours keeps it where the format has it, in
// ST2's control mark, and our reader takes it back.
TEST(EdskWriter, ADeletedSectorKeepsItsMark) {
    ContainerImage image = modelOf({2, 1, 9, 512, 1, 250, false});
    // With one head, track 1 is cylinder 1, head 0, and sector 4 is the one with ID 5.
    image.tracks[1].sectors[4].deleted = true;
    ASSERT_TRUE(image.index().ok());
    TempDir dir;
    ASSERT_TRUE(writeEdskFile(image, dir.file("ours.dsk")).ok());
    Bytes file = test::readFileBytes(dir.file("ours.dsk"));
    // The second track starts after the 0x100-byte disc header, the first track's 0x100-byte
    // header and its 9 * 512 = 4608 data bytes, so at 5120.
    const std::size_t track1 = 0x100 + 0x100 + 9 * 512;
    // Sector entries start 0x18 into the track header, 8 bytes each, with ST2 at byte 5 of an
    // entry. For k = 4 that is 5120 + 24 + 32 + 5 = 5181. The other eight must be 0, so a mark set
    // on the wrong sector fails as well.
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(int(file[track1 + 0x18 + k * 8 + 5]), k == 4 ? 0x40 : 0) << k;
    auto back = readDskFile(file);
    ASSERT_TRUE(back.ok()) << back.text();
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(back->track(1, 0)->sectors[k].deleted, k == 4) << k;
}

// GoogleTest allows only letters, digits and underscores in test names, so the cases are named by
// index and not by their descriptions.
INSTANTIATE_TEST_SUITE_P(Models, EdskWriterTest, ::testing::ValuesIn(writerCases()),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(EdskWriter, WhatTheFileCanNotHoldIsRefusedAndNothingIsMade) {
    struct Case {
        const char* what;
        Shape shape;
        const char* text;
    };
    // Each shape breaks a single limit: 103 * 2 = 206 tracks against 204; 30 sectors against 29,
    // at only 3840 bytes; and 8 * 8192 = 65536 bytes against 65024, with few sectors.
    const Case cases[] = {
        {"too many tracks", {103, 2, 9, 512, 1, 250, false}, "an edsk file holds at most 204 tracks"},
        {"too many sectors",
         {2, 1, 30, 128, 1, 250, false},
         "an edsk file holds at most 29 sectors and 65024 bytes to a track"},
        {"a track too long",
         {2, 1, 8, 8192, 1, 250, false},
         "an edsk file holds at most 29 sectors and 65024 bytes to a track"},
    };
    for (const Case& c : cases) {
        ContainerImage image = modelOf(c.shape);
        // The model itself must index cleanly, so that the refusal below can only come from the
        // writer.
        ASSERT_TRUE(image.index().ok()) << c.what;
        TempDir dir;
        Status s = writeEdskFile(image, dir.file("new.dsk"));
        EXPECT_EQ(s.text(), c.text) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.dsk"))) << c.what;
    }
}

// ---------------------------------------------------------------------------
// New Extended DSK files: ours and LibDsk's of the same layout

struct NewCase {
    const char* what;
    DeviceLayout layout;
    bool heldBoot = false;  // track 0 recorded single density, 26 x 128
};

std::ostream& operator<<(std::ostream& os, const NewCase& c) { return os << c.what; }

// `tracks` is the total over both sides. Cases that pass 0 for `heads` leave the sides to follow
// from the track count, as with 40 for one side and 160 for two.
DeviceLayout layoutOf(int secLength, int sectrk, int tracks, int heads, SideOrder order, int secbase = 1) {
    DeviceLayout l;
    l.secLength = secLength;
    l.sectrk = sectrk;
    l.tracks = tracks;
    l.heads = heads;
    l.sideOrder = order;
    l.secbase = secbase;
    l.reservedTracks = 1;
    return l;
}

std::vector<NewCase> newCases() {
    // The last layout has 32 sectors to a track, more than the 29 a track in the file can hold. It
    // fits because such a track spans both sides of a cylinder.
    return {
        {"one side, 40 x 9 x 512", layoutOf(512, 9, 40, 0, SideOrder::Alternate)},
        {"two sides by the track count, 160 x 9 x 512", layoutOf(512, 9, 160, 0, SideOrder::Alternate)},
        {"two sides out and out, 80 x 10 x 512 from ID 0", layoutOf(512, 10, 80, 2, SideOrder::OutOut, 0)},
        {"two sides out and back, 80 x 5 x 1024", layoutOf(1024, 5, 80, 2, SideOrder::OutBack)},
        {"single density, 77 x 26 x 128", layoutOf(128, 26, 77, 0, SideOrder::Alternate)},
        {"high density, 160 x 18 x 512", layoutOf(512, 18, 160, 2, SideOrder::Alternate)},
        {"a single-density boot track, 77 x 8 x 1024", layoutOf(1024, 8, 77, 0, SideOrder::Alternate), true},
        {"tracks of whole cylinders, 40 x 32 x 256", layoutOf(256, 32, 40, 2, SideOrder::Cylinder)},
    };
}

HeldTrack singleDensityBoot() {
    HeldTrack held;
    held.fm = true;
    held.secLength = 128;
    // Sectors are numbered 1 to 26 and filled with 0x80 to 0x99, one value each, so a swapped
    // sector shows up in the comparison.
    for (int k = 0; k < 26; ++k) held.sectors.push_back({0, 0, k + 1, Bytes(128, std::uint8_t(0x80 + k))});
    return held;
}

// Every sector of the file system's tracks written with a pattern of its place.
void fill(SectorDevice& device, const NewCase& c) {
    // Both devices go through this one sequence, so any difference between the files comes from
    // the devices. The layout is set before formatting, and formatting comes before the writes.
    const DeviceLayout& l = c.layout;
    ASSERT_TRUE(device.setLayout(l).ok());
    ASSERT_TRUE(device.formatTracks(l.tracks).ok());
    if (c.heldBoot) {
        ASSERT_TRUE(device.writeHeldTrack(0, singleDensityBoot()).ok());
    }
    Bytes track(std::size_t(l.sectrk) * std::size_t(l.secLength));
    // A held boot track has its own sector size and count, so the loop skips track 0 to keep from
    // writing the layout's sectors over it.
    for (int t = c.heldBoot ? 1 : 0; t < l.tracks; ++t) {
        // The value steps once every 7 bytes, which does not line up with sector sizes: on track
        // 2, sector 0 starts at 26 and a 512-byte sector 1 at 26 + 73 = 99. As 13 is odd, no two
        // tracks below 256 start with the same byte.
        for (std::size_t i = 0; i < track.size(); ++i) track[i] = std::uint8_t(t * 13 + i / 7);
        Status s = device.writeSectors(t, 0, l.sectrk, track);
        ASSERT_TRUE(s.ok()) << s.text();
    }
    // The files are read back only after this, and the status is checked because an error may
    // surface as late as closing.
    Status closed = device.close();
    ASSERT_TRUE(closed.ok()) << closed.text();
}

class NewEdskTest : public ::testing::TestWithParam<NewCase> {};

TEST_P(NewEdskTest, OursIsTheFileLibDskMakesButForTheCreator) {
    TempDir dir;
    const std::string ours = dir.file("ours.dsk"), theirs = dir.file("theirs.dsk");
    auto made = openImageFile(ours, AccessMode::Create, hostIo(), "edsk");
    ASSERT_TRUE(made.ok()) << made.text();
    fill(**made, GetParam());
    // LibDsk's device is opened directly here, while ours comes from `openImageFile` with the same
    // type name.
    auto libdsk = LibDskDevice::open(theirs, AccessMode::Create, hostIo(), "edsk");
    ASSERT_TRUE(libdsk.ok()) << libdsk.text();
    fill(**libdsk, GetParam());
    expectSameButCreator(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NewEdskTest, ::testing::ValuesIn(newCases()),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(NewEdsk, ALayoutTheFileCanNotHoldIsRefusedAtLayoutAndNothingIsMade) {
    struct Case {
        DeviceLayout layout;
        const char* text;
    };
    // 206 tracks are whole cylinders on two sides, so only the limit of 204 refuses them. 81 is
    // within the limit but does not divide by 2.
    const Case cases[] = {
        {layoutOf(512, 9, 206, 2, SideOrder::Alternate),
         "a edsk file holds at most 204 tracks of 29 sectors and 65024 bytes"},
        {layoutOf(128, 30, 40, 1, SideOrder::Alternate),
         "a edsk file holds at most 204 tracks of 29 sectors and 65024 bytes"},
        {layoutOf(512, 9, 81, 2, SideOrder::Alternate),
         "a container holds one or two sides of whole cylinders, not 81 tracks on 2 sides"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto made = openImageFile(dir.file("new.dsk"), AccessMode::Create, hostIo(), "edsk");
        ASSERT_TRUE(made.ok()) << made.text();
        EXPECT_EQ((*made)->setLayout(c.layout).text(), c.text);
        // Closing after a refused layout must still succeed and must not leave an empty file
        // behind, although the device was opened with Create.
        EXPECT_TRUE((*made)->close().ok());
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.dsk"))) << c.text;
    }
}

}  // namespace
}  // namespace brindle
