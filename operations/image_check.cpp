/*
 * Runs the checker, the repair, the directory restore and the undelete on an image, each inside a
 * session that ImageOperations opens for reading or for writing. The session callback returns only
 * a Status, so each callback leaves its real result in a local variable of the caller, which is
 * handed out once the session has succeeded. Repair and restore share one backup format: a text
 * header with two lengths, then the raw directory bytes, then the raw stamp bytes. A repair reads
 * the directory area first and writes it out from a hook it passes to repairDrive; a restore
 * parses the backup completely before it opens a session.
 */
#include "image_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "brindle/cpmfs.h"

namespace brindle {

namespace {

// The newline belongs to the match: a file that begins "brindle directory backup 12" is refused.
constexpr std::string_view kBackupMagic = "brindle directory backup 1\n";

// The header says what the bytes after it are, so that a backup is never put onto an
// image it does not fit.
std::string backupHeader(const std::string& format, const DirectoryArea& area) {
    // parseBackup scans these fields in this order and wording, so both must change together. The
    // blank line ends the header: format f1 with 2048 directory bytes and no stamps gives "format
    // f1", "directory 2048", "stamps 0" and an empty line.
    return std::string(kBackupMagic) + "format " + format + "\ndirectory " + std::to_string(area.directory.size()) +
           "\nstamps " + std::to_string(area.stamps.size()) + "\n\n";
}

// write may take less than it was offered: of 5000 bytes it may accept 4096, and the loop goes on
// with the other 904. A size of 0, as for an image without stamps, succeeds without a call.
Status writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Status::failure("can not write the directory backup").because(std::strerror(errno));
        data += n;
        size -= std::size_t(n);
    }
    return Status::success();
}

