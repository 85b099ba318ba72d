// Names in text form and split form, their comparison, and wildcard patterns.
#include "brindle/fs/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "brindle/base/result.h"
#include "brindle/defs/diskdefs.h"

namespace brindle {
namespace {

// Each rejection below must carry this one text, so a failing case shows that a name is refused
// but not which rule refused it.
constexpr char kIllegal[] = "illegal CP/M filename";

// The length is passed because the fields are read at a fixed width, not up to a terminator.
// Padding blanks come through, so expected values must be written in full, as in "FOO     " with
// five blanks.
std::string bytesOf(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---------------------------------------------------------------------------
// splitName

struct SplitCase {
    std::string text;
    unsigned flags;
    bool ok;
    // Rejected cases spell out only the first three members. These defaults fill in the rest and
    // are not read when ok is false.
    int user = 0;
    std::string name = "";  // the 8 stored name bytes
    std::string ext = "";   // the 3 stored type bytes
};

// GoogleTest prints the parameter of a failed case through this operator. Without it, the control
// characters and high bytes in the cases below would be hard to tell apart in the log.
std::ostream& operator<<(std::ostream& os, const SplitCase& c) {
    os << '"';
    // Going through unsigned char keeps bytes from 0x80 up positive. As a signed char, 0x80 would
    // be widened to a negative int and printed as ffffff80.
    for (unsigned char ch : c.text) {
        // std::hex stays set on the stream, so std::dec has to follow each byte; otherwise the
        // flags printed at the end would come out in hex as well.
        if (ch < 0x20 || ch >= 0x7F) os << "\\x" << std::hex << int(ch) << std::dec;
        else os << ch;
    }
    return os << "\" flags " << c.flags;
}

class SplitNameTest : public ::testing::TestWithParam<SplitCase> {};

// One body serves both outcomes. A rejected case checks the error text and leaves early, because
// there is then no split name to look at; an accepted case compares the user number and both
// padded fields.
TEST_P(SplitNameTest, SplitsOrRejects) {
    const SplitCase& c = GetParam();
    auto split = splitName(c.text, c.flags);
    if (!c.ok) {
        ASSERT_FALSE(split.ok());
        EXPECT_EQ(split.text(), kIllegal);
        return;
    }
    // This has to be an ASSERT, since the lines below reach into the result through -> and that
    // needs a value to be there.
    ASSERT_TRUE(split.ok()) << split.text();
    EXPECT_EQ(split->user, c.user);
    EXPECT_EQ(bytesOf(split->name, 8), c.name);
    EXPECT_EQ(bytesOf(split->ext, 3), c.ext);
}

const unsigned kLow = 0;           // user numbers 0..15
const unsigned kHigh = HighUsers;  // user numbers 0..31

// Exactly two digits are taken as the user number, so in "0012345678" the user is 0 and the other
// eight digits are the name. The limits are tried from both sides: 15 passes and 16 fails with
// kLow, 31 passes and 32 fails with kHigh.
INSTANTIATE_TEST_SUITE_P(Users, SplitNameTest,
                         ::testing::Values(SplitCase{"00foo.com", kLow, true, 0, "FOO     ", "COM"},
                                           SplitCase{"00FOO.COM", kLow, true, 0, "FOO     ", "COM"},
                                           SplitCase{"15x", kLow, true, 15, "X       ", "   "},
                                           SplitCase{"16x", kLow, false},
                                           SplitCase{"16x", kHigh, true, 16, "X       ", "   "},
                                           SplitCase{"31x", kHigh, true, 31, "X       ", "   "},
                                           SplitCase{"31x", kLow, false}, SplitCase{"32x", kHigh, false},
                                           SplitCase{"32x", kLow, false}, SplitCase{"99x", kHigh, false},
                                           // Only the HighUsers bit counts: other bits do not widen the range.
                                           SplitCase{"16x", Cpm3Stamps | Cpm3Labels | IsxLastRecord, false},
                                           SplitCase{"0012345678", kLow, true, 0, "12345678", "   "}));

// kHigh is used throughout so that a narrow user range cannot be the cause of a rejection. Two
// digits alone are not enough: "05" holds a valid user number but no name after it. A blank does
// not stand in for a leading digit either.
INSTANTIATE_TEST_SUITE_P(MalformedUser, SplitNameTest,
                         ::testing::Values(SplitCase{"", kHigh, false}, SplitCase{"0", kHigh, false},
                                           SplitCase{"00", kHigh, false}, SplitCase{"05", kHigh, false},
                                           SplitCase{"0foo", kHigh, false}, SplitCase{"foo", kHigh, false},
                                           SplitCase{"a0foo", kHigh, false}, SplitCase{" 0foo", kHigh, false}));

// Only a blank in the first name position is refused; "a b" keeps its inner blank. The type has no
// such rule, so ". b" is stored as " B ". A type of blanks only is stored just like a missing one.
INSTANTIATE_TEST_SUITE_P(Blanks, SplitNameTest,
                         ::testing::Values(SplitCase{"00 foo", kLow, false},
                                           SplitCase{"00a b", kLow, true, 0, "A B     ", "   "},
                                           SplitCase{"00a. b", kLow, true, 0, "A       ", " B "},
                                           SplitCase{"00a.  ", kLow, true, 0, "A       ", "   "},
                                           SplitCase{"00 .c", kLow, false}));

// Surplus characters are dropped without an error, after eight in the name and three in the type.
// In "abcdefghi.txt" the ninth character is "i", not the dot, so the type is never reached and
// stays blank. Either part may be empty, as in "00a." and "00.c", but not both, which is why "00."
// fails.
INSTANTIATE_TEST_SUITE_P(Lengths, SplitNameTest,
                         ::testing::Values(SplitCase{"00abcdefghij", kLow, true, 0, "ABCDEFGH", "   "},
                                           SplitCase{"00abcdefghi.txt", kLow, true, 0, "ABCDEFGH", "   "},
                                           // Exactly eight name characters: the "." that follows still starts the type.
                                           SplitCase{"00abcdefgh.txt", kLow, true, 0, "ABCDEFGH", "TXT"},
                                           // A ninth name character is not looked at, legal or not.
                                           SplitCase{"00abcdefgh_", kLow, true, 0, "ABCDEFGH", "   "},
                                           SplitCase{"00a.bcde", kLow, true, 0, "A       ", "BCD"},
                                           SplitCase{"00a.bcd_", kLow, true, 0, "A       ", "BCD"},
                                           SplitCase{"00a.bcd.", kLow, true, 0, "A       ", "BCD"},
                                           SplitCase{"00a.b", kLow, true, 0, "A       ", "B  "},
                                           SplitCase{"00a.", kLow, true, 0, "A       ", "   "},
                                           SplitCase{"00.c", kLow, true, 0, "        ", "C  "},
                                           SplitCase{"00.", kLow, false}));

// Letters are folded to upper case and the accepted punctuation is stored unchanged. Refused are
// the wildcards, the separators listed here, control characters, 0x7F and bytes with bit 7 set,
// which stored names use for attributes. A second dot is refused while the type still has room, as
// in "a.b.c", whereas "a.bcd." above passes because its type is already full.
INSTANTIATE_TEST_SUITE_P(
    Characters, SplitNameTest,
    ::testing::Values(SplitCase{"00!#$%&'()", kLow, true, 0, "!#$%&'()", "   "},
                      SplitCase{"00+-/\\^{}~", kLow, true, 0, "+-/\\^{}~", "   "},
                      SplitCase{"00\"|@`", kLow, true, 0, "\"|@`    ", "   "},
                      SplitCase{"00a{b.~!x", kLow, true, 0, "A{B     ", "~!X"},
                      SplitCase{"00zz.zz", kLow, true, 0, "ZZ      ", "ZZ "}, SplitCase{"00a.b.c", kLow, false},
                      SplitCase{"00a..", kLow, false}, SplitCase{"00a_b", kLow, false}, SplitCase{"00*", kLow, false},
                      SplitCase{"00a:b", kLow, false}, SplitCase{"00a?", kLow, false}, SplitCase{"00a<", kLow, false},
                      SplitCase{"00a>", kLow, false}, SplitCase{"00a,", kLow, false}, SplitCase{"00a;", kLow, false},
                      SplitCase{"00a=", kLow, false}, SplitCase{"00a[", kLow, false}, SplitCase{"00a]", kLow, false},
                      SplitCase{"00a.c_m", kLow, false}, SplitCase{"00a.*", kLow, false},
                      SplitCase{"00a.:", kLow, false}, SplitCase{"00a.[", kLow, false},
                      SplitCase{"00a\x01", kLow, false}, SplitCase{"00a\x1f", kLow, false},
                      SplitCase{"00a\t", kLow, false}, SplitCase{"00a.\x1f", kLow, false},
                      SplitCase{"00a\x7f", kLow, false}, SplitCase{"00a.\x7f", kLow, false},
                      SplitCase{"00a\x80", kLow, false}, SplitCase{"00a\xff", kLow, false},
                      SplitCase{"00a.\xc3\xa9", kLow, false}, SplitCase{"00\xc3\xa9", kLow, false}));

// ---------------------------------------------------------------------------
// sameName and copyNameKeepAttributes

struct Name {
    int user;
    std::string bytes;  // 8 + 3 bytes as stored
};

struct SameNameCase {
    const char* what;
    Name a, b;
    bool same;
};

std::ostream& operator<<(std::ostream& os, const SameNameCase& c) { return os << c.what; }

class SameNameTest : public ::testing::TestWithParam<SameNameCase> {};

// Each pair is compared in both directions, so a result that depended on which side carries the
// attribute bits would show up.
TEST_P(SameNameTest, ComparesLowSevenBitsAndUser) {
    const SameNameCase& c = GetParam();
    // The pointers handed on carry no length, and the type is taken from offset 8. A literal with
    // a miscounted blank would shift the fields or end too soon, so the size is checked first.
    ASSERT_EQ(c.a.bytes.size(), 11u);
    ASSERT_EQ(c.b.bytes.size(), 11u);
    auto* a = reinterpret_cast<const std::uint8_t*>(c.a.bytes.data());
    auto* b = reinterpret_cast<const std::uint8_t*>(c.b.bytes.data());
    EXPECT_EQ(sameName(c.a.user, a, a + 8, c.b.user, b, b + 8), c.same);
    EXPECT_EQ(sameName(c.b.user, b, b + 8, c.a.user, a, a + 8), c.same);
}

// Bit 7 of each byte is an attribute and is masked out: 0xC6 & 0x7F is 0x46, "F", and 0xA0 becomes
// a blank. Everything else counts, including letter case, because this function does no folding;
// names have to be in upper case, as splitName gives them, before they are compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameNameTest,
    ::testing::Values(SameNameCase{"equal", {0, "FOO     COM"}, {0, "FOO     COM"}, true},
                      SameNameCase{"F1 set on the first byte", {0, "\xC6OO     COM"}, {0, "FOO     COM"}, true},
                      SameNameCase{"every attribute bit set",
                                   {3, "\xC6\xCF\xCF\xA0\xA0\xA0\xA0\xA0\xC3\xCF\xCD"},
                                   {3, "FOO     COM"},
                                   true},
                      SameNameCase{"letter case differs", {0, "foo     COM"}, {0, "FOO     COM"}, false},
                      SameNameCase{"user differs", {0, "FOO     COM"}, {1, "FOO     COM"}, false},
                      SameNameCase{"last type byte differs", {0, "FOO     COM"}, {0, "FOO     COX"}, false},
                      SameNameCase{"last name byte differs", {0, "FOO     COM"}, {0, "FOO    XCOM"}, false},
                      SameNameCase{"name and type boundary", {0, "FOO     COM"}, {0, "FOO    C OM"}, false}));

TEST(CopyNameKeepAttributes, KeepsTargetBitSevenAndTakesSourceCharacters) {
    // Target carries F1 (byte 0) and T1 (byte 8); the source carries a stray bit 7 on byte 2.
    std::string target = "\xC6OO     \xC3OM";
    // 0xD2 is "R" with bit 7 set. The target's third byte has that bit clear, so a plain "R" must
    // arrive there.
    std::string source = "BA\xD2     TXT";
    copyNameKeepAttributes(reinterpret_cast<std::uint8_t*>(target.data()),
                           reinterpret_cast<const std::uint8_t*>(source.data()), 11);
    // Byte 0 keeps its attribute and takes the "B": 0x80 | 0x42 is 0xC2. Byte 8 likewise gives
    // 0x80 | 0x54, or 0xD4. The literal is broken after the first escape because a hex escape
    // swallows all hex digits that follow, and the "A" would be one of them.
    EXPECT_EQ(target,
              "\xC2"
              "AR     \xD4XT");
}

// With a count of 8 out of 11 bytes, the last three must stay as they were, so the name part can
// be rewritten without disturbing the type.
TEST(CopyNameKeepAttributes, TouchesOnlyCountBytes) {
    std::string target = "AAAAAAAAAAA";
    copyNameKeepAttributes(reinterpret_cast<std::uint8_t*>(target.data()),
                           reinterpret_cast<const std::uint8_t*>("BBBBBBBBBBB"), 8);
    EXPECT_EQ(target, "BBBBBBBBAAA");
}

// ---------------------------------------------------------------------------
// matchPattern and matchUserPattern

struct MatchCase {
    std::string text;
    std::string pattern;
    bool match;
};

std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
    // Patterns of up to 4000 stars occur below, so the text is cut at 40 characters and the full
    // length is given instead. The parentheses around the conditional are needed because << binds
    // tighter than ?:.
    return os << '"' << c.text << "\" against \"" << c.pattern.substr(0, 40) << (c.pattern.size() > 40 ? "..." : "")
              << "\" (" << c.pattern.size() << " characters)";
}

class MatchPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPatternTest, Matches) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(matchPattern(c.text, c.pattern), c.match);
}

