/*
 * Edits CP/M files as directory entries: a name is split into user, name and type, matched against
 * the entries, and the matches are changed in the drive's in-memory directory. Edits of entries
 * here mark the drive with directoryChanged, while writeBackDirectory later compares that copy
 * with the one on disk and writes the sectors that differ. A file may own several entries, one for
 * each stretch of its data, so removal, renaming and attribute changes walk through them all.
 * Where entries are freed, the block map has to be rebuilt afterwards, since it follows from the
 * directory.
 */
#include "brindle/fs/dirops.h"

#include <cstring>

#include "blocks.h"
#include "brindle/base/messages.h"
#include "stamps.h"

namespace brindle {

namespace {

bool isDirectory(const FileNode& n) { return (n.mode & s_iftype) == s_ifdir; }

// A new name in user area 16..31 of a disk that keeps CP/M 3 passwords would be read by
// CP/M 3 as a password entry, not as a file: such names are made on no such disk.
bool passwordArea(const Drive& drive, int user) { return drive.geometry.hasCpm3Labels() && user >= 16; }

}  // namespace

// Makes an empty file of one entry. The checks and the search for a free entry come before the
// first change, so a refused name or a full directory leaves the entries untouched.
Status createFile(FileNode& root, std::string_view fullname, FileNode& out, int permissions) {
    if (!isDirectory(root)) return Status::failure(ErrorKind::NoSuchPath, msg::kNoSuchFileOrDirectory);
    Drive& drive = *root.drive;
    auto split = splitName(fullname, drive.geometry.osFlags);
    if (!split) return split.status();
    if (passwordArea(drive, split->user)) return Status::failure(ErrorKind::IllegalName, msg::kIllegalName);
    // The -1 accepts an entry of any extent, so a file whose first extent is missing still blocks
    // the name.
    if (findExtentEntry(drive, split->user, split->name, split->ext, 0, -1))
        return Status::failure(ErrorKind::Exists, msg::kFileExists);
    auto free = findFreeEntry(drive);
    if (!free) return free.status();

    drive.directoryChanged = true;
    PhysDirectoryEntry e = drive.entry(*free);
    // Zeros give extent 0, no records and block pointers of 0, which writeFile takes as "no block
    // yet" and fills on the first write.
    std::memset(e.bytes(), 0, kEntrySize);
    e.setUserStatus(std::uint8_t(split->user));
    std::memcpy(e.fileName(), split->name, 8);
    std::memcpy(e.fileType(), split->ext, 3);

    out = FileNode();
    // The node is tied to its file by this entry index: reading and writing take user, name and
    // type from there.
    out.number = *free;
    out.mode = s_ifreg | (permissions & 07777);
    out.drive = &drive;
    out.atime = out.mtime = out.ctime = drive.clock->now();
    // The stamp updates get only the node and an index, so the drive and the times must be set in
    // it first.
    updateCpm3Stamps(out, *free);
    updateDateStamperTimes(out, *free);
    return Status::success();
}

Status removeFile(FileNode& root, std::string_view fullname) {
    if (!isDirectory(root)) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
    Drive& drive = *root.drive;
    auto split = splitName(fullname, drive.geometry.osFlags);
    if (!split) return split.status();
    auto hit = findExtentEntry(drive, split->user, split->name, split->ext, 0, -1);
    if (!hit) return Status::failure(ErrorKind::NotFound, msg::kFileNotFound);
    drive.directoryChanged = true;
    for (; hit; hit = findExtentEntry(drive, split->user, split->name, split->ext, *hit + 1, -1))
        drive.entry(*hit).setUserStatus(kFreeEntry);
    // Rebuilt only after the last entry is freed; before that the file's blocks would still count
    // as used.
    allocVectorInit(drive);
    return Status::success();
}

// Frees entries by index, whichever file they belong to. Indexes outside 0..maxdir-1 are skipped,
// and the block map is rebuilt once for the whole list.
void freeEntries(FileNode& root, const std::vector<int>& entries) {
    Drive& drive = *root.drive;
    for (int i : entries) {
        if (i < 0 || i >= drive.geometry.maxdir) continue;
        drive.entry(i).setUserStatus(kFreeEntry);
        drive.directoryChanged = true;
    }
    allocVectorInit(drive);
}

Status renameFile(FileNode& root, std::string_view oldName, std::string_view newName) {
    if (!isDirectory(root)) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
    Drive& drive = *root.drive;
    auto from = splitName(oldName, drive.geometry.osFlags);
    if (!from) return from.status();
    auto to = splitName(newName, drive.geometry.osFlags);
    if (!to) return to.status();
    if (passwordArea(drive, to->user)) return Status::failure(ErrorKind::IllegalName, msg::kIllegalName);
    auto hit = findExtentEntry(drive, from->user, from->name, from->ext, 0, -1);
    if (!hit) return Status::failure(ErrorKind::NotFound, msg::kFileNotFound);
    // A file's own name counts as taken too, so renaming a file to the name it already has fails
    // here, before any entry changes.
    if (findExtentEntry(drive, to->user, to->name, to->ext, 0, -1))
        return Status::failure(ErrorKind::Exists, msg::kFileExists);
    for (; hit; hit = findExtentEntry(drive, from->user, from->name, from->ext, *hit + 1, -1)) {
        drive.directoryChanged = true;
        PhysDirectoryEntry e = drive.entry(*hit);
        e.setUserStatus(std::uint8_t(to->user));
        // The name bytes carry attributes in their high bits, so a plain copy would clear them.
        copyNameKeepAttributes(e.fileName(), to->name, 8);
        copyNameKeepAttributes(e.fileType(), to->ext, 3);
    }
    return Status::success();
}

unsigned getAttributes(const FileNode& node) { return node.attributes; }

// Replaces the whole attribute set: old high bits are stripped first, so an attribute not passed
// in is cleared. Each one is the high bit of a name or type byte; read-only on type COM turns its
// C from 0x43 into 0xC3.
void setAttributes(FileNode& node, unsigned attributes) {
    Drive& drive = *node.drive;
    PhysDirectoryEntry first = drive.entry(node.number);
    std::uint8_t name[8], ext[3];
    for (int k = 0; k < 8; ++k) name[k] = first.fileName()[k] & 0x7F;
    for (int k = 0; k < 3; ++k) ext[k] = first.fileType()[k] & 0x7F;
    int user = first.userStatus();
    drive.directoryChanged = true;
    if (attributes & AttrF1) name[0] |= 0x80;
    if (attributes & AttrF2) name[1] |= 0x80;
    if (attributes & AttrF3) name[2] |= 0x80;
    if (attributes & AttrF4) name[3] |= 0x80;
    if (attributes & AttrReadOnly) ext[0] |= 0x80;
    if (attributes & AttrSystem) ext[1] |= 0x80;
    if (attributes & AttrArchive) ext[2] |= 0x80;
    // The same bytes go into each entry of the file, so its extents agree on the attributes.
    for (auto hit = findExtentEntry(drive, user, name, ext, 0, -1); hit;
         hit = findExtentEntry(drive, user, name, ext, *hit + 1, -1)) {
        PhysDirectoryEntry e = drive.entry(*hit);
        std::memcpy(e.fileName(), name, 8);
        std::memcpy(e.fileType(), ext, 3);
    }
    node.attributes = attributes;
    if (attributes & AttrReadOnly) node.mode &= ~0200;
    else node.mode |= 0200;
}

// Only the owner's write bit counts: 0444 sets read-only, 0644 clears it, and the other attributes
// stay as they are.
void changeMode(FileNode& node, int mode) {
    unsigned attributes = node.attributes & ~unsigned(AttrReadOnly);
    if (!(mode & 0200)) attributes |= AttrReadOnly;
    setAttributes(node, attributes);
}

namespace {

// Label data byte: the label exists (bit 0), create (bit 4) and update (bit 5) stamps.
constexpr std::uint8_t kLabelExists = 0x01;
constexpr std::uint8_t kCreateStamps = 0x10;
constexpr std::uint8_t kUpdateStamps = 0x20;

}  // namespace

// Turns stamping on by reserving every fourth entry (3, 7, 11 and so on) for stamps and entry 0
// for the label. With 64 entries, 16 become stamp entries.
Status makeCpm3StampEntries(Drive& drive) {
    if (!drive.hasCpm3Stamps()) return Status::failure("the format keeps no CP/M 3 time stamps (os 3)");
    const int entries = drive.geometry.maxdir;
    for (int i = 0; i < entries; ++i) {
        const std::uint8_t status = drive.directory[std::size_t(i) * kEntrySize];
        // The label a new CP/M 3 disk has already is kept, stamping turned on in it.
        const bool free = status == kFreeEntry || (i == 0 && status == kLabelEntry);
        // Checked for the whole directory before anything is written, so a refusal changes
        // nothing. Only the slots to be reserved matter, and a second call fails on the stamp
        // entries of the first.
        if ((i == 0 || (i & 3) == 3) && !free) return Status::failure("the directory is not empty");
    }
    for (int i = 3; i < entries; i += 4) {
        std::uint8_t* e = drive.directory.data() + std::size_t(i) * kEntrySize;
        std::memset(e, 0, kEntrySize);
        e[0] = kStampEntry;
    }
    std::uint8_t* label = drive.directory.data();
    if (label[0] != kLabelEntry) {
        std::memset(label, 0, kEntrySize);
        label[0] = kLabelEntry;
        std::memset(label + 1, ' ', 11);
    }
    // ORed in, so a label that was kept holds on to its name and other flags.
    label[12] |= kLabelExists | kCreateStamps | kUpdateStamps;
    drive.createStamps = true;
    drive.directoryChanged = true;
    return Status::success();
}

// DateStamper covers the whole drive, while CP/M 3 stamps depend on a stamp entry for this file's
// own entry.
bool keepsTimes(const FileNode& node) {
    const Drive& drive = *node.drive;
    return drive.hasDateStamper() || hasStampEntry(drive, node.number);
}

void setTimes(FileNode& node, const FileTimes& times) {
    node.atime = times.accessTime;
    node.mtime = times.modificationTime;
    // The change time is the moment of this call, as the caller supplies only the other two.
    node.ctime = node.drive->clock->now();
    updateCpm3Stamps(node, node.number);
    updateDateStamperTimes(node, node.number);
}

void countLastRecordsWhole(Drive& drive, const std::vector<int>& entries) {
    // CP/M 3 labels and ISX keep the count on purpose; elsewhere the byte is not meant as one.
    if (drive.hasCpm3Labels() || drive.hasIsxLastRecord()) return;
    // Zero means a full last record. A 300-byte file has 44 here (300 % 128), and with 0 it counts
    // as three whole records, 384 bytes.
    for (int entry : entries) drive.entry(entry).setLastRecordBytes(0);
}

}  // namespace brindle
