/*
 * Repairs a mounted drive's directory in memory, and reads or puts back a backup of its directory
 * area. A repair is a chain of passes over the same in-memory directory, so each pass sees what
 * the earlier ones changed and their order matters. An edit of an entry is announced through
 * change() first, and its first call runs the caller's hook while the entries are still untouched.
 * Edited entries only set directoryChanged and are left for a later write, while copies of shared
 * blocks and rewritten stamp records go to the device at once. A dry run edits the in-memory
 * directory too; it leaves out the hook and the block writes.
 */
#include "brindle/integrity/repair.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "fs/blocks.h"
#include "fs/stamps.h"

namespace brindle {

namespace {

std::string entryText(int index, const std::string& what) { return "entry " + std::to_string(index) + ": " + what; }

// Tells an entry that was never written from an erased one, whose pointers still mean something.
// Without this test the filler itself would be read as pointers: with one-byte pointers 0xE5 is
// block 229, sixteen times over.
bool neverUsed(PhysDirectoryEntry e) {
    return std::all_of(e.bytes(), e.bytes() + kEntrySize, [](std::uint8_t b) { return b == kFreeEntry; });
}

// Where a free block for a copy may come from: a block free before the repair began, that
// nothing a live file, an entry of a kind this drive does not know, the directory or the
// stamps hold. A block an entry lets go of during the repair (a duplicate erased) is not
// free for a copy: its bytes stay as they were. Blocks an erased entry still points at are
// taken last, so that a copy spoils no file that could be undeleted.
class BlockPicker {
public:
    // Must be built before the first pass runs, since it records which blocks are free at that
    // moment. The drive's own map comes first, then the pointers of the entries, then the stamp
    // blocks.
    explicit BlockPicker(Drive& drive) : d_(drive), state_(std::size_t(drive.geometry.size), Free) {
        for (std::int64_t b = 0; b < d_.geometry.size; ++b)
            if (blockInUse(d_, int(b))) state_[std::size_t(b)] = Taken;
        bool word = d_.wordPointers();
        for (int i = 0; i < d_.geometry.maxdir; ++i) {
            PhysDirectoryEntry e = d_.entry(i);
            std::uint8_t status = e.userStatus();
            if (neverUsed(e)) continue;
            Kind mark = status == kFreeEntry ? Erased : Taken;
            for (int p = 0; p < pointersPerEntry(word); ++p) {
                unsigned b = e.blockPointer(p, word);
                // The bad pointers are still in the directory at this point, so a number past the
                // end of the disk must not index the table.
                if (b != 0 && b < state_.size() && state_[b] == Free) state_[b] = mark;
            }
        }
        // A stamp file that mounting refused may be accepted once repaired: its blocks stay free of copies.
        if (namesStampFile(d_.entry(0)))
            for (std::int64_t b = d_.directoryBlocks(); b < d_.directoryBlocks() + d_.stampBlocks(); ++b)
                if (b < d_.geometry.size) state_[std::size_t(b)] = Taken;
    }

    // Sweeps the blocks twice, lowest number first: once for those nothing points at, then for
    // those an erased entry names. A block handed out becomes Taken, so no later call returns it,
    // even if the caller finds that it can not be written. Gives nothing when both sweeps come up
    // empty.
    std::optional<int> take() {
        for (Kind wanted : {Free, Erased}) {
            for (std::size_t b = 0; b < state_.size(); ++b) {
                if (state_[b] != wanted) continue;
                state_[b] = Taken;
                // The map is not rebuilt after the copies are made, so the bit is set here. Block
                // 37 is bit 5 of word 1.
                d_.allocMap[b / 32] |= 1u << (b % 32);
                return int(b);
            }
        }
        return std::nullopt;
    }

private:
    enum Kind : std::uint8_t { Free, Erased, Taken };
    Drive& d_;
    // One state per block, indexed by the block number itself, so the directory's blocks have
    // places too.
    std::vector<Kind> state_;
};

// Good for one run: the report and the started flag are never reset. It keeps references to the
// drive and the options, which must outlive it.
class Repairer {
public:
    Repairer(Drive& drive, const RepairOptions& options) : d_(drive), o_(options) {}

