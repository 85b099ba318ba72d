// The brindle command run as a separate process against hostile surroundings: another
// program holding the image, the image as the target of its own copy, a file size limit,
// a failing host file, FIFOs without a peer, a full output, an image cut short.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "robustness_support.h"

namespace brindle::test {
namespace {

struct ProcessRun {
    int status;
    std::string out, err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string text(const std::string& path) {
    auto b = readFileBytes(path);
    return std::string(b.begin(), b.end());
}

// `prefix` is shell text run before brindle in the same shell (a ulimit); `stdoutTo`
// replaces the captured standard output. Every run is bounded by `timeout`.
ProcessRun brindle(const TempDir& dir, const std::vector<std::string>& args, const std::string& prefix = "",
                   const std::string& stdoutTo = "") {
    std::string cmd = "cd " + quote(dir.path()) + " || exit 99; " + prefix + " timeout 20 " + quote(BRINDLE_BINARY);
    for (const std::string& a : args) cmd += " " + quote(a);
    cmd += " >" + (stdoutTo.empty() ? quote(dir.file(".out")) : stdoutTo) + " 2>" + quote(dir.file(".err"));
    cmd += "; status=$?; wait; exit $status";  // a background holder of the image ends first
    int raw = std::system(("sh -c " + quote(cmd)).c_str());
    ProcessRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, stdoutTo.empty() ? text(dir.file(".out")) : "",
                 text(dir.file(".err"))};
    std::remove(dir.file(".out").c_str());
    std::remove(dir.file(".err").c_str());
    return r;
}

const char* const kDefs =
    "diskdef sd\nseclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
    "trackorder linear\nend\n";

// An image "a.dsk" holding "file.bin" (40000 bytes) and the files of the folder, by name.
struct Folder {
    TempDir dir;
    std::vector<std::uint8_t> content = patternBytes(40000, 31);
    Folder() {
        writeTextFile(dir.file("diskdefs"), kDefs);
        writeFileBytes(dir.file("file.bin"), content);
        EXPECT_EQ(brindle(dir, {"mkfs", "-f", "sd", "a.dsk"}).status, 0);
        EXPECT_EQ(brindle(dir, {"put", "-f", "sd", "a.dsk", "file.bin"}).status, 0);
    }
    std::string image() const { return dir.file("a.dsk"); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string listing() const { return brindle(dir, {"ls", "-f", "sd", "a.dsk", "*"}).out; }
};

std::string lastLine(const std::string& err) {
    std::string s = err;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// A shell prefix that starts flock(1) on the image and goes on only once the lock is held:
// a fixed pause lost the race on a loaded machine.
std::string holding(const std::string& options, const std::string& seconds) {
    return "rm -f held; flock " + options + " a.dsk sh -c 'touch held; sleep " + seconds +
           "' & while [ ! -e held ]; do sleep 0.01; done;";
}

const char* const kHeld = "a.dsk is in use by another program: process [0-9]+ holds it; --wait waits for it\n";

// Another program holds the image: a writing command gives up after a short wait and
// changes nothing; --wait waits until the lock is let go. A shared lock lets readers in.
TEST(ProcessLock, AHeldImageIsRefusedOrAwaited) {
    Folder f;
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    writeFileBytes(f.dir.file("new.bin"), patternBytes(3000, 5));
    struct Case {
        const char* holder;  // flock(1) options
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"-x", {"put", "-f", "sd", "a.dsk", "new.bin"}, 1, kHeld},
        {"-x", {"mkfs", "-f", "sd", "a.dsk"}, 1, kHeld},
        {"-x", {"ls", "-f", "sd", "a.dsk"}, 1, kHeld},
        {"-s", {"put", "-f", "sd", "a.dsk", "new.bin"}, 1, kHeld},
        {"-s", {"get", "-f", "sd", "a.dsk", "file.bin", "back.bin"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + std::string(" under flock ") + c.holder);
        ProcessRun r = brindle(f.dir, c.args, holding(c.holder, "2"));
        EXPECT_EQ(r.status, c.status);
        // The holder is named by its process number, which only the kernel's lock table knows.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
        EXPECT_EQ(readFileBytes(f.image()), before);
    }
    ProcessRun waited = brindle(f.dir, {"put", "--wait", "-f", "sd", "a.dsk", "new.bin"}, holding("-x", "2.5"));
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.err, "waiting for a.dsk: a.dsk is in use by another program\n");
    EXPECT_EQ(f.listing(), "..\n00file.bin\n00new.bin\n");
}

TEST(ProcessGet, IntoTheImageItselfIsRefused) {
    Folder f;
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    ASSERT_EQ(symlink("a.dsk", f.dir.file("link.dsk").c_str()), 0);
    for (const char* target : {"a.dsk", "link.dsk", "./a.dsk"}) {
        ProcessRun r = brindle(f.dir, {"get", "-f", "sd", "a.dsk", "file.bin", target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, "can not copy out onto the image itself\n");
        EXPECT_EQ(readFileBytes(f.image()), before);
    }
}

// Many files into the image's own folder: the one that bears the image's name is refused,
// the others are copied, and the image stays as it was.
TEST(ProcessGet, ManyFilesIntoTheImagesFolderSkipTheImage) {
    Folder f;
    ASSERT_EQ(brindle(f.dir, {"put", "-f", "sd", "a.dsk", "file.bin", "a.dsk"}).status, 0);
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    std::filesystem::remove(f.dir.file("file.bin"));
    ProcessRun r = brindle(f.dir, {"get", "-f", "sd", "a.dsk", "*.*", "./"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "0:a.dsk: can not copy out onto the image itself");
    EXPECT_EQ(readFileBytes(f.image()), before);
    EXPECT_EQ(readFileBytes(f.dir.file("file.bin")), f.content);
}

// A get cut short by a file size limit: the signal no longer ends the program, the write
// fails with the system's text, and the file it would have replaced keeps its content.
TEST(ProcessGet, AFailedCopyKeepsTheOldTargetAndLeavesNothingBehind) {
    Folder f;
    writeTextFile(f.dir.file("target"), "old content\n");
    const std::vector<std::string> names = f.names();
    ProcessRun r = brindle(f.dir, {"get", "-f", "sd", "a.dsk", "file.bin", "target"}, "ulimit -f 20;");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "target: can not write host file: File too large\n");
    EXPECT_EQ(text(f.dir.file("target")), "old content\n");
    EXPECT_EQ(f.names(), names);
    // A target not there before is not there after, under its name or any other.
    r = brindle(f.dir, {"get", "-f", "sd", "a.dsk", "file.bin", "fresh"}, "ulimit -f 20;");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fresh: can not write host file: File too large\n");
    EXPECT_EQ(f.names(), names);
    // Through a symbolic link, the file it points at is replaced and the link stays.
    ASSERT_EQ(symlink("target", f.dir.file("link").c_str()), 0);
    ASSERT_EQ(brindle(f.dir, {"get", "-f", "sd", "a.dsk", "file.bin", "link"}).status, 0);
    EXPECT_EQ(readFileBytes(f.dir.file("target")), f.content);
    EXPECT_TRUE(std::filesystem::is_symlink(f.dir.file("link")));
}

TEST(ProcessMkfs, AFailedMkfsKeepsTheOldImage) {
    Folder f;
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    const std::vector<std::string> names = f.names();
    ProcessRun r = brindle(f.dir, {"mkfs", "--force", "-f", "sd", "a.dsk"}, "ulimit -f 100;");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can not make new file system: File too large\n");
    EXPECT_EQ(readFileBytes(f.image()), before);
    EXPECT_EQ(f.names(), names);
    r = brindle(f.dir, {"mkfs", "-f", "sd", "fresh.dsk"}, "ulimit -f 100;");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.names(), names);
}

// A host file that fails when read is no short file: the command fails and the image keeps
// its listing. Boot files likewise.
TEST(ProcessPut, AReadErrorFailsTheCommand) {
    Folder f;
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    ProcessRun r = brindle(f.dir, {"put", "-f", "sd", "a.dsk", "/proc/self/mem", "mem.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/proc/self/mem: can not read host file: Input/output error\n");
    EXPECT_EQ(readFileBytes(f.image()), before);
    r = brindle(f.dir, {"mkfs", "-f", "sd", "-b", "/proc/self/mem", "boot.dsk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "can not open boot files: Input/output error\n");
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("boot.dsk")));
}

// FIFOs with nobody at the other end, and devices: every command ends at once.
TEST(ProcessSpecialFiles, NothingWaitsForAPeer) {
    Folder f;
    ASSERT_EQ(mkfifo(f.dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"ls", "-f", "sd", "fifo"}, "fifo is not a regular file or a block device\n"},
        {{"put", "-f", "sd", "fifo", "file.bin"}, "fifo is not a regular file or a block device\n"},
        {{"mkfs", "-f", "sd", "fifo"}, "fifo is not a regular file or a block device\n"},
        {{"ls", "-f", "sd", "/dev/zero"}, "/dev/zero is not a regular file or a block device\n"},
        {{"put", "-f", "sd", "a.dsk", "fifo"}, "fifo: can not open host file: Invalid argument\n"},
        {{"put", "-f", "sd", "a.dsk", "/dev/zero", "zero"}, "/dev/zero: can not open host file: Invalid argument\n"},
        {{"get", "-f", "sd", "a.dsk", "file.bin", "fifo"},
         "fifo: can not create host file: No such device or address\n"},
        {{"mkfs", "-f", "sd", "-b", "fifo", "boot.dsk"}, "can not open boot files: Invalid argument\n"},
    };
    for (const Case& c : cases) {
        ProcessRun r = brindle(f.dir, c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(f.listing(), "..\n00file.bin\n");
    // A device that takes what is written is written in place, not replaced.
    EXPECT_EQ(brindle(f.dir, {"get", "-f", "sd", "a.dsk", "file.bin", "/dev/null"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A block device is an image when it is named as itself, not through a link. Only read.
TEST(ProcessSpecialFiles, ABlockDeviceIsTakenOnlyWhenNamedDirectly) {
    const std::string device = "/dev/loop0";
    struct stat st;
    if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || access(device.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no readable block device";
    Folder f;
    ASSERT_EQ(symlink(device.c_str(), f.dir.file("disk").c_str()), 0);
    EXPECT_EQ(brindle(f.dir, {"ls", "-f", "sd", "disk"}).err, "disk is not a regular file or a block device\n");
    ProcessRun direct = brindle(f.dir, {"ls", "-f", "sd", device});
    EXPECT_EQ(direct.err.find("is not a regular file"), std::string::npos) << direct.err;
}

TEST(ProcessOutput, AFailedWriteToStandardOutputFails) {
    Folder f;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ls", "-f", "sd", "a.dsk", "*"}, std::vector<std::string>{"--help"},
          std::vector<std::string>{"formats"}}) {
        ProcessRun r = brindle(f.dir, args, "", "/dev/full");
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "can not write standard output: No space left on device\n");
    }
}

// An image cut short: the files whose blocks lie past its end fail to read instead of
// coming back as zeros, a listing warns once, and a write needs --force.
TEST(ProcessShortImage, ReadsFailWritesNeedForce) {
    Folder f;
    writeFileBytes(f.dir.file("second.bin"), patternBytes(30000, 32));
    ASSERT_EQ(brindle(f.dir, {"put", "-f", "sd", "a.dsk", "second.bin"}).status, 0);
    ASSERT_EQ(truncate(f.image().c_str(), 60000), 0);
    const std::string warning = "warning: image is shorter than its format: 60000 bytes, format needs 256256\n";
    ProcessRun ls = brindle(f.dir, {"ls", "-f", "sd", "a.dsk", "*"});
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out, "..\n00file.bin\n00second.bin\n");
    EXPECT_EQ(ls.err, warning);
    ProcessRun get = brindle(f.dir, {"get", "-f", "sd", "a.dsk", "second.bin", "back"});
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(lastLine(get.err),
              "second.bin: can not read CP/M file: image is shorter than its format: 60000 bytes, format needs 256256");
    EXPECT_NE(get.err.find("image is shorter than its format: 60000 bytes, format needs 256256"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("back")));
    writeFileBytes(f.dir.file("small"), patternBytes(100, 33));
    ProcessRun put = brindle(f.dir, {"put", "-f", "sd", "a.dsk", "small"});
    EXPECT_EQ(put.status, 1);
    EXPECT_EQ(put.err,
              "image is shorter than its format: 60000 bytes, format needs 256256: use --force to write anyway\n");
    ProcessRun rm = brindle(f.dir, {"rm", "-f", "sd", "a.dsk", "file.bin"});
    EXPECT_EQ(rm.status, 1);
    EXPECT_EQ(rm.err, put.err);
    EXPECT_EQ(std::filesystem::file_size(f.image()), 60000u);
    EXPECT_EQ(brindle(f.dir, {"put", "--force", "-f", "sd", "a.dsk", "small"}).status, 0);
}

}  // namespace
}  // namespace brindle::test
