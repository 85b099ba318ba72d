// A container is never written in place: the new file is made beside its target under a
// private name and renamed over it. These keep what the file is to its owner through that:
// a symbolic link is written through to the file it names, the owner, group and mode carry
// over to the new file, and a file with other hard links is refused (a rename would part
// the names, leaving the others on the old bytes).
#pragma once

#include <string>

#include "brindle/base/result.h"

namespace brindle {

// The file a write to `path` changes: the end of its chain of symbolic links, or `path`
// itself where it names no file yet.
Result<std::string> writeTargetOf(const std::string& path);

// Refuses a file that other hard links share; a missing file is fine.
Status checkReplaceable(const std::string& target);

// A new, empty file beside `path` under a private name, readable by its owner only.
Result<std::string> privateFileBeside(const std::string& path);

// Gives `copy` the owner, group and mode of `target` (as far as the host allows), syncs it
// (through `io`) and renames it over `target`, then syncs the folder (through `io`). On a failure `copy` is removed and
// `target` is as it was.
class DeviceIo;
Status replaceKeepingIdentity(const std::string& copy, const std::string& target, DeviceIo& io);

}  // namespace brindle