    // Bad pointers go first, because the choice between duplicates counts block conflicts.
    // Duplicates go before shared blocks are copied, or an entry about to be erased would claim
    // blocks and cause needless copies. The first failure ends the run and its status takes the
    // place of the report; edits made until then stay in memory.
    Result<RepairReport> run() {
        // A geometry may reserve more directory blocks than its entries fill. With
        // directoryBlocks() of 2 and dirblks of 4, a pointer to block 3 counts as inside the
        // directory.
        directoryEnd_ = std::max<std::int64_t>(d_.geometry.dirblks, d_.directoryBlocks());
        BlockPicker picker(d_);
        if (Status s = clampCounts(); !s) return s;
        if (Status s = clearBadPointers(); !s) return s;
        if (Status s = eraseDuplicateExtents(); !s) return s;
        if (Status s = eraseStrayEntries(); !s) return s;
        if (Status s = markBlocksInUse(); !s) return s;
        if (Status s = copySharedBlocks(picker); !s) return s;
        if (Status s = rewriteStampRecords(); !s) return s;
        // Checked afresh after the passes, so the findings listed are those that still stand.
        report_.leftAlone = checkImage(d_);
        return report_;
    }

private:
    // An entry whose bytes 16..31 are block pointers of a file.
    bool isFile(std::uint8_t status) const {
        // Bytes 16..31 of a password entry are not pointers, and the passes would clear or
        // redirect them as if they were. On a drive without CP/M 3 labels the same statuses are
        // left to isFileEntry().
        if (status >= 16 && status <= 31 && d_.hasCpm3Labels()) return false;  // a password
        return d_.isFileEntry(status);
    }

    // Says a change; the first one runs the hook that saves the directory area first.
    Status change(FindingKind kind, std::string text) {
        // If the hook fails, its status goes back before the change is recorded. Callers edit the
        // entry only after success, so a new pass must keep that order: announce, then edit.
        if (!started_) {
            started_ = true;
            if (!o_.dryRun && o_.beforeFirstChange)
                if (Status s = o_.beforeFirstChange(); !s) return s;
        }
        report_.changes.push_back({kind, std::move(text)});
        return Status::success();
    }

    // Only the status byte changes; name, extent and pointers stay, so the entry can still be
    // undeleted. The allocation map is not touched here: markBlocksInUse() brings it up to date
    // after the erasing passes.
    void erase(int index) {
        d_.entry(index).setUserStatus(kFreeEntry);
        d_.directoryChanged = true;
    }

    Status clampCounts() {
        for (int i = 0; i < d_.geometry.maxdir; ++i) {
            PhysDirectoryEntry e = d_.entry(i);
            if (!isFile(e.userStatus())) continue;
            std::string name = displayName(d_, e);
            // An extent holds 128 records of 128 bytes, 16K, so a count of 200 becomes 128. The
            // text is built before the setter runs and so shows the old value.
            if (e.recordCount() > 128) {
                if (Status s = change(FindingKind::BadRecordCount,
                                      entryText(i, "record count " + std::to_string(e.recordCount()) + " of " + name +
                                                       " clamped to 128"));
                    !s)
                    return s;
                e.setRecordCount(128);
                d_.directoryChanged = true;
            }
            if (e.lastRecordBytes() > 128) {
                if (Status s = change(FindingKind::BadLastRecord,
                                      entryText(i, "last record byte count " + std::to_string(e.lastRecordBytes()) +
                                                       " of " + name + " clamped to 128"));
                    !s)
                    return s;
                e.setLastRecordBytes(128);
                d_.directoryChanged = true;
            }
        }
        return Status::success();
    }

