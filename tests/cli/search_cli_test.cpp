// brindle detect --search as a user meets it: ls without -f on a disk no definition
// reads points to it, the proposal saved to the working folder's diskdefs reads the disk.
#include <gtest/gtest.h>

#include "cli_run.h"

namespace brindle {
namespace {

std::vector<std::uint8_t> text(std::size_t n, const std::string& tag) {
    std::string t;
    for (int line = 0; t.size() < n; ++line) t += tag + " line " + std::to_string(line) + "\r\n";
    t.resize(n);
    t.back() = 0x1A;
    return {t.begin(), t.end()};
}

struct SearchCli : ::testing::Test {
    test::TempDir dir;
    std::string img = dir.file("odd.img");

    // An 8-inch disk with 3 boot tracks and skew 5: in no shipped definition.
    void SetUp() override {
        test::BuilderGeometry g;
        g.boottrk = 3;
        g.skew = 5;
        g.linear = true;
        test::ImageBuilder b(g);
        b.addFile(0, "LETTER", "TXT", text(3000, "letter"));
        b.addFile(0, "NOTES", "DOC", text(900, "notes"));
        std::vector<std::uint8_t> program = test::patternBytes(2000, 1);
        program[0] = 0xC3;
        b.addFile(0, "RUN", "COM", program);
        b.writeTo(img);
    }
};

TEST_F(SearchCli, LsPointsToTheSearchWhoseSavedProposalReadsTheDisk) {
    CommandRun ls = brindle({"ls", "-d", BRINDLE_SHIPPED_DISKDEFS, img});
    EXPECT_EQ(ls.status, 1);
    EXPECT_TRUE(ls.err.ends_with("; name one with -f, or let brindle detect --search " + img + " propose one\n"))
        << ls.err;

    CommandRun search = brindle({"detect", "--search", "--save", "diskdefs", "--name", "found", img}, dir.path());
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_EQ(search.err, "");
    const std::string first =
        "1. 57% sure (score 66)\n"
        "# evidence: 3 files; 2 of 2 text files read as text; 1 of 1 programs start as code; 3 of 3 entries hold "
        "the blocks their records need; the first file starts right after the directory\n"
        "diskdef found\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  boottrk 3\n"
        "  skew 5\n  trackorder linear\n  os 2.2\nend\n";
    EXPECT_TRUE(search.out.starts_with(first)) << search.out;
    EXPECT_TRUE(search.out.ends_with("\nsaved found to diskdefs\n")) << search.out;

    // The working folder's definitions are read: without -f, detection now takes it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "-f", "found", img}, {"ls", img}}) {
        CommandRun listed = brindle(args, dir.path());
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "00letter.txt\n00notes.doc\n00run.com\n");
    }
    // Saved a second time under the same name: refused, the file as it was.
    CommandRun again = brindle({"detect", "--search", "--save", "diskdefs", "--name", "found", img}, dir.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.ends_with("diskdefs already defines found\n")) << again.err;
}

TEST_F(SearchCli, JsonAndNothingToPropose) {
    CommandRun json = brindle({"detect", "--search", "--json", img}, dir.path());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(json.out.starts_with("{\"image\": \"" + img + "\", \"bytes\": 256256, \"weighed\": ")) << json.out;
    EXPECT_NE(json.out.find("\"saved\": null, \"proposals\": [\n  {\"name\": \"odd\", \"score\": 66, \"sure\": 57, "
                            "\"evidence\": [\"3 files\", \"2 of 2 text files read as text\""),
              std::string::npos)
        << json.out;

    const std::string noise = dir.file("noise.img");
    test::writeFileBytes(noise, test::patternBytes(256256, 5));
    CommandRun none = brindle({"detect", "--search", noise}, dir.path());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "can not propose a definition for " + noise + ": no place in it reads as a directory with files\n");
    CommandRun noneJson = brindle({"detect", "--search", "--json", noise}, dir.path());
    EXPECT_EQ(noneJson.status, 1);
    EXPECT_TRUE(noneJson.out.ends_with(", \"saved\": null, \"proposals\": []}\n")) << noneJson.out;
    EXPECT_EQ(brindle({"detect", "--save", "diskdefs", img}, dir.path()).status, 2);
}

}  // namespace
}  // namespace brindle
