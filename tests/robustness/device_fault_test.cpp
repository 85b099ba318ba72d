// A failing sector device, whatever backend lies under it, at every sector-level call of
// put, delete and mkfs: the failure is reported, and the image lists as it did or, for a
// failure inside the directory write-back, the checker names the damage.
#include <algorithm>
#include <functional>

#include "faulty_device.h"
#include "robustness_support.h"

namespace brindle::test {
namespace {

// The 64 directory entries of 32 bytes fill 2048 bytes: two blocks of 1024, or 16 sectors of 128.
// The data area starts after the two boot tracks, 2 * 26 * 128 = 6656 bytes into the image.
const char* const kDiskdefs =
    "diskdef sd\nseclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
    "trackorder linear\nend\n";

// Built without a faulty opener, so the starting image is sound. The snapshot and listing are
// taken only after keep.txt is in, since the delete cases need a file to remove.
struct Sample {
    TempDir dir;
    std::vector<std::uint8_t> pristine;
    std::vector<std::string> listedBefore;

    Sample() {
        writeTextFile(dir.file("diskdefs"), kDiskdefs);
        writeFileBytes(dir.file("host"), patternBytes(3000, 11));
        ImageOperations ops = operationsWith(dir.file("diskdefs"));
        EXPECT_TRUE(ops.makeFileSystem(image(), "sd", {}).ok());
        writeFileBytes(dir.file("keep"), patternBytes(1500, 12));
        EXPECT_TRUE(ops.putFile(image(), "sd", dir.file("keep"), "keep.txt").ok());
        pristine = readFileBytes(image());
        listedBefore = listing();
    }
    std::string image() const { return dir.file("image.dsk"); }
    std::vector<std::string> listing() const {
        return operationsWith(dir.file("diskdefs")).listImageFiles(image(), "sd", "*").value();
    }
};

// The operations come in as an argument, so that one command can run first with a counting opener
// and then with a failing one.
struct Case {
    const char* what;
    DeviceCall kind;
    std::function<Status(const ImageOperations&, const Sample&)> command;
};

// Lets GoogleTest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.what; }

Status putSample(const ImageOperations& ops, const Sample& s) {
    return ops.putFile(s.image(), "sd", s.dir.file("host"), "new.com");
}
Status deleteSample(const ImageOperations& ops, const Sample& s) { return ops.deleteFile(s.image(), "sd", "keep.txt"); }

class DeviceFaultWalk : public ::testing::TestWithParam<Case> {};

TEST_P(DeviceFaultWalk, EveryFailingCallIsReportedAndLeavesNoSilentDamage) {
    const Case& c = GetParam();
    Sample s;
    // Call numbers start at 1, so 0 matches no call: this run must succeed, and it yields both the
    // number of calls to walk and the listing of a completed change.
    FaultyOpener counting(c.kind, 0);
    ASSERT_TRUE(c.command(operationsWith(s.dir.file("diskdefs"), counting), s).ok());
    const std::vector<std::string> afterSuccess = s.listing();
    const int calls = c.kind == DeviceCall::Read    ? counting.calls.reads
                      : c.kind == DeviceCall::Write ? counting.calls.writes
                                                    : counting.calls.syncs;
    ASSERT_GT(calls, 0);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        // Each round needs the starting image again. A delete that got through in an earlier round
        // would leave no keep.txt, and the calls would no longer match the counted ones.
        writeFileBytes(s.image(), s.pristine);
        FaultyOpener faulty(c.kind, n);
        CapturedDiagnostics quiet;
        Status result = c.command(operationsWith(s.dir.file("diskdefs"), faulty), s);
        // Without this a command failing for some other reason would pass as a reported fault.
        EXPECT_TRUE(faulty.calls.struck);
        ASSERT_FALSE(result.ok()) << "a failing call went unnoticed";
        // Listing and check go around the faulty opener, so they show what really reached the
        // image file.
        std::vector<std::string> listed = s.listing();
        std::vector<std::string> findings = imageFindings(s.image(), "sd", s.dir.file("diskdefs"));
        if (listed == s.listedBefore && findings.empty()) continue;
        // A changed image passes in two ways: the checker has findings, or the listing equals that
        // of the successful run, as when keep.txt is gone though the delete reported failure.
        // Listings are compared, not file contents.
        EXPECT_TRUE(!findings.empty() || listed == afterSuccess) << ::testing::PrintToString(listed);
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. A command making no call of its kind would fail the count assertion.
INSTANTIATE_TEST_SUITE_P(Commands, DeviceFaultWalk,
                         ::testing::Values(Case{"put_read", DeviceCall::Read, putSample},
                                           Case{"put_write", DeviceCall::Write, putSample},
                                           Case{"put_sync", DeviceCall::Sync, putSample},
                                           Case{"delete_read", DeviceCall::Read, deleteSample},
                                           Case{"delete_write", DeviceCall::Write, deleteSample}),
                         [](const auto& info) { return std::string(info.param.what); });

// A new image whose writing fails anywhere is reported as not made, with the reason.
TEST(DeviceFaultWalk, MakeFileSystemAtEveryWriteAndSync) {
    TempDir dir;
    writeTextFile(dir.file("diskdefs"), kDiskdefs);
    for (DeviceCall kind : {DeviceCall::Write, DeviceCall::Sync}) {
        // The counted run writes to count.dsk, so the failing runs on new.dsk never start from a
        // finished image.
        FaultyOpener counting(kind, 0);
        ASSERT_TRUE(
            operationsWith(dir.file("diskdefs"), counting).makeFileSystem(dir.file("count.dsk"), "sd", {}).ok());
        int calls = kind == DeviceCall::Write ? counting.calls.writes : counting.calls.syncs;
        ASSERT_GT(calls, 0);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::to_string(n));
            FaultyOpener faulty(kind, n);
            Status made = operationsWith(dir.file("diskdefs"), faulty).makeFileSystem(dir.file("new.dsk"), "sd", {});
            EXPECT_TRUE(faulty.calls.struck);
            ASSERT_FALSE(made.ok());
            // The text names the operation that failed, while the cause carries the system's
            // message for EIO.
            EXPECT_EQ(made.text(), "can not make new file system");
            EXPECT_EQ(made.cause(), "Input/output error");
        }
    }
}

}  // namespace
}  // namespace brindle::test
