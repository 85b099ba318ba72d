// What a newcomer meets on the command line, step by step on one disk: many host files
// put at once, every user area reached by -u all and *:, patterns that leave other areas
// behind said so, names that match nothing said one way, names that start with -, and
// time stamps on a new CP/M 3 disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cli_run.h"

namespace brindle {
namespace {

using test::BuilderGeometry;
using test::ImageBuilder;

BuilderGeometry floppy() {
    BuilderGeometry g;
    g.linear = true;
    return g;
}

std::string textOf(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// One command line and what it must give. "IMAGE" stands for the disk's path in err.
struct Step {
    std::vector<std::string> args;  // after the command: -f fmt is added
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const Step& s, std::ostream* os) {
    for (const std::string& a : s.args) *os << a << ' ';
}

class FrontDoor : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string img = dir.file("disk.img");

    void SetUp() override {
        ImageBuilder image(floppy());
        image.addFile(0, "PIP", "COM", test::patternBytes(300, 1));
        image.addFile(3, "STAT", "COM", test::patternBytes(200, 2));
        image.addFile(3, "NOTES", "TXT", {'n', '\r', '\n', 0x1A});
        image.addFile(5, "-BIOS", "ASM", {'b', '\r', '\n', 0x1A});
        image.writeTo(img);
        writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()));
        writeText(dir.file("a.asm"), "aaa");
        writeText(dir.file("b.asm"), "bbb");
    }

    void runSteps(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            std::vector<std::string> args = s.args;
            args.insert(args.begin() + 1, {"-f", "fmt"});
            CommandRun r = brindle(args, dir.path());
            SCOPED_TRACE(::testing::PrintToString(s));
            EXPECT_EQ(r.status, s.status) << r.err;
            EXPECT_EQ(r.out, s.out);
            EXPECT_EQ(r.err, s.err);
        }
    }
};

TEST_F(FrontDoor, PutOfTwoHostFilesPutsBoth) {
    runSteps({
        // b.asm exists on the host: it is a second file, not the name of the first.
        {{"put", "disk.img", "a.asm", "b.asm"}, 0, "", ""},
        {{"cat", "disk.img", "a.asm", "b.asm"}, 0, "aaabbb", ""},
        // A name that is no host file is the CP/M name, as it always was.
        {{"put", "disk.img", "a.asm", "c.asm"}, 0, "", ""},
        {{"cat", "disk.img", "c.asm"}, 0, "aaa", ""},
        // A CP/M name never holds a host path.
        {{"put", "disk.img", "a.asm", "sub/d.asm"},
         1,
         "",
         "sub/d.asm: illegal CP/M filename (several files: put IMAGE FILE... [USER:])\n"},
        {{"ls", "disk.img", "0:*"}, 0, "00pip.com\n00a.asm\n00b.asm\n00c.asm\n", ""},
    });
}

TEST_F(FrontDoor, EveryUserAreaIsReachedAndTheOthersAreNamed) {
    runSteps({
        {{"get", "disk.img", "*.*", "out/"}, 0, "", "3 files in other user areas not copied; use -u all\n"},
        {{"get", "-u", "all", "disk.img", "*.*", "all/"}, 0, "", ""},
        {{"get", "--all-users", "disk.img", "*.com", "coms/"}, 0, "", ""},
        {{"cat", "disk.img", "*:notes.txt"}, 0, "n\r\n\x1a", ""},
        {{"cat", "--text", "disk.img", "3:*.txt", "5:*"}, 0, "n\nb\n", ""},
        // A prefix chose the area on purpose: nothing to say of the others.
        {{"get", "disk.img", "3:*.com", "-"}, 0, textOf(test::patternBytes(200, 2)), ""},
        {{"attr", "-u", "all", "disk.img", "*.com"}, 0, "0:pip.com -\n3:stat.com -\n", ""},
        {{"rm", "disk.img", "*:*.com"}, 0, "", ""},
        {{"ls", "disk.img"}, 0, "03notes.txt\n05-bios.asm\n", ""},
    });
    EXPECT_EQ(test::readFileBytes(dir.file("out/pip.com")), test::patternBytes(300, 1));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/stat.com")));
    EXPECT_EQ(test::readFileBytes(dir.file("all/stat.com")), test::patternBytes(200, 2));
    EXPECT_TRUE(std::filesystem::exists(dir.file("all/-bios.asm")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("coms/stat.com")));
}

