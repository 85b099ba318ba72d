#include "operations.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "copyin.h"
#include "copyout.h"
#include "cpmfs.h"
#include "mkfs.h"

namespace brindle {

namespace {

// The operations' contract: no text on success, the failure's text otherwise.
OpResult asResult(const Status& s) { return s.error(); }

// The drive of one operation: open, mount, act, then unmount or discard.
// Dropping it without unmounting writes nothing back.
struct Session {
    Drive drive;
    FileNode root;

    Session(const Clock& clock) { drive.clock = &clock; }

    OpResult open(const std::string& image, const std::string& format, AccessMode mode,
                  const DiskdefsPaths& paths, const ImageOpener& opener) {
        auto device = opener.open(image, mode);
        if (!device) return asResult(device.status());
        drive.device = std::move(*device);
        if (Status s = mountDrive(drive, root, format, 0, paths.inOrder()); !s) {
            (void)discardDrive(drive);
            return asResult(s);
        }
        return std::nullopt;
    }
};

}  // namespace

std::vector<std::string> DiskdefsPaths::inOrder() const {
    return {imageDiskdefsPath, startDiskdefsPath, shippedDiskdefsPath};
}

std::string shippedDiskdefsLocation() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "brindle" / "diskdefs";
        if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
    }
    return BRINDLE_SOURCE_DISKDEFS;
}

ImageOperations::ImageOperations() : ImageOperations(systemClock()) {}

ImageOperations::ImageOperations(const Clock& clock, const ImageOpener& opener) : clock_(&clock), opener_(&opener) {
    paths.shippedDiskdefsPath = shippedDiskdefsLocation();
}

NameList ImageOperations::listFormats() const {
    NameList result;
    auto text = readFirstDiskdefs(paths.inOrder());
    if (!text) {
        result.error = std::string(msg::kDiskdefsNotFound);
        return result;
    }
    result.names = parseFormatNames(*text);
    if (result.names.empty()) result.error = std::string(msg::kNoFormat);
    return result;
}

NameList ImageOperations::listImageFiles(const std::string& image, const std::string& format,
                                         const std::string& pattern) const {
    NameList result;
    Session session(*clock_);
    if (auto failed = session.open(image, format, AccessMode::ReadOnly, paths, *opener_)) {
        result.error = failed;
        return result;
    }
    result.names = expandPatterns({pattern}, session.root);
    (void)discardDrive(session.drive);
    return result;
}

OpResult ImageOperations::getFile(const std::string& image, const std::string& format, const std::string& name,
                                  const std::string& hostPath) const {
    Session session(*clock_);
    if (auto failed = session.open(image, format, AccessMode::ReadOnly, paths, *opener_)) return failed;
    OpResult result = cpmToHost(session.root, "00" + name, hostPath);
    (void)discardDrive(session.drive);
    return result;
}

OpResult ImageOperations::putFile(const std::string& image, const std::string& format, const std::string& hostPath,
                                  const std::string& name) const {
    Session session(*clock_);
    if (auto failed = session.open(image, format, AccessMode::ReadWrite, paths, *opener_)) return failed;
    // A copy that failed half-way leaves the directory as it was: nothing is written back.
    if (OpResult failed = unixToCpm(session.root, hostPath, name)) {
        (void)discardDrive(session.drive);
        return failed;
    }
    return asResult(unmountDrive(session.drive));
}

OpResult ImageOperations::deleteFile(const std::string& image, const std::string& format,
                                     const std::string& name) const {
    Session session(*clock_);
    if (auto failed = session.open(image, format, AccessMode::ReadWrite, paths, *opener_)) return failed;
    if (!removeFile(session.root, "00" + name)) {
        (void)discardDrive(session.drive);
        return std::string(msg::kNoSuchFile);
    }
    return asResult(unmountDrive(session.drive));
}

OpResult ImageOperations::makeFileSystem(const std::string& image, const std::string& format,
                                         const std::vector<std::string>& bootFiles) const {
    return asResult(brindle::makeFileSystem(image, format, bootFiles, {wholeCapacity, skewBootImage},
                                            paths.inOrder(), *opener_));
}

OpResult checkHostFileName(const std::string& name) {
    bool unsafe = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
    if (std::any_of(name.begin(), name.end(), isControlCharacter)) unsafe = true;
    if (unsafe) return std::string(msg::kUnsafeHostName);
    return std::nullopt;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

Result<std::string> hostPathIn(const std::string& folder, const std::string& name) {
    if (OpResult unsafe = checkHostFileName(name)) return Status::failure(*unsafe);
    return joinPath(folder, name);
}

std::string printableName(const std::string& name) {
    if (std::none_of(name.begin(), name.end(), isControlCharacter)) return name;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!isControlCharacter(c)) {
            out += c;
            continue;
        }
        out += "\\x";
        out += hex[u >> 4];
        out += hex[u & 15];
    }
    return out;
}

}  // namespace brindle
