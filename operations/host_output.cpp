#include "host_output.h"

#include "brindle/base/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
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

// A name for a private file beside the target, different every time it is asked.
std::string privateName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const std::string pid = std::to_string(getpid());
    return folderOf(target) + "/." + baseOf(target) + "." + pid + "-" + std::to_string(counter++) + "-" +
           std::to_string(std::rand() % 100000);
}

// The file with no name open as fd given the name `path`: 0, or the error number. The
// descriptor names the file where the kernel lets its opener link it so (Linux 6.10 on, or
// with privilege); elsewhere its entry in /proc does.
int linkUnnamed(int fd, const std::string& path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

// Every byte of the file open as `from` appended to the file open as `to`: 0, or the
// error number.
int copyAll(int from, int to) {
    std::uint8_t buffer[16384];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        at += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
    }
}

}  // namespace

Result<Replacement> Replacement::begin(const std::string& requested) {
    const std::string target = resolved(requested);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = privateName(target);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return Replacement(target, candidate, fd);
        if (errno != EEXIST) return Status::failure(systemText(errno));
    }
    return Status::failure(systemText(EEXIST));
}

Result<Replacement> Replacement::beginAbsent(const std::string& target) {
    // Read and write: should the file have to be copied to a private one after all, it is
    // read back through this descriptor.
    int fd = ::open(folderOf(target).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0) return Replacement(target, std::string(), fd, true);
    // No such files here (or the folder refuses them): the private file says why, if
    // it fails too.
    return begin(target);
}

Status Replacement::nameUnnamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = privateName(target_);
        int error = linkUnnamed(fd_, candidate);
        if (error == 0) {
            temporary_ = std::move(candidate);
            unnamed_ = false;
            return Status::success();
        }
        if (error != EEXIST) break;
    }
    // The system links no file with no name here: its bytes go to a private file.
    auto named = begin(target_);
    if (!named) return named.status();
    if (int error = copyAll(fd_, named->fd_); error != 0) return Status::failure(systemText(error));
    ::close(std::exchange(fd_, std::exchange(named->fd_, -1)));
    temporary_ = std::exchange(named->temporary_, std::string());
    unnamed_ = false;
    return Status::success();
}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      unnamed_(std::exchange(other.unnamed_, false)) {}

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
    if (unnamed_)
        if (Status s = nameUnnamed(); !s) return s;
    if (Status s = syncTemporary(true); !s) return s;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Status::failure(systemText(errno));
    temporary_.clear();
    return syncFolder(folderOf(target_));
}

Status Replacement::commitUnflushed() {
    if (unnamed_) {
        int error = linkUnnamed(fd_, target_);
        if (error == 0) {
            unnamed_ = false;
            if (int closed = closeFd(); closed != 0) {
                // The content may not be whole: it does not stay under the target's name.
                ::unlink(target_.c_str());
                return Status::failure(systemText(closed));
            }
            return Status::success();
        }
        // A file of the name came meanwhile (replaced, as it would be had it been there
        // before), or no link is possible here: on as a private file.
        if (Status s = nameUnnamed(); !s) return s;
    }
    if (int error = closeFd(); error != 0) return Status::failure(systemText(error));
    struct stat old;
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::chmod(temporary_.c_str(), old.st_mode & 07777);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Status::failure(systemText(errno));
    temporary_.clear();
    return Status::success();
}

Status Replacement::commitNew() {
    if (unnamed_)
        if (Status s = nameUnnamed(); !s) return s;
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
