/*
 * Splits host paths at the last slash and syncs files and folders, where syncFolderOf and
 * syncFolder both end in syncPath.
 */
#include "brindle/base/host_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "brindle/base/system_text.h"

namespace brindle {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For /a the slash is at 0 and substr would give an empty string, so the root is named
    // outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status syncPath(const std::string& path, int openFlags) {
    int fd = ::open(path.c_str(), openFlags | O_CLOEXEC);
    if (fd < 0) return Status::failure(systemText(errno));
    int result = ::fsync(fd);
    // Kept before close, which can overwrite errno.
    int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL) return Status::failure(systemText(error));
    return Status::success();
}

Status syncFolder(const std::string& folder) { return syncPath(folder, O_RDONLY | O_DIRECTORY); }

Status syncFolderOf(const std::string& path) { return syncFolder(folderOf(path)); }

}  // namespace brindle
