// A failing device at every call of a sample putFile, deleteFile and makeFileSystem: the
// operation gives its failure text, and the image afterwards lists as before, or, for a
// failure inside the directory write-back, the checker names the damage.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "operations/mkfs.h"
#include "robustness_support.h"

namespace brindle::test {
namespace {

enum class Fault { ReadFails, WriteFails, WriteTakesNothing, ShortRead, ShortWrite, SyncFails };

// Passes every call to the host except the n-th one of the chosen kind (counting from 1).
class FaultyIo : public DeviceIo {
public:
    FaultyIo(Fault fault, int n) : fault_(fault), n_(n) {}
    int reads = 0, writes = 0, syncs = 0;
    bool struck = false;

    long pread(int fd, void* buffer, std::size_t length, std::int64_t position) override {
        ++reads;
        if (hits(Fault::ReadFails, reads)) return failWith(EIO);
        if (hits(Fault::ShortRead, reads) && length > 1) return DeviceIo::pread(fd, buffer, length / 2, position);
        return DeviceIo::pread(fd, buffer, length, position);
    }
    long pwrite(int fd, const void* buffer, std::size_t length, std::int64_t position) override {
        ++writes;
        if (hits(Fault::WriteFails, writes)) return failWith(EIO);
        if (hits(Fault::WriteTakesNothing, writes)) return 0;
        if (hits(Fault::ShortWrite, writes) && length > 1) return DeviceIo::pwrite(fd, buffer, length / 2, position);
        return DeviceIo::pwrite(fd, buffer, length, position);
    }
    int fsync(int fd) override {
        ++syncs;
        if (hits(Fault::SyncFails, syncs)) return int(failWith(EIO));
        return DeviceIo::fsync(fd);
    }

private:
    bool hits(Fault f, int count) {
        if (fault_ != f || count != n_) return false;
        struck = true;
        return true;
    }
    static long failWith(int error) {
        errno = error;
        return -1;
    }
    Fault fault_;
    int n_;
};

// ibm-3740 geometry with skew 6: every sector of a block is a call of its own, so the
// walk meets every sector of the directory write-back.
const char* const kDiskdefs =
    "diskdef sd\nseclen 128\ntracks 77\nsectrk 26\nblocksize 1024\nmaxdir 64\nskew 6\nboottrk 2\nos 2.2\n"
    "trackorder linear\nend\n";

struct Sample {
    TempDir dir;
    TestOpener opener;
    ImageOperations ops;
    std::vector<std::uint8_t> pristine;
    std::vector<std::string> listedBefore;

