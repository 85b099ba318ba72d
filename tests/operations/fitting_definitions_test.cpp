// Weighing an image parses in full only the definitions its size leaves room for. What the
// weighing then takes must be what it took from every usable definition: the same
// definitions, the same geometry, in the same order, for every size and whatever the
// definitions files hold (one name in two files, broken definitions, odd lines).
#include <gtest/gtest.h>

#include <set>

#include "brindle/cpmfs.h"
#include "operations/definitions.h"
#include "operations/format_detection.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

// The definitions the weighing of an image of `bytes` bytes takes.
std::vector<NamedDefinition> weighed(const std::vector<NamedDefinition>& from, std::int64_t bytes) {
    std::vector<NamedDefinition> out;
    for (const NamedDefinition& d : from) {
        // Set afresh for each definition because the call wants somewhere to put it. It is not
        // read afterwards: a definition is taken on the returned answer alone, whether or not the
        // image counts as short.
        bool shortImage = false;
        if (sizeFits(d.geometry, bytes, shortImage)) out.push_back(d);
    }
    return out;
}

// Both lists go through the same filter, so definitionsThatMayFit may hand over definitions that
// turn out not to fit. Only a fitting one that is missing, added, changed or out of order shows as
// a difference.
void expectSameWeighing(const std::vector<DiskdefsText>& texts, std::int64_t bytes) {
    ImageOperations ops;
    const std::vector<NamedDefinition> all = weighed(ops.usableDefinitions(texts), bytes);
    const std::vector<NamedDefinition> fitting = weighed(definitionsThatMayFit(texts, bytes), bytes);
    // The loop below indexes both lists by the length of one, so unequal lengths must stop here.
    // The stop leaves only this helper; the caller goes on with its next size.
    ASSERT_EQ(fitting.size(), all.size()) << bytes << " bytes";
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(fitting[i].name, all[i].name) << bytes << " bytes";
        EXPECT_TRUE(fitting[i].geometry == all[i].geometry) << all[i].name;
    }
}

TEST(FittingDefinitions, TheShippedLibraryIsWeighedAsBeforeAtEverySize) {
    auto text = readDiskdefsFile(test::shippedDiskdefs(), true);
    // The text sits two levels deep, and both must hold before it is read as **text below.
    ASSERT_TRUE(text && *text);
    // Twice, as a person's file that repeats the library.
    const std::vector<DiskdefsText> texts = {{"first", **text}, {"second", **text}};
    ImageOperations ops;
    // A set, since many definitions share a size and the doubled library repeats each of them;
    // every size is then weighed once.
    std::set<std::int64_t> sizes = {0, 1, 128, 256256, 368640, 737280, 1474560, 8388608};
    for (const NamedDefinition& d : ops.usableDefinitions(texts)) {
        const DiskGeometry& g = d.geometry;
        // A format with sector137 takes 137 bytes of the image for each sector, whatever its
        // secLength says. Widening the first factor keeps the whole product in 64 bits.
        const std::int64_t track = std::int64_t(g.sectrk) * (g.sector137 ? 137 : g.secLength);
        const std::int64_t whole = g.offset + track * g.tracks;
        // Sizes on both sides of each edge: for 80 tracks of 4608 bytes and no offset, 368640 with
        // 368639 and 368641, 373248 and 373249, 364032, 359424, and 4608 for a single track. A
        // format of one track and no offset gives a negative size here, which is left out.
        for (std::int64_t bytes : {whole, whole - 1, whole + 1, whole + track, whole + track + 1, whole - track,
                                   whole - 2 * track, g.offset + track})
            if (bytes >= 0) sizes.insert(bytes);
    }
    // Guards against a library that was hardly read, where the loop below would prove little.
    // Eight sizes are fixed and a definition adds at most eight, so more than 300 takes at least
    // 37 definitions.
    ASSERT_GT(sizes.size(), 300u);
    for (std::int64_t bytes : sizes) expectSameWeighing(texts, bytes);
}

// 40 or 80 tracks of 9 sectors of 512 bytes: 184320 and 368640 bytes.
std::string def(const std::string& head, int tracks, const std::string& more = "") {
    // The extra lines come after the usual keywords and before "end", so a "tracks 0" among them
    // follows the first tracks line. They must finish with a line break, or "end" would join the
    // last of them.
    return head + "\n  seclen 512\n  tracks " + std::to_string(tracks) +
           "\n  sectrk 9\n  blocksize 1024\n  maxdir 64\n  boottrk 1\n" + more + "end\n";
}

