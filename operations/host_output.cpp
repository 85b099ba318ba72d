#include "host_output.h"

#include "brindle/base/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "brindle/base/host_path.h"
#include "brindle/storage/device.h"

namespace brindle {

namespace {

// The file a link points at (links of links too); the path itself when it is no link.
std::string resolved(const std::string& target) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char buffer[PATH_MAX];
    if (realpath(target.c_str(), buffer) != nullptr) return buffer;
    return target;  // a dangling link: replaced as the link itself
}

}  // namespace

Result<Replacement> Replacement::begin(const std::string& requested) {
    static std::atomic<unsigned> counter{0};
    static const std::string pid = std::to_string(getpid());
    const std::string target = resolved(requested);
    const std::string stem = folderOf(target) + "/." + baseOf(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate =
            stem + pid + "-" + std::to_string(counter++) + "-" + std::to_string(std::rand() % 100000);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return Replacement(target, candidate, fd);
        if (errno != EEXIST) return Status::failure(systemText(errno));
    }
    return Status::failure(systemText(EEXIST));
}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::exchange(other.fd_, -1)) {}

Replacement::~Replacement() {
    (void)closeFd();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

int Replacement::closeFd() {
    if (fd_ < 0) return 0;
    int closed = ::close(std::exchange(fd_, -1));
    return closed == 0 ? 0 : errno;
}

Status Replacement::syncTemporary(bool keepMode) {
    if (int error = closeFd(); error != 0) return Status::failure(systemText(error));
    int fd = ::open(temporary_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Status::failure(systemText(errno));
    struct stat old;
    if (keepMode && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
    int synced = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (synced != 0) return Status::failure(systemText(error));
    return Status::success();
}

Status Replacement::commit() {
    if (Status s = syncTemporary(true); !s) return s;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Status::failure(systemText(errno));
    temporary_.clear();
    return syncFolder(folderOf(target_));
}

Status Replacement::commitUnflushed() {
    if (int error = closeFd(); error != 0) return Status::failure(systemText(error));
    struct stat old;
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::chmod(temporary_.c_str(), old.st_mode & 07777);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Status::failure(systemText(errno));
    temporary_.clear();
    return Status::success();
}

Status Replacement::commitNew() {
    if (Status s = syncTemporary(false); !s) return s;
    // link fails on an existing target, where rename would replace it.
    if (::link(temporary_.c_str(), target_.c_str()) != 0) return Status::systemFailure(errno, systemText(errno));
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return syncFolder(folderOf(target_));
}

Status Replacement::commitNewUnflushed() {
    if (int error = closeFd(); error != 0) return Status::failure(systemText(error));
    if (::link(temporary_.c_str(), target_.c_str()) != 0) return Status::systemFailure(errno, systemText(errno));
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return Status::success();
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status refuseImageAsTarget(const std::string& image, const std::string& hostPath) {
    if (sameFile(image, hostPath)) return Status::failure(msg::kHostFileIsImage);
    return Status::success();
}

bool isSpecialFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace brindle