    Sample() : ops(operationsWith(dir.file("diskdefs"), opener)) {
        writeTextFile(dir.file("diskdefs"), kDiskdefs);
        writeFileBytes(dir.file("host"), patternBytes(3000, 11));
        EXPECT_EQ(ops.makeFileSystem(image(), "sd", {}).error(), std::nullopt);
        writeFileBytes(dir.file("keep"), patternBytes(1500, 12));
        EXPECT_EQ(ops.putFile(image(), "sd", dir.file("keep"), "keep.txt").error(), std::nullopt);
        pristine = readFileBytes(image());
        listedBefore = listing();
    }
    std::string image() const { return dir.file("image.dsk"); }
    std::vector<std::string> listing() const { return ops.listImageFiles(image(), "sd", "*").value(); }
    std::vector<std::string> findings() const { return imageFindings(image(), "sd", dir.file("diskdefs")); }
    void restore() const { writeFileBytes(image(), pristine); }
};

using Command = std::function<Status(const Sample&)>;

Status putSample(const Sample& s) { return s.ops.putFile(s.image(), "sd", s.dir.file("host"), "new.com"); }
Status deleteSample(const Sample& s) { return s.ops.deleteFile(s.image(), "sd", "keep.txt"); }

// How many calls of each kind a command makes on a sound device.
FaultyIo countCalls(const Sample& s, const Command& command) {
    s.restore();
    FaultyIo counting(Fault::ReadFails, 0);
    InstalledIo installed(s.opener, counting);
    EXPECT_EQ(command(s).error(), std::nullopt);
    return counting;
}

struct WalkResult {
    int failures = 0, listedAsBefore = 0, damageNamed = 0;
};

// Makes call n of the kind fail, for every n the command reaches, and checks each outcome.
WalkResult walk(const Sample& s, const Command& command, Fault fault, int calls,
                const std::vector<std::string>& allowedTexts, const std::vector<std::string>& listedAfterSuccess) {
    WalkResult r;
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        s.restore();
        Status result = Status::success();
        {
            FaultyIo io(fault, n);
            InstalledIo installed(s.opener, io);
            CapturedDiagnostics quiet;
            result = command(s);
            EXPECT_TRUE(io.struck);
        }
        EXPECT_FALSE(result.ok()) << "a failing call went unnoticed";
        if (result) continue;
        EXPECT_NE(std::find(allowedTexts.begin(), allowedTexts.end(), result.text()), allowedTexts.end())
            << result.text();
        ++r.failures;
        std::vector<std::string> listed = s.listing();
        std::vector<std::string> findings = s.findings();
        if (listed == s.listedBefore && findings.empty()) {
            ++r.listedAsBefore;
        } else {
            // Only the directory write-back can leave a change behind: either the change is
            // whole (the directory block that holds it reached the disk) or the checker says
            // what is wrong.
            EXPECT_NE(result.text(), "can not write CP/M file");
            EXPECT_TRUE(!findings.empty() || listed == listedAfterSuccess) << ::testing::PrintToString(listed);
            ++r.damageNamed;
        }
    }
    return r;
}

TEST(FaultInjection, PutFileAtEveryDeviceCall) {
    Sample s;
    FaultyIo counted = countCalls(s, putSample);
    std::vector<std::string> afterSuccess = s.listing();
    ASSERT_GT(counted.reads, 0);
    ASSERT_GT(counted.writes, 16);
    const std::string io = systemText(EIO);
    WalkResult reads = walk(s, putSample, Fault::ReadFails, counted.reads, {io}, afterSuccess);
    EXPECT_EQ(reads.listedAsBefore, counted.reads);
    WalkResult writes =
        walk(s, putSample, Fault::WriteFails, counted.writes, {"can not write CP/M file", io}, afterSuccess);
    // 3 data blocks of 8 sectors each come first, then the 16 sectors of the directory.
    EXPECT_EQ(writes.failures, counted.writes);
    EXPECT_GE(writes.listedAsBefore, 24);
    WalkResult full = walk(s, putSample, Fault::WriteTakesNothing, counted.writes,
                           {"can not write CP/M file", systemText(ENOSPC)}, afterSuccess);
    EXPECT_EQ(full.failures, counted.writes);
    // One flush of the image, at close: under the rollback journal the data need not reach
    // the disk before the directory, since a change not wholly there is undone. A failing
    // one has the journal put the old directory back, so the put is undone as reported.
    ASSERT_EQ(counted.syncs, 1);
    WalkResult sync = walk(s, putSample, Fault::SyncFails, counted.syncs, {io}, afterSuccess);
    EXPECT_EQ(sync.listedAsBefore, 1);
    EXPECT_EQ(sync.damageNamed, 0);
    RecordProperty("put_calls", std::to_string(counted.reads) + " reads, " + std::to_string(counted.writes) +
                                    " writes, " + std::to_string(counted.syncs) + " syncs");
    RecordProperty("put_write_faults", std::to_string(writes.listedAsBefore) + " listed as before, " +
                                           std::to_string(writes.damageNamed) + " changed or named");
    RecordProperty("put_nothing_written_faults", std::to_string(full.listedAsBefore) + " listed as before, " +
                                                     std::to_string(full.damageNamed) + " changed or named");
}

TEST(FaultInjection, DeleteFileAtEveryDeviceCall) {
    Sample s;
    FaultyIo counted = countCalls(s, deleteSample);
    std::vector<std::string> afterSuccess = s.listing();
    ASSERT_EQ(afterSuccess, std::vector<std::string>{".."});
    const std::string io = systemText(EIO);
    WalkResult reads = walk(s, deleteSample, Fault::ReadFails, counted.reads, {io}, afterSuccess);
    EXPECT_EQ(reads.listedAsBefore, counted.reads);
    WalkResult writes = walk(s, deleteSample, Fault::WriteFails, counted.writes, {io}, afterSuccess);
    EXPECT_EQ(writes.failures, counted.writes);
    EXPECT_GE(writes.listedAsBefore, 1);  // the first directory sector holds the entry
    RecordProperty("delete_calls", std::to_string(counted.reads) + " reads, " + std::to_string(counted.writes) +
                                       " writes, " + std::to_string(counted.syncs) + " syncs");
    RecordProperty("delete_write_faults", std::to_string(writes.listedAsBefore) + " listed as before, " +
                                              std::to_string(writes.damageNamed) + " changed or named");
}

// A short transfer is no failure: the device goes on with the rest, and the result is the
// same image as without the fault.
TEST(FaultInjection, ShortTransfersAreCompleted) {
    Sample s;
    FaultyIo counted = countCalls(s, putSample);
    const std::vector<std::uint8_t> expected = readFileBytes(s.image());
    for (Fault fault : {Fault::ShortRead, Fault::ShortWrite}) {
        int calls = fault == Fault::ShortRead ? counted.reads : counted.writes;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::to_string(n));
            s.restore();
            FaultyIo io(fault, n);
            InstalledIo installed(s.opener, io);
            ASSERT_EQ(putSample(s).error(), std::nullopt);
            EXPECT_TRUE(io.struck);
            EXPECT_EQ(readFileBytes(s.image()), expected);
        }
    }
}

