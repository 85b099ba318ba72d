#include "brindle/integrity/undelete.h"

#include <algorithm>
#include <map>

#include "brindle/base/messages.h"
#include "brindle/fs/lookup.h"
#include "brindle/integrity/check.h"
#include "fs/blocks.h"

namespace brindle {

namespace {

bool printableName(PhysDirectoryEntry e) {
    const std::uint8_t* b = e.bytes() + kFileName;
    if ((b[0] & 0x7F) == ' ') return false;
    return std::all_of(b, b + 11, [](std::uint8_t c) {
        c &= 0x7F;
        return c >= 0x20 && c < 0x7F;
    });
}

bool neverUsed(PhysDirectoryEntry e) {
    return std::all_of(e.bytes(), e.bytes() + kEntrySize, [](std::uint8_t b) { return b == kFreeEntry; });
}

// An erased entry still worth reading: its name, record count and pointers make sense.
bool readableErased(Drive& drive, PhysDirectoryEntry e) {
    if (e.userStatus() != kFreeEntry || neverUsed(e) || !printableName(e)) return false;
    if (e.recordCount() > 128 || e.lastRecordBytes() > 128) return false;
    const std::int64_t directoryEnd = std::max<std::int64_t>(drive.geometry.dirblks, drive.directoryBlocks());
    const bool word = drive.wordPointers();
    for (int p = 0; p < pointersPerEntry(word); ++p) {
        unsigned b = e.blockPointer(p, word);
        if (b != 0 && (b < directoryEnd || b >= drive.geometry.size)) return false;
    }
    return true;
}

// Blocks no live file can lose: those the allocation map holds, and those entries of a
// kind this drive does not know point at (they may be another system's files).
std::vector<bool> heldBlocks(Drive& drive) {
    std::vector<bool> held(std::size_t(drive.geometry.size), false);
    for (std::int64_t b = 0; b < drive.geometry.size; ++b) held[std::size_t(b)] = blockInUse(drive, int(b));
    const bool word = drive.wordPointers();
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        std::uint8_t status = e.userStatus();
        if (status == kFreeEntry || drive.isFileEntry(status)) continue;
        if (status == kLabelEntry || status == kStampEntry) continue;  // no block pointers
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned b = e.blockPointer(p, word);
            if (b != 0 && b < held.size()) held[b] = true;
        }
    }
    return held;
}

// Whether pointer p of an entry of the file is someone else's block, or this file's own
// already (an earlier pointer of it names the same block).
class ReuseTest {
public:
    explicit ReuseTest(Drive& drive) : held_(heldBlocks(drive)), seen_(held_.size(), false) {}
    bool reused(unsigned block) {
        if (held_[block] || seen_[block]) return true;
        seen_[block] = true;
        return false;
    }

private:
    std::vector<bool> held_, seen_;
};

void measure(Drive& drive, DeletedFile& file) {
    ReuseTest test(drive);
    const bool word = drive.wordPointers();
    file.blocks = file.reusedBlocks = 0;
    file.size = 0;
    for (int i : file.entries) {
        PhysDirectoryEntry e = drive.entry(i);
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned b = e.blockPointer(p, word);
            if (b == 0) continue;
            ++file.blocks;
            if (test.reused(b)) ++file.reusedBlocks;
        }
    }
    if (file.entries.empty()) return;
    // The last extent's number and record count give the length, as for a live file.
    PhysDirectoryEntry last = drive.entry(file.entries.back());
    std::int64_t extentBytes = std::int64_t(kLogicalExtentSize);
    file.size = std::int64_t(last.extentNumber()) * extentBytes + std::int64_t(last.recordCount()) * kRecordSize;
    // Each entry's records need their blocks; one that names fewer lost some.
    const std::int64_t blockSize = drive.geometry.blksiz;
    const std::int64_t capacity = drive.extentCapacity();
    for (int i : file.entries) {
        PhysDirectoryEntry e = drive.entry(i);
        std::int64_t inEntry = (std::int64_t(e.extentNumber()) * extentBytes) % std::max<std::int64_t>(capacity, 1) +
                               std::int64_t(e.recordCount()) * kRecordSize;
        std::int64_t needed = std::min<std::int64_t>((inEntry + blockSize - 1) / blockSize, pointersPerEntry(word));
        int named = 0;
        for (int p = 0; p < pointersPerEntry(word); ++p)
            if (e.blockPointer(p, word) != 0) ++named;
        if (named < needed) file.lostBlocks += int(needed - named);
    }
}

}  // namespace

