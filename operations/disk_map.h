// Who owns each block of a disk: the boot tracks, the directory, each file, or nobody.
// A picture of it shows at a glance where the free space lies and how files are scattered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations.h"

namespace brindle {

struct DiskMap {
    // Owners below 0; a file's owner is its index in files.
    static constexpr int kFree = -1;
    static constexpr int kDirectory = -2;

    int blockSize = 0;
    // The boot tracks in units of a block, rounded up: they come before block 0.
    std::int64_t bootBlocks = 0;
    std::vector<int> owners;         // one per data block, from block 0
    std::vector<std::string> files;  // listed names ("03pip.com"), in directory order
};

Result<DiskMap> diskMap(const ImageOperations& ops, const std::string& image, const std::string& format);

// The map of a mounted drive; the operation above is one session around it.
DiskMap diskMapOf(Drive& drive);

}  // namespace brindle
