#include "brindle/fs/fileio.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "blocks.h"
#include "brindle/base/messages.h"
#include "stamps.h"

namespace brindle {

namespace {

// The file's identity while reading and writing: its first extent entry.
struct Identity {
    int user;
    std::uint8_t name[8];
    std::uint8_t ext[3];
};

Identity identityOf(Drive& drive, int number) {
    PhysDirectoryEntry e = drive.entry(number);
    Identity id;
    id.user = e.userStatus();
    std::memcpy(id.name, e.fileName(), 8);
    std::memcpy(id.ext, e.fileType(), 3);
    return id;
}

std::optional<int> findExtent(Drive& drive, const Identity& id, std::int64_t position) {
    return findExtentEntry(drive, id.user, id.name, id.ext, 0, int(position / kLogicalExtentSize));
}

std::int64_t readPseudoFile(OpenFile& file, std::uint8_t* buffer, std::int64_t count) {
    Drive& drive = *file.node->drive;
    const std::string& text = file.node->number == drive.geometry.maxdir + 1 ? drive.passwordList : drive.labelText;
    std::int64_t available = std::min<std::int64_t>(file.node->size, std::int64_t(text.size())) - file.position;
    count = std::clamp<std::int64_t>(count, 0, std::max<std::int64_t>(available, 0));
    std::memcpy(buffer, text.data() + file.position, std::size_t(count));
    file.position += count;
    return count;
}

void stampEntry(FileNode& node, int index) {
    // A drive without stamps of either kind has nothing to update, but the updates would
    // still turn the times into local calendar fields first, on every write call.
    if (!node.drive->hasCpm3Stamps() && !node.drive->hasDateStamper()) return;
    updateCpm3Stamps(node, index);
    updateDateStamperTimes(node, index);
}

// A pointer of a file's own entry must lie in the data area; on a damaged image it may not.
Status checkDataBlock(const Drive& drive, unsigned block) {
    if (block < unsigned(drive.geometry.dirblks)) return Status::failure(msg::kBeforeData);
    if (block >= drive.geometry.size) return Status::failure(msg::kBeyondEnd);
    return Status::success();
}

// One block of work space for one call. Its bytes are not cleared first: every byte that
// leaves it was read from the image, copied from the caller, or zero-filled for a new
// block or a hole, and clearing 16 K on each call of a copy that moves 2 K or 4 K at a
// time took longer than the copy.
std::unique_ptr<std::uint8_t[]> workBuffer(const Drive& drive) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(drive.geometry.blksiz));
}

}  // namespace

Status openFile(FileNode& node, OpenFile& file, OpenMode mode) {
    if ((node.mode & s_iftype) != s_ifreg) return Status::failure(ErrorKind::NotRegular, msg::kNotRegular);
    if (mode == OpenMode::Write && (node.mode & 0222) == 0)
        return Status::failure(ErrorKind::PermissionDenied, msg::kPermissionDenied);
    file = OpenFile();
    file.node = &node;
    file.mode = mode;
    return Status::success();
}

