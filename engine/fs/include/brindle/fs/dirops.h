// Whole-file changes of the in-memory directory: create, remove, rename, attributes and
// times. They reach the image when the drive is unmounted with write-back.
#pragma once

#include <string_view>
#include <vector>

#include "brindle/fs/lookup.h"

namespace brindle {

struct FileTimes {
    HostTime accessTime = 0;
    HostTime modificationTime = 0;
};

Status createFile(FileNode& root, std::string_view fullname, FileNode& out, int permissions);
Status removeFile(FileNode& root, std::string_view fullname);
// The entries freed as removeFile frees a file's, the allocation map rebuilt once: a
// removal of many files whose entries the caller found in one pass.
void freeEntries(FileNode& root, const std::vector<int>& entries);
Status renameFile(FileNode& root, std::string_view oldName, std::string_view newName);
unsigned getAttributes(const FileNode& node);
void setAttributes(FileNode& node, unsigned attributes);
void changeMode(FileNode& node, int mode);
void setTimes(FileNode& node, const FileTimes& times);
// The directory of a new CP/M 3 disk made ready for time stamps, as CP/M 3's INITDIR makes
// it: every fourth entry a stamp entry (status 0x21), and a directory label in the first
// one with create and update stamping on. Fails, changing nothing, where the format keeps
// no CP/M 3 stamps or an entry it needs is in use.
Status makeCpm3StampEntries(Drive& drive);
// Whether the disk keeps times for the file: a CP/M 3 stamp slot, or a DateStamper file.
bool keepsTimes(const FileNode& node);
// For a session whose directory is never written back: where the format keeps no byte
// count of a file's last record, the entries say their last records are whole, so that
// reading the file gives every byte of its records.
void countLastRecordsWhole(Drive& drive, const std::vector<int>& entries);

}  // namespace brindle
