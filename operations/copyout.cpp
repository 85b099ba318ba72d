#include "copyout.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "host_output.h"
#include "host_streams.h"
#include "hostfile.h"

namespace brindle {

namespace {

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where the copy is written: a regular target through a private file that replaces it
// only once the copy is whole; a FIFO or a device in place.
struct HostTarget {
    std::optional<Replacement> replacement;
    std::optional<HostFile> file;
    std::string error;  // the system's text when it did not open
};

void openTarget(const std::string& hostPath, HostTarget& target) {
    if (isSpecialFile(hostPath)) {
        target.file.emplace(openSpecialForWriting(hostPath));
        if (!*target.file) target.error = systemText(target.file->openError());
        return;
    }
    if (isFolder(hostPath)) {
        target.error = systemText(EISDIR);
        return;
    }
    auto replacement = Replacement::begin(hostPath);
    if (!replacement) {
        target.error = replacement.text();
        return;
    }
    target.replacement.emplace(std::move(*replacement));
    target.file.emplace(target.replacement->path(), "wb");
    if (!*target.file) target.error = systemText(target.file->openError());
}

}  // namespace

Status cpmToHost(FileNode& root, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter) {
    FileNode node;
    OpenFile file;
    Status opened = lookupName(root, cpmName, node);
    if (opened) opened = openFile(node, file, OpenMode::Read);
    if (!opened) {
        diagnostic("imgcopy: can not open `" + cpmName + "': " + opened.text() + "\n");
        return Status::failure(msg::kCannotOpenCpm).because(opened.text());
    }

    Status result = Status::success();
    HostTarget target;
    openTarget(hostPath, target);
    if (!target.file || !*target.file) {
        diagnostic("imgcopy: can not create " + hostPath + ": " + target.error + "\n");
        closeFile(file);
        return Status::failure(msg::kCannotCreateHost).because(target.error);
    }
    HostFile& host = *target.file;
    // The chunk size changes only the number of calls: readFile delivers the same bytes in
    // pieces of any size, and a larger piece reads whole blocks in one transfer.
    std::vector<std::uint8_t> buffer(kCopyChunk);
    std::vector<std::uint8_t> converted;
    for (;;) {
        auto got = readFile(file, buffer.data(), std::int64_t(buffer.size()));
        if (!got) {
            diagnostic("imgcopy: can not read " + cpmName + " (" + got.text() + ")\n");
            result = Status::failure(msg::kCannotReadCpm).because(got.text());
            break;
        }
        const std::uint8_t* bytes = buffer.data();
        std::size_t length = std::size_t(*got);
        if (filter) {
            converted.clear();
            if (length == 0) filter->finish(converted);
            else filter->apply(buffer.data(), length, converted);
            bytes = converted.data();
            length = converted.size();
        }
        if (*got == 0 && length == 0) break;
        if (std::fwrite(bytes, 1, length, host.get()) != length) {
            int error = errno;
            diagnostic("imgcopy: can not write " + hostPath + ": " + systemText(error) + "\n");
            result = Status::failure(msg::kCannotWriteHost).because(systemText(error));
            break;
        }
        if (*got == 0 || (filter && filter->ended())) break;
    }
    if (int error = host.close(); error != 0 && result) {
        diagnostic("imgcopy: can not close " + hostPath + ": " + systemText(error) + "\n");
        result = Status::failure(msg::kCannotCloseHost).because(systemText(error));
    }
    if (result && target.replacement) {
        if (Status committed = target.replacement->commit(); !committed) {
            diagnostic("imgcopy: can not close " + hostPath + ": " + committed.text() + "\n");
            result = Status::failure(msg::kCannotCloseHost).because(committed.text());
        }
    }
    closeFile(file);
    return result;
}

}  // namespace brindle
