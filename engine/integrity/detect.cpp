#include "brindle/integrity/detect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "base/bytes.h"
#include "brindle/base/messages.h"
#include "fs/blocks.h"

namespace brindle {

namespace {

// Extensions of files that CP/M programs write as plain text, each as its three bytes in
// one word: a directory of thousands of entries is asked of each at the cost of a compare.
constexpr std::uint32_t extensionWord(const char (&ext)[4]) {
    return std::uint32_t(std::uint8_t(ext[0])) | std::uint32_t(std::uint8_t(ext[1])) << 8 |
           std::uint32_t(std::uint8_t(ext[2])) << 16;
}

bool isTextExtension(PhysDirectoryEntry e) {
    const std::uint8_t* type = e.fileType();
    std::uint32_t word =
        (std::uint32_t(type[0]) | std::uint32_t(type[1]) << 8 | std::uint32_t(type[2]) << 16) & 0x7F7F7F;
    // Upper case a word at a time: for a seven-bit byte, adding 0x1F sets the top bit from
    // 'a' on and adding 0x05 from past 'z' on.
    const std::uint32_t lower = (word + 0x1F1F1F) & ~(word + 0x050505) & 0x808080;
    word &= ~(lower >> 2);
    switch (word) {
        case extensionWord("TXT"):
        case extensionWord("ASM"):
        case extensionWord("MAC"):
        case extensionWord("DOC"):
        case extensionWord("SUB"):
        case extensionWord("BAS"):
        case extensionWord("LIB"):
        case extensionWord("Z80"):
        case extensionWord("PRN"):
        case extensionWord("LST"):
        case extensionWord("PAS"):
        case extensionWord("FOR"):
        case extensionWord("C  "):
        case extensionWord("H  "): return true;
        default: return false;
    }
}

// A name of printable characters (attribute bits aside) that does not start with a blank.
// The eleven bytes are tested eight at a time, bytes 0-7 and 3-10: adding 0x60 to a
// seven-bit byte sets its top bit from 0x20 on, adding 1 sets it only for DEL (0x7F).
bool hasLegalName(PhysDirectoryEntry e) {
    const std::uint8_t* name = e.bytes() + kFileName;
    if ((name[0] & 0x7F) == ' ') return false;
    auto printable = [](const std::uint8_t* eight) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, eight, 8);
        const std::uint64_t low = bytes & 0x7F7F7F7F7F7F7F7Full;
        return ((~(low + 0x6060606060606060ull) | (low + 0x0101010101010101ull)) & 0x8080808080808080ull) == 0;
    };
    return printable(name) && printable(name + 3);
}

bool isTextByte(std::uint8_t b) {
    b &= 0x7F;  // WordStar marks soft characters with the high bit
    return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || b == '\f' || b == 0x1A;
}

// A record never written: all filler of a fresh disk, or all zeros.
bool isBlankRecord(const std::uint8_t* r) {
    return std::all_of(r, r + kRecordSize, [&](std::uint8_t b) { return b == r[0]; }) &&
           (r[0] == kFreeEntry || r[0] == 0);
}

// Where the text of a record ends: at its ^Z, else before the filler that pads the last
// record of a file copied in without one.
const std::uint8_t* textEnd(const std::uint8_t* record) {
    const std::uint8_t* end = record + kRecordSize;
    const std::uint8_t* eof = std::find(record, end, std::uint8_t(0x1A));
    if (eof != end) return eof;
    while (end > record && (end[-1] == 0 || end[-1] == kFreeEntry)) --end;
    return end;
}

enum class TextVerdict { NoEvidence, Text, TextWithoutEnd, Garbled, OutOfOrder };

