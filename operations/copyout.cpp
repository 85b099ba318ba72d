#include "copyout.h"

#include <vector>

#include "hostfile.h"

namespace brindle {

OpResult cpmToHost(FileNode& root, const std::string& cpmName, const std::string& hostPath) {
    FileNode node;
    OpenFile file;
    Status opened = lookupName(root, cpmName, node);
    if (opened) opened = openFile(node, file, OpenMode::Read);
    if (!opened) {
        diagnostic("imgcopy: can not open `" + cpmName + "': " + opened.text() + "\n");
        return std::string(msg::kCannotOpenCpm);
    }

    OpResult result;
    HostFile host(hostPath, "wb");
    if (!host) {
        diagnostic("imgcopy: can not create " + hostPath + ": " + systemText(host.openError()) + "\n");
        closeFile(file);
        return std::string(msg::kCannotCreateHost);
    }
    // The chunk size changes only the number of calls: readFile delivers the same bytes in
    // pieces of any size, and a larger piece reads whole blocks in one transfer.
    std::vector<std::uint8_t> buffer(kCopyChunk);
    for (;;) {
        auto got = readFile(file, buffer.data(), std::int64_t(buffer.size()));
        if (!got) {
            diagnostic("imgcopy: can not read " + cpmName + " (" + got.text() + ")\n");
            result = std::string(msg::kCannotReadCpm);
            break;
        }
        if (*got == 0) break;
        if (std::fwrite(buffer.data(), 1, std::size_t(*got), host.get()) != std::size_t(*got)) {
            diagnostic("imgcopy: can not write " + hostPath + ": " + systemText(errno) + "\n");
            result = std::string(msg::kCannotWriteHost);
            break;
        }
    }
    if (int error = host.close(); error != 0 && !result) {
        diagnostic("imgcopy: can not close " + hostPath + ": " + systemText(error) + "\n");
        result = std::string(msg::kCannotCloseHost);
    }
    closeFile(file);
    return result;
}

}  // namespace brindle
