#include "details.h"

#include "cpmfs.h"
#include "reach.h"

namespace brindle {

namespace {

bool isPseudoEntry(const std::string& listed) {
    return listed == "." || listed == ".." || listed == "[passwd]" || listed == "[label]";
}

// Blocks the entries of a file point at, counted once each.
std::int64_t blocksOf(Drive& drive, const FileNode& node) {
    PhysDirectoryEntry first = drive.entry(node.number);
    const bool word = drive.wordPointers();
    std::int64_t count = 0;
    for (auto hit = findExtentEntry(drive, first.userStatus(), first.fileName(), first.fileType(), 0, -1); hit;
         hit = findExtentEntry(drive, first.userStatus(), first.fileName(), first.fileType(), *hit + 1, -1)) {
        PhysDirectoryEntry e = drive.entry(*hit);
        for (int p = 0; p < pointersPerEntry(word); ++p)
            if (e.blockPointer(p, word) != 0) ++count;
    }
    return count;
}

FileDetails detailsOf(Drive& drive, FileNode& root, const std::string& listed) {
    FileDetails d;
    d.listedName = listed;
    d.user = (listed[0] - '0') * 10 + (listed[1] - '0');
    d.name = listed.substr(2);
    FileNode node;
    // A stored name the name rules refuse is still listed: its details come by its listed form.
    Status found =
        withReachableName(root, listed, [&](const std::string& legal) { return lookupName(root, legal, node); });
    if (!found) return d;
    d.size = node.size;
    d.records = (node.size + kRecordSize - 1) / kRecordSize;
    d.blocks = blocksOf(drive, node);
    d.attributes = node.attributes;
    d.created = keptDate(node.ctime, *drive.clock);
    d.accessed = keptDate(node.atime, *drive.clock);
    d.modified = keptDate(node.mtime, *drive.clock);
    return d;
}

}  // namespace

HostTime keptDate(HostTime t, const Clock& clock) { return t != 0 && clock.toLocal(t).year < 1978 ? 0 : t; }

Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::string& pattern) {
    return listFileDetails(ops, image, format, std::vector<std::string>{pattern});
}

Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::vector<std::string>& patterns) {
    std::vector<FileDetails> files;
    Status listed = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        files = mountedFileDetails(drive, root, patterns);
        return Status::success();
    });
    if (!listed) return listed;
    return files;
}

std::vector<FileDetails> mountedFileDetails(Drive& drive, FileNode& root, const std::vector<std::string>& patterns) {
    std::vector<FileDetails> files;
    for (const std::string& name : expandPatterns(patterns, root))
        if (!isPseudoEntry(name)) files.push_back(detailsOf(drive, root, name));
    return files;
}

Result<DiskUsage> diskUsage(const ImageOperations& ops, const std::string& image, const std::string& format) {
    DiskUsage usage;
    Status read = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        DriveStatistics s = driveStatistics(root);
        usage.format = format;
        usage.blockSize = s.blockSize;
        usage.blocks = s.blocks;
        usage.usedBlocks = s.usedBlocks;
        usage.freeBlocks = s.freeBlocks;
        usage.directoryBlocks = drive.geometry.dirblks;
        usage.dirEntries = s.dirEntries;
        usage.freeDirEntries = s.freeDirEntries;
        usage.reservedTracks = drive.geometry.boottrk;
        usage.reservedSectors = drive.geometry.bootSectors();
        if (drive.hasDateStamper()) usage.stamps = DiskUsage::Stamps::DateStamper;
        else if (drive.hasCpm3Stamps()) usage.stamps = DiskUsage::Stamps::Cpm3;
        usage.cpm3CreateStamps = drive.createStamps;
        return Status::success();
    });
    if (!read) return read;
    return usage;
}

}  // namespace brindle