    Status clearBadPointers() {
        const bool word = d_.wordPointers();
        for (int i = 0; i < d_.geometry.maxdir; ++i) {
            PhysDirectoryEntry e = d_.entry(i);
            if (!isFile(e.userStatus())) continue;
            for (int p = 0; p < pointersPerEntry(word); ++p) {
                unsigned block = e.blockPointer(p, word);
                // Zero is a hole and is fine. With the directory ending at block 2 and a size of
                // 243, blocks 2..242 pass, 1 lies in the directory and 243 is beyond the end.
                if (block == 0 || (block >= directoryEnd_ && block < unsigned(d_.geometry.size))) continue;
                bool inside = block < directoryEnd_;
                std::string name = displayName(d_, e);
                std::string where = inside ? " inside the directory" : " beyond the end of the disk";
                if (Status s = change(inside ? FindingKind::BlockInDirectory : FindingKind::BlockBeyondEnd,
                                      "block " + std::to_string(block) + " of " + name + where + ": pointer cleared, " +
                                          name + " has a hole");
                    !s)
                    return s;
                // The pointer is zeroed in place and the later ones do not move up: a pointer's
                // position says which part of the file its block holds.
                e.setBlockPointer(p, word, 0);
                d_.directoryChanged = true;
            }
        }
        return Status::success();
    }

    // The place of an entry within its file. With two logical extents to an entry, extents 2 and 3
    // both give slot 1, so entries numbered 2 and 3 are duplicates of each other. The max() keeps
    // a zero in the geometry from dividing.
    int slotOf(PhysDirectoryEntry e) const { return e.extentNumber() / std::max(d_.geometry.logicalExtents, 1); }

    // The attribute bits an entry carries: bit 7 of each name and type byte.
    static unsigned attributeBits(PhysDirectoryEntry e) {
        // Name byte k goes to bit k, so a set high bit on the first type byte (k = 8) gives 256.
        // Two entries carry the same attributes exactly when these numbers are equal.
        unsigned bits = 0;
        for (int k = 0; k < 11; ++k) bits |= unsigned(e.bytes()[kFileName + k] >> 7) << k;
        return bits;
    }

    // How well an entry for a slot fits the file's entries for its other slots: an entry
    // before the file's last slot is full, its blocks are nobody else's, and its attributes
    // are the ones the other extents carry. Higher is better; the order of the parts counts.
    std::array<int, 3> agreement(int index, const std::vector<int>& others, const std::vector<int>& group) {
        PhysDirectoryEntry e = d_.entry(index);
        // Stays -1 when the file has no other slot; the entry then counts as the last one and need
        // not be full.
        int last = -1;
        for (int o : others) last = std::max(last, slotOf(d_.entry(o)));
        int per = std::max(d_.geometry.logicalExtents, 1);
        // Full means 128 records in the last extent the entry can hold. With two logical extents,
        // extent 3 with 128 records is full, while extent 2 with 128 is only half an entry.
        bool full = e.recordCount() == 128 && e.extentNumber() % per == per - 1;
        int fullness = slotOf(e) < last ? (full ? 1 : 0) : 1;

        const bool word = d_.wordPointers();
        int conflicts = 0;
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned b = e.blockPointer(p, word);
            if (b == 0) continue;
            for (int j = 0; j < d_.geometry.maxdir; ++j) {
                // The rivals for the slot are left out: duplicates often name the same blocks,
                // which says nothing about which of them is right.
                if (j == index || std::find(group.begin(), group.end(), j) != group.end()) continue;
                PhysDirectoryEntry other = d_.entry(j);
                if (!isFile(other.userStatus())) continue;
                for (int q = 0; q < pointersPerEntry(word); ++q)
                    if (other.blockPointer(q, word) == b) ++conflicts;
            }
        }
        int alike = 0;
        for (int o : others) alike += attributeBits(d_.entry(o)) == attributeBits(e) ? 1 : 0;
        // Arrays compare part by part from the left, so {1, -3, 0} beats {0, 0, 5}. Conflicts are
        // negated to make fewer of them the higher value.
        return {fullness, -conflicts, alike};
    }

