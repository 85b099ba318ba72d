// The brindle command as a user runs it: outputs, texts on standard error, exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <array>
#include <cstring>
#include <fstream>

#include "cli_run.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;

// One row of the listing table. The same geometry builds the image and writes the definition the
// command reads it with, so a mismatch in the listing points to the command's reading. `fill` puts
// the contents in before the image is written, and `extra` goes into the definition text.
// `patterns` follow IMAGE on the command line, and `listing` is compared with the whole of
// standard output.
struct ListCase {
    std::string label;
    BuilderGeometry geometry;
    std::string extra;  // definition lines
    std::function<void(ImageBuilder&)> fill;
    std::vector<std::string> patterns;
    std::string listing;
};

// Makes one directory entry by hand, for cases that need a chosen slot, extent number or block,
// where addFile takes only a name and the contents. A record is 128 bytes, so the default of 8
// records stands for 1024 bytes of data.
Entry file(std::uint8_t user, const std::string& name, const std::string& ext, int extent, std::vector<int> blocks,
           int records = 8) {
    Entry e;
    e.user = user;
    e.name = name;
    e.ext = ext;
    e.extent = extent;
    e.blocks = std::move(blocks);
    // The count is one byte in the entry, so the cast keeps the low 8 bits: 128, a full extent,
    // fits, while 256 would turn into 0.
    e.recordCount = std::uint8_t(records);
    return e;
}

// Changes only the skew and the track order; the rest stays at the defaults of BuilderGeometry.
// Each call returns a new value, so an image and its definition text can come from separate calls
// and still agree.
BuilderGeometry eightInch() {
    BuilderGeometry g;
    g.skew = 6;
    g.linear = true;
    return g;
}

