// Every command that changes an image, killed at each call that changes a file in turn:
// the brindle program runs with a preloaded library that counts its writes, syncs, renames,
// links, removals and truncations and kills the process at the n-th. After each kill the
// image lists exactly as before the command or exactly as after it, with the same bytes in
// every file, checks clean, and once the next command has opened it no journal or private
// file is left. On a raw image, an Extended DSK and an IMD container.
//
// ctest tries up to kSampled kill points of each command, spread over all of them;
// BRINDLE_CRASH_FULL=1 tries every one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fake_clock.h"
#include "operations/convert.h"
#include "operations/details.h"
#include "operations/image_check.h"
#include "robustness_support.h"

extern char** environ;

namespace brindle::test {
namespace {

constexpr long kSampled = 14;

const char* const kDefs =
    "diskdef sd\nseclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
    "trackorder linear\nend\n";

enum class Kind { Raw, Edsk, Imd };

struct KindInfo {
    const char* name;
    const char* image;
    const char* type;  // -T and --to
} const kKinds[] = {{"raw", "a.img", "raw"}, {"edsk", "a.dsk", "edsk"}, {"imd", "a.imd", "imd"}};

const KindInfo& info(Kind k) { return kKinds[int(k)]; }

// What an image shows: each file with its details and bytes; "missing" for no file.
struct Shown {
    bool missing = false;
    std::vector<std::string> lines;
    bool operator==(const Shown&) const = default;
};

std::string detailsLine(const FileDetails& d) {
    return d.listedName + " " + std::to_string(d.size) + " " + std::to_string(d.attributes) + " " +
           std::to_string(d.created) + " " + std::to_string(d.accessed) + " " + std::to_string(d.modified);
}

// Operations whose clock stands in 1990, so that a command run now changes every stamp.
ImageOperations operationsAt(const Clock& clock, const std::string& diskdefs) {
    ImageOperations ops(clock);
    ops.paths.imageDiskdefsPath = diskdefs;
    ops.paths.startDiskdefsPath.clear();
    ops.paths.shippedDiskdefsPath.clear();
    return ops;
}

struct Crash {
    TempDir dir;
    FakeClock clock{631152000};
    ImageOperations ops;
    Kind kind;
    std::string image, out;
    std::vector<std::string> args;  // the command, IMAGE as "@"
    std::vector<std::uint8_t> pristine;
    std::vector<std::string> damage;  // the findings before a repair

    // A disk with a DateStamper file, ONE, TWO and the erased GONE; with `damaged`, ONE's
    // second block pointer past the end of the disk.
    Crash(Kind k, bool damaged) : ops(operationsAt(clock, dir.file("diskdefs"))), kind(k) {
        writeTextFile(dir.file("diskdefs"), kDefs);
        writeFileBytes(dir.file("stamps"), std::vector<std::uint8_t>(1024, 0));
        writeFileBytes(dir.file("one"), patternBytes(5000, 1));
        writeFileBytes(dir.file("two"), patternBytes(9000, 2));
        writeFileBytes(dir.file("gone"), patternBytes(3000, 3));
        writeFileBytes(dir.file("three"), patternBytes(20000, 4));
        const std::string raw = dir.file("raw.img");
        EXPECT_EQ(ops.makeFileSystem(raw, "sd", {}).error(), std::nullopt);
        EXPECT_EQ(ops.putFile(raw, "sd", dir.file("stamps"), "!!!TIME&.DAT").error(), std::nullopt);
        for (const char* name : {"one", "gone", "two"})
            EXPECT_EQ(ops.putFile(raw, "sd", dir.file(name), name).error(), std::nullopt);
        EXPECT_EQ(ops.deleteFile(raw, "sd", "GONE").error(), std::nullopt);
        image = dir.file(info(k).image);
        if (k == Kind::Raw) std::filesystem::rename(raw, image);
        else EXPECT_EQ(convertImage(ops, raw, "sd", image, info(k).type).error(), std::nullopt);
        std::remove(raw.c_str());
        if (damaged) {
            Status damagedNow = ops.withSession(
                image, "sd", SessionMode::Write,
                [](Drive& drive, FileNode&) {
                    for (int i = 0; i < drive.geometry.maxdir; ++i) {
                        std::uint8_t* e = drive.entry(i).bytes();
                        if (e[0] == 0 && std::memcmp(e + 1, "ONE     ", 8) == 0) e[17] = 250;
                    }
                    drive.directoryChanged = true;
                    return Status::success();
                },
                Weighing::None);
            EXPECT_EQ(damagedNow.error(), std::nullopt);
            damage = imageFindings(image, "sd", dir.file("diskdefs"));
            EXPECT_FALSE(damage.empty());
        }
        pristine = readFileBytes(image);
    }