// The records of a text file's first entry read through the drive: text up to ^Z, and the
// ^Z only in its last record (a skew other than the disk's shuffles the records of a block).
Result<TextVerdict> readTextFile(Drive& drive, PhysDirectoryEntry e, bool wholeFile) {
    constexpr int kMaxRecords = 64;
    const int records = std::min(kMaxRecords, e.extentNumber() % drive.geometry.logicalExtents * 128 + e.recordCount());
    const bool sawEnd = wholeFile && records < kMaxRecords;
    const int perBlock = drive.geometry.blksiz / kRecordSize;
    std::vector<std::uint8_t> block(std::size_t(drive.geometry.blksiz));
    int loaded = -1;
    int ended = -1, nonBlank = 0;
    for (int r = 0; r < records; ++r) {
        const int index = r / perBlock;
        if (index >= pointersPerEntry(drive.wordPointers())) break;
        const unsigned pointer = e.blockPointer(index, drive.wordPointers());
        if (pointer == 0 || pointer >= unsigned(drive.geometry.size)) return TextVerdict::NoEvidence;
        if (loaded != index) {
            if (Status s = readDataBlock(drive, int(pointer), block, 0, -1); !s) {
                // A block past the end of a short image is not held: no evidence either way.
                if (s.kind() == ErrorKind::ShortImage) return TextVerdict::NoEvidence;
                return s;
            }
            loaded = index;
        }
        const std::uint8_t* record = block.data() + (r % perBlock) * kRecordSize;
        if (isBlankRecord(record)) continue;
        if (r == 0 && record[0] == 0xFF) return TextVerdict::NoEvidence;  // a tokenised BASIC program
        ++nonBlank;
        if (ended >= 0) return TextVerdict::OutOfOrder;
        const std::uint8_t* stop = textEnd(record);
        const auto bad = std::count_if(record, stop, [](std::uint8_t b) { return !isTextByte(b); });
        if (bad * 8 > stop - record) return TextVerdict::Garbled;
        if (stop != record + kRecordSize) ended = r;
    }
    if (nonBlank == 0) return TextVerdict::NoEvidence;
    if (sawEnd && ended >= 0 && ended != records - 1) return TextVerdict::OutOfOrder;
    // A whole file that reads as text but shows no end in its last record may be text
    // read from the middle of another file: weaker evidence than one that ends where its
    // record count says.
    if (sawEnd && ended < 0) return TextVerdict::TextWithoutEnd;
    return TextVerdict::Text;
}

// How many entries each file has, counted in one pass: an open-addressed table of at
// least twice as many slots as the directory has entries, each slot the index of the
// file's first entry and its count, so that a full directory costs no sort of its keys.
class EntryCounts {
public:
    explicit EntryCounts(Drive& drive) : drive_(drive) {
        std::size_t size = 16;
        while (size < std::size_t(std::max(drive.geometry.maxdir, 0)) * 2) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
    }

    // Counts the entry; true for the first entry of its file.
    bool add(int index, const FileKey& key) {
        Slot& slot = slots_[find(key)];
        if (slot.count++ > 0) return false;
        slot.entry = index;
        return true;
    }

    int of(const FileKey& key) const { return slots_[find(key)].count; }

private:
    struct Slot {
        int entry = -1;
        int count = 0;
    };

    std::size_t find(const FileKey& key) const {
        // Names often differ only in their last characters, the high bytes of a word:
        // every bit is mixed into the low ones that pick the slot.
        std::uint64_t h = key.head ^ (key.tail * 0x9E3779B97F4A7C15ull);
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        std::size_t i = std::size_t(h ^ (h >> 31)) & mask_;
        while (slots_[i].count > 0 && !(fileKey(drive_.entry(slots_[i].entry)) == key)) i = (i + 1) & mask_;
        return i;
    }

    Drive& drive_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// What one pass over the directory finds: the checker's kinds of inconsistency that a
// wrong geometry gives, counted without building texts, in time linear in the directory.
struct DirectoryCounts {
    explicit DirectoryCounts(Drive& drive) : entries(drive) {}

    int used = 0;
    int files = 0;
    int oddEntries = 0;  // unknown status, record or byte count above 128
    int oddNames = 0;    // names of unprintable characters or starting with a blank
    int beyondEnd = 0;
    int intoDirectory = 0;
    int sharedBlocks = 0;
    EntryCounts entries;  // of every file entry