    // Groups the entries by file, then by slot, and keeps the best-scoring entry of each slot that
    // has more than one. Files are handled one after another, so an entry erased for one file no
    // longer counts as a conflict when the next is judged.
    Status eraseDuplicateExtents() {
        std::map<FileKey, std::vector<int>> files;
        for (int i = 0; i < d_.geometry.maxdir; ++i)
            if (isFile(d_.entry(i).userStatus())) files[fileKey(d_.entry(i))].push_back(i);
        for (auto& [key, entries] : files) {
            std::map<int, std::vector<int>> bySlot;
            for (int i : entries) bySlot[slotOf(d_.entry(i))].push_back(i);
            for (auto& [slot, group] : bySlot) {
                if (group.size() < 2) continue;
                std::vector<int> others;
                for (int i : entries)
                    if (slotOf(d_.entry(i)) != slot) others.push_back(i);
                // On a tie the first stays: it is the one every extent search finds already.
                int keep = group.front();
                auto best = agreement(keep, others, group);
                for (int i : group) {
                    auto score = agreement(i, others, group);
                    if (score > best) {
                        best = score;
                        keep = i;
                    }
                }
                for (int i : group) {
                    if (i == keep) continue;
                    PhysDirectoryEntry e = d_.entry(i);
                    if (Status s =
                            change(FindingKind::DuplicateExtent,
                                   entryText(i, "duplicate entry for extent " + std::to_string(e.extentNumber()) +
                                                    " of " + displayName(d_, e) + " erased (entry " +
                                                    std::to_string(keep) + " stays)"));
                        !s)
                        return s;
                    erase(i);
                }
            }
        }
        return Status::success();
    }

    // Extra labels and stamp entries out of place are never read (only the first label
    // counts, stamps live in the fourth place of a group): erasing them loses nothing.
    // An unknown status may be another system's, so it goes only when asked.
    Status eraseStrayEntries() {
        // The findings are gathered once, before anything is erased. Erasing rewrites a status
        // byte and moves no entry, so the indexes in them stay good.
        for (const Finding& f : checkImage(d_)) {
            bool stray = f.kind == FindingKind::ExtraLabel || f.kind == FindingKind::MisplacedStamp ||
                         (f.kind == FindingKind::UnknownEntry && o_.eraseUnknown);
            if (!stray) continue;
            if (Status s = change(f.kind, f.text + ": erased"); !s) return s;
            erase(f.entry);
        }
        return Status::success();
    }

