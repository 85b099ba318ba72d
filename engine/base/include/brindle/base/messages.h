// Layer base. Contract: what every layer shares and that needs nothing of them: failures as
// values (result.h), the fixed texts users see (here), the injected clock, the one
// diagnostic sink, byte helpers. Uses the standard library only.
//
// Every fixed text that the engine and the operations report. Users and scripts see
// these words, so they never change casually.
#pragma once

#include <string_view>

namespace brindle::msg {

// Definitions file
inline constexpr std::string_view kNoDiskdefs = "Neither  DISKDEFS  nor diskdefs could be opened.";
// These texts are literals with static storage, so a view of one stays valid for the whole run;
// Status::failure copies it into its own string.
inline constexpr std::string_view kInvalidKeyword = "invalid keyword";
inline constexpr std::string_view kInvalidBlocksize = "invalid blocksize";
inline constexpr std::string_view kInvalidSkewtab = "invalid skewtab";
inline constexpr std::string_view kInvalidOffsetValue = "invalid offset value";
inline constexpr std::string_view kOffsetNotNumber = "offset value is not a number";
// Order counts within a definition: these three come before offset, and an offset given too early
// has its own text rather than the range error below.
inline constexpr std::string_view kOffsetBeforeGeometry = "offset must be specified after sectrk, tracks and secLength";
inline constexpr std::string_view kUnknownUnit = "unknown unit specifier";
inline constexpr std::string_view kOffsetOutOfRange = "effective offset is out of range";
inline constexpr std::string_view kInvalidOsType = "invalid OS type";
inline constexpr std::string_view kInvalidTrackOrder = "invalid track order";
// Range checks of the keywords: "seclen 0 is out of range (1 to 16384, or 137)" and the like.
inline constexpr std::string_view kOutOfRange = "is out of range";
// This and the other texts that begin with a verb read on from a value put before them. A mask has
// its one bits together from the right: 7 is 111 in binary and passes, 5 is 101 and does not.
inline constexpr std::string_view kExmNotMask = "is no extent mask: 0, 1, 3, 7 or 15";
// An entry has 16 bytes for block pointers. With 2048-byte blocks and one-byte pointers it covers
// 32 KB, two extents of 16 KB, so exm can be 1 at most; two-byte pointers halve that and leave 0.
inline constexpr std::string_view kExmTooLarge = "does not fit the block pointers of an entry";
inline constexpr std::string_view kExmAndExtents = "exm and logicalextents disagree";
// The accepted words are spelled out here, so the text must follow any change to the side orders.
inline constexpr std::string_view kInvalidSideOrder = "invalid side order: alternate, outout, outback or cylinder";
inline constexpr std::string_view kSideOrderNeedsHeads = "sideorder outout and outback need heads 2 or more";
// 18 sectors split into 9 for each of two sides; 9 can not be halved.
inline constexpr std::string_view kCylinderNeedsTwoSides = "sideorder cylinder needs heads 2 and an even sectrk";
inline constexpr std::string_view kTracksNotHeads = "is no multiple of heads";
// Blocks count from 0, so the last one of 243 is 242.
inline constexpr std::string_view kDsmBeyondDisk = "is beyond the last block of the disk";
inline constexpr std::string_view kUnknownFormat = "unknown format";
// Here and in the five texts after it, a missing parameter and an unusable value share one text;
// this one also covers two parameters.
inline constexpr std::string_view kBootMissing = "boottrk / bootsec parameter invalid or missing from diskdef";
inline constexpr std::string_view kSecLengthMissing = "secLength parameter invalid or missing from diskdef";
inline constexpr std::string_view kSectrkMissing = "sectrk parameter invalid or missing from diskdef";
inline constexpr std::string_view kTracksMissing = "tracks parameter invalid or missing from diskdef";
inline constexpr std::string_view kBlocksizeMissing = "blocksize parameter invalid or missing from diskdef";
inline constexpr std::string_view kMaxdirMissing = "maxdir parameter invalid or missing from diskdef";

// Geometry that mounting cannot use
inline constexpr std::string_view kGeometryNotPositive =
    "invalid geometry: seclen, sectrk, tracks, blocksize and maxdir must be above 0, boottrk and dirblks 0 or more";
// With seclen 512 a blocksize of 1024 is two sectors and passes; with seclen 2048 it is no
// multiple and fails, though it is a power of two.
inline constexpr std::string_view kGeometryBlockSize =
    "invalid geometry: blocksize must be a power of two from 128 to 16384 and a multiple of seclen";
inline constexpr std::string_view kGeometrySkew = "invalid geometry: skew must be 0 or more";
inline constexpr std::string_view kGeometrySectrk = "invalid geometry: more than 65536 sectors per track";
// Together with kGeometrySkewtabTwice this asks for each sector exactly once. For sectrk 4, the
// table 0 2 1 3 is good, 0 2 4 1 goes out of range, and 0 2 2 1 names 2 twice and leaves 3 out of
// reach.
inline constexpr std::string_view kGeometrySkewtab =
    "invalid geometry: skewtab needs sectrk entries, each within 0..sectrk-1";
inline constexpr std::string_view kGeometrySlots = "invalid geometry: 137-byte slots hold 128-byte sectors only";
inline constexpr std::string_view kGeometrySkewtabTwice = "invalid geometry: skewtab names a sector twice";
inline constexpr std::string_view kGeometryNoData = "invalid geometry: no room for data blocks after the boot area";
inline constexpr std::string_view kGeometryBootTracks = "invalid geometry: more boot tracks than tracks";
// Two-byte block pointers can tell 65536 blocks apart, 0 to 65535.
inline constexpr std::string_view kGeometryTooManyBlocks = "invalid geometry: more than 65536 blocks";
inline constexpr std::string_view kGeometryMaxdir = "invalid geometry: maxdir above 32765";
// An entry takes 32 bytes, so maxdir 64 needs 2048 bytes.
inline constexpr std::string_view kGeometryDirectory = "invalid geometry: the directory does not fit on the disk";
inline constexpr std::string_view kGeometryExtents = "invalid geometry: logicalextents does not fit the block size";

// Device
inline constexpr std::string_view kNoOptions = "POSIX driver accepts no options (build compiled without libdsk)";
inline constexpr std::string_view kShortImage = "image is shorter than its format";  // + ": N bytes, format needs M"
inline constexpr std::string_view kOutsideGeometry = "Attempting to access a sector outside the disk geometry";

// Amstrad record
inline constexpr std::string_view kAmstradNotPresent = "Amstrad superblock not present";
inline constexpr std::string_view kAmstradReadFailed = "Failed to read Amstrad superblock";  // + " (text)"

// Blocks
inline constexpr std::string_view kBeyondEnd = "Attempting to access block beyond end of disk";
inline constexpr std::string_view kBeforeData = "Attempting to access block before beginning of data";
inline constexpr std::string_view kDeviceFull = "device full";
// 2048 extents of 16 KB make 32 MB. This limit holds for CP/M as such, the next one for a format
// with small entries; ErrorKind::TooLarge stands for both.
inline constexpr std::string_view kFileTooLarge = "file too large: CP/M files end at 32 MB";
inline constexpr std::string_view kEntryCapacity =
    "file too large: this format's directory entries hold less than 16384 bytes";

// Mounting
inline constexpr std::string_view kOutOfMemory = "out of memory";

// Names and lookup
inline constexpr std::string_view kIllegalName = "illegal CP/M filename";
// The wordings for a missing file differ and stay apart because scripts may match them; code tells
// failures apart by ErrorKind.
inline constexpr std::string_view kNoSuchFile = "No such file";
inline constexpr std::string_view kNoSuchFileOrDirectory = "No such file or directory";
inline constexpr std::string_view kNotADirectory = "not a directory";
inline constexpr std::string_view kFileNotFound = "file not found";
inline constexpr std::string_view kFileExists = "file already exists";
inline constexpr std::string_view kDirectoryFull = "directory full";

// Files
inline constexpr std::string_view kNotRegular = "not a regular file";
inline constexpr std::string_view kPermissionDenied = "permission denied";

// Copying out
inline constexpr std::string_view kCannotOpenCpm = "can not open CP/M file";
// The constants say host, the words say Windows file: both mean the file outside the image.
inline constexpr std::string_view kCannotCreateHost = "can not create Windows file";
inline constexpr std::string_view kCannotWriteHost = "can not write Windows file";
inline constexpr std::string_view kCannotReadCpm = "can not read CP/M file";
inline constexpr std::string_view kCannotCloseHost = "can not close Windows file";
inline constexpr std::string_view kUnsafeHostName = "CP/M name can not be used as a host file name";
// Writing there would destroy the image while it is still being read.
inline constexpr std::string_view kHostFileIsImage = "can not copy out onto the image itself";

// Copying in
inline constexpr std::string_view kCannotOpenHost = "can not open Windows file";
inline constexpr std::string_view kCannotCreateCpm = "can not create CP/M file";
inline constexpr std::string_view kCannotWriteCpm = "can not write CP/M file";
inline constexpr std::string_view kCannotReadHost = "can not read Windows file";

// New file systems
inline constexpr std::string_view kCannotAllocateBoot = "can not allocate boot track buffer";
inline constexpr std::string_view kCannotOpenBoot = "can not open boot files";
// A general text: what went wrong underneath can go along as the cause, through Status::because.
inline constexpr std::string_view kCannotMakeFs = "can not make new file system";

// Format catalogue
inline constexpr std::string_view kDiskdefsNotFound = "Diskdefs file not found.";
inline constexpr std::string_view kNoFormat = "Can not find format.";

}  // namespace brindle::msg
