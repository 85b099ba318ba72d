#include "host_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindle {

namespace {

// The descriptor as a stream, back in blocking mode; none (with errno) on failure.
HostFile streamOf(int fd, const char* mode) {
    if (fd < 0) return HostFile(nullptr, errno);
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int error = errno;
        ::close(fd);
        return HostFile(nullptr, error);
    }
    std::FILE* f = fdopen(fd, mode);
    if (!f) {
        int error = errno;
        ::close(fd);
        return HostFile(nullptr, error);
    }
    return HostFile(f, 0);
}

}  // namespace

HostFile openRegularForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return HostFile(nullptr, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return HostFile(nullptr, error);
    }
    // O_NONBLOCK changes nothing for a regular file: the stream takes the descriptor as it is.
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        int error = errno;
        ::close(fd);
        return HostFile(nullptr, error);
    }
    return HostFile(f, 0);
}

HostFile openSpecialForWriting(const std::string& path) {
    return streamOf(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "wb");
}

}  // namespace brindle
