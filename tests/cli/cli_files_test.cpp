// The file commands over every user area: listings, free space, many files at once, text
// mode, renames, attributes, names the rules refuse, and the refusals that leave files as
// they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "cli_run.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::Entry;
using test::ImageBuilder;

// The two helpers are inverses that copy byte for byte, so carriage returns, ^Z and other control
// characters survive a comparison.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
std::string textOf(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Everything but linear keeps the builder's defaults. The expected outputs below show what that
// gives: 1024-byte blocks, 64 directory entries and two reserved tracks of 26 sectors each.
// Changing a default there would shift nearly all the numbers in these tests.
BuilderGeometry floppy() {
    BuilderGeometry g;
    g.linear = true;
    return g;
}

// A disk with files in three user areas and PIP.COM in two of them, its definition beside it.
class SeveralAreas : public ::testing::Test {
protected:
    // Declared ahead of img, whose initializer calls dir.file; members are initialized in the
    // order they are declared.
    test::TempDir dir;
    std::string img = dir.file("disk.img");
    ImageBuilder image{floppy()};
    // The sizes are chosen to give different rounding: 7000 bytes take 55 records of 128 and 7
    // blocks, 100 bytes take one of each, 2000 take 16 records and 2 blocks, 300 take 3 records
    // and 1 block, and 128 fill one record exactly. Together they use 12 blocks.
    std::vector<std::uint8_t> pip0 = test::patternBytes(7000, 1), pip3 = test::patternBytes(100, 2),
                              stat3 = test::patternBytes(2000, 3), readme = test::patternBytes(300, 4),
                              data15 = test::patternBytes(128, 5);

    // Googletest builds a new fixture for each test, so a test may rename or delete files on its
    // disk without disturbing the others. The order of the addFile calls is the order unsorted
    // listings are expected to show.
    void SetUp() override {
        image.addFile(0, "PIP", "COM", pip0);
        image.addFile(3, "PIP", "COM", pip3);
        image.addFile(0, "README", "", readme);
        image.addFile(3, "STAT", "COM", stat3);
        image.addFile(15, "DATA", "TXT", data15);
        image.writeTo(img);
        writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()));
    }

    // Puts the format option right behind the command name, so args must hold at least that name.
    // The vector is taken by value, which leaves the caller's table of cases as it was.
    CommandRun run(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"-f", "fmt"});
        return brindle(args, dir.path());
    }
    // Reads from the folder that run hands to brindle, so a relative target given to get is found
    // here under the same name.
    std::vector<std::uint8_t> host(const std::string& name) { return test::readFileBytes(dir.file(name)); }
};

