/*
 * Gets, puts, deletes or reads one file of an image, each in a session of its own: Read for
 * getting and reading, Write for putting and deleting. Files are named in the listed form that
 * userPrefixedName builds, two user digits and then the name. The work is done in a lambda whose
 * status goes back through withSession.
 */
#include "user_files.h"

#include "brindle/cpmfs.h"
#include "copyin.h"
#include "copyout.h"
#include "host_output.h"

namespace brindle {

// User 13 gives the digits '1' and '3', and user 3 gives "03".
std::string userPrefixedName(int user, const std::string& name) {
    return std::string{char('0' + user / 10 % 10), char('0' + user % 10)} + name;
}

Status getUserFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                   const std::string& listed, const std::string& hostPath) {
    // Checked before the session opens, so a refused target leaves the image unopened.
    if (Status safe = refuseImageAsTarget(image, hostPath); !safe) return safe;
    return ops.withSession(image, format, SessionMode::Read,
                           [&](Drive&, FileNode& root) { return cpmToHost(root, listed, hostPath); });
}

Status putUserFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                   const std::string& hostPath, const std::string& listed) {
    // The CP/M name comes before the host path here, the reverse of this function's own
    // parameters.
    return ops.withSession(image, format, SessionMode::Write,
                           [&](Drive&, FileNode& root) { return unixToCpm(root, listed, hostPath); });
}

Status deleteUserFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                      const std::string& listed) {
    return ops.withSession(image, format, SessionMode::Write, [&](Drive&, FileNode& root) {
        // Every failure reads "No such file", as it always has; the kind stays the real one.
        Status removed = removeFile(root, listed);
        if (!removed) return Status::failure(removed.kind(), msg::kNoSuchFile);
        return Status::success();
    });
}

Result<std::vector<std::uint8_t>> readUserFile(const ImageOperations& ops, const std::string& image,
                                               const std::string& format, const std::string& listed) {
    std::vector<std::uint8_t> bytes;
    Status read = ops.withSession(image, format, SessionMode::Read, [&](Drive&, FileNode& root) {
        FileNode node;
        OpenFile file;
        Status opened = lookupName(root, listed, node);
        // Opens only after a successful lookup, so opened holds the first failure of the two,
        // which becomes the cause of the message below.
        if (opened) opened = openFile(node, file, OpenMode::Read);
        if (!opened) return Status::failure(ErrorKind::CpmFile, msg::kCannotOpenCpm).because(opened);
        auto got = readWholeFile(file);
        if (!got) return Status::failure(ErrorKind::CpmFile, msg::kCannotReadCpm).because(got);
        // The lambda can return only a Status, so the content leaves through the captured vector;
        // it is handed out only if the whole session succeeded.
        bytes = std::move(*got);
        return Status::success();
    });
    if (!read) return read;
    return bytes;
}

}  // namespace brindle