    int entriesOf(const FileKey& key) const { return entries.of(key); }
};

bool isKnownNonFile(const Drive& drive, int index, std::uint8_t status) {
    // With CP/M 3 labels, 16..31 are password entries.
    if (status >= 16 && status <= 31 && drive.hasCpm3Labels()) return true;
    if (status == kLabelEntry && drive.hasCpm3Labels()) return true;
    return status == kStampEntry && drive.hasCpm3Stamps() && index % 4 == 3;
}

void countPointers(Drive& drive, PhysDirectoryEntry e, std::vector<bool>& claimed, DirectoryCounts& counts) {
    const bool word = drive.wordPointers();
    const std::uint8_t* pointers = e.bytes() + kBlockPointers;
    for (int p = 0; p < pointersPerEntry(word); ++p) {
        const unsigned block = word ? le16(pointers + 2 * p) : pointers[p];
        if (block == 0) continue;
        if (block < unsigned(drive.geometry.dirblks)) ++counts.intoDirectory;
        else if (block >= unsigned(drive.geometry.size)) ++counts.beyondEnd;
        else if (claimed[block]) ++counts.sharedBlocks;
        else claimed[block] = true;
    }
}

void countDirectory(Drive& drive, DirectoryCounts& counts) {
    std::vector<bool> claimed(std::size_t(std::max<std::int64_t>(drive.geometry.size, 0)));
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        const std::uint8_t status = e.userStatus();
        if (status == kFreeEntry) continue;
        ++counts.used;
        if (isKnownNonFile(drive, i, status)) continue;
        if (!drive.isFileEntry(status)) {
            ++counts.oddEntries;
            continue;
        }
        if (e.recordCount() > 128 || e.lastRecordBytes() > 128) ++counts.oddEntries;
        else if (!hasLegalName(e)) ++counts.oddNames;
        countPointers(drive, e, claimed, counts);
        if (counts.entries.add(i, fileKey(e))) ++counts.files;
    }
}

std::string counted(int n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Entry-level oddities weigh as faults only when they are more than a stray entry: one odd
// entry is something a valid directory may carry.
void weighEntries(FormatFit& fit, int odd, int used) {
    if (odd == 0) return;
    std::string text = counted(odd, "directory entry", "directory entries") + " of " + std::to_string(used) +
                       " with an invalid status or count";
    fit.score -= 10 * odd;
    if (odd >= 2 && odd * 4 >= used) fit.faults.push_back(text);
    else fit.doubts.push_back(text);
}

// Other programs write names the name rules refuse (lower case, DEL, control characters)
// on disks that are otherwise sound: such names weigh against a geometry but never refuse
// it on their own.
void weighNames(FormatFit& fit, int odd, int used) {
    if (odd == 0) return;
    fit.score -= 5 * odd;
    fit.doubts.push_back(counted(odd, "directory entry", "directory entries") + " of " + std::to_string(used) +
                         " with a name of unprintable characters");
}

void weighBlocks(FormatFit& fit, const DirectoryCounts& counts) {
    auto fault = [&](int n, const std::string& one, const std::string& many) {
        if (n == 0) return;
        fit.score -= 25 * std::min(n, 20);
        fit.faults.push_back(counted(n, one, many));
    };
    fault(counts.beyondEnd, "block pointer beyond the end of the disk", "block pointers beyond the end of the disk");
    fault(counts.intoDirectory, "block pointer into the directory", "block pointers into the directory");
    fault(counts.sharedBlocks, "block claimed twice", "blocks claimed twice");
}

Status weighTextFiles(FormatFit& fit, Drive& drive, const DirectoryCounts& counts) {
    constexpr int kMaxTextFiles = 8;
    int examined = 0, garbled = 0, shuffled = 0, endless = 0;
    for (int i = 0; i < drive.geometry.maxdir && examined < kMaxTextFiles; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus()) || !isTextExtension(e)) continue;
        if (e.extentNumber() >= drive.geometry.logicalExtents) continue;  // not the file's first entry
        if (!hasLegalName(e)) continue;
        const bool wholeFile = counts.entriesOf(fileKey(e)) == 1;
        auto verdict = readTextFile(drive, e, wholeFile);
        if (!verdict) return verdict.status();
        switch (*verdict) {
            case TextVerdict::NoEvidence: ++fit.silentText; continue;
            case TextVerdict::Text: ++fit.textFiles; break;
            case TextVerdict::TextWithoutEnd:
                ++fit.textFiles;
                ++endless;
                break;
            case TextVerdict::Garbled: ++garbled; break;
            case TextVerdict::OutOfOrder: ++shuffled; break;
        }
        ++examined;
    }
    fit.score += 10 * (fit.textFiles - endless) + 3 * endless - 20 * (garbled + shuffled);
    fit.misreadText = garbled + shuffled;
    fit.unendingText = endless;
    // A file named .TXT may hold anything: its contents alone never condemn a geometry.
    auto weigh = [&](int n, const std::string& what) {
        if (n > 0)
            fit.doubts.push_back(counted(n, "text file", "text files") + " of " + std::to_string(examined) + " " +
                                 what);
    };
    weigh(garbled, "not read as text");
    weigh(shuffled, "with records out of order");
    return Status::success();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

