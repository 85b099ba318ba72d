// Lookup, listing and status: the extent searches every file operation uses, building a
// file's node, listing the root and expanding patterns over the listing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/fs/mount.h"
#include "brindle/fs/names.h"

namespace brindle {

enum class OpenMode { Read, Write };

// An open file or an open listing.
struct OpenFile {
    OpenMode mode = OpenMode::Read;  // a listing is open for reading
    std::int64_t position = 0;
    FileNode* node = nullptr;
    std::vector<bool> firstExtent;  // a listing: which entries are their file's first extent
};

struct DirListEntry {
    int number = 0;
    int position = 0;
    std::string name;
};

struct FileStatus {
    int number = 0;
    int mode = 0;
    std::int64_t size = 0;
    HostTime atime = 0, mtime = 0, ctime = 0;
};

struct DriveStatistics {
    int blockSize = 0;
    std::int64_t blocks = 0;
    std::int64_t freeBlocks = 0;
    std::int64_t usedBlocks = 0;
    std::int64_t availableBlocks = 0;
    int dirEntries = 0;
    int freeDirEntries = 0;
    int maxNameLength = 11;
};

// File attribute flags of a node.
enum Attribute : unsigned {
    AttrF1 = 0x0001,
    AttrF2 = 0x0002,
    AttrF3 = 0x0004,
    AttrF4 = 0x0008,
    AttrReadOnly = 0x0100,
    AttrSystem = 0x0200,
    AttrArchive = 0x0400,
    AttrPasswordDelete = 0x0800,
    AttrPasswordWrite = 0x1000,
    AttrPasswordRead = 0x2000
};

// The first entry from `start` on that belongs to the file and, unless wanted is -1,
// holds that logical extent.
std::optional<int> findExtentEntry(Drive& drive, int user, const std::uint8_t* name, const std::uint8_t* ext, int start,
                                   int wanted);
Result<int> findFreeEntry(Drive& drive);

// The text form the listing gives an entry: two user digits, the name, "." and the type
// when the type is not blank; each field without the blanks and zero bytes that pad it
// (one inside a field is kept: no two entries list alike); lower case unless the drive
// keeps the case stored.
std::string listedName(const Drive& drive, PhysDirectoryEntry e);
// The same written at `out`, which has room for kListedNameRoom bytes; returns its length.
inline constexpr std::size_t kListedNameRoom = 16;
std::size_t writeListedName(char* out, const Drive& drive, PhysDirectoryEntry e);

Status lookupName(const FileNode& dir, std::string_view fullname, FileNode& out);
// The node lookupName gives for the file whose lowest extent is entry `first` and highest
// entry `last`, for a caller that found both in its own index of the directory.
FileNode fileNodeAt(Drive& drive, int first, int last);
Status openDirectory(FileNode& dir, OpenFile& listing);
// The next entry, none when the listing is exhausted; a failure when not a directory.
Result<std::optional<DirListEntry>> readDirectory(OpenFile& listing);
std::vector<std::string> expandPatterns(const std::vector<std::string>& patterns, FileNode& root);

// Every name the directory lists, in directory order, side by side in one buffer: read once,
// then matched against as many sets of patterns as a command needs.
struct ListedNames {
    std::string text;
    std::vector<std::size_t> ends;  // where each name ends in `text`
};
ListedNames listDirectoryNames(FileNode& root);
// The names that match, pattern by pattern, as expandPatterns gives them.
std::vector<std::string> matchListedNames(const ListedNames& listed, const std::vector<std::string>& patterns);

FileStatus fileStatus(const FileNode& node);
DriveStatistics driveStatistics(const FileNode& root);

}  // namespace brindle
