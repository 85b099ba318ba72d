/*
 * Decides from the file's mode and an access check whether an image counts as read-only, and words
 * the refusal.
 */
#include "read_only_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindle {

Status refuseReadOnlyImage(const std::string& image) {
    struct stat st;
    if (stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Status::success();
    // Tested apart from access(), which grants root writing even when no mode bit does.
    const bool noWriteBit = (st.st_mode & 0222) == 0;
    const bool refused = access(image.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
    if (!noWriteBit && !refused) return Status::success();
    Status readOnly = Status::failure(image + " is read-only").naming(image);
    if (st.st_uid == geteuid() && (st.st_mode & S_IWUSR) == 0)
        return std::move(readOnly).because("make it writable with chmod u+w " + image);
    return readOnly;
}

}  // namespace brindle
