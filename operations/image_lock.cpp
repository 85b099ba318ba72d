#include "image_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "brindle/base/diagnostics.h"
#include "brindle/base/host_path.h"
#include "brindle/storage/device.h"

namespace brindle {

namespace {

constexpr std::chrono::milliseconds kRetryPause{5};

// Regular files, and block devices named as themselves rather than through a link.
Status checkImageKind(const std::string& image, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return Status::success();
    struct stat named;
    if (S_ISBLK(st.st_mode) && lstat(image.c_str(), &named) == 0 && S_ISBLK(named.st_mode)) return Status::success();
    return Status::failure(image + " is not a regular file or a block device").naming(image);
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

bool allDigits(const std::string& s) {
    return !s.empty() && s.size() < 12 && s.find_first_not_of("0123456789") == std::string::npos;
}

// What a private file's name says of its maker: the maker's process number for a file named
// by process, 0 for a copy made under the image's own lock; none for a name that is no
// private file of the image.
struct Maker {
    long pid = 0;  // 0: made under the image's lock
};

std::optional<Maker> privateFileOf(const std::string& name, const std::string& base, int depth = 0) {
    if (depth > 3 || name.size() < 2 || name[0] != '.') return std::nullopt;
    // '.BASE.PID-N-R': a new image or copy built beside its target (the process number first).
    const std::string stem = "." + base + ".";
    if (name.compare(0, stem.size(), stem) == 0) {
        std::string rest = name.substr(stem.size());
        auto dash = rest.find('-'), second = rest.find('-', dash == std::string::npos ? 0 : dash + 1);
        if (dash != std::string::npos && second != std::string::npos && allDigits(rest.substr(0, dash)) &&
            allDigits(rest.substr(dash + 1, second - dash - 1)) && allDigits(rest.substr(second + 1)))
            return Maker{std::strtol(rest.c_str(), nullptr, 10)};
    }
    // '.INNER.brindle-XXXXXX': a container's working copy of INNER (the image, or one of the
    // private files above).
    const std::string copy = ".brindle-";
    if (name.size() > copy.size() + 7 && name.compare(name.size() - 6 - copy.size(), copy.size(), copy) == 0) {
        std::string inner = name.substr(1, name.size() - 1 - 6 - copy.size());
        if (inner == base) return Maker{0};
        return privateFileOf(inner, base, depth + 1);
    }
    return std::nullopt;
}

bool processLives(long pid) { return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

// The file a link points at, where the private files of its replacement are made.
std::string resolvedImage(const std::string& image) {
    struct stat st;
    if (lstat(image.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return image;
    char buffer[PATH_MAX];
    if (realpath(image.c_str(), buffer) != nullptr) return buffer;
    return image;
}

}  // namespace

int removeStalePrivateFiles(const std::string& requested) {
    const std::string image = resolvedImage(requested);
    const std::string folder = folderOf(image), base = baseOf(image);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> stale;
    while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        auto maker = privateFileOf(name, base);
        if (maker && (maker->pid == 0 || !processLives(maker->pid))) stale.push_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : stale) {
        std::string path = folder + "/" + name;
        struct stat st;
        // Only plain files: a folder or link of that name is nobody's copy of the image.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

ImageLock::ImageLock(ImageLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), onFolder_(std::exchange(other.onFolder_, false)) {}

ImageLock& ImageLock::operator=(ImageLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        onFolder_ = std::exchange(other.onFolder_, false);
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
        struct stat locked {};  // the file (or folder) whose lock is asked for
        // O_NONBLOCK: opening a FIFO without a writer must not hang; nothing is read here.
        int fd = ::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno != ENOENT) return Status::failure(systemText(errno));
        if (fd < 0) {
            // No image yet: its folder is locked, and then it must still be missing.
            int folder = ::open(folderOf(image).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) return ImageLock();
            ImageLock lock(folder, true);
            (void)fstat(folder, &locked);
            if (flock(folder, operation) == 0) {
                struct stat st;
                if (::stat(image.c_str(), &st) != 0 && errno == ENOENT) {
                    removeStalePrivateFiles(image);
                    return lock;
                }
                continue;  // made while we waited: lock the new file
            }
        } else {
            ImageLock lock(fd);
            struct stat st;
            if (fstat(fd, &st) != 0) return Status::failure(systemText(errno));
            if (Status s = checkImageKind(image, st); !s) return s;
            locked = st;
            if (flock(fd, operation) == 0) {
                if (stillNamed(image, fd)) {
                    removeStalePrivateFiles(image);
                    return lock;
                }
                continue;  // replaced while we waited: lock the new file
            }
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return Status::failure(systemText(errno));
        if (!wait && std::chrono::steady_clock::now() >= deadline)
            return Status::failure(ErrorKind::InUse, inUseText(image)).because(holderText(locked)).naming(image);
        // Said once, when the short wait every command allows is over.
        if (wait && !said && std::chrono::steady_clock::now() >= deadline) {
            said = true;
            diagnostic("waiting for " + image + ": " + inUseText(image) + "\n");
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace brindle
