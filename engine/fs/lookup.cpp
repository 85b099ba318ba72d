#include "brindle/fs/lookup.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "blocks.h"

#include "brindle/base/messages.h"
#include "stamps.h"

namespace brindle {

namespace {

bool isDirectory(const FileNode& n) { return (n.mode & s_iftype) == s_ifdir; }

FileNode pseudoFile(Drive& drive, int number, std::size_t size) {
    FileNode n;
    n.number = number;
    n.mode = s_ifreg | 0444;
    n.size = std::int64_t(size);
    n.drive = &drive;
    return n;
}

// The bytes the last extent adds to its extent number × 16384.
std::int64_t lastExtentBytes(const Drive& drive, PhysDirectoryEntry last) {
    std::int64_t records = last.recordCount();
    if (records == 0) return 0;
    std::int64_t lastRecord = drive.hasIsxLastRecord() ? 128 - std::int8_t(last.lastRecordBytes())
                                                       : (last.lastRecordBytes() == 0 ? 128 : last.lastRecordBytes());
    return (records - 1) * kRecordSize + lastRecord;
}

unsigned attributesOf(PhysDirectoryEntry e, std::uint8_t passwordMode) {
    unsigned a = 0;
    const std::uint8_t* n = e.fileName();
    const std::uint8_t* t = e.fileType();
    if (n[0] & 0x80) a |= AttrF1;
    if (n[1] & 0x80) a |= AttrF2;
    if (n[2] & 0x80) a |= AttrF3;
    if (n[3] & 0x80) a |= AttrF4;
    if (t[0] & 0x80) a |= AttrReadOnly;
    if (t[1] & 0x80) a |= AttrSystem;
    if (t[2] & 0x80) a |= AttrArchive;
    if (passwordMode & 0x20) a |= AttrPasswordDelete;
    if (passwordMode & 0x40) a |= AttrPasswordWrite;
    if (passwordMode & 0x80) a |= AttrPasswordRead;
    return a;
}

// Each file's lowest extent number, in an open-addressed table of at least twice as many
// slots as the directory has entries. A slot holds the index of the file's entry with
// the lowest extent number seen so far, so the table stays small (4 bytes a slot) and a
// listing of thousands of entries is a few passes over memory rather than a string
// allocation and a node per file.
class LowestExtents {
public:
    explicit LowestExtents(Drive& drive) : drive_(drive) {
        std::size_t size = 16;
        while (size < std::size_t(drive.geometry.maxdir) * 2) size *= 2;
        slots_.assign(size, -1);
        mask_ = size - 1;
    }

    void note(int index, const FileKey& key) {
        int& slot = find(key);
        if (slot < 0 || drive_.entry(index).extentNumber() < drive_.entry(slot).extentNumber()) slot = index;
    }

    int lowest(const FileKey& key) { return drive_.entry(find(key)).extentNumber(); }

private:
    int& find(const FileKey& key) {
        // Names often differ only in their last characters, the high bytes of a word:
        // mix every bit into the low ones that pick the slot.
        std::uint64_t h = key.head ^ (key.tail * 0x9E3779B97F4A7C15ull);
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        std::size_t i = std::size_t(h ^ (h >> 31)) & mask_;
        while (slots_[i] >= 0 && !(fileKey(drive_.entry(slots_[i])) == key)) i = (i + 1) & mask_;
        return slots_[i];
    }

    Drive& drive_;
    std::vector<int> slots_;  // entry index, or -1 for a free slot
    std::size_t mask_ = 0;
};

// Which entries are listed: those of a file whose extent number no other entry of the
// same file undercuts. One pass to find each file's lowest number, one to mark.
std::vector<bool> markFirstExtents(Drive& drive) {
    LowestExtents lowest(drive);
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus())) continue;
        lowest.note(i, fileKey(e));
    }
    std::vector<bool> first(std::size_t(drive.geometry.maxdir), false);
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (drive.isFileEntry(e.userStatus())) first[std::size_t(i)] = lowest.lowest(fileKey(e)) == e.extentNumber();
    }
    return first;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Blanks and zero bytes after the last other character pad a field; one inside it is