// The bytes 8080 and Z80 programs for CP/M most often start with: a jump, loading the
// stack or a register pair, a call, disabling interrupts, a relative jump.
bool startsAsCode(const std::uint8_t* record) {
    static const std::array<std::uint8_t, 16> opcodes = {0xC3, 0x31, 0x2A, 0x21, 0x11, 0x01, 0xCD, 0x3E,
                                                         0x0E, 0xF3, 0xAF, 0x18, 0xED, 0xDD, 0xFD, 0x3A};
    if (isBlankRecord(record)) return false;
    const auto text = std::count_if(record, record + kRecordSize, isTextByte);
    if (text == kRecordSize) return false;  // text read where a program should be
    return std::find(opcodes.begin(), opcodes.end(), record[0]) != opcodes.end();
}

bool isProgramExtension(PhysDirectoryEntry e) {
    const std::uint8_t* t = e.fileType();
    auto upper = [](std::uint8_t b) { return char(std::toupper(b & 0x7F)); };
    return upper(t[0]) == 'C' && upper(t[1]) == 'O' && upper(t[2]) == 'M';
}

// The records one entry holds by its counts.
int entryRecords(const Drive& drive, PhysDirectoryEntry e) {
    return e.extentNumber() % drive.geometry.logicalExtents * 128 + e.recordCount();
}

// Whether the entry points at exactly the blocks its records need.
bool recordsMatchBlocks(const Drive& drive, PhysDirectoryEntry e) {
    const int perBlock = drive.geometry.blksiz / kRecordSize;
    const int needed = (entryRecords(drive, e) + perBlock - 1) / perBlock;
    int held = 0;
    for (int p = 0; p < pointersPerEntry(drive.wordPointers()); ++p)
        held += e.blockPointer(p, drive.wordPointers()) != 0;
    return held == needed;
}

