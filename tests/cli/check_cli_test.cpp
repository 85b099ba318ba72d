// brindle check, check --repair / --restore, undelete and ls --deleted as a user runs them:
// exact outputs, the last line of standard error, and the exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "cli_run.h"
#include "drive_fixture.h"
#include "entry_fixtures.h"

namespace brindle {
namespace {

using test::Entry;
using test::ImageBuilder;

// The default of 8 records of 128 bytes fills one block of 1024. A user of 0xE5 is the mark CP/M
// puts on an erased entry, which is how the undelete test makes its files.
Entry file(const std::string& name, std::vector<int> blocks, std::uint8_t user = 0, std::uint8_t records = 8) {
    return test::fileEntry(name, "COM", std::move(blocks), 0, records, user);
}

// The stamp of a backup's name, which the system clock gives, as "STAMP".
std::string withoutStamp(const std::string& text) {
    return std::regex_replace(text, std::regex("dir-backup-[0-9]{8}-[0-9]{6}"), "dir-backup-STAMP");
}

// A disk in a folder of its own. The members are initialized in this order, so dir has to come
// before image, whose path is made from it. Entries are set on built, and the image file exists
// only after write(); later changes to built do not reach it by themselves.
struct Disk {
    test::TempDir dir;
    std::string image = dir.file("disk.img");
    ImageBuilder built{test::smallFloppy()};