// The pieces of a text and their outlines, read in one go, are the pieces the text holds
// one after another from its first definition on, each outlined on its own.
TEST(FittingDefinitions, OneReadingOutlinesEachPieceAsItsOwnReadingDoes) {
    auto shipped = readDiskdefsFile(test::shippedDiskdefs(), true);
    ASSERT_TRUE(shipped && *shipped);
    const std::string texts[] = {
        **shipped,
        "# before\n" + def("diskdef a", 40, "  diskdef b\n") + "#" + std::string(300, 'c') + "diskdef d\n" +
            std::string(260, '\t') + def("diskdef e", 80) + def("diskdef f\r", 80, "tracks\r\n"),
    };
    for (const std::string& text : texts) {
        const std::vector<OutlinedPiece> pieces = outlineDefinitions(text);
        // The search below stops only at a definition line, so a text that yields no piece must
        // not reach it. In the second text it passes "# before" and stops at 9.
        ASSERT_FALSE(pieces.empty());
        // The first line whose first word, after blanks and tabs, is "diskdef" and a blank.
        std::size_t at = 0;
        while (text.compare(text.find_first_not_of(" \t", at), 8, "diskdef ") != 0) at = text.find('\n', at) + 1;
        for (const OutlinedPiece& p : pieces) {
            // The subtraction has a meaning only because a piece points into the text itself and
            // is no copy; the text must outlive its pieces.
            EXPECT_EQ(std::size_t(p.piece.data() - text.data()), at);
            // The next piece must start exactly where this one ends, so a gap or an overlap fails
            // at the following piece.
            at += p.piece.size();
            // Read again from the piece alone, so an outline that depended on the text around it
            // would differ.
            const DefinitionOutline own = outlineDefinition(p.piece);
            EXPECT_EQ(p.outline.names, own.names);
            EXPECT_EQ(p.outline.kind, own.kind);
            EXPECT_TRUE(p.outline.placement == own.placement);
        }
        // The last piece runs to the end of the text, so nothing after the last definition is
        // dropped.
        EXPECT_EQ(at, text.size());
    }
}

TEST(FittingDefinitions, EachCaseOfTheFilesIsWeighedAsBefore) {
    // Each case is a pair of files, since a name in the first can bear on the same name in the
    // second. Lengths are chosen around the 255 characters read at once: "#" and 254 hyphens fill
    // one portion exactly, so "diskdef y" opens the next, while 300 blanks leave 45 before
    // "diskdef x".
    const struct Case {
        const char* what;
        std::string first, second;
    } cases[] = {
        {"a name in two files, the first too small", def("diskdef x", 40), def("diskdef x", 80)},
        {"a name in two files, the first broken", def("diskdef x", 40, "  exm 3\n"), def("diskdef x", 80)},
        {"the first broken in a keyword that places it", def("diskdef x", 40, "  tracks 0\n"), def("diskdef x", 80)},
        {"the first without a value on a line", def("diskdef x", 40, "  seclen\n"), def("diskdef x", 80)},
        {"the first without sectors", "diskdef x\n  seclen 512\n  tracks 40\nend\n", def("diskdef x", 80)},
        {"a name in three files, the first two too small", def("diskdef x", 40) + def("diskdef y", 80),
         def("diskdef x", 20) + def("diskdef x", 80)},
        {"a comment after the name", def("diskdef x # comment", 80), def("diskdef y", 80)},
        {"two names in one piece", def("diskdef x", 40, "diskdef\tz\n") + def("diskdef y", 80), def("diskdef z", 80)},
        {"a name of the definition's own line cut at 255 characters", def("diskdef " + std::string(300, 'n'), 80), ""},
        {"an offset in tracks", def("diskdef x", 80, "  offset 2T\n"), def("diskdef y", 78, "  offset 1t\n")},
        {"137-byte sectors",
         "diskdef x\n  seclen 137\n  tracks 77\n  sectrk 32\n  blocksize 2048\n  maxdir 64\n"
         "  boottrk 2\nend\n",
         def("diskdef y", 80)},
        {"the placing keywords after a comment line", def("diskdef x", 80, "# tracks 40\n  sectrk 9 ; sectors\n"),
         def("diskdef y", 40)},
        {"lines ending in carriage returns",
         "diskdef x\r\n  seclen 512\r\n  tracks 80\r\n  sectrk 9\r\n"
         "  blocksize 1024\r\n  maxdir 64\r\n  boottrk 1\r\nend\r\n",
         def("diskdef y\r", 40)},
        {"a carriage return inside a line", def("diskdef x", 80, "  tracks\r40\n"), def("diskdef y", 40, "os 2.2\r\n")},
        {"a name in a comment between definitions", def("diskdef x", 40) + "# diskdef y is the larger\n# diskdef\n",
         def("diskdef y", 80)},
        {"a name after the first 255 characters of a comment line",
         def("diskdef x", 80) + "#" + std::string(254, '-') + "diskdef y\n", def("diskdef y", 40)},
        {"blanks before a definition line, more than the reader takes at once",
         std::string(300, ' ') + def("diskdef x", 80), def("diskdef x", 40)},
        {"an end and a keyword cut by a comment mark", def("diskdef x", 80, "  tracks 40#\n") + "end#\n",
         def("diskdef y", 40, "  sectrk\t# none\n")},
        {"a definition line after a definition without its end",
         "diskdef x\n  seclen 512\n  tracks 40\n  sectrk 9\n" + def("diskdef y", 80), def("diskdef x", 80)},
        {"text before the first definition", "diskdef\n  tracks 80\n" + def("diskdef x", 80), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DiskdefsText> texts = {{"first", c.first}, {"second", c.second}};
        // Sizes that suit the cases above: 184320 and 368640 for 40 and 80 tracks, 337568 for the
        // 137-byte sectors, 377856 for 80 tracks after an offset of two, 364032 for 78 after an
        // offset of one. The last two sizes repeat earlier ones.
        for (std::int64_t bytes : {184320, 368640, 368640 + 4608, 368640 - 4608, 368640 + 9216, 77 * 32 * 137,
                                   368640 + 2 * 4608, 78 * 4608 + 4608})
            expectSameWeighing(texts, bytes);
    }
}

}  // namespace
}  // namespace brindle
