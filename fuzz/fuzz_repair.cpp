// Repair on arbitrary images under a table of geometries (or one the input makes up),
// then undelete of every erased file. The rules:
//   - repair never adds a finding of any kind;
//   - the repaired image mounts;
//   - a second repair changes nothing, and writes nothing;
//   - no block in use before the repair changes, but for the DateStamper stamps when they
//     had a bad checksum (copies of shared blocks go only into free blocks);
//   - undelete never adds a finding either, and takes no block a live file holds.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "fs/blocks.h"
#include "fuzz_support.h"

using namespace brindle;

namespace {

struct Mount {
    Drive drive;
    FileNode root;
    bool ok = false;
    Mount(const fuzz::PickedGeometry& picked, const std::string& path, AccessMode mode) {
        // Bytes that start like a container and fail its check are refused at the door:
        // nothing to repair there.
        if (!openDriveImage(drive, path, mode)) return;
        auto g = fuzz::resolveGeometry(picked, *drive.device);
        ok = g && mountWithGeometry(drive, root, *g, 0);
        if (!ok) (void)discardDrive(drive);
    }
    ~Mount() {
        if (ok && drive.mounted) (void)discardDrive(drive);
    }
    Status unmount() {
        ok = false;
        return unmountDrive(drive);
    }
};

std::map<FindingKind, int> countByKind(const std::vector<Finding>& findings) {
    std::map<FindingKind, int> counts;
    for (const Finding& f : findings) ++counts[f.kind];
    return counts;
}

void requireNoNewKind(const std::vector<Finding>& before, const std::vector<Finding>& after, const std::string& what) {
    auto b = countByKind(before);
    for (const auto& [kind, count] : countByKind(after)) {
        if (count <= b[kind]) continue;
        for (const Finding& f : before) std::fprintf(stderr, "  before: %s\n", f.text.c_str());
        fuzz::fail(what + " added findings", after);
    }
}

bool has(const std::vector<Finding>& findings, FindingKind kind) {
    for (const Finding& f : findings)
        if (f.kind == kind) return true;
    return false;
}

// The bytes of every block in use outside the directory (and outside the stamp blocks
// when those may be rewritten), by block number.
std::map<int, std::vector<std::uint8_t>> blocksInUse(Drive& d, bool stampsMayChange) {
    std::map<int, std::vector<std::uint8_t>> blocks;
    std::int64_t directoryEnd = std::max<std::int64_t>(d.geometry.dirblks, d.directoryBlocks());
    std::int64_t stampEnd = d.directoryBlocks() + d.stampBlocks();
    for (std::int64_t b = directoryEnd; b < d.geometry.size; ++b) {
        if (!blockInUse(d, int(b))) continue;
        if (stampsMayChange && b < stampEnd) continue;
        std::vector<std::uint8_t> data(std::size_t(d.geometry.blksiz));
        if (!readDataBlock(d, int(b), data, 0, -1)) continue;
        blocks.emplace(int(b), std::move(data));
    }
    return blocks;
}

void requireBlocksKept(Drive& d, const std::map<int, std::vector<std::uint8_t>>& before) {
    std::vector<std::uint8_t> data(std::size_t(d.geometry.blksiz));
    for (const auto& [block, bytes] : before) {
        if (!readDataBlock(d, block, data, 0, -1)) fuzz::fail("a block in use can not be read back");
        if (data != bytes) fuzz::fail("repair changed block " + std::to_string(block) + ", which was in use");
    }
}

void undeleteEverything(const fuzz::PickedGeometry& picked, fuzz::MemoryImage& image, std::uint8_t flags) {
    Mount m(picked, image.path(), AccessMode::ReadWrite);
    if (!m.ok) fuzz::fail("the repaired image does not mount");
    for (const DeletedFile& file : findDeletedFiles(m.drive)) {
        std::vector<Finding> before = checkImage(m.drive);
        auto done = undeleteFile(m.drive, file.name, {flags >> 4 & 0x0F, (flags & 2) != 0});
        if (done) requireNoNewKind(before, checkImage(m.drive), "undeleting " + file.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryImage image;
    setDiagnosticSink([](const std::string&) {});
    fuzz::InputReader in(data, size);
    fuzz::PickedGeometry picked = fuzz::pickGeometry(in);
    std::uint8_t flags = in.byte();
    image.assign(in.rest(), in.restSize());

    std::vector<Finding> before;
    std::map<int, std::vector<std::uint8_t>> kept;
    {
        Mount m(picked, image.path(), AccessMode::ReadWrite);
        if (!m.ok) return 0;
        before = checkImage(m.drive);
        kept = blocksInUse(m.drive, has(before, FindingKind::BadStampChecksum));
        RepairOptions options;
        options.eraseUnknown = flags & 1;
        auto repaired = repairDrive(m.drive, options);
        if (!repaired) fuzz::fail("repair failed: " + repaired.text(), before);
        if (Status s = m.unmount(); !s) fuzz::fail("write-back after repair failed: " + s.text());
    }
    std::vector<std::uint8_t> once = image.bytes();
    {
        Mount m(picked, image.path(), AccessMode::ReadWrite);
        if (!m.ok) fuzz::fail("the repaired image does not mount", before);
        requireNoNewKind(before, checkImage(m.drive), "repair");
        requireBlocksKept(m.drive, kept);
        RepairOptions options;
        options.eraseUnknown = flags & 1;
        auto again = repairDrive(m.drive, options);
        if (!again) fuzz::fail("a second repair failed: " + again.text());
        if (again->changed()) {
            for (const RepairChange& c : again->changes) std::fprintf(stderr, "  again: %s\n", c.text.c_str());
            fuzz::fail("a second repair changed something", before);
        }
        if (Status s = m.unmount(); !s) fuzz::fail("write-back after a second repair failed: " + s.text());
    }
    if (image.bytes() != once) fuzz::fail("a second repair wrote to the image");
    undeleteEverything(picked, image, flags);
    return 0;
}
