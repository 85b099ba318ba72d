#include "image_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "device.h"
#include "diagnostics.h"

namespace brindle {

namespace {

constexpr std::chrono::milliseconds kRetryPause{5};

// Regular files, and block devices named as themselves rather than through a link.
Status checkImageKind(const std::string& image, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Status::success();
    struct stat named;
    if (S_ISBLK(st.st_mode) && lstat(image.c_str(), &named) == 0 && S_ISBLK(named.st_mode)) return Status::success();
    return Status::failure(image + " is not a regular file or a block device");
}

// Whether the path still names the file the descriptor holds: a new image renamed over
// the old one while we waited leaves our lock on a file nobody will read again.
bool stillNamed(const std::string& image, int fd) {
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(image.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The process that holds a lock on the file, from the kernel's table of locks; 0 when it
// can not be told (another namespace, a table not there).
long lockHolder(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, type, advisory, access, device;
        long pid = 0;
        if (!(fields >> number >> type)) continue;
        if (type == "->") fields >> type;  // a waiter's line
        if (!(fields >> advisory >> access >> pid >> device)) continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && pid != getpid())
            return pid;
    }
    return 0;
}

// Who holds the image, and the way to wait for it instead of failing.
std::string holderText(const struct stat& st) {
    long pid = lockHolder(st);
    return (pid > 0 ? "process " + std::to_string(pid) + " holds it; " : std::string()) + "--wait waits for it";
}

}  // namespace

ImageLock::ImageLock(ImageLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ImageLock& ImageLock::operator=(ImageLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ImageLock::~ImageLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::string inUseText(const std::string& image) { return image + " is in use by another program"; }

Result<ImageLock> ImageLock::acquire(const std::string& image, LockKind kind, bool wait) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    bool said = false;
    for (;;) {
        // O_NONBLOCK: opening a FIFO without a writer must not hang; nothing is read here.
        int fd = ::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (errno == ENOENT) return ImageLock();
            return Status::failure(systemText(errno));
        }
        ImageLock lock(fd);
        struct stat st;
        if (fstat(fd, &st) != 0) return Status::failure(systemText(errno));
        if (Status s = checkImageKind(image, st); !s) return s;
        if (flock(fd, operation) == 0) {
            if (stillNamed(image, fd)) return lock;
            continue;  // replaced while we waited: lock the new file
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return Status::failure(systemText(errno));
        if (!wait && std::chrono::steady_clock::now() >= deadline)
            return Status::failure(ErrorKind::InUse, inUseText(image)).because(holderText(st));
        // Said once, when the short wait every command allows is over.
        if (wait && !said && std::chrono::steady_clock::now() >= deadline) {
            said = true;
            diagnostic("waiting for " + image + ": " + inUseText(image) + "\n");
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace brindle