// Each row stands alone: the test gives it a fresh folder and builder, so rows can be added or
// reordered freely. Rows without patterns expect the files only; the two rows that pass * expect a
// leading .. as well.
std::vector<ListCase> listCases() {
    std::vector<ListCase> cases;
    cases.push_back({"two sides, default order",
                     test::doubleSided80(2048, 128),
                     "",
                     [](ImageBuilder& b) {
                         b.addFile(0, "HELLO", "COM", test::patternBytes(5000, 1));
                         // enough data to reach the second side
                         b.addFile(0, "BIG", "DAT", test::patternBytes(400000, 2));
                     },
                     {},
                     "00hello.com\n00big.dat\n"});
    cases.push_back({"8 inch, skew 6, linear",
                     eightInch(),
                     "",
                     [](ImageBuilder& b) {
                         b.addFile(0, "PIP", "COM", test::patternBytes(7000, 3));
                         // A second user area shows that the two digits before each name are the
                         // user number: this file must list as 03stat.com, not 00stat.com.
                         b.addFile(3, "STAT", "COM", test::patternBytes(100, 4));
                     },
                     {},
                     "00pip.com\n03stat.com\n"});
    BuilderGeometry slots;
    slots.sector137 = true;
    slots.sectrk = 32;
    slots.blksiz = 2048;
    slots.linear = true;
    cases.push_back({"137-byte slots",
                     slots,
                     "",
                     [](ImageBuilder& b) { b.addFile(0, "ALTAIR", "BAS", test::patternBytes(3000, 5)); },
                     {},
                     "00altair.bas\n"});
    BuilderGeometry offset = test::doubleSided80(2048, 128);
    // The offset is set in the geometry before it goes into the row, so the builder and the
    // definition text receive the same 4096.
    offset.offset = 4096;
    offset.linear = true;
    cases.push_back({"offset",
                     offset,
                     "",
                     [](ImageBuilder& b) { b.addFile(0, "AFTER", "HDR", test::patternBytes(100, 6)); },
                     {},
                     "00after.hdr\n"});
    cases.push_back({"CP/M 3 label and passwords",
                     eightInch(),
                     "  os 3\n",
                     [](ImageBuilder& b) {
                         b.addFile(0, "SECRET", "TXT", test::patternBytes(100, 7));
                         // The builder has no file call for a label, so the 32 bytes of the entry
                         // are laid out by hand. Byte 0 takes the place of the user number, and
                         // 0x20 there marks a label. Name and extension fill bytes 1 to 11 padded
                         // with spaces, and copying exactly 11 leaves out the terminating zero of
                         // the literal.
                         std::array<std::uint8_t, 32> label{};
                         label[0] = 0x20;
                         std::memcpy(&label[1], "MYDISK     ", 11);
                         label[12] = 0x01;
                         // The label goes to slot 3 and the password to slot 5, yet the expected
                         // listing has [passwd] before [label] and both before the file, so their
                         // place in the listing does not follow their slots.
                         b.setRawEntry(3, label);
                         std::array<std::uint8_t, 32> pw{};
                         // A CP/M 3 password entry carries the user number plus 16, so 16 belongs
                         // to SECRET.TXT of user 0. The name bytes must match that file's, padding
                         // included.
                         pw[0] = 16;
                         std::memcpy(&pw[1], "SECRET  TXT", 11);
                         pw[16] = 0xE0;  // keeps the password bytes from reading as a block
                         b.setRawEntry(5, pw);
                     },
                     {"*"},
                     // The password entry is no file of user 16.
                     "..\n[passwd]\n[label]\n00secret.txt\n"});
    cases.push_back({"extents out of order",
                     eightInch(),
                     "",
                     [](ImageBuilder& b) {
                         // MULTI.DAT has its extents 2, 0 and 1 in slots 1, 2 and 3, so its first
                         // extent is not the first one met. It must still list as one file: *
                         // gives it once after TAIL, and *.dat gives it a second time, because
                         // each pattern lists its own matches and repeats are kept.
                         b.setEntry(0, file(0, "TAIL", "", 0, {2}));
                         b.setEntry(1, file(0, "MULTI", "DAT", 2, {5}));
                         b.setEntry(2, file(0, "MULTI", "DAT", 0, {3}, 128));
                         b.setEntry(3, file(0, "MULTI", "DAT", 1, {4}, 128));
                     },
                     {"*", "*.dat"},
                     "..\n00tail\n00multi.dat\n00multi.dat\n"});
    cases.push_back({"DateStamper",
                     eightInch(),
                     "",
                     [](ImageBuilder& b) {
                         // The stamp file is an ordinary directory entry whose 8 records of 128
                         // bytes are the 1024 bytes put into block 2 below. It has to show in the
                         // listing like any other file.
                         Entry stamp = file(0, "!!!TIME&", "DAT", 0, {2}, 8);
                         b.setEntry(0, stamp);
                         std::vector<std::uint8_t> records(1024, 0);  // 8 records, all-zero checksums hold
                         b.setBlock(2, records);
                         b.addFile(0, "DATED", "TXT", test::patternBytes(10, 8));
                     },
                     {},
                     "00!!!time&.dat\n00dated.txt\n"});
    return cases;
}

TEST(CliList, ListsImagesOfEveryLayout) {
    for (const ListCase& c : listCases()) {
        // Made inside the loop, so each case has its own disk.img and defs and nothing is left
        // over from the case before.
        test::TempDir dir;
        ImageBuilder image(c.geometry);
        c.fill(image);
        image.writeTo(dir.file("disk.img"));
        writeText(dir.file("defs"), test::diskdefText("fmt", c.geometry, c.extra));
        // The builder's bytes are what the file held before the command ran. Comparing the file
        // with them afterwards shows that ls leaves the image untouched, down to the last byte.
        auto before = image.bytes();
        std::vector<std::string> args = {"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("disk.img")};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        CommandRun r = brindle(args);
        EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, c.listing) << c.label;
        EXPECT_EQ(test::readFileBytes(dir.file("disk.img")), before) << c.label;
    }
}

