// Commands over many files in one session: the directory's index agrees with the lookup it
// replaces, a put of many files undoes the one that fails and keeps the others, a get of
// many leaves only whole files behind, and rm of many names is one step per name.
#include <gtest/gtest.h>

#include <filesystem>

#include "drive_fixture.h"
#include "fake_clock.h"
#include "operations/copyout.h"
#include "operations/file_index.h"
#include "operations/filecmds.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

using test::Entry;
using test::ImageBuilder;
using test::OpsFolder;

// Every listed file of a directory whose extents lie out of order, with a name stored in
// lower case, two user areas and a file of many extents: the index gives the node and the
// blocks lookupName and a walk of every entry give.
TEST(FileIndex, AgreesWithTheLookupForEveryListedFile) {
    ImageBuilder b(test::smallFloppy());
    b.addFile(0, "PIP", "COM", test::patternBytes(1500, 1));
    b.addFile(3, "PIP", "COM", test::patternBytes(40000, 2));  // three extents
    b.setEntry(20, Entry{0, "BACK", "TXT", 2, 0, 5, {40}});    // extents 2, 0, 1 in that order
    b.setEntry(21, Entry{0, "BACK", "TXT", 0, 0, 128, {41, 42, 43}});
    b.setEntry(22, Entry{0, "BACK", "TXT", 1, 0, 128, {44}});
    b.setEntry(23, Entry{5, "lower", "c", 0, 0, 3, {45}});
    auto m = test::mountImage(b);
    ASSERT_TRUE(m->status) << m->status.text();
    const FileIndex index(m->drive);
    std::vector<std::string> names;
    for (const FileIndex::Listed& listed : index.matching({"*"})) {
        const std::string name(listed.name);
        names.push_back(name);
        const FileIndex::File* file = index.fileOf(listed.entry);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(index.listedOf(*file).entry, listed.entry) << name;
        FileNode looked;
        if (name == "05lower.c") {
            EXPECT_EQ(index.find(name), nullptr) << "the name rules do not reach a lower-case name";
            ASSERT_TRUE(index.findListed("05LOWER.C"));
            EXPECT_EQ(index.findListed("05LOWER.C")->entry, 23);
            continue;
        }
        ASSERT_TRUE(lookupName(m->root, name, looked)) << name;
        EXPECT_EQ(index.find(name), file) << name;
        FileNode indexed = index.nodeOf(*file);
        EXPECT_EQ(indexed.number, looked.number) << name;
        EXPECT_EQ(indexed.size, looked.size) << name;
        EXPECT_EQ(indexed.mode, looked.mode) << name;
        EXPECT_EQ(indexed.attributes, looked.attributes) << name;
        std::int64_t blocks = 0;
        for (int entry : index.entriesOf(*file))
            for (int p = 0; p < pointersPerEntry(m->drive.wordPointers()); ++p)
                blocks += m->drive.entry(entry).blockPointer(p, m->drive.wordPointers()) != 0;
        EXPECT_EQ(file->blocks, blocks) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"00pip.com", "03pip.com", "00back.txt", "05lower.c"}));
    const FileIndex::File* back = index.find("00BACK.TXT");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(index.entriesOf(*back), (std::vector<int>{20, 21, 22}));
    EXPECT_EQ(back->first, 21);
    EXPECT_EQ(back->last, 20);
    EXPECT_EQ(index.nodeOf(*back).size, 2 * 16384 + 5 * 128);
}

const char* const kTiny =
    "diskdef tiny\n  seclen 128\n  tracks 12\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
    "  boottrk 2\n  trackorder linear\nend\n";

struct Batch : ::testing::Test {
    test::OpsFolder folder{kTiny};
    test::CapturedDiagnostics diagnostics;

    std::string freshImage(const std::string& name) {
        std::string image = folder.file(name);
        EXPECT_EQ(folder.ops.makeFileSystem(image, "tiny", {}).error(), std::nullopt);
        return image;
    }
    std::string host(const std::string& name, std::size_t size, int seed) {
        test::writeFileBytes(folder.file(name), test::patternBytes(size, seed));
        return folder.file(name);
    }
};

