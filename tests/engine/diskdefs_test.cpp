// The diskdefs reader: line structure, keywords, numbers, units, derived values, the
// checks at the end and where the file is looked for.
#include "brindle/defs/diskdefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "brindle/base/result.h"
#include "image_builder.h"

namespace brindle {
namespace {

using Check = std::function<void(const DiskGeometry&)>;

// The lines every complete definition needs, with a given number of tracks so that
// tests can tell definitions apart.
std::string geometryLines(int tracks = 160) {
    // With the default of 160 tracks this gives 512 * (9 * 160 - 18) / 2048 = 355 blocks, above
    // the limit of 256 for one-byte block pointers. With 80 tracks it gives 175 and with 40 tracks
    // 85, both below it. The sum of all six lines passes the checks at the end of the reader, so a
    // test that appends one line sees the effect of that line alone.
    return "  seclen 512\n  tracks " + std::to_string(tracks) +
           "\n  sectrk 9\n  blocksize 2048\n  maxdir 128\n  boottrk 2\n";
}

// Exactly one blank goes before the name, so a name that itself begins with a blank yields two.
// The body has to end with a line feed, or the closing end would be glued to its last line.
std::string def(const std::string& name, const std::string& body) { return "diskdef " + name + "\n" + body + "end\n"; }

// A complete definition named x with extra lines after the geometry.
std::string withLines(const std::string& extra) { return def("x", geometryLines() + extra); }

// One way out of the reader: a failure text, or success with a check of the fields.
struct Outcome {
    std::string error;  // empty: success
    // May be null, in which case success alone is enough.
    Check check;
};

// No check is attached, because a failed read has no geometry to look at.
Outcome fails(const std::string& text) { return {text, nullptr}; }
Outcome gives(Check check) { return {"", std::move(check)}; }
// The track count serves as a fingerprint: definitions in one text get different counts, so the
// number tells which of them was chosen or which line had the last word.
Outcome tracksAre(int tracks) {
    return gives([tracks](const DiskGeometry& g) { EXPECT_EQ(g.tracks, tracks); });
}

// Shared by the table-driven tests below. The error text is compared in full, not searched for a
// part, so a changed wording fails here. The ASSERT macros leave only this helper when they fail,
// and the calling test goes on; the callers therefore do nothing after it.
void expectOutcome(const std::string& text, const std::string& format, const Outcome& want) {
    auto got = parseDiskDefinition(text, format);
    if (!want.error.empty()) {
        // The expected text is printed because a read that succeeded has no message that would
        // show what was wanted.
        ASSERT_FALSE(got.ok()) << "expected \"" << want.error << "\"";
        EXPECT_EQ(got.text(), want.error);
        return;
    }
    ASSERT_TRUE(got.ok()) << got.text();
    // Runs only after the read succeeded, so a check may use the geometry without testing the
    // result again.
    if (want.check) want.check(*got);
}

// One row of the tables: a label, the whole text of a diskdefs file, the definition name to ask
// for, and what must come back. The name is separate from the text so that a case can ask for a
// name the text does not define.
struct TextCase {
    const char* what;
    std::string text;
    std::string format;
    Outcome want;
};

// GoogleTest uses this operator to print a parameter, so a failing case shows its label and not a
// dump of its bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.what; }

// ---------------------------------------------------------------------------

TEST(DiskDefinition, ReadsTheSampleDefinition) {
    const std::string text =
        "# sample\n"
        "diskdef sample-80ds\n"
        "  seclen 512\n"
        "  tracks 160\n"
        "  sectrk 9\n"
        "  blocksize 2048\n"
        "  maxdir 128\n"
        "  skew 1\n"
        "  boottrk 2\n"
        "  os 2.2\n"
        "end\n";
    // The leading comment line stands outside the definition and must not disturb the search for
    // the name.
    auto g = parseDiskDefinition(text, "sample-80ds");
    ASSERT_TRUE(g.ok()) << g.text();
    EXPECT_EQ(g->secLength, 512);
    EXPECT_EQ(g->tracks, 160);
    EXPECT_EQ(g->sectrk, 9);
    EXPECT_EQ(g->blksiz, 2048);
    EXPECT_EQ(g->maxdir, 128);
    EXPECT_EQ(g->skew, 1);
    EXPECT_EQ(g->boottrk, 2);
    // Bit 0 alone is what the value 2.2 sets; a definition without an os line ends up with the
    // same flags.
    EXPECT_EQ(g->osFlags, 1u);
    // Values a definition does not give.
    EXPECT_EQ(g->dirblks, 0);
    EXPECT_FALSE(g->skewtab.has_value());
    // -1 stands for a boot sector that was not given, as 0 is a valid value. With it the boot area
    // is taken from boottrk.
    EXPECT_EQ(g->bootsec, -1);
    EXPECT_EQ(g->offset, 0);
    EXPECT_EQ(g->libdskFormat, "");
    EXPECT_FALSE(g->sector137);
    EXPECT_EQ(g->trackOrder, TrackOrder::Interleave80);
    // 512 * (9 * 160 - 2 * 9) / 2048, and 2K blocks on more than 256 blocks.
    EXPECT_EQ(g->size, 355);
    // Above 256 blocks a pointer takes two bytes, so an entry holds 8 of them: 8 * 2048 = 16384
    // bytes, which is one extent.
    EXPECT_EQ(g->logicalExtents, 1);
}

TEST(DiskDefinition, EveryDefinitionStartsFromTheSameValues) {
    // The first definition moves the optional settings away from their defaults, ending with
    // seclen 137, which changes the sector length and turns on a flag as well. The second gives
    // only its tracks, so any value left over from the first would let it get further through the
    // final checks.
    const std::string text = def("first", geometryLines() +
                                              "  dirblks 4\n  skew 6\n  skewtab 0,2,4,6,8,1,3,5,7\n  bootsec 3\n"
                                              "  offset 1000\n  os 3\n  os isx\n  logicalextents 4\n"
                                              "  libdsk:format pcw720\n  trackorder linear\n  seclen 137\n") +
                             def("x", "  tracks 40\n");
    auto g = parseDiskDefinition(text, "x");
    // Nothing of the first definition reaches the second: its own checks fail on the
    // geometry it did not give.
    ASSERT_FALSE(g.ok());
    // The boot values are checked before the other parameters, so theirs is the message out of the
    // many that x could fail with.
    EXPECT_EQ(g.text(), "boottrk / bootsec parameter invalid or missing from diskdef");

    // The incomplete x in the middle does no harm when y is asked for: the final checks apply to
    // the chosen definition.
    auto h = parseDiskDefinition(text + def("y", geometryLines(80)), "y");
    ASSERT_TRUE(h.ok()) << h.text();
    EXPECT_EQ(h->dirblks, 0);
    EXPECT_EQ(h->skew, 1);
    EXPECT_FALSE(h->skewtab.has_value());
    EXPECT_EQ(h->bootsec, -1);
    EXPECT_EQ(h->offset, 0);
    // The first definition had collected 7 | 17 = 23 here; y starts again from 1.
    EXPECT_EQ(h->osFlags, 1u);
    EXPECT_EQ(h->libdskFormat, "");
    EXPECT_EQ(h->trackOrder, TrackOrder::Interleave80);
    EXPECT_FALSE(h->sector137);
    // 512 * (720 - 18) / 2048 is 175.5 and rounds down to 175.
    EXPECT_EQ(h->secLength, 512);
    // Derived for its own geometry, not kept from the first definition.
    EXPECT_EQ(h->size, 512 * (9 * 80 - 18) / 2048);
    // With 175 blocks a pointer is one byte, so an entry holds 16: 16 * 2048 = 32768 bytes, two
    // extents. The 4 set by the first definition is gone.
    EXPECT_EQ(h->logicalExtents, 2);
}

// ---------------------------------------------------------------------------
// Names of definitions

class DefinitionNameTest : public ::testing::TestWithParam<TextCase> {};

// Each case goes through the whole reader, final checks included, so its text needs a complete
// geometry wherever success is expected.
TEST_P(DefinitionNameTest, FindsTheNamedDefinition) {
    const TextCase& c = GetParam();
    expectOutcome(c.text, c.format, c.want);
}

// The answer whenever the text was read to its end without an error and no definition had the name
// asked for.
const std::string kUnknown = "unknown format";

// One separator, a blank or a tab, is taken off after diskdef, and what remains up to a comment is
// the name, blanks included. So two blanks give the name " x", and "x # ibm" loses its comment but
// keeps the blank before it, giving "x ". Comparison is exact, case included. A diskdef line
// inside an open definition starts nothing, so its name cannot be found; with two equal names
// reading stops at the first, hence 40 tracks and not 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionNameTest,
    ::testing::Values(
        TextCase{"plain name", def("x", geometryLines(40)), "x", tracksAre(40)},
        TextCase{"two blanks: the name begins with a blank", def(" x", geometryLines(40)), "x", fails(kUnknown)},
        TextCase{"two blanks, asked with the blank", def(" x", geometryLines(40)), " x", tracksAre(40)},
        TextCase{"comment after one blank: a trailing blank", def("x # ibm", geometryLines(40)), "x", fails(kUnknown)},
        TextCase{"comment after one blank, asked with the blank", def("x # ibm", geometryLines(40)), "x ",
                 tracksAre(40)},
        TextCase{"comment right after the name", def("x#ibm", geometryLines(40)), "x", tracksAre(40)},
        TextCase{"semicolon comment right after the name", def("x;ibm", geometryLines(40)), "x", tracksAre(40)},
        TextCase{"tab after diskdef", "diskdef\tx\n" + geometryLines(40) + "end\n", "x", tracksAre(40)},
        TextCase{"blanks before diskdef", "   diskdef x\n" + geometryLines(40) + "end\n", "x", tracksAre(40)},
        TextCase{"names are case-sensitive", def("X", geometryLines(40)), "x", fails(kUnknown)},
        TextCase{"inner blanks belong to the name", def("my disk", geometryLines(40)), "my disk", tracksAre(40)},
        TextCase{"diskdef with one blank and no name starts nothing", "diskdef \n" + geometryLines(40) + "end\n", "",
                 fails(kUnknown)},
        TextCase{"first of two equal names wins", def("x", geometryLines(40)) + def("x", geometryLines(80)), "x",
                 tracksAre(40)},
        TextCase{"a later definition is found", def("a", geometryLines(40)) + def("x", geometryLines(80)), "x",
                 tracksAre(80)},
        TextCase{"diskdef inside an open definition is ignored",
                 "diskdef a\n" + geometryLines(40) + "diskdef x\n" + geometryLines(80) + "end\n", "x", fails(kUnknown)},
        TextCase{"empty file", "", "x", fails(kUnknown)},
        TextCase{"file of comments", "# diskdef x\n; diskdef x\n", "x", fails(kUnknown)}));

// ---------------------------------------------------------------------------
// Lines: splitting, comments, "end", empty lines, line ends, long lines

class LineTest : public ::testing::TestWithParam<TextCase> {};

// Runs the suites on line structure that follow, from the end keyword to overlong lines. They
// share one test body because each case is just a text and its outcome.
TEST_P(LineTest, ReadsLines) {
    const TextCase& c = GetParam();
    expectOutcome(c.text, c.format, c.want);
}

// Reported inside a definition for a word without a value, whether the word is known or not. An
// unknown word that has a value is passed over instead.
const std::string kInvalidKeyword = "invalid keyword";

// The word end closes a definition when nothing but one separator follows it, after comments are
// cut. A second blank counts as a value, which makes the line an unknown keyword with a value, and
// that is ignored. The definition then stays open: a following diskdef y is skipped and its lines
// land in x, so tracks becomes 80 and os 3 turns the flags into 7. Upper-case END has no value and
// is an error, since keywords are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    End, LineTest,
    ::testing::Values(
        TextCase{"end with two blanks does not end; the next definition merges in",
                 "diskdef x\n" + geometryLines(40) + "end  \ndiskdef y\n  tracks 80\n  os 3\nend\n", "x",
                 gives([](const DiskGeometry& g) {
                     EXPECT_EQ(g.tracks, 80);
                     EXPECT_EQ(g.osFlags, 7u);
                 })},
        TextCase{"end with two blanks: the merged definition has no name of its own",
                 "diskdef x\n" + geometryLines(40) + "end  \ndiskdef y\n  tracks 80\nend\n", "y", fails(kUnknown)},
        TextCase{"end with one blank ends", "diskdef a\n" + geometryLines(40) + "end \n" + def("x", geometryLines(80)),
                 "x", tracksAre(80)},
        TextCase{"end with one blank then a comment ends", "diskdef x\n" + geometryLines(40) + "end # done\n", "x",
                 tracksAre(40)},
        TextCase{"end with two blanks then a comment does not end",
                 "diskdef x\n" + geometryLines(40) + "end  # not done\n  tracks 80\nend\n", "x", tracksAre(80)},
        TextCase{"end with a tab ends", "diskdef x\n" + geometryLines(40) + "end\t\n  tracks 80\nend\n", "x",
                 tracksAre(40)},
        TextCase{"end after blanks ends", "diskdef x\n" + geometryLines(40) + "    end\n", "x", tracksAre(40)},
        TextCase{"END is no end", "diskdef x\n" + geometryLines(40) + "END\nend\n", "x", fails(kInvalidKeyword)}));