// Status 1 means that the command line was understood but the work failed; usage errors give 2.
// The texts are compared whole, so an extra line on standard error fails a case too.
TEST(CliList, FailuresGiveTheTextAndStatusOne) {
    test::TempDir dir;
    // The definition leaves out sectrk on purpose. The missing image uses it too and still expects
    // the file error, so the image must be found before the geometry is judged.
    writeText(dir.file("defs"), "diskdef fmt\n  boottrk 2\n  seclen 128\nend\n");
    // 0xE5 is the filler of a freshly formatted CP/M disk, so the image opens without trouble but
    // holds no Amstrad superblock for the last case to find.
    test::writeFileBytes(dir.file("plain.img"), std::vector<std::uint8_t>(4096, 0xE5));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("missing.img")},
         dir.file("missing.img") + ": No such file or directory\n"},
        {{"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("plain.img")},
         "sectrk parameter invalid or missing from diskdef\n"},
        {{"ls", "-d", dir.file("defs"), "-f", "nope", dir.file("plain.img")},
         "unknown format\nno format is named 'nope'; `brindle formats` lists them\n"},
        {{"ls", "-d", dir.file("defs"), "-f", "fmt", "/dev/null"},
         "/dev/null is not a regular file or a block device\n"},
        {{"ls", "-f", "amstrad", dir.file("plain.img")},
         "amsReadSuper: Amstrad superblock not present\n"
         "Amstrad superblock not present\n"},
    };
    for (const Case& c : cases) {
        // Runs in the temporary folder, which holds no file named diskdefs, so definitions from
        // the folder the tests were started in can not change the result.
        CommandRun r = brindle(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliList, ControlCharactersInNamesAreShownEscaped) {
    test::TempDir dir;
    ImageBuilder image(eightInch());
    // The name holds ESC [2J, which clears a terminal, and the extension starts with a newline,
    // which would break the listing into two lines. Both must come out as visible text: ESC as the
    // four characters \x1b and the newline as \x0a, while the letters around them are lowercased
    // as usual.
    Entry evil = file(0, "A\x1b[2J", "\nX", 0, {2});
    image.setEntry(0, evil);
    image.writeTo(dir.file("evil.img"));
    writeText(dir.file("defs"), test::diskdefText("fmt", eightInch()));
    CommandRun r = brindle({"ls", "-d", dir.file("defs"), "-f", "fmt", dir.file("evil.img")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "00a\\x1b[2j.\\x0ax\n");
}

// A usage error says in one line what is wrong, then shows the usage of that command alone.
TEST(CliUsage, BadCommandLinesSayWhatIsWrongAndExitTwo) {
    // The rows name a format x and an image img that the test never makes. Expecting status 2 with
    // a usage text, not 1 with a file error, means the arguments are judged before anything is
    // opened.
    struct Case {
        std::vector<std::string> args;
        std::string reason;  // the first line; empty: the whole usage text follows it or stands alone
    } cases[] = {
        {{"ls"}, "brindle ls: IMAGE is missing"},
        {{"ls", "-f"}, "brindle ls: option -f needs a value"},
        {{"ls", "--sort", "bogus", "-f", "x", "img"}, "brindle ls: --sort takes name, size or date, not 'bogus'"},
        {{"ls", "-u", "40", "-f", "x", "img"}, "brindle ls: -u takes a user area 0-31 or all, not '40'"},
        {{"ls", "-u", "3x", "-f", "x", "img"}, "brindle ls: -u takes a user area 0-31 or all, not '3x'"},
        {{"get", "-f", "x", "img", "NAME"},
         "brindle get: the destination is missing: a host file, a folder or - after NAME"},
        {{"get", "-u", "32", "-f", "x", "img", "a", "b"}, "brindle get: -u takes a user area 0-31 or all, not '32'"},
        {{"rm", "-f", "x", "img"}, "brindle rm: NAME is missing: which files to delete"},
        {{"mkfs", "-f", "x", "-b", "1", "-b", "2", "-b", "3", "-b", "4", "-b", "5", "img"},
         "brindle mkfs: at most four -b boot files (loader, CCP, BDOS, BIOS), not 5"},
        {{"mkfs", "img"}, "brindle mkfs: mkfs needs -f FORMAT: the format of the new image"},
        {{"attr", "-f", "x", "img", "a", "+rw"},
         "brindle attr: '+rw' is not an attribute: the words are ro, sys, arc and f1 to f4"},
        {{"attr", "-f", "x", "img", "a", "+f5"},
         "brindle attr: '+f5' is not an attribute: the words are ro, sys, arc and f1 to f4"},
        {{"ren", "-f", "x", "img", "a"}, "brindle ren: NEW is missing: the new name"},
        {{"ren", "-f", "x", "img", "a", "b", "c"}, "brindle ren: ren renames one file: IMAGE OLD NEW"},
        {{"cat", "-f", "x", "img"}, "brindle cat: NAME is missing: which files to write"},
        {{"df", "-f", "x"}, "brindle df: IMAGE is missing"},
        {{"convert", "-f", "x", "in", "out"},
         "brindle convert: --to TYPE is missing: `brindle containers` lists the types"},
        {{"help"}, "brindle help: help takes one COMMAND"},
    };
    for (const Case& c : cases) {
        CommandRun r = brindle(c.args);
        EXPECT_EQ(r.status, 2) << c.reason;
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first, c.reason);
        // rfind with position 0 can match only at the start, so this tests a prefix without
        // searching the rest. The space after the command name keeps one command from passing for
        // a longer one that begins with the same letters.
        EXPECT_EQ(r.err.substr(first.size() + 1).rfind("usage: brindle " + c.args[0] + " ", 0), 0u) << r.err;
        // That command's lines alone, not the 18 of every command.
        EXPECT_EQ(r.err.find("brindle formats"), std::string::npos) << r.err;
    }
    // Without a command, or with one that does not exist, the whole usage text.
    const std::string whole = brindle({}).err;
    EXPECT_EQ(brindle({}).status, 2);
    // The whole usage text starts with the formats command, which is why the loop above takes the
    // words `brindle formats` as the sign that too much was printed.
    EXPECT_EQ(whole.rfind("usage: brindle formats", 0), 0u);
    CommandRun unknown = brindle({"frobnicate"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "brindle: unknown command 'frobnicate'; `brindle --help` lists them\n" + whole);
    CommandRun help = brindle({"--help"});
    // Help that was asked for is a result, not an error: it goes to standard output with status 0,
    // while the same kind of text after a mistake goes to standard error with status 2.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("brindle mkfs"), std::string::npos);
    CommandRun version = brindle({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the prefix is compared, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("brindle ", 0), 0u);
}

TEST(CliUsage, AnUnknownOptionIsNamedBeforeTheCommandsUsage) {
    // Here `first` includes its newline, unlike `reason` in the test above, so the usage text
    // begins exactly at first.size(). Options belong to single commands: --dir-only is good for
    // mkfs but unknown to ls. An argument that starts with - counts as an option even after IMAGE.
    struct Case {
        std::vector<std::string> args;
        std::string first;
    } cases[] = {
        {{"ls", "-x", "-f", "f", "img"}, "brindle ls: unknown option -x\n"},
        {{"ls", "--dir-only", "-f", "f", "img"}, "brindle ls: unknown option --dir-only\n"},
        {{"get", "-f", "f", "--txt", "img", "a", "b"}, "brindle get: unknown option --txt\n"},
        // A name that starts with - is most likely one: -- before it takes it as a name.
        {{"get", "-f", "f", "img", "-BIOS.ASM", "out/"},
         "brindle get: unknown option -BIOS.ASM (a name that starts with - goes after --: -- -BIOS.ASM)\n"},
    };
    for (const Case& c : cases) {
        CommandRun r = brindle(c.args);
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.err.substr(0, c.first.size()), c.first);
        EXPECT_EQ(r.err.substr(c.first.size()).rfind("usage: brindle " + c.args[0] + " ", 0), 0u) << c.first;
    }
}

TEST(CliCommands, MakePutGetRemove) {
    // The steps build on each other, since every command works on the image the one before it
    // left. No command is given -d: the definition is found because diskdefs lies in the same
    // folder as the image.
    test::TempDir dir;
    writeText(dir.file("diskdefs"),
              "diskdef sssd\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
              "  skew 6\n  boottrk 2\n  trackorder linear\nend\n");
    // 300 bytes fit easily in the two boot tracks, which hold 2 x 26 x 128 = 6656 bytes.
    test::writeFileBytes(dir.file("boot.bin"), test::patternBytes(300, 1));
    // Five bytes with a CR LF pair and an end-of-text byte. The copy fetched below must be equal
    // byte for byte, so get may neither convert line ends, drop the 0x1A, nor pad the file to a
    // record of 128 bytes.
    test::writeFileBytes(dir.file("hello.txt"), {'h', 'i', '\r', '\n', 0x1A});
    const std::string img = dir.file("new.img");
    EXPECT_EQ(brindle({"mkfs", "-f", "sssd", "-b", dir.file("boot.bin"), img}).status, 0);
    // mkfs writes the image at full size, 256256 bytes, not just the boot tracks and the
    // directory.
    EXPECT_EQ(test::readFileBytes(img).size(), 77u * 26 * 128);
    EXPECT_EQ(brindle({"put", "-f", "sssd", img, dir.file("hello.txt")}).status, 0);
    EXPECT_EQ(brindle({"put", "-f", "sssd", img, dir.file("hello.txt"), "OTHER.TXT"}).status, 0);
    EXPECT_EQ(brindle({"ls", "-f", "sssd", img}).out, "00hello.txt\n00other.txt\n");
    EXPECT_EQ(brindle({"get", "-f", "sssd", img, "OTHER.TXT", dir.file("back")}).status, 0);
    EXPECT_EQ(test::readFileBytes(dir.file("back")), test::readFileBytes(dir.file("hello.txt")));
    // put does not replace a file: a second copy under the same name fails, and the text names the
    // host file.
    CommandRun again = brindle({"put", "-f", "sssd", img, dir.file("hello.txt")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, dir.file("hello.txt") + ": can not create CP/M file: file already exists\n");
    // The name is given in lower case and must still match. The second rm finds nothing, which is
    // a failure and not a silent success, and its text shows the user area in front of the name.
    EXPECT_EQ(brindle({"rm", "-f", "sssd", img, "hello.txt"}).status, 0);
    CommandRun gone = brindle({"rm", "-f", "sssd", img, "hello.txt"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "0:hello.txt: no file matches\n");
    EXPECT_EQ(brindle({"ls", "-f", "sssd", img}).out, "00other.txt\n");
    // Run on an image that already exists and still holds OTHER.TXT; the empty listing afterwards
    // shows that its directory was cleared.
    EXPECT_EQ(brindle({"mkfs", "-f", "sssd", "--dir-only", img}).status, 0);
    EXPECT_EQ(brindle({"ls", "-f", "sssd", img}).out, "");
}

// Every file adds its names: the -d file's first, then the working folder's, then the library.
TEST(CliDefinitions, DashDThenWorkingFolderThenShipped) {
    // Two folders keep the sources apart: the -d file lies in one and the working folder's
    // diskdefs in the other. The first is also the working folder of the last run, where its file
    // is ignored because it is named `first` and not diskdefs.
    test::TempDir dir;
    test::TempDir work;
    writeText(dir.file("first"), "diskdef from-d\nend\n");
    writeText(work.file("diskdefs"), "diskdef from-cwd\nend\n");
    // Only the start of the output is compared: the two names made here and the first one of the
    // library, which is enough to fix the order of all three sources.
    EXPECT_EQ(brindle({"formats", "-d", dir.file("first")}, work.path()).out.rfind("from-d\nfrom-cwd\nibm-3740\n", 0),
              0u);
    EXPECT_EQ(brindle({"formats"}, work.path()).out.rfind("from-cwd\nibm-3740\n", 0), 0u);
    CommandRun shipped = brindle({"formats"}, dir.path());
    EXPECT_EQ(shipped.status, 0);
    EXPECT_EQ(shipped.out.rfind("ibm-3740\n", 0), 0u);
}

// Detection, -f auto and the guard, on images the tool makes.
class CliDetect : public ::testing::Test {
protected:
    // The framework makes a new fixture object for each test, so each has its own folder. Images
    // and diskdefs are both put here, which is how a test's definitions come to lie beside its
    // image.
    test::TempDir dir;

    void SetUp() override {
        // The lengths make the files span several 1K blocks: 1110 bytes take 2 blocks, 3370 take 4
        // and 9190 take 9. A geometry that puts blocks in the wrong place can then show in the
        // contents, even where the directory still reads well.
        writeText(dir.file("one.txt"), lines(40, "one"));
        writeText(dir.file("two.txt"), lines(120, "two"));
        writeText(dir.file("three.asm"), lines(300, "three"));
    }
    static std::string lines(int n, const std::string& tag) {
        std::string text;
        for (int i = 0; i < n; ++i) text += tag + ": line " + std::to_string(i) + " of a text file\n";
        return text;
    }
    // A kpii image holding the three text files.
    std::string kaypro() {
        // The checks here are EXPECT because ASSERT leaves with a plain return, which does not
        // compile in a function that returns a string. Call this before writing a diskdefs file of
        // the test's own, or mkfs and put would read that file as well.
        const std::string img = dir.file("kaypro.img");
        EXPECT_EQ(brindle({"mkfs", "-f", "kpii", img}).status, 0);
        for (const char* f : {"one.txt", "two.txt", "three.asm"})
            EXPECT_EQ(brindle({"put", "-f", "kpii", img, dir.file(f)}).err, "");
        return img;
    }
    // Two definitions of one size that tell apart only by a directory a disk of few files
    // never fills.
    std::string twinDefinitions() {
        // Both definitions make 50 x 7 x 128 = 44800 bytes. The directory takes 64 x 32 = 2048
        // bytes, two blocks, in one and a single block in the other. Block numbers count from the
        // start of the directory, so a file written through twin-64 lies in the same place under
        // twin-32 and reads equally well.
        std::string d;
        for (const char* entries : {"64", "32"})
            d += std::string("diskdef twin-") + entries +
                 "\n  seclen 128\n  tracks 50\n  sectrk 7\n  blocksize 1024\n  maxdir " + entries +
                 "\n  skew 1\n  boottrk 2\n  os 2.2\nend\n";
        writeText(dir.file("diskdefs"), d);
        return dir.file("diskdefs");
    }
};

TEST_F(CliDetect, RanksTheFormatsAndAutoTakesTheClearFirst) {
    const std::string img = kaypro();
    CommandRun d = brindle({"detect", img});
    EXPECT_EQ(d.status, 0) << d.err;
    // Cuts the output after its first line, so only the best candidate is fixed and the ones
    // ranked below it may change with the library.
    EXPECT_EQ(d.out.substr(0, d.out.find('\n') + 1), "   36  kpii  3 files, 3 text files read as text\n");
    // Leaving out -f and giving -f auto must behave alike. Only the first element spells out its
    // type: the loop deduces the list type from it, and the second is converted.
    for (const std::vector<std::string>& ls : {std::vector<std::string>{"ls", img}, {"ls", "-f", "auto", img}}) {
        CommandRun r = brindle(ls);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "00one.txt\n00two.txt\n00three.asm\n");
        EXPECT_EQ(r.err, "");
    }
    CommandRun json = brindle({"detect", "--json", img});
    EXPECT_EQ(
        json.out.rfind(
            "{\"image\": \"" + img +
                "\", \"bytes\": 204800, \"format\": \"kpii\", \"candidates\": [\n"
                "  {\"score\": 36, \"names\": [\"kpii\"], \"doubtful\": false, \"empty\": false, \"short\": false, "
                "\"reasons\": \"3 files, 3 text files read as text\"}",
            0),
        0u)
        << json.out;
}

TEST_F(CliDetect, AutoNamesTheCandidatesItCanNotChooseBetween) {
    twinDefinitions();
    const std::string img = dir.file("twin.img");
    // ASSERT, since nothing after this means anything without the image.
    ASSERT_EQ(brindle({"mkfs", "-f", "twin-64", img}).status, 0);
    // Without files there is no content to judge by, so the text gives that as the reason and
    // lists the names without scores. Once a file is put in below, the scores appear and turn out
    // equal at 12.
    CommandRun empty = brindle({"ls", img});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(
        empty.err,
        "can not tell the format of " + img +
            ": it is empty, and an empty disk fits every format of its size (twin-64, twin-32); name one with -f, "
            "or let brindle detect --search " +
            img + " propose one\n");
    ASSERT_EQ(brindle({"put", "-f", "twin-64", img, dir.file("one.txt")}).status, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ls", "-f", "auto", img}, {"detect", img}}) {
        CommandRun r = brindle(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "can not tell the format of " + img + ": twin-64 (12), twin-32 (12); name one with -f\n");
    }
    // detect still prints its ranking on standard output when it ends with status 1, so a user
    // sees both candidates along with the error.
    EXPECT_EQ(brindle({"detect", img}).out,
              "   12  twin-64  1 file, 1 text file read as text\n"
              "   12  twin-32  1 file, 1 text file read as text\n");
}

// The same names list under the Kaypro 4 geometry; only the contents tell, and a write
// through it would land in the wrong blocks.
TEST_F(CliDetect, TheGuardRefusesAWriteThroughAWrongFormatAndForceWritesAnyway) {
    const std::string img = kaypro();
    // Taken before any write, this one copy serves both ways: a refused command must leave the
    // image equal to it, and the forced one must not.
    const std::vector<std::uint8_t> before = test::readFileBytes(img);
    const std::string doubt =
        img + " does not look like a kpiv disk: it reads as a kpii disk (3 files, 3 text files read as text)";
    // A write asks the definitions that read the same directory, and names the better one.
    const std::string refused = img +
                                " does not look like a kpiv disk: kpii reads 3 of 3 text files as text, this format 2 "
                                "of 3; 3 of 3 entries with records matching their blocks, this format 0 of 3: use -f "
                                "kpii or --force\n";
    // One command that adds and one that deletes, because both change the disk and both must stop
    // before the first byte is written.
    for (const std::vector<std::string>& write :
         {std::vector<std::string>{"put", "-f", "kpiv", img, dir.file("one.txt"), "NEW.TXT"},
          {"rm", "-f", "kpiv", img, "ONE.TXT"}}) {
        CommandRun r = brindle(write);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refused);
        EXPECT_EQ(test::readFileBytes(img), before);
    }
    // Reading goes on after one warning line, however many sessions the command makes.
    CommandRun ls = brindle({"ls", "-f", "kpiv", img, "*.txt", "*.asm"});
    EXPECT_EQ(ls.status, 0);
    // The second warning comes from sizes: the image has 40 x 10 x 512 = 204800 bytes and kpiv
    // needs twice that. Each warning appears once although two patterns are given, and the listing
    // below is still complete.
    EXPECT_EQ(ls.err,
              "warning: " + doubt + "\nwarning: image is shorter than its format: 204800 bytes, format needs 409600\n");
    EXPECT_EQ(ls.out, "00one.txt\n00two.txt\n00three.asm\n");
    CommandRun forced = brindle({"rm", "--force", "-f", "kpiv", img, "ONE.TXT"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(test::readFileBytes(img), before);
    // The right format writes without a word.
    CommandRun right = brindle({"put", "-f", "kpii", dir.file("kaypro.img"), dir.file("one.txt"), "NEW.TXT"});
    // The forced rm has already changed this image, so the guard judges it by the two files that
    // are left and must still accept kpii.
    EXPECT_EQ(right.status, 0);
    EXPECT_EQ(right.err, "");
}

// Definitions are read only from small regular files: a planted FIFO, a link to a device
// or a huge file beside the image fails at once with a plain text.
TEST_F(CliDetect, DefinitionsBesideTheImageMustBeASmallRegularFile) {
    // The image has to be made first: with the FIFO in place, its own mkfs and put would meet the
    // bad definitions file.
    const std::string img = kaypro();
    const std::string defs = dir.file("diskdefs");
    // Opening a FIFO for reading waits until something opens it for writing. A command that did so
    // would run into the 30 second limit and end with the status of timeout, 124, instead of 1.
    ASSERT_EQ(mkfifo(defs.c_str(), 0644), 0);
    CommandRun fifo = brindle({"ls", "-f", "kpii", img});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err, defs + " is not a regular file; definitions are read only from one\n");
    // symlink fails when the path already exists, so the FIFO has to go first.
    std::remove(defs.c_str());
    // The link itself is harmless, but its target never ends. The check must look at what the link
    // leads to, not at the name beside the image.
    ASSERT_EQ(symlink("/dev/zero", defs.c_str()), 0);
    CommandRun zero = brindle({"ls", "-f", "kpii", img});
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, defs + " is not a regular file; definitions are read only from one\n");
    // Without this, the write below would follow the link into /dev/zero and leave no large file
    // to test.
    std::remove(defs.c_str());
    // 5 << 20 is 5242880 bytes, above the limit of 4 MB. It is given with -d this time, so the
    // limit is tested for a named file as well as the kind of file for one found beside the image.
    writeText(defs, std::string(5 << 20, '#'));
    CommandRun huge = brindle({"formats", "-d", defs});
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, defs + " is larger than 4 MB; definitions are read only from a smaller file\n");
}

TEST_F(CliDetect, ANameNotInTheUsersFileComesFromTheLibraryAndAMissingDashDIsAnError) {
    const std::string img = kaypro();
    // The user's file defines only `mine`, so looking up kpii has to go on to the library instead
    // of stopping at the first file found.
    writeText(dir.file("diskdefs"),
              "# my own disk\ndiskdef mine\n  seclen 512\n  tracks 40\n  sectrk 10\n  blocksize 1024\n"
              "  maxdir 64\n  skew 1\n  boottrk 1\n  os 2.2\nend\n");
    CommandRun ls = brindle({"ls", "-f", "kpii", img});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "00one.txt\n00two.txt\n00three.asm\n");
    CommandRun formats = brindle({"formats", "-l", "-d", dir.file("diskdefs")});
    // The long form shows the comment above a definition as its description and the file it came
    // from in brackets. The user's entry comes first, and the comparison ends inside the first
    // library entry.
    EXPECT_EQ(formats.out.rfind("mine  40 tracks x 10 sectors x 512 bytes, 1K blocks, 64 entries, 1 system track  (" +
                                    dir.file("diskdefs") + ")\n    my own disk\nibm-3740  77 tracks",
                                0),
              0u)
        << formats.out.substr(0, 300);
    // kpii could be found in the library, but a file named with -d that can not be opened must not
    // be passed over in silence.
    CommandRun missing = brindle({"ls", "-d", dir.file("nothing"), "-f", "kpii", img});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, dir.file("nothing") + ": No such file or directory\n");
    CommandRun formatsMissing = brindle({"formats", "-d", dir.file("nothing")});
    EXPECT_EQ(formatsMissing.status, 1);
    EXPECT_EQ(formatsMissing.err, dir.file("nothing") + ": No such file or directory\n");
}

