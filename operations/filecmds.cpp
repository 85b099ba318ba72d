#include "filecmds.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "brindle/cpmfs.h"
#include "copyin.h"
#include "copyout.h"
#include "details.h"
#include "file_index.h"
#include "host_output.h"
#include "hostfile.h"

namespace brindle {

namespace {

bool hostFileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

std::unique_ptr<ChunkFilter> textFilterOut(bool text) { return text ? cpmToHostText() : nullptr; }

// The host file's access and modification times, from the file's stamps where it has any.
Status carryTimeOut(FileNode& root, const std::string& legal, const std::string& hostPath) {
    FileNode node;
    if (Status found = lookupName(root, legal, node); !found) return found;
    HostTime modified = keptDate(node.mtime, *root.drive->clock);
    if (modified == 0) return Status::success();
    struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    if (utimensat(AT_FDCWD, hostPath.c_str(), times, 0) != 0)
        return Status::failure("can not set the time of " + hostPath).because(systemText(errno));
    return Status::success();
}

// For a reading session only, whose directory is never written back: where the format
// keeps no byte count, every entry of the file says its last record is whole.
void wholeRecords(Drive& drive, const std::string& legal) {
    auto split = splitName(legal, drive.geometry.osFlags);
    if (!split) return;
    std::vector<int> entries;
    for (auto hit = findExtentEntry(drive, split->user, split->name, split->ext, 0, -1); hit;
         hit = findExtentEntry(drive, split->user, split->name, split->ext, *hit + 1, -1))
        entries.push_back(*hit);
    countLastRecordsWhole(drive, entries);
}

Status copyOut(FileNode& root, const std::string& listed, const std::string& hostPath, const CopyOutOptions& options) {
    if (options.noClobber && hostFileExists(hostPath)) return Status::failure(existsText(hostPath));
    return withReachableName(root, listed, [&](const std::string& legal) {
        if (options.exact) wholeRecords(*root.drive, legal);
        std::unique_ptr<ChunkFilter> filter = textFilterOut(options.text);
        Status copied = cpmToHost(root, legal, hostPath, filter.get());
        if (copied && options.preserve) return carryTimeOut(root, legal, hostPath);
        return copied;
    });
}

// The listed files a name or pattern stands for, as filesNamed gives them, from the index.
std::vector<FileIndex::Listed> filesNamedIn(const FileIndex& index, const CpmName& name) {
    if (hasWildcard(name.name) || name.anyUser()) return index.matching({name.pattern()});
    if (const FileIndex::File* file = index.find(name.qualified())) return {index.listedOf(*file)};
    if (auto listed = index.findListed(name.qualified())) return {*listed};
    return {};
}

// The host file's times, from the time the disk keeps for the file where it keeps one.
Status carryTime(const FileNode& node, const Clock& clock, const std::string& hostPath) {
    HostTime modified = keptDate(node.mtime, clock);
    if (modified == 0) return Status::success();
    struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    if (utimensat(AT_FDCWD, hostPath.c_str(), times, 0) != 0)
        return Status::failure("can not set the time of " + hostPath).because(systemText(errno));
    return Status::success();
}

// One look at the host path: Absent where there is nothing, not even a dangling link.
HostPathSeen seenAt(const std::string& hostPath) {
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) != 0 && errno == ENOENT ? HostPathSeen::Absent : HostPathSeen::Unknown;
}

// One file of the index copied out, put in place unflushed and noted in `pending`.
Status copyOutIndexed(const FileIndex& index, const FileIndex::Listed& listed, const std::string& hostPath,
                      const CopyOutOptions& options, std::uint8_t* buffer, PendingHostFiles& pending,
                      HostPathSeen seen) {
    if (options.noClobber && seen != HostPathSeen::Absent && hostFileExists(hostPath))
        return Status::failure(existsText(hostPath));
    const FileIndex::File* file = index.fileOf(listed.entry);
    Drive& drive = index.drive();
    // A reading session's directory is never written back: the byte count of the last
    // record is dropped in memory only.
    if (options.exact) countLastRecordsWhole(drive, index.entriesOf(*file));
    FileNode node = index.nodeOf(*file);
    std::unique_ptr<ChunkFilter> filter = textFilterOut(options.text);
    Status copied = copyNodeToHost(node, std::string(listed.name), hostPath, filter.get(), buffer, &pending, seen);
    if (copied && options.preserve) return carryTime(node, *drive.clock, hostPath);
    return copied;
}

// The image's identity, taken once: no copy of many may land on it.
struct ImageIdentity {
    explicit ImageIdentity(const std::string& image) { known = ::stat(image.c_str(), &st) == 0; }
    Status refuse(const std::string& hostPath) const {
        struct stat host;
        if (known && ::stat(hostPath.c_str(), &host) == 0 && host.st_dev == st.st_dev && host.st_ino == st.st_ino)
            return Status::failure(msg::kHostFileIsImage);
        return Status::success();
    }
    struct stat st {};
    bool known = false;
};

// The file's access and modification time, on a disk that keeps stamps; where it keeps
// none for the file, nothing changes and the failure says so.
Status stampFile(FileNode& root, const std::string& legal, HostTime time) {
    FileNode node;
    if (Status found = lookupName(root, legal, node); !found) return found;
    if (!keepsTimes(node)) return Status::failure(ErrorKind::NoTimes, kKeepsNoTimes);
    setTimes(node, FileTimes{time, time});
    return Status::success();
}

Result<HostTime> modificationTime(const std::string& hostPath) {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0)
        return Status::failure(ErrorKind::HostFile, msg::kCannotOpenHost).because(systemText(errno));
    return HostTime(st.st_mtime);
}