TEST(FaultInjection, MakeFileSystemAtEveryWrite) {
    TempDir dir;
    writeTextFile(dir.file("diskdefs"), kDiskdefs);
    TestOpener opener;
    ImageOperations ops = operationsWith(dir.file("diskdefs"), opener);
    FaultyIo counting(Fault::ReadFails, 0);
    {
        InstalledIo installed(opener, counting);
        ASSERT_EQ(ops.makeFileSystem(dir.file("count.dsk"), "sd", {}).error(), std::nullopt);
    }
    ASSERT_GE(counting.writes, 4);  // 256 KB in pieces of 64 KB
    ASSERT_EQ(counting.syncs, 1);
    for (Fault fault : {Fault::WriteFails, Fault::WriteTakesNothing, Fault::SyncFails}) {
        int calls = fault == Fault::SyncFails ? counting.syncs : counting.writes;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::to_string(n));
            FaultyIo io(fault, n);
            InstalledIo installed(opener, io);
            Status made = makeFileSystem(dir.file("new.dsk"), "sd", {}, {}, ops.paths.inOrder(), opener);
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.text(), "can not make new file system");
            EXPECT_TRUE(io.struck);
            EXPECT_EQ(made.cause(), systemText(fault == Fault::WriteTakesNothing ? ENOSPC : EIO));
        }
    }
}

}  // namespace
}  // namespace brindle::test

namespace brindle::test {
namespace {

// What a user sees of an image: the listing and every listed file's bytes.
struct ImageState {
    std::vector<std::string> listed;
    std::vector<std::vector<std::uint8_t>> contents;
    bool operator==(const ImageState&) const = default;
};

// A 49 KB file takes four entries of 16 KB after the one of keep.txt: with four entries to
// a 128-byte sector, a put or a delete of it changes two directory sectors, so the
// write-back has a middle; with skew 6 each sector is a call of its own.
struct SpanningSample {
    TempDir dir;
    TestOpener opener;
    ImageOperations ops;
    std::vector<std::uint8_t> pristine;

