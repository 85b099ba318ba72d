#include "copyin.h"

#include <sys/stat.h>

#include <cassert>
#include <vector>

#include "hostfile.h"

namespace brindle {

namespace {

// Up to `length` bytes from the host stream; a read error counts as the end of the file.
std::size_t readChunk(std::FILE* f, std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        std::size_t n = std::fread(buffer + done, 1, length - done, f);
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

Status unixToCpm(FileNode& root, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter) {
    HostFile host(hostPath, "rb");
    int openError = host.openError();
    // A folder opens as a stream on Linux; copying it in would make an empty file.
    struct stat st;
    if (host && fstat(fileno(host.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        host.close();
        openError = EISDIR;
    }
    if (!host) {
        diagnostic("unixToCpm: can not open " + hostPath + ": " + systemText(openError) + "\n");
        return Status::failure(msg::kCannotOpenHost).because(systemText(openError));
    }

    Status result = Status::success();
    // The diagnostics name the file as the user gave it, without the user digits.
    const std::string name = cpmName.substr(2);
    FileNode node;
    if (Status s = createFile(root, cpmName, node, 0666); !s) {
        diagnostic("unixToCpm: can not create " + cpmName + ": " + s.text() + "\n");
        result = Status::failure(msg::kCannotCreateCpm).because(s.text());
    } else {
        OpenFile file;
        // A file just made is a regular file with write permission: it always opens.
        [[maybe_unused]] Status opened = openFile(node, file, OpenMode::Write);
        assert(opened.ok());
        // Written in pieces or at once, a file gets the same entries and blocks; larger pieces
        // write whole blocks in one transfer. Every chunk is written, an empty last one too.
        std::vector<std::uint8_t> chunk(kCopyChunk);
        std::vector<std::uint8_t> converted;
        for (;;) {
            std::size_t length = readChunk(host.get(), chunk.data(), chunk.size());
            const std::uint8_t* bytes = chunk.data();
            std::size_t count = length;
            if (filter) {
                converted.clear();
                filter->apply(chunk.data(), length, converted);
                if (length < chunk.size()) filter->finish(converted);
                bytes = converted.data();
                count = converted.size();
            }
            auto written = writeFile(file, bytes, std::int64_t(count));
            if (!written) {
                diagnostic("unixToCpm: can not write " + name + ": " + written.text() + "\n");
                result = Status::failure(msg::kCannotWriteCpm).because(written.text());
                break;
            }
            if (length < chunk.size()) break;
        }
        closeFile(file);
    }
    if (int error = host.close(); error != 0) {
        diagnostic("unixToCpm: can not close " + hostPath + ": " + systemText(error) + "\n");
        result = Status::failure(msg::kCannotCloseHost).because(systemText(error));
    }
    return result;
}

}  // namespace brindle
