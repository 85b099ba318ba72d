#include "brindle/fs/put_undo.h"

#include <algorithm>

#include "brindle/fs/dirops.h"
#include "brindle/fs/lookup.h"
#include "brindle/fs/mount.h"
#include "brindle/fs/names.h"
#include "brindle/fs/ondisk.h"
#include "stamps.h"

namespace brindle {

void PutUndo::take(const Drive& drive, std::int64_t bytes, bool text) {
    const int maxdir = drive.geometry.maxdir;
    auto entryAt = [&](int i) { return drive.directory.data() + std::size_t(i) * kEntrySize; };
    while (firstFree_ < maxdir && entryAt(firstFree_)[0] != kFreeEntry) ++firstFree_;
    // Entries the file can fill: text mode at most doubles it and fills a last record.
    if (text) bytes = 2 * bytes + kRecordSize;
    const std::int64_t capacity = std::max<std::int64_t>(drive.extentCapacity(), 1);
    std::int64_t entries = bytes / capacity + 2;
    // New entries go to entries never used before those an erased file still holds
    // (findFreeEntry): only never-used ones count, so the part kept reaches every entry
    // the file can take while there are such.
    auto neverUsed = [&](int i) {
        const std::uint8_t* e = entryAt(i);
        return std::all_of(e, e + kEntrySize, [](std::uint8_t b) { return b == kFreeEntry; });
    };
    int end = firstFree_;
    for (; end < maxdir && entries > 0; ++end)
        if (neverUsed(end)) --entries;
    end_ = std::min(maxdir, end == firstFree_ ? end : ((end - 1) | 3) + 1);
    const std::size_t from = std::size_t(firstFree_) * kEntrySize, to = std::size_t(end_) * kEntrySize;
    directory_.assign(drive.directory.begin() + std::ptrdiff_t(from), drive.directory.begin() + std::ptrdiff_t(to));
    const std::size_t slots = std::min(drive.stampBuffer.size(), std::size_t(end_) * kStampSlotSize);
    slotFrom_ = std::min(slots, std::size_t(firstFree_) * kStampSlotSize);
    stamps_.assign(drive.stampBuffer.begin() + std::ptrdiff_t(slotFrom_),
                   drive.stampBuffer.begin() + std::ptrdiff_t(slots));
    directoryChanged_ = drive.directoryChanged;
    stampsChanged_ = drive.stampsChanged;
}

void PutUndo::restore(FileNode& root, const std::string& name) const {
    Drive& drive = *root.drive;
    std::copy(directory_.begin(), directory_.end(), drive.directory.begin() + std::ptrdiff_t(firstFree_) * kEntrySize);
    std::copy(stamps_.begin(), stamps_.end(), drive.stampBuffer.begin() + std::ptrdiff_t(slotFrom_));
    // A host file that grew while it was read can have taken entries past the part
    // kept: they were free and are freed again.
    std::vector<int> beyond;
    if (auto split = splitName(name, drive.geometry.osFlags))
        for (auto hit = findExtentEntry(drive, split->user, split->name, split->ext, 0, -1); hit;
             hit = findExtentEntry(drive, split->user, split->name, split->ext, *hit + 1, -1))
            beyond.push_back(*hit);
    freeEntries(root, beyond);  // rebuilds the allocation map, with or without entries
    drive.directoryChanged = directoryChanged_ || !beyond.empty();
    drive.stampsChanged = stampsChanged_;
}

}  // namespace brindle