// One separator after the keyword still leaves the value empty, so "seclen" and "seclen " fail
// alike, and so does a value that is nothing but a comment. An unknown word and a bare diskdef get
// the same error. The rule holds inside a definition only: in the last case the same kind of lines
// stand before the first diskdef and the read succeeds.
INSTANTIATE_TEST_SUITE_P(
    WordWithoutValue, LineTest,
    ::testing::Values(
        TextCase{"keyword alone", withLines("  seclen\n"), "x", fails(kInvalidKeyword)},
        TextCase{"keyword and one blank", withLines("  seclen \n"), "x", fails(kInvalidKeyword)},
        TextCase{"keyword and a tab", withLines("  seclen\t\n"), "x", fails(kInvalidKeyword)},
        TextCase{"unknown word alone", withLines("  colour\n"), "x", fails(kInvalidKeyword)},
        TextCase{"diskdef alone inside a definition", withLines("diskdef\n"), "x", fails(kInvalidKeyword)},
        TextCase{"keyword and a comment", withLines("  seclen # none\n"), "x", fails(kInvalidKeyword)},
        TextCase{"outside a definition it is ignored", "seclen\nend\nrubbish\n" + withLines(""), "x", tracksAre(160)}));

// Only the first blank or tab separates keyword and value. The further blanks in "sectrk   26"
// reach the number conversion, which skips them; for values compared as text they would matter.
// Each keyword line overwrites its field at once, so tracks 77 after the geometry's tracks 160
// wins.
INSTANTIATE_TEST_SUITE_P(
    Values, LineTest,
    ::testing::Values(TextCase{"blanks after the separator belong to the value", withLines("  sectrk   26\n"), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.sectrk, 26); })},
                      TextCase{"tab as separator", withLines("\tsectrk\t26\n"), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.sectrk, 26); })},
                      TextCase{"unknown keyword with a value is ignored", withLines("  colour red\n  density double\n"),
                               "x", tracksAre(160)},
                      TextCase{"empty and blank lines are ignored",
                               "diskdef x\n\n   \n\t\n" + geometryLines(40) + "\n  \nend\n", "x", tracksAre(40)},
                      TextCase{"a later keyword line replaces an earlier one", withLines("  tracks 77\n"), "x",
                               tracksAre(77)}));

// The text from a # or ; to the end of the line is dropped, but blanks before it stay. A number
// does not mind, since conversion stops at the first character that does not belong to it. The os
// value is compared whole: "3 # cp/m 3" leaves "3 " and is refused, while "3# cp/m 3" leaves "3".
// With both marks in "3;x#y", cutting at # leaves "3;x" and cutting at ; leaves "3".
INSTANTIATE_TEST_SUITE_P(
    Comments, LineTest,
    ::testing::Values(TextCase{"hash comment after a number", withLines("  tracks 40 # forty\n"), "x", tracksAre(40)},
                      TextCase{"semicolon comment after a number", withLines("  tracks 40;80\n"), "x", tracksAre(40)},
                      TextCase{"commented-out keyword", withLines("# tracks 40\n;tracks 40\n"), "x", tracksAre(160)},
                      TextCase{"blank before a comment stays in the os value", withLines("  os 3 # cp/m 3\n"), "x",
                               fails("invalid OS type")},
                      TextCase{"hash right after the os value", withLines("  os 3# cp/m 3\n"), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.osFlags, 7u); })},
                      TextCase{"hash cut first, then semicolon", withLines("  os 3;x#y\n"), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.osFlags, 7u); })},
                      TextCase{"semicolon inside a hash comment", withLines("  os 3#x;y\n"), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.osFlags, 7u); })}));

// Worked lengths: # and 254 x fill a piece of 255, so "tracks 80" starts a new one and is obeyed.
// With 253 x the piece also takes the t, and the remaining "racks 80" is an unknown keyword with a
// value, which is ignored, leaving 160. 246 blanks and the 9 characters of "tracks 80" make 255
// and fit; with 247 the final 0 becomes a piece of its own, a word without a value, and the read
// fails. A carriage return and line feed do not change these counts.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, LineTest,
    ::testing::Values(
        TextCase{"CR LF line ends",
                 "diskdef x\r\n  seclen 512\r\n  tracks 40\r\n  sectrk 9\r\n  blocksize 1024\r\n"
                 "  maxdir 64\r\n  boottrk 1\r\n  os 3\r\nend\r\n",
                 "x", gives([](const DiskGeometry& g) {
                     EXPECT_EQ(g.tracks, 40);
                     EXPECT_EQ(g.osFlags, 7u);
                     EXPECT_EQ(g.size, 512 * (9 * 40 - 9) / 1024);
                 })},
        TextCase{"CR LF after the name", "diskdef x\r\n" + geometryLines(40) + "end\r\n", "x", tracksAre(40)},
        TextCase{"no line end after the last line", "diskdef x\n" + geometryLines(40) + "end", "x", tracksAre(40)},
        // Lines are read 255 characters at a time: what follows is a line of its own.
        TextCase{"a comment longer than 255 characters", withLines("#" + std::string(254, 'x') + "tracks 80\n"), "x",
                 tracksAre(80)},
        TextCase{"a comment of exactly 255 characters", withLines("#" + std::string(254, 'x') + "\n  tracks 80\n"), "x",
                 tracksAre(80)},
        TextCase{"a comment of 254 characters keeps the rest commented",
                 withLines("#" + std::string(253, 'x') + "tracks 80\n"), "x", tracksAre(160)},
        TextCase{"a long blank run", withLines(std::string(300, ' ') + "tracks 80\n"), "x", tracksAre(80)},
        // A carriage return before the line feed is no character of the piece.
        TextCase{"a line of 255 characters is one piece", withLines(std::string(246, ' ') + "tracks 80\n"), "x",
                 tracksAre(80)},
        TextCase{"a line of 256 characters loses its last one to a piece of its own",
                 withLines(std::string(247, ' ') + "tracks 80\n"), "x", fails(kInvalidKeyword)},
        TextCase{"a line of 254 characters and CR LF", withLines(std::string(245, ' ') + "tracks 80\r\n"), "x",
                 tracksAre(80)},
        TextCase{"a line of 255 characters and CR LF", withLines(std::string(246, ' ') + "tracks 80\r\n"), "x",
                 tracksAre(80)},
        TextCase{"a line of 256 characters and CR LF", withLines(std::string(247, ' ') + "tracks 80\r\n"), "x",
                 fails(kInvalidKeyword)},
        TextCase{"a carriage return inside a line stays in it", withLines("# note\r  tracks 80\n"), "x",
                 tracksAre(160)}));