    Shown shown(const std::string& path) const {
        Shown s;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            // Still a command on it: its lock is taken, and what a killed one left goes.
            (void)ops.listImageFiles(path, "sd", "*");
            s.missing = true;
            return s;
        }
        auto details = listFileDetails(ops, path, "sd", "*");
        if (!details) return {false, {"error: " + details.text()}};
        for (const FileDetails& d : *details) {
            s.lines.push_back(detailsLine(d));
            std::string back = dir.file(".back");
            if (Status got = ops.getFile(path, "sd", d.name, back); !got) {
                s.lines.push_back("unreadable: " + got.text());
                continue;
            }
            std::vector<std::uint8_t> bytes = readFileBytes(back);
            std::uint32_t sum = 2166136261u;
            for (std::uint8_t b : bytes) sum = (sum ^ b) * 16777619u;
            s.lines.push_back(std::to_string(bytes.size()) + " bytes, sum " + std::to_string(sum));
            std::remove(back.c_str());
        }
        return s;
    }

    // The image (or the converted one) as it is shown now.
    Shown state() const { return shown(out.empty() ? image : out); }

    // The folder as before the command: the image as it was, nothing beside it of a run.
    void restore() const {
        writeFileBytes(image, pristine);
        for (const std::string& n : strays()) std::filesystem::remove(dir.file(n));
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".dir-backup-") != std::string::npos)
                std::filesystem::remove(e.path());
        if (!out.empty()) std::filesystem::remove(out);
    }

    // Names in the folder other than the image, the host files, the converted image and a
    // repair's backup of the directory area.
    std::vector<std::string> strays() const {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            std::string n = e.path().filename().string();
            bool known = n == info(kind).image || n == "diskdefs" || n == "stamps" || n == "one" || n == "two" ||
                         n == "gone" || n == "three" || (!out.empty() && e.path() == out) ||
                         n.find(".dir-backup-") != std::string::npos;
            if (!known) left.push_back(n);
        }
        std::sort(left.begin(), left.end());
        return left;
    }

    // The command run once; killed at call `at` (0: not at all). Its exit status, or -signal.
    int run(long at, const std::string& countFile = "") const {
        std::vector<std::string> argv = {BRINDLE_BINARY, args[0], "-d", dir.file("diskdefs")};
        for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i] == "@" ? image : args[i]);
        std::vector<std::string> env = {std::string("LD_PRELOAD=") + BRINDLE_CRASH_SHIM,
                                        "BRINDLE_CRASH_AT=" + std::to_string(at),
                                        "BRINDLE_CRASH_COUNT=" + countFile,
                                        "BRINDLE_CRASH_TIME=1700000000",
                                        "ASAN_OPTIONS=verify_asan_link_order=0",
                                        "TZ=UTC"};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
                std::strncmp(*e, "TZ=", 3) != 0)
                env.push_back(*e);
        std::vector<char*> av, ev;
        for (std::string& a : argv) av.push_back(a.data());
        for (std::string& e : env) ev.push_back(e.data());
        av.push_back(nullptr);
        ev.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return 999;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }
};

struct Tally {
    long tried = 0, held = 0;
};