    Disk() {
        std::ofstream(dir.file("diskdefs"))
            << "diskdef sssd\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
               "  boottrk 2\n  trackorder linear\nend\n";
    }
    void write() { built.writeTo(image); }
    // The command, -f sssd and the image, then the rest.
    CommandRun run(std::vector<std::string> args) {
        // Inserted after the first argument, so {"check", "--repair"} becomes check -f sssd
        // disk.img --repair. The list must hold at least the command.
        args.insert(args.begin() + 1, {"-f", "sssd", image});
        return brindle(args);
    }
};

// One command line with its expected result. Build prepares the image before it is written; out
// and err may hold the placeholders IMAGE, STAMP and USAGE as the test below reads them.
struct CliCase {
    const char* name;
    std::function<void(ImageBuilder&)> build;
    std::vector<std::string> args;  // the command and its options; -f sssd and the image follow
    int status;
    std::string out, err;
};

// gtest finds this by the type's namespace and prints the name of a failing case where it would
// otherwise dump the bytes of the struct.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CliCheck : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliCheck, OutputAndStatus) {
    const CliCase& c = GetParam();
    Disk disk;
    c.build(disk.built);
    disk.write();
    CommandRun r = disk.run(c.args);
    EXPECT_EQ(r.status, c.status);
    // The image's own path stands in the expected texts as IMAGE; a text that ends in USAGE
    // is the reason of a usage error, followed by the command's own usage.
    EXPECT_EQ(withoutStamp(r.out), std::regex_replace(c.out, std::regex("IMAGE"), disk.image));
    // Only the reason before USAGE is compared in full. The usage has to begin exactly where the
    // reason ends, but its further text is left open, so a new option does not break these cases.
    if (const std::size_t at = c.err.find("USAGE"); at != std::string::npos) {
        EXPECT_EQ(r.err.substr(0, at), c.err.substr(0, at));
        EXPECT_EQ(r.err.find("usage: brindle " + c.args[0] + " "), at) << r.err;
    } else {
        EXPECT_EQ(r.err, c.err);
    }
}

// Three faults, one of each kind: FOO and BAR both claim block 5, BAZ has 200 records where an
// entry holds 128 at most, and entry 3 has an unknown status. A repair gives BAR, the later
// claimant, a copy in block 2, the first free one: the directory's 64 entries of 32 bytes fill
// blocks 0 and 1.
void damaged(ImageBuilder& b) {
    b.setEntry(0, file("FOO", {5, 6}));
    b.setEntry(1, file("BAR", {5}));
    b.setEntry(2, file("BAZ", {7}, 0, 200));
    // A raw entry of 32 bytes, all zero but for the status in the first.
    b.setRawEntry(3, [] {
        std::array<std::uint8_t, 32> e{};
        e[0] = 0x47;
        return e;
    }());
}

// Status 0 means that no problem remains, 1 that some do, and 2 that the command line was wrong.
// The dry run of damaged counts 2 changes and leaves 1 problem, the unknown entry, which is
// touched only with --erase-unknown: then there are 3 changes and status 0. The tests are named by
// index because gtest allows no spaces or dashes in a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliCheck,
    ::testing::Values(
        CliCase{"a clean image",
                [](ImageBuilder& b) { b.addFile(0, "HELLO", "COM", test::patternBytes(3000, 1)); },
                {"check"},
                0,
                "no problems found\n",
                ""},
        CliCase{"findings",
                damaged,
                {"check"},
                1,
                "entry 2: record count 200 above 128\nentry 3: unknown status 0x47\n"
                "block 5 is claimed by 00foo.com and 00bar.com\n",
                "3 problems found\n"},
        CliCase{"findings as JSON",
                damaged,
                {"check", "--json"},
                1,
                "{\"image\": \"IMAGE\", \"problems\": 3, \"findings\": [{\"kind\": \"bad-record-count\", \"text\": "
                "\"entry 2: record count 200 above 128\"}, {\"kind\": \"unknown-entry\", \"text\": \"entry 3: unknown "
                "status 0x47\"}, {\"kind\": \"shared-block\", \"text\": \"block 5 is claimed by 00foo.com and "
                "00bar.com\"}]}\n",
                "3 problems found\n"},
        CliCase{"a dry run",
                damaged,
                {"check", "--repair", "--dry-run"},
                1,
                "entry 2: record count 200 of 00baz.com clamped to 128\n"
                "block 5 of 00bar.com is claimed by 00foo.com too: 00bar.com gets a copy in block 2\n"
                "left alone: entry 3: unknown status 0x47\n"
                "2 changes would be made (dry run: the image is unchanged)\n",
                "1 problem found\n"},
        CliCase{"a repair that leaves nothing",
                damaged,
                {"check", "--repair", "--erase-unknown"},
                0,
                "entry 2: record count 200 of 00baz.com clamped to 128\n"
                "entry 3: unknown status 0x47: erased\n"
                "block 5 of 00bar.com is claimed by 00foo.com too: 00bar.com gets a copy in block 2\n"
                "3 changes made; the directory was saved to IMAGE.dir-backup-STAMP\n",
                ""},
        CliCase{"nothing to repair", [](ImageBuilder&) {}, {"check", "--repair"}, 0, "nothing to repair\n", ""},
        CliCase{"dry run without repair",
                [](ImageBuilder&) {},
                {"check", "--dry-run"},
                2,
                "",
                "brindle check: --dry-run goes with --repair\nUSAGE"},
        // -n is get's no-clobber; check says --dry-run in full.
        CliCase{"-n is no dry run",
                [](ImageBuilder&) {},
                {"check", "--repair", "-n"},
                2,
                "",
                "brindle check: unknown option -n\nUSAGE"},
        CliCase{"restore with repair",
                [](ImageBuilder&) {},
                {"check", "--repair", "--restore", "x"},
                2,
                "",
                "brindle check: --restore goes alone, without --repair or --json\nUSAGE"},
        CliCase{"undelete without a name",
                [](ImageBuilder&) {},
                {"undelete"},
                2,
                "",
                "brindle undelete: NAME is missing: which erased file to bring back\nUSAGE"},
        CliCase{"undelete into a user that is no number",
                [](ImageBuilder&) {},
                {"undelete", "x.com", "-u", "x1"},
                2,
                "",
                "brindle undelete: -u takes a user area 0-31, not 'x1'\nUSAGE"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return "case" + std::to_string(info.index); });

TEST(CliRepair, BackupRestoreAndASecondRepair) {
    Disk disk;
    damaged(disk.built);
    disk.write();
    // Two of the three faults are mended; the unknown entry remains and makes the status 1.
    CommandRun repaired = disk.run({"check", "--repair"});
    EXPECT_EQ(repaired.status, 1);
    EXPECT_EQ(repaired.err, "1 problem found\n");
    std::smatch m;
    // The match points into the string it was found in, so that string has to live as long as m is
    // used.
    std::string out = repaired.out;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("saved to (.*dir-backup-[0-9]{8}-[0-9]{6})\n")));
    const std::string backup = m[1];
    EXPECT_TRUE(std::filesystem::exists(backup));

    // A second repair finds nothing more to change, yet the status stays 1, for the entry left
    // alone is still a problem.
    CommandRun again = disk.run({"check", "--repair"});
    EXPECT_EQ(again.out, "left alone: entry 3: unknown status 0x47\nnothing to repair\n");
    EXPECT_EQ(again.status, 1);

    CommandRun restored = disk.run({"check", "--restore", backup});
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(restored.out, "directory restored from " + backup + "\n");
    // All three problems are back, which shows that the backup was taken before the first change.
    EXPECT_EQ(disk.run({"check"}).err, "3 problems found\n");

    CommandRun missing = disk.run({"check", "--restore", disk.dir.file("none")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, disk.dir.file("none") + ": can not read the directory backup: No such file or directory\n");
}