// ---------------------------------------------------------------------------
// Numbers of the integer keywords

struct NumberCase {
    // The keyword and its value without indentation or line end; the test adds both.
    std::string line;
    // A pointer to an int member lets one test body reach any of these fields. The 64-bit offset
    // does not fit this type and has its own table further down.
    int DiskGeometry::*field;
    int expected;
};

// Printing the line itself is enough of a label, as the lines differ from case to case.
std::ostream& operator<<(std::ostream& os, const NumberCase& c) { return os << '"' << c.line << '"'; }

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, ReadsTheNumberIntoItsField) {
    const NumberCase& c = GetParam();
    // The line comes after a complete geometry, so it overrides the value given there while the
    // other parameters keep the final checks satisfied.
    auto g = parseDiskDefinition(withLines("  " + c.line + "\n"), "x");
    ASSERT_TRUE(g.ok()) << g.text();
    // The member pointer picks the field from the geometry the result holds.
    EXPECT_EQ((*g).*(c.field), c.expected);
}

// Numbers follow the C rules for a literal: 0x or 0X means hexadecimal and a leading 0 octal, so
// 0200 is 128, 032 is 26 and 010 is 8. Leading white space and a plus sign are accepted, and
// conversion stops at the first foreign character, which makes 256abc 256. Further cases sit on
// the limits of their ranges, such as tracks 1048576, seclen 16384 and secbase 255. For bootsec,
// -1 is stored as it is and boottrk stays in force.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTest,
    ::testing::Values(
        NumberCase{"seclen 0x200", &DiskGeometry::secLength, 512},
        NumberCase{"seclen 0X200", &DiskGeometry::secLength, 512},
        NumberCase{"seclen 0200", &DiskGeometry::secLength, 128},
        NumberCase{"seclen 1024", &DiskGeometry::secLength, 1024},
        NumberCase{"seclen +256", &DiskGeometry::secLength, 256},
        NumberCase{"seclen 256abc", &DiskGeometry::secLength, 256},
        NumberCase{"tracks 0x4D", &DiskGeometry::tracks, 77}, NumberCase{"tracks 0x4d", &DiskGeometry::tracks, 77},
        NumberCase{"tracks  \t 40", &DiskGeometry::tracks, 40}, NumberCase{"sectrk 032", &DiskGeometry::sectrk, 26},
        NumberCase{"maxdir 0x400", &DiskGeometry::maxdir, 1024}, NumberCase{"dirblks 3", &DiskGeometry::dirblks, 3},
        NumberCase{"skew 6", &DiskGeometry::skew, 6}, NumberCase{"boottrk 010", &DiskGeometry::boottrk, 8},
        NumberCase{"bootsec 5", &DiskGeometry::bootsec, 5},
        NumberCase{"logicalextents 4", &DiskGeometry::logicalExtents, 4},
        NumberCase{"blocksize 0x1000", &DiskGeometry::blksiz, 4096},
        NumberCase{"blocksize 010000", &DiskGeometry::blksiz, 4096},
        NumberCase{"tracks 1048576", &DiskGeometry::tracks, 1048576}, NumberCase{"skew 0", &DiskGeometry::skew, 0},
        NumberCase{"maxdir 65536", &DiskGeometry::maxdir, 65536},
        NumberCase{"logicalextents 16", &DiskGeometry::logicalExtents, 16},
        NumberCase{"bootsec -1", &DiskGeometry::bootsec, -1}, NumberCase{"boottrk 0", &DiskGeometry::boottrk, 0},
        NumberCase{"seclen 16384", &DiskGeometry::secLength, 16384},
        NumberCase{"secbase 255", &DiskGeometry::secbase, 255}, NumberCase{"heads 2", &DiskGeometry::heads, 2},
        NumberCase{"exm 0", &DiskGeometry::exm, 0}));

// Every number keyword has a range, refused with the keyword, the value as written and
// the range; numbers that are no numbers read as 0, which is out of range too.
class RangeTest : public ::testing::TestWithParam<TextCase> {};

// The range is checked when the line is read, so the error does not depend on the rest of the
// definition.
TEST_P(RangeTest, RefusesAValueOutsideItsRange) {
    const TextCase& c = GetParam();
    expectOutcome(c.text, c.format, c.want);
}

// All rows made here share one label. What tells them apart in a failure is the expected message,
// which repeats the keyword and the value.
TextCase refused(const std::string& line, const std::string& error) {
    return TextCase{"refused", withLines("  " + line + "\n"), "x", fails(error)};
}

// The message quotes the value as it was written and not as converted, so "seclen 08" appears as
// 08 although the conversion stops before the 8 and yields 0. Numbers too large for an integer are
// refused like other values outside the range and do not wrap into it. An exm of 2 is within 0 to
// 15 but is no run of low one bits, so it gets a message of its own. A very long value is
// shortened in the message and ends in dots.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeTest,
    ::testing::Values(
        refused("seclen 9223372036854775807", "seclen 9223372036854775807 is out of range (1 to 16384, or 137)"),
        refused("seclen abc", "seclen abc is out of range (1 to 16384, or 137)"),
        refused("seclen 08", "seclen 08 is out of range (1 to 16384, or 137)"),
        refused("seclen 0x", "seclen 0x is out of range (1 to 16384, or 137)"),
        refused("seclen 16385", "seclen 16385 is out of range (1 to 16384, or 137)"),
        refused("bootsec -5", "bootsec -5 is out of range (0 to 2147483647, or -1 for none)"),
        refused("boottrk -2", "boottrk -2 is out of range (0 to 1048576, or -1 for none)"),
        refused("logicalextents 99999", "logicalextents 99999 is out of range (0 to 16)"),
        refused("logicalextents -1", "logicalextents -1 is out of range (0 to 16)"),
        refused("dirblks -3", "dirblks -3 is out of range (0 to 65536)"),
        refused("skew -0x10", "skew -0x10 is out of range (0 to 65536)"),
        refused("skew -99999999999999999999999999", "skew -99999999999999999999999999 is out of range (0 to 65536)"),
        refused("tracks 2147483647", "tracks 2147483647 is out of range (1 to 1048576)"),
        refused("tracks 99999999999999999999999999",
                "tracks 99999999999999999999999999 is out of range (1 to 1048576)"),
        refused("tracks 0", "tracks 0 is out of range (1 to 1048576)"),
        refused("sectrk 65537", "sectrk 65537 is out of range (1 to 65536)"),
        refused("maxdir 0", "maxdir 0 is out of range (1 to 65536)"),
        refused("blocksize 1", "blocksize 1 is out of range (128 to 16384)"),
        refused("blocksize 32768", "blocksize 32768 is out of range (128 to 16384)"),
        refused("secbase 256", "secbase 256 is out of range (0 to 255)"),
        refused("heads 0", "heads 0 is out of range (1 to 64)"), refused("exm 16", "exm 16 is out of range (0 to 15)"),
        refused("exm -1", "exm -1 is out of range (0 to 15)"),
        refused("exm 2", "exm 2 is no extent mask: 0, 1, 3, 7 or 15"),
        refused("tracks 77777777777777777777777777777777777777777777",
                "tracks 7777777777777777777777777777777777777777... is out of range (1 to 1048576)")));

class SeclenTest : public ::testing::TestWithParam<TextCase> {};

// The number 137 is never stored as the sector length. It becomes 128 bytes and a flag, and the
// cases follow how long that flag lives.
TEST_P(SeclenTest, Seclen137TurnsOnTheSlotLayout) {
    const TextCase& c = GetParam();
    expectOutcome(c.text, c.format, c.want);
}

// Both fields are checked together because one seclen line can set the two of them.
Check slots(int secLength, bool on) {
    return [=](const DiskGeometry& g) {
        EXPECT_EQ(g.secLength, secLength);
        EXPECT_EQ(g.sector137, on);
    };
}

