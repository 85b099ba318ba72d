// Mounting: an open image and a format name become a usable drive, with the whole
// directory, the allocation map, label, passwords and stamps in memory. The drive is
// written back only by an explicit unmount; dropping or discarding it writes nothing,
// so a command that fails half-way cannot commit half a directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brindle/base/clock.h"
#include "brindle/base/result.h"
#include "brindle/defs/diskdefs.h"
#include "brindle/fs/ondisk.h"
#include "brindle/storage/device.h"

namespace brindle {

struct Drive;

inline constexpr int s_ifdir = 0x4000;
inline constexpr int s_ifreg = 0x8000;
inline constexpr int s_iftype = 0xF000;

// The root directory, a file, or one of the pseudo-files "[passwd]" and "[label]".
struct FileNode {
    int number = 0;  // a file: directory index of its first extent; root maxdir; pseudo-files maxdir+1, +2
    int mode = 0;
    std::int64_t size = 0;
    unsigned attributes = 0;
    HostTime atime = 0;
    HostTime mtime = 0;
    HostTime ctime = 0;
    Drive* drive = nullptr;
};

// A mounted drive: the definition's geometry, its device, and the whole directory, the
// allocation map, label, passwords and stamps in memory.
struct Drive {
    Drive() = default;
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    DiskGeometry geometry;
    std::unique_ptr<SectorDevice> device;  // none: a drive mounted without an image
    int upperCaseNames = 0;
    const Clock* clock = &systemClock();

    std::vector<int> skewTable;                 // logical -> physical sector, sectrk entries
    std::vector<std::uint8_t> directory;        // whole directory blocks
    std::vector<std::uint8_t> directoryOnDisk;  // what the image holds: the write-back's old state
    std::vector<std::uint32_t> allocMap;        // bit set = block in use
    std::vector<std::uint32_t> committedMap;    // the blocks the directory on the disk uses
    std::vector<std::uint32_t> erasedMap;       // blocks erased entries on the disk still name
    bool createStamps = true;                   // first CP/M 3 stamp is the create time
    std::string labelText;                      // empty: no label text
    std::string passwordList;                   // 24 bytes per password entry
    FileNode* rootNode = nullptr;
    bool directoryChanged = false;
    // Whether mounting found a usable DateStamper file; the definition does not say so.
    bool dateStamperFound = false;
    std::vector<std::uint8_t> stampBuffer;  // the DateStamper file, whole blocks; empty: none
    bool stampsChanged = false;
    bool mounted = false;

    // The directory conventions the definition gives, and the stamps mounting found.
    bool hasHighUsers() const { return geometry.hasHighUsers(); }
    bool hasCpm3Stamps() const { return geometry.hasCpm3Stamps(); }
    bool hasCpm3Labels() const { return geometry.hasCpm3Labels(); }
    bool hasIsxLastRecord() const { return geometry.hasIsxLastRecord(); }
    bool hasDateStamper() const { return dateStamperFound; }

    PhysDirectoryEntry entry(int index) { return PhysDirectoryEntry(directory.data() + index * kEntrySize); }
    bool wordPointers() const { return geometry.size > 256; }
    // Blocks the directory fills: ceil(maxdir * 32 / blksiz).
    int directoryBlocks() const {
        return int((std::int64_t(geometry.maxdir) * kEntrySize + geometry.blksiz - 1) / geometry.blksiz);
    }
    int sectorsPerBlock() const { return geometry.blksiz / geometry.secLength; }
    // The DateStamper stamp file, right after the directory: a 128-byte record for every
    // eight entries, in whole blocks.
    std::int64_t stampRecords() const { return (std::int64_t(geometry.maxdir) + 7) / 8; }
    int stampBlocks() const { return int((stampRecords() * kRecordSize + geometry.blksiz - 1) / geometry.blksiz); }
    // Bytes one directory entry holds.
    std::int64_t extentCapacity() const;
    // An entry that names a file: user 0..15, or 0..31 with high user numbers. Where the
    // disk keeps CP/M 3 passwords, 16..31 are its password entries, as CP/M 3 reads them:
    // no file, no blocks (their bytes 16..23 hold a password, not block numbers).
    bool isFileEntry(std::uint8_t userStatus) const {
        return userStatus <= (hasHighUsers() && !hasCpm3Labels() ? 31 : 15);
    }
    bool isPasswordEntry(std::uint8_t userStatus) const {
        return hasCpm3Labels() && userStatus >= 16 && userStatus <= 31;
    }
    int labelTextLength() const { return int(labelText.size()); }
    int passwordListLength() const { return int(passwordList.size()); }
};

// Checks a geometry for what mounting and block access need; refuses anything that
// could reach an out-of-range access or an absurd allocation.
Status checkGeometry(const DiskGeometry& g);

// Opens the image file as the drive's device, before it is mounted.
Status openDriveImage(Drive& drive, const std::string& path, AccessMode mode, DeviceIo& io = hostIo());

Status mountDrive(Drive& drive, FileNode& root, const std::string& format, int upperCaseNames,
                  const std::vector<std::string>& diskdefsPaths);
// Mounts with a geometry already in hand (the definition lookup done by the caller).
Status mountWithGeometry(Drive& drive, FileNode& root, const DiskGeometry& geometry, int upperCaseNames);

Status syncDrive(Drive& drive);
// Writes back what changed, closes the device and releases the drive.
Status unmountDrive(Drive& drive);
// Closes the device and releases the drive without writing anything.
Status discardDrive(Drive& drive);

}  // namespace brindle
