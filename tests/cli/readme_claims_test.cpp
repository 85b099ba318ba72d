// The README's claims about the command line that no other test shows, each row naming the
// sentence it holds the program to, run as a user runs them (and as an ordinary user where
// file modes decide).
//
// Where the other README claims of the command line are shown (claim: test):
//   synopsis equals --help's usage: front_door_test RootUsageShowsEveryForm...
//   the table's example per command equals --help: cli_files_test (README table of commands)
//   -u all / --all-users / prefixes in get, cat, rm, touch: front_door_test, cli_files_test
//   "3 files in other user areas not copied; use -u all": front_door_test, cli_files_test
//   names after --, names shown with \xNN reached by get/cat/ren/rm/attr: front_door_test,
//     cli_files_test
//   formats: own file first, -l geometry/file/comment: cli_test, definitions_listing_test
//   ls default *.*, "N files without an extension not shown; use '*'", -l summary, -1,
//     --sort, `*` lists `..`: cli_files_test
//   get -n / --no-clobber "not replaced", get into a folder, --user-dirs, DEST -, a second
//     file of one name refused: cli_files_test, front_door_test
//   put NAME rules, "abcdefghij.c stored as ABCDEFGH", ren says the same: cli_files_test
//   put never replaces ("can not create CP/M file: file already exists"): cli_test,
//     cli_files_test
//   many files: each its own step, "0:gone.txt: no file matches", exit 1: front_door_test,
//     cli_files_test
//   --text, --exact: cli_files_test, textmode_test
//   -p on get and put, touch, stamps on a disk without them: cli_files_test, front_door_test
//   attr shows and sets (`3:pip.com R/O SYS`, WORD and +WORD): cli_files_test
//   mkfs: refuses a disk with files, a boot file too long, a folder, -b without boot
//     tracks: cli_files_test
//   "unknown format" / "unknown option -x" before the usage, exit 2: cli_test
//   --help, --version: cli_test
//   check, --repair, --dry-run, --restore, backups, "1 problem found", undelete,
//     ls --deleted: check_cli_test, check_test, undelete_test
//   -d FILE that does not open, "defined differently", FIFO / 4 MB definitions: cli_test
//   out-of-range keywords, 0x / octal numbers, comments: diskdefs_test
//   detect: ranking, "can not tell the format", the empty disk: cli_test, detection_test
//   the guard: "does not look like a FORMAT disk": cli_test, detection_test
//   lock, "is in use by another program": process_test, lock_test
//   cut-short images, --dir-only needs --force: cli_test, process_test
//   standard output checked, ulimit -f, get onto the image itself: process_test
//   an image must be a regular file or a block device: process_test, cli_test
//   the definitions the library holds checked against the facts: library_facts_test
//   df / ls --json fields: cli_files_test (and the JSON row here)
//   make install's table "What goes where", a tree that works wherever it lies:
//     tests/package/install_test.sh (package_install); the package: installed_test.sh
//   one version number, brindle --version: tests/package/version_test.sh
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "cli_run.h"