// The comparison is made on the converted number, so 0211 and 0x89 work as 137 does. A later
// seclen 512 replaces the length but leaves the flag on. A diskdef line clears the flag even when
// it stands inside an open definition and starts nothing: in the last case "end  " does not close
// x, the line for b drops the flag, and the length of 128 remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeclenTest,
    ::testing::Values(TextCase{"137", withLines("  seclen 137\n"), "x", gives(slots(128, true))},
                      TextCase{"137 in octal", withLines("  seclen 0211\n"), "x", gives(slots(128, true))},
                      TextCase{"137 in hexadecimal", withLines("  seclen 0x89\n"), "x", gives(slots(128, true))},
                      TextCase{"138", withLines("  seclen 138\n"), "x", gives(slots(138, false))},
                      TextCase{"a later seclen keeps the layout", withLines("  seclen 137\n  seclen 512\n"), "x",
                               gives(slots(512, true))},
                      TextCase{"a later definition without 137 leaves it off",
                               def("a", geometryLines() + "  seclen 137\n") + withLines(""), "x",
                               gives(slots(512, false))},
                      TextCase{"reading stops at the chosen definition",
                               def("x", geometryLines() + "  seclen 137\n") + def("b", geometryLines()), "x",
                               gives(slots(128, true))},
                      TextCase{"a diskdef line met inside the open definition turns it off",
                               "diskdef x\n" + geometryLines() + "  seclen 137\nend  \ndiskdef b\n  maxdir 64\nend\n",
                               "x", gives(slots(128, false))}));

// ---------------------------------------------------------------------------
// blocksize, skewtab, os, trackorder, libdsk:format

class KeywordTest : public ::testing::TestWithParam<TextCase> {};

// Runs the suites for the keywords whose values need more than the plain number rules, and for
// those that are checked against each other at the end.
TEST_P(KeywordTest, ReadsTheKeyword) {
    const TextCase& c = GetParam();
    expectOutcome(c.text, c.format, c.want);
}

// The captured number is copied into the check, which outlives this call inside the table of
// cases.
Check blocksizeIs(int n) {
    return [n](const DiskGeometry& g) { EXPECT_EQ(g.blksiz, n); };
}

// Zero, negative and non-numeric values share one short message, unlike a positive value below the
// range such as 1, which gets the range text. "abc" belongs here because it converts to 0. A block
// of 128 bytes is accepted even though the sectors of this definition have 512.
INSTANTIATE_TEST_SUITE_P(
    Blocksize, KeywordTest,
    ::testing::Values(TextCase{"0", withLines("  blocksize 0\n"), "x", fails("invalid blocksize")},
                      TextCase{"negative", withLines("  blocksize -1024\n"), "x", fails("invalid blocksize")},
                      TextCase{"no digits", withLines("  blocksize abc\n"), "x", fails("invalid blocksize")},
                      TextCase{"128", withLines("  blocksize 128\n"), "x", gives(blocksizeIs(128))},
                      TextCase{"hexadecimal", withLines("  blocksize 0x400\n"), "x", gives(blocksizeIs(1024))}));

// The presence of the table is asserted first, since the next line reads through the optional and
// must not do so when it is empty.
Check skewtabIs(std::vector<int> table) {
    return [table](const DiskGeometry& g) {
        ASSERT_TRUE(g.skewtab.has_value());
        EXPECT_EQ(*g.skewtab, table);
    };
}

// One text covers whatever goes wrong in the list; the position of the bad item is not reported.
const std::string kInvalidSkewtab = "invalid skewtab";

// Items are read as decimal numbers, so 010 is 10 here although boottrk 010 is 8, and 0x10 fails
// at the x. Blanks are skipped before a number but not after it: "6, 1" is fine, "0 ,3" and a
// blank at the end of the line are not. Each item must have digits, yet one comma after the last
// item is allowed. Neither the number of items nor their size is compared with sectrk, which is 9
// here. For the huge numbers only the count of items is checked, not what they become.
INSTANTIATE_TEST_SUITE_P(
    Skewtab, KeywordTest,
    ::testing::Values(
        TextCase{"blanks before numbers", withLines("  skewtab 0,3,6, 1,4,7\n"), "x",
                 gives(skewtabIs({0, 3, 6, 1, 4, 7}))},
        TextCase{"blank before a comma", withLines("  skewtab 0 ,3\n"), "x", fails(kInvalidSkewtab)},
        TextCase{"trailing comma", withLines("  skewtab 0,3,\n"), "x", gives(skewtabIs({0, 3}))},
        TextCase{"trailing blank", withLines("  skewtab 0,3 \n"), "x", fails(kInvalidSkewtab)},
        TextCase{"empty item", withLines("  skewtab 0,,3\n"), "x", fails(kInvalidSkewtab)},
        TextCase{"leading comma", withLines("  skewtab ,0\n"), "x", fails(kInvalidSkewtab)},
        TextCase{"two trailing commas", withLines("  skewtab 0,3,,\n"), "x", fails(kInvalidSkewtab)},
        TextCase{"only a blank", withLines("  skewtab  \n"), "x", fails(kInvalidSkewtab)},
        TextCase{"letters", withLines("  skewtab a,b\n"), "x", fails(kInvalidSkewtab)},
        TextCase{"decimal only", withLines("  skewtab 0x10\n"), "x", fails(kInvalidSkewtab)},
        TextCase{"leading zeros are decimal", withLines("  skewtab 010,011\n"), "x", gives(skewtabIs({10, 11}))},
        TextCase{"signs", withLines("  skewtab -1,+2\n"), "x", gives(skewtabIs({-1, 2}))},
        TextCase{"a comment ends the list", withLines("  skewtab 1,2;3\n"), "x", gives(skewtabIs({1, 2}))},
        TextCase{"count and range are not checked", withLines("  skewtab 99\n"), "x", gives(skewtabIs({99}))},
        TextCase{"a later skewtab replaces the earlier", withLines("  skewtab 0,1,2,3\n  skewtab 4\n"), "x",
                 gives(skewtabIs({4}))},
        TextCase{"huge numbers do not break the list", withLines("  skewtab 99999999999999999999,-99999999999\n"), "x",
                 gives([](const DiskGeometry& g) { ASSERT_EQ(g.skewtab->size(), 2u); })}));

// The whole flag word is compared, so a bit too many fails as well as one missing.
Check osIs(unsigned flags) {
    return [flags](const DiskGeometry& g) { EXPECT_EQ(g.osFlags, flags); };
}

// Reported for any value that is not one of the accepted words, letter for letter.
const std::string kInvalidOs = "invalid OS type";

// Each os line adds its bits to those already there and clears none. The values are 1 for 2.2 and
// zsys, 3 for p2dos, 7 for 3 and 17 for isx. So 3 then isx gives 7 | 17 = 23, isx then p2dos gives
// 17 | 3 = 19, and a 2.2 after 3 leaves 7. The word must match exactly: a blank left at either end
// or another case is refused.
INSTANTIATE_TEST_SUITE_P(
    Os, KeywordTest,
    ::testing::Values(TextCase{"none", withLines(""), "x", gives(osIs(1))},
                      TextCase{"2.2", withLines("  os 2.2\n"), "x", gives(osIs(1))},
                      TextCase{"3", withLines("  os 3\n"), "x", gives(osIs(7))},
                      TextCase{"isx", withLines("  os isx\n"), "x", gives(osIs(17))},
                      TextCase{"p2dos", withLines("  os p2dos\n"), "x", gives(osIs(3))},
                      TextCase{"zsys", withLines("  os zsys\n"), "x", gives(osIs(1))},
                      TextCase{"3 then isx", withLines("  os 3\n  os isx\n"), "x", gives(osIs(23))},
                      TextCase{"isx then p2dos", withLines("  os isx\n  os p2dos\n"), "x", gives(osIs(19))},
                      TextCase{"3 then 2.2 keeps the bits of 3", withLines("  os 3\n  os 2.2\n"), "x", gives(osIs(7))},
                      TextCase{"upper case", withLines("  os ISX\n"), "x", fails(kInvalidOs)},
                      TextCase{"trailing blank", withLines("  os 3 \n"), "x", fails(kInvalidOs)},
                      TextCase{"leading blank", withLines("  os  3\n"), "x", fails(kInvalidOs)},
                      TextCase{"2", withLines("  os 2\n"), "x", fails(kInvalidOs)},
                      TextCase{"cpm3", withLines("  os cpm3\n"), "x", fails(kInvalidOs)}));

// Used for trackorder lines and also in the side order cases, because sideorder alternate changes
// this field too.
Check orderIs(TrackOrder order) {
    return [order](const DiskGeometry& g) { EXPECT_EQ(g.trackOrder, order); };
}

const std::string kInvalidTrackOrder = "invalid track order";

// Here the last line wins, in contrast to os, whose lines add up. Without a trackorder line, and
// again at the start of each definition, the order is Interleave80. The words are compared
// exactly, so "Linear" and a trailing blank are errors.
INSTANTIATE_TEST_SUITE_P(
    TrackOrderKeyword, KeywordTest,
    ::testing::Values(TextCase{"none", withLines(""), "x", gives(orderIs(TrackOrder::Interleave80))},
                      TextCase{"linear", withLines("  trackorder linear\n"), "x", gives(orderIs(TrackOrder::Linear))},
                      TextCase{"interleave80", withLines("  trackorder interleave80\n"), "x",
                               gives(orderIs(TrackOrder::Interleave80))},
                      TextCase{"the last one counts", withLines("  trackorder linear\n  trackorder interleave80\n"),
                               "x", gives(orderIs(TrackOrder::Interleave80))},
                      TextCase{"not carried to the next definition",
                               def("a", geometryLines() + "  trackorder linear\n") + withLines(""), "x",
                               gives(orderIs(TrackOrder::Interleave80))},
                      TextCase{"upper case", withLines("  trackorder Linear\n"), "x", fails(kInvalidTrackOrder)},
                      TextCase{"trailing blank", withLines("  trackorder linear \n"), "x", fails(kInvalidTrackOrder)},
                      TextCase{"other value", withLines("  trackorder interleave\n"), "x", fails(kInvalidTrackOrder)},
                      TextCase{"number", withLines("  trackorder 1\n"), "x", fails(kInvalidTrackOrder)}));

