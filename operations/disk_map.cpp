#include "disk_map.h"

#include <unordered_map>

#include "brindle/cpmfs.h"

namespace brindle {

DiskMap diskMapOf(Drive& drive) {
    const DiskGeometry& g = drive.geometry;
    DiskMap map;
    map.blockSize = g.blksiz;
    map.bootBlocks = (g.bootSectors() * g.secLength + g.blksiz - 1) / g.blksiz;
    map.owners.assign(std::size_t(g.size), DiskMap::kFree);
    for (std::int64_t b = 0; b < g.dirblks && b < g.size; ++b) map.owners[std::size_t(b)] = DiskMap::kDirectory;

    // Every extent of a file carries the same listed name; the first one seen numbers it.
    std::unordered_map<std::string, int> fileIndex;
    const bool word = drive.wordPointers();
    for (int i = 0; i < g.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus())) continue;
        auto [at, added] = fileIndex.try_emplace(listedName(drive, e), int(map.files.size()));
        if (added) map.files.push_back(at->first);
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned block = e.blockPointer(p, word);
            // Pointers into the directory or past the end are the checker's business.
            if (block != 0 && block < map.owners.size() && map.owners[block] != DiskMap::kDirectory)
                map.owners[block] = at->second;
        }
    }
    return map;
}

Result<DiskMap> diskMap(const ImageOperations& ops, const std::string& image, const std::string& format) {
    DiskMap map;
    Status read = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode&) {
        map = diskMapOf(drive);
        return Status::success();
    });
    if (!read) return read;
    return map;
}

}  // namespace brindle