    explicit SpanningSample(bool holdsBig) : ops(operationsWith(dir.file("diskdefs"), opener)) {
        writeTextFile(dir.file("diskdefs"), kDiskdefs);
        writeFileBytes(dir.file("keep"), patternBytes(1500, 12));
        writeFileBytes(dir.file("big"), patternBytes(49 * 1024, 13));
        EXPECT_EQ(ops.makeFileSystem(image(), "sd", {}).error(), std::nullopt);
        EXPECT_EQ(ops.putFile(image(), "sd", dir.file("keep"), "keep.txt").error(), std::nullopt);
        if (holdsBig) {
            EXPECT_EQ(ops.putFile(image(), "sd", dir.file("big"), "big.com").error(), std::nullopt);
        }
        pristine = readFileBytes(image());
    }
    std::string image() const { return dir.file("image.dsk"); }
    void restore() const { writeFileBytes(image(), pristine); }
    ImageState state() const {
        ImageState s;
        s.listed = ops.listImageFiles(image(), "sd", "*.*").value();
        for (const std::string& name : s.listed) {
            std::string plain = name.substr(2);
            if (ops.getFile(image(), "sd", plain, dir.file("out")).error()) s.contents.push_back({});
            else s.contents.push_back(readFileBytes(dir.file("out")));
        }
        return s;
    }
};

using SpanningCommand = std::function<Status(const SpanningSample&)>;

// Every write and every flush of the command fails in turn: each failure is reported, and
// the image afterwards shows exactly its old state or exactly its new one, and checks clean.
void walkSpanning(const SpanningSample& s, const SpanningCommand& command, int& oldStates, int& newStates) {
    s.restore();
    const ImageState before = s.state();
    FaultyIo counted(Fault::ReadFails, 0);
    {
        InstalledIo installed(s.opener, counted);
        ASSERT_EQ(command(s).error(), std::nullopt);
    }
    const ImageState after = s.state();
    ASSERT_NE(before, after);
    for (Fault fault : {Fault::WriteFails, Fault::WriteTakesNothing, Fault::SyncFails}) {
        int calls = fault == Fault::SyncFails ? counted.syncs : counted.writes;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("fault " + std::to_string(int(fault)) + " at call " + std::to_string(n));
            s.restore();
            Status result = Status::success();
            {
                FaultyIo io(fault, n);
                InstalledIo installed(s.opener, io);
                CapturedDiagnostics quiet;
                result = command(s);
                EXPECT_TRUE(io.struck);
            }
            EXPECT_FALSE(result.ok());
            ImageState now = s.state();
            EXPECT_TRUE(now == before || now == after) << ::testing::PrintToString(now.listed);
            EXPECT_EQ(imageFindings(s.image(), "sd", s.dir.file("diskdefs")), std::vector<std::string>{});
            (now == before ? oldStates : newStates) += 1;
        }
    }
}

TEST(FaultInjection, ChangesSpanningDirectorySectorsLeaveTheOldStateOrTheNew) {
    int oldStates = 0, newStates = 0;
    {
        SpanningSample s(false);
        walkSpanning(
            s, [](const SpanningSample& x) { return x.ops.putFile(x.image(), "sd", x.dir.file("big"), "big.com"); },
            oldStates, newStates);
    }
    {
        SpanningSample s(true);
        walkSpanning(
            s, [](const SpanningSample& x) { return x.ops.deleteFile(x.image(), "sd", "big.com"); }, oldStates,
            newStates);
    }
    // Even a failing last flush, after the whole directory went out, leaves the old state:
    // the rollback journal undoes every change that was not wholly on the disk.
    EXPECT_EQ(newStates, 0);
    RecordProperty("spanning_faults",
                   std::to_string(oldStates) + " old state, " + std::to_string(newStates) + " new state");
}

// A new image is built beside its target: a failure at any write leaves an existing image
// byte for byte as it was, and no file at all where there was none, nor any stray file.
TEST(FaultInjection, FailedMakeFileSystemLeavesTheOldFileOrNone) {
    SpanningSample s(true);
    FaultyIo counting(Fault::ReadFails, 0);
    {
        InstalledIo installed(s.opener, counting);
        ASSERT_EQ(s.ops.makeFileSystem(s.dir.file("count.dsk"), "sd", {}).error(), std::nullopt);
    }
    for (Fault fault : {Fault::WriteFails, Fault::WriteTakesNothing, Fault::SyncFails}) {
        int calls = fault == Fault::SyncFails ? counting.syncs : counting.writes;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::to_string(n));
            for (const std::string& target : {s.image(), s.dir.file("fresh.dsk")}) {
                FaultyIo io(fault, n);
                InstalledIo installed(s.opener, io);
                ASSERT_FALSE(s.ops.makeFileSystem(target, "sd", {}).ok());
            }
            EXPECT_EQ(readFileBytes(s.image()), s.pristine);
            EXPECT_FALSE(std::filesystem::exists(s.dir.file("fresh.dsk")));
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(s.dir.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big", "count.dsk", "diskdefs", "image.dsk", "keep"}));
}

}  // namespace
}  // namespace brindle::test