// The two fields are read together, as the side order is judged against the number of heads. A
// heads value of -1 means that no heads line was given.
Check sidesAre(SideOrder order, int heads) {
    return [=](const DiskGeometry& g) {
        EXPECT_EQ(g.sideOrder, order);
        EXPECT_EQ(g.heads, heads);
    };
}

// Heads missing and heads 1 lead to the same text.
const std::string kNeedsHeads = "sideorder outout and outback need heads 2 or more";

// Heads and side order are compared after the whole definition is read, so either line may come
// first. An explicit alternate switches the track order to Linear, whereas leaving sideorder out
// keeps Interleave80, although both report Alternate. Tracks must be a multiple of heads: 160 = 53
// * 3 + 1 fails. Under cylinder a track spans both sides, so that rule is dropped and 41 tracks
// pass with 2 heads; instead sectrk has to be even, which 18 is and the usual 9 is not.
INSTANTIATE_TEST_SUITE_P(
    SideOrderKeyword, KeywordTest,
    ::testing::Values(
        TextCase{"none", withLines(""), "x", gives(sidesAre(SideOrder::Alternate, -1))},
        TextCase{"alternate needs no heads", withLines("  sideorder alternate\n"), "x",
                 gives(sidesAre(SideOrder::Alternate, -1))},
        TextCase{"alternate places tracks linearly", withLines("  sideorder alternate\n"), "x",
                 gives(orderIs(TrackOrder::Linear))},
        TextCase{"outout", withLines("  heads 2\n  sideorder outout\n"), "x", gives(sidesAre(SideOrder::OutOut, 2))},
        TextCase{"outback", withLines("  sideorder outback\n  heads 2\n"), "x", gives(sidesAre(SideOrder::OutBack, 2))},
        TextCase{"outout without heads", withLines("  sideorder outout\n"), "x", fails(kNeedsHeads)},
        TextCase{"outback on one side", withLines("  heads 1\n  sideorder outback\n"), "x", fails(kNeedsHeads)},
        TextCase{"tracks not a multiple of heads", withLines("  heads 3\n"), "x",
                 fails("tracks 160 is no multiple of heads 3")},
        TextCase{"other value", withLines("  sideorder outin\n"), "x",
                 fails("invalid side order: alternate, outout, outback or cylinder")},
        TextCase{"cylinder", withLines("  sectrk 18\n  heads 2\n  sideorder cylinder\n"), "x",
                 gives(sidesAre(SideOrder::Cylinder, 2))},
        TextCase{"cylinder counts cylinders, not sides",
                 def("x", geometryLines(41) + "  sectrk 18\n  heads 2\n  sideorder cylinder\n"), "x",
                 gives(sidesAre(SideOrder::Cylinder, 2))},
        TextCase{"cylinder without heads", withLines("  sectrk 18\n  sideorder cylinder\n"), "x",
                 fails("sideorder cylinder needs heads 2 and an even sectrk")},
        TextCase{"cylinder of an odd sectrk", withLines("  heads 2\n  sideorder cylinder\n"), "x",
                 fails("sideorder cylinder needs heads 2 and an even sectrk")},
        TextCase{"not carried to the next definition",
                 def("a", geometryLines() + "  heads 2\n  sideorder outback\n") + withLines(""), "x",
                 gives(sidesAre(SideOrder::Alternate, -1))}));

// The mask and the number of extents are one fact in two forms, extents = mask + 1. They are
// checked side by side because exm stays at -1 when it was derived and not given.
Check extentsAre(int exm, int logicalExtents) {
    return [=](const DiskGeometry& g) {
        EXPECT_EQ(g.exm, exm);
        EXPECT_EQ(g.logicalExtents, logicalExtents);
    };
}

// 256 blocks of 2K: 16 one-byte pointers, 32K, two extents at most (DRI's EXM 1).
const std::string k2KSmall = "  seclen 512\n  sectrk 16\n  tracks 64\n  blocksize 2048\n  boottrk 0\n";
// 720 blocks of 1K: 8 two-byte pointers, 8K, one extent (EXM 0).
const std::string k1KLarge = "  seclen 512\n  sectrk 18\n  tracks 80\n  blocksize 1024\n  boottrk 0\n";

// A given exm sets the extents per entry to exm + 1, so exm 0 lowers the derived 2 to 1. It may
// not exceed what the pointers can address: exm 3 would mean 4 extents or 64K, while 16 pointers
// to 2K blocks reach 32K. A logicalextents line is accepted beside it only if it says the same, as
// 2 does for exm 1. The mask of an earlier definition is forgotten.
INSTANTIATE_TEST_SUITE_P(
    Exm, KeywordTest,
    ::testing::Values(
        TextCase{"derived when not given", def("x", k2KSmall + "  maxdir 64\n"), "x", gives(extentsAre(-1, 2))},
        TextCase{"a smaller mask than derived", def("x", k2KSmall + "  maxdir 64\n  exm 0\n"), "x",
                 gives(extentsAre(0, 1))},
        TextCase{"the derived mask", def("x", k2KSmall + "  maxdir 64\n  exm 1\n"), "x", gives(extentsAre(1, 2))},
        TextCase{"with logicalextents that agree", def("x", k2KSmall + "  maxdir 64\n  exm 1\n  logicalextents 2\n"),
                 "x", gives(extentsAre(1, 2))},
        TextCase{"with logicalextents that disagree", def("x", k2KSmall + "  maxdir 64\n  exm 0\n  logicalextents 2\n"),
                 "x", fails("exm and logicalextents disagree")},
        TextCase{
            "more than the pointers hold", def("x", k2KSmall + "  maxdir 64\n  exm 3\n"), "x",
            fails("exm 3 does not fit the block pointers of an entry (2048-byte blocks, 256 blocks: at most exm 1)")},
        TextCase{
            "1K blocks on a large disk", def("x", k1KLarge + "  maxdir 64\n  exm 1\n"), "x",
            fails("exm 1 does not fit the block pointers of an entry (1024-byte blocks, 720 blocks: at most exm 0)")},
        TextCase{"not carried to the next definition",
                 def("a", k2KSmall + "  maxdir 64\n  exm 0\n") + def("x", k2KSmall + "  maxdir 64\n"), "x",
                 gives(extentsAre(-1, 2))}));

// Size and extents are tested together, since a changed block count can change the pointer width
// and with it the extents.
Check sizeIs(std::int64_t size, int logicalExtents) {
    return [=](const DiskGeometry& g) {
        EXPECT_EQ(g.size, size);
        EXPECT_EQ(g.logicalExtents, logicalExtents);
    };
}

// The value is the number of the last block, counted from 0, so the size is dsm + 1: 255 gives 256
// and 99 gives 100. It can shorten the disk but not extend it; 256 would need a 257th block. In
// the third case the disk has 720 blocks but 201 are used, so pointers are one byte wide and 16 of
// them cover 16 * 1K, one extent.
INSTANTIATE_TEST_SUITE_P(
    Dsm, KeywordTest,
    ::testing::Values(
        TextCase{"the disk's last block", def("x", k2KSmall + "  maxdir 64\n  dsm 255\n"), "x", gives(sizeIs(256, 2))},
        TextCase{"short of the end", def("x", k2KSmall + "  maxdir 64\n  dsm 99\n"), "x", gives(sizeIs(100, 2))},
        // The pointers' width and the derived EXM follow the blocks the BIOS uses.
        TextCase{"below 256 blocks on a larger disk", def("x", k1KLarge + "  maxdir 64\n  dsm 200\n  exm 0\n"), "x",
                 gives(sizeIs(201, 1))},
        TextCase{"beyond the disk", def("x", k2KSmall + "  maxdir 64\n  dsm 256\n"), "x",
                 fails("dsm 256 is beyond the last block of the disk (256 blocks)")},
        TextCase{"out of range", def("x", k2KSmall + "  maxdir 64\n  dsm 65536\n"), "x",
                 fails("dsm 65536 is out of range (0 to 65535)")}));

// The value is kept as it stands. One blank is taken as the separator, so the second one before
// pcw and the one at the end of the line are part of the string.
INSTANTIATE_TEST_SUITE_P(
    LibdskFormat, KeywordTest,
    ::testing::Values(TextCase{"kept with its blanks", withLines("  libdsk:format  pcw 180 \n"), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.libdskFormat, " pcw 180 "); })},
                      TextCase{"cleared by the next definition",
                               def("a", geometryLines() + "  libdsk:format pcw\n") + withLines(""), "x",
                               gives([](const DiskGeometry& g) { EXPECT_EQ(g.libdskFormat, ""); })}));

// ---------------------------------------------------------------------------
// offset

struct OffsetCase {
    // An offset is converted to bytes when its line is read, so what stands before it decides
    // whether sectors and tracks can be used as units.
    std::string before;  // lines of the definition before the offset line
    // Written after a single separating blank, so blanks at its start or end reach the reader as
    // part of the value.
    std::string value;
    Outcome want;
};

// The quotes make blanks at the edges of a value visible in the output.
std::ostream& operator<<(std::ostream& os, const OffsetCase& c) { return os << "offset \"" << c.value << '"'; }

class OffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetTest, ReadsTheOffset) {
    const OffsetCase& c = GetParam();
    // The geometry the checks need comes after the offset line.
    std::string text = def("x", c.before + "  offset " + c.value + "\n" + geometryLines());
    // For a case that expects an error, the geometry that follows cannot hide it, since the reader
    // stops at the offset line.
    expectOutcome(text, "x", c.want);
}