TEST_F(SeveralAreas, ListingsByUserArea) {
    struct Case {
        // The cases pin how areas are chosen. Without a pattern or -u the files of every area
        // appear, but the one without an extension is left to a note on stderr. A pattern with its
        // own area, such as 15:*, adds that area even under -u 0. With -1 the area digits
        // disappear, so pip.com shows twice.
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"ls", "disk.img"},
         "00pip.com\n03pip.com\n03stat.com\n15data.txt\n",
         "1 file without an extension not shown; use '*'\n"},
        {{"ls", "-u", "3", "disk.img"}, "03pip.com\n03stat.com\n", ""},
        {{"ls", "-u", "all", "disk.img", "pip.com"}, "00pip.com\n03pip.com\n", ""},
        {{"ls", "--all-users", "disk.img", "*"}, "..\n00pip.com\n03pip.com\n00readme\n03stat.com\n15data.txt\n", ""},
        {{"ls", "-u", "0", "disk.img", "*", "15:*"}, "00pip.com\n00readme\n15data.txt\n", ""},
        {{"ls", "-1", "-u", "3", "disk.img"}, "pip.com\nstat.com\n", ""},
        {{"ls", "-1", "--sort", "name", "disk.img", "*"}, "data.txt\npip.com\npip.com\nreadme\nstat.com\n", ""},
        {{"ls", "--sort", "size", "disk.img", "*"}, "00pip.com\n03stat.com\n00readme\n15data.txt\n03pip.com\n", ""},
    };
    // The listings only read the disk, so the order of these cases does not matter. Size order
    // runs from large to small: 7000, 2000, 300, 128, 100.
    for (const Case& c : cases) {
        CommandRun r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

TEST_F(SeveralAreas, LongListingWithSummary) {
    CommandRun r = run({"ls", "-l", "disk.img", "*"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Recs and kB are rounded up: 7000 / 128 is 54.7, shown as 55, and 7000 / 1024 is 6.8, shown
    // as 7k. Each file needs one directory entry, which leaves 64 - 5 = 59.
    EXPECT_EQ(r.out,
              "User Name             Bytes   Recs    kB  Attributes\n"
              "   0 pip.com           7000     55     7k -\n"
              "   3 pip.com            100      1     1k -\n"
              "   0 readme             300      3     1k -\n"
              "   3 stat.com          2000     16     2k -\n"
              "  15 data.txt           128      1     1k -\n"
              "5 files, 12k used, 229k free, 59/64 directory entries free\n");
}

TEST_F(SeveralAreas, DiskUsageAsTextAndJson) {
    CommandRun text = run({"df", "disk.img"});
    EXPECT_EQ(text.status, 0);
    // The total includes the directory: 2 + 12 + 229 = 243. The directory takes 2 blocks because
    // 64 entries of 32 bytes are 2048 bytes. Blocks and kilobytes agree because a block is 1024
    // bytes here.
    EXPECT_EQ(text.out,
              "Format      fmt\n"
              "Block size  1024 bytes\n"
              "Blocks      243 total, 2 directory, 12 used, 229 free\n"
              "Kilobytes   243 total, 2 directory, 12 used, 229 free\n"
              "Directory   64 entries, 5 used, 59 free\n"
              "Reserved    2 tracks, 52 sectors\n");
    // The same figures must come out of the JSON form, on a single line and as bare numbers.
    CommandRun json = run({"df", "--json", "disk.img"});
    EXPECT_EQ(json.out,
              "{\"format\":\"fmt\",\"block_size\":1024,"
              "\"blocks\":{\"total\":243,\"directory\":2,\"used\":12,\"free\":229},"
              "\"kilobytes\":{\"total\":243,\"directory\":2,\"used\":12,\"free\":229},"
              "\"directory_entries\":{\"total\":64,\"used\":5,\"free\":59},"
              "\"reserved_tracks\":2,\"reserved_sectors\":52}\n");
}

// One reserved track and one reserved sector are said as such.
TEST(DiskUsage, OneReservedTrackOrSectorIsSaidInTheSingular) {
    // In the first case bootsec is -1 and the sector count follows from the track, 1 x 26. In the
    // second no track is reserved and the single sector is given directly, so each noun meets a
    // count of one once.
    struct Case {
        int boottrk, bootsec;
        std::string reserved;
    } cases[] = {{1, -1, "Reserved    1 track, 26 sectors\n"}, {0, 1, "Reserved    0 tracks, 1 sector\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reserved);
        test::TempDir dir;
        BuilderGeometry g = floppy();
        g.boottrk = c.boottrk;
        g.bootsec = c.bootsec;
        ImageBuilder(g).writeTo(dir.file("disk.img"));
        writeText(dir.file("diskdefs"), test::diskdefText("fmt", g));
        CommandRun r = brindle({"df", "-f", "fmt", "disk.img"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Compares from the last "Reserved" to the end of the output, which also fixes it as the
        // last line. If the word were missing, rfind would give npos and substr would throw,
        // failing the test.
        EXPECT_EQ(r.out.substr(r.out.rfind("Reserved")), c.reserved);
    }
}

TEST_F(SeveralAreas, JsonListing) {
    CommandRun r = run({"ls", "--json", "-u", "3", "disk.img", "pip.com"});
    EXPECT_EQ(r.status, 0);
    // The summary mixes two scopes: files and kilobytes_used cover the one listed file, while the
    // free figures cover the whole disk, as in the df test. This format keeps no dates, so all
    // three are null.
    EXPECT_EQ(r.out,
              "{\"files\":[{\"user\":3,\"name\":\"pip.com\",\"size\":100,\"records\":1,\"blocks\":1,"
              "\"kilobytes\":1,\"attributes\":[],\"created\":null,\"accessed\":null,\"modified\":null}],"
              "\"summary\":{\"files\":1,\"kilobytes_used\":1,\"kilobytes_free\":229,"
              "\"directory_entries\":64,\"directory_entries_free\":59}}\n");
}

TEST_F(SeveralAreas, TheSameNameInTwoAreasComesOutOfEach) {
    // An area written before the name wins over -u, 3: and 03: mean the same area, and a name with
    // neither is looked up in area 0. The two pip.com files differ in size and content, so a
    // mix-up cannot pass.
    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {{"get", "disk.img", "pip.com", "a"}, "a", pip0},
        {{"get", "disk.img", "3:pip.com", "b"}, "b", pip3},
        {{"get", "disk.img", "03:pip.com", "c"}, "c", pip3},
        {{"get", "-u", "3", "disk.img", "pip.com", "d"}, "d", pip3},
        {{"get", "-u", "3", "disk.img", "0:pip.com", "e"}, "e", pip0},
        {{"get", "disk.img", "15:data.txt", "f"}, "f", data15},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        EXPECT_EQ(host(c.file), c.expected) << c.file;
    }
    // The 100 bytes of pip3 come out as 100, not padded to the 128 of a full record. A target of -
    // sends the same bytes to standard output.
    CommandRun out = run({"cat", "disk.img", "3:pip.com"});
    EXPECT_EQ(out.out, textOf(pip3));
    EXPECT_EQ(run({"get", "disk.img", "3:pip.com", "-"}).out, out.out);
}

TEST_F(SeveralAreas, AWholeDiskComesOutFileByFile) {
    // A plain * covers area 0 here, so the other two areas are asked for by name. The out folder
    // does not exist yet; get has to create it and a two-digit folder for each area.
    CommandRun r = run({"get", "--user-dirs", "disk.img", "*", "3:*", "15:*", "out/"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct Expect {
        std::string path;
        std::vector<std::uint8_t> bytes;
    } files[] = {{"out/00/pip.com", pip0},
                 {"out/00/readme", readme},
                 {"out/03/pip.com", pip3},
                 {"out/03/stat.com", stat3},
                 {"out/15/data.txt", data15}};
    for (const Expect& f : files) {
        EXPECT_EQ(host(f.path), f.bytes) << f.path;
    }
    // The loop above proves that the expected files are there; the count proves that nothing else
    // was written beside them.
    std::size_t count = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.file("out")))
        if (e.is_regular_file()) ++count;
    EXPECT_EQ(count, 5u);
}

TEST_F(SeveralAreas, ManyFilesReportWhatMatchedNothingAfterTheRest) {
    // Two patterns match nothing, yet the files that do match are still copied and the status is
    // 1. The note counts one file, not two, because 3:stat.com is copied by an argument of its
    // own. Unmatched patterns follow in the order they were given.
    CommandRun got = run({"get", "disk.img", "*.com", "nothing*", "3:stat.com", "gone.txt", "out/"});
    EXPECT_EQ(got.status, 1);
    // 3:pip.com is left behind by *.com, and said so.
    EXPECT_EQ(got.err,
              "1 file in other user areas not copied; use -u all\n"
              "0:nothing*: no file matches\n0:gone.txt: no file matches\n");
    EXPECT_EQ(host("out/pip.com"), pip0);
    EXPECT_EQ(host("out/stat.com"), stat3);

    // Without --user-dirs the second pip.com would land on the first: it is refused.
    CommandRun clash = run({"get", "disk.img", "0:pip.com", "3:pip.com", "flat"});
    // With two files to copy, a target that is not an existing folder must end in a slash, so
    // nothing is guessed about what flat should be.
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.err, "not a folder: flat (many files go into a folder: end it with /)\n");
    CommandRun clash2 = run({"get", "disk.img", "0:pip.com", "3:pip.com", "flat/"});
    // The clash is found per file: 0:pip.com has been written by then and stays, and 3:pip.com is
    // refused instead of replacing it.
    EXPECT_EQ(clash2.status, 1);
    EXPECT_EQ(clash2.err, "3:pip.com: same host file as 0:pip.com; use --user-dirs\n");
    EXPECT_EQ(host("flat/pip.com"), pip0);

    // The unmatched name stands before readme on purpose: readme must still be deleted. The
    // message repeats the pattern as typed, whereas get puts the area in front of it.
    CommandRun rm = run({"rm", "disk.img", "3:*.com", "missing.com", "readme"});
    EXPECT_EQ(rm.status, 1);
    EXPECT_EQ(rm.err, "missing.com: no file matches\n");
    EXPECT_EQ(run({"ls", "disk.img", "*"}).out, "..\n00pip.com\n15data.txt\n");
}

TEST_F(SeveralAreas, PutManyIntoAUserArea) {
    test::writeFileBytes(dir.file("a.txt"), bytesOf("one"));
    test::writeFileBytes(dir.file("b.txt"), bytesOf("two"));
    test::writeFileBytes(dir.file("pip.com"), bytesOf("new"));
    // A last argument that is only an area makes all the others host files. Area 3 already has a
    // pip.com, so that one is refused and gives status 1, while the two copied before it stay.
    CommandRun r = run({"put", "disk.img", "a.txt", "b.txt", "pip.com", "3:"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pip.com: can not create CP/M file: file already exists\n");
    // The new files are listed behind the old ones because they take later directory entries.
    EXPECT_EQ(run({"ls", "-u", "3", "disk.img"}).out, "03pip.com\n03stat.com\n03a.txt\n03b.txt\n");
    EXPECT_EQ(run({"cat", "disk.img", "3:b.txt"}).out, "two");
    EXPECT_EQ(run({"get", "disk.img", "3:pip.com", "p"}).status, 0);
    // The refused put must not have touched the old content, which a listing alone would not show.
    EXPECT_EQ(host("p"), pip3);

    // Two arguments after the image are a file and its name, as they always were.
    EXPECT_EQ(run({"put", "disk.img", "a.txt", "7:other.txt"}).status, 0);
    EXPECT_EQ(run({"ls", "disk.img", "7:*"}).out, "07other.txt\n");
    // With a single file and -u the host name is kept and the area comes from the option.
    EXPECT_EQ(run({"put", "-u", "9", "disk.img", "a.txt"}).status, 0);
    EXPECT_EQ(run({"ls", "disk.img", "9:*"}).out, "09a.txt\n");
}

TEST_F(SeveralAreas, RenameAcrossUserAreasAndSayWhatWasStored) {
    struct Case {
        // The cases run in order on one disk and build on each other: 0:readme becomes
        // 3:readme.txt, which the second case renames again. A new name without an area stays in
        // the file's own area, so data.text lands in area 15. A name part over eight characters is
        // cut there and the extension goes with it: abcdefghij.c becomes ABCDEFGH.
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string listing;  // ls -1 of every area afterwards
    } cases[] = {
        {{"ren", "disk.img", "0:readme", "3:readme.txt"}, 0, "", ""},
        {{"ren", "disk.img", "3:readme.txt", "abcdefghij.c"}, 0, "abcdefghij.c stored as ABCDEFGH\n", ""},
        {{"ren", "disk.img", "15:data.txt", "data.text"}, 0, "data.text stored as DATA.TEX\n", ""},
        {{"ren", "disk.img", "0:pip.com", "3:pip.com"}, 1, "3:pip.com: file already exists\n", ""},
        {{"ren", "disk.img", "0:nope.com", "x.com"}, 1, "0:nope.com: no file matches\n", ""},
        {{"ren", "disk.img", "0:pip.com", "40:x.com"}, 1, "40:x.com: illegal CP/M filename\n", ""},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[2];
    }
    // Three of the six renames succeed. A renamed file keeps its place in the directory, so the
    // former readme is still third although its name and area have changed; the refused renames
    // left both pip.com files alone.
    EXPECT_EQ(run({"ls", "disk.img", "*"}).out, "..\n00pip.com\n03pip.com\n03abcdefgh\n03stat.com\n15data.tex\n");
    EXPECT_EQ(run({"get", "disk.img", "3:abcdefgh", "r"}).status, 0);
    EXPECT_EQ(host("r"), readme);
}

TEST_F(SeveralAreas, AttributesShownAndChanged) {
    struct Case {
        // These cases also depend on their order, each query showing the result of the change
        // before it. A change prints nothing. An attribute without a sign is set like one with +,
        // so sys stays on after -ro and -f2 clear their own. The final query shows that pip.com in
        // area 0 was not touched.
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"attr", "disk.img", "pip.com"}, "0:pip.com -\n"},
        {{"attr", "disk.img", "3:pip.com", "+ro", "sys", "+f2"}, ""},
        {{"attr", "disk.img", "3:*"}, "3:pip.com R/O SYS F2\n3:stat.com -\n"},
        {{"attr", "disk.img", "3:pip.com", "-ro", "+arc", "-f2"}, ""},
        {{"attr", "disk.img", "3:pip.com"}, "3:pip.com SYS ARC\n"},
        {{"attr", "disk.img", "0:pip.com"}, "0:pip.com -\n"},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // The long listing must show the same attributes as attr, with the words in the same order.
    EXPECT_EQ(run({"ls", "-l", "-u", "3", "disk.img", "pip.com"}).out,
              "User Name             Bytes   Recs    kB  Attributes\n"
              "   3 pip.com            100      1     1k SYS ARC\n"
              "1 file, 1k used, 229k free, 59/64 directory entries free\n");
    // Status 2 marks a command line that is not understood, here an attribute that attr does not
    // take; status 1 marks a request that was understood but found no file.
    EXPECT_EQ(run({"attr", "disk.img", "pip.com", "+rw"}).status, 2);
    CommandRun missing = run({"attr", "disk.img", "nope.com", "+ro"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "0:nope.com: no file matches\n");
}

// Names written by other programs: lower case, DEL in an extension, a control character.
TEST(CliNames, EveryListedFileIsReachedByItsListedName) {
    test::TempDir dir;
    ImageBuilder image(floppy());
    std::vector<std::uint8_t> a = test::patternBytes(256, 1), b = test::patternBytes(128, 2),
                              c = test::patternBytes(384, 3);
    // The names go into the image as given, so the first one stays lower case on the disk, and the
    // bytes 0x7F and 0x01 are single characters of the stored names.
    image.addFile(0, "lower", "txt", a);
    image.addFile(0, "DEL", "A\x7f", b);
    image.addFile(2, "CTL\x01", "", c);
    image.writeTo(dir.file("disk.img"));
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()));
    // Does the job of the fixture's run, which a plain TEST cannot reach.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"-f", "fmt"});
        return brindle(args, dir.path());
    };
    EXPECT_EQ(run({"ls", "disk.img", "*"}).out, "..\n00lower.txt\n00del.a\\x7f\n02ctl\\x01\n");
    struct Case {
        // Each name is typed the way ls prints it, plus one in upper case to show that case is
        // ignored. In the source \\x7f is four plain characters, a backslash and x7f, which the
        // command has to turn back into one byte.
        std::string name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {{"lower.txt", a}, {"LOWER.TXT", a}, {"del.a\\x7f", b}, {"2:ctl\\x01", c}};
    for (const Case& k : cases) {
        // Every round writes to the same host file, so this relies on get replacing an existing
        // target.
        CommandRun got = run({"get", "disk.img", k.name, "out"});
        EXPECT_EQ(got.status, 0) << k.name << got.err;
        EXPECT_EQ(test::readFileBytes(dir.file("out")), k.bytes) << k.name;
        EXPECT_EQ(run({"cat", "disk.img", k.name}).out, textOf(k.bytes)) << k.name;
    }
    EXPECT_EQ(run({"attr", "disk.img", "del.a\\x7f", "+ro"}).status, 0);
    EXPECT_EQ(run({"attr", "disk.img", "del.a\\x7f"}).out, "0:del.a\\x7f R/O\n");
    // Renaming, deleting and changing attributes must find these names too. The control-character
    // file is given a plain name without an area and stays in area 2, as the listing below shows.
    EXPECT_EQ(run({"ren", "disk.img", "lower.txt", "upper.txt"}).status, 0);
    EXPECT_EQ(run({"ren", "disk.img", "2:ctl\\x01", "ctl.bin"}).status, 0);
    EXPECT_EQ(run({"rm", "disk.img", "del.a\\x7f"}).status, 0);
    EXPECT_EQ(run({"ls", "disk.img", "*"}).out, "..\n00upper.txt\n02ctl.bin\n");
    EXPECT_EQ(run({"get", "disk.img", "upper.txt", "u"}).status, 0);
    EXPECT_EQ(test::readFileBytes(dir.file("u")), a);
    // The whole disk out at once: the escaped form is a safe host name.
    ImageBuilder again(floppy());
    again.addFile(0, "DEL", "A\x7f", b);
    again.writeTo(dir.file("disk.img"));
    EXPECT_EQ(run({"get", "disk.img", "*", "all/"}).status, 0);
    // The host file's name holds the four characters of the escape, not the DEL byte itself.
    EXPECT_EQ(test::readFileBytes(dir.file("all/del.a\\x7f")), b);
}

TEST(CliNames, PutSaysWhatNameWasStored) {
    test::TempDir dir;
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()));
    // An assertion that stops the test, since every later step needs the image.
    ASSERT_EQ(brindle({"mkfs", "-f", "fmt", "disk.img"}, dir.path()).status, 0);
    struct Case {
        // A change of case alone is not reported, so HELLO.TXT gives no message; a cut name or
        // extension is, as x.abcd is kept as X.ABC. The message leaves out the area: 3:long.text
        // is reported as long.text.
        std::string name, err, listed;
    } cases[] = {
        {"abcdefghij.c", "abcdefghij.c stored as ABCDEFGH\n", "00abcdefgh\n"},
        {"hello.txt", "", "00hello.txt\n"},
        {"HELLO.TXT", "", "00hello.txt\n"},
        {"x.abcd", "x.abcd stored as X.ABC\n", "00x.abc\n"},
        {"3:long.text", "long.text stored as LONG.TEX\n", "03long.tex\n"},
    };
    test::writeFileBytes(dir.file("f"), bytesOf("x"));
    for (const Case& c : cases) {
        CommandRun r = brindle({"put", "-f", "fmt", "disk.img", "f", c.name}, dir.path());
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(brindle({"ls", "-f", "fmt", "disk.img", "*"}, dir.path()).out, "..\n" + c.listed) << c.name;
        // The disk is emptied in every area after each case. Otherwise HELLO.TXT would meet the
        // hello.txt stored by the case before it, and put refuses a name that exists.
        EXPECT_EQ(brindle({"rm", "-f", "fmt", "disk.img", "*:*"}, dir.path()).status, 0);
        EXPECT_EQ(brindle({"ls", "-f", "fmt", "disk.img", "*"}, dir.path()).out, "..\n") << c.name;
    }
}

TEST(CliText, TextModeBothWays) {
    test::TempDir dir;
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()));
    ASSERT_EQ(brindle({"mkfs", "-f", "fmt", "disk.img"}, dir.path()).status, 0);
    struct Case {
        // Line ends become CR LF and the last record is filled with ^Z: "a\r\nb\r\n" is 6 bytes,
        // so 122 follow. An existing CR LF is not doubled and a lone CR stays. The 127 x's plus CR
        // LF make 129 bytes, which spill into a second record and need 127 more. Exactly 128 bytes
        // get no ^Z, and an empty file stays empty.
        std::string host, cpm;  // the host file, and what the CP/M file holds after put --text
        // Not always the same as host: a file that came with CR LF goes back with LF alone.
        std::string back;       // get --text of that
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n" + std::string(122, '\x1a'), "a\nb\n"},
        {"dos\r\nline", "dos\r\nline" + std::string(119, '\x1a'), "dos\nline"},
        {"", "", ""},
        {std::string(127, 'x') + "\n", std::string(127, 'x') + "\r\n" + std::string(127, '\x1a'),
         std::string(127, 'x') + "\n"},
        {std::string(128, 'y'), std::string(128, 'y'), std::string(128, 'y')},
        {"lone\rcr\n", "lone\rcr\r\n" + std::string(119, '\x1a'), "lone\rcr\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each case, t0.txt onward, because put does not replace a file that
        // exists.
        std::string name = "t" + std::to_string(n++) + ".txt";
        test::writeFileBytes(dir.file(name), bytesOf(c.host));
        ASSERT_EQ(brindle({"put", "--text", "-f", "fmt", "disk.img", name}, dir.path()).status, 0);
        EXPECT_EQ(brindle({"cat", "-f", "fmt", "disk.img", name}, dir.path()).out, c.cpm) << name;
        EXPECT_EQ(brindle({"cat", "--text", "-f", "fmt", "disk.img", name}, dir.path()).out, c.back) << name;
        ASSERT_EQ(brindle({"get", "--text", "-f", "fmt", "disk.img", name, "back"}, dir.path()).status, 0);
        EXPECT_EQ(textOf(test::readFileBytes(dir.file("back"))), c.back) << name;
    }
    // A CP/M text ends at its first ^Z, wherever the record ends; without --text nothing changes.
    test::writeFileBytes(dir.file("z.txt"), bytesOf("ab\x1a"
                                                    "cd\r\n"));
    ASSERT_EQ(brindle({"put", "-f", "fmt", "disk.img", "z.txt"}, dir.path()).status, 0);
    EXPECT_EQ(brindle({"cat", "--text", "-f", "fmt", "disk.img", "z.txt"}, dir.path()).out, "ab");
    // Without --text neither direction changes anything, so the ^Z, what follows it and the CR LF
    // all come back, with no padding.
    EXPECT_EQ(brindle({"cat", "-f", "fmt", "disk.img", "z.txt"}, dir.path()).out,
              "ab\x1a"
              "cd\r\n");
}

// Each refusal leaves the image and the host files exactly as they were.
TEST(CliRefusals, NothingChangesOnARefusal) {
    test::TempDir dir;
    // A second format that differs in having no reserved tracks, so that there is no room for a
    // boot file at all.
    BuilderGeometry noBoot = floppy();
    noBoot.boottrk = 0;
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()) + test::diskdefText("noboot", noBoot));
    ImageBuilder image(floppy());
    image.addFile(0, "KEEP", "ME", test::patternBytes(500, 9));
    image.addFile(4, "ALSO", "", test::patternBytes(50, 9));
    image.writeTo(dir.file("full.img"));
    test::writeFileBytes(dir.file("host.txt"), bytesOf("precious"));
    // The two reserved tracks hold 52 sectors of 128 bytes, 6656 in all. One file is a byte too
    // long and the next fits exactly, so both sides of the limit are tested.
    test::writeFileBytes(dir.file("boot.bin"), test::patternBytes(6657, 1));
    test::writeFileBytes(dir.file("fits.bin"), test::patternBytes(6656, 1));
    test::writeFileBytes(dir.file("small.bin"), test::patternBytes(100, 1));
    std::filesystem::create_directory(dir.file("folder"));
    // Taken before any command runs and compared after every case, so damage is pinned to the case
    // that caused it.
    const auto imageBefore = test::readFileBytes(dir.file("full.img"));
    struct Case {
        // When several boot files are given, each takes whole sectors: the 100 bytes of small.bin
        // use 128, which leaves 6656 - 128 = 6528 for the next. The count of 2 files in full.img
        // includes the one in area 4.
        std::vector<std::string> args;
        std::string err;
        int status = 1;
    } cases[] = {
        {{"mkfs", "-f", "fmt", "full.img"}, "full.img holds 2 files; use --force to replace it\n"},
        {{"mkfs", "-f", "fmt", "-b", "boot.bin", "new.img"},
         "boot.bin does not fit the boot tracks: 6657 bytes, room for 6656\n"},
        {{"mkfs", "-f", "fmt", "-b", "small.bin", "-b", "fits.bin", "new.img"},
         "fits.bin does not fit the boot tracks: 6656 bytes, room for 6528\n"},
        {{"mkfs", "-f", "fmt", "-b", "folder", "new.img"}, "folder is a folder\n"},
        {{"mkfs", "-f", "noboot", "-b", "small.bin", "new.img"}, "noboot has no boot tracks\n"},
        {{"get", "-n", "-f", "fmt", "full.img", "keep.me", "host.txt"}, "not replaced: host.txt exists\n"},
        {{"get", "--no-clobber", "-f", "fmt", "full.img", "*", "./"},
         "1 file in other user areas not copied; use -u all\n0:keep.me: not replaced: ./keep.me exists\n"},
        {{"put", "-f", "fmt", "full.img", "host.txt", "0:keep.me"},
         "0:keep.me: can not create CP/M file: file already exists\n"},
        {{"ls", "-f", "nope", "full.img"}, "unknown format\nno format is named 'nope'; `brindle formats` lists them\n"},
    };
    // Has to exist before the loop, because the --no-clobber case copies keep.me into this folder
    // and must find the name taken.
    test::writeFileBytes(dir.file("keep.me"), bytesOf("mine"));
    for (const Case& c : cases) {
        CommandRun r = brindle(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(test::readFileBytes(dir.file("full.img")), imageBefore) << c.err;
        EXPECT_EQ(textOf(test::readFileBytes(dir.file("host.txt"))), "precious");
        EXPECT_EQ(textOf(test::readFileBytes(dir.file("keep.me"))), "mine");
        // A refused mkfs must not leave a new image behind, not even an empty one, so the boot
        // files have to be checked before the image is created.
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.img"))) << c.err;
    }
    // What goes on as before: --force, --dir-only, a file that is no such disk, boot files that fit.
    EXPECT_EQ(brindle({"mkfs", "-f", "fmt", "-b", "fits.bin", "new.img"}, dir.path()).status, 0);
    // A thousand zero bytes hold no files of this format, so mkfs needs no --force to write over
    // them.
    test::writeFileBytes(dir.file("zeros.img"), std::vector<std::uint8_t>(1000, 0));
    EXPECT_EQ(brindle({"mkfs", "-f", "fmt", "zeros.img"}, dir.path()).status, 0);
    EXPECT_EQ(brindle({"mkfs", "-f", "fmt", "--dir-only", "full.img"}, dir.path()).status, 0);
    // Puts the files back after --dir-only, so that --force really has files to replace.
    image.writeTo(dir.file("full.img"));
    EXPECT_EQ(brindle({"mkfs", "-f", "fmt", "--force", "full.img"}, dir.path()).status, 0);
    EXPECT_EQ(brindle({"ls", "-f", "fmt", "full.img", "*"}, dir.path()).out, "..\n");
    // get without -n replaces, as cp does.
    EXPECT_EQ(brindle({"get", "-f", "fmt", "new.img", "..", "host.txt"}, dir.path()).status, 1);
    // Restores the image once more, since the forced mkfs emptied it.
    image.writeTo(dir.file("full.img"));
    EXPECT_EQ(brindle({"get", "-f", "fmt", "full.img", "keep.me", "host.txt"}, dir.path()).status, 0);
    EXPECT_EQ(test::readFileBytes(dir.file("host.txt")), test::patternBytes(500, 9));
}