TEST(CliUndelete, ListDeletedThenRestore) {
    Disk disk;
    // 24 records are 3 full blocks. NEW below takes blocks 3 and 4, so of HELLO only block 2 is
    // still free, hence "2 of its 3 blocks are in use". OLD keeps both of its blocks.
    Entry hello = file("HELLO", {2, 3, 4}, 0xE5, 24);
    Entry old = file("OLD", {5, 6}, 0xE5, 16);
    old.ext = "TXT";
    disk.built.setEntry(0, hello);
    disk.built.setEntry(1, old);
    disk.built.setEntry(2, file("NEW", {3, 4}));  // written after HELLO.COM was erased
    disk.built.setBlock(5, test::patternBytes(1024, 5));
    disk.built.setBlock(6, test::patternBytes(1024, 6));
    disk.write();

    CommandRun listed = brindle({"ls", "--deleted", "-f", "sssd", disk.image});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "hello.com    damaged\nold.txt      recoverable\n");
    EXPECT_EQ(brindle({"ls", "--deleted", "-f", "sssd", disk.image, "*.txt"}).out, "old.txt      recoverable\n");

    CommandRun refused = disk.run({"undelete", "hello.com"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "hello.com is damaged: 2 of its 3 blocks are in use (--partial keeps the rest)\n");
    // Brought back into user 5, so the name is given as 05hello.com; without -u, as for OLD.TXT
    // below, the file goes to user 0.
    CommandRun partial = disk.run({"undelete", "-u", "5", "--partial", "hello.com"});
    EXPECT_EQ(partial.status, 0);
    EXPECT_EQ(partial.out, "05hello.com restored without 2 of its 3 blocks (other files hold them)\n");
    CommandRun whole = disk.run({"undelete", "OLD.TXT"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.out, "00old.txt restored\n");
    // The files are listed in the order of their entries, 0 to 2, not by user or name: each
    // restored file went back into its own entry.
    EXPECT_EQ(brindle({"ls", "-f", "sssd", disk.image}).out, "05hello.com\n00old.txt\n00new.com\n");
    ASSERT_EQ(brindle({"get", "-f", "sssd", disk.image, "OLD.TXT", disk.dir.file("back")}).status, 0);
    // Blocks 5 and 6 in turn, 2048 bytes, which are the 16 records of the entry.
    std::vector<std::uint8_t> want = test::patternBytes(1024, 5), second = test::patternBytes(1024, 6);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(test::readFileBytes(disk.dir.file("back")), want);
    // The partial restore gave up blocks 3 and 4, so no block has two owners now.
    EXPECT_EQ(disk.run({"check"}).out, "no problems found\n");
    EXPECT_EQ(brindle({"ls", "--deleted", "-f", "sssd", disk.image}).out, "");
}

}  // namespace
}  // namespace brindle