// A shipped name redefined beside the image with another skew: the user's is used, and the
// command says so once.
TEST_F(CliDetect, ANameDefinedDifferentlyInTwoPlacesIsNamedOnce) {
    // Made with the shipped definition before the other one exists, so the data lies with the
    // shipped skew and is then read with skew 3.
    const std::string img = kaypro();
    writeText(dir.file("diskdefs"),
              "diskdef kpii\n  seclen 512\n  tracks 40\n  sectrk 10\n  blocksize 1024\n"
              "  maxdir 64\n  skew 3\n  boottrk 1\n  os 2.2\nend\n");
    CommandRun ls = brindle({"ls", "-f", "kpii", img, "*.txt", "*.asm"});
    // Two patterns are given so that a notice repeated for each would show up as an extra line in
    // the count below.
    EXPECT_EQ(ls.err.substr(0, ls.err.find('\n') + 1), "format kpii is defined differently in " + dir.file("diskdefs") +
                                                           " and " + BRINDLE_SHIPPED_DISKDEFS + "; using the one in " +
                                                           dir.file("diskdefs") + "\n");
    // Past that line only the warning, if any, and the patterns that matched nothing.
    std::size_t others = std::count(ls.err.begin(), ls.err.end(), '\n') - 1;
    // With the wrong skew a pattern may or may not find its files, so those lines are taken off
    // the count. For example, the notice, one warning and one line for *.asm make three newlines:
    // less the notice 2, less the pattern 1, which is what a warning allows.
    for (const char* pattern : {"*.txt", "*.asm"})
        if (ls.err.find(std::string(pattern) + ": no file matches\n") != std::string::npos) --others;
    EXPECT_EQ(others, ls.err.find("warning") == std::string::npos ? 0u : 1u) << ls.err;
    // The same definition in both places says nothing.
    writeText(dir.file("diskdefs"),
              "diskdef kpii\n  seclen 512\n  tracks 40\n  sectrk 10\n  blocksize 1024\n"
              "  maxdir 64\n  dirblks 4\n  skew 1\n  boottrk 1\n  secbase 0\n  os 2.2\n  trackorder linear\nend\n");
    // The file now has skew 1 and also spells out dirblks, secbase and trackorder. An empty
    // standard error means that it agrees with the shipped definition and that the image reads
    // without a warning.
    CommandRun same = brindle({"ls", "-f", "kpii", img});
    EXPECT_EQ(same.err, "");
}

}  // namespace
}  // namespace brindle