// A text file's first entry read record by record: every record text, none blank, and
// its end in the last record when the entry is the whole file.
Result<bool> readsAsText(Drive& drive, PhysDirectoryEntry e, bool wholeFile) {
    constexpr int kMaxRecords = 64;
    const int held = entryRecords(drive, e);
    const int records = std::min(kMaxRecords, held);
    const bool endHere = wholeFile && held <= kMaxRecords;
    const int perBlock = drive.geometry.blksiz / kRecordSize;
    std::vector<std::uint8_t> block(std::size_t(drive.geometry.blksiz));
    int loaded = -1;
    for (int r = 0; r < records; ++r) {
        const int index = r / perBlock;
        if (index >= pointersPerEntry(drive.wordPointers())) return false;
        const unsigned pointer = e.blockPointer(index, drive.wordPointers());
        if (pointer < unsigned(drive.geometry.dirblks) || pointer >= unsigned(drive.geometry.size)) return false;
        if (loaded != index) {
            if (Status s = readDataBlock(drive, int(pointer), block, 0, -1); !s) {
                if (s.kind() == ErrorKind::ShortImage) return false;
                return s;
            }
            loaded = index;
        }
        const std::uint8_t* record = block.data() + (r % perBlock) * kRecordSize;
        if (isBlankRecord(record)) return false;
        const bool last = endHere && r == records - 1;
        const std::uint8_t* stop = last ? textEnd(record) : record + kRecordSize;
        if (stop == record) return false;
        if (!std::all_of(record, stop, [](std::uint8_t b) { return isTextByte(b) && b != 0x1A; })) return false;
    }
    return records > 0;
}

}  // namespace

std::string FormatFit::reasons() const {
    std::vector<std::string> parts = faults;
    parts.insert(parts.end(), doubts.begin(), doubts.end());
    if (!parts.empty()) return joined(parts);
    if (empty) return "empty directory";
    std::string text = counted(files, "file", "files");
    if (textFiles > 0) text += ", " + counted(textFiles, "text file", "text files") + " read as text";
    return text;
}

int ContentFit::score() const {
    return 10 * (2 * textRead - textFiles) + 6 * (2 * programsRead - programs) + 3 * extentsMatching -
           6 * (extents - extentsMatching);
}

Result<ContentFit> weighContents(Drive& drive) {
    constexpr int kMaxFiles = 24;
    constexpr int kMaxEntries = 512;
    ContentFit fit;
    std::vector<FileKey> keys;
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (drive.isFileEntry(e.userStatus()) && hasLegalName(e)) keys.push_back(fileKey(e));
    }
    std::sort(keys.begin(), keys.end());
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus()) || !hasLegalName(e) || e.recordCount() > 128) continue;
        if (entryRecords(drive, e) > 0 && fit.extents < kMaxEntries) {
            ++fit.extents;
            fit.extentsMatching += recordsMatchBlocks(drive, e);
        }
        if (e.extentNumber() >= drive.geometry.logicalExtents || entryRecords(drive, e) == 0) continue;
        const auto range = std::equal_range(keys.begin(), keys.end(), fileKey(e));
        const bool wholeFile = range.second - range.first == 1;
        if (isTextExtension(e) && fit.textFiles < kMaxFiles) {
            auto text = readsAsText(drive, e, wholeFile);
            if (!text) return text.status();
            ++fit.textFiles;
            fit.textRead += *text;
        } else if (isProgramExtension(e) && fit.programs < kMaxFiles) {
            const unsigned pointer = e.blockPointer(0, drive.wordPointers());
            ++fit.programs;
            if (pointer < unsigned(drive.geometry.dirblks) || pointer >= unsigned(drive.geometry.size)) continue;
            std::vector<std::uint8_t> block(std::size_t(drive.geometry.blksiz));
            if (Status s = readDataBlock(drive, int(pointer), block, 0, 0); !s) {
                if (s.kind() == ErrorKind::ShortImage) continue;
                return s;
            }
            fit.programsRead += startsAsCode(block.data());
        }
    }
    return fit;
}

Result<FormatFit> scoreDrive(Drive& drive) {
    FormatFit fit;
    DirectoryCounts counts(drive);
    countDirectory(drive, counts);
    fit.files = counts.files;
    fit.empty = counts.used == 0;
    if (fit.empty) return fit;
    weighEntries(fit, counts.oddEntries, counts.used);
    weighNames(fit, counts.oddNames, counts.used);
    weighBlocks(fit, counts);
    if (Status s = weighTextFiles(fit, drive, counts); !s) return s;
    fit.score += 2 * std::min(fit.files, 100);
    return fit;
}

}  // namespace brindle