// The dates a CP/M 3 disk keeps in its stamp entries: created and updated.
TEST(CliStamps, LongListingShowsTheDatesTheDiskKeeps) {
    test::TempDir dir;
    ImageBuilder image(floppy());
    // The last argument fixes the directory entry. Entries 0 and 1 matter because the stamps in
    // entry 3 belong to the three entries before it, by position.
    image.addFile(0, "DATED", "TXT", test::patternBytes(200, 1), 0);
    image.addFile(0, "PLAIN", "TXT", test::patternBytes(10, 2), 1);
    std::array<std::uint8_t, 32> stamps{};
    // Marks the entry as one that holds stamps rather than a file. It still takes up a directory
    // entry, which is why the listing below reports 61 free and not 62.
    stamps[0] = 0x21;
    // Slot 0: created 1 July 1985 12:30, updated 2 July 1985 08:15 (days from 1 Jan 1978).
    const std::uint8_t slot[] = {0xB3, 0x0A, 0x12, 0x30, 0xB4, 0x0A, 0x08, 0x15, 0x00};
    std::memcpy(&stamps[1], slot, sizeof slot);
    image.setRawEntry(3, stamps);
    image.writeTo(dir.file("disk.img"));
    // The extra line declares the format as CP/M 3.
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy(), "  os 3\n"));
    CommandRun r = brindle({"ls", "-l", "-f", "fmt", "disk.img"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "User Name             Bytes   Recs    kB  Attributes              Created          Updated\n"
              "   0 dated.txt          200      2     1k -                       1985-07-01 12:30 1985-07-02 08:15\n"
              "   0 plain.txt           10      1     1k -                       -                -\n"
              "2 files, 2k used, 239k free, 61/64 directory entries free\n");
    CommandRun json = brindle({"ls", "--json", "-f", "fmt", "disk.img", "dated.txt"}, dir.path());
    EXPECT_NE(json.out.find("\"created\":\"1985-07-01T12:30:00Z\",\"accessed\":null,"
                            "\"modified\":\"1985-07-02T08:15:00Z\""),
              std::string::npos)
        << json.out;
    // The newest file comes first, and a file without a date goes last.
    CommandRun newest = brindle({"ls", "-1", "--sort", "date", "-f", "fmt", "disk.img"}, dir.path());
    EXPECT_EQ(newest.out, "dated.txt\nplain.txt\n");
    // -p carries the modification time both ways; touch stamps the file with now.
    test::writeFileBytes(dir.file("new.txt"), bytesOf("new"));
    // The first time is the access time and the second the modification time. Both are fixed so
    // that the check does not depend on when the test runs.
    struct timespec times[2] = {{1588748880, 0}, {1588748880, 0}};  // 2020-05-06 07:08 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("new.txt").c_str(), times, 0), 0);
    CommandRun put = brindle({"put", "-p", "-f", "fmt", "disk.img", "new.txt"}, dir.path());
    ASSERT_EQ(put.status, 0) << put.err;
    // Created is the moment of the put; updated is the host file's time.
    std::string listing = brindle({"ls", "-l", "-f", "fmt", "disk.img", "new.txt"}, dir.path()).out;
    // Skips the heading and cuts out the row of the one file, so that its columns can be checked
    // by position.
    std::size_t from = listing.find('\n') + 1;
    std::string line = listing.substr(from, listing.find('\n', from) - from);
    // The check is split around the Created column, which holds the time of the run and cannot be
    // predicted. The first 66 characters reach up to that column, and the last 17 are a space and
    // the 16 characters of the Updated date.
    EXPECT_EQ(line.substr(0, 66), "   0 new.txt              3      1     1k -                       ");
    EXPECT_EQ(line.substr(line.size() - 17), " 2020-05-06 07:08");
    ASSERT_EQ(brindle({"get", "-p", "-f", "fmt", "disk.img", "dated.txt", "out"}, dir.path()).status, 0);
    // The epoch of the file clock is up to the library, so the test compares the distance between
    // two files instead of an absolute time. new.txt still has the time set above, and out must
    // lie earlier by the difference of the two Unix times.
    EXPECT_EQ(std::filesystem::last_write_time(dir.file("out")).time_since_epoch(),
              std::filesystem::last_write_time(dir.file("new.txt")).time_since_epoch() -
                  std::chrono::seconds(1588748880 - 489140100));  // 1985-07-02 08:15 UTC
    ASSERT_EQ(brindle({"touch", "-f", "fmt", "disk.img", "dated.txt"}, dir.path()).status, 0);
    // Only the old Updated date is looked for. The Created date, 1985-07-01, may remain in the
    // row.
    EXPECT_EQ(brindle({"ls", "-l", "-f", "fmt", "disk.img", "dated.txt"}, dir.path()).out.find("1985-07-02"),
              std::string::npos);
}

