#include "operations.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "brindle/cpmfs.h"
#include "copyin.h"
#include "copyout.h"
#include "format_detection.h"
#include "host_output.h"
#include "image_lock.h"
#include "mkfs.h"
#include "read_only_image.h"

namespace brindle {

std::vector<std::string> DiskdefsPaths::inOrder() const {
    return {imageDiskdefsPath, startDiskdefsPath, shippedDiskdefsPath};
}

// Beside the program: PREFIX/bin/brindle finds PREFIX/share/brindle/diskdefs, installed or
// in the build tree (which keeps a copy there), wherever either was moved.
std::string shippedDiskdefsLocation() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path().parent_path() / "share" / "brindle" / "diskdefs").string();
}

namespace {

// An image file shorter than a new image of its format: reading warns once (the sectors
// past its end fail when read); writing is refused unless the caller insists, since such a
// file is most often cut short or of another format. A write the caller insisted on is
// silent.
Status checkImageLength(const ImageOperations& ops, const Drive& drive, SessionMode mode, bool writeShortImage) {
    auto length = drive.device->storageLength();
    if (!length) return Status::success();
    std::int64_t needed = std::min(length->needed, wholeImageLength(drive, *drive.device));
    if (length->held >= needed) return Status::success();
    std::string text = std::string(msg::kShortImage) + ": " + std::to_string(length->held) + " bytes, format needs " +
                       std::to_string(needed);
    if (mode == SessionMode::Write)
        return writeShortImage ? Status::success()
                               : Status::failure(ErrorKind::ShortImage, text).because("use --force to write anyway");
    // Said once, however many sessions the command makes.
    ops.noticeOnce("warning: " + text);
    return Status::success();
}

}  // namespace

ImageOperations::ImageOperations() : ImageOperations(systemClock()) {}

ImageOperations::ImageOperations(const Clock& clock, const ImageOpener& opener) : clock_(&clock), opener_(&opener) {
    paths.shippedDiskdefsPath = shippedDiskdefsLocation();
}

Result<std::vector<DiskdefsText>> ImageOperations::definitionTexts() const {
    std::vector<DiskdefsText> texts;
    for (const std::string& path : paths.inOrder()) {
        auto text = readDiskdefsFile(path, paths.imageDiskdefsRequired && path == paths.imageDiskdefsPath);
        if (!text) return text.status();
        if (*text) texts.push_back({path, std::move(**text)});
    }
    return texts;
}

Result<DiskGeometry> ImageOperations::findDefinition(const std::string& format) const {
    auto texts = definitionTexts();
    if (!texts) return texts.status();
    auto found = findDiskDefinition(*texts, format);
    if (!found) return found.status();
    if (!found->otherPath.empty())
        noticeOnce("format " + format + " is defined differently in " + found->path + " and " + found->otherPath +
                   "; using the one in " + found->path);
    return std::move(found->geometry);
}

void ImageOperations::noticeOnce(const std::string& line) const {
    if (noticed_.insert(line).second) diagnostic(line + "\n");
}

namespace {

Status mountFormat(const ImageOperations& ops, Drive& drive, FileNode& root, const std::string& format) {
    // The built-in format reads its geometry from the disk itself.
    if (format == "amstrad") return mountDrive(drive, root, format, 0, {});
    auto geometry = ops.findDefinition(format);
    if (!geometry) return geometry.status();
    return mountWithGeometry(drive, root, *geometry, 0);
}

}  // namespace

namespace {

// `lookAlikes`: before a write, also the definitions that read the same directory.
Result<FormatFit> weighMounted(const ImageOperations& ops, const std::string& image, Drive& drive, bool askRivals,
                               bool lookAlikes) {
    auto fit = scoreDrive(drive);
    if (!fit) return fit;
    if (!fit->doubtful() && lookAlikes) {
        auto better = lookAlikeOf(ops, image, drive);
        if (!better) return better.status();
        if (!better->name.empty()) {
            // The rival's reading is the whole story: what else looks odd follows from it.
            fit->faults = {better->reasons};
            fit->doubts.clear();
            fit->rival = better->name;
            return fit;
        }
    }
    // Asking the other layouts of the size costs a reading of each: done only where the
    // image's own reading leaves room for a better one.
    if (!fit->doubtful() && askRivals && fit->worthComparing()) {
        auto better = betterReadingOf(ops, image, drive, *fit);
        if (!better) return better.status();
        if (!better->empty()) fit->faults.insert(fit->faults.begin(), *better);
    }
    return fit;
}

}  // namespace

Result<std::string> ImageOperations::writeDoubt(const std::string& image, const std::string& format) const {
    // Held by another program: the writing session that follows says so.
    auto lock = ImageLock::acquire(image, LockKind::Shared, waitForLock);
    if (!lock) return std::string();
    Drive drive;
    drive.clock = clock_;
    FileNode root;
    auto device = opener_->open(image, AccessMode::ReadOnly);
    if (!device) return std::string();
    drive.device = std::move(*device);
    std::string doubt;
    if (mountFormat(*this, drive, root, format)) {
        auto fit = weighMounted(*this, image, drive, true, true);
        if (fit && fit->doubtful()) doubt = doesNotLookLike(image, format, *fit);
    }
    (void)discardDrive(drive);
    return doubt;
}

std::string doesNotLookLike(const std::string& image, const std::string& format, const FormatFit& fit) {
    return image + " does not look like a " + format + " disk: " + fit.reasons();
}