// The pattern has to cover the whole text: "abc" does not match "ab". "?" takes exactly one
// character, a dot included, and "*" takes any number, also none. "*.*" insists on a real dot, so
// "ab" fails and "a." passes. Brackets and backslash are ordinary characters. "{" and "[" differ
// only in bit 0x20, just as upper and lower case letters do, so folding by that bit alone would
// wrongly make them equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPatternTest,
    ::testing::Values(MatchCase{"abc", "abc", true}, MatchCase{"abc", "ABC", true}, MatchCase{"ABC", "abc", true},
                      MatchCase{"abc", "ab", false}, MatchCase{"ab", "abc", false}, MatchCase{"", "", true},
                      MatchCase{"a", "", false}, MatchCase{"abc", "a?c", true}, MatchCase{"ac", "a?c", false},
                      MatchCase{"", "?", false}, MatchCase{"a.c", "a?c", true}, MatchCase{"", "*", true},
                      MatchCase{"abc", "*", true}, MatchCase{"abc", "a*", true}, MatchCase{"abc", "*c", true},
                      MatchCase{"abc", "*b", false}, MatchCase{"abc", "a*b*c", true}, MatchCase{"abcbd", "*b*d", true},
                      MatchCase{"abcbdx", "*b*d", false}, MatchCase{"abc", "a*?", true}, MatchCase{"a", "a*?", false},
                      MatchCase{"a.b", "*.*", true}, MatchCase{"ab", "*.*", false}, MatchCase{"a.", "*.*", true},
                      MatchCase{"aXbXc", "*x*x*", true}, MatchCase{"a[b]", "a[b]", true},
                      MatchCase{"ab", "a[b]", false}, MatchCase{"a\\b", "a\\b", true}, MatchCase{"a*b", "a\\*b", false},
                      // Letters compare without case, nothing else is folded.
                      MatchCase{"{", "[", false}, MatchCase{"@", "`", false},
                      // Many stars against a long miss: each star may retry, the answer must come.
                      MatchCase{std::string(60, 'a') + "b", "*a*a*a*a*a*a*a*a*a*a*c", false},
                      MatchCase{std::string(60, 'a') + "c", "*a*a*a*a*a*a*a*a*a*a*c", true}));