// A file that fills the disk in its second entry, one that does not open and one whose name
// is taken, around two that fit: the image ends with the directory a put of the two alone
// makes.
TEST_F(Batch, PutUndoesTheFileThatFailsAndKeepsTheOthers) {
    const std::string batch = freshImage("batch.img"), alone = freshImage("alone.img");
    const std::vector<PutRequest> files = {{host("small", 3000, 1), "00SMALL"},
                                           {host("big", 40000, 2), "00BIG"},
                                           {folder.file("missing"), "00MISSING"},
                                           {host("after", 500, 3), "00AFTER"},
                                           {folder.file("after"), "00SMALL"}};
    std::vector<std::size_t> heard;
    auto outcomes =
        putFilesAs(folder.ops, batch, "tiny", files, {}, [&](std::size_t i, const Status&) { heard.push_back(i); });
    ASSERT_TRUE(outcomes.ok()) << outcomes.text();
    ASSERT_EQ(outcomes->size(), 5u);
    EXPECT_TRUE((*outcomes)[0].ok());
    EXPECT_EQ((*outcomes)[1].error(), "can not write CP/M file");
    EXPECT_EQ((*outcomes)[2].error(), "can not open Windows file");
    EXPECT_TRUE((*outcomes)[3].ok());
    EXPECT_EQ((*outcomes)[4].error(), "can not create CP/M file");
    EXPECT_EQ(heard, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

    auto two = putFilesAs(folder.ops, alone, "tiny", {files[0], files[3]}, {});
    ASSERT_TRUE(two.ok());
    const auto a = test::readFileBytes(batch), b = test::readFileBytes(alone);
    // The directory: blocks 0 and 1 after two boot tracks.
    const std::size_t dirStart = 2 * 26 * 128, dirEnd = dirStart + 2048;
    EXPECT_TRUE(std::equal(a.begin() + dirStart, a.begin() + dirEnd, b.begin() + dirStart));
    EXPECT_EQ(folder.ops.listImageFiles(batch, "tiny", "*").value(),
              (std::vector<std::string>{"..", "00small", "00after"}));
    EXPECT_EQ(test::findings(batch, "tiny", folder.ops.paths.inOrder()), std::vector<std::string>{});
    ASSERT_EQ(folder.ops.getFile(batch, "tiny", "AFTER", folder.file("back")).error(), std::nullopt);
    EXPECT_EQ(test::readFileBytes(folder.file("back")), test::patternBytes(500, 3));
}

// On a DateStamper disk, the stamps of the entries a failed file took, and an erased file
// in one of those entries that undelete could bring back, are as they were.
TEST(PutUndo, StampsAndErasedEntriesComeBackAsTheyWere) {
    test::FakeClock clock(HostTime(500000000));
    OpsFolder folder(test::diskdefText("ds", test::smallFloppy()));
    ImageOperations ops(clock);
    ops.paths = folder.ops.paths;
    test::CapturedDiagnostics diagnostics;
    ImageBuilder b(test::smallFloppy());
    std::vector<std::uint8_t> stamps(1024, 0);
    b.addFile(0, "!!!TIME&", "DAT", stamps, 0);
    b.setEntry(3, Entry{0xE5, "ERASED", "TXT", 0, 0, 8, {200}});
    const std::string batch = folder.file("batch.img"), alone = folder.file("alone.img");
    b.writeTo(batch);
    b.writeTo(alone);
    auto host = [&](const std::string& name, std::size_t size) {
        test::writeFileBytes(folder.file(name), test::patternBytes(size, 7));
        return folder.file(name);
    };
    const PutRequest a{host("a", 3000), "00A"}, big{host("big", 300000), "00BIG"}, c{host("c", 500), "00C"};
    auto outcomes = putFilesAs(ops, batch, "ds", {a, big, c}, {});
    ASSERT_TRUE(outcomes.ok()) << outcomes.text();
    EXPECT_EQ((*outcomes)[1].error(), "can not write CP/M file");
    ASSERT_TRUE(putFilesAs(ops, alone, "ds", {a, c}, {}).ok());
    const auto x = test::readFileBytes(batch), y = test::readFileBytes(alone);
    // Two boot tracks, then the directory (two blocks) and the stamp file (one).
    const std::size_t from = 2 * 26 * 128, to = from + 3 * 1024;
    EXPECT_TRUE(std::equal(x.begin() + from, x.begin() + to, y.begin() + from));
    const std::size_t erased = from + 3 * 32;
    EXPECT_EQ(std::string(x.begin() + erased + 1, x.begin() + erased + 7), "ERASED");
    EXPECT_EQ(test::findings(batch, "ds", folder.ops.paths.inOrder()), std::vector<std::string>{});
}

// The session's own failure is the command's: nothing is put, no file hears of a step.
TEST_F(Batch, PutOfManyFailsWholeWhereTheSessionDoes) {
    bool heard = false;
    auto outcomes = putFilesAs(folder.ops, folder.file("nothing.img"), "tiny", {{host("a", 10, 1), "00A"}}, {},
                               [&](std::size_t, const Status&) { heard = true; });
    EXPECT_EQ(outcomes.error(), "No such file or directory");
    EXPECT_FALSE(heard);
}

// With and without --sync the folder holds the whole files under their names and nothing
// else: no private file is left beside them.
TEST_F(Batch, GetOfManyLeavesOnlyWholeFiles) {
    const std::string image = freshImage("image.img");
    std::vector<PutRequest> files;
    for (int i = 0; i < 12; ++i)
        files.push_back({host("f" + std::to_string(i), std::size_t(i * 50), i), "00F" + std::to_string(i) + ".DAT"});
    auto put = putFilesAs(folder.ops, image, "tiny", files, {});
    ASSERT_TRUE(put.ok());
    for (const Status& s : *put) ASSERT_TRUE(s.ok()) << s.text();
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync);
        const std::string out = folder.file(sync ? "synced" : "plain");
        CopyOutOptions options;
        options.sync = sync;
        auto problems = getFilesInto(folder.ops, image, "tiny", {CpmName{0, "*.dat"}}, out, options);
        ASSERT_TRUE(problems.ok()) << problems.text();
        EXPECT_TRUE(problems->empty());
        std::size_t count = 0;
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            ++count;
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
        EXPECT_EQ(count, files.size());
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(test::readFileBytes(out + "/f" + std::to_string(i) + ".dat"),
                      test::patternBytes(std::size_t(i * 50), i));
        // One file by its name, over an existing one.
        ASSERT_TRUE(getFileTo(folder.ops, image, "tiny", "00f5.dat", out + "/f0.dat", options).ok());
        EXPECT_EQ(test::readFileBytes(out + "/f0.dat"), test::patternBytes(250, 5));
    }
}