Status ImageOperations::withSession(const std::string& image, const std::string& format, SessionMode mode,
                                    const SessionAction& action, Weighing weighing) const {
    if (mode == SessionMode::Write)
        if (Status writable = refuseReadOnlyImage(image); !writable) return writable;
    auto lock =
        ImageLock::acquire(image, mode == SessionMode::Write ? LockKind::Exclusive : LockKind::Shared, waitForLock);
    if (!lock) return lock.status();
    Drive drive;
    drive.clock = clock_;
    FileNode root;
    auto device = opener_->open(image, mode == SessionMode::Write ? AccessMode::ReadWrite : AccessMode::ReadOnly);
    if (!device) return device.status();
    drive.device = std::move(*device);
    if (Status s = mountFormat(*this, drive, root, format); !s) {
        (void)discardDrive(drive);
        return s;
    }
    // Nothing is written before the image is known to fit: a wrong geometry would put
    // blocks over another file's data. Unless the person forces the write, other layouts
    // of the image's size are asked too (a listing that reads another disk's names under
    // the same directory says so).
    if (weighing == Weighing::AgainstFormat) {
        const bool forced = mode == SessionMode::Write && forceWrite;
        auto weighed = weighMounted(*this, image, drive, !forced, mode == SessionMode::Write && !forced);
        if (!weighed) {
            (void)discardDrive(drive);
            return weighed.status();
        }
        const FormatFit& fit = *weighed;
        if (fit.doubtful()) {
            if (mode == SessionMode::Write && !forceWrite) {
                (void)discardDrive(drive);
                const std::string way =
                    fit.rival.empty() ? " (use --force to write anyway)" : ": use -f " + fit.rival + " or --force";
                return Status::failure(doesNotLookLike(image, format, fit) + way);
            }
            if (mode == SessionMode::Read) noticeOnce("warning: " + doesNotLookLike(image, format, fit));
        }
    }
    if (Status s = checkImageLength(*this, drive, mode, writeShortImage); !s) {
        (void)discardDrive(drive);
        return s;
    }
    Status acted = action(drive, root);
    // Dropping the drive without unmounting writes nothing back.
    if (!acted || mode == SessionMode::Read) {
        (void)discardDrive(drive);
        return acted;
    }
    return unmountDrive(drive);
}

Result<std::vector<std::string>> ImageOperations::listFormats() const {
    auto texts = definitionTexts();
    if (!texts) return texts.status();
    if (texts->empty()) return Status::failure(msg::kDiskdefsNotFound);
    std::vector<std::string> names = parseFormatNames(texts->front().text);
    if (names.empty()) return Status::failure(msg::kNoFormat);
    return names;
}

Result<std::vector<std::string>> ImageOperations::listImageFiles(const std::string& image, const std::string& format,
                                                                 const std::string& pattern) const {
    std::vector<std::string> names;
    Status listed = withSession(image, format, SessionMode::Read, [&](Drive&, FileNode& root) {
        names = expandPatterns({pattern}, root);
        return Status::success();
    });
    if (!listed) return listed;
    return names;
}

Status ImageOperations::getFile(const std::string& image, const std::string& format, const std::string& name,
                                const std::string& hostPath) const {
    if (Status safe = refuseImageAsTarget(image, hostPath); !safe) return safe;
    return withSession(image, format, SessionMode::Read,
                       [&](Drive&, FileNode& root) { return cpmToHost(root, "00" + name, hostPath); });
}

Status ImageOperations::putFile(const std::string& image, const std::string& format, const std::string& hostPath,
                                const std::string& name) const {
    return withSession(image, format, SessionMode::Write,
                       [&](Drive&, FileNode& root) { return unixToCpm(root, "00" + name, hostPath); });
}

Status ImageOperations::deleteFile(const std::string& image, const std::string& format, const std::string& name) const {
    return withSession(image, format, SessionMode::Write, [&](Drive&, FileNode& root) {
        // Every failure reads "No such file", as it always has; the kind stays the real one.
        Status removed = removeFile(root, "00" + name);
        if (!removed) return Status::failure(removed.kind(), msg::kNoSuchFile);
        return Status::success();
    });
}

Status ImageOperations::makeFileSystem(const std::string& image, const std::string& format,
                                       const std::vector<std::string>& bootFiles, const MkfsOptions& options) const {
    if (Status writable = refuseReadOnlyImage(image); !writable) return writable;
    // Held from the look at what the image holds through the rename of the new one.
    auto lock = ImageLock::acquire(image, LockKind::Exclusive, waitForLock);
    if (!lock) return lock.status();
    return brindle::makeFileSystem(image, format, bootFiles, options, paths.inOrder(), *opener_);
}

Status checkHostFileName(const std::string& name) {
    bool unsafe = name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
    if (std::any_of(name.begin(), name.end(), isControlCharacter)) unsafe = true;
    if (unsafe) return Status::failure(msg::kUnsafeHostName);
    return Status::success();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

Result<std::string> hostPathIn(const std::string& folder, const std::string& name) {
    if (Status safe = checkHostFileName(name); !safe) return safe;
    return joinPath(folder, name);
}

std::string printableName(const std::string& name) {
    if (std::none_of(name.begin(), name.end(), [](char c) { return isControlCharacter(c); })) return name;
    std::string out(name.size() * 4, '\0');
    out.resize(std::size_t(writePrintableName(out.data(), name) - out.data()));
    return out;
}

char* writePrintableName(char* out, std::string_view name) {
    static const char hex[] = "0123456789abcdef";
    for (const char *at = name.data(), *end = at + name.size(); at != end; ++at) {
        const char c = *at;
        // Printable ASCII in one comparison; other bytes asked one by one.
        if (static_cast<unsigned char>(c) - 0x20u < 0x5Fu || !isControlCharacter(c)) {
            *out++ = c;
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        *out++ = '\\';
        *out++ = 'x';
        *out++ = hex[u >> 4];
        *out++ = hex[u & 15];
    }
    return out;
}

}  // namespace brindle