// The texts here are names with their two user digits in front, and the pattern may begin with a
// user number and a colon.
class MatchUserPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchUserPatternTest, Matches) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(matchUserPattern(c.text, c.pattern), c.match);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, MatchUserPatternTest,
                         ::testing::Values(MatchCase{"00foo", "*.*", false}, MatchCase{"00foo.com", "*.*", true},
                                           MatchCase{"..", "*", true}, MatchCase{".", "*", false},
                                           MatchCase{"01foo.com", "1:*", true}, MatchCase{"00foo.com", "1:*", false},
                                           MatchCase{"11foo.com", "1:*", false}, MatchCase{"00FOO.COM", "*.com", true},
                                           MatchCase{"00foo.com", "*.com", true}, MatchCase{"07bar.com", "*.com", true},
                                           MatchCase{"07bar.com", "7:*", true}, MatchCase{"07bar.com", "07:*", true},
                                           MatchCase{"17bar.com", "7:*", false}, MatchCase{"12xyz", "12:x*", true},
                                           MatchCase{"12abc", "12:x*", false}, MatchCase{"02xyz", "2:x*", true},
                                           MatchCase{"31foo", "31:*", true}, MatchCase{"00foo", "0:*", true},
                                           MatchCase{"05FOO.COM", "5:foo.com", true},
                                           // A prefix with nothing after it leaves only the two user digits.
                                           MatchCase{"01", "1:", true}, MatchCase{"01foo", "1:", false},
                                           // Without a digit before the colon there is no prefix: "??" goes in front.
                                           MatchCase{"00a:b", "a:b", true}, MatchCase{"00:x", ":x", true},
                                           MatchCase{"00123:x", "123:x", true}, MatchCase{"01x", "123:x", false},
                                           MatchCase{"00?:x", "?:*", true}, MatchCase{"07x", "?:*", false},
                                           MatchCase{"00foo.com", "f??.c*", true},
                                           MatchCase{"00foo.com", "fo.c*", false}));

