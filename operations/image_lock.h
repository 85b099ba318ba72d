// The lock that keeps two programs from changing one image at once: an exclusive flock for
// a session that writes, a shared one for a session that reads, held for the whole cycle
// (open, mount, act, write back, close). Every operation on an image takes it, so the
// command line and the desktop program exclude each other.
#pragma once

#include <chrono>
#include <string>

#include "result.h"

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

    // The lock on the file `image` names. A missing file is no failure: there is nothing
    // to lock (the open that follows gives its own text). A file that is not a regular
    // file or a block device named directly is refused, and nothing is opened that could
    // block (FIFOs, terminals). With `wait` the call waits as long as it takes; without,
    // it gives up after kLockPatience with "IMAGE is in use by another program".
    static Result<ImageLock> acquire(const std::string& image, LockKind kind, bool wait);

    bool held() const { return fd_ >= 0; }

private:
    explicit ImageLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The text of a refused lock.
std::string inUseText(const std::string& image);

}  // namespace brindle
