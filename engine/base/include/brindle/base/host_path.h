// Paths and folders of the host, for every writer of host files: the folder part of a path,
// its last component, and the sync of a folder that makes a name made or removed in it
// stay so.
#pragma once

#include <string>

#include "brindle/base/result.h"

namespace brindle {

// The part before the last slash; "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);
// The part after the last slash.
std::string baseOf(const std::string& path);
// fsync of the file or folder at `path`, opened with `openFlags` (O_RDONLY, O_DIRECTORY,
// ...). A file system that can not sync it (EINVAL: a folder on some, a special file) has
// nothing of ours to lose, and that is no failure.
Status syncPath(const std::string& path, int openFlags);
// fsync of a folder. Some file systems cannot sync one (EINVAL): what they hold is then as
// safe as it gets, and that is no failure.
Status syncFolder(const std::string& folder);
// syncFolder of the folder that holds `path`.
Status syncFolderOf(const std::string& path);

}  // namespace brindle