// A new file only: an older backup is never overwritten. A second backup within the same
// second gets "-2" after the name, a third "-3", and so on.
int createBackupFile(const std::string& name, std::string& path) {
    for (int n = 1; n <= 100; ++n) {
        path = n == 1 ? name : name + "-" + std::to_string(n);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Only a taken name leads to the next try; another error, such as a missing folder, would
        // be the same for every name. After 100 taken names errno is still EEXIST, and writeBackup
        // reports that.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

Result<std::string> writeBackup(const std::string& name, const std::string& format, const DirectoryArea& area) {
    std::string path;
    int fd = createBackupFile(name, path);
    if (fd < 0) return Status::failure("can not write the directory backup").because(std::strerror(errno));
    std::string header = backupHeader(format, area);
    Status s = writeAll(fd, reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    // Each part is written only if the one before it succeeded, so s keeps the first error.
    if (s) s = writeAll(fd, area.directory.data(), area.directory.size());
    if (s) s = writeAll(fd, area.stamps.data(), area.stamps.size());
    // The repair goes ahead only once the backup is on the disk.
    if (s && ::fsync(fd) != 0) s = Status::failure("can not write the directory backup").because(std::strerror(errno));
    // The descriptor is closed even after a failure, but a close error counts only when nothing
    // failed earlier.
    if (::close(fd) != 0 && s) s = Status::failure("can not write the directory backup").because(std::strerror(errno));
    // A partial backup is removed, so a file left under this name is a complete one.
    if (!s) {
        ::unlink(path.c_str());
        return s;
    }
    return path;
}

Result<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::failure("can not read the directory backup").because(std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The status is built before the close, which could change errno.
            Status s = Status::failure("can not read the directory backup").because(std::strerror(errno));
            ::close(fd);
            return s;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

Status notABackup() { return Status::failure("not a directory backup"); }

// The saved area from a backup file's bytes; the format must be the one named.
Result<DirectoryArea> parseBackup(const std::vector<std::uint8_t>& bytes, const std::string& format) {
    std::string text(bytes.begin(), bytes.end());
    if (text.compare(0, kBackupMagic.size(), kBackupMagic) != 0) return notABackup();
    // The first blank line ends the header; equal bytes later in the directory data do no harm.
    std::size_t end = text.find("\n\n");
    if (end == std::string::npos) return notABackup();
    char name[256] = {};
    unsigned long directory = 0, stamps = 0;
    // The header is cut out so that the scan can not run on into the binary data. For the f1
    // example the first line takes 27 bytes and the fields 34, so end is 60, start is 62 and the
    // whole file must be 2110 bytes.
    std::string head = text.substr(kBackupMagic.size(), end + 1 - kBackupMagic.size());
    // The width 255 leaves room for the closing zero in name.
    if (std::sscanf(head.c_str(), "format %255s\ndirectory %lu\nstamps %lu\n", name, &directory, &stamps) != 3)
        return notABackup();
    std::size_t start = end + 2;
    // A backup cut short, or with bytes added at its end, is refused here before the area is
    // copied out.
    if (bytes.size() != start + directory + stamps) return notABackup();
    if (format != name) return Status::failure("the backup was made with format " + std::string(name));
    DirectoryArea area;
    area.directory.assign(bytes.begin() + long(start), bytes.begin() + long(start + directory));
    area.stamps.assign(bytes.begin() + long(start + directory), bytes.end());
    return area;
}

}  // namespace

Result<std::vector<Finding>> checkImageFile(const ImageOperations& ops, const std::string& image,
                                            const std::string& format) {
    std::vector<Finding> findings;
    Status checked = ops.withSession(
        image, format, SessionMode::Read,
        [&](Drive& drive, FileNode&) {
            findings = checkImage(drive);
            return Status::success();
        },
        Weighing::None);
    if (!checked) return checked;
    return findings;
}

std::string directoryBackupName(const std::string& image, const Clock& clock) {
    LocalFields f = clock.toLocal(clock.now());
    char stamp[32];
    // The remainders keep each field short enough for the buffer; 14:07:09 ends the stamp as
    // "-140709".
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", f.year % 10000, f.month % 100, f.day % 100,
                  f.hour % 100, f.minute % 100, f.second % 100);
    return image + ".dir-backup-" + stamp;
}

Result<RepairOutcome> repairImageFile(const ImageOperations& ops, const std::string& image, const std::string& format,
                                      const RepairRequest& request) {
    RepairOutcome outcome;
    SessionMode mode = request.dryRun ? SessionMode::Read : SessionMode::Write;
    Status repaired = ops.withSession(
        image, format, mode,
        [&](Drive& drive, FileNode&) {
            // Read before repairDrive runs, so the backup holds the directory as it was found. The
            // hook below uses this copy by reference, and it outlives the repairDrive call.
            auto area = readDirectoryArea(drive);
            if (!area) return area.status();
            RepairOptions options;
            options.dryRun = request.dryRun;
            options.eraseUnknown = request.eraseUnknown;
            options.beforeFirstChange = [&] {
                auto path = writeBackup(directoryBackupName(image, ops.clock()), format, *area);
                if (!path) return path.status();
                // Set only after the backup was written and closed, so a path in the outcome names
                // a finished file.
                outcome.backupPath = *path;
                return Status::success();
            };
            auto report = repairDrive(drive, options);
            if (!report) return report.status();
            outcome.report = std::move(*report);
            return Status::success();
        },
        Weighing::None);
    if (!repaired) return repaired;
    return outcome;
}

Status restoreDirectoryBackup(const ImageOperations& ops, const std::string& image, const std::string& format,
                              const std::string& backupPath) {
    // Reading and parsing come before the session, so an unreadable file or one made with another
    // format fails before the image is opened for writing.
    auto bytes = readWholeFile(backupPath);
    if (!bytes) return bytes.status();
    auto area = parseBackup(*bytes, format);
    if (!area) return area.status();
    return ops.withSession(
        image, format, SessionMode::Write, [&](Drive& drive, FileNode&) { return restoreDirectoryArea(drive, *area); },
        Weighing::None);
}

Result<std::vector<DeletedFile>> listDeletedFiles(const ImageOperations& ops, const std::string& image,
                                                  const std::string& format) {
    std::vector<DeletedFile> files;
    Status listed = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode&) {
        files = findDeletedFiles(drive);
        return Status::success();
    });
    if (!listed) return listed;
    return files;
}

Result<UndeleteReport> undeleteImageFile(const ImageOperations& ops, const std::string& image,
                                         const std::string& format, const std::string& name,
                                         const UndeleteOptions& options) {
    // Empty until undeleteFile succeeds. The dereference at the end relies on a successful session
    // having run the callback through.
    std::optional<UndeleteReport> report;
    Status done = ops.withSession(image, format, SessionMode::Write, [&](Drive& drive, FileNode&) {
        auto restored = undeleteFile(drive, name, options);
        if (!restored) return restored.status();
        report = std::move(*restored);
        return Status::success();
    });
    if (!done) return done;
    return std::move(*report);
}

}  // namespace brindle
