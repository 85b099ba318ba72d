// The brindle command as a user runs it: outputs, texts on standard error, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <fstream>

#include "cli_run.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;


struct ListCase {
    std::string label;
    BuilderGeometry geometry;
    std::string extra;  // definition lines
    std::function<void(ImageBuilder&)> fill;
    std::vector<std::string> patterns;
    std::string listing;
};

Entry file(std::uint8_t user, const std::string& name, const std::string& ext, int extent, std::vector<int> blocks,
           int records = 8) {
    Entry e;
    e.user = user;
    e.name = name;
    e.ext = ext;
    e.extent = extent;
    e.blocks = std::move(blocks);
    e.recordCount = std::uint8_t(records);
    return e;
}

BuilderGeometry eightInch() {
    BuilderGeometry g;
    g.skew = 6;
    g.linear = true;
    return g;
}

std::vector<ListCase> listCases() {
    std::vector<ListCase> cases;
    cases.push_back({"two sides, default order", test::doubleSided80(2048, 128), "",
                     [](ImageBuilder& b) {
                         b.addFile(0, "HELLO", "COM", test::patternBytes(5000, 1));
                         // enough data to reach the second side
                         b.addFile(0, "BIG", "DAT", test::patternBytes(400000, 2));
                     },
                     {}, "00hello.com\n00big.dat\n"});
    cases.push_back({"8 inch, skew 6, linear", eightInch(), "",
                     [](ImageBuilder& b) {
                         b.addFile(0, "PIP", "COM", test::patternBytes(7000, 3));
                         b.addFile(3, "STAT", "COM", test::patternBytes(100, 4));
                     },
                     {}, "00pip.com\n03stat.com\n"});
    BuilderGeometry slots;
    slots.sector137 = true;
    slots.sectrk = 32;
    slots.blksiz = 2048;
    slots.linear = true;
    cases.push_back({"137-byte slots", slots, "",
                     [](ImageBuilder& b) { b.addFile(0, "ALTAIR", "BAS", test::patternBytes(3000, 5)); }, {},
                     "00altair.bas\n"});
    BuilderGeometry offset = test::doubleSided80(2048, 128);
    offset.offset = 4096;
    offset.linear = true;
    cases.push_back({"offset", offset, "",
                     [](ImageBuilder& b) { b.addFile(0, "AFTER", "HDR", test::patternBytes(100, 6)); }, {},
                     "00after.hdr\n"});
    cases.push_back({"CP/M 3 label and passwords", eightInch(), "  os 3\n",
                     [](ImageBuilder& b) {
                         b.addFile(0, "SECRET", "TXT", test::patternBytes(100, 7));
                         std::array<std::uint8_t, 32> label{};
                         label[0] = 0x20;
                         std::memcpy(&label[1], "MYDISK     ", 11);
                         label[12] = 0x01;
                         b.setRawEntry(3, label);
                         std::array<std::uint8_t, 32> pw{};
                         pw[0] = 16;
                         std::memcpy(&pw[1], "SECRET  TXT", 11);
                         pw[16] = 0xE0;  // keeps the password bytes from reading as a block
                         b.setRawEntry(5, pw);
                     },
                     {"*"}, "..\n[passwd]\n[label]\n00secret.txt\n16secret.txt\n"});
    cases.push_back({"extents out of order", eightInch(), "",
                     [](ImageBuilder& b) {
                         b.setEntry(0, file(0, "TAIL", "", 0, {2}));
                         b.setEntry(1, file(0, "MULTI", "DAT", 2, {5}));
                         b.setEntry(2, file(0, "MULTI", "DAT", 0, {3}, 128));
                         b.setEntry(3, file(0, "MULTI", "DAT", 1, {4}, 128));
                     },
                     {"*", "*.dat"}, "..\n00tail\n00multi.dat\n00multi.dat\n"});
    cases.push_back({"DateStamper", eightInch(), "",
                     [](ImageBuilder& b) {
                         Entry stamp = file(0, "!!!TIME&", "DAT", 0, {2}, 8);
                         b.setEntry(0, stamp);
                         std::vector<std::uint8_t> records(1024, 0);  // 8 records, all-zero checksums hold
                         b.setBlock(2, records);
                         b.addFile(0, "DATED", "TXT", test::patternBytes(10, 8));
                     },
                     {}, "00!!!time&.dat\n00dated.txt\n"});
    return cases;
}

TEST(CliList, ListsImagesOfEveryLayout) {
    for (const ListCase& c : listCases()) {
        test::TempDir dir;
        ImageBuilder image(c.geometry);
        c.fill(image);
        image.writeTo(dir.file("disk.img"));
        writeText(dir.file("defs"), test::diskdefText("fmt", c.geometry, c.extra));
        auto before = image.bytes();
        std::vector<std::string> args = {"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("disk.img")};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        CommandRun r = brindle(args);
        EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, c.listing) << c.label;
        EXPECT_EQ(test::readFileBytes(dir.file("disk.img")), before) << c.label;
    }
}