// --exact trusts a last record's byte count only where the format keeps one.
TEST(CliExact, ByteCountsWhereTheFormatKeepsThem) {
    struct Case {
        // The file has 300 bytes, which fill 2 full records and part of a third, 3 x 128 = 384.
        // Without --exact the byte count is used in either format. With it, the plain format gives
        // whole records, 384, while the os 3 format still gives 300.
        std::string os;
        std::vector<std::string> options;
        std::size_t size;
    } cases[] = {
        {"", {}, 300},
        {"", {"--exact"}, 384},
        {"  os 3\n", {}, 300},
        {"  os 3\n", {"--exact"}, 300},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        ImageBuilder image(floppy());
        std::vector<std::uint8_t> data = test::patternBytes(300, 7);
        image.addFile(0, "PART", "DAT", data);
        image.writeTo(dir.file("disk.img"));
        writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy(), c.os));
        std::vector<std::string> get = {"get", "-f", "fmt", "disk.img", "part.dat", "out"};
        // The options go between the command name and -f; an empty list leaves the command
        // unchanged.
        get.insert(get.begin() + 1, c.options.begin(), c.options.end());
        ASSERT_EQ(brindle(get, dir.path()).status, 0);
        std::vector<std::uint8_t> out = test::readFileBytes(dir.file("out"));
        EXPECT_EQ(out.size(), c.size) << c.os << c.options.size();
        // Compares the 300 bytes of the original. In the 384-byte case the rest of the last record
        // is left out of the comparison.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        std::vector<std::string> cat = {"cat", "-f", "fmt", "disk.img", "part.dat"};
        cat.insert(cat.begin() + 1, c.options.begin(), c.options.end());
        EXPECT_EQ(brindle(cat, dir.path()).out.size(), c.size);
    }
}

