#include "brindle/fs/ondisk.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "brindle/base/diagnostics.h"
#include "brindle/base/messages.h"
#include "brindle/fs/names.h"

namespace brindle {

unsigned PhysDirectoryEntry::blockPointer(int index, bool wordPointers) const {
    if (wordPointers) return le16(p_ + kBlockPointers + 2 * index);
    return p_[kBlockPointers + index];
}

void PhysDirectoryEntry::setBlockPointer(int index, bool wordPointers, unsigned block) const {
    if (wordPointers) putLe16(p_ + kBlockPointers + 2 * index, block);
    else p_[kBlockPointers + index] = std::uint8_t(block);
}

bool namesStampFile(PhysDirectoryEntry e) {
    static const std::uint8_t name[8] = {'!', '!', '!', 'T', 'I', 'M', 'E', '&'};
    static const std::uint8_t type[3] = {'D', 'A', 'T'};
    return sameName(std::int8_t(e.userStatus()), e.fileName(), e.fileType(), 0, name, type);
}

std::uint8_t dateStamperChecksum(const std::uint8_t* record) {
    unsigned sum = 0;
    for (int i = 0; i < kRecordSize - 1; ++i) sum += record[i];
    return std::uint8_t(sum & 0xFF);
}

namespace {

// The record sits at the start of the boot sector, or at byte 128 behind a PC-style
// boot sector that carries the three marker texts.
const std::uint8_t* locateRecord(const std::vector<std::uint8_t>& sector) {
    if (sector[0] == 0 || sector[0] == 3) return sector.data();
    if ((sector[0] == 0xE9 || sector[0] == 0xEB) && std::memcmp(&sector[43], "CP/M", 4) == 0 &&
        std::memcmp(&sector[51], "DSK", 3) == 0 && std::memcmp(&sector[124], "CP/M", 4) == 0)
        return sector.data() + 128;
    return nullptr;
}

// 128 shifted left by the code; codes that shift past 16384 give no usable value.
int shiftedSize(std::uint8_t code) { return code <= 7 ? 128 << code : -1; }

}  // namespace

Status amsReadSuper(SectorDevice& dev, DiskGeometry& g) {
    // The record is read in the layout of a 180K PCW disk, which every disk that carries it shares for its first
    // sector.
    DeviceLayout first{.secLength = 512, .sectrk = 9, .tracks = 40, .trackOrder = TrackOrder::Linear};
    std::vector<std::uint8_t> sector(512);
    Status s = dev.setLayout(first);
    if (s) s = dev.readSectors(0, 0, 1, sector);
    if (!s) {
        diagnostic("amsReadSuper: Failed to read Amstrad superblock (" + s.text() + ")\n");
        return Status::failure(std::string(msg::kAmstradReadFailed) + " (" + s.text() + ")");
    }
    const std::uint8_t* record = locateRecord(sector);
    if (!record) {
        diagnostic("amsReadSuper: Amstrad superblock not present\n");
        return Status::failure(msg::kAmstradNotPresent);
    }
    g = DiskGeometry();
    g.tracks = record[2];
    if ((record[1] & 3) != 0) g.tracks *= 2;
    g.sectrk = record[3];
    g.secLength = shiftedSize(record[4]);
    g.boottrk = record[5];
    g.blksiz = shiftedSize(record[6]);
    g.maxdir = g.blksiz > 0 ? (g.blksiz / 32) * record[7] : -1;
    g.osFlags = HighUsers | Cpm3Stamps | Cpm3Labels;
    g.dirblks = 0;
    g.skew = 1;
    g.skewtab.reset();
    g.bootsec = -1;
    g.offset = 0;
    g.libdskFormat.clear();
    g.sector137 = false;
    // The record describes a disk whose tracks are stored in the order the file system
    // uses them (sides alternate per cylinder), so the image is read linearly.
    g.trackOrder = TrackOrder::Linear;
    if (g.blksiz > 0) {
        g.size = std::int64_t(g.secLength) * g.sectrk * (g.tracks - g.boottrk) / g.blksiz;
        g.logicalExtents = g.derivedLogicalExtents();
    }
    return Status::success();
}

}  // namespace brindle
