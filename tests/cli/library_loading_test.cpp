// The libraries only some commands need (SQLite, libarchive, libfuse3, LibDsk) are loaded
// when those commands first call them: the programs do not name them among the libraries
// the system loads at start, a command that needs a missing one says which and why, and
// every other command runs as before. A missing library is made with the loader's test
// variable, which takes a library away by its soname.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "cli_run.h"
#include "image_builder.h"

namespace brindle {
namespace {

constexpr const char* kVariable = "BRINDLE_TEST_ABSENT_LIBRARIES";
constexpr const char* kAll = "libsqlite3.so.0:libarchive.so.13:libfuse3.so.3";

// The variable set for the life of the value (the commands inherit it), or unset.
class Withheld {
public:
    explicit Withheld(const char* sonames) {
        if (sonames != nullptr) setenv(kVariable, sonames, 1);
        else unsetenv(kVariable);
    }
    ~Withheld() { unsetenv(kVariable); }
    Withheld(const Withheld&) = delete;
    Withheld& operator=(const Withheld&) = delete;
};

// The sonames the program's dynamic section asks the system to load at start.
std::set<std::string> neededLibraries(const std::string& program) {
    std::set<std::string> needed;
    FILE* p = ::popen(("LC_ALL=C readelf -d " + quote(program)).c_str(), "r");
    if (p == nullptr) return needed;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string text = line;
        if (text.find("(NEEDED)") == std::string::npos) continue;
        const std::size_t open = text.find('['), close = text.find(']');
        if (open != std::string::npos && close > open) needed.insert(text.substr(open + 1, close - open - 1));
    }
    ::pclose(p);
    return needed;
}

TEST(LibraryLoading, NoProgramLoadsTheCommandsOwnLibrariesAtStart) {
    std::vector<std::string> programs = {BRINDLE_BINARY};
#ifdef BRINDLE_GUI_BINARY
    programs.push_back(BRINDLE_GUI_BINARY);
#endif
    for (const std::string& program : programs) {
        const std::set<std::string> needed = neededLibraries(program);
        ASSERT_TRUE(needed.count("libc.so.6")) << program << ": readelf -d gave no NEEDED entries";
        for (const char* lazy : {"libsqlite3.so.0", "libarchive.so.13", "libfuse3.so.3", "libdsk.so.4"})
            EXPECT_FALSE(needed.count(lazy)) << program << " loads " << lazy << " at start";
    }
}

class MissingLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.file("a.img");
        ASSERT_EQ(brindle({"mkfs", "-d", defs, "-f", "ibm-3740", image}).status, 0);
        writeText(dir.file("h.txt"), "hello\n");
        ASSERT_EQ(brindle({"put", "-d", defs, "-f", "ibm-3740", image, dir.file("h.txt"), "H.TXT"}).status, 0);
        ASSERT_EQ(::mkdir(dir.file("m").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.file("disks").c_str(), 0755), 0);
        ASSERT_EQ(std::system(("cp " + quote(image) + " " + quote(dir.file("disks/a.img")) + " && tar -cf " +
                               quote(dir.file("disks/b.tar")) + " -C " + quote(dir.path()) + " a.img")
                                  .c_str()),
                  0);
    }

    test::TempDir dir;
    const std::string defs = std::string(BRINDLE_SOURCE_DIR) + "/diskdefs";
    std::string image;
};

