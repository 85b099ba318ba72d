#include "copyin.h"

#include <sys/stat.h>

#include <cassert>
#include <memory>
#include <vector>

#include "host_streams.h"
#include "hostfile.h"

namespace brindle {

namespace {

// Up to `length` bytes from the host stream, fewer only at its end; a read error is no end
// of the file but a failure with the system's text.
Result<std::size_t> readChunk(std::FILE* f, std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    // At the end of the file the stream says so: asking again would only read nothing again.
    while (done < length && !std::feof(f)) {
        std::size_t n = std::fread(buffer + done, 1, length - done, f);
        if (n == 0) break;
        done += n;
    }
    if (std::ferror(f)) return Status::failure(systemText(errno != 0 ? errno : EIO));
    return done;
}

}  // namespace

Status unixToCpm(FileNode& root, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter) {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunk);
    FileNode made;
    return copyHostToCpm(root, cpmName, hostPath, filter, buffer.get(), made);
}

Status copyHostToCpm(FileNode& root, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter,
                     std::uint8_t* chunk, FileNode& node) {
    // A folder opens as a stream on Linux and would make an empty file; a FIFO would wait
    // for a writer: only regular files are read.
    HostFile host = openRegularForReading(hostPath);
    int openError = host.openError();
    if (!host) {
        diagnostic("unixToCpm: can not open " + hostPath + ": " + systemText(openError) + "\n");
        return Status::failure(ErrorKind::HostFile, msg::kCannotOpenHost).because(systemText(openError));
    }

    Status result = Status::success();
    // The diagnostics name the file as the user gave it, without the user digits.
    const std::string name = cpmName.substr(2);
    if (Status s = createFile(root, cpmName, node, 0666); !s) {
        diagnostic("unixToCpm: can not create " + cpmName + ": " + s.text() + "\n");
        result = Status::failure(ErrorKind::CpmFile, msg::kCannotCreateCpm).because(s);
    } else {
        OpenFile file;
        // A file just made is a regular file with write permission: it always opens.
        [[maybe_unused]] Status opened = openFile(node, file, OpenMode::Write);
        assert(opened.ok());
        // Written in pieces or at once, a file gets the same entries and blocks; larger pieces
        // write whole blocks in one transfer. Every chunk is written, an empty last one too.
        std::vector<std::uint8_t> converted;
        for (;;) {
            errno = 0;
            auto got = readChunk(host.get(), chunk, kCopyChunk);
            if (!got) {
                diagnostic("unixToCpm: can not read " + hostPath + ": " + got.text() + "\n");
                result = Status::failure(ErrorKind::HostFile, msg::kCannotReadHost).because(got);
                break;
            }
            std::size_t length = *got;
            const std::uint8_t* bytes = chunk;
            std::size_t count = length;
            if (filter) {
                converted.clear();
                filter->apply(chunk, length, converted);
                if (length < kCopyChunk) filter->finish(converted);
                bytes = converted.data();
                count = converted.size();
            }
            auto written = writeFile(file, bytes, std::int64_t(count));
            if (!written) {
                diagnostic("unixToCpm: can not write " + name + ": " + written.text() + "\n");
                result = Status::failure(ErrorKind::CpmFile, msg::kCannotWriteCpm).because(written);
                break;
            }
            if (length < kCopyChunk) break;
        }
    }
    if (int error = host.close(); error != 0) {
        diagnostic("unixToCpm: can not close " + hostPath + ": " + systemText(error) + "\n");
        result = Status::failure(ErrorKind::HostFile, msg::kCannotCloseHost).because(systemText(error));
    }
    return result;
}

}  // namespace brindle
