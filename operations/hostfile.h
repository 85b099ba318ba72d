// An owned host file stream: closed by its destructor, or explicitly when the caller
// needs to know whether closing failed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

namespace brindle {

// Bytes moved per call between a host file and a CP/M file.
inline constexpr std::size_t kCopyChunk = 1 << 16;

class HostFile {
public:
    HostFile(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)), error_(errno) {
        // The stream buffers as much as a copy moves per call: one host read or write per piece.
        if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    }
    // A stream already open (or none, with the error number of the failed open).
    HostFile(std::FILE* file, int error) : file_(file), error_(error) {
        if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    }
    HostFile(HostFile&& other) noexcept : file_(other.file_), error_(other.error_) { other.file_ = nullptr; }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile() {
        if (file_) std::fclose(file_);
    }

    explicit operator bool() const { return file_ != nullptr; }
    std::FILE* get() const { return file_; }
    int openError() const { return error_; }
    // 0, or the error number of the failed close.
    int close() {
        std::FILE* f = file_;
        file_ = nullptr;
        if (!f) return 0;
        return std::fclose(f) == 0 ? 0 : errno;
    }

private:
    std::FILE* file_;
    int error_;
};

}  // namespace brindle
