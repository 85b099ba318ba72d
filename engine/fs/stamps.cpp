/*
 * Converts between host time and two stamp formats, and moves a node's times in and out of the
 * drive's memory. CP/M 3 stamps lie in the directory buffer, DateStamper stamps in stampBuffer;
 * the update functions change those buffers and set directoryChanged or stampsChanged.
 * checkDateStamper fills stampBuffer from the disk, and syncDateStamper renews the checksums and
 * writes it back, so DateStamper updates reach the disk only through that last step.
 */
#include "stamps.h"

#include "base/bytes.h"
#include "blocks.h"
#include "brindle/fs/ondisk.h"

namespace brindle {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInYear(int y) { return leapYear(y) ? 366 : 365; }

// The month must be 1 to 12, as it indexes the table directly.
int daysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before. For 1978-01-01, y is 1977, era 4, yoe 377, doy 306 and doe
    // 138002, giving 584388 + 138002 - 719468 = 2922 days.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 to round down.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Local time minus UTC, in seconds: 3600 where local clocks are one hour ahead.
HostTime localOffsetNow(const Clock& clock) {
    HostTime now = clock.now();
    LocalFields f = clock.toLocal(now);
    return utcSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second) - now;
}

}  // namespace

bool hasStampEntry(const Drive& drive, int index) {
    // Entries come in groups of four: entry 5 has its stamps in entry 7.
    int stampIndex = index | 3;
    // An entry in the stamp position of its group has no slot of its own.
    if (stampIndex == index) return false;
    // The bound must be tested before the directory byte below is read, since the last group may
    // be incomplete.
    if (!drive.hasCpm3Stamps() || stampIndex >= drive.geometry.maxdir) return false;
    return drive.directory[std::size_t(stampIndex) * kEntrySize] == kStampEntry;
}

HostTime utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    return daysFromCivil(year, month, day) * 86400 + std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 + second;
}

HostTime cpmToUnixTime(unsigned day, std::uint8_t bcdHour, std::uint8_t bcdMinute, const Clock& clock) {
    HostTime offset = localOffsetNow(clock);
    int hour = fromBcd(bcdHour);
    int minute = fromBcd(bcdMinute);
    int year = 1978;
    // Day 400 loses 365 for 1978, leaving 35 in 1979, then 31 for January, leaving 4 February. The
    // year loop leaves at most one year's days, so the month can't pass 12.
    while (day > unsigned(daysInYear(year))) {
        day -= unsigned(daysInYear(year));
        ++year;
    }
    int month = 1;
    while (day > unsigned(daysInMonth(year, month))) {
        day -= unsigned(daysInMonth(year, month));
        ++month;
    }
    // The day is made signed before 1 is subtracted, so day 0 gives 31 December 1977 instead of
    // wrapping.
    return utcSeconds(year, month, 1, hour, minute, 0) + (std::int64_t(day) - 1) * 86400 - offset;
}

CpmStamp unixToCpmTime(HostTime t, const Clock& clock) {
    LocalFields f = clock.toLocal(t);
    CpmStamp s;
    s.hour = toBcd(f.hour);
    s.minute = toBcd(f.minute);
    unsigned days = 0;
    for (int y = 1978; y < f.year; ++y) days += unsigned(daysInYear(y));
    // dayOfYear counts from 0 and stamps from 1: 1 January 1979 is 365 + 0 + 1 = 366.
    s.day = days + unsigned(f.dayOfYear) + 1;
    return s;
}

HostTime dsToUnixTime(const std::uint8_t* stamp, const Clock& clock) {
    // Five zero bytes mean no stamp and become time 0; unixToDsTime does the reverse.
    if (stamp[0] == 0 && stamp[1] == 0 && stamp[2] == 0 && stamp[3] == 0 && stamp[4] == 0) return 0;
    LocalFields f;
    f.minute = fromBcd(stamp[4]);
    f.hour = fromBcd(stamp[3]);
    f.day = fromBcd(stamp[2]);
    f.month = fromBcd(stamp[1]);
    int year = fromBcd(stamp[0]);
    // Two-digit years run from 1970 to 2069: 70 is 1970 and 69 is 2069.
    f.year = year < 70 ? 2000 + year : 1900 + year;
    f.second = 0;
    return clock.fromLocal(f);
}

void unixToDsTime(HostTime t, std::uint8_t* stamp, const Clock& clock) {
    if (t == 0) {
        for (int i = 0; i < 5; ++i) stamp[i] = 0;
        return;
    }
    LocalFields f = clock.toLocal(t);
    stamp[4] = toBcd(f.minute);
    stamp[3] = toBcd(f.hour);
    stamp[2] = toBcd(f.day);
    stamp[1] = toBcd(f.month);
    // Adding 100 before the second remainder keeps the value in 0 to 99 even for a negative year.
    stamp[0] = toBcd(((f.year % 100) + 100) % 100);
}