// part of the name, kept so that two names never list alike ("AB" and "AB\0CD").
int usedLength(const std::uint8_t* bytes, int count) {
    while (count > 0 && ((bytes[count - 1] & 0x7F) == ' ' || (bytes[count - 1] & 0x7F) == 0)) --count;
    return count;
}

// Eight bytes in their low seven bits, letters made lower case where asked: a word at a
// time, since for a seven-bit byte adding 0x3F sets the top bit from 'A' on and adding
// 0x25 from past 'Z' on.
std::uint64_t nameWord(const std::uint8_t* bytes, bool lower) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    word &= 0x7F7F7F7F7F7F7F7Full;
    if (!lower) return word;
    const std::uint64_t upper =
        (word + 0x3F3F3F3F3F3F3F3Full) & ~(word + 0x2525252525252525ull) & 0x8080808080808080ull;
    return word | (upper >> 2);
}

}  // namespace

std::string listedName(const Drive& drive, PhysDirectoryEntry e) {
    // At most 2 + 8 + 1 + 3 characters: built in place, then made a string once.
    char name[kListedNameRoom];
    return std::string(name, writeListedName(name, drive, e));
}

std::size_t writeListedName(char* name, const Drive& drive, PhysDirectoryEntry e) {
    const int user = e.userStatus();
    name[0] = char('0' + user / 10);
    name[1] = char('0' + user % 10);
    const bool lower = !drive.upperCaseNames;
    const std::uint64_t word = nameWord(e.fileName(), lower);
    std::memcpy(name + 2, &word, 8);
    std::size_t length = 2 + std::size_t(usedLength(e.fileName(), 8));
    const int typeLength = usedLength(e.fileType(), 3);
    if (typeLength == 0) return length;
    name[length++] = '.';
    for (int k = 0; k < typeLength; ++k) {
        const char c = char(e.fileType()[k] & 0x7F);
        name[length++] = lower ? lowerAscii(c) : c;
    }
    return length;
}

std::optional<int> findExtentEntry(Drive& drive, int user, const std::uint8_t* name, const std::uint8_t* ext, int start,
                                   int wanted) {
    // Every read and write call of a file starts here and walks the directory from its
    // first entry, so the walk compares packed words: the same bytes as sameName. An
    // entry that matches carries the wanted user number, so whether such entries take
    // part in searches is decided once; a user number outside a byte names no entry.
    if (user < 0 || user > 0xFF || !drive.isFileEntry(std::uint8_t(user))) return std::nullopt;
    std::uint8_t wantedEntry[kEntrySize] = {};
    wantedEntry[0] = std::uint8_t(user);
    std::memcpy(wantedEntry + 1, name, 8);
    std::memcpy(wantedEntry + 9, ext, 3);
    const FileKey key = fileKey(PhysDirectoryEntry(wantedEntry));
    constexpr FileKey mask = fileKeyMask();
    const std::uint8_t* bytes = drive.directory.data();
    for (int i = start < 0 ? 0 : start; i < drive.geometry.maxdir; ++i) {
        // The first eight bytes rule out nearly every other entry on their own.
        std::uint64_t head;
        std::memcpy(&head, bytes + std::size_t(i) * kEntrySize, 8);
        if ((head & mask.head) != key.head) continue;
        PhysDirectoryEntry e = drive.entry(i);
        if (!(fileKey(e) == key)) continue;
        if (wanted == -1 || e.extentNumber() / drive.geometry.logicalExtents == wanted / drive.geometry.logicalExtents)
            return i;
    }
    return std::nullopt;
}