// Every entry of each file goes, a file an earlier name took is no longer there for a
// later one, and a stored name the name rules refuse is reached by its listed form.
TEST_F(Batch, RemoveOfManyNamesIsOneStepPerName) {
    ImageBuilder b(test::smallFloppy());
    b.addFile(0, "A", "TXT", test::patternBytes(40000, 1));  // three extents
    b.addFile(0, "B", "TXT", test::patternBytes(100, 2));
    b.addFile(3, "KEEP", "COM", test::patternBytes(100, 3));
    b.setEntry(30, Entry{0, "low", "", 0, 0, 1, {100}});
    const std::string image = folder.file("image.img");
    b.writeTo(image);
    OpsFolder::writeText(folder.file("diskdefs"), test::diskdefText("small", test::smallFloppy()));
    auto outcomes = removeFilesNamed(folder.ops, image, "small",
                                     {CpmName{0, "*.txt"}, CpmName{0, "a.txt"}, CpmName{0, "low"}, CpmName{0, "none*"},
                                      CpmName{3, "keep.com"}});
    ASSERT_TRUE(outcomes.ok()) << outcomes.text();
    std::vector<std::optional<std::string>> errors;
    for (const Status& s : *outcomes) errors.push_back(s.error());
    EXPECT_EQ(errors, (std::vector<std::optional<std::string>>{std::nullopt, "No such file", std::nullopt,
                                                               "No such file", std::nullopt}));
    EXPECT_EQ(folder.ops.listImageFiles(image, "small", "*").value(), std::vector<std::string>{".."});
    EXPECT_EQ(test::findings(image, "small", folder.ops.paths.inOrder()), std::vector<std::string>{});
    // Nothing left to take: every name is a problem and the image is not written.
    const auto before = test::readFileBytes(image);
    auto again = removeFilesNamed(folder.ops, image, "small", {CpmName{0, "*"}});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->front().error(), "No such file");
    EXPECT_EQ(test::readFileBytes(image), before);
}

TEST(PendingHostFiles, AFileThatCanNotBeFlushedIsNamed) {
    test::TempDir dir;
    PendingHostFiles pending;
    test::writeFileBytes(dir.file("here"), {1});
    pending.add(dir.file("here"));
    pending.add(dir.file("gone"));
    Status flushed = pending.flush();
    EXPECT_EQ(flushed.error(), "can not flush " + dir.file("gone"));
    EXPECT_TRUE(pending.flush().ok()) << "a flush forgets what it flushed";
}

}  // namespace
}  // namespace brindle
