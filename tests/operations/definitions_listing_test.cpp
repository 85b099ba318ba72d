// The listing of definitions (formats -l): each definition's description, its source and
// its alias line, each from its own comment lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_builder.h"
#include "operations/definitions.h"
#include "operations/operations.h"

namespace brindle {
namespace {

// Holds everything after the diskdef line, including the closing end, so the three definitions
// differ only in name and comment lines.
const char* const kGeometry =
    "  seclen 512\n  tracks 40\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n  boottrk 1\nend\n";

TEST(DefinitionListing, TakesSourceAndAliasFromTheirOwnLines) {
    test::TempDir dir;
    test::writeFileBytes(dir.file("diskdefs"), [&] {
        std::string t = std::string("# Machine A, 5.25-inch disk\n# second line of the description\n") +
                        "# source: a BIOS listing, label dpb0,\n#   commit 1234\n# source: a manual, page 7\n" +
                        "# facts: row-a\ndiskdef a\n" + kGeometry +
                        "# Machine B\n# source: the same BIOS\n# alias of a: the same layout under B's name\n"
                        "# note: after the alias, part of the description\ndiskdef b\n" +
                        kGeometry + "# Machine C, no source\ndiskdef c\n" + kGeometry;
        return std::vector<std::uint8_t>(t.begin(), t.end());
    }());
    ImageOperations ops;
    ops.paths.imageDiskdefsPath = dir.file("diskdefs");
    ops.paths.imageDiskdefsRequired = true;
    // With these two paths cleared, the temporary file is the only one named here, and the count
    // of three below can be exact.
    ops.paths.startDiskdefsPath.clear();
    ops.paths.shippedDiskdefsPath.clear();
    auto entries = listDefinitions(ops);
    ASSERT_TRUE(entries.ok()) << entries.text();
    // An assertion rather than an expectation, since the indexing below needs all three entries.
    ASSERT_EQ(entries->size(), 3u);
    const DefinitionEntry& a = (*entries)[0];
    EXPECT_EQ(a.comment, "Machine A, 5.25-inch disk second line of the description");
    // The indented commit line continues the first source and is joined with a space, while the
    // second source line is joined with a semicolon. The facts line shows up in none of the three
    // fields.
    EXPECT_EQ(a.source, "a BIOS listing, label dpb0, commit 1234; a manual, page 7");
    EXPECT_EQ(a.alias, "");
    const DefinitionEntry& b = (*entries)[1];
    // The note line follows the alias yet lands here, label included, rather than extending the
    // alias.
    EXPECT_EQ(b.comment, "Machine B note: after the alias, part of the description");
    EXPECT_EQ(b.source, "the same BIOS");
    // Unlike a source, the alias keeps its leading words.
    EXPECT_EQ(b.alias, "alias of a: the same layout under B's name");
    const DefinitionEntry& c = (*entries)[2];
    EXPECT_EQ(c.comment, "Machine C, no source");
    // Empty, so b's source does not carry over to the next definition.
    EXPECT_EQ(c.source, "");
    EXPECT_EQ(c.summary, "40 tracks x 9 sectors x 512 bytes, 1K blocks, 64 entries, 1 system track");
}

}  // namespace
}  // namespace brindle