Status streamOut(FileNode& root, const std::string& name, std::FILE* out, ChunkFilter* filter) {
    FileNode node;
    OpenFile file;
    Status opened = lookupName(root, name, node);
    if (opened) opened = openFile(node, file, OpenMode::Read);
    if (!opened) return opened;
    std::vector<std::uint8_t> buffer(1 << 16), converted;
    Status result = Status::success();
    for (;;) {
        auto got = readFile(file, buffer.data(), std::int64_t(buffer.size()));
        if (!got) {
            result = Status::failure(ErrorKind::CpmFile, msg::kCannotReadCpm).because(got);
            break;
        }
        converted.assign(buffer.begin(), buffer.begin() + *got);
        if (filter) {
            converted.clear();
            if (*got == 0) filter->finish(converted);
            else filter->apply(buffer.data(), std::size_t(*got), converted);
        }
        if (!converted.empty() && std::fwrite(converted.data(), 1, converted.size(), out) != converted.size()) {
            result = Status::failure(ErrorKind::HostFile, msg::kCannotWriteHost).because(systemText(errno));
            break;
        }
        if (*got == 0 || (filter && filter->ended())) break;
    }
    if (result && std::fflush(out) != 0)
        result = Status::failure(ErrorKind::HostFile, msg::kCannotWriteHost).because(systemText(errno));
    return result;
}

std::string userFolder(int user) { return std::string{char('0' + user / 10), char('0' + user % 10)}; }

Status makeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Status::failure("can not make folder " + folder).because(ec.message());
    return Status::success();
}

std::string shownWithUser(const std::string& listed) {
    return std::to_string(userOf(listed)) + ":" + shownName(listed);
}

}  // namespace

std::string existsText(const std::string& hostPath) { return "not replaced: " + hostPath + " exists"; }

Status getFileTo(const ImageOperations& ops, const std::string& image, const std::string& format,
                 const std::string& name, const std::string& hostPath, const CopyOutOptions& options) {
    // Most often nothing is there yet: then neither question needs asking.
    const HostPathSeen seen = seenAt(hostPath);
    if (seen != HostPathSeen::Absent) {
        if (options.noClobber && hostFileExists(hostPath)) return Status::failure(existsText(hostPath));
        if (Status safe = refuseImageAsTarget(image, hostPath); !safe) return safe;
    }
    PendingHostFiles pending;
    Status got = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        const FileIndex index(drive);
        auto split = parseCpmName(name.substr(0, 2) + ":" + name.substr(2), 0);
        std::vector<FileIndex::Listed> files;
        if (split && !hasWildcard(split->name)) files = filesNamedIn(index, *split);
        // A name that reaches nothing is reported as the copy always reported it.
        if (files.empty()) return copyOut(root, name, hostPath, options);
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyOutChunk);
        return copyOutIndexed(index, files.front(), hostPath, options, buffer.get(), pending, seen);
    });
    if (got && options.sync) got = pending.flush();
    return got;
}