    // Walks the claims in directory order, as the checker does: the stamps first, then every
    // pointer; a pointer to a block claimed already is the later claim and gets a copy.
    Status copySharedBlocks(BlockPicker& picker) {
        // Who claimed each block first: -1 for nobody, otherwise an index into names.
        std::vector<int> owner(std::size_t(d_.geometry.size), -1);
        std::vector<std::string> names;
        std::map<FileKey, int> ids;
        auto idOf = [&](PhysDirectoryEntry e) {
            // The id is the length of names before the push, so it is the index the new name gets.
            // It must not come from ids.size(): the DateStamper stamps take a place in names
            // without a key in ids.
            auto [it, inserted] = ids.emplace(fileKey(e), int(names.size()));
            if (inserted) names.push_back(displayName(d_, e));
            return it->second;
        };
        int stampOwner = -1;
        std::int64_t stampFirst = d_.directoryBlocks(), stampEnd = stampFirst;
        if (!d_.stampBuffer.empty()) {
            if (namesStampFile(d_.entry(0))) stampOwner = idOf(d_.entry(0));
            else {
                stampOwner = int(names.size());
                names.push_back("the DateStamper stamps");
            }
            // A buffer of 2048 bytes with 1K blocks after a directory of 2 covers blocks 2 and 3.
            // The limit keeps the loop below inside the owner table.
            stampEnd = std::min<std::int64_t>(stampFirst + std::int64_t(d_.stampBuffer.size()) / d_.geometry.blksiz,
                                              d_.geometry.size);
            for (std::int64_t b = stampFirst; b < stampEnd; ++b) owner[std::size_t(b)] = stampOwner;
        }
        const bool word = d_.wordPointers();
        for (int i = 0; i < d_.geometry.maxdir; ++i) {
            PhysDirectoryEntry e = d_.entry(i);
            if (!isFile(e.userStatus())) continue;
            int id = idOf(e);
            for (int p = 0; p < pointersPerEntry(word); ++p) {
                unsigned block = e.blockPointer(p, word);
                if (block == 0 || block >= owner.size()) continue;
                // The stamp file's own pointers to the stamp blocks are the claim already entered
                // above, not a second one.
                if (id == stampOwner && block >= stampFirst && block < stampEnd) continue;
                int& holder = owner[block];
                // A file that names one block twice meets itself as the holder here, and its
                // second pointer gets a copy as well.
                if (holder < 0) {
                    holder = id;
                    continue;
                }
                if (Status s =
                        giveCopy(e, p, block, names[std::size_t(holder)], names[std::size_t(id)], picker, owner, id);
                    !s)
                    return s;
            }
        }
        return Status::success();
    }

    // Moves one pointer of the later claimant to a block with the same bytes; the first claimant
    // keeps the original. When the block can not be read or no free one is left, the pointer is
    // given up through loseBlock().
    Status giveCopy(PhysDirectoryEntry e, int pointer, unsigned block, const std::string& first,
                    const std::string& later, BlockPicker& picker, std::vector<int>& owner, int id) {
        std::string claim =
            "block " + std::to_string(block) +
            (first == later ? " is claimed twice by " + later : " of " + later + " is claimed by " + first + " too");
        std::vector<std::uint8_t> data(std::size_t(d_.geometry.blksiz));
        // A block the device can not give back can not be copied either.
        if (!readDataBlock(d_, int(block), data, 0, -1))
            return loseBlock(e, pointer, later, claim + ": it can not be read for a copy, ");
        std::optional<int> copy = picker.take();
        // A free block the device can not take is passed over for the next one.
        while (copy && !o_.dryRun && !writeDataBlock(d_, *copy, data, 0, -1)) copy = picker.take();
        if (!copy) return loseBlock(e, pointer, later, claim + ": no free block for a copy, ");
        if (Status s = change(FindingKind::SharedBlock,
                              claim + ": " + later + " gets a copy in block " + std::to_string(*copy));
            !s)
            return s;
        e.setBlockPointer(pointer, d_.wordPointers(), unsigned(*copy));
        owner[std::size_t(*copy)] = id;
        d_.directoryChanged = true;
        return Status::success();
    }

    // The last resort for a shared block: the later file gets a hole. Its name enters the damaged
    // list once, however many blocks it loses. Holes made by clearBadPointers() do not put a file
    // on that list.
    Status loseBlock(PhysDirectoryEntry e, int pointer, const std::string& later, const std::string& why) {
        if (Status s = change(FindingKind::SharedBlock, why + later + " loses it and is damaged"); !s) return s;
        e.setBlockPointer(pointer, d_.wordPointers(), 0);
        d_.directoryChanged = true;
        if (std::find(report_.damaged.begin(), report_.damaged.end(), later) == report_.damaged.end())
            report_.damaged.push_back(later);
        return Status::success();
    }

    // The findings are only reported one by one; the single allocVectorInit() call then brings the
    // whole map in line with the directory as the earlier passes left it. It runs even when
    // nothing was reported, because erased entries may have let blocks go.
    Status markBlocksInUse() {
        for (const Finding& f : checkImage(d_)) {
            if (f.kind != FindingKind::BlockMarkedFree) continue;
            if (Status s = change(f.kind, f.text + ": marked in use"); !s) return s;
        }
        allocVectorInit(d_);
        return Status::success();
    }

