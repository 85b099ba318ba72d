#include "copyout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "brindle/base/host_path.h"
#include "host_output.h"
#include "host_streams.h"
#include "hostfile.h"

namespace brindle {

namespace {

// Where the copy is written: a regular target through a private file that replaces it
// only once the copy is whole; a FIFO or a device in place.
struct HostTarget {
    std::optional<Replacement> replacement;
    std::optional<HostFile> file;
    std::string error;  // the system's text when it did not open

    bool opened() const { return replacement || (file && *file); }

    // 0, or the error number of the failed write.
    int write(const std::uint8_t* bytes, std::size_t length) {
        if (file) return std::fwrite(bytes, 1, length, file->get()) == length ? 0 : errno;
        while (length > 0) {
            ssize_t n = ::write(replacement->fd(), bytes, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            bytes += n;
            length -= std::size_t(n);
        }
        return 0;
    }

    // A special file's close; a replacement closes its file as it is committed (one with
    // no name must stay open until it is linked).
    int closeSpecial() { return file ? file->close() : 0; }
};

void openTarget(const std::string& hostPath, HostPathSeen seen, HostTarget& target) {
    if (seen == HostPathSeen::Absent) {
        auto replacement = Replacement::beginAbsent(hostPath);
        if (!replacement) target.error = replacement.text();
        else target.replacement.emplace(std::move(*replacement));
        return;
    }
    // One look at the path answers both: a special file is written in place, a folder
    // refused, and anything else (most often nothing yet) replaced.
    struct stat st;
    if (::stat(hostPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            target.error = systemText(EISDIR);
            return;
        }
        target.file.emplace(openSpecialForWriting(hostPath));
        if (!*target.file) target.error = systemText(target.file->openError());
        return;
    }
    auto replacement = Replacement::begin(hostPath);
    if (!replacement) {
        target.error = replacement.text();
        return;
    }
    target.replacement.emplace(std::move(*replacement));
}

}  // namespace

Status cpmToHost(FileNode& root, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter) {
    FileNode node;
    Status found = lookupName(root, cpmName, node);
    if (!found) {
        diagnostic("imgcopy: can not open `" + cpmName + "': " + found.text() + "\n");
        return Status::failure(ErrorKind::CpmFile, msg::kCannotOpenCpm).because(found);
    }
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyOutChunk);
    return copyNodeToHost(node, cpmName, hostPath, filter, buffer.get(), nullptr);
}

Status copyNodeToHost(FileNode& node, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter,
                      std::uint8_t* buffer, PendingHostFiles* pending, HostPathSeen seen) {
    OpenFile file;
    if (Status opened = openFile(node, file, OpenMode::Read); !opened) {
        diagnostic("imgcopy: can not open `" + cpmName + "': " + opened.text() + "\n");
        return Status::failure(ErrorKind::CpmFile, msg::kCannotOpenCpm).because(opened);
    }

    Status result = Status::success();
    HostTarget target;
    openTarget(hostPath, seen, target);
    if (!target.opened()) {
        diagnostic("imgcopy: can not create " + hostPath + ": " + target.error + "\n");
        return Status::failure(ErrorKind::HostFile, msg::kCannotCreateHost).because(target.error);
    }
    // The chunk size changes only the number of calls: readFile delivers the same bytes in
    // pieces of any size, and a larger piece reads whole blocks in one transfer.
    std::vector<std::uint8_t> converted;
    for (;;) {
        auto got = readFile(file, buffer, std::int64_t(kCopyOutChunk));
        if (!got) {
            diagnostic("imgcopy: can not read " + cpmName + " (" + got.text() + ")\n");
            result = Status::failure(ErrorKind::CpmFile, msg::kCannotReadCpm).because(got);
            break;
        }
        const std::uint8_t* bytes = buffer;
        std::size_t length = std::size_t(*got);
        if (filter) {
            converted.clear();
            if (length == 0) filter->finish(converted);
            else filter->apply(buffer, length, converted);
            bytes = converted.data();
            length = converted.size();
        }
        if (*got == 0 && length == 0) break;
        if (int error = target.write(bytes, length); error != 0) {
            diagnostic("imgcopy: can not write " + hostPath + ": " + systemText(error) + "\n");
            result = Status::failure(ErrorKind::HostFile, msg::kCannotWriteHost).because(systemText(error));
            break;
        }
        if (*got == 0 || (filter && filter->ended())) break;
    }
    if (int error = target.closeSpecial(); error != 0 && result) {
        diagnostic("imgcopy: can not close " + hostPath + ": " + systemText(error) + "\n");
        result = Status::failure(ErrorKind::HostFile, msg::kCannotCloseHost).because(systemText(error));
    }
    if (result && target.replacement) {
        Status committed = pending ? target.replacement->commitUnflushed() : target.replacement->commit();
        if (!committed) {
            diagnostic("imgcopy: can not close " + hostPath + ": " + committed.text() + "\n");
            result = Status::failure(ErrorKind::HostFile, msg::kCannotCloseHost).because(committed);
        } else if (pending) {
            pending->add(hostPath);
        }
    }
    return result;
}

Status PendingHostFiles::flush() {
    Status result = Status::success();
    std::set<std::string> folders;
    for (const std::string& path : paths_) {
        Status s = syncPath(path, O_RDONLY);
        if (!s && result) result = Status::failure("can not flush " + path).because(s.text());
        folders.insert(folderOf(path));
    }
    for (const std::string& folder : folders) {
        Status s = syncPath(folder, O_RDONLY | O_DIRECTORY);
        if (!s && result) result = Status::failure("can not flush " + folder).because(s.text());
    }
    paths_.clear();
    return result;
}

}  // namespace brindle