namespace brindle {
namespace {

using test::ImageBuilder;

std::string textOf(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

constexpr uid_t kNobody = 65534;

const std::string kUsageLs = "usage: brindle ls [-d FILE] [-f FORMAT] IMAGE [PATTERN ...]\n";

// One command line after "brindle", "-f fmt" added after the command, and what it gives.
struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// A README sentence and the command lines that show it, in order on one fresh disk.
struct Claim {
    std::string claim;
    std::vector<Step> steps;
    bool ordinaryUser = false;  // run as "nobody" when the suite runs as root
};

void PrintTo(const Claim& c, std::ostream* os) { *os << c.claim; }

// Runs brindle in cwd, as "nobody" when asked and the suite runs as root (root ignores
// file modes); the outputs are written by the calling shell, so they need no access.
CommandRun run(const std::vector<std::string>& args, const std::string& cwd, bool ordinaryUser) {
    if (!ordinaryUser || geteuid() != 0) return brindle(args, cwd);
    test::TempDir scratch;
    std::string cmd = "cd " + quote(cwd) + " && TZ=UTC timeout 30 runuser -u nobody -- " + quote(BRINDLE_BINARY);
    for (const std::string& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(scratch.file("out")) + " 2>" + quote(scratch.file("err"));
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, textOf(test::readFileBytes(scratch.file("out"))),
            textOf(test::readFileBytes(scratch.file("err")))};
}

class ReadmeClaim : public ::testing::TestWithParam<Claim> {
protected:
    test::TempDir dir;

    void SetUp() override {
        ImageBuilder image(test::smallFloppy());
        image.addFile(0, "NOTES", "TXT", {'z', 'e', 'r', 'o', 0x1A});
        image.addFile(3, "NOTES", "TXT", {'t', 'h', 'r', 'e', 'e', 0x1A});
        image.addFile(3, "STAT", "COM", test::patternBytes(200, 2));
        image.writeTo(dir.file("disk.img"));
        writeText(dir.file("diskdefs"), test::diskdefText("fmt", test::smallFloppy()));
        writeText(dir.file("host.txt"), "host\n");
        image.writeTo(dir.file("locked.img"));
        ImageBuilder odd(test::smallFloppy());
        odd.addFile(0,
                    "A\x01"
                    "B",
                    "TXT", {'o', 0x1A});
        odd.writeTo(dir.file("odd.img"));
        std::filesystem::create_directory(dir.file("shut"));
        // An ordinary user reaches every file but may write neither locked.img nor shut/.
        chmod(dir.path().c_str(), 0777);
        for (const char* f : {"disk.img", "odd.img", "diskdefs", "host.txt"}) chmod(dir.file(f).c_str(), 0666);
        chmod(dir.file("locked.img").c_str(), 0444);
        chmod(dir.file("shut").c_str(), 0555);
        // The files are the ordinary user's own either way, as they would be in real use
        // (an owner is told how to make the image writable).
        if (geteuid() == 0)
            for (const char* f : {"", "disk.img", "odd.img", "diskdefs", "host.txt", "locked.img", "shut"})
                if (chown(dir.file(f).c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << f;
    }
};

TEST_P(ReadmeClaim, HoldsOnTheCommandLine) {
    const Claim& c = GetParam();
    if (c.ordinaryUser && geteuid() == 0 &&
        std::system(("runuser -u nobody -- test -x " + quote(BRINDLE_BINARY)).c_str()) != 0)
        GTEST_SKIP() << "the user nobody can not run " << BRINDLE_BINARY;
    auto lockedBefore = test::readFileBytes(dir.file("locked.img"));
    for (const Step& s : c.steps) {
        std::vector<std::string> args = s.args;
        args.insert(args.begin() + 1, {"-f", "fmt"});
        CommandRun r = run(args, dir.path(), c.ordinaryUser);
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(r.status, s.status) << r.err;
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.err, s.err);
    }
    // Nothing refused ever changes the read-only image.
    EXPECT_EQ(test::readFileBytes(dir.file("locked.img")), lockedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ReadmeClaim,
    ::testing::Values(
        Claim{"`-u all`, `--all-users` and the prefix `*:` take every area in every command that takes a "
              "pattern: ls",
              {
                  {{"ls", "disk.img", "*:*.txt"}, 0, "00notes.txt\n03notes.txt\n", ""},
                  {{"ls", "-u", "3", "disk.img", "*:notes.txt"}, 0, "00notes.txt\n03notes.txt\n", ""},
                  {{"ls", "-1", "disk.img", "*:*"}, 0, "notes.txt\nnotes.txt\nstat.com\n", ""},
                  {{"ls", "-u", "all", "disk.img", "notes.txt"}, 0, "00notes.txt\n03notes.txt\n", ""},
                  {{"ls", "--all-users", "disk.img", "*.com"}, 0, "03stat.com\n", ""},
                  {{"ls", "disk.img", "*:gone.txt"}, 1, "", "*:gone.txt: no file matches\n"},
              }},
        Claim{"... `*:` in every command that takes a pattern: cat, attr, rm",
              {
                  {{"cat", "disk.img", "*:notes.txt"}, 0, std::string("zero\x1Athree\x1A"), ""},
                  {{"attr", "disk.img", "*:notes.txt"}, 0, "0:notes.txt -\n3:notes.txt -\n", ""},
                  {{"rm", "disk.img", "*:notes.txt"}, 0, "", ""},
                  {{"ls", "disk.img", "*"}, 0, "..\n03stat.com\n", ""},
              }},
        Claim{"`ls` lists every area unless `-u N` says one",
              {
                  {{"ls", "disk.img"}, 0, "00notes.txt\n03notes.txt\n03stat.com\n", ""},
                  {{"ls", "-u", "3", "disk.img"}, 0, "03notes.txt\n03stat.com\n", ""},
                  {{"ls", "-u", "0", "disk.img", "*.com"}, 1, "", "*.com: no file matches\n"},
              }},
        Claim{"Every command that works on an image, but `detect` and `catalog`, also takes `--wait` and "
              "`--force`",
              {
                  {{"ls", "--wait", "--force", "disk.img", "*.com"}, 0, "03stat.com\n", ""},
                  {{"cat", "--wait", "--force", "disk.img", "notes.txt"}, 0, std::string("zero\x1A"), ""},
                  {{"attr", "--wait", "--force", "disk.img", "notes.txt"}, 0, "0:notes.txt -\n", ""},
                  {{"check", "--wait", "--force", "disk.img"}, 0, "no problems found\n", ""},
                  {{"df", "--wait", "--force", "disk.img"},
                   0,
                   "Format      fmt\nBlock size  1024 bytes\n"
                   "Blocks      243 total, 2 directory, 3 used, 238 free\n"
                   "Kilobytes   243 total, 2 directory, 3 used, 238 free\n"
                   "Directory   64 entries, 3 used, 61 free\nReserved    2 tracks, 52 sectors\n",
                   ""},
                  {{"ren", "--wait", "--force", "disk.img", "notes.txt", "n.txt"}, 0, "", ""},
                  {{"put", "--wait", "--force", "disk.img", "host.txt"}, 0, "", ""},
                  {{"get", "--wait", "--force", "disk.img", "host.txt", "-"}, 0, "host\n", ""},
                  {{"rm", "--wait", "--force", "disk.img", "host.txt"}, 0, "", ""},
                  {{"ls", "--wait", "--force", "disk.img", "*.txt"}, 0, "00n.txt\n03notes.txt\n", ""},
              }},
        Claim{"JSON: `files[].name` the name without user digits (control characters as `\\u00XX`); ls "
              "prints control characters as `\\xNN`",
              {
                  {{"ls", "odd.img"}, 0, "00a\\x01b.txt\n", ""},
                  {{"ls", "--json", "odd.img"},
                   0,
                   "{\"files\":[{\"user\":0,\"name\":\"a\\u0001b.txt\",\"size\":2,\"records\":1,\"blocks\":1,"
                   "\"kilobytes\":1,\"attributes\":[],\"created\":null,\"accessed\":null,\"modified\":null}],"
                   "\"summary\":{\"files\":1,\"kilobytes_used\":1,\"kilobytes_free\":240,\"directory_entries\":64,"
                   "\"directory_entries_free\":63}}\n",
                   ""},
              }},
        Claim{"an unknown option as \"unknown option -x\" before the usage text; 2 on a usage error",
              {
                  {{"ls", "-x", "disk.img"}, 2, "", "brindle ls: unknown option -x\n" + kUsageLs},
              }},
        Claim{"a read-only image makes put, delete and mkfs fail with \"IMAGE is read-only\" and changes "
              "nothing; ls and check open the image read-only",
              {
                  {{"put", "locked.img", "host.txt"},
                   1,
                   "",
                   "locked.img is read-only: make it writable with chmod u+w locked.img\n"},
                  {{"rm", "locked.img", "notes.txt"},
                   1,
                   "",
                   "locked.img is read-only: make it writable with chmod u+w locked.img\n"},
                  {{"mkfs", "--force", "locked.img"},
                   1,
                   "",
                   "locked.img is read-only: make it writable with chmod u+w locked.img\n"},
                  {{"ls", "locked.img", "*.txt"}, 0, "00notes.txt\n03notes.txt\n", ""},
                  {{"check", "locked.img"}, 0, "no problems found\n", ""},
              },
              true},
        Claim{"a read-only folder makes mkfs fail with the system's text (\"Permission denied\"); get into a "
              "missing or read-only folder says which file it can not create and why, and leaves nothing",
              {
                  {{"mkfs", "shut/new.img"}, 1, "", "can not make new file system: Permission denied\n"},
                  {{"get", "disk.img", "notes.txt", "shut/notes.txt"},
                   1,
                   "",
                   "shut/notes.txt: can not create host file: Permission denied\n"},
                  {{"get", "disk.img", "notes.txt", "missing/notes.txt"},
                   1,
                   "",
                   "missing/notes.txt: can not create host file: No such file or directory\n"},
                  {{"get", "disk.img", "*.txt", "shut/"},
                   1,
                   "",
                   // The failures come after the rest, one line each.
                   "1 file in other user areas not copied; use -u all\n"
                   "0:notes.txt: can not create host file: Permission denied\n"},
              },
              true}),
    [](const ::testing::TestParamInfo<Claim>& info) { return "claim" + std::to_string(info.index); });

// The README's figures of the shipped library, counted from the library's own comments: a
// definition with a "facts:" row is checked against a primary source, one with
// "facts: none:" names a source in a layout of its own, one without either has none yet.
struct LibraryFigures {
    int definitions = 0, checked = 0, ownLayout = 0, noSource = 0, aliases = 0;
};

LibraryFigures countLibrary(const std::string& text) {
    LibraryFigures f;
    std::istringstream lines(text);
    std::string line, comment;
    while (std::getline(lines, line)) {
        if (line.rfind("#", 0) == 0) {
            comment += line + "\n";
            continue;
        }
        if (line.rfind("diskdef ", 0) == 0) {
            ++f.definitions;
            if (comment.find("# facts: none") != std::string::npos) ++f.ownLayout;
            else if (comment.find("# facts: ") != std::string::npos) ++f.checked;
            else ++f.noSource;
            if (comment.find("# alias of ") != std::string::npos) ++f.aliases;
        }
        comment.clear();
    }
    return f;
}

// The number the README gives where `pattern` (one group of digits) matches.
int readmeFigure(const std::string& readme, const std::string& pattern) {
    std::smatch m;
    std::string flat = std::regex_replace(readme, std::regex("\\s+"), " ");
    if (!std::regex_search(flat, m, std::regex(pattern))) return -1;
    return std::stoi(m[1]);
}

TEST(ReadmeLibraryFigures, MatchTheShippedDefinitionsAndTheFactsTable) {
    const std::string readme = textOf(test::readFileBytes(BRINDLE_SOURCE_DIR "/README.md"));
    const LibraryFigures f = countLibrary(textOf(test::readFileBytes(BRINDLE_SOURCE_DIR "/diskdefs")));
    EXPECT_EQ(readmeFigure(readme, "The shipped `diskdefs` holds (\\d+) definitions"), f.definitions);
    EXPECT_EQ(readmeFigure(readme, "(\\d+) definitions are checked against a primary source"), f.checked);
    EXPECT_EQ(readmeFigure(readme, "(\\d+) more name a primary source"), f.ownLayout);
    EXPECT_EQ(readmeFigure(readme, "(\\d+) have no primary source yet"), f.noSource);
    EXPECT_EQ(readmeFigure(readme, "(\\d+) are aliases"), f.aliases);

    // The facts table's rows, and those no definition names in a facts line.
    std::istringstream rows(textOf(test::readFileBytes(BRINDLE_SOURCE_DIR "/tests/engine/data/formats-facts.tsv")));
    std::string row;
    std::getline(rows, row);  // the header
    std::vector<std::string> ids;
    while (std::getline(rows, row))
        if (!row.empty()) ids.push_back(row.substr(0, row.find('\t')));
    const std::string library = textOf(test::readFileBytes(BRINDLE_SOURCE_DIR "/diskdefs"));
    std::string factsLines;
    const std::regex factsLine("# facts: [^\n]*(\n#   [^\n]*)*");
    for (std::sregex_iterator it(library.begin(), library.end(), factsLine), end; it != end; ++it)
        factsLines += it->str() + " ";
    int unnamed = 0;
    for (const std::string& id : ids)
        if (!std::regex_search(factsLines, std::regex("(^|[ :(])" + std::regex_replace(id, std::regex("[.+]"), "\\$&") +
                                                      "($|[ ,;:)\n])")))
            ++unnamed;
    EXPECT_EQ(readmeFigure(readme, "The facts table holds (\\d+) formats"), int(ids.size()));
    EXPECT_EQ(readmeFigure(readme, "formats; (\\d+) have no definition"), unnamed);
}

}  // namespace
}  // namespace brindle