TEST(CliList, FailuresGiveTheTextAndStatusOne) {
    test::TempDir dir;
    writeText(dir.file("defs"), "diskdef fmt\n  boottrk 2\n  seclen 128\nend\n");
    test::writeFileBytes(dir.file("plain.img"), std::vector<std::uint8_t>(4096, 0xE5));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("missing.img")}, "No such file or directory\n"},
        {{"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("plain.img")}, "sectrk parameter invalid or missing from diskdef\n"},
        {{"ls", "-d", dir.file("defs"), "-f", "nope", dir.file("plain.img")},
         "unknown format\nno format is named 'nope'; `brindle formats` lists them\n"},
        {{"ls", "-d", dir.file("defs"), "-f", "fmt", "/dev/null"}, "/dev/null is not a regular file or a block device\n"},
        {{"ls", "-f", "amstrad", dir.file("plain.img")}, "amsReadSuper: Amstrad superblock not present\n"
                                               "Amstrad superblock not present\n"},
    };
    for (const Case& c : cases) {
        CommandRun r = brindle(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliList, ControlCharactersInNamesAreShownEscaped) {
    test::TempDir dir;
    ImageBuilder image(eightInch());
    Entry evil = file(0, "A\x1b[2J", "\nX", 0, {2});
    image.setEntry(0, evil);
    image.writeTo(dir.file("evil.img"));
    writeText(dir.file("defs"), test::diskdefText("fmt", eightInch()));
    CommandRun r = brindle({"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("evil.img")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "00a\\x1b[2j.\\x0ax\n");
}

TEST(CliUsage, BadCommandLinesExitTwo) {
    std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"ls"},
        {"ls", "img"},
        {"ls", "-f"},
        {"get", "-f", "x", "img", "NAME"},
        {"rm", "-f", "x", "img"},
        {"mkfs", "-f", "x", "-b", "1", "-b", "2", "-b", "3", "-b", "4", "-b", "5", "img"},
        {"get", "-u", "32", "-f", "x", "img", "a", "b"},
        {"get", "-u", "all", "-f", "x", "img", "a", "b"},
        {"ls", "-u", "3x", "-f", "x", "img"},
        {"attr", "-f", "x", "img", "a", "+rw"},
        {"ren", "-f", "x", "img", "a"},
        {"cat", "-f", "x", "img"},
        {"df", "-f", "x"},
        {"help"},
    };
    for (const auto& args : cases) {
        CommandRun r = brindle(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.err.rfind("usage: brindle", 0), 0u);
    }
    CommandRun help = brindle({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("brindle mkfs"), std::string::npos);
    CommandRun version = brindle({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("brindle ", 0), 0u);
}

TEST(CliUsage, AnUnknownOptionIsNamedBeforeTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string first;
    } cases[] = {
        {{"ls", "-x", "-f", "f", "img"}, "unknown option -x\n"},
        {{"ls", "--dir-only", "-f", "f", "img"}, "unknown option --dir-only\n"},
        {{"get", "-f", "f", "--txt", "img", "a", "b"}, "unknown option --txt\n"},
    };
    for (const Case& c : cases) {
        CommandRun r = brindle(c.args);
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.err.substr(0, c.first.size()), c.first);
        EXPECT_EQ(r.err.substr(c.first.size()), brindle({}).err) << c.first;
    }
}

TEST(CliCommands, MakePutGetRemove) {
    test::TempDir dir;
    writeText(dir.file("diskdefs"),
              "diskdef sssd\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
              "  skew 6\n  boottrk 2\n  trackorder linear\nend\n");
    test::writeFileBytes(dir.file("boot.bin"), test::patternBytes(300, 1));
    test::writeFileBytes(dir.file("hello.txt"), {'h', 'i', '\r', '\n', 0x1A});
    const std::string img = dir.file("new.img");
    EXPECT_EQ(brindle({"mkfs", "-f", "sssd", "-b", dir.file("boot.bin"), img}).status, 0);
    EXPECT_EQ(test::readFileBytes(img).size(), 77u * 26 * 128);
    EXPECT_EQ(brindle({"put", "-f", "sssd", img, dir.file("hello.txt")}).status, 0);
    EXPECT_EQ(brindle({"put", "-f", "sssd", img, dir.file("hello.txt"), "OTHER.TXT"}).status, 0);
    EXPECT_EQ(brindle({"ls", "-f", "sssd", img}).out, "00hello.txt\n00other.txt\n");
    EXPECT_EQ(brindle({"get", "-f", "sssd", img, "OTHER.TXT", dir.file("back")}).status, 0);
    EXPECT_EQ(test::readFileBytes(dir.file("back")), test::readFileBytes(dir.file("hello.txt")));
    CommandRun again = brindle({"put", "-f", "sssd", img, dir.file("hello.txt")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "unixToCpm: can not create 00hello.txt: file already exists\ncan not create CP/M file\n");
    EXPECT_EQ(brindle({"rm", "-f", "sssd", img, "hello.txt"}).status, 0);
    CommandRun gone = brindle({"rm", "-f", "sssd", img, "hello.txt"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "No such file\n");
    EXPECT_EQ(brindle({"ls", "-f", "sssd", img}).out, "00other.txt\n");
    EXPECT_EQ(brindle({"mkfs", "-f", "sssd", "--dir-only", img}).status, 0);
    EXPECT_EQ(brindle({"ls", "-f", "sssd", img}).out, "");
}

TEST(CliDefinitions, DashDThenWorkingFolderThenShipped) {
    test::TempDir dir;
    test::TempDir work;
    writeText(dir.file("first"), "diskdef from-d\nend\n");
    writeText(work.file("diskdefs"), "diskdef from-cwd\nend\n");
    EXPECT_EQ(brindle({"formats", "-d", dir.file("first")}, work.path()).out, "from-d\n");
    EXPECT_EQ(brindle({"formats"}, work.path()).out, "from-cwd\n");
    CommandRun shipped = brindle({"formats"}, dir.path());
    EXPECT_EQ(shipped.status, 0);
    EXPECT_EQ(shipped.out.rfind("ibm-3740\n", 0), 0u);
}

}  // namespace
}  // namespace brindle