// The work area of the full pattern is bounded: 255 characters or more match nothing.
INSTANTIATE_TEST_SUITE_P(Length, MatchUserPatternTest,
                         ::testing::Values(MatchCase{"00foo.com", std::string(254, '*'), true},
                                           MatchCase{"00foo.com", std::string(255, '*'), false},
                                           MatchCase{"00foo.com", std::string(4000, '*'), false},
                                           MatchCase{"01foo.com", "1:" + std::string(252, '*'), true},
                                           MatchCase{"01foo.com", "1:" + std::string(253, '*'), false},
                                           MatchCase{"00foo.com", "foo.com" + std::string(247, '*'), true},
                                           MatchCase{"00foo.com", "foo.com" + std::string(248, '*'), false}));

// ---------------------------------------------------------------------------
// matchPattern against the recursive definition: "*" tries every split of the rest.

char lowerOf(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A slow but plain reference for matchPattern. It recurses once per character and, at a star, once
// per possible remainder, so it suits only short inputs; the long patterns with many stars above
// would take it far too long.
bool byDefinition(const char* text, const char* pattern) {
    // An exhausted pattern matches only an exhausted text, which is what makes the match cover the
    // whole text.
    if (!*pattern) return !*text;
    if (*pattern == '*') {
        // The recursive call comes before the test for the end of the text, so the star is also
        // tried with nothing left over. With the two steps swapped, "a*" would no longer match
        // "abc".
        for (const char* rest = text;; ++rest) {
            if (byDefinition(rest, pattern + 1)) return true;
            if (!*rest) return false;
        }
    }
    // This check must come before the next line: "?" would otherwise accept the terminator and
    // step beyond the end of the text.
    if (!*text) return false;
    if (*pattern == '?' || lowerOf(*pattern) == lowerOf(*text)) return byDefinition(text + 1, pattern + 1);
    return false;
}

TEST(MatchPatternDefinition, AgreesOnRandomTextsAndPatterns) {
    // A fixed seed gives the same sequence in every run, so a disagreement can be reproduced.
    std::uint32_t seed = 12345;
    // A linear congruential generator in 32-bit wrapping arithmetic. The comma operator first
    // updates the seed, then yields 15 of its upper bits; the low bits of such a generator repeat
    // after a short period and would make poor choices.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int n = 0; n < 200000; ++n) {
        std::string text, pattern;
        // Lengths run from 0 to 8 over very small alphabets. That makes matches frequent enough to
        // test both answers, covers empty strings and mixed case, and keeps the recursion cheap.
        for (unsigned i = 0, len = next() % 9; i < len; ++i) text += "abA."[next() % 4];
        for (unsigned i = 0, len = next() % 9; i < len; ++i) pattern += "ab.*?A"[next() % 6];
        // ASSERT ends the loop at the first disagreement, and the message holds both strings
        // needed to repeat it by hand.
        ASSERT_EQ(matchPattern(text, pattern), byDefinition(text.c_str(), pattern.c_str()))
            << "text \"" << text << "\" pattern \"" << pattern << "\"";
    }
}

