#include "brindle/fs/mount.h"

#include <algorithm>
#include <cerrno>

#include "blocks.h"
#include "brindle/base/messages.h"
#include "brindle/fs/passwords.h"
#include "directory_writeback.h"
#include "stamps.h"

namespace brindle {

namespace {

constexpr int kMaxSectorsPerTrack = 65536;
constexpr std::int64_t kMaxBlocks = 65536;   // block pointers hold at most 16 bits
constexpr int kMaxDirectoryEntries = 32765;  // node numbers up to maxdir + 2 fit 16 bits

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// j starts at 0; each entry takes the next position not yet used, then j moves on by skew.
std::vector<int> buildSkewTable(int sectrk, int skew) {
    std::vector<int> table(static_cast<std::size_t>(sectrk));
    std::vector<bool> used(static_cast<std::size_t>(sectrk), false);
    int j = 0;
    for (int i = 0; i < sectrk; ++i) {
        while (used[std::size_t(j)]) j = (j + 1) % sectrk;
        table[std::size_t(i)] = j;
        used[std::size_t(j)] = true;
        j = int((std::int64_t(j) + skew) % sectrk);
    }
    return table;
}

void readLabel(Drive& drive) {
    drive.createStamps = true;
    drive.labelText.clear();
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        const std::uint8_t* e = drive.entry(i).bytes();
        if (e[0] != kLabelEntry) continue;
        drive.createStamps = (e[12] & 0x10) != 0;
        if (e[12] & 0x01) {
            drive.labelText.resize(12);
            for (int k = 0; k < 11; ++k) drive.labelText[std::size_t(k)] = char(e[1 + k] & 0x7F);
            drive.labelText[11] = '\n';
        }
        return;  // only the first label counts
    }
}

void release(Drive& drive) {
    drive.stampBuffer.clear();
    drive.allocMap.clear();
    drive.committedMap.clear();
    drive.erasedMap.clear();
    drive.skewTable.clear();
    drive.directory.clear();
    drive.directoryOnDisk.clear();
    drive.passwordList.clear();
    drive.labelText.clear();
    drive.directoryChanged = false;
    drive.stampsChanged = false;
    drive.dateStamperFound = false;
    drive.mounted = false;
}

}  // namespace

void buildPasswordList(Drive& drive) {
    drive.passwordList.clear();
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        const std::uint8_t* e = drive.entry(i).bytes();
        if (e[0] < 16 || e[0] > 31) continue;
        int user = e[0] - 16;
        std::string line(24, ' ');
        line[0] = char('0' + user / 10);
        line[1] = char('0' + user % 10);
        for (int k = 0; k < 8; ++k) line[std::size_t(2 + k)] = char(e[kFileName + k] & 0x7F);
        line[10] = (e[kFileType] & 0x7F) == ' ' ? ' ' : '.';
        for (int k = 0; k < 3; ++k) line[std::size_t(11 + k)] = char(e[kFileType + k] & 0x7F);
        line[14] = ' ';
        // The password is stored last character first, each XOR-ed with the key byte.
        for (int k = 0; k < 8; ++k) line[std::size_t(15 + k)] = char(e[23 - k] ^ e[13]);
        line[23] = '\n';
        drive.passwordList += line;
    }
}

std::int64_t Drive::extentCapacity() const {
    std::int64_t capacity = std::int64_t(geometry.blksiz) * pointersPerEntry(wordPointers());
    if (capacity > kLogicalExtentSize) capacity = std::int64_t(geometry.logicalExtents) * kLogicalExtentSize;
    return capacity;
}

Status checkGeometry(const DiskGeometry& g) {
    if (g.boottrk < 0 || g.secLength <= 0 || g.sectrk <= 0 || g.tracks <= 0 || g.blksiz <= 0 || g.maxdir <= 0 ||
        g.dirblks < 0)
        return Status::failure(msg::kGeometryNotPositive);
    if (g.blksiz % g.secLength != 0 || g.blksiz < kRecordSize || g.blksiz > kMaxBlockSize ||
        (g.blksiz & (g.blksiz - 1)) != 0)
        return Status::failure(msg::kGeometryBlockSize);
    if (g.sectrk > kMaxSectorsPerTrack) return Status::failure(msg::kGeometrySectrk);
    // A later seclen in the same definition does not leave the slot layout; a slot still
    // holds 128 data bytes, so a longer sector would run into its neighbours.
    if (g.sector137 && g.secLength != kRecordSize) return Status::failure(msg::kGeometrySlots);
    if (g.skewtab) {
        const std::vector<int>& t = *g.skewtab;
        if (t.size() < std::size_t(g.sectrk) ||
            std::any_of(t.begin(), t.begin() + g.sectrk, [&](int s) { return s < 0 || s >= g.sectrk; }))
            return Status::failure(msg::kGeometrySkewtab);
        // Two logical sectors on one physical sector would overwrite each other's data.
        std::vector<bool> seen(std::size_t(g.sectrk), false);
        for (int i = 0; i < g.sectrk; ++i) {
            if (seen[std::size_t(t[std::size_t(i)])]) return Status::failure(msg::kGeometrySkewtabTwice);
            seen[std::size_t(t[std::size_t(i)])] = true;
        }
    } else if (g.skew < 0) {
        return Status::failure(msg::kGeometrySkew);
    }
    if (g.boottrk > g.tracks) return Status::failure(msg::kGeometryBootTracks);
    if (g.size <= 0) return Status::failure(msg::kGeometryNoData);
    if (g.size > kMaxBlocks) return Status::failure(msg::kGeometryTooManyBlocks);
    if (g.maxdir > kMaxDirectoryEntries) return Status::failure(msg::kGeometryMaxdir);
    std::int64_t dirBlocks = ceilDiv(std::int64_t(g.maxdir) * kEntrySize, g.blksiz);
    if (dirBlocks > g.size || g.dirblks > g.size) return Status::failure(msg::kGeometryDirectory);
    std::int64_t pointerCapacity = std::int64_t(g.blksiz) * pointersPerEntry(g.size > 256);
    if (g.logicalExtents < 1 ||
        (pointerCapacity > kLogicalExtentSize && std::int64_t(g.logicalExtents) * kLogicalExtentSize > pointerCapacity))
        return Status::failure(msg::kGeometryExtents);
    return Status::success();
}

