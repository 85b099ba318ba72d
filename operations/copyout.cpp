#include "copyout.h"

#include <vector>

#include "hostfile.h"

namespace brindle {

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
    HostFile host(hostPath, "wb");
    if (!host) {
        diagnostic("imgcopy: can not create " + hostPath + ": " + systemText(host.openError()) + "\n");
        closeFile(file);
        return Status::failure(msg::kCannotCreateHost).because(systemText(host.openError()));
    }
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
    closeFile(file);
    return result;
}

}  // namespace brindle