// Runs the command whole, then killed at the kill points in turn, checking each.
Tally walk(Crash& c, bool repair) {
    Tally t;
    c.restore();
    const Shown before = c.state();
    const std::string countFile = c.dir.file(".count");
    EXPECT_EQ(c.run(0, countFile), 0);
    long calls = 0;
    std::ifstream(countFile) >> calls;
    std::remove(countFile.c_str());
    const Shown after = c.state();
    EXPECT_NE(before, after);
    EXPECT_GT(calls, 0);
    const bool full = std::getenv("BRINDLE_CRASH_FULL") != nullptr;
    std::vector<long> points;
    for (long i = 0; i < calls; ++i) {
        long at = full || calls <= kSampled ? i + 1 : 1 + i * (calls - 1) / (kSampled - 1);
        if (at > calls) break;
        if (points.empty() || points.back() != at) points.push_back(at);
    }
    for (long at : points) {
        SCOPED_TRACE("killed at call " + std::to_string(at) + " of " + std::to_string(calls));
        c.restore();
        ++t.tried;
        int status = c.run(at);
        EXPECT_EQ(status, -SIGKILL);
        Shown now = c.state();  // the next command: it undoes what the killed one left
        bool asBefore = now == before, asAfter = now == after;
        EXPECT_TRUE(asBefore || asAfter) << ::testing::PrintToString(now.lines);
        const std::string checked = c.out.empty() || now.missing ? c.image : c.out;
        std::vector<std::string> findings = imageFindings(checked, "sd", c.dir.file("diskdefs"));
        std::vector<std::string> wanted = repair && asBefore ? c.damage : std::vector<std::string>{};
        EXPECT_EQ(findings, wanted);
        EXPECT_EQ(c.strays(), std::vector<std::string>{});
        if ((asBefore || asAfter) && findings == wanted && c.strays().empty()) ++t.held;
    }
    return t;
}

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    bool damaged = false;
};

const std::vector<CommandCase>& commands() {
    static const std::vector<CommandCase> all = {
        {"put", {"put", "-f", "sd", "@", "three", "THREE"}},
        {"rm", {"rm", "-f", "sd", "@", "ONE"}},
        {"ren", {"ren", "-f", "sd", "@", "ONE", "UNO"}},
        {"attr", {"attr", "-f", "sd", "@", "TWO", "+ro", "+sys"}},
        {"touch", {"touch", "-f", "sd", "@", "ONE"}},
        {"mkfs", {"mkfs", "--force", "-f", "sd", "@"}},
        {"repair", {"check", "-f", "sd", "@", "--repair"}, true},
        {"undelete", {"undelete", "-f", "sd", "@", "GONE"}},
        {"convert", {"convert", "-f", "sd", "@", "OUT", "--to", "TYPE"}},
    };
    return all;
}

class CrashPoints : public ::testing::TestWithParam<std::tuple<int, Kind>> {};

TEST_P(CrashPoints, EveryKillLeavesTheImageAsBeforeOrAsAfter) {
    const CommandCase& command = commands()[std::size_t(std::get<0>(GetParam()))];
    const Kind kind = std::get<1>(GetParam());
    Crash c(kind, command.damaged);
    c.args = command.args;
    if (std::string(command.name) == "mkfs" && kind != Kind::Raw) {
        c.args.insert(c.args.begin() + 1, {"-T", info(kind).type});
    }
    if (std::string(command.name) == "convert") {
        // Raw to EDSK, EDSK to IMD, IMD to raw.
        const KindInfo& to = info(Kind((int(kind) + 1) % 3));
        c.out = c.dir.file(std::string("out.") + to.type);
        for (std::string& a : c.args) {
            if (a == "OUT") a = c.out;
            if (a == "TYPE") a = to.type;
        }
    }
    Tally t = walk(c, command.damaged);
    EXPECT_EQ(t.held, t.tried);
    RecordProperty("kill_points", std::to_string(t.tried) + " tried, " + std::to_string(t.held) + " held");
    std::printf("%s on %s: %ld kill points tried, %ld held\n", command.name, info(kind).name, t.tried, t.held);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<int, Kind>>& p) {
    return std::string(commands()[std::size_t(std::get<0>(p.param))].name) + "_" + info(std::get<1>(p.param)).name;
}

INSTANTIATE_TEST_SUITE_P(Commands, CrashPoints,
                         ::testing::Combine(::testing::Range(0, 9),
                                            ::testing::Values(Kind::Raw, Kind::Edsk, Kind::Imd)),
                         caseName);

}  // namespace
}  // namespace brindle::test
