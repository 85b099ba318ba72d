// The shipped definitions library: its text keeps one name per definition, each name in
// the library's style and each definition under a comment saying what it is; every
// definition makes an image that lists nothing, takes a file back byte for byte and
// checks clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "brindle/defs/diskdefs.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

std::string shippedText() {
    std::optional<std::string> text = readFirstDiskdefs({shippedDiskdefsLocation()});
    return text ? *text : std::string();
}

std::vector<std::string> shippedNames() { return parseFormatNames(shippedText()); }

// Each name once, so that a repeated name is reported by the test of names instead of
// stopping the whole program at the instantiation of the per-definition tests.
std::vector<std::string> distinctShippedNames() {
    std::vector<std::string> names;
    for (const std::string& n : shippedNames())
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    return names;
}

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isDefinitionStart(const std::string& line) { return line.rfind("diskdef ", 0) == 0; }

// A comment that says something: "#" and at least one character that is not blank.
bool isComment(const std::string& line) {
    return line.rfind("# ", 0) == 0 && line.find_first_not_of(" \t", 2) != std::string::npos;
}

// Lower case, machine first: a letter, then letters, digits and hyphens.
bool isLibraryName(const std::string& name) {
    if (name.empty() || !std::islower(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-';
    });
}

TEST(ShippedLibrary, NamesAreUniqueAndInTheLibraryStyle) {
    std::vector<std::string> names = shippedNames();
    EXPECT_GE(names.size(), 100u);
    std::map<std::string, int> seen;
    std::vector<std::string> repeated, misnamed;
    for (const std::string& n : names) {
        if (++seen[n] == 2) repeated.push_back(n);
        if (!isLibraryName(n)) misnamed.push_back(n);
    }
    EXPECT_EQ(repeated, std::vector<std::string>{});
    EXPECT_EQ(misnamed, std::vector<std::string>{});
}

// The definitions' reader takes at most 255 characters as one line, so a longer comment
// would come apart into a comment and a stray keyword line.
TEST(ShippedLibrary, EachDefinitionHasACommentLineDirectlyAbove) {
    std::vector<std::string> lines = textLines(shippedText());
    std::vector<std::string> uncommented, tooLong;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() >= 255) tooLong.push_back(lines[i].substr(0, 40));
        if (isDefinitionStart(lines[i]) && (i == 0 || !isComment(lines[i - 1])))
            uncommented.push_back(lines[i].substr(8));
    }
    EXPECT_EQ(uncommented, std::vector<std::string>{});
    EXPECT_EQ(tooLong, std::vector<std::string>{});
}

class LibraryDefinition : public ::testing::TestWithParam<std::string> {};

// Directory-only images keep the big hard-disk formats quick; the file put in then lies
// past the written part, as it does on a disk made that way by hand.
TEST_P(LibraryDefinition, MakesAnEmptyImageThatTakesAFileBackAndChecksClean) {
    const std::string format = GetParam();
    const std::string diskdefs = shippedDiskdefsLocation();
    Result<DiskGeometry> geometry = parseDiskDefinition(shippedText(), format);
    ASSERT_TRUE(geometry.ok()) << geometry.text();

    test::TempDir dir;
    ImageOperations ops;
    ops.paths.imageDiskdefsPath = diskdefs;
    ops.paths.startDiskdefsPath.clear();
    ops.paths.shippedDiskdefsPath.clear();
    ops.writeShortImage = true;  // a --dir-only image is shorter than its format
    const std::string image = dir.file("new.img");
    ASSERT_EQ(ops.makeFileSystem(image, format, {}, MkfsOptions{.wholeCapacity = false}).error(), std::nullopt);

    const bool labelled = (geometry->osFlags & Cpm3Labels) != 0;
    const std::vector<std::string> empty =
        labelled ? std::vector<std::string>{"..", "[label]"} : std::vector<std::string>{".."};
    EXPECT_EQ(ops.listImageFiles(image, format, "*").value(), empty);
    EXPECT_EQ(test::findings(image, format, {diskdefs}), std::vector<std::string>{});

    // More than one record and not a whole one: the last record's fill must not come back.
    const std::vector<std::uint8_t> data = test::patternBytes(300, 7);
    test::writeFileBytes(dir.file("small.bin"), data);
    ASSERT_EQ(ops.putFile(image, format, dir.file("small.bin"), "small.bin").error(), std::nullopt);
    EXPECT_EQ(ops.listImageFiles(image, format, "*.*").value(), std::vector<std::string>{"00small.bin"});
    ASSERT_EQ(ops.getFile(image, format, "small.bin", dir.file("back.bin")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(dir.file("back.bin")), data);
    EXPECT_EQ(test::findings(image, format, {diskdefs}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shipped, LibraryDefinition, ::testing::ValuesIn(distinctShippedNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace brindle