// Sector 512 and 9 sectors a track: S is then worth 512 bytes and T 4608.
const std::string k512x9 = "  seclen 512\n  sectrk 9\n  tracks 80\n";

// The offset is a 64-bit field, so the expected value is passed in the same width.
Outcome offsetIs(std::int64_t n) {
    return gives([n](const DiskGeometry& g) { EXPECT_EQ(g.offset, n); });
}

// The number was readable, but the offset in bytes after applying the unit is negative or above
// 2147483647.
const std::string kOutOfRange = "effective offset is out of range";
// The number itself, before any unit is applied, does not fit 32 signed bits.
const std::string kInvalidOffset = "invalid offset value";
// No digits were found at the start of the value.
const std::string kNotNumber = "offset value is not a number";
// Something other than a known unit letter follows the digits directly.
const std::string kUnknownUnit = "unknown unit specifier";
// Given for S or T as long as one of the three values is still missing in the same definition.
const std::string kAfterGeometry = "offset must be specified after sectrk, tracks and secLength";

// The number is decimal, so 010 is 10 and not 8. The one character right behind it is the unit, in
// either case, and whatever follows that is ignored, as in 2Kxyz. Worked values: 3S = 3 * 512 =
// 1536 and 2T = 2 * 9 * 512 = 9216. After seclen 137 the units count the stored 128 bytes, so 1T
// is 26 * 128 = 3328. No unit means bytes.
INSTANTIATE_TEST_SUITE_P(
    Units, OffsetTest,
    ::testing::Values(OffsetCase{k512x9, "0", offsetIs(0)}, OffsetCase{k512x9, "100", offsetIs(100)},
                      OffsetCase{k512x9, "  100", offsetIs(100)}, OffsetCase{k512x9, "+100", offsetIs(100)},
                      OffsetCase{k512x9, "010", offsetIs(10)}, OffsetCase{k512x9, "-0", offsetIs(0)},
                      OffsetCase{k512x9, "1K", offsetIs(1024)}, OffsetCase{k512x9, "1k", offsetIs(1024)},
                      OffsetCase{k512x9, "2M", offsetIs(2097152)}, OffsetCase{k512x9, "2m", offsetIs(2097152)},
                      OffsetCase{k512x9, "3S", offsetIs(1536)}, OffsetCase{k512x9, "3s", offsetIs(1536)},
                      OffsetCase{k512x9, "2T", offsetIs(9216)}, OffsetCase{k512x9, "2t", offsetIs(9216)},
                      OffsetCase{k512x9, "0T", offsetIs(0)}, OffsetCase{k512x9, "2Kxyz", offsetIs(2048)},
                      OffsetCase{k512x9, "2T tracks", offsetIs(9216)},
                      OffsetCase{"  seclen 137\n  sectrk 26\n  tracks 77\n", "1S", offsetIs(128)},
                      OffsetCase{"  seclen 137\n  sectrk 26\n  tracks 77\n", "1T", offsetIs(26 * 128)},
                      // K and M need no geometry.
                      OffsetCase{"", "2K", offsetIs(2048)}, OffsetCase{"", "7", offsetIs(7)}));

// There are two limits. The number alone must fit 32 signed bits, so 2147483648 is an invalid
// value. The product with its unit must then lie between 0 and 2147483647: 2097151K = 2147482624
// passes, 2097152K and 2048M are exactly 2^31 and do not. 2147483647T is far above 32 bits and has
// to be refused and not wrapped. -1 is a valid number and fails at the second limit, while
// -2147483649 fails at the first.
INSTANTIATE_TEST_SUITE_P(Range, OffsetTest,
                         ::testing::Values(OffsetCase{k512x9, "2147483647", offsetIs(2147483647)},
                                           OffsetCase{k512x9, "2097151K", offsetIs(2147482624)},
                                           OffsetCase{k512x9, "2047M", offsetIs(2146435072)},
                                           OffsetCase{k512x9, "2048M", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "3000M", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "2097152K", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "2147483647T", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "-1", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "-1K", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "-2147483648", fails(kOutOfRange)},
                                           OffsetCase{k512x9, "2147483648", fails(kInvalidOffset)},
                                           OffsetCase{k512x9, "-2147483649", fails(kInvalidOffset)},
                                           OffsetCase{k512x9, "99999999999999999999999", fails(kInvalidOffset)}));

// A value without digits is no number, even when a unit letter is there. Once digits were read,
// the next character must be a unit: a blank or a tab is not skipped, so "2 K" and "2 " fail. A
// point ends the number in 2.5K, and 0x10 is a 0 followed by the unknown unit x.
INSTANTIATE_TEST_SUITE_P(
    Malformed, OffsetTest,
    ::testing::Values(OffsetCase{k512x9, "abc", fails(kNotNumber)}, OffsetCase{k512x9, " ", fails(kNotNumber)},
                      OffsetCase{k512x9, "-", fails(kNotNumber)}, OffsetCase{k512x9, "K", fails(kNotNumber)},
                      OffsetCase{k512x9, "2 K", fails(kUnknownUnit)}, OffsetCase{k512x9, "2\tK", fails(kUnknownUnit)},
                      OffsetCase{k512x9, "2x", fails(kUnknownUnit)}, OffsetCase{k512x9, "2.5K", fails(kUnknownUnit)},
                      OffsetCase{k512x9, "0x10", fails(kUnknownUnit)}, OffsetCase{k512x9, "2 ", fails(kUnknownUnit)},
                      OffsetCase{k512x9, "2B", fails(kUnknownUnit)}));

// Both S and T ask for all three values, so 2S fails without tracks even though a sector's length
// alone would do for the multiplication. In the last two cases the bad value is reported from its
// own line, before the offset line is reached.
INSTANTIATE_TEST_SUITE_P(BeforeGeometry, OffsetTest,
                         ::testing::Values(OffsetCase{"", "2T", fails(kAfterGeometry)},
                                           OffsetCase{"", "2S", fails(kAfterGeometry)},
                                           OffsetCase{"", "2t", fails(kAfterGeometry)},
                                           OffsetCase{"  seclen 512\n  sectrk 9\n", "2S", fails(kAfterGeometry)},
                                           OffsetCase{"  seclen 512\n  tracks 80\n", "2T", fails(kAfterGeometry)},
                                           OffsetCase{"  sectrk 9\n  tracks 80\n", "2T", fails(kAfterGeometry)},
                                           OffsetCase{"  seclen 512\n  sectrk 9\n  tracks -1\n", "2T",
                                                      fails("tracks -1 is out of range (1 to 1048576)")},
                                           OffsetCase{"  seclen -512\n  sectrk 9\n  tracks 80\n", "1S",
                                                      fails("seclen -512 is out of range (1 to 16384, or 137)")}));

// Definition a supplies all that a track offset needs, yet x starts with nothing given. Its own
// geometry comes one line too late to help.
TEST(Offset, GeometryOfAnEarlierDefinitionDoesNotCount) {
    const std::string text = def("a", geometryLines()) + def("x", "  offset 2T\n" + geometryLines());
    auto g = parseDiskDefinition(text, "x");
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.text(), kAfterGeometry);
}

// ---------------------------------------------------------------------------
// Derived values

struct DerivedCase {
    const char* what;
    // The geometry lines without maxdir, which the test adds itself.
    std::string lines;
    // The expected number of blocks after the boot area, rounded down.
    std::int64_t size;
    // The expected number of 16K extents that one directory entry covers.
    int logicalExtents;
};

// The label often carries the arithmetic of the case, so it is printed as it is.
std::ostream& operator<<(std::ostream& os, const DerivedCase& c) { return os << c.what; }

class DerivedTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedTest, ComputesSizeAndLogicalExtents) {
    const DerivedCase& c = GetParam();
    // The directory size plays no part in either derived value, so one fixed maxdir serves the
    // whole table and merely satisfies the final check.
    auto g = parseDiskDefinition(def("x", c.lines + "  maxdir 64\n"), "x");
    ASSERT_TRUE(g.ok()) << g.text();
    EXPECT_EQ(g->size, c.size);
    EXPECT_EQ(g->logicalExtents, c.logicalExtents);
}

// The boot lines come in ready-made because the cases differ in which of boottrk and bootsec they
// give. The string has to end with a line feed, as another line is appended to it.
std::string geo(int seclen, int sectrk, int tracks, int blocksize, const std::string& boot) {
    return "  seclen " + std::to_string(seclen) + "\n  sectrk " + std::to_string(sectrk) + "\n  tracks " +
           std::to_string(tracks) + "\n  blocksize " + std::to_string(blocksize) + "\n" + boot;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedTest,
    ::testing::Values(
        DerivedCase{"8-inch single density: 243.75 rounds down", geo(128, 26, 77, 1024, "  boottrk 2\n"), 243, 1},
        DerivedCase{"1K blocks, exactly 256 blocks", geo(128, 16, 128, 1024, "  boottrk 0\n"), 256, 1},
        DerivedCase{"1K blocks, 257 blocks: 8 * 1024 / 16384 is 0, taken as 1", geo(128, 8, 257, 1024, "  boottrk 0\n"),
                    257, 1},
        DerivedCase{"2K blocks, 256 blocks", geo(512, 16, 64, 2048, "  boottrk 0\n"), 256, 2},
        DerivedCase{"2K blocks, 257 blocks", geo(512, 4, 257, 2048, "  boottrk 0\n"), 257, 1},
        DerivedCase{"4K blocks, few blocks", geo(512, 8, 80, 4096, "  boottrk 0\n"), 80, 4},
        DerivedCase{"4K blocks, many blocks", geo(512, 32, 512, 4096, "  boottrk 0\n"), 2048, 2},
        DerivedCase{"16K blocks, few blocks", geo(512, 32, 64, 16384, "  boottrk 0\n"), 64, 16},
        DerivedCase{"16K blocks, many blocks", geo(512, 64, 1024, 16384, "  boottrk 0\n"), 2048, 8},
        DerivedCase{"bootsec takes precedence over boottrk", geo(128, 26, 77, 1024, "  boottrk 2\n  bootsec 0\n"), 250,
                    1},
        DerivedCase{"bootsec alone", geo(128, 26, 77, 1024, "  bootsec 26\n"), 247, 1},
        DerivedCase{"bootsec -1 leaves boottrk in force", geo(128, 26, 77, 1024, "  boottrk 2\n  bootsec -1\n"), 243,
                    1},
        DerivedCase{"logicalextents given", geo(512, 16, 64, 2048, "  boottrk 0\n  logicalextents 4\n"), 256, 4},
        DerivedCase{"logicalextents 0 is computed", geo(512, 16, 64, 2048, "  boottrk 0\n  logicalextents 0\n"), 256,
                    2}));