// The bash completion offers commands, options, format names and the image's CP/M names.
TEST(CliCompletion, OffersCommandsFormatsAndNames) {
    test::TempDir dir;
    ImageBuilder image(floppy());
    image.addFile(0, "PIP", "COM", test::patternBytes(10, 1));
    image.addFile(3, "STAT", "COM", test::patternBytes(10, 2));
    image.writeTo(dir.file("disk.img"));
    // Two formats that share a prefix, so completing f has to offer both. The file is not called
    // diskdefs, which means -d has to be honoured for them to be found.
    writeText(dir.file("defs"), test::diskdefText("fmt", floppy()) + test::diskdefText("fmt2", floppy()));
    // The folder of the binary under test goes to the front of PATH, ahead of any installed
    // brindle.
    std::string bin = std::filesystem::path(BRINDLE_BINARY).parent_path().string();
    // The function t does what bash does before completing: it puts the words in COMP_WORDS,
    // points COMP_CWORD at the last one, calls the completion and prints the offers on one line.
    // The empty '' stands for a word not yet begun, so every file is offered, with the area in
    // front when it is not 0.
    writeText(dir.file("probe.sh"),
              "source " + quote(BRINDLE_SOURCE_DIR "/completion/brindle") +
                  "\n"
                  "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); _brindle;"
                  " echo \"${COMPREPLY[*]}\"; }\n"
                  "t brindle c\n"
                  "t brindle ls -d defs -f f\n"
                  "t brindle get -d defs -f fmt disk.img ''\n"
                  "t brindle mkfs --f\n"
                  "t brindle convert -f fmt disk.img out.dsk --to ed\n");
    // Error output goes into the same file, so a complaint from the script or the command also
    // breaks the comparison below.
    std::string cmd = "cd " + quote(dir.path()) + " && PATH=" + quote(bin) + ":$PATH bash probe.sh > out 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(textOf(test::readFileBytes(dir.file("out"))),
              "cat check containers convert catalog\nfmt fmt2\npip.com 3:stat.com\n--force\nedsk\n");
}

