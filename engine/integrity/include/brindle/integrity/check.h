// Layer integrity. Contract: these look at a whole mounted drive: the checker and the
// scoring of detection and search read and never write; repair and undelete change only
// what they name, through the fs layer's own calls, and each change is a finding made
// right. Uses every layer below.
//
// The image checker: every inconsistency of a mounted drive as a list of plain findings.
// An empty list means the directory, the allocation map and the stamps agree with each
// other. Tests and fuzzers run it after every change; it reads the image only for a
// DateStamper file that mounting refused, and never writes.
#pragma once

#include <string>
#include <vector>

#include "brindle/fs/mount.h"

namespace brindle {

enum class FindingKind {
    UnknownEntry,      // a status byte that is neither free nor a kind this drive knows
    MisplacedStamp,    // a CP/M 3 time-stamp entry outside the fourth place of its group
    ExtraLabel,        // a directory label after the first (only the first counts)
    BadRecordCount,    // a record count above 128
    BadLastRecord,     // a last-record byte count above 128
    BlockInDirectory,  // a block pointer into the directory blocks
    BlockBeyondEnd,    // a block pointer at or beyond the end of the data area
    SharedBlock,       // a block claimed twice, by two files or twice by one
    BlockMarkedFree,   // a block in use that the allocation map would hand out again
    DuplicateExtent,   // two entries of one file for the same extent
    MissingExtent,     // a file without an entry for an extent before its last one
    BadStampChecksum,  // a DateStamper record whose checksum does not match
    StampFileBlocks,   // a DateStamper file that mounting refused: its stamp blocks can not be used
};

// The kind's name where a program reads it (check --json, the catalogue): "shared-block".
const char* findingKindName(FindingKind kind);

struct Finding {
    FindingKind kind;
    std::string text;
    int entry = -1;           // the directory entry the finding is about; -1 for none
    std::int64_t block = -1;  // the block it is about; -1 for none

    bool operator==(const Finding&) const = default;
};

// The name a listing shows for an entry, so that a finding names the file as the user
// sees it; anything unprintable shows as '?' so that a finding is always one plain line.
std::string displayName(const Drive& drive, PhysDirectoryEntry e);

// Every finding, in a fixed order: entries in directory order, then blocks in block
// order, then extents, then the DateStamper file.
std::vector<Finding> checkImage(Drive& drive);

}  // namespace brindle