    // The CP/M 3 stamps of entry `index`, where the directory keeps them.
    bool directoryStamps(int index, HostTime& first, HostTime& update) {
        // Every fourth entry holds the stamps of the three before it, ten bytes for each after the
        // status byte. For entry 5 the stamp entry is 5 | 3 = 7 and its slot starts at byte 1 + 10
        // * 1 = 11. Each of the two stamps is a day word, then hour and minute. On false the two
        // outputs are left as they were.
        if (!d_.hasCpm3Stamps() || !isFile(d_.entry(index).userStatus())) return false;
        int stampIndex = index | 3;
        if (stampIndex == index || stampIndex >= d_.geometry.maxdir) return false;
        if (d_.entry(stampIndex).userStatus() != kStampEntry) return false;
        const std::uint8_t* slot = d_.entry(stampIndex).bytes() + 1 + 10 * (index & 3);
        // Day 0 is no stamp at all.
        unsigned firstDay = le16(slot), updateDay = le16(slot + 4);
        if (firstDay == 0 && updateDay == 0) return false;
        first = firstDay ? cpmToUnixTime(firstDay, slot[2], slot[3], *d_.clock) : 0;
        update = updateDay ? cpmToUnixTime(updateDay, slot[6], slot[7], *d_.clock) : 0;
        return true;
    }

    // Whether a file besides the stamp file points into the stamp blocks: rewriting them
    // would then overwrite its data.
    bool stampBlocksShared(std::int64_t first, std::int64_t count) {
        const bool word = d_.wordPointers();
        // Entry 0 is left out because it names the stamp file itself.
        for (int i = 1; i < d_.geometry.maxdir; ++i) {
            PhysDirectoryEntry e = d_.entry(i);
            if (!d_.isFileEntry(e.userStatus())) continue;
            for (int p = 0; p < pointersPerEntry(word); ++p) {
                unsigned b = e.blockPointer(p, word);
                if (b >= first && b < first + count) return true;
            }
        }
        return false;
    }

    // Mends stamp records whose checksum is wrong, on the device only; the drive's stampBuffer
    // stays empty. A buffer already loaded, no stamp file or no device means there is nothing to
    // do. Blocks past the end, shared with a file or unreadable are passed over without an error.
    Status rewriteStampRecords() {
        if (!d_.stampBuffer.empty() || !namesStampFile(d_.entry(0)) || !d_.device) return Status::success();
        std::int64_t first = d_.directoryBlocks();
        int blocks = d_.stampBlocks();
        if (first + blocks > d_.geometry.size || stampBlocksShared(first, blocks)) return Status::success();
        std::vector<std::uint8_t> buffer(std::size_t(blocks) * std::size_t(d_.geometry.blksiz));
        if (!readDataBlocks(d_, int(first), blocks, buffer)) return Status::success();  // left to the checker
        bool rewritten = false;
        for (std::int64_t r = 0; r < d_.stampRecords(); ++r) {
            std::uint8_t* record = buffer.data() + r * kRecordSize;
            if (dateStamperChecksum(record) == record[kRecordSize - 1]) continue;
            int fromDirectory = 0;
            for (int s = 0; s < 8; ++s) {
                // A record holds the stamps of eight entries in a row: slot 3 of record 2 belongs
                // to entry 19.
                int index = int(r * 8 + s);
                HostTime stampFirst = 0, update = 0;
                // An entry without directory stamps keeps the bytes its slot has; only the
                // record's checksum is renewed around them.
                if (index >= d_.geometry.maxdir || !directoryStamps(index, stampFirst, update)) continue;
                std::uint8_t* slot = record + s * kStampSlotSize;
                // CP/M 3 keeps either a create or an access stamp in the first place, and
                // createStamps says which. The other of the two is written from time 0.
                unixToDsTime(d_.createStamps ? stampFirst : 0, slot + kStampCreate, *d_.clock);
                unixToDsTime(d_.createStamps ? 0 : stampFirst, slot + kStampAccess, *d_.clock);
                unixToDsTime(update, slot + kStampModify, *d_.clock);
                ++fromDirectory;
            }
            std::string how = fromDirectory > 0 ? " from the directory's stamps" : "";
            if (Status s = change(FindingKind::BadStampChecksum,
                                  "DateStamper record " + std::to_string(r) + ": bad checksum, record rewritten" + how);
                !s)
                return s;
            // Has to follow the refilled slots, since the sum covers their bytes.
            record[kRecordSize - 1] = dateStamperChecksum(record);
            rewritten = true;
        }
        // One write puts back all the blocks, sound records included. Each rewritten record went
        // through change(), so the hook has run before the old stamps are overwritten.
        if (rewritten && !o_.dryRun) return writeDataBlocks(d_, int(first), blocks, buffer);
        return Status::success();
    }

