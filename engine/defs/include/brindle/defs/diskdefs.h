// Layer defs. Contract: a definition's text becomes a geometry or a failure with its own
// text; every number is range-checked; parsing is pure, and finding the files to read is
// the caller's. Uses base only.
//
// Disk definitions: the text file "diskdefs" that names the geometry of each kind of disk.
// Parsing is pure (text in, definition or failure out); finding the file is separate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/base/result.h"

namespace brindle {

// Bits of osFlags: the directory conventions of a drive.
enum OsFlag : unsigned {
    HighUsers = 1,      // user numbers 16..31 are files
    Cpm3Stamps = 2,     // every fourth entry may be a time-stamp entry
    Cpm3Labels = 4,     // the directory may hold a label and password entries
    IsxLastRecord = 16  // byte 13 of the last entry counts the unused bytes of the last record
};

// How logical tracks are stored in the image file.
enum class TrackOrder {
    Interleave80,  // logical 0..79 on the even image tracks, 80.. on the odd ones
    Linear         // image track = logical track
};

// How the logical tracks of a disk with `heads` sides lie on its cylinders and sides; the
// image file keeps each cylinder's sides in turn (c0h0, c0h1, c1h0, ...).
enum class SideOrder {
    Alternate,  // logical track k is image track k: c0h0, c0h1, c1h0, ...
    OutOut,     // all of side 0 from cylinder 0 outwards, then side 1 likewise
    OutBack,    // side 0 outwards, then side 1 back from the last cylinder to cylinder 0
    Cylinder    // logical track k is all of cylinder k: side 0's sectors, then side 1's
};

// The geometry that one definition gives. -1 means "not given".
struct DiskGeometry {
    int secLength = -1;
    int tracks = -1;
    int sectrk = -1;
    int blksiz = -1;
    int maxdir = -1;
    int dirblks = 0;
    int skew = 1;
    std::optional<std::vector<int>> skewtab;
    int bootsec = -1;
    int boottrk = -1;
    std::int64_t offset = 0;
    unsigned osFlags = 1;
    int logicalExtents = 0;
    std::string libdskFormat;
    int secbase = 1;         // the sector ID of the first sector of a track, for new containers
    std::int64_t size = 0;   // allocation blocks after the boot area (derived)
    bool sector137 = false;  // each 128-byte sector sits in a 137-byte slot
    TrackOrder trackOrder = TrackOrder::Interleave80;
    int exm = -1;    // the extent mask a BIOS uses instead of the derived one; -1: derived
    int dsm = -1;    // the last block a BIOS uses where it stops short of the disk's end; -1: derived
    int heads = -1;  // sides of the medium; -1: not given
    SideOrder sideOrder = SideOrder::Alternate;

    // Sectors before block 0.
    std::int64_t bootSectors() const;
    // The 16K logical extents one entry holds when the definition does not say: all its
    // block pointers' worth, at least one. EXM is this less one.
    int derivedLogicalExtents() const {
        int extents = int((size <= 256 ? 16 : 8) * std::int64_t(blksiz) / 16384);
        return extents == 0 ? 1 : extents;
    }

    // The directory conventions of the definition's `os`.
    bool hasHighUsers() const { return (osFlags & HighUsers) != 0; }
    bool hasCpm3Stamps() const { return (osFlags & Cpm3Stamps) != 0; }
    bool hasCpm3Labels() const { return (osFlags & Cpm3Labels) != 0; }
    bool hasIsxLastRecord() const { return (osFlags & IsxLastRecord) != 0; }

    bool operator==(const DiskGeometry&) const = default;
};

// The definition named `format` from the text of a diskdefs file.
Result<DiskGeometry> parseDiskDefinition(std::string_view text, std::string_view format);

// The names of the definitions in a diskdefs text, in file order (duplicates kept).
std::vector<std::string> parseFormatNames(std::string_view text);

struct DiskdefsText {
    std::string path;
    std::string text;
};

// What a piece of a diskdefs text (a "diskdef" line and the lines up to the next one)
// tells at the cost of reading its lines once, without parsing every keyword: the names
// it defines, as parseFormatNames gives them, and, for a piece of one name, the keywords
// that place the disk in its image (seclen, sectrk, tracks, offset) as
// parseDiskDefinition(piece, name) would take them. Weighing an image against a library
// parses only the definitions whose placement leaves room for the image's size.
struct DefinitionOutline {
    enum class Kind {
        Several,   // the piece names no definition or more than one: parse it
        Unusable,  // parseDiskDefinition(piece, name) fails
        Placed,    // `placement` holds secLength, sector137, sectrk, tracks and offset
    };
    std::vector<std::string> names;
    Kind kind = Kind::Several;
    DiskGeometry placement;
};
DefinitionOutline outlineDefinition(std::string_view piece);

// The pieces of a text, each from a line whose first word is "diskdef" followed by a blank
// to the next such line (the text before the first is in none), with their outlines:
// outlineDefinition of each piece, in one reading of the text.
struct OutlinedPiece {
    std::string_view piece;
    DefinitionOutline outline;
};
std::vector<OutlinedPiece> outlineDefinitions(std::string_view text);

// Whether the text at `index` is the same as an earlier one's: it then defines nothing the
// earlier one did not, and a lookup passes over it.
bool repeatsEarlierText(const std::vector<DiskdefsText>& texts, std::size_t index);

// A definitions file is read only when it is a regular file of at most this size: a name
// planted beside an image could be a FIFO that never ends or a link to /dev/zero.
inline constexpr std::int64_t kMaxDiskdefsBytes = 4 << 20;

// The text of a definitions file; none when nothing of that name exists (or it is a
// folder) and it is not required; a failure when it is no regular file, too large or
// unreadable, or when it is required and can not be opened.
Result<std::optional<std::string>> readDiskdefsFile(const std::string& path, bool required = false);

// The texts of the paths that exist, in order (empty paths are skipped).
Result<std::vector<DiskdefsText>> readDiskdefsFiles(const std::vector<std::string>& paths);

// The contents of the first of the paths that can be read safely, or none.
std::optional<std::string> readFirstDiskdefs(const std::vector<std::string>& paths);

struct FoundDefinition {
    DiskGeometry geometry;
    std::string path;       // the file whose definition is used: the first that has the name
    std::string otherPath;  // a later file giving the name another geometry; empty: none
};

// The named definition from the first text that defines it; later texts are looked at
// only to say when one of them defines the name differently.
Result<FoundDefinition> findDiskDefinition(const std::vector<DiskdefsText>& texts, std::string_view format);

// The named definition from the first of the diskdefs files that defines it.
Result<DiskGeometry> readDiskDefinition(const std::vector<std::string>& paths, std::string_view format);

}  // namespace brindle