TEST(DerivedValues, ComputedAtTheEndOfTheFileWhenTheChosenDefinitionHasNoEnd) {
    // The text stops without an end line, so the end of the file has to close the chosen
    // definition and trigger the same calculation: 355 blocks and one extent.
    auto g = parseDiskDefinition("diskdef x\n" + geometryLines(), "x");
    ASSERT_TRUE(g.ok()) << g.text();
    EXPECT_EQ(g->size, 355);
    EXPECT_EQ(g->logicalExtents, 1);
}

// ---------------------------------------------------------------------------
// The checks after reading

class FinalCheckTest : public ::testing::TestWithParam<TextCase> {};

// Runs the suites on what is checked once the chosen definition is complete, and on errors
// elsewhere in the file.
TEST_P(FinalCheckTest, ChecksTheResult) {
    const TextCase& c = GetParam();
    expectOutcome(c.text, c.format, c.want);
}

// One line for each required parameter, so a case shows by omission which one is missing. They are
// joined without separators, and each brings its own indentation and line feed.
const std::string kSeclen = "  seclen 512\n", kTracks = "  tracks 80\n", kSectrk = "  sectrk 9\n",
                  kBlocksize = "  blocksize 1024\n", kMaxdir = "  maxdir 64\n", kBoottrk = "  boottrk 1\n";
// One message for the two keywords, because either of them is enough.
const std::string kBootMissing = "boottrk / bootsec parameter invalid or missing from diskdef";
// The message says secLength although the keyword in the file is seclen.
const std::string kSeclenMissing = "secLength parameter invalid or missing from diskdef";
const std::string kSectrkMissing = "sectrk parameter invalid or missing from diskdef";
const std::string kTracksMissing = "tracks parameter invalid or missing from diskdef";
const std::string kBlocksizeMissing = "blocksize parameter invalid or missing from diskdef";
const std::string kMaxdirMissing = "maxdir parameter invalid or missing from diskdef";

// A required parameter that was left out is found after reading and reported as missing. A
// negative one fails earlier, at its own line, with the range message. The boot values are
// different: -1 is accepted for both as "none", so two of them pass the lines and fail at the end
// like an absent pair. A bootsec of 0 counts as given.
INSTANTIATE_TEST_SUITE_P(
    Missing, FinalCheckTest,
    ::testing::Values(
        TextCase{"nothing given", def("x", ""), "x", fails(kBootMissing)},
        TextCase{"no boottrk", def("x", kSeclen + kTracks + kSectrk + kBlocksize + kMaxdir), "x", fails(kBootMissing)},
        TextCase{"both boot values negative",
                 def("x", kSeclen + kTracks + kSectrk + kBlocksize + kMaxdir + "  boottrk -1\n  bootsec -1\n"), "x",
                 fails(kBootMissing)},
        TextCase{"bootsec instead of boottrk",
                 def("x", kSeclen + kTracks + kSectrk + kBlocksize + kMaxdir + "  bootsec 0\n"), "x", tracksAre(80)},
        TextCase{"no seclen", def("x", kTracks + kSectrk + kBlocksize + kMaxdir + kBoottrk), "x",
                 fails(kSeclenMissing)},
        TextCase{"seclen -1", def("x", "  seclen -1\n" + kTracks + kSectrk + kBlocksize + kMaxdir + kBoottrk), "x",
                 fails("seclen -1 is out of range (1 to 16384, or 137)")},
        TextCase{"no sectrk", def("x", kSeclen + kTracks + kBlocksize + kMaxdir + kBoottrk), "x",
                 fails(kSectrkMissing)},
        TextCase{"sectrk -9", def("x", kSeclen + kTracks + "  sectrk -9\n" + kBlocksize + kMaxdir + kBoottrk), "x",
                 fails("sectrk -9 is out of range (1 to 65536)")},
        TextCase{"no tracks", def("x", kSeclen + kSectrk + kBlocksize + kMaxdir + kBoottrk), "x",
                 fails(kTracksMissing)},
        TextCase{"tracks -1", def("x", kSeclen + "  tracks -1\n" + kSectrk + kBlocksize + kMaxdir + kBoottrk), "x",
                 fails("tracks -1 is out of range (1 to 1048576)")},
        TextCase{"no blocksize", def("x", kSeclen + kTracks + kSectrk + kMaxdir + kBoottrk), "x",
                 fails(kBlocksizeMissing)},
        TextCase{"no maxdir", def("x", kSeclen + kTracks + kSectrk + kBlocksize + kBoottrk), "x",
                 fails(kMaxdirMissing)},
        TextCase{"maxdir -1", def("x", kSeclen + kTracks + kSectrk + kBlocksize + "  maxdir -1\n" + kBoottrk), "x",
                 fails("maxdir -1 is out of range (1 to 65536)")}));

// Each case after the first leaves out two parameters that are neighbours in the order of
// checking, and the message names the earlier. Together they pin the order: boot values, seclen,
// sectrk, tracks, blocksize, maxdir. The unknown name comes before all of these, because without a
// chosen definition there is nothing to check.
INSTANTIATE_TEST_SUITE_P(
    Order, FinalCheckTest,
    ::testing::Values(TextCase{"unknown name before anything else", def("y", ""), "x", fails(kUnknown)},
                      TextCase{"boot before seclen", def("x", kTracks + kSectrk + kBlocksize + kMaxdir), "x",
                               fails(kBootMissing)},
                      TextCase{"seclen before sectrk", def("x", kTracks + kBlocksize + kMaxdir + kBoottrk), "x",
                               fails(kSeclenMissing)},
                      TextCase{"sectrk before tracks", def("x", kSeclen + kBlocksize + kMaxdir + kBoottrk), "x",
                               fails(kSectrkMissing)},
                      TextCase{"tracks before blocksize", def("x", kSeclen + kSectrk + kMaxdir + kBoottrk), "x",
                               fails(kTracksMissing)},
                      TextCase{"blocksize before maxdir", def("x", kSeclen + kTracks + kSectrk + kBoottrk), "x",
                               fails(kBlocksizeMissing)}));

// With several zeros in a row the first line decides the message, as reading stops there. A
// negative dirblks is refused in the same way, although the keyword is optional. A skewtab of two
// items passes for nine sectors, since its length is not compared with sectrk.
INSTANTIATE_TEST_SUITE_P(
    Accepted, FinalCheckTest,
    ::testing::Values(TextCase{"zero seclen, sectrk, tracks and maxdir",
                               def("x", "  seclen 0\n  sectrk 0\n  tracks 0\n  maxdir 0\n" + kBlocksize + kBoottrk),
                               "x", fails("seclen 0 is out of range (1 to 16384, or 137)")},
                      TextCase{"negative dirblks", def("x", geometryLines() + "  dirblks -2\n"), "x",
                               fails("dirblks -2 is out of range (0 to 65536)")},
                      TextCase{"short skewtab", def("x", geometryLines() + "  skewtab 0,1\n"), "x", tracksAre(160)}));

// ---------------------------------------------------------------------------
// Errors and the definitions around the chosen one

INSTANTIATE_TEST_SUITE_P(
    ErrorsElsewhere, FinalCheckTest,
    ::testing::Values(TextCase{"an error in an earlier definition fails the read",
                               def("a", geometryLines() + "  os cpm\n") + def("x", geometryLines()), "x",
                               fails(kInvalidOs)},
                      TextCase{"a word without value in an earlier definition fails the read",
                               def("a", geometryLines() + "  seclen\n") + def("x", geometryLines()), "x",
                               fails(kInvalidKeyword)},
                      TextCase{"a bad offset in an earlier definition fails the read",
                               def("a", "  offset 1T\n") + def("x", geometryLines()), "x", fails(kAfterGeometry)},
                      TextCase{"an incomplete earlier definition is no error",
                               def("a", "  tracks 3\n") + def("x", geometryLines(40)), "x", tracksAre(40)},
                      TextCase{"an error after the chosen definition is not read",
                               def("x", geometryLines(40)) + def("b", "  os cpm\n  blocksize 0\n"), "x", tracksAre(40)},
                      TextCase{"an error after an unknown name still fails the read", def("a", "  skewtab ,\n"), "x",
                               fails(kInvalidSkewtab)}));