// The README's table of commands and --help give the same example for each command.
TEST(CliHelp, TheReadmeExamplesAreTheHelpExamples) {
    auto bytes = test::readFileBytes(BRINDLE_SOURCE_DIR "/README.md");
    std::string readme(bytes.begin(), bytes.end());
    std::string help = brindle({"--help"}).out;
    int examples = 0;
    for (std::size_t at = readme.find("| `brindle "); at != std::string::npos;
         at = readme.find("| `brindle ", at + 1)) {
        // Three characters, the bar, the space and the backtick, are skipped to reach the command;
        // the next backtick ends it.
        std::size_t start = at + 3, end = readme.find('`', start);
        std::string example = readme.substr(start, end - start);
        // The indent and the line end are part of the search, so an example that is only the
        // beginning of a longer one in the help does not count.
        EXPECT_NE(help.find("  " + example + "\n"), std::string::npos) << example;
        ++examples;
    }
    // Without the count, a README whose table had changed its form would give no examples and
    // pass. The 19 equals the number of names checked below.
    EXPECT_EQ(examples, 19);
    for (const char* name : {"formats", "detect", "ls", "get", "put", "rm", "mkfs", "df", "cat", "ren", "attr", "touch",
                             "check", "undelete", "containers", "convert", "mount", "umount", "help"})
        EXPECT_NE(readme.find(std::string("| `") + name + "` | `brindle "), std::string::npos) << name;
}