Status catFile(const ImageOperations& ops, const std::string& image, const std::string& format, const std::string& name,
               std::FILE* out, const CopyOutOptions& options) {
    return ops.withSession(image, format, SessionMode::Read, [&](Drive&, FileNode& root) {
        return withReachableName(root, name, [&](const std::string& legal) {
            if (options.exact) wholeRecords(*root.drive, legal);
            std::unique_ptr<ChunkFilter> filter = textFilterOut(options.text);
            return streamOut(root, legal, out, filter.get());
        });
    });
}

Result<std::vector<FileProblem>> getFilesInto(const ImageOperations& ops, const std::string& image,
                                              const std::string& format, const std::vector<CpmName>& names,
                                              const std::string& folder, const CopyOutOptions& options,
                                              const ProgressCall& progress, OtherAreas* others) {
    std::vector<FileProblem> problems;
    PendingHostFiles pending;
    Status session = ops.withSession(image, format, SessionMode::Read, [&](Drive& drive, FileNode& root) {
        // Nothing here writes the directory: read now, it is the directory after the copy.
        if (others && !others->patterns.empty())
            others->names = matchListedNames(listDirectoryNames(root), others->patterns);
        const FileIndex index(drive);
        std::vector<FileIndex::Listed> files;
        for (const CpmName& name : names) {
            std::vector<FileIndex::Listed> matched = filesNamedIn(index, name);
            if (matched.empty())
                problems.push_back({name.shown(), Status::failure(ErrorKind::NotFound, kNoFileMatches)});
            files.insert(files.end(), matched.begin(), matched.end());
        }
        if (Status made = makeFolder(folder); !made) return made;
        const ImageIdentity imageFile(image);
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyOutChunk);
        std::set<std::string> madeFolders;
        // Two files of different user areas would land on one host file: the later one is
        // refused, never written over the first.
        std::unordered_map<std::string, std::string> written;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string listed(files[i].name);
            std::string into = options.userDirs ? joinPath(folder, userFolder(userOf(listed))) : folder;
            Status done = Status::success();
            if (options.userDirs && madeFolders.insert(into).second) done = makeFolder(into);
            auto path = hostPathIn(into, shownName(listed));
            if (done && !path) done = path.status();
            // Most often nothing is there yet: then it is neither the image nor in the way.
            const HostPathSeen seen = done ? seenAt(*path) : HostPathSeen::Unknown;
            if (done && seen != HostPathSeen::Absent) done = imageFile.refuse(*path);
            auto earlier = done ? written.find(*path) : written.end();
            if (earlier != written.end()) {
                // Another user area's file: a folder per area keeps both. Two names of one
                // area that the host shows alike are kept apart only by naming one.
                const bool sameArea = userOf(earlier->second) == userOf(listed);
                done = Status::failure("same host file as " + shownWithUser(earlier->second) +
                                       (sameArea ? "; get it alone under another name" : "; use --user-dirs"));
            }
            if (done) done = copyOutIndexed(index, files[i], *path, options, buffer.get(), pending, seen);
            if (done) written.emplace(*path, listed);
            else problems.push_back({shownWithUser(listed), done});
            if (progress) progress(i + 1, files.size());
        }
        return Status::success();
    });
    if (!session) return session;
    if (options.sync)
        if (Status flushed = pending.flush(); !flushed) return flushed;
    return problems;
}

Status putFileAs(const ImageOperations& ops, const std::string& image, const std::string& format,
                 const std::string& hostPath, const std::string& name, const CopyInOptions& options) {
    return ops.withSession(image, format, SessionMode::Write, [&](Drive&, FileNode& root) {
        std::unique_ptr<ChunkFilter> filter = options.text ? hostToCpmText() : nullptr;
        Status put = unixToCpm(root, name, hostPath, filter.get());
        if (!put || !options.preserve) return put;
        auto time = modificationTime(hostPath);
        if (!time) return time.status();
        FileNode node;
        if (Status found = lookupName(root, name, node); !found) return found;
        // The file is in; where only its date can not be kept, the person is told.
        if (!keepsTimes(node)) {
            ops.noticeOnce(std::string("warning: ") + kKeepsNoTimes + "; the host file's date is not kept");
            return Status::success();
        }
        setTimes(node, FileTimes{*time, *time});
        return Status::success();
    });
}