// An entry never used, here and on the disk, before one that an erased file still holds:
// undelete can bring such a file back only while its entries are there.
Result<int> findFreeEntry(Drive& drive) {
    auto neverUsed = [](const std::uint8_t* e) {
        return std::all_of(e, e + kEntrySize, [](std::uint8_t b) { return b == kFreeEntry; });
    };
    int erased = -1;
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        if (drive.entry(i).userStatus() != kFreeEntry) continue;
        const std::size_t at = std::size_t(i) * kEntrySize;
        bool onDiskUnused =
            at + kEntrySize > drive.directoryOnDisk.size() || neverUsed(drive.directoryOnDisk.data() + at);
        if (neverUsed(drive.entry(i).bytes()) && onDiskUnused) return i;
        if (erased < 0) erased = i;
    }
    if (erased >= 0) return erased;
    return Status::failure(ErrorKind::DirectoryFull, msg::kDirectoryFull);
}

Status lookupName(const FileNode& dir, std::string_view fullname, FileNode& out) {
    if (!isDirectory(dir)) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
    Drive& drive = *dir.drive;
    if (fullname == "." || fullname == "..") {
        out = dir;
        return Status::success();
    }
    if (fullname == "[passwd]" && drive.passwordListLength() != 0) {
        out = pseudoFile(drive, drive.geometry.maxdir + 1, drive.passwordList.size());
        return Status::success();
    }
    if (fullname == "[label]" && drive.labelTextLength() != 0) {
        out = pseudoFile(drive, drive.geometry.maxdir + 2, drive.labelText.size());
        return Status::success();
    }
    auto split = splitName(fullname, drive.geometry.osFlags);
    if (!split) return split.status();

    std::optional<int> first, last;
    for (auto hit = findExtentEntry(drive, split->user, split->name, split->ext, 0, -1); hit;
         hit = findExtentEntry(drive, split->user, split->name, split->ext, *hit + 1, -1)) {
        int extent = drive.entry(*hit).extentNumber();
        if (!last || extent > drive.entry(*last).extentNumber()) last = hit;
        if (!first || extent < drive.entry(*first).extentNumber()) first = hit;
    }
    if (!first) return Status::failure(ErrorKind::NotFound, msg::kFileNotFound);

    out = fileNodeAt(drive, *first, *last);
    return Status::success();
}

FileNode fileNodeAt(Drive& drive, int first, int last) {
    PhysDirectoryEntry lastEntry = drive.entry(last);
    FileNode out;
    out.size = std::int64_t(lastEntry.extentNumber()) * kLogicalExtentSize + lastExtentBytes(drive, lastEntry);
    out.number = first;
    out.drive = &drive;
    std::uint8_t passwordMode = readCpm3Stamps(out, first);
    // A password mode means something only where the disk keeps CP/M 3 passwords; a p2dos
    // disk's stamps carry the byte without them.
    if (!drive.hasCpm3Labels()) passwordMode = 0;
    PhysDirectoryEntry firstEntry = drive.entry(first);
    out.attributes = attributesOf(firstEntry, passwordMode);
    out.mode = s_ifreg | 0444;
    if (out.attributes & AttrSystem) out.mode |= 01000;
    if (!(out.attributes & AttrReadOnly)) out.mode |= 0222;
    const std::uint8_t* type = firstEntry.fileType();
    if ((type[0] & 0x7F) == 'C' && (type[1] & 0x7F) == 'O' && (type[2] & 0x7F) == 'M') out.mode |= 0111;
    readDateStamperTimes(out, first);
    return out;
}

Status openDirectory(FileNode& dir, OpenFile& listing) {
    if (!isDirectory(dir)) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
    listing = OpenFile();
    listing.node = &dir;
    listing.firstExtent = markFirstExtents(*dir.drive);
    return Status::success();
}