Result<std::int64_t> readFile(OpenFile& file, std::uint8_t* buffer, std::int64_t count) {
    FileNode& node = *file.node;
    Drive& drive = *node.drive;
    if (node.number == drive.geometry.maxdir + 1 || node.number == drive.geometry.maxdir + 2)
        return readPseudoFile(file, buffer, count);

    const std::int64_t blockSize = drive.geometry.blksiz;
    const std::int64_t capacity = drive.extentCapacity();
    const bool word = drive.wordPointers();
    const Identity id = identityOf(drive, node.number);
    const std::unique_ptr<std::uint8_t[]> work = workBuffer(drive);
    const std::span<std::uint8_t> workSpan(work.get(), std::size_t(drive.geometry.blksiz));
    bool findEntry = true, findBlock = true;
    std::optional<int> entry;
    std::int64_t nextEntry = 0, nextBlock = 0, delivered = 0;

    while (count > 0 && file.position < node.size) {
        std::int64_t pos = file.position;
        if (findEntry) {
            entry = findExtent(drive, id, pos);
            nextEntry = (pos / capacity) * capacity + capacity;
            findEntry = false;
            findBlock = true;
        }
        if (findBlock) {
            // Where an entry holds less than a logical extent, the rest of the extent has
            // no block pointer: it reads as a hole instead of wrapping to the first blocks.
            bool beyondEntry = pos % kLogicalExtentSize >= capacity;
            if (entry && !beyondEntry && pos % blockSize == 0) {
                // Whole blocks that follow one another on the disk go straight into the
                // caller's buffer, in one transfer where their sectors do too.
                const PhysDirectoryEntry e = drive.entry(*entry);
                const int index = int((pos % capacity) / blockSize);
                const unsigned first = e.blockPointer(index, word);
                const std::int64_t room = std::min({count, node.size - pos, nextEntry - pos});
                int run = 0;
                // The run stays within the entry's pointers, and a block beyond the disk ends
                // it: the blocks before that are delivered first, as one by one.
                if (first >= unsigned(drive.geometry.dirblks))
                    while (std::int64_t(run + 1) * blockSize <= room && first + run < unsigned(drive.geometry.size) &&
                           e.blockPointer(index + run, word) == first + run)
                        ++run;
                if (run > 0) {
                    const std::int64_t n = run * blockSize;
                    if (Status s = readDataBlocks(drive, int(first), run, {buffer, std::size_t(n)}); !s) return s;
                    buffer += n;
                    count -= n;
                    delivered += n;
                    file.position += n;
                    if (file.position == nextEntry) findEntry = true;
                    continue;
                }
            }
            if (entry) {
                unsigned block =
                    beyondEntry ? 0 : drive.entry(*entry).blockPointer(int((pos % capacity) / blockSize), word);
                if (block == 0) {
                    std::fill_n(work.get(), drive.geometry.blksiz, 0);
                } else {
                    std::int64_t inBlock = pos % blockSize;
                    int first = int(inBlock / drive.geometry.secLength);
                    int last = int(inBlock + count > blockSize ? (blockSize - 1) / drive.geometry.secLength
                                                               : (inBlock + count - 1) / drive.geometry.secLength);
                    if (block < unsigned(drive.geometry.dirblks)) return Status::failure(msg::kBeforeData);
                    if (Status s = readDataBlock(drive, int(block), workSpan, first, last); !s) return s;
                }
            }
            nextBlock = (pos / blockSize) * blockSize + blockSize;
            findBlock = false;
        }
        if (pos < nextBlock) {
            std::int64_t n = std::min({count, nextBlock - pos, node.size - pos});
            if (entry) std::memcpy(buffer, work.get() + pos % blockSize, std::size_t(n));
            else std::memset(buffer, 0, std::size_t(n));
            buffer += n;
            count -= n;
            delivered += n;
            file.position += n;
        } else if (pos == nextEntry) {
            findEntry = true;
        } else {
            findBlock = true;
        }
    }
    return delivered;
}