// NamePattern answers the whole-area patterns without the walk: the same answers as
// matchPattern, for every user prefix and for names without a dot, with one, with a dot
// among the user digits, and too short to hold the digits.
TEST(NamePattern, AgreesWithMatchPattern) {
    const std::vector<std::string> texts = {"",    "0",         "00",        "00a",   "00a.",  "00.a",
                                            "0.a", "07foo.com", "07FOO.COM", "17foo", "07foo", ".0foo",
                                            "..",  "00..",      "1a.b",      "a1.b",  "aB",    "ab.c.d",
                                            "7",   "`@x",       "@`.y",      "{[.z"};
    const std::vector<std::string> patterns = {"??*",    "??*.*", "07*",   "07*.*",     "7?*", "?7*.*",
                                               "a?*.*",  "A?*",   "??",    "??*.",      "*",   "*.*",
                                               "?*",     "*?",    "??*.c", "07foo.com", "",    "?",
                                               "??*.**", "@?*",   "`@*.*", "[{*"};
    for (const std::string& pattern : patterns) {
        // Each pattern is compiled once and then used on all texts, so an answer that depended on
        // an earlier call would show as well. Expected values come from matchPattern itself, which
        // the tests above check separately.
        const NamePattern compiled(pattern);
        for (const std::string& text : texts)
            EXPECT_EQ(compiled.matches(text), matchPattern(text, pattern))
                << "text \"" << text << "\" pattern \"" << pattern << "\"";
    }
}

}  // namespace
}  // namespace brindle
