// Time stamps: CP/M 3 stamp entries and DateStamper stamps to and from host time, and
// moving a node's three times into and out of both places.
#pragma once

#include <cstdint>

#include "brindle/base/clock.h"
#include "brindle/fs/mount.h"

namespace brindle {

struct CpmStamp {
    unsigned day = 0;         // day 1 = 1 January 1978
    std::uint8_t hour = 0;    // BCD
    std::uint8_t minute = 0;  // BCD
};

// CP/M stamps are local wall-clock times; the offset used is the one in force now.
HostTime cpmToUnixTime(unsigned day, std::uint8_t bcdHour, std::uint8_t bcdMinute, const Clock& clock);
CpmStamp unixToCpmTime(HostTime t, const Clock& clock);
HostTime dsToUnixTime(const std::uint8_t* stamp, const Clock& clock);
void unixToDsTime(HostTime t, std::uint8_t* stamp, const Clock& clock);

// Seconds of a calendar time read as UTC; out-of-range fields carry over.
HostTime utcSeconds(int year, int month, int day, int hour, int minute, int second);

std::uint8_t readCpm3Stamps(FileNode& node, int index);
void readDateStamperTimes(FileNode& node, int index);
void updateCpm3Stamps(const FileNode& node, int index);
// Whether the directory entry at `index` has a CP/M 3 stamp slot (its group's fourth
// entry holds the stamps).
bool hasStampEntry(const Drive& drive, int index);
// The ten bytes of that slot: first stamp, update stamp, password-mode byte, one unused.
inline std::uint8_t* stampSlot(Drive& drive, int index) {
    return drive.directory.data() + std::size_t(index | 3) * kEntrySize + 1 + 10 * (index & 3);
}
inline constexpr int kSlotPasswordMode = 8;
void updateDateStamperTimes(const FileNode& node, int index);

// Whether entry 0 names a DateStamper file whose stamp records are sound and whose blocks
// no other file claims; the drive then keeps its stamps.
bool checkDateStamper(Drive& drive);
Status syncDateStamper(Drive& drive);

}  // namespace brindle
