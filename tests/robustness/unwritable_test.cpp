// Places a command may not write: a read-only image, a read-only folder, a missing or
// read-only host folder. Each gives the system's text and changes nothing. Root ignores
// file permissions, so under root the operation runs in a child that has become the
// unprivileged user "nobody".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "drive_fixture.h"
#include "operations/operations.h"

namespace brindle {
namespace {

const char* kDefs =
    "diskdef floppy\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n  skew 6\n"
    "  boottrk 2\n  trackorder linear\nend\n";

constexpr uid_t kNobody = 65534;

// The operation's text ("" for success), run without the privilege to ignore permissions.
std::string unprivileged(const std::function<Status()>& operation) {
    if (geteuid() != 0) return operation().error().value_or("");
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string text;
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) text = "could not drop privileges";
        else text = operation().error().value_or("");
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

struct Unwritable : ::testing::Test {
    test::TempDir dir;
    ImageOperations ops;
    std::string image;

    void SetUp() override {
        // The unprivileged user must reach the files.
        chmod(dir.path().c_str(), 0755);
        std::ofstream(dir.file("diskdefs")) << kDefs;
        ops.paths.imageDiskdefsPath = dir.file("diskdefs");
        image = dir.file("image.dsk");
        ASSERT_EQ(ops.makeFileSystem(image, "floppy", {}).error(), std::nullopt);
        test::writeFileBytes(dir.file("host.txt"), {'h', 'i'});
        ASSERT_EQ(ops.putFile(image, "floppy", dir.file("host.txt"), "OLD.TXT").error(), std::nullopt);
        chmod(dir.file("host.txt").c_str(), 0644);
        chmod(image.c_str(), 0444);
    }
    void TearDown() override { chmod(dir.path().c_str(), 0755); }
};

TEST_F(Unwritable, ReadOnlyImageRefusesPutAndDeleteUnchanged) {
    auto before = test::readFileBytes(image);
    EXPECT_EQ(unprivileged([&] { return ops.putFile(image, "floppy", dir.file("host.txt"), "NEW.TXT"); }),
              image + " is read-only");
    EXPECT_EQ(unprivileged([&] { return ops.deleteFile(image, "floppy", "OLD.TXT"); }), image + " is read-only");
    EXPECT_EQ(test::readFileBytes(image), before);
    // Reading still works.
    EXPECT_EQ(unprivileged([&] { return ops.listImageFiles(image, "floppy", "*.*").status(); }), "");
}

TEST_F(Unwritable, ReadOnlyImageOrFolderRefusesMkfs) {
    auto before = test::readFileBytes(image);
    EXPECT_EQ(unprivileged([&] { return ops.makeFileSystem(image, "floppy", {}); }), image + " is read-only");
    EXPECT_EQ(test::readFileBytes(image), before);
    // Its owner, in a folder the owner may write, is refused too (a rename would replace it),
    // and so is root: the file's mode says nobody writes it.
    EXPECT_EQ(ops.makeFileSystem(image, "floppy", {}).error(), image + " is read-only");
    EXPECT_EQ(test::readFileBytes(image), before);
    chmod(dir.path().c_str(), 0555);
    const std::string fresh = dir.file("fresh.dsk");
    EXPECT_EQ(unprivileged([&] { return ops.makeFileSystem(fresh, "floppy", {}); }), "can not make new file system");
    struct stat st;
    EXPECT_NE(stat(fresh.c_str(), &st), 0);
}

TEST_F(Unwritable, GetIntoAMissingOrReadOnlyFolderLeavesNothing) {
    mkdir(dir.file("locked").c_str(), 0555);
    struct stat st;
    for (std::string target : {dir.file("missing/out.txt"), dir.file("locked/out.txt")}) {
        EXPECT_EQ(unprivileged([&] { return ops.getFile(image, "floppy", "OLD.TXT", target); }),
                  "can not create Windows file")
            << target;
        EXPECT_NE(stat(target.c_str(), &st), 0) << target;
    }
}

}  // namespace
}  // namespace brindle
