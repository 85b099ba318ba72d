// Brindle's own Extended DSK writer against LibDsk's: the same model makes the same bytes
// (but for the creator's name), our reader and LibDsk read it back as it was, and what a
// file can not hold is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "image_builder.h"
#include "storage/container_file.h"

namespace brindle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// A track of `count` sectors of `length` bytes at (cylinder, head), IDs from `base`, each
// sector's bytes a pattern of its place kept in the store.
ContainerTrack patternTrack(ContainerImage& image, int cylinder, int head, int count, int length, int base, int rate,
                            bool fm) {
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
        s.at = image.store.size();
        for (int i = 0; i < length; ++i) image.store.push_back(std::uint8_t(cylinder * 31 + head * 7 + k * 3 + i));
        t.sectors.push_back(s);
    }
    return t;
}

struct Shape {
    int cylinders, heads, sectors, length, base, rate;
    bool fm;
};

ContainerImage modelOf(const Shape& shape) {
    ContainerImage image;
    image.kind = "edsk";
    for (int c = 0; c < shape.cylinders; ++c)
        for (int h = 0; h < shape.heads; ++h)
            image.tracks.push_back(
                patternTrack(image, c, h, shape.sectors, shape.length, shape.base, shape.rate, shape.fm));
    return image;
}

struct WriterCase {
    const char* what;
    std::function<ContainerImage()> make;
};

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
             for (ContainerSector& s : t.sectors) s.head = 0;
             t.sectors[5].cylinder = 9;
             return image;
         }},
    };
}

class EdskWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(EdskWriterTest, MakesTheBytesLibDskMakesButForTheCreator) {
    ContainerImage image = GetParam().make();
    ASSERT_TRUE(image.index().ok());
    TempDir dir;
    const std::string ours = dir.file("ours.dsk"), theirs = dir.file("theirs.dsk");
    Status written = writeEdskFile(image, ours);
    ASSERT_TRUE(written.ok()) << written.text();
    Status made = writeContainerFile(image, theirs, "edsk");
    ASSERT_TRUE(made.ok()) << made.text();
    Bytes a = test::readFileBytes(ours), b = test::readFileBytes(theirs);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 0x100u);
    EXPECT_EQ(std::string(a.begin() + 0x22, a.begin() + 0x29), "BRINDLE");
    std::fill(a.begin() + 0x22, a.begin() + 0x30, 0);
    std::fill(b.begin() + 0x22, b.begin() + 0x30, 0);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(int(a[i]), int(b[i])) << "first difference at byte " << i;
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
        const ContainerTrack* r = back->track(t.cylinder, t.head);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->sectors.size(), t.sectors.size());
        for (std::size_t k = 0; k < t.sectors.size(); ++k) {
            const ContainerSector& s = t.sectors[k];
            const ContainerSector& q = r->sectors[k];
            EXPECT_EQ(std::tie(q.cylinder, q.head, q.id, q.length, q.deleted),
                      std::tie(s.cylinder, s.head, s.id, s.length, s.deleted));
            Bytes want(std::size_t(s.length), 0xE5);
            if (s.data == ContainerSector::Data::Stored)
                want.assign(image.store.begin() + long(s.at), image.store.begin() + long(s.at) + s.length);
            if (s.data == ContainerSector::Data::Fill) want.assign(std::size_t(s.length), s.fill);
            Bytes got(back->store.begin() + long(q.at), back->store.begin() + long(q.at) + q.length);
            EXPECT_EQ(got, want) << "cylinder " << t.cylinder << " head " << t.head << " sector " << k;
        }
    }
}

// LibDsk's writer drops the deleted-data mark; ours keeps it where the format has it, in
// ST2's control mark, and our reader takes it back.
TEST(EdskWriter, ADeletedSectorKeepsItsMark) {
    ContainerImage image = modelOf({2, 1, 9, 512, 1, 250, false});
    image.tracks[1].sectors[4].deleted = true;
    ASSERT_TRUE(image.index().ok());
    TempDir dir;
    ASSERT_TRUE(writeEdskFile(image, dir.file("ours.dsk")).ok());
    Bytes file = test::readFileBytes(dir.file("ours.dsk"));
    const std::size_t track1 = 0x100 + 0x100 + 9 * 512;
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(int(file[track1 + 0x18 + k * 8 + 5]), k == 4 ? 0x40 : 0) << k;
    auto back = readDskFile(file);
    ASSERT_TRUE(back.ok()) << back.text();
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(back->track(1, 0)->sectors[k].deleted, k == 4) << k;
}

INSTANTIATE_TEST_SUITE_P(Models, EdskWriterTest, ::testing::ValuesIn(writerCases()),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(EdskWriter, WhatTheFileCanNotHoldIsRefusedAndNothingIsMade) {
    struct Case {
        const char* what;
        Shape shape;
        const char* text;
    };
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
        ASSERT_TRUE(image.index().ok()) << c.what;
        TempDir dir;
        Status s = writeEdskFile(image, dir.file("new.dsk"));
        EXPECT_EQ(s.text(), c.text) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.dsk"))) << c.what;
    }
}

}  // namespace
}  // namespace brindle