namespace {

// One file in; `made` says whether the CP/M file was created, so that a failure may have
// changed the directory.
Status putOne(const ImageOperations& ops, FileNode& root, const PutRequest& file, const CopyInOptions& options,
              std::uint8_t* buffer, FileNode& made) {
    std::unique_ptr<ChunkFilter> filter = options.text ? hostToCpmText() : nullptr;
    Status put = copyHostToCpm(root, file.name, file.hostPath, filter.get(), buffer, made);
    if (!put || !options.preserve) return put;
    auto time = modificationTime(file.hostPath);
    if (!time) return time.status();
    // The file is in; where only its date can not be kept, the person is told.
    if (!keepsTimes(made)) {
        ops.noticeOnce(std::string("warning: ") + kKeepsNoTimes + "; the host file's date is not kept");
        return Status::success();
    }
    setTimes(made, FileTimes{*time, *time});
    return Status::success();
}

}  // namespace

Result<std::vector<Status>> putFilesAs(const ImageOperations& ops, const std::string& image, const std::string& format,
                                       const std::vector<PutRequest>& files, const CopyInOptions& options,
                                       const StepCall& step) {
    std::vector<Status> outcomes;
    outcomes.reserve(files.size());
    Status session = ops.withSession(image, format, SessionMode::Write, [&](Drive& drive, FileNode& root) {
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyChunk);
        PutUndo undo;
        for (std::size_t i = 0; i < files.size(); ++i) {
            struct stat st;
            const std::int64_t bytes = ::stat(files[i].hostPath.c_str(), &st) == 0 ? std::int64_t(st.st_size) : 0;
            undo.take(drive, bytes, options.text);
            FileNode made;
            Status put = putOne(ops, root, files[i], options, buffer.get(), made);
            // A file that was never created changed nothing; one that was holds every entry
            // of its name, the part kept aside from them.
            if (!put && made.drive) undo.restore(root, files[i].name);
            outcomes.push_back(put);
            if (step) step(i, put);
        }
        return Status::success();
    });
    if (!session) return session;
    return outcomes;
}

Status touchFiles(const ImageOperations& ops, const std::string& image, const std::string& format, const CpmName& name,
                  HostTime time) {
    return ops.withSession(image, format, SessionMode::Write, [&](Drive&, FileNode& root) {
        std::vector<std::string> files = filesNamed(root, name);
        if (files.empty()) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
        for (const std::string& listed : files) {
            Status s =
                withReachableName(root, listed, [&](const std::string& legal) { return stampFile(root, legal, time); });
            if (!s) return s;
        }
        return Status::success();
    });
}

Result<std::vector<Status>> removeFilesNamed(const ImageOperations& ops, const std::string& image,
                                             const std::string& format, const std::vector<CpmName>& names) {
    std::vector<Status> outcomes;
    Status session = ops.withSession(image, format, SessionMode::Write, [&](Drive& drive, FileNode& root) {
        // The index stays as the directory was: files a name deletes are marked, not
        // looked up again, and their entries are all freed at the end.
        const FileIndex index(drive);
        std::vector<const FileIndex::File*> gone;
        std::unordered_set<const FileIndex::File*> deleted;
        for (const CpmName& name : names) {
            bool any = false;
            for (const FileIndex::Listed& listed : filesNamedIn(index, name)) {
                const FileIndex::File* file = index.fileOf(listed.entry);
                if (!file || !deleted.insert(file).second) continue;
                gone.push_back(file);
                any = true;
            }
            outcomes.push_back(any ? Status::success() : Status::failure(ErrorKind::NotFound, msg::kNoSuchFile));
        }
        std::vector<int> entries;
        for (const FileIndex::File* file : gone) {
            for (int entry : index.entriesOf(*file)) entries.push_back(entry);
            // A CP/M 3 password entry goes with its file, as CP/M 3 deletes it: left, it
            // would protect the next file of the name.
            if (auto password = findPasswordEntry(drive, drive.entry(file->first))) entries.push_back(*password);
        }
        if (!entries.empty()) freeEntries(root, entries);
        return Status::success();
    });
    if (!session) return session;
    return outcomes;
}

Status removeFiles(const ImageOperations& ops, const std::string& image, const std::string& format,
                   const CpmName& name) {
    auto outcomes = removeFilesNamed(ops, image, format, {name});
    if (!outcomes) return outcomes.status();
    return outcomes->front();
}