Result<std::int64_t> writeFile(OpenFile& file, const std::uint8_t* data, std::int64_t count) {
    FileNode& node = *file.node;
    Drive& drive = *node.drive;
    const Clock& clock = *drive.clock;
    const std::int64_t blockSize = drive.geometry.blksiz;
    const std::int64_t capacity = drive.extentCapacity();
    const bool word = drive.wordPointers();
    const int secLength = drive.geometry.secLength;
    const Identity id = identityOf(drive, node.number);
    const std::unique_ptr<std::uint8_t[]> work = workBuffer(drive);
    const std::span<std::uint8_t> workSpan(work.get(), std::size_t(drive.geometry.blksiz));
    bool findEntry = true, findBlock = false;
    bool freshBlock = false;
    int entryIndex = 0;
    unsigned block = 0;
    int first = 0, last = 0;
    std::int64_t nextEntry = 0, nextBlock = 0, written = 0;

    while (count > 0) {
        std::int64_t pos = file.position;
        if (findEntry) {
            // Extent numbers have 11 bits: logical extent 2048 would be stored as 0 and
            // overwrite the start of the file.
            if (pos / kLogicalExtentSize > 2047) return Status::failure(ErrorKind::TooLarge, msg::kFileTooLarge);
            std::optional<int> found = findExtent(drive, id, pos);
            nextEntry = (pos / capacity) * capacity + capacity;
            if (!found) {
                auto free = findFreeEntry(drive);
                if (!free) return free.status();
                PhysDirectoryEntry e = drive.entry(*free);
                std::memcpy(e.bytes(), drive.entry(node.number).bytes(), kEntrySize);
                std::memset(e.bytes() + kBlockPointers, 0, 16);
                e.setExtentNumber(int(pos / kLogicalExtentSize));
                e.setRecordCount(0);
                e.setLastRecordBytes(0);
                node.ctime = clock.now();
                stampEntry(node, *free);
                found = free.value();
            }
            entryIndex = *found;
            findEntry = false;
            findBlock = true;
        }
        PhysDirectoryEntry e = drive.entry(entryIndex);
        if (findBlock) {
            // Extent numbers count 16384-byte logical extents; where an entry holds less (1 KB
            // blocks on more than 256 blocks, or smaller blocks) the rest of the logical extent
            // has no entry of its own, and going on would reuse the entry's first blocks.
            if (pos % kLogicalExtentSize >= capacity) return Status::failure(ErrorKind::TooLarge, msg::kEntryCapacity);
            int pointer = int((pos % capacity) / blockSize);
            block = e.blockPointer(pointer, word);
            std::int64_t inBlock = pos % blockSize;
            if (block == 0) {
                auto taken = takeFreeBlock(drive);
                if (!taken) return taken.status();
                block = unsigned(*taken);
                e.setBlockPointer(pointer, word, block);
                first = 0;
                last = int((blockSize - 1) / secLength);
                freshBlock = true;  // written whole: zeros where no data goes
                node.ctime = clock.now();
                stampEntry(node, entryIndex);
            } else {
                if (Status s = checkDataBlock(drive, block); !s) return s;
                first = int(inBlock / secLength);
                last =
                    int(inBlock + count >= blockSize ? (blockSize - 1) / secLength : (inBlock + count - 1) / secLength);
                bool readFirst = pos % secLength != 0;
                if (readFirst) {
                    if (Status s = readDataBlock(drive, int(block), workSpan, first, first); !s) return s;
                }
                bool endsInsideSector = inBlock + count < blockSize && (pos + count) % secLength != 0;
                if (endsInsideSector && !(last == first && readFirst)) {
                    if (Status s = readDataBlock(drive, int(block), workSpan, last, last); !s) return s;
                }
            }
            nextBlock = (pos / blockSize) * blockSize + blockSize;
            findBlock = false;
        }
        drive.directoryChanged = true;

        std::int64_t n = std::min(count, nextBlock - pos);
        std::int64_t at = pos % blockSize;
        if (freshBlock) {
            std::fill_n(work.get(), at, 0);
            std::fill_n(work.get() + at + n, blockSize - at - n, 0);
            freshBlock = false;
        }
        std::memcpy(work.get() + at, data, std::size_t(n));
        file.position += n;
        node.size = std::max(node.size, file.position);
        if (Status s = writeDataBlock(drive, int(block), workSpan, first, last); !s) return s;
        data += n;
        count -= n;
        written += n;
        node.mtime = clock.now();

        std::int64_t p = file.position;
        e.setExtentNumber(int((p - 1) / kLogicalExtentSize));
        e.setRecordCount(std::uint8_t(((p - 1) % kLogicalExtentSize) / kRecordSize + 1));
        e.setLastRecordBytes(std::uint8_t(drive.hasIsxLastRecord() ? (128 - p % 128) % 128 : p % 128));
        stampEntry(node, entryIndex);

        if (p == nextEntry) findEntry = true;
        else if (p == nextBlock) findBlock = true;
    }
    return written;
}

Result<std::vector<std::uint8_t>> readWholeFile(OpenFile& file) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        auto got = readFile(file, chunk.data(), std::int64_t(chunk.size()));
        if (!got) return got.status();
        if (*got == 0) return bytes;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + *got);
    }
}

}  // namespace brindle