// A DateStamper disk keeps all three dates of a file, in the stamp file's slot of its entry.
TEST(CliStamps, DateStamperDatesInTheLongListing) {
    test::TempDir dir;
    ImageBuilder image(floppy());
    // One 16-byte slot for each of the 64 directory entries, 1024 bytes in all.
    std::vector<std::uint8_t> stamps(1024, 0);
    // Entry 1: created 1985-07-01 12:30, accessed 1986-01-02 03:04, updated 1985-07-02 08:15.
    const std::uint8_t slot[] = {0x85, 0x07, 0x01, 0x12, 0x30, 0x86, 0x01, 0x02,
                                 0x03, 0x04, 0x85, 0x07, 0x02, 0x08, 0x15};
    // Offset 16 is the slot of entry 1. The slot is filled in before the record is sealed, so that
    // the seal is made over the finished content.
    std::memcpy(&stamps[16], slot, sizeof slot);
    test::sealStampRecord(stamps.data());
    // The entries are fixed at 0 and 1 because a slot belongs to an entry by position: dated.txt
    // has to be entry 1 to get these dates. The stamp file's own slot stays zero, so it is listed
    // with dashes.
    image.addFile(0, "!!!TIME&", "DAT", stamps, 0);
    image.addFile(0, "DATED", "TXT", test::patternBytes(200, 1), 1);
    image.writeTo(dir.file("disk.img"));
    // No os line here, unlike the CP/M 3 test: the dates have to be found through the stamp file
    // on the disk.
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()));
    CommandRun r = brindle({"ls", "-l", "-f", "fmt", "disk.img"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "User Name             Bytes   Recs    kB  Attributes              Created          Accessed"
              "         Updated\n"
              "   0 !!!time&.dat      1024      8     1k -                       -                -"
              "                -\n"
              "   0 dated.txt          200      2     1k -                       1985-07-01 12:30 1986-01-02 03:04"
              " 1985-07-02 08:15\n"
              "2 files, 2k used, 239k free, 62/64 directory entries free\n");
}