Status openDriveImage(Drive& drive, const std::string& path, AccessMode mode, DeviceIo& io) {
    auto device = openImageFile(path, mode, io);
    if (!device) return device.status();
    drive.device = std::move(*device);
    return Status::success();
}

Status mountDrive(Drive& drive, FileNode& root, const std::string& format, int upperCaseNames,
                  const std::vector<std::string>& diskdefsPaths) {
    if (format == "amstrad") {
        DiskGeometry g;
        if (!drive.device)
            return Status::failure(std::string(msg::kAmstradReadFailed) + " (" + systemText(EBADF) + ")");
        if (Status s = amsReadSuper(*drive.device, g); !s) return s;
        return mountWithGeometry(drive, root, g, upperCaseNames);
    }
    auto g = readDiskDefinition(diskdefsPaths, format);
    if (!g) return g.status();
    return mountWithGeometry(drive, root, *g, upperCaseNames);
}

Status mountWithGeometry(Drive& drive, FileNode& root, const DiskGeometry& geometry, int upperCaseNames) {
    release(drive);
    drive.geometry = geometry;
    drive.upperCaseNames = upperCaseNames;
    if (Status s = checkGeometry(drive.geometry); !s) return s;
    // The directory's blocks are reserved whatever dirblks says: a smaller value would let
    // files be given blocks that the directory write-back then overwrites.
    drive.geometry.dirblks = std::max(drive.geometry.dirblks, drive.directoryBlocks());
    if (drive.device) {
        if (Status s = drive.device->setLayout(DeviceLayout::of(drive.geometry)); !s) {
            release(drive);
            return s;
        }
    }
    drive.skewTable = drive.geometry.skewtab ? std::vector<int>(drive.geometry.skewtab->begin(),
                                                                drive.geometry.skewtab->begin() + drive.geometry.sectrk)
                                             : buildSkewTable(drive.geometry.sectrk, drive.geometry.skew);

    int dirBlocks = drive.directoryBlocks();
    drive.directory.assign(std::size_t(dirBlocks) * std::size_t(drive.geometry.blksiz), kFreeEntry);
    if (drive.device) {
        if (Status s = readDataBlocks(drive, 0, dirBlocks, drive.directory); !s) {
            release(drive);
            return s;
        }
    }
    drive.directoryOnDisk = drive.directory;
    allocVectorInit(drive);

    drive.passwordList.clear();
    drive.labelText.clear();
    drive.createStamps = true;
    if (drive.hasCpm3Labels()) {
        buildPasswordList(drive);
        readLabel(drive);
    }

    drive.rootNode = &root;
    drive.directoryChanged = false;
    drive.stampsChanged = false;
    root.number = drive.geometry.maxdir;
    root.drive = &drive;
    root.mode = s_ifdir | 0777;
    root.size = 0;
    root.atime = root.mtime = root.ctime = 0;
    drive.mounted = true;

    if (checkDateStamper(drive)) {
        drive.dateStamperFound = true;
        allocVectorInit(drive);  // now also holding the stamp blocks
    }
    noteCommitted(drive);
    return Status::success();
}

Status syncDrive(Drive& drive) {
    if (drive.directoryChanged) {
        // File data goes to the disk before the directory that points at it, unless the
        // device undoes the whole change when it does not all reach the disk.
        if (!drive.device->changesAreAtomic()) {
            if (Status s = drive.device->sync(); !s) return s;
        }
        if (Status s = writeBackDirectory(drive); !s) return s;
        drive.directoryChanged = false;
    }
    if (drive.hasDateStamper()) return syncDateStamper(drive);
    return Status::success();
}

namespace {

Status closeDevice(Drive& drive) {
    if (!drive.device) return Status::success();
    Status closed = drive.device->close();
    drive.device.reset();
    return closed;
}

}  // namespace

Status unmountDrive(Drive& drive) {
    Status synced = drive.device ? syncDrive(drive) : Status::success();
    // A write-back that failed part-way is undone whole where the device can.
    if (!synced && drive.device) (void)drive.device->rollback();
    Status closed = closeDevice(drive);
    release(drive);
    if (!synced) return synced;
    return closed;
}

Status discardDrive(Drive& drive) {
    // Whatever a failed command wrote in place is undone.
    if (drive.device) (void)drive.device->rollback();
    Status closed = closeDevice(drive);
    release(drive);
    return closed;
}

}  // namespace brindle
