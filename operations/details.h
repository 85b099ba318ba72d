// What a long listing and a status bar show: each file with its user area, size, records,
// blocks, attributes and the dates the disk keeps, and the disk's use of its blocks and
// directory entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/base/clock.h"
#include "operations.h"

namespace brindle {

// What a listing tells of a file besides its names.
struct FileFacts {
    int user = 0;
    std::int64_t size = 0;  // bytes, from the record count (and the last record's byte count where kept)
    std::int64_t records = 0;
    std::int64_t blocks = 0;                           // allocation blocks its entries point at
    unsigned attributes = 0;                           // Attribute bits (AttrReadOnly, AttrSystem, ...)
    HostTime created = 0, accessed = 0, modified = 0;  // 0 where the disk keeps none
};

struct FileDetails : FileFacts {
    std::string listedName;  // as the listing gives it: "03pip.com"
    std::string name;        // without the user digits: "pip.com"
};

struct DiskUsage {
    std::string format;
    int blockSize = 0;
    std::int64_t blocks = 0;      // data blocks, the directory's included
    std::int64_t usedBlocks = 0;  // by files (the directory's own blocks not counted)
    std::int64_t freeBlocks = 0;
    std::int64_t directoryBlocks = 0;
    int dirEntries = 0;
    int freeDirEntries = 0;
    int reservedTracks = 0;
    std::int64_t reservedSectors = 0;
    // The dates the disk keeps: CP/M 3 stamps (created or accessed, and updated), a
    // DateStamper file (all three), or none.
    enum class Stamps { None, Cpm3, DateStamper } stamps = Stamps::None;
    bool cpm3CreateStamps = true;  // CP/M 3: the first stamp is the create time, else the access time
};

// A time of a node as a date the disk keeps, or 0: CP/M dates start on 1 January 1978
// (day 1), and a stamp of day 0, as a disk keeps for a file it never stamped, is no date.
HostTime keptDate(HostTime time, const Clock& clock);

// The files matching the pattern (as listImageFiles matches), in directory order; the
// pseudo-entries ".", "..", "[passwd]" and "[label]" are left out.
Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::string& pattern);

// The files matching any of the patterns, each pattern's matches in directory order.
Result<std::vector<FileDetails>> listFileDetails(const ImageOperations& ops, const std::string& image,
                                                 const std::string& format, const std::vector<std::string>& patterns);

// The same on a drive mounted by the caller's session.
std::vector<FileDetails> mountedFileDetails(Drive& drive, FileNode& root, const std::vector<std::string>& patterns);

Result<DiskUsage> diskUsage(const ImageOperations& ops, const std::string& image, const std::string& format);

// A CP/M 3 password entry: the file it protects, by user area and name ("pip.com").
struct PasswordEntryDetails {
    int user = 0;
    std::string name;
};

// What a long listing shows before its files: the disk's use, whether a listed file has a
// password mode, and the password entries whose file's name matches a pattern.
struct ListingHead {
    DiskUsage usage;
    bool passwordModes = false;
    std::vector<PasswordEntryDetails> passwordEntries;
};

// What a long listing counts as it goes: how many files each pattern matched, and how many
// files the pattern `everything` matches that have no extension (none counted when it is
// empty).
struct ListingCounts {
    std::vector<int> matches;
    int withoutExtension = 0;
};

// Takes a long listing as the directory is read: the head, then each file in turn.
class DetailsSink {
public:
    virtual ~DetailsSink() = default;
    virtual void head(const ListingHead& head) = 0;
    // A file by its listed name ("03pip.com"), which holds only while the call lasts.
    virtual void file(std::string_view listedName, const FileFacts& facts) = 0;
};

// A long listing in one session, handed to `sink` file by file so that a directory of
// thousands of files is never held as a list: the files matching the patterns, each
// pattern's in directory order.
Result<ListingCounts> streamDetailed(const ImageOperations& ops, const std::string& image, const std::string& format,
                                     const std::vector<std::string>& patterns, const std::string& everything,
                                     DetailsSink& sink);

// The same gathered: the files, the disk's use and the counts.
struct DetailedListing {
    std::vector<FileDetails> files;
    DiskUsage usage;
    int withoutExtension = 0;
    std::vector<PasswordEntryDetails> passwordEntries;  // those whose file's name matches a pattern
    bool passwordModes = false;                         // a listed file has a password mode
    std::vector<int> matches;                           // per pattern, the files it matched
};
Result<DetailedListing> listDetailed(const ImageOperations& ops, const std::string& image, const std::string& format,
                                     const std::vector<std::string>& patterns, const std::string& everything);

}  // namespace brindle