TEST_F(FrontDoor, NamesThatMatchNothingOrStartWithADash) {
    runSteps({
        {{"ls", "disk.img", "pip.com", "gone.txt"}, 1, "00pip.com\n", "gone.txt: no file matches\n"},
        // The detailed listings count each pattern's files as they stream or sort them.
        {{"ls", "-1", "disk.img", "pip.com", "gone.txt"}, 1, "pip.com\n", "gone.txt: no file matches\n"},
        {{"ls", "-1", "--sort", "name", "disk.img", "gone.txt", "pip.com"},
         1,
         "pip.com\n",
         "gone.txt: no file matches\n"},
        {{"rm", "disk.img", "gone.txt"}, 1, "", "0:gone.txt: no file matches\n"},
        {{"attr", "disk.img", "gone.txt"}, 1, "", "0:gone.txt: no file matches\n"},
        {{"ren", "disk.img", "gone.txt", "x.txt"}, 1, "", "0:gone.txt: no file matches\n"},
        {{"get", "disk.img", "gone.txt", "x"}, 1, "", "gone.txt: no file matches\n"},
        {{"ren", "disk.img", "pip.com", "3:stat.com"}, 1, "", "3:stat.com: file already exists\n"},
        {{"cat", "disk.img", "--", "5:-bios.asm"}, 0, "b\r\n\x1a", ""},
        {{"undelete", "disk.img", "5:gone.txt"}, 1, "", "5:gone.txt: no file matches\n"},
        {{"ls", "disk.img", "nosuch.img"}, 1, "", "nosuch.img: no file matches\n"},
        {{"ls", "nosuch.img"}, 1, "", "nosuch.img: No such file or directory\n"},
        {{"ls", "-f", "FMT", "disk.img", "0:*"}, 0, "00pip.com\n", ""},
    });
}

// `brindle COMMAND --help` (or -h) shows what `brindle help COMMAND` shows, wherever it
// stands among the arguments; after -- it is a name like any other.
TEST_F(FrontDoor, EveryCommandTakesHelp) {
    const char* commands[] = {"ls",     "get",     "put",     "rm",         "mkfs",  "df",
                              "cat",    "ren",     "attr",    "touch",      "check", "undelete",
                              "detect", "convert", "formats", "containers", "mount", "catalog"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        CommandRun help = brindle({"help", command}, dir.path());
        ASSERT_EQ(help.status, 0) << help.err;
        ASSERT_NE(help.out.find("usage: brindle " + std::string(command)), std::string::npos);
        for (std::vector<std::string> args :
             {std::vector<std::string>{command, "--help"}, {command, "-h"}, {command, "disk.img", "x", "--help"}}) {
            CommandRun r = brindle(args, dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, help.out);
            EXPECT_EQ(r.err, "");
        }
    }
    runSteps({{{"cat", "disk.img", "--", "--help"}, 1, "", "--help: no file matches\n"}});
}

TEST_F(FrontDoor, TimeStampsOnANewCpm3Disk) {
    BuilderGeometry cpm3 = floppy();
    writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy()) + test::diskdefText("fmt3", cpm3, "  os 3\n"));
    runSteps({
        {{"mkfs", "-f", "fmt3", "--stamps", "new3.img"}, 0, "", ""},
        {{"put", "-f", "fmt3", "-p", "new3.img", "a.asm"}, 0, "", ""},
        {{"touch", "-f", "fmt3", "new3.img", "a.asm"}, 0, "", ""},
        {{"check", "-f", "fmt3", "new3.img"}, 0, "no problems found\n", ""},
        // User areas 16..31 of a CP/M 3 disk hold passwords: no file is made there.
        {{"put", "-f", "fmt3", "new3.img", "a.asm", "16:h.txt"},
         1,
         "",
         "16:h.txt: can not create CP/M file: illegal CP/M filename\n"},
        {{"ren", "-f", "fmt3", "new3.img", "a.asm", "20:a.asm"}, 1, "", "20:a.asm: illegal CP/M filename\n"},
        // Without stamps the date has nowhere to go, and the command says so.
        {{"mkfs", "-f", "fmt3", "plain3.img"}, 0, "", ""},
        {{"put", "-f", "fmt3", "-p", "plain3.img", "a.asm"},
         0,
         "",
         "warning: the disk keeps no time stamps for the file; the host file's date is not kept\n"},
        {{"touch", "-f", "fmt3", "plain3.img", "a.asm"},
         1,
         "",
         "0:a.asm: the disk keeps no time stamps for the file\n"},
        {{"mkfs", "--stamps", "notcpm3.img"}, 1, "", "--stamps: fmt keeps no CP/M 3 time stamps (os 3)\n"},
    });
}

