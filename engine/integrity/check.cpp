#include "brindle/integrity/check.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <map>
#include <string_view>

#include "brindle/fs/lookup.h"
#include "fs/blocks.h"

namespace brindle {

std::string displayName(const Drive& drive, PhysDirectoryEntry e) {
    std::string name = listedName(drive, e);
    for (char& c : name)
        if (isControlCharacter(c)) c = '?';
    return name;
}

namespace {

std::string hexByte(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

std::string entryText(int index, std::string_view what) {
    return "entry " + std::to_string(index) + ": " + std::string(what);
}

struct Claim {
    int owner = -1;  // index into the owner names; -1: not claimed
};

class Checker {
public:
    explicit Checker(Drive& drive) : d_(drive) {}

    std::vector<Finding> run() {
        // The directory reaches as far as the larger of its own size and the blocks the
        // definition reserves for it; a file block there is overwritten by the write-back.
        directoryEnd_ = std::max<std::int64_t>(d_.geometry.dirblks, d_.directoryBlocks());
        claims_.assign(std::size_t(std::max<std::int64_t>(d_.geometry.size, 0)), Claim());
        claimStampArea();
        for (int i = 0; i < d_.geometry.maxdir; ++i) checkEntry(i);
        checkMissingExtents();
        checkAllocationMap();
        checkStampFile();
        std::vector<Finding> all;
        for (auto* part : {&entries_, &blocks_, &mapped_, &extents_, &stamps_})
            all.insert(all.end(), part->begin(), part->end());
        return all;
    }

private:
    void add(std::vector<Finding>& to, FindingKind kind, std::string text, int entry = -1, std::int64_t block = -1) {
        to.push_back({kind, std::move(text), entry, block});
    }

    int ownerId(PhysDirectoryEntry e) {
        auto [it, inserted] = ownerIds_.emplace(fileKey(e), int(owners_.size()));
        if (inserted) owners_.push_back(displayName(d_, e));
        return it->second;
    }

    void claim(std::int64_t block, int owner) {
        Claim& c = claims_[std::size_t(block)];
        if (c.owner < 0) {
            c.owner = owner;
            return;
        }
        if (c.owner == owner)
            add(blocks_, FindingKind::SharedBlock,
                "block " + std::to_string(block) + " is claimed twice by " + owners_[std::size_t(owner)], -1, block);
        else
            add(blocks_, FindingKind::SharedBlock,
                "block " + std::to_string(block) + " is claimed by " + owners_[std::size_t(c.owner)] + " and " +
                    owners_[std::size_t(owner)],
                -1, block);
    }

    // An accepted DateStamper file keeps its stamps in the blocks right after the
    // directory whatever its own pointers say; the write-back overwrites them.
    void claimStampArea() {
        if (d_.stampBuffer.empty()) return;
        // The stamps stay the drive's until it is unmounted, even after entry 0 changed.
        if (namesStampFile(d_.entry(0))) {
            stampOwner_ = ownerId(d_.entry(0));
        } else {
            stampOwner_ = int(owners_.size());
            owners_.push_back("the DateStamper stamps");
        }
        std::int64_t first = d_.directoryBlocks();
        std::int64_t count = std::int64_t(d_.stampBuffer.size()) / d_.geometry.blksiz;
        for (std::int64_t b = first; b < first + count && b < d_.geometry.size; ++b) {
            stampArea_.push_back(b);
            claim(b, stampOwner_);
        }
    }

    void checkEntry(int i) {
        PhysDirectoryEntry e = d_.entry(i);
        std::uint8_t status = e.userStatus();
        if (status == kFreeEntry) return;
        // With CP/M 3 labels, 16..31 are password entries even where high user numbers are
        // allowed too: their bytes 16..31 hold a password, not block pointers.
        if (status >= 16 && status <= 31 && d_.hasCpm3Labels()) return;
        if (d_.isFileEntry(status)) {
            checkExtent(i, e);
            return;
        }
        if (status == kLabelEntry && d_.hasCpm3Labels()) {
            if (firstLabel_ < 0) firstLabel_ = i;
            else
                add(entries_, FindingKind::ExtraLabel,
                    entryText(i, "second directory label (the first is entry " + std::to_string(firstLabel_) + ")"), i);
            return;
        }
        if (status == kStampEntry && d_.hasCpm3Stamps()) {
            if (i % 4 != 3)
                add(entries_, FindingKind::MisplacedStamp,
                    entryText(i, "time-stamp entry outside the fourth position of its group"), i);
            return;
        }
        add(entries_, FindingKind::UnknownEntry, entryText(i, "unknown status " + hexByte(status)), i);
    }

    void checkExtent(int i, PhysDirectoryEntry e) {
        const std::string name = displayName(d_, e);
        if (e.recordCount() > 128)
            add(entries_, FindingKind::BadRecordCount,
                entryText(i, "record count " + std::to_string(e.recordCount()) + " above 128"), i);
        if (e.lastRecordBytes() > 128)
            add(entries_, FindingKind::BadLastRecord,
                entryText(i, "last record byte count " + std::to_string(e.lastRecordBytes()) + " above 128"), i);

        int owner = ownerId(e);
        bool word = d_.wordPointers();
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned block = e.blockPointer(p, word);
            if (block == 0) continue;  // no block
            if (block < directoryEnd_) {
                add(entries_, FindingKind::BlockInDirectory,
                    "block " + std::to_string(block) + " of " + name + " lies inside the directory", i, block);
            } else if (block >= d_.geometry.size) {
                add(entries_, FindingKind::BlockBeyondEnd,
                    "block " + std::to_string(block) + " of " + name + " lies beyond the end of the disk", i, block);
            } else {
                if (owner == stampOwner_ && std::find(stampArea_.begin(), stampArea_.end(), block) != stampArea_.end())
                    continue;  // the stamp file's own claim on its stamps, made already
                claim(block, owner);
            }
        }

        // One entry holds logicalExtents consecutive extents; two entries of the same file
        // in one such slot make every search find only the first of them.
        int slot = e.extentNumber() / std::max(d_.geometry.logicalExtents, 1);
        auto [it, inserted] = slots_.emplace(std::make_pair(fileKey(e), slot), i);
        if (!inserted)
            add(extents_, FindingKind::DuplicateExtent,
                name + " has two entries for extent " + std::to_string(e.extentNumber()), i);
    }

    // A file is listed through any of its entries: one whose entries leave out an extent
    // before its last (its first one, or one in the middle) reads as whole but is not.
    // Said once per file, with the first extent that has no entry.
    void checkMissingExtents() {
        const int perEntry = std::max(d_.geometry.logicalExtents, 1);
        for (auto it = slots_.begin(); it != slots_.end();) {
            const FileKey key = it->first.first;
            int expected = 0, missing = 0, first = -1, entry = it->second;
            for (; it != slots_.end() && it->first.first == key; ++it) {
                int slot = it->first.second;
                if (slot > expected) {
                    if (first < 0) first = expected;
                    missing += slot - expected;
                }
                expected = slot + 1;
            }
            if (missing == 0) continue;
            std::string text =
                displayName(d_, d_.entry(entry)) + " has no entry for extent " + std::to_string(first * perEntry);
            if (missing > 1) text += " (" + std::to_string(missing) + " entries missing)";
            add(extents_, FindingKind::MissingExtent, text);
        }
    }

    void checkAllocationMap() {
        if (d_.allocMap.size() * 32 < claims_.size()) return;  // not mounted: nothing to compare
        for (std::size_t b = 0; b < claims_.size(); ++b) {
            if (claims_[b].owner < 0 || blockInUse(d_, int(b))) continue;
            add(mapped_, FindingKind::BlockMarkedFree,
                "block " + std::to_string(b) + " of " + owners_[std::size_t(claims_[b].owner)] +
                    " is marked free in the allocation map",
                -1, std::int64_t(b));
        }
    }

    void checkStampFile() {
        // An accepted stamp file's own pointers are not consulted: the drive keeps the blocks
        // after the directory for the stamps and never hands them to a file.
        if (!d_.stampBuffer.empty()) return;
        // Mounting refused the file: say which records let it down.
        if (!namesStampFile(d_.entry(0)) || !d_.device) return;
        std::int64_t records = d_.stampRecords();
        std::int64_t blocks = d_.stampBlocks();
        std::int64_t first = d_.directoryBlocks();
        if (first + blocks > d_.geometry.size) {
            add(stamps_, FindingKind::StampFileBlocks, "DateStamper stamps lie beyond the end of the disk");
            return;
        }
        std::vector<std::uint8_t> buffer(std::size_t(blocks) * std::size_t(d_.geometry.blksiz));
        for (std::int64_t b = 0; b < blocks; ++b) {
            std::span<std::uint8_t> place = std::span(buffer).subspan(std::size_t(b) * std::size_t(d_.geometry.blksiz),
                                                                      std::size_t(d_.geometry.blksiz));
            if (Status s = readDataBlock(d_, int(first + b), place, 0, -1); !s) {
                add(stamps_, FindingKind::StampFileBlocks, "DateStamper stamps can not be read: " + s.text());
                return;
            }
        }
        for (std::int64_t r = 0; r < records; ++r) {
            const std::uint8_t* record = buffer.data() + r * kRecordSize;
            if (dateStamperChecksum(record) != record[kRecordSize - 1])
                add(stamps_, FindingKind::BadStampChecksum,
                    "DateStamper record " + std::to_string(r) + ": bad checksum");
        }
    }

    Drive& d_;
    std::int64_t directoryEnd_ = 0;
    std::vector<Claim> claims_;
    std::vector<std::string> owners_;
    std::map<FileKey, int> ownerIds_;
    std::map<std::pair<FileKey, int>, int> slots_;
    int firstLabel_ = -1;
    int stampOwner_ = -1;
    std::vector<std::int64_t> stampArea_;
    std::vector<Finding> entries_, blocks_, mapped_, extents_, stamps_;
};

}  // namespace

std::vector<Finding> checkImage(Drive& drive) {
    assert(drive.mounted);
    return Checker(drive).run();
}

const char* findingKindName(FindingKind kind) {
    switch (kind) {
        case FindingKind::UnknownEntry: return "unknown-entry";
        case FindingKind::MisplacedStamp: return "misplaced-stamp";
        case FindingKind::ExtraLabel: return "extra-label";
        case FindingKind::BadRecordCount: return "bad-record-count";
        case FindingKind::BadLastRecord: return "bad-last-record";
        case FindingKind::BlockInDirectory: return "block-in-directory";
        case FindingKind::BlockBeyondEnd: return "block-beyond-end";
        case FindingKind::SharedBlock: return "shared-block";
        case FindingKind::BlockMarkedFree: return "block-marked-free";
        case FindingKind::DuplicateExtent: return "duplicate-extent";
        case FindingKind::MissingExtent: return "missing-extent";
        case FindingKind::BadStampChecksum: return "bad-stamp-checksum";
        case FindingKind::StampFileBlocks: return "stamp-file-blocks";
    }
    return "unknown";
}

}  // namespace brindle
