// Bounded memory: the largest geometry the engine accepts, on an image file of several
// gigabytes, with a directory of the largest size. Each command runs in a child process
// whose peak memory is measured; reading never loads the image, only its directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "drive_fixture.h"
#include "operations/operations.h"

namespace brindle {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr long kBoundKb = 160 * 1024;  // the sanitizer's shadow memory comes on top
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kBoundKb = 160 * 1024;
#else
constexpr long kBoundKb = 16 * 1024;
#endif
#else
constexpr long kBoundKb = 16 * 1024;
#endif

// 65536 blocks of 16 KB and 32765 directory entries, track 0 at 2047 MB: the image ends
// past 3 GB.
const char* kLargest =
    "diskdef largest\n  seclen 512\n  tracks 32\n  sectrk 65536\n  blocksize 16384\n  maxdir 32765\n"
    "  boottrk 0\n  offset 2047M\n  trackorder linear\nend\n";

struct Measured {
    std::string text;
    long peakKb = 0;
};

Measured inChild(const std::function<Status()>& operation) {
    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed", 0};
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string text = operation().error().value_or("");
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    Measured m;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) m.text.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    m.peakKb = usage.ru_maxrss;
    return m;
}

TEST(Limits, LargestGeometryRunsInBoundedMemory) {
    test::TempDir dir;
    std::ofstream(dir.file("diskdefs")) << kLargest;
    ImageOperations ops;
    ops.paths.imageDiskdefsPath = dir.file("diskdefs");
    const std::string image = dir.file("huge.dsk");
    // A sparse file of 4 GB: only what the commands write takes room on the disk.
    {
        std::ofstream grow(image, std::ios::binary);
        grow.seekp((std::streamoff(4) << 30) - 1);
        grow.put('\0');
    }
    auto data = test::patternBytes(3 << 20, 9);
    test::writeFileBytes(dir.file("three-mb.bin"), data);

    struct Step {
        const char* what;
        std::function<Status()> run;
    } steps[] = {
        {"mkfs", [&] { return ops.makeFileSystem(image, "largest", {}, MkfsOptions{.wholeCapacity = false}); }},
        {"put", [&] { return ops.putFile(image, "largest", dir.file("three-mb.bin"), "BIG.BIN"); }},
        {"ls", [&] { return ops.listImageFiles(image, "largest", "*").status(); }},
        {"get", [&] { return ops.getFile(image, "largest", "BIG.BIN", dir.file("back.bin")); }},
        {"rm", [&] { return ops.deleteFile(image, "largest", "BIG.BIN"); }},
    };
    for (const Step& s : steps) {
        Measured m = inChild(s.run);
        EXPECT_EQ(m.text, "") << s.what;
        EXPECT_LT(m.peakKb, kBoundKb) << s.what << " peaked at " << m.peakKb << " KB";
        std::printf("%s: peak %ld KB\n", s.what, m.peakKb);
    }
    EXPECT_EQ(test::readFileBytes(dir.file("back.bin")), data);
    EXPECT_EQ(ops.listImageFiles(image, "largest", "*").value(), std::vector<std::string>{".."});
}

}  // namespace
}  // namespace brindle