TEST_F(MissingLibrary, ACommandThatNeedsItSaysWhichAndWhy) {
    const std::string db = dir.file("c.sqlite");
    const std::string sqlite = "SQLite could not be loaded: libsqlite3.so.0: withheld by " + std::string(kVariable);
    struct Case {
        const char* withheld;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"libsqlite3.so.0",
         {"catalog", "-d", defs, "--db", db, dir.file("disks")},
         "cannot open the catalogue " + db + ": " + sqlite + "\n"},
        {kAll, {"catalog", "--db", db, "find", "*.txt"}, "cannot open the catalogue " + db + ": " + sqlite + "\n"},
        {"libfuse3.so.3",
         {"mount", "-d", defs, "-f", "ibm-3740", image, dir.file("m")},
         "can not mount " + image + " on " + dir.file("m") +
             ": libfuse3 could not be loaded: libfuse3.so.3: withheld by " + kVariable + "\n"},
    };
    for (const Case& c : cases) {
        Withheld w(c.withheld);
        CommandRun r = brindle(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // Nothing was made or mounted.
    struct stat st {};
    EXPECT_NE(::stat(db.c_str(), &st), 0);
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string table(std::istreambuf_iterator<char>(mounts), {});
    EXPECT_EQ(table.find(" " + dir.file("m") + " "), std::string::npos);
}

// Without libarchive the catalogue records each archive as skipped, saying why, and reads
// the plain images; the next run, with the library, reads the archive.
TEST_F(MissingLibrary, WithoutLibarchiveArchivesAreSkippedAndReadLater) {
    const std::string db = dir.file("c.sqlite");
    {
        Withheld w("libarchive.so.13");
        CommandRun r = brindle({"catalog", "-d", defs, "--db", db, dir.file("disks")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "2 files: 2 read, 0 unchanged, 0 gone; images read: 1 known, 0 unknown, 1 skipped\n");
        CommandRun json = brindle({"catalog", "-d", defs, "--db", db, "--json", dir.file("disks/b.tar")});
        const std::string tarRow = "{\"path\":\"" + dir.file("disks/b.tar") +
                                   "\",\"member\":\"\",\"size\":0,\"sha256\":\"\",\"container\":\"raw\",\"status\":"
                                   "\"skipped\",\"format\":null,\"candidates\":\"\",\"reason\":\"cannot read the "
                                   "archive: libarchive could not be loaded: libarchive.so.13: withheld by " +
                                   std::string(kVariable) + "\",\"files\":[],\"problems\":[]}\n";
        EXPECT_EQ(json.out, tarRow);
    }
    CommandRun again = brindle({"catalog", "-d", defs, "--db", db, dir.file("disks")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "2 files: 1 read, 1 unchanged, 0 gone; images read: 1 known, 0 unknown, 0 skipped\n");
    const std::string found = brindle({"catalog", "--db", db, "--json", "find", "h.txt"}).out;
    EXPECT_NE(found.find("\"path\":\"" + dir.file("disks/b.tar") + "\",\"member\":\"a.img\",\"format\":\"ibm-3740\"}"),
              std::string::npos)
        << found;
}

// Each command that needs none of the libraries answers the same with all of them missing.
TEST_F(MissingLibrary, EveryOtherCommandRunsTheSame) {
    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"help", "ls"},
        {"formats", "-d", defs},
        {"ls", "-l", "-d", defs, "-f", "ibm-3740", image},
        {"ls", "--json", "-d", defs, "-f", "ibm-3740", image},
        {"cat", "-d", defs, "-f", "ibm-3740", image, "H.TXT"},
        {"df", "-d", defs, "-f", "ibm-3740", image},
        {"check", "-d", defs, "-f", "ibm-3740", image},
        {"detect", "-d", defs, image},
        {"containers"},
        {"get", "-d", defs, "-f", "ibm-3740", image, "H.TXT", dir.file("out.txt")},
    };
    for (const auto& args : commands) {
        CommandRun with = brindle(args);
        std::remove(dir.file("out.txt").c_str());
        Withheld w(kAll);
        CommandRun without = brindle(args);
        EXPECT_EQ(without.status, 0) << args[0] << ": " << without.err;
        EXPECT_EQ(without.status, with.status) << args[0];
        EXPECT_EQ(without.out, with.out) << args[0];
        EXPECT_EQ(without.err, with.err) << args[0];
    }
    std::ifstream got(dir.file("out.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "hello\n");
    // A change to the image too.
    Withheld w(kAll);
    EXPECT_EQ(brindle({"put", "-d", defs, "-f", "ibm-3740", image, dir.file("h.txt"), "TWO.TXT"}).status, 0);
    EXPECT_EQ(brindle({"rm", "-d", defs, "-f", "ibm-3740", image, "H.TXT"}).status, 0);
    EXPECT_EQ(brindle({"ls", "-d", defs, "-f", "ibm-3740", image}).out, "00two.txt\n");
}

}  // namespace
}  // namespace brindle
