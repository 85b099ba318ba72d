#include "details.h"

#include "cpmfs.h"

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
    if (!lookupName(root, listed, node)) return d;
    d.size = node.size;
    d.records = (node.size + kRecordSize - 1) / kRecordSize;
    d.blocks = blocksOf(drive, node);
    d.attributes = node.attributes;
    d.created = node.ctime;
    d.accessed = node.atime;
    d.modified = node.mtime;
    return d;
}

}  // namespace

Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::string& pattern) {
    std::vector<FileDetails> files;
    Status listed = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        for (const std::string& name : expandPatterns({pattern}, root))
            if (!isPseudoEntry(name)) files.push_back(detailsOf(drive, root, name));
        return Status::success();
    });
    if (!listed) return listed;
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
        return Status::success();
    });
    if (!read) return read;
    return usage;
}

}  // namespace brindle
