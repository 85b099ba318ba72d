/*
 * Swaps a finished new file in for an old one by rename, so a reader of the target finds either
 * the old bytes or the new. A caller resolves links first, fills a private file in the target's
 * folder, then hands both names to the replacing step. That step syncs the copy before the rename
 * and the folder after it.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "brindle/base/host_path.h"
#include "brindle/storage/device.h"

namespace brindle {

namespace {}  // namespace

Result<std::string> writeTargetOf(const std::string& path) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    // realpath needs an existing file, so a link that dangles ends in failure here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return Status::failure(systemText(errno));
    std::string target(resolved);
    std::free(resolved);
    return target;
}

Status checkReplaceable(const std::string& target) {
    struct stat file {};
    if (::stat(target.c_str(), &file) != 0) return Status::success();
    // A count of 1 is the file's own name; 2 or more means other names share it.
    if (S_ISREG(file.st_mode) && file.st_nlink > 1)
        return Status::failure("the image has " + std::to_string(file.st_nlink) +
                               " hard links and a container is written by replacing the file, which would part "
                               "them: copy it to a file of its own first");
    return Status::success();
}

Result<std::string> privateFileBeside(const std::string& path) {
    std::string pattern = folderOf(path) + "/." + baseOf(path) + ".brindle-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return Status::failure(systemText(errno));
    ::close(fd);
    return std::string(name.data());
}

Status replaceKeepingIdentity(const std::string& copy, const std::string& target, DeviceIo& io) {
    // Taking the error by value reads errno before unlink can change it.
    auto fail = [&](int error) {
        ::unlink(copy.c_str());
        return Status::failure(systemText(error));
    };
    if (Status s = checkReplaceable(target); !s) {
        ::unlink(copy.c_str());
        return s;
    }
    int fd = io.open(copy.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    struct stat original {};
    if (::stat(target.c_str(), &original) == 0) {
        // The owner where the host lets us (root, or a group the writer is in); the mode
        // after it, since a change of owner clears set-id bits.
        if (::fchown(fd, original.st_uid, original.st_gid) != 0) (void)::fchown(fd, uid_t(-1), original.st_gid);
        (void)::fchmod(fd, original.st_mode & 07777);
    } else {
        // umask can only be read by setting it; a mask of 022 gives mode 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd, 0666 & ~mask);
    }
    int synced = io.fsync(fd);
    int error = errno;
    io.close(fd);
    if (synced != 0) return fail(error);
    if (::rename(copy.c_str(), target.c_str()) != 0) return fail(errno);
    return io.syncFolderOf(target);
}

}  // namespace brindle
