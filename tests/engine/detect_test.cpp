// The scorer over directories built byte by byte: what a consistent disk, an empty one and
// the damage a wrong geometry shows (garbage entries, pointers out of range, blocks claimed
// twice, text read as garbage or with its records out of order) each give.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "drive_fixture.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;

std::vector<std::uint8_t> textBytes(std::size_t n, const std::string& tag) {
    std::string text;
    for (int line = 0; text.size() < n; ++line) text += tag + " line " + std::to_string(line) + " of plain text\r\n";
    text.resize(n);
    return {text.begin(), text.end()};
}

Entry entry(const std::string& name, const std::string& ext, std::vector<int> blocks, std::uint8_t records) {
    Entry e;
    e.name = name;
    e.ext = ext;
    e.blocks = std::move(blocks);
    e.recordCount = records;
    return e;
}

struct FitCase {
    std::string label;
    std::function<void(ImageBuilder&)> fill;
    bool doubtful;
    std::string reasons;
    int textFiles;
    int misreadText;
};

// A failing row says what it holds, not a dump of its bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.label; }

class Scorer : public ::testing::TestWithParam<FitCase> {};

TEST_P(Scorer, WeighsTheDirectory) {
    ImageBuilder image(test::smallFloppy());
    GetParam().fill(image);
    auto m = test::mountImage(image, "", AccessMode::ReadOnly);
    ASSERT_TRUE(m->status.ok()) << m->status.text();
    auto fit = scoreDrive(m->drive);
    ASSERT_TRUE(fit.ok()) << fit.text();
    EXPECT_EQ(fit->doubtful(), GetParam().doubtful);
    EXPECT_EQ(fit->reasons(), GetParam().reasons);
    EXPECT_EQ(fit->textFiles, GetParam().textFiles);
    EXPECT_EQ(fit->misreadText, GetParam().misreadText);
}

std::array<std::uint8_t, 32> garbage(std::uint8_t first) {
    std::array<std::uint8_t, 32> raw{};
    for (int i = 0; i < 32; ++i) raw[std::size_t(i)] = std::uint8_t(first + 7 * i);
    return raw;
}

INSTANTIATE_TEST_SUITE_P(
    Directories, Scorer,
    ::testing::Values(FitCase{"empty", [](ImageBuilder&) {}, false, "empty directory", 0, 0},
                      FitCase{"text and binary files",
                              [](ImageBuilder& b) {
                                  b.addFile(0, "READ", "TXT", textBytes(3000, "a"));
                                  b.addFile(0, "PROG", "COM", test::patternBytes(2000, 1));
                                  b.addFile(3, "NOTES", "DOC", textBytes(200, "b"));
                              },
                              false, "3 files, 2 text files read as text", 2, 0},
                      // A file named .TXT may hold anything: binary data in it is a doubt, not a fault.
                      FitCase{"binary in a text file",
                              [](ImageBuilder& b) { b.addFile(0, "DATA", "TXT", test::patternBytes(900, 2)); }, false,
                              "1 text file of 1 not read as text", 0, 1},
                      // A stray odd entry is something a valid directory may carry.
                      FitCase{"one odd entry",
                              [](ImageBuilder& b) {
                                  b.addFile(0, "A", "COM", test::patternBytes(100, 3));
                                  b.addFile(0, "B", "COM", test::patternBytes(100, 4));
                                  b.addFile(0, "C", "COM", test::patternBytes(100, 5));
                                  b.addFile(0, "D", "COM", test::patternBytes(100, 6));
                                  b.setRawEntry(10, garbage(0x47));
                              },
                              false, "1 directory entry of 5 with an invalid status or count", 0, 0},
                      // Names the name rules refuse, written by other programs on a sound disk: a doubt,
                      // never a refusal.
                      FitCase{"names of unprintable characters",
                              [](ImageBuilder& b) {
                                  b.addFile(0, "lower", "txt", textBytes(300, "l"));
                                  b.addFile(0, "DEL", "A\x7f", test::patternBytes(128, 2));
                                  b.addFile(2, "CTL\x01", "", test::patternBytes(384, 3));
                              },
                              false, "2 directory entries of 3 with a name of unprintable characters", 1, 0},
                      // Text or code where the format puts its directory.
                      FitCase{"garbage directory",
                              [](ImageBuilder& b) {
                                  for (int i = 0; i < 8; ++i) b.setRawEntry(i, garbage(std::uint8_t(0x41 + i)));
                              },
                              true, "8 directory entries of 8 with an invalid status or count", 0, 0},
                      FitCase{"pointer beyond the end",
                              [](ImageBuilder& b) {
                                  b.setEntry(0, entry("BIG", "COM", {2, 250}, 16));
                              },
                              true, "1 block pointer beyond the end of the disk", 0, 0},
                      FitCase{"pointer into the directory",
                              [](ImageBuilder& b) { b.setEntry(0, entry("LOW", "COM", {1}, 8)); }, true,
                              "1 block pointer into the directory", 0, 0},
                      FitCase{"block claimed twice",
                              [](ImageBuilder& b) {
                                  b.setEntry(0, entry("ONE", "COM", {5}, 8));
                                  b.setEntry(1, entry("TWO", "COM", {5}, 8));
                              },
                              true, "1 block claimed twice", 0, 0},
                      // The end of the text (^Z) in the first record of a file of three: records in an
                      // order the disk's skew did not write them in.
                      FitCase{"records out of order",
                              [](ImageBuilder& b) {
                                  std::vector<std::uint8_t> block = textBytes(384, "c");
                                  block[100] = 0x1A;
                                  b.setBlock(2, block);
                                  b.setEntry(0, entry("SHUF", "TXT", {2}, 3));
                              },
                              false, "1 text file of 1 with records out of order", 0, 1}),
    [](const ::testing::TestParamInfo<FitCase>& info) {
        std::string n = info.param.label;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// The same image read with the block size it was not written with: names and pointers
// still in range, only the contents tell.
TEST(Scorer, ContentsTellTwoBlockSizesApart) {
    BuilderGeometry written = test::smallFloppy();
    ImageBuilder image(written);
    image.addFile(0, "FIRST", "TXT", textBytes(1500, "x"));
    image.addFile(0, "SECOND", "TXT", test::patternBytes(1500, 9));
    image.addFile(0, "THIRD", "TXT", textBytes(1500, "y"));
    auto right = test::mountImage(image, "", AccessMode::ReadOnly);
    BuilderGeometry other = written;
    other.blksiz = 2048;
    ImageBuilder same(other);
    same.bytes() = image.bytes();
    auto wrong = test::mountImage(same, "", AccessMode::ReadOnly);
    ASSERT_TRUE(right->status.ok() && wrong->status.ok());
    auto a = scoreDrive(right->drive), b = scoreDrive(wrong->drive);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->textFiles, 2);
    EXPECT_EQ(b->textFiles, 0);
    EXPECT_GT(a->score, b->score);
}

}  // namespace
}  // namespace brindle