// Two names of one user area that the host shows alike (another program wrote one in lower
// case): the second is refused, and the hint is not --user-dirs, which would not help.
TEST_F(FrontDoor, NamesOfOneAreaThatLandOnOneHostFile) {
    ImageBuilder image(floppy());
    image.addFile(0, "ABC", "", {'1'});
    image.addFile(0, "abc", "", {'2'});
    image.addFile(3, "ABC", "", {'3'});
    image.writeTo(img);
    runSteps({
        {{"get", "disk.img", "0:*", "out/"},
         1,
         "",
         "0:abc: same host file as 0:abc; get it alone under another name\n"},
        {{"get", "-u", "all", "disk.img", "abc", "flat/"},
         1,
         "",
         "0:abc: same host file as 0:abc; get it alone under another name\n"
         "3:abc: same host file as 0:abc; use --user-dirs\n"},
    });
}

// Names whose stored bytes hold a zero byte or a blank inside: listed whole, the zero byte
// as \x00, and copied out under the name the listing shows, never a cut one that another
// file's name could equal.
TEST_F(FrontDoor, NamesWithAZeroByteOrABlankInsideAreNeverCut) {
    ImageBuilder image(floppy());
    image.addFile(0, std::string("AB\0CD", 5), "TXT", {'0'});
    image.addFile(0, "AB", "TXT", {'1'});
    image.addFile(0, "SP ACE", "TXT", {'2'});
    image.addFile(0, "SP", "TXT", {'3'});
    image.writeTo(img);
    runSteps({
        {{"ls", "disk.img"}, 0, "00ab\\x00cd.txt\n00ab.txt\n00sp ace.txt\n00sp.txt\n", ""},
        {{"get", "disk.img", "*.txt", "out/"}, 0, "", ""},
        {{"get", "disk.img", "ab\\x00cd.txt", "one"}, 0, "", ""},
        {{"cat", "disk.img", "sp ace.txt", "sp.txt"}, 0, "23", ""},
    });
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("out"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ab.txt", "ab\\x00cd.txt", "sp ace.txt", "sp.txt"}));
    EXPECT_EQ(textOf(test::readFileBytes(dir.file("out/ab\\x00cd.txt"))), "0");
    EXPECT_EQ(textOf(test::readFileBytes(dir.file("out/sp ace.txt"))), "2");
    EXPECT_EQ(textOf(test::readFileBytes(dir.file("one"))), "0");
}

// A CP/M 3 disk as CP/M 3 sees its passwords: pip.com read-protected by the password
// SECRET (its password entry at 4, its mode in the stamp slot), stat.com unprotected.
class Cpm3Passwords : public FrontDoor {
protected:
    void SetUp() override {
        FrontDoor::SetUp();
        ImageBuilder image(floppy());
        image.addFile(0, "PIP", "COM", test::patternBytes(300, 1), 0);
        image.addFile(0, "STAT", "COM", test::patternBytes(200, 2), 1);
        std::array<std::uint8_t, 32> stamps{};
        stamps[0] = 0x21;
        stamps[9] = 0x80;
        image.setRawEntry(3, stamps);
        std::array<std::uint8_t, 32> password{};
        password[0] = 16;
        std::memcpy(&password[1], "PIP     COM", 11);
        password[13] = 0x5A;
        for (int k = 0; k < 8; ++k) password[std::size_t(23 - k)] = std::uint8_t("SECRET  "[k] ^ 0x5A);
        image.setRawEntry(4, password);
        image.writeTo(img);
        writeText(dir.file("diskdefs"), test::diskdefText("fmt", floppy(), "  os 3\n"));
    }

    // Each step with its standard input: the password, where one is given.
    void runWithInput(const std::vector<std::pair<std::string, Step>>& steps) {
        for (const auto& [input, s] : steps) {
            std::vector<std::string> args = s.args;
            args.insert(args.begin() + 1, {"-f", "fmt"});
            CommandRun r = brindle(args, dir.path(), &input);
            SCOPED_TRACE(::testing::PrintToString(s));
            EXPECT_EQ(r.status, s.status) << r.err;
            EXPECT_EQ(r.out, s.out);
            EXPECT_EQ(r.err, s.err);
        }
    }
};

const std::string kHeading =
    "User Name             Bytes   Recs    kB  Attributes              Prot   Created          Updated\n";

TEST_F(Cpm3Passwords, LongListingShowsModesAndPasswordEntries) {
    const std::string attrUsage =
        "usage: brindle attr [-d FILE] [-f FORMAT] [-u N] IMAGE NAME [[+|-]ro] [[+|-]sys] [[+|-]arc] [[+|-]f1..f4] "
        "[--protect MODE --password]\n";
    runSteps({
        {{"ls", "-l", "disk.img"},
         0,
         kHeading + "   0 pip.com            300      3     1k -                       Read   -                -\n"
                    "   0 stat.com           200      2     1k -                       -      -                -\n"
                    "   0 pip.com      password entry\n"
                    "2 files, 2k used, 239k free, 60/64 directory entries free\n",
         ""},
        // The password entry is no file of user 16.
        {{"ls", "disk.img"}, 0, "00pip.com\n00stat.com\n", ""},
        {{"ls", "--json", "disk.img", "pip.com"},
         0,
         "{\"files\":[{\"user\":0,\"name\":\"pip.com\",\"size\":300,\"records\":3,\"blocks\":1,\"kilobytes\":1,"
         "\"attributes\":[],\"protection\":\"Read\",\"created\":null,\"accessed\":null,\"modified\":null}],"
         "\"password_entries\":[{\"user\":0,\"name\":\"pip.com\"}],\"summary\":{\"files\":1,\"kilobytes_used\":1,"
         "\"kilobytes_free\":239,\"directory_entries\":64,\"directory_entries_free\":60}}\n",
         ""},
        {{"attr", "disk.img", "*.com"}, 0, "0:pip.com Prot=Read\n0:stat.com -\n", ""},
        // The other attributes need no password.
        {{"attr", "disk.img", "pip.com", "+ro"}, 0, "", ""},
        {{"attr", "disk.img", "pip.com"}, 0, "0:pip.com R/O Prot=Read\n", ""},
        {{"attr", "disk.img", "pip.com", "--protect", "none"},
         2,
         "",
         "brindle attr: --protect needs --password: the file's password, read from standard input\n" + attrUsage},
        {{"attr", "disk.img", "pip.com", "--password"},
         2,
         "",
         "brindle attr: --password goes with --protect\n" + attrUsage},
        {{"attr", "disk.img", "pip.com", "--protect", "all", "--password"},
         2,
         "",
         "brindle attr: --protect takes read, write, delete or none, not 'all'\n" + attrUsage},
    });
}

TEST_F(Cpm3Passwords, ModesChangeOnlyWithThePassword) {
    const auto before = test::readFileBytes(img);
    runWithInput({
        {"",
         {{"attr", "disk.img", "pip.com", "--protect", "none", "--password"},
          1,
          "",
          "--password: no password on standard input\n"}},
        {"other\n",
         {{"attr", "disk.img", "pip.com", "--protect", "none", "--password"}, 1, "", "0:pip.com: wrong password\n"}},
        {"toolongpw\n",
         {{"attr", "disk.img", "pip.com", "--protect", "none", "--password"},
          1,
          "",
          "a password has 1 to 8 characters\n"}},
    });
    EXPECT_EQ(test::readFileBytes(img), before);
    runWithInput({
        // Compared in upper case, as CP/M 3 compares it.
        {"secret\n", {{"attr", "disk.img", "pip.com", "--protect", "write", "--password"}, 0, "", ""}},
        {"new\n", {{"attr", "disk.img", "stat.com", "--protect", "delete", "--password"}, 0, "", ""}},
        {"",
         {{"ls", "-l", "disk.img"},
          0,
          kHeading + "   0 pip.com            300      3     1k -                       Write  -                -\n"
                     "   0 stat.com           200      2     1k -                       Delete -                -\n"
                     "   0 stat.com     password entry\n"
                     "   0 pip.com      password entry\n"
                     "2 files, 2k used, 239k free, 59/64 directory entries free\n",
          ""}},
        // None takes the password entry away; the file then gets a new one.
        {"SECRET\r\n", {{"attr", "disk.img", "pip.com", "--protect", "none", "--password"}, 0, "", ""}},
        {"", {{"attr", "disk.img", "*.com"}, 0, "0:pip.com -\n0:stat.com Prot=Delete\n", ""}},
        {"p2\n", {{"attr", "disk.img", "pip.com", "--protect", "read", "--password"}, 0, "", ""}},
        {"", {{"check", "disk.img"}, 0, "no problems found\n", ""}},
    });
    // The passwords are on the disk only in their encoded form.
    const auto after = test::readFileBytes(img);
    const std::string bytes(after.begin(), after.end());
    for (const char* clear : {"SECRET", "TERCES", "NEW", "WEN", "P2"})
        EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
}

// A password entry goes with its file, as CP/M 3 renames and deletes it: left behind, it
// would protect the next file of the name.
TEST_F(Cpm3Passwords, PasswordEntriesGoWithTheirFile) {
    runSteps({
        {{"ren", "disk.img", "pip.com", "2:tools.com"}, 0, "", ""},
        {{"ls", "-l", "disk.img", "2:*"},
         0,
         kHeading + "   2 tools.com          300      3     1k -                       Read   -                -\n"
                    "   2 tools.com    password entry\n"
                    "1 file, 1k used, 239k free, 60/64 directory entries free\n",
         ""},
        {{"rm", "disk.img", "2:tools.com"}, 0, "", ""},
        {{"put", "disk.img", "a.asm", "2:tools.com"}, 0, "", ""},
        {{"attr", "disk.img", "2:tools.com"}, 0, "2:tools.com -\n", ""},
    });
    // The new file is not bound to the old password.
    runWithInput({{"fresh\n", {{"attr", "disk.img", "2:tools.com", "--protect", "read", "--password"}, 0, "", ""}}});
}

// Where the disk has no stamp entries, no mode can be kept, and nothing is written.
TEST_F(Cpm3Passwords, ADiskWithoutStampsKeepsNoMode) {
    runWithInput({
        {"", {{"mkfs", "plain.img"}, 0, "", ""}},
        {"", {{"put", "plain.img", "a.asm"}, 0, "", ""}},
        {"pw\n",
         {{"attr", "plain.img", "a.asm", "--protect", "read", "--password"},
          1,
          "",
          "0:a.asm: the disk keeps no password mode for the file\n"}},
    });
}

// A read-only image file is never written or replaced, whoever asks.
TEST_F(FrontDoor, AReadOnlyImageIsNeverWritten) {
    ASSERT_EQ(chmod(img.c_str(), 0444), 0);
    const auto before = test::readFileBytes(img);
    const std::string readOnly = "disk.img is read-only: make it writable with chmod u+w disk.img\n";
    runSteps({
        {{"put", "disk.img", "a.asm"}, 1, "", readOnly},
        {{"rm", "disk.img", "pip.com"}, 1, "", readOnly},
        {{"mkfs", "--force", "disk.img"}, 1, "", readOnly},
        {{"ls", "disk.img", "0:*"}, 0, "00pip.com\n", ""},
    });
    EXPECT_EQ(test::readFileBytes(img), before);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// The README's synopsis is the program's own usage text, line for line.
TEST(FrontDoorReadme, SynopsisEqualsTheUsageText) {
    auto bytes = test::readFileBytes(std::string(BRINDLE_SOURCE_DIR) + "/README.md");
    const std::string readme(bytes.begin(), bytes.end());
    const std::size_t section = readme.find("## The command-line tool\n\n");
    ASSERT_NE(section, std::string::npos);
    const std::size_t start = section + std::string("## The command-line tool\n\n").size();
    const std::string block = readme.substr(start, readme.find("\n\n", start) - start + 1);
    std::string usage = brindle({"--help"}).out;
    usage = usage.substr(0, usage.find("\n\n") + 1);
    std::string expected;
    for (std::size_t at = 0; at < usage.size();) {
        std::size_t end = usage.find('\n', at);
        std::string line = usage.substr(at, end - at);
        line = line.substr(line.find("brindle "));
        expected += "    " + line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(block, expected);
}

}  // namespace
}  // namespace brindle