Status renameFileNamed(const ImageOperations& ops, const std::string& image, const std::string& format,
                       const std::string& from, const std::string& to) {
    return ops.withSession(image, format, SessionMode::Write, [&](Drive& drive, FileNode& root) {
        // A CP/M 3 password entry goes with its file, as CP/M 3 renames it; it names the
        // file by its own name, which the file carries only outside the action.
        int first = -1;
        (void)withReachableName(root, from, [&](const std::string& legal) {
            FileNode node;
            if (lookupName(root, legal, node)) first = node.number;
            return Status::success();
        });
        std::optional<int> password = first >= 0 ? findPasswordEntry(drive, drive.entry(first)) : std::nullopt;
        Status renamed =
            withReachableName(root, from, [&](const std::string& legal) { return renameFile(root, legal, to); });
        if (renamed && password) namePasswordEntry(drive, *password, drive.entry(first));
        return renamed;
    });
}

namespace {

Result<std::vector<FileAttributes>> changeFileAttributes(const ImageOperations& ops, const std::string& image,
                                                         const std::string& format, const CpmName& name, unsigned set,
                                                         unsigned clear, const ProtectionChange* protection) {
    std::optional<Password> password;
    if (protection) {
        auto normal = normalPassword(protection->password);
        if (!normal) return normal.status();
        password = *normal;
    }
    std::vector<FileAttributes> changed;
    const SessionMode mode = (set | clear) || protection ? SessionMode::Write : SessionMode::Read;
    Status session = ops.withSession(image, format, mode, [&](Drive&, FileNode& root) {
        std::vector<std::string> files = filesNamed(root, name);
        if (files.empty()) return Status::failure(ErrorKind::NotFound, msg::kNoSuchFile);
        for (const std::string& listed : files) {
            FileNode node;
            Status s = withReachableName(root, listed, [&](const std::string& legal) {
                if (Status found = lookupName(root, legal, node); !found) return found;
                unsigned attributes = (getAttributes(node) | set) & ~clear;
                if (set | clear) setAttributes(node, attributes);
                return Status::success();
            });
            // The password entry names the file by its own name, which it carries again
            // only once the action is over.
            if (s && protection) s = setPasswordMode(node, protection->mode, *password);
            if (!s) return s;
            changed.push_back({listed, node.attributes});
        }
        return Status::success();
    });
    if (!session) return session;
    return changed;
}

}  // namespace

Result<std::vector<FileAttributes>> changeAttributes(const ImageOperations& ops, const std::string& image,
                                                     const std::string& format, const CpmName& name, unsigned set,
                                                     unsigned clear) {
    return changeFileAttributes(ops, image, format, name, set, clear, nullptr);
}

Result<std::vector<FileAttributes>> changeAttributes(const ImageOperations& ops, const std::string& image,
                                                     const std::string& format, const CpmName& name, unsigned set,
                                                     unsigned clear, const ProtectionChange& protection) {
    return changeFileAttributes(ops, image, format, name, set, clear, &protection);
}

std::string passwordModeText(unsigned attributes) {
    if (attributes & AttrPasswordRead) return "Read";
    if (attributes & AttrPasswordWrite) return "Write";
    if (attributes & AttrPasswordDelete) return "Delete";
    return std::string();
}

Result<NameListing> listNames(const ImageOperations& ops, const std::string& image, const std::string& format,
                              const std::vector<std::string>& patterns, const std::string& everything) {
    NameListing listing;
    Status session = ops.withSession(image, format, SessionMode::Read, [&](Drive&, FileNode& root) {
        // The directory is read once for the names shown and the ones the default hides.
        const ListedNames all = listDirectoryNames(root);
        listing.names = matchListedNames(all, patterns);
        if (everything.empty()) return Status::success();
        for (const std::string& listed : matchListedNames(all, {everything}))
            if (listed.size() > 2 && listed[0] != '.' && listed[0] != '[' && listed.find('.') == std::string::npos)
                ++listing.withoutExtension;
        return Status::success();
    });
    if (!session) return session;
    return listing;
}

Result<int> countFiles(const ImageOperations& ops, const std::string& image, const std::string& format) {
    int count = 0;
    Status session = ops.withSession(image, format, SessionMode::Read, [&](Drive&, FileNode& root) {
        for (const std::string& listed : expandPatterns({"*"}, root))
            if (listed.size() > 2 && listed[0] >= '0' && listed[0] <= '9') ++count;
        return Status::success();
    });
    if (!session) return session;
    return count;
}

}  // namespace brindle
