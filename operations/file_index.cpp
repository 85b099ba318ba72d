/*
 * Builds a hash table of a directory's files and answers lookups from it. The constructor groups
 * the entries by file key, chains each file's entries in directory order, and then writes the
 * listed names side by side into one buffer. Lookups by entry, by name or by pattern read these
 * tables, and the names they return are views into that buffer, so they last no longer than the
 * index.
 */
#include "file_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace brindle {

namespace {

// Changes ASCII letters only and ignores the locale, so bytes above 127 compare as they are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::uint64_t mixed(const FileKey& key) {
    // Names often differ only in their last characters, the high bytes of a word: every
    // bit is mixed into the low ones that pick the slot.
    std::uint64_t h = key.head ^ (key.tail * 0x9E3779B97F4A7C15ull);
    // Each shift brings high bits down and each multiplication carries low bits up, so a
    // difference anywhere in the key can reach the bits the mask keeps.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

}  // namespace

FileIndex::FileIndex(Drive& drive) : drive_(drive) {
    const int maxdir = drive.geometry.maxdir;
    // A power of two at least twice the entry count: 64 entries give 128 slots and a mask of 127.
    // The table is thus at most half full, and slotOf relies on a free slot to end its search.
    std::size_t size = 16;
    while (size < std::size_t(maxdir) * 2) size *= 2;
    slots_.assign(size, -1);
    mask_ = size - 1;
    fileOfEntry_.assign(std::size_t(maxdir), -1);
    nextEntry_.assign(std::size_t(maxdir), -1);
    const bool word = drive.wordPointers();
    // As many files at most as file entries: the list of them is allocated once.
    std::size_t fileEntries = 0;
    for (int i = 0; i < maxdir; ++i) fileEntries += drive.isFileEntry(drive.entry(i).userStatus());
    files_.reserve(fileEntries);
    for (int i = 0; i < maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus())) continue;
        const FileKey key = fileKey(e);
        // A reference, so that storing the number of a new file below also claims its slot.
        int& slot = slots_[slotOf(key)];
        if (slot < 0) {
            slot = int(files_.size());
            files_.push_back(File{key, i, i, i, i, 0});
        } else {
            File& f = files_[std::size_t(slot)];
            const int extent = e.extentNumber();
            // Strict comparisons keep the earlier entry on a tie. Entries 4, 7 and 9 with extents
            // 1, 0 and 0 give first 7, last 4, head 4 and tail 9.
            if (extent < drive.entry(f.first).extentNumber()) f.first = i;
            if (extent > drive.entry(f.last).extentNumber()) f.last = i;
            // The old tail must be linked to this entry before the tail moves on, or the chain
            // breaks.
            nextEntry_[std::size_t(f.tail)] = i;
            f.tail = i;
        }
        fileOfEntry_[std::size_t(i)] = slot;
        File& f = files_[std::size_t(slot)];
        const std::uint8_t* pointers = e.bytes() + kBlockPointers;
        // A two-byte pointer counts when either byte is set, so byte order does not matter. A
        // block named twice counts twice.
        for (int p = 0; p < pointersPerEntry(word); ++p)
            if (word ? (pointers[2 * p] | pointers[2 * p + 1]) != 0 : pointers[p] != 0) ++f.blocks;
    }
    // Listed: every entry that holds its file's lowest extent number, as the listing has it.
    names_.reserve(files_.size() * 14);
    // Only a starting size: a file with two entries of its lowest extent number is listed twice.
    listed_.reserve(files_.size());
    for (int i = 0; i < maxdir; ++i) {
        int file = fileOfEntry_[std::size_t(i)];
        if (file < 0) continue;
        PhysDirectoryEntry e = drive.entry(i);
        if (e.extentNumber() != drive.entry(files_[std::size_t(file)].first).extentNumber()) continue;
        char name[kListedNameRoom];
        names_.append(name, writeListedName(name, drive, e));
        // Stores the end offset, not a view, because names_ may still move as it grows.
        listed_.emplace_back(i, names_.size());
    }
}

// Probes onward from the hashed slot, wrapping at the end, and returns the key's slot or the free
// one where it would go. Callers tell them apart by the sign of the slot's value.
std::size_t FileIndex::slotOf(const FileKey& key) const {
    std::size_t i = std::size_t(mixed(key)) & mask_;
    while (slots_[i] >= 0 && !(files_[std::size_t(slots_[i])].key == key)) i = (i + 1) & mask_;
    return i;
}

const FileIndex::File* FileIndex::fileOf(int entry) const {
    if (entry < 0 || std::size_t(entry) >= fileOfEntry_.size() || fileOfEntry_[std::size_t(entry)] < 0) return nullptr;
    return &files_[std::size_t(fileOfEntry_[std::size_t(entry)])];
}

const FileIndex::File* FileIndex::find(std::string_view qualified) const {
    auto split = splitName(qualified, drive_.geometry.osFlags);
    // The constructor skips entries of other user numbers, so such a name can not be in the table.
    if (!split || !drive_.isFileEntry(std::uint8_t(split->user))) return nullptr;
    // Lays the name out as a directory entry, so that fileKey makes the same kind of key as for
    // the entries on disk.
    std::uint8_t bytes[kEntrySize] = {};
    bytes[0] = std::uint8_t(split->user);
    std::memcpy(bytes + kFileName, split->name, 8);
    std::memcpy(bytes + kFileType, split->ext, 3);
    int slot = slots_[slotOf(fileKey(PhysDirectoryEntry(bytes)))];
    return slot < 0 ? nullptr : &files_[std::size_t(slot)];
}

std::optional<FileIndex::Listed> FileIndex::findListed(std::string_view qualified) const {
    std::size_t start = 0;
    // A name starts where the one before it ends: "00pip.com" and "03ed.com" end at 9 and 17, so
    // the second is characters 9 to 16.
    for (const auto& [entry, end] : listed_) {
        std::string_view name(names_.data() + start, end - start);
        start = end;
        if (equalNoCase(name, qualified) || equalNoCase(printableName(std::string(name)), qualified))
            return Listed{entry, name};
    }
    return std::nullopt;
}

FileIndex::Listed FileIndex::listedOf(const File& file) const {
    // listed_ is in directory order, and the file's first entry is always among it.
    auto at = std::lower_bound(listed_.begin(), listed_.end(), file.first,
                               [](const std::pair<int, std::size_t>& l, int entry) { return l.first < entry; });
    // The first name has no predecessor and starts at 0.
    std::size_t start = at == listed_.begin() ? 0 : std::prev(at)->second;
    return Listed{file.first, std::string_view(names_.data() + start, at->second - start)};
}

std::vector<int> FileIndex::entriesOf(const File& file) const {
    std::vector<int> entries;
    // Follows the chain from the first entry until the -1 that ends it.
    for (int at = file.head; at >= 0; at = nextEntry_[std::size_t(at)]) entries.push_back(at);
    return entries;
}

std::vector<FileIndex::Listed> FileIndex::matching(const std::vector<std::string>& patterns) const {
    std::vector<Listed> found;
    // A file that several patterns match appears once for each of them; callers that must act once
    // have to drop repeats.
    forEachMatching(patterns, [&](const Listed& listed) { found.push_back(listed); });
    return found;
}

}  // namespace brindle
