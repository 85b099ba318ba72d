// The image lock as the desktop program meets it: every operation holds it for its own
// cycle only, exclusive for a change and shared for a reading, and a held image is refused
// with the one text after a short wait, unchanged.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "operations/image_lock.h"
#include "ops_fixture.h"

namespace brindle::test {
namespace {

const char* const kDefs =
    "diskdef sd\nseclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
    "trackorder linear\nend\n";

// Whether another open file description could take the lock of the kind now.
bool othersCanLock(const std::string& path, int kind) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool got = flock(fd, kind | LOCK_NB) == 0;
    ::close(fd);
    return got;
}

struct LockFolder : OpsFolder {
    LockFolder() : OpsFolder(kDefs) {
        EXPECT_EQ(ops.makeFileSystem(image(), "sd", {}).error(), std::nullopt);
        writeFileBytes(file("host"), patternBytes(3000, 4));
    }
    std::string image() const { return file("a.dsk"); }
};

TEST(ImageLockTest, HeldForTheCycleOfEachOperationOnly) {
    LockFolder f;
    struct Case {
        SessionMode mode;
        bool sharedPossible;
    } cases[] = {{SessionMode::Write, false}, {SessionMode::Read, true}};
    for (const Case& c : cases) {
        bool exclusiveDuring = true, sharedDuring = false;
        ASSERT_EQ(f.ops
                      .withSession(f.image(), "sd", c.mode,
                                   [&](Drive&, FileNode&) {
                                       exclusiveDuring = othersCanLock(f.image(), LOCK_EX);
                                       sharedDuring = othersCanLock(f.image(), LOCK_SH);
                                       return Status::success();
                                   })
                      .error(),
                  std::nullopt);
        EXPECT_FALSE(exclusiveDuring);
        EXPECT_EQ(sharedDuring, c.sharedPossible);
        EXPECT_TRUE(othersCanLock(f.image(), LOCK_EX));  // let go once the cycle ends
    }
}

TEST(ImageLockTest, AHeldImageIsRefusedAfterAShortWaitAndUnchanged) {
    LockFolder f;
    const std::vector<std::uint8_t> before = readFileBytes(f.image());
    int holder = ::open(f.image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const std::string inUse = f.image() + " is in use by another program";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.ops.putFile(f.image(), "sd", f.file("host"), "host.bin").error(), inUse);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(f.ops.deleteFile(f.image(), "sd", "host.bin").error(), inUse);
    EXPECT_EQ(f.ops.listImageFiles(f.image(), "sd", "*").status().text(), inUse);
    EXPECT_EQ(f.ops.makeFileSystem(f.image(), "sd", {}).error(), inUse);
    EXPECT_GE(waited, kLockPatience);
    EXPECT_LT(waited, kLockPatience + std::chrono::seconds(2));
    EXPECT_EQ(readFileBytes(f.image()), before);
    ::close(holder);
    EXPECT_EQ(f.ops.putFile(f.image(), "sd", f.file("host"), "host.bin").error(), std::nullopt);
}

}  // namespace
}  // namespace brindle::test