// Returns the slot's password-mode byte, or 0 without a slot. The node's times are overwritten
// either way, so calling this after readDateStamperTimes would discard the times read there.
std::uint8_t readCpm3Stamps(FileNode& node, int index) {
    Drive& drive = *node.drive;
    if (!hasStampEntry(drive, index)) {
        node.atime = node.mtime = node.ctime = 0;
        return 0;
    }
    const std::uint8_t* slot = stampSlot(drive, index);
    HostTime first = cpmToUnixTime(le16(slot), slot[2], slot[3], *drive.clock);
    HostTime update = cpmToUnixTime(le16(slot + 4), slot[6], slot[7], *drive.clock);
    // The slot has one place for either creation or access time, and createStamps says which; the
    // other is set to 0. updateCpm3Stamps must make the same choice.
    if (drive.createStamps) {
        node.ctime = first;
        node.atime = 0;
    } else {
        node.atime = first;
        node.ctime = 0;
    }
    node.mtime = update;
    return slot[kSlotPasswordMode];
}

void readDateStamperTimes(FileNode& node, int index) {
    Drive& drive = *node.drive;
    if (!drive.hasDateStamper()) return;
    const std::uint8_t* slot = drive.stampBuffer.data() + std::size_t(index) * kStampSlotSize;
    node.mtime = dsToUnixTime(slot + kStampModify, *drive.clock);
    node.ctime = dsToUnixTime(slot + kStampCreate, *drive.clock);
    node.atime = dsToUnixTime(slot + kStampAccess, *drive.clock);
}

void updateCpm3Stamps(const FileNode& node, int index) {
    if ((node.mode & s_iftype) != s_ifreg) return;
    Drive& drive = *node.drive;
    CpmStamp first = unixToCpmTime(drive.createStamps ? node.ctime : node.atime, *drive.clock);
    CpmStamp update = unixToCpmTime(node.mtime, *drive.clock);
    if (!hasStampEntry(drive, index)) return;
    drive.directoryChanged = true;
    std::uint8_t* slot = stampSlot(drive, index);
    // Only bytes 0 to 7 are written, so the password mode in byte 8 survives.
    putLe16(slot, first.day);
    slot[2] = first.hour;
    slot[3] = first.minute;
    putLe16(slot + 4, update.day);
    slot[6] = update.hour;
    slot[7] = update.minute;
}

void updateDateStamperTimes(const FileNode& node, int index) {
    if ((node.mode & s_iftype) != s_ifreg) return;
    Drive& drive = *node.drive;
    if (!drive.hasDateStamper()) return;
    std::uint8_t* slot = drive.stampBuffer.data() + std::size_t(index) * kStampSlotSize;
    unixToDsTime(node.mtime, slot + kStampModify, *drive.clock);
    unixToDsTime(node.ctime, slot + kStampCreate, *drive.clock);
    unixToDsTime(node.atime, slot + kStampAccess, *drive.clock);
    // The record's checksum is now out of date; syncDateStamper recomputes it before writing.
    drive.stampsChanged = true;
}

namespace {

// Whether a file other than the stamp file itself (entry 0) points into the stamp blocks.
bool stampBlocksClaimed(Drive& drive, int first, int count) {
    bool word = drive.wordPointers();
    for (int i = 1; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus())) continue;
        for (int p = 0; p < pointersPerEntry(word); ++p) {
            unsigned b = e.blockPointer(p, word);
            // The range is half open: with first 2 and count 4, blocks 2 to 5 match.
            if (b >= unsigned(first) && b < unsigned(first + count)) return true;
        }
    }
    return false;
}

}  // namespace

bool checkDateStamper(Drive& drive) {
    if (!namesStampFile(drive.entry(0))) return false;
    int dirBlocks = drive.directoryBlocks();
    int blocks = drive.stampBlocks();
    std::vector<std::uint8_t> buffer(std::size_t(blocks) * std::size_t(drive.geometry.blksiz));
    if (!readDataBlocks(drive, dirBlocks, blocks, buffer)) return false;
    for (std::int64_t r = 0; r < drive.stampRecords(); ++r) {
        const std::uint8_t* record = buffer.data() + r * kRecordSize;
        if (dateStamperChecksum(record) != record[kRecordSize - 1]) return false;
    }
    // Stamps are written back over these blocks: a file of its own there would be overwritten.
    if (stampBlocksClaimed(drive, dirBlocks, blocks)) return false;
    // The drive takes the buffer only after every check has passed; a refusal leaves stampBuffer
    // as it was.
    drive.stampBuffer = std::move(buffer);
    return true;
}

Status syncDateStamper(Drive& drive) {
    if (!drive.stampsChanged) return Status::success();
    for (std::int64_t r = 0; r < drive.stampRecords(); ++r) {
        std::uint8_t* record = drive.stampBuffer.data() + r * kRecordSize;
        record[kRecordSize - 1] = dateStamperChecksum(record);
    }
    if (Status s = writeDataBlocks(drive, drive.directoryBlocks(), drive.stampBlocks(), drive.stampBuffer); !s)
        return s;
    // Cleared only after a successful write, so after a failure the next call tries again.
    drive.stampsChanged = false;
    return Status::success();
}

}  // namespace brindle