    Drive& d_;
    const RepairOptions& o_;
    RepairReport report_;
    std::int64_t directoryEnd_ = 0;
    bool started_ = false;
};

}  // namespace

// The drive must be mounted: the assert is gone in builds with NDEBUG, so this is the caller's
// duty. On return the directory is changed only in memory, but copied blocks and stamp records are
// already on the device.
Result<RepairReport> repairDrive(Drive& drive, const RepairOptions& options) {
    assert(drive.mounted);
    return Repairer(drive, options).run();
}

// Reads the blocks from the device, not from drive.directory, so the backup holds what is on the
// disk even when the directory in memory has been edited. Without a stamp file that fits the disk,
// stamps stays empty. A failed read of either part fails the whole backup.
Result<DirectoryArea> readDirectoryArea(Drive& drive) {
    DirectoryArea area;
    area.directory.resize(drive.directory.size());
    if (Status s = readDataBlocks(drive, 0, drive.directoryBlocks(), area.directory); !s) return s;
    std::int64_t first = drive.directoryBlocks();
    if (namesStampFile(drive.entry(0)) && first + drive.stampBlocks() <= drive.geometry.size) {
        area.stamps.resize(std::size_t(drive.stampBlocks()) * std::size_t(drive.geometry.blksiz));
        if (Status s = readDataBlocks(drive, int(first), drive.stampBlocks(), area.stamps); !s) return s;
    }
    return area;
}

// Both sizes are checked before anything is written, so a backup that does not fit changes
// nothing. Empty stamps are accepted and leave those on the disk alone. The stamps are written
// first: if that fails, the directory in memory is still the old one.
Status restoreDirectoryArea(Drive& drive, const DirectoryArea& area) {
    std::size_t stampBytes = std::size_t(drive.stampBlocks()) * std::size_t(drive.geometry.blksiz);
    if (area.directory.size() != drive.directory.size() || (!area.stamps.empty() && area.stamps.size() != stampBytes))
        return Status::failure("the backup was made from an image of another format");
    if (!area.stamps.empty()) {
        if (Status s = writeDataBlocks(drive, drive.directoryBlocks(), drive.stampBlocks(), area.stamps); !s) return s;
        // An empty buffer means the drive has no stamps loaded, and restoring must not make it
        // look as if it had.
        if (!drive.stampBuffer.empty()) drive.stampBuffer = area.stamps;
        // The device now holds these stamps, so changes pending from before must not be written
        // over them.
        drive.stampsChanged = false;
    }
    drive.directory = area.directory;
    drive.directoryChanged = true;
    // The map still describes the replaced directory; without this, blocks of restored files could
    // be given to new ones.
    allocVectorInit(drive);
    return Status::success();
}

}  // namespace brindle