std::vector<DeletedFile> findDeletedFiles(Drive& drive) {
    // Erased entries have no user number: the name alone joins the extents of a file.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byName;
    std::vector<DeletedFile> files;
    std::vector<std::map<int, int>> extents;  // per file: entry slot -> entry
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!readableErased(drive, e)) continue;
        FileKey key = fileKey(e);
        auto [it, inserted] = byName.emplace(std::make_pair(key.head, key.tail), files.size());
        if (inserted) {
            files.push_back({displayName(drive, e).substr(2), {}, 0, 0, 0});
            extents.emplace_back();
        }
        // One entry holds logicalExtents extents: the first entry for such a slot counts.
        extents[it->second].emplace(e.extentNumber() / std::max(drive.geometry.logicalExtents, 1), i);
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        int expected = 0;
        for (auto [slot, entry] : extents[f]) {
            if (slot > expected) {
                if (files[f].missingExtents == 0) files[f].wholeEntries = files[f].entries.size();
                files[f].missingExtents += slot - expected;
            }
            expected = slot + 1;
            files[f].entries.push_back(entry);
        }
        if (files[f].missingExtents == 0) files[f].wholeEntries = files[f].entries.size();
        measure(drive, files[f]);
    }
    return files;
}

Result<UndeleteReport> undeleteFile(Drive& drive, std::string_view name, const UndeleteOptions& options) {
    int userLimit = drive.hasHighUsers() && !drive.hasCpm3Labels() ? 32 : 16;
    if (options.user < 0 || options.user >= userLimit)
        return Status::failure(ErrorKind::IllegalName, msg::kIllegalName);
    auto wanted = splitName("00" + std::string(name), drive.hasHighUsers() ? unsigned(HighUsers) : 0u);
    if (!wanted) return wanted.status();

    std::vector<DeletedFile> files = findDeletedFiles(drive);
    auto match = std::find_if(files.begin(), files.end(), [&](const DeletedFile& f) {
        PhysDirectoryEntry e = drive.entry(f.entries.front());
        return sameName(0, e.fileName(), e.fileType(), 0, wanted->name, wanted->ext);
    });
    if (match == files.end()) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
    if (findExtentEntry(drive, options.user, wanted->name, wanted->ext, 0, -1))
        return Status::failure(ErrorKind::Exists, msg::kFileExists);
    if (!match->recoverable() && !options.partial) {
        if (match->reusedBlocks > 0)
            return Status::failure(match->name + " is damaged: " + std::to_string(match->reusedBlocks) + " of its " +
                                   std::to_string(match->blocks) + " blocks are in use (--partial keeps the rest)");
        if (match->missingExtents > 0)
            return Status::failure(match->name + " is damaged: " + std::to_string(match->missingExtents) +
                                   " of its extents have no entry (--partial keeps those before the first)");
        return Status::failure(match->name + " may be overwritten: " + std::to_string(match->lostBlocks) +
                               " of its blocks were given to a later write (--partial keeps the rest)");
    }
    // Nothing of a file that lost its first extent is known to be where it belongs.
    if (match->wholeEntries == 0) return Status::failure(match->name + " is damaged: its first extent has no entry");

    UndeleteReport report{*match, 0};
    ReuseTest test(drive);
    const bool word = drive.wordPointers();
    for (std::size_t n = 0; n < match->wholeEntries; ++n) {
        const int i = match->entries[n];
        PhysDirectoryEntry e = drive.entry(i);
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned b = e.blockPointer(p, word);
            if (b == 0 || !test.reused(b)) continue;
            e.setBlockPointer(p, word, 0);
            ++report.droppedBlocks;
        }
        e.setUserStatus(std::uint8_t(options.user));
    }
    drive.directoryChanged = true;
    allocVectorInit(drive);
    return report;
}

}  // namespace brindle
