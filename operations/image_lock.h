// The lock that keeps two programs from changing one image at once: an exclusive flock for
// a session that writes, a shared one for a session that reads, held for the whole cycle
// (open, mount, act, write back, close). Every operation on an image takes it, so the
// command line and the desktop program exclude each other. An image that does not exist
// yet is locked through its folder: whoever makes it holds the folder's lock until the new
// file has its name, and whoever comes next finds the file and locks it.
#pragma once

#include <chrono>
#include <string>

#include "brindle/base/result.h"

namespace brindle {

// How long a command tries for the lock before it says the image is in use.
inline constexpr std::chrono::milliseconds kLockPatience{1500};

enum class LockKind { Shared, Exclusive };

class ImageLock {
public:
    ImageLock() = default;
    ImageLock(ImageLock&& other) noexcept;
    ImageLock& operator=(ImageLock&& other) noexcept;
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;
    ~ImageLock();

    // The lock on the file `image` names, or, while there is no such file, on its folder
    // (a folder that cannot be opened leaves nothing to lock: the open that follows gives its
    // own text). A file that is not a regular file or a block device named directly is
    // refused, and nothing is opened that could block (FIFOs, terminals). With `wait` the
    // call waits as long as it takes; without, it gives up after kLockPatience with
    // "IMAGE is in use by another program". Once held, the private files a killed command
    // left beside the image are removed.
    static Result<ImageLock> acquire(const std::string& image, LockKind kind, bool wait);

    bool held() const { return fd_ >= 0; }
    // Whether the lock is the folder's, held while the image does not exist.
    bool onFolder() const { return onFolder_; }

private:
    explicit ImageLock(int fd, bool onFolder = false) : fd_(fd), onFolder_(onFolder) {}
    int fd_ = -1;
    bool onFolder_ = false;
};

// The text of a refused lock.
std::string inUseText(const std::string& image);

// Removes the private files beside an image that no living program is making: the copies
// and new images of a command that was killed ('.IMAGE.PID-N-R', '.IMAGE.brindle-XXXXXX').
// Called with the image's lock held, under which nobody else makes them. The number removed.
int removeStalePrivateFiles(const std::string& image);

}  // namespace brindle