// mount says what is wrong on the terminal before anything is mounted; no FUSE is needed
// to get that far.
TEST_F(SeveralAreas, MountRefusesBeforeMounting) {
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        // A wrong number of arguments gives status 2; a request that is well formed but can not be
        // met gives 1. The text after -o is checked as a whole, so the message repeats ro,big
        // although ro alone is known.
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"mount", "disk.img"}, 2, ""},
        {{"mount", "disk.img", "folder", "more"}, 2, ""},
        {{"mount", "-o", "ro,big", "disk.img", "folder"},
         1,
         "unknown mount option ro,big; brindle mount knows ro and rw\n"},
        {{"mount", "disk.img", "nofolder"}, 1, "not a folder: nofolder\n"},
        {{"mount", "-f", "nosuch", "disk.img", "folder"},
         1,
         "unknown format\nno format is named 'nosuch'; `brindle formats` lists them\n"},
        {{"umount"}, 2, ""},
        {{"umount", "a", "b"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The format is added only where mount has none of its own: the nosuch case must keep its
        // unknown format, and the umount cases test the bare argument count.
        if (std::find(args.begin(), args.end(), "-f") == args.end() && args[0] == "mount")
            args.insert(args.begin() + 1, {"-f", "fmt"});
        CommandRun r = brindle(args, dir.path());
        EXPECT_EQ(r.status, c.status) << args.size() << r.err;
        // For status 2 the text is not compared, so the empty err in those cases does not mean
        // that nothing is printed.
        if (c.status == 1) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST(CliHelp, EveryCommandHasHelp) {
    for (const char* name : {"formats", "detect", "ls", "get", "put", "rm", "mkfs", "df", "cat", "ren", "attr", "touch",
                             "check", "undelete", "containers", "convert", "mount", "umount", "help"}) {
        CommandRun r = brindle({"help", name});
        EXPECT_EQ(r.status, 0) << name;
        const std::string usage = std::string("usage: brindle ") + name;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // help begins with the usage line.
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << name << r.out;
        // The name must end here; otherwise the usage of a longer command that begins with the
        // same letters would pass for this one.
        EXPECT_TRUE(r.out[usage.size()] == ' ' || r.out[usage.size()] == '\n') << name << r.out;
        EXPECT_NE(r.out.find("Example: brindle " + std::string(name)), std::string::npos) << name;
    }
    CommandRun unknown = brindle({"help", "frob"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "no command is named 'frob'; brindle --help lists them\n");
}

}  // namespace
}  // namespace brindle
