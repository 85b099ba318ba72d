#include "directory_writeback.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "blocks.h"

namespace brindle {

namespace {

// When a directory sector goes out: first the sectors that take away a file's first entry
// (a removal disappears at its first step), then the others, and last those that add a
// file's first entry (a new file appears at its last step).
enum class Turn { TakesFirstEntry = 0, Other = 1, AddsFirstEntry = 2 };

bool isFirstEntry(const Drive& drive, const std::uint8_t* bytes) {
    PhysDirectoryEntry e(const_cast<std::uint8_t*>(bytes));
    return drive.isFileEntry(e.userStatus()) && e.extentNumber() / drive.geometry.logicalExtents == 0;
}

Turn turnOf(const Drive& drive, std::size_t start, std::size_t length) {
    bool adds = false;
    for (std::size_t at = start; at < start + length; at += kEntrySize) {
        const std::uint8_t* now = drive.directory.data() + at;
        const std::uint8_t* was = drive.directoryOnDisk.data() + at;
        if (std::memcmp(now, was, kEntrySize) == 0) continue;
        if (isFirstEntry(drive, was)) return Turn::TakesFirstEntry;
        if (isFirstEntry(drive, now)) adds = true;
    }
    return adds ? Turn::AddsFirstEntry : Turn::Other;
}

// The directory sectors (counted from the directory's first) whose bytes changed, in the
// order they are written.
std::vector<int> changedSectors(const Drive& drive) {
    const std::size_t length = std::size_t(drive.geometry.secLength);
    const int count = int(drive.directory.size() / length);
    std::vector<std::pair<Turn, int>> changed;
    for (int i = 0; i < count; ++i) {
        std::size_t start = std::size_t(i) * length;
        if (std::memcmp(drive.directory.data() + start, drive.directoryOnDisk.data() + start, length) == 0) continue;
        changed.emplace_back(turnOf(drive, start, length), i);
    }
    std::stable_sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int> order;
    order.reserve(changed.size());
    for (auto& [turn, sector] : changed) order.push_back(sector);
    return order;
}

Status writeSector(Drive& drive, const std::vector<std::uint8_t>& from, int sector) {
    int block = sector / drive.sectorsPerBlock();
    int within = sector % drive.sectorsPerBlock();
    std::span<const std::uint8_t> blockBytes(from.data() + std::size_t(block) * std::size_t(drive.geometry.blksiz),
                                             std::size_t(drive.geometry.blksiz));
    return writeDataBlock(drive, block, blockBytes, within, within);
}

}  // namespace

Status writeBackDirectory(Drive& drive) {
    if (drive.directoryOnDisk.size() != drive.directory.size()) drive.directoryOnDisk.assign(drive.directory.size(), 0);
    const std::size_t length = std::size_t(drive.geometry.secLength);
    std::vector<int> order = changedSectors(drive);
    // The old bytes of every sector to change are kept at once, for one sync of them.
    for (int sector : order) {
        int within = sector % drive.sectorsPerBlock();
        if (Status s = keepDataBlock(drive, sector / drive.sectorsPerBlock(), within, within); !s) return s;
    }
    for (std::size_t n = 0; n < order.size(); ++n) {
        // What comes before a file's first entry reaches the disk first, so that after a
        // crash the first entry never stands without the entries after it.
        bool adds = turnOf(drive, std::size_t(order[n]) * length, length) == Turn::AddsFirstEntry;
        bool barrier = n > 0 && adds && !drive.device->changesAreAtomic() &&
                       turnOf(drive, std::size_t(order[n - 1]) * length, length) != Turn::AddsFirstEntry;
        Status done = barrier ? drive.device->sync() : Status::success();
        if (done) done = writeSector(drive, drive.directory, order[n]);
        if (done) continue;
        // Put back every sector this write-back touched, the failed one too: a failure
        // part-way through a transfer may have left some of its bytes.
        for (std::size_t back = n + 1; back-- > 0;) (void)writeSector(drive, drive.directoryOnDisk, order[back]);
        (void)drive.device->sync();
        return done;
    }
    drive.directoryOnDisk = drive.directory;
    noteCommitted(drive);
    return Status::success();
}

}  // namespace brindle