Result<std::optional<DirListEntry>> readDirectory(OpenFile& listing) {
    if (!isDirectory(*listing.node)) return Status::failure(ErrorKind::NotADirectory, msg::kNotADirectory);
    Drive& drive = *listing.node->drive;
    for (; listing.position < std::int64_t(drive.geometry.maxdir) + 4; ++listing.position) {
        int position = int(listing.position);
        // Skipped positions cost no name: only a delivered entry is built.
        if (position == 2 && drive.passwordListLength() == 0) continue;
        if (position == 3 && drive.labelTextLength() == 0) continue;
        if (position >= 4) {
            std::size_t i = std::size_t(position - 4);
            if (i >= listing.firstExtent.size() || !listing.firstExtent[i]) continue;
        }
        DirListEntry entry;
        entry.position = position;
        switch (position) {
            case 0:
                entry.name = ".";
                entry.number = drive.geometry.maxdir;
                break;
            case 1:
                entry.name = "..";
                entry.number = drive.geometry.maxdir;
                break;
            case 2:
                entry.name = "[passwd]";
                entry.number = drive.geometry.maxdir + 1;
                break;
            case 3:
                entry.name = "[label]";
                entry.number = drive.geometry.maxdir + 2;
                break;
            default: entry.name = listedName(drive, drive.entry(position - 4)); entry.number = position - 3;
        }
        ++listing.position;
        return std::optional(std::move(entry));
    }
    return std::optional<DirListEntry>();
}

ListedNames listDirectoryNames(FileNode& root) {
    ListedNames listed;
    if (!isDirectory(root)) return listed;
    Drive& drive = *root.drive;
    const std::vector<bool> first = markFirstExtents(drive);
    // A directory of thousands of entries is then two allocations, not one string per name.
    listed.text.reserve((std::size_t(drive.geometry.maxdir) + 4) * 15);
    listed.ends.reserve(std::size_t(drive.geometry.maxdir) + 4);
    auto add = [&](std::string_view name) {
        listed.text += name;
        listed.ends.push_back(listed.text.size());
    };
    // The names readDirectory gives, in its order, each written in place.
    add(".");
    add("..");
    if (drive.passwordListLength() != 0) add("[passwd]");
    if (drive.labelTextLength() != 0) add("[label]");
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        if (!first[std::size_t(i)]) continue;
        char name[kListedNameRoom];
        add(std::string_view(name, writeListedName(name, drive, drive.entry(i))));
    }
    return listed;
}

std::vector<std::string> matchListedNames(const ListedNames& listed, const std::vector<std::string>& patterns) {
    std::vector<std::string> names;
    names.reserve(listed.ends.size());
    for (const std::string& pattern : patterns) {
        // The user prefix is read once per pattern, not once per name.
        auto full = fullUserPattern(pattern);
        if (!full) continue;
        const NamePattern matcher(std::move(*full));
        std::size_t start = 0;
        for (std::size_t end : listed.ends) {
            std::string_view name(listed.text.data() + start, end - start);
            if (matcher.matches(name)) names.emplace_back(name);
            start = end;
        }
    }
    return names;
}

std::vector<std::string> expandPatterns(const std::vector<std::string>& patterns, FileNode& root) {
    return matchListedNames(listDirectoryNames(root), patterns);
}

FileStatus fileStatus(const FileNode& node) {
    FileStatus s;
    s.number = node.number;
    s.mode = node.mode;
    s.size = node.size;
    s.atime = node.atime;
    s.mtime = node.mtime;
    s.ctime = node.ctime;
    return s;
}

DriveStatistics driveStatistics(const FileNode& root) {
    const Drive& drive = *root.drive;
    DriveStatistics s;
    s.blockSize = drive.geometry.blksiz;
    s.blocks = drive.geometry.size;
    // The allocation map counted a word at a time; bits past the last block count for none.
    std::int64_t used = 0;
    for (std::size_t w = 0; w < drive.allocMap.size() && std::int64_t(w) * 32 < drive.geometry.size; ++w) {
        const std::int64_t left = drive.geometry.size - std::int64_t(w) * 32;
        const std::uint32_t bits = left >= 32 ? drive.allocMap[w] : drive.allocMap[w] & ((1u << left) - 1);
        used += std::popcount(bits);
    }
    s.usedBlocks = used - drive.geometry.dirblks;
    s.freeBlocks = std::max<std::int64_t>(drive.geometry.size, 0) - used;
    s.availableBlocks = s.freeBlocks;
    s.dirEntries = drive.geometry.maxdir;
    for (int i = 0; i < drive.geometry.maxdir; ++i)
        if (drive.directory[std::size_t(i) * kEntrySize] == kFreeEntry) ++s.freeDirEntries;
    return s;
}

}  // namespace brindle