// ---------------------------------------------------------------------------
// Hostile values: the reader gives an answer, whatever the numbers.

INSTANTIATE_TEST_SUITE_P(
    Hostile, FinalCheckTest,
    ::testing::Values(TextCase{"tracks 2^31", withLines("  tracks 2147483648\n"), "x",
                               fails("tracks 2147483648 is out of range (1 to 1048576)")},
                      TextCase{"maxdir of millions", withLines("  maxdir 50000000\n"), "x",
                               fails("maxdir 50000000 is out of range (1 to 65536)")},
                      TextCase{"every number at its limit",
                               def("x",
                                   "  seclen 2147483647\n  sectrk 2147483647\n  tracks 2147483647\n  blocksize 1\n"
                                   "  maxdir 2147483647\n  boottrk -2147483648\n  bootsec 0\n  dirblks 2147483647\n"),
                               "x", fails("seclen 2147483647 is out of range (1 to 16384, or 137)")},
                      TextCase{"every number at its lower limit",
                               def("x",
                                   "  seclen -2147483648\n  sectrk -2147483648\n  tracks -2147483648\n  blocksize 1\n"
                                   "  maxdir -2147483648\n  bootsec 2147483647\n  logicalextents -2147483648\n"),
                               "x", fails("seclen -2147483648 is out of range (1 to 16384, or 137)")},
                      TextCase{"a huge disk before the chosen one fails the read",
                               def("a", "  seclen 512\n  sectrk 2147483647\n  tracks 2147483647\n") +
                                   def("x", geometryLines(40)),
                               "x", fails("sectrk 2147483647 is out of range (1 to 65536)")},
                      TextCase{"the largest block size", withLines("  blocksize 2147483647\n"), "x",
                               fails("blocksize 2147483647 is out of range (128 to 16384)")},
                      TextCase{"the largest disk the ranges allow",
                               def("x",
                                   "  seclen 16384\n  sectrk 65536\n  tracks 1048576\n  blocksize 16384\n"
                                   "  maxdir 65536\n  bootsec 2147483647\n"),
                               "x", tracksAre(1048576)}));

// ---------------------------------------------------------------------------
// Finding the file

class DiskdefsFileTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each has a directory of its own and
    // file names can repeat between tests.
    test::TempDir dir;
    // Returns the full path, so a call can stand directly inside a list of paths. Writing a name
    // again within one test refers to the same path.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir.file(name);
        test::writeFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
        return path;
    }
};

// The two blanks on either side of DISKDEFS belong to the message, and the comparison is exact.
const std::string kNoDiskdefs = "Neither  DISKDEFS  nor diskdefs could be opened.";

// Both files define x, with different track counts, so the result shows which one was used: the
// order of the list decides.
TEST_F(DiskdefsFileTest, ReadsTheFirstPathThatOpens) {
    std::string first = write("first", def("x", geometryLines(40)));
    std::string second = write("second", def("x", geometryLines(80)));
    auto g = readDiskDefinition({first, second}, "x");
    ASSERT_TRUE(g.ok()) << g.text();
    EXPECT_EQ(g->tracks, 40);
}

TEST_F(DiskdefsFileTest, FallsBackWhenAPathDoesNotOpen) {
    std::string second = write("second", def("x", geometryLines(80)));
    // Three ways not to open: a path that does not exist, an empty path and a directory. Each is
    // passed over without an error as long as a later path works.
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{dir.file("missing"), second}, std::vector<std::string>{"", second},
          std::vector<std::string>{dir.path(), second}}) {
        auto g = readDiskDefinition(paths, "x");
        ASSERT_TRUE(g.ok()) << paths[0] << ": " << g.text();
        EXPECT_EQ(g->tracks, 80);
    }
}

// A file of one's own adds to the library: a name it does not define comes from the next
// file, and one it does define is taken from it even when the next defines it too.
TEST_F(DiskdefsFileTest, ANameMissingFromTheFirstFileComesFromTheNext) {
    // The first file opens without trouble but lacks x. It also shares a name with the second,
    // with different tracks, so one pair of files covers both directions.
    std::string first = write("first", def("other", geometryLines(40)));
    std::string second = write("second", def("x", geometryLines(80)) + def("other", geometryLines(77)));
    auto g = readDiskDefinition({first, second}, "x");
    ASSERT_TRUE(g.ok()) << g.text();
    EXPECT_EQ(g->tracks, 80);
    // Same list, other name: 40 comes from the first file, where 77 would mean that the second had
    // overridden it.
    auto own = readDiskDefinition({first, second}, "other");
    ASSERT_TRUE(own.ok()) << own.text();
    EXPECT_EQ(own->tracks, 40);
    auto none = readDiskDefinition({first, second}, "absent");
    ASSERT_FALSE(none.ok());
    // Files were opened and read, so the answer is the unknown name and not the message about
    // files that could not be opened.
    EXPECT_EQ(none.text(), kUnknown);
}

// Only a regular file of at most a few MB is read: a FIFO would block for ever, a link to
// /dev/zero would grow without end. A missing file is passed over unless it is required.
TEST_F(DiskdefsFileTest, OnlySmallRegularFilesAreRead) {
    const std::string fifo = dir.file("fifo");
    // Nobody ever writes to this FIFO. If the reader opened it in the ordinary blocking way, the
    // test would hang here and not fail.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string zero = dir.file("zero");
    // The link itself is harmless to look at; what counts is the kind of file it leads to, a
    // device in this case.
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    // One byte above the limit. The content is a single comment, so the size is the sole reason
    // for refusing it.
    const std::string large = write("large", std::string(std::size_t(kMaxDiskdefsBytes) + 1, '#'));
    const std::string notRegular = " is not a regular file; definitions are read only from one";
    // There are three outcomes to tell apart: a failure text, success without a text for a path
    // that is passed over, and success with the text of the file.
    struct Case {
        std::string path;
        // Decides what a missing file means: passed over when false, an error that names the path
        // when true.
        bool required;
        std::optional<std::string> failure;
        // Whether a text is expected; looked at only when the call did not fail.
        bool text;
    };
    // A directory is passed over like a missing file and does not get the message about regular
    // files. The FIFO and the device link fail even though they are not required.
    for (const Case& c :
         {Case{fifo, false, fifo + notRegular, false}, Case{zero, false, zero + notRegular, false},
          Case{large, false, large + " is larger than 4 MB; definitions are read only from a smaller file", false},
          Case{dir.file("missing"), false, std::nullopt, false},
          Case{dir.file("missing"), true, dir.file("missing") + ": No such file or directory", false},
          Case{dir.path(), false, std::nullopt, false},
          Case{write("small", "diskdef x\nend\n"), true, std::nullopt, true}}) {
        auto text = readDiskdefsFile(c.path, c.required);
        EXPECT_EQ(text.error(), c.failure) << c.path;
        // After a failure there is no optional to look into, so the second comparison is limited
        // to successful calls.
        if (text) {
            EXPECT_EQ(text->has_value(), c.text) << c.path;
        }
    }
    // The lookup stops at an unsafe file instead of passing over it.
    auto g = readDiskDefinition({fifo, write("second", def("x", geometryLines()))}, "x");
    // The second file does define x, so finding it would be possible. The error shows that only
    // missing files and directories are skipped, not a path of the wrong kind.
    EXPECT_EQ(g.error(), fifo + notRegular);
}

TEST_F(DiskdefsFileTest, ALaterFileDefiningTheNameOtherwiseIsNamed) {
    // The second text defines x with the same values as the first and the third with 80 tracks.
    // Only a definition that differs is worth naming, so the search for the other path has to go
    // past the equal one.
    std::vector<DiskdefsText> texts = {{"mine", def("x", geometryLines(40))},
                                       {"same", def("x", geometryLines(40))},
                                       {"shipped", def("x", geometryLines(80))}};
    auto found = findDiskDefinition(texts, "x");
    ASSERT_TRUE(found.ok()) << found.text();
    EXPECT_EQ(found->geometry.tracks, 40);
    // The path of the text that supplied the geometry is reported along with it, and the first in
    // the list still wins.
    EXPECT_EQ(found->path, "mine");
    EXPECT_EQ(found->otherPath, "shipped");
    // With the differing text gone, the two left agree, and there is no other path to report.
    texts.pop_back();
    EXPECT_EQ(findDiskDefinition(texts, "x")->otherPath, "");
}

TEST_F(DiskdefsFileTest, AnEmptyFileOpensAndHoldsNoDefinition) {
    // An empty file counts as opened. With a second file the search simply goes on.
    auto g = readDiskDefinition({write("empty", ""), write("second", def("x", geometryLines()))}, "x");
    ASSERT_TRUE(g.ok()) << g.text();
    auto alone = readDiskDefinition({write("empty", "")}, "x");
    ASSERT_FALSE(alone.ok());
    // This tells an empty file from one that is absent: the name is unknown, whereas no file at
    // all gives the message checked in the next test.
    EXPECT_EQ(alone.text(), kUnknown);
}

TEST_F(DiskdefsFileTest, NoPathOpens) {
    // An empty list, empty paths, missing files and a directory alone all end in the same message,
    // because in none of them was a single file read.
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{}, std::vector<std::string>{"", ""},
          std::vector<std::string>{dir.file("missing"), dir.file("also-missing")},
          std::vector<std::string>{dir.path()}}) {
        auto g = readDiskDefinition(paths, "x");
        ASSERT_FALSE(g.ok());
        EXPECT_EQ(g.text(), kNoDiskdefs);
    }
}

}  // namespace
}  // namespace brindle
