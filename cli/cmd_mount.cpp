// mount and umount: an image as a folder through the kernel's FUSE, each call of the
// kernel handed to the mount's file system in operations.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "command.h"
#include "fuse_library.h"
#include "operations/mountfs.h"

extern char** environ;

namespace brindle::cli {

namespace {

MountFs& fs() { return *static_cast<MountFs*>(fuse_get_context()->private_data); }

// The answer to the kernel; a failed operation of the image also says why on the error
// stream (the terminal of a mount in the foreground; nowhere in the background).
int answer(const char* path, int error) {
    if (error != 0) {
        std::string why = fs().takeFailure();
        if (!why.empty()) std::cerr << "brindle mount: " << path << ": " << why << std::endl;
    }
    return -error;
}

timespec timeOf(HostTime t) { return timespec{time_t(t), 0}; }

void fillStat(const MountAttributes& a, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const mode_t permissions = a.writable ? 0644 : 0444;
    st->st_mode = a.directory ? (S_IFDIR | (permissions | 0111)) : (S_IFREG | permissions);
    st->st_nlink = a.directory ? 2 : 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_size = off_t(a.size);
    // Programs copy in pieces of this size (cp: at least 128 KB): large pieces, few calls.
    st->st_blksize = 1 << 20;
    st->st_blocks = blkcnt_t((a.size + 511) / 512);
    st->st_atim = timeOf(a.accessed);
    st->st_mtim = timeOf(a.modified);
    st->st_ctim = timeOf(a.changed);
}

void* onInit(fuse_conn_info* conn, fuse_config* cfg) {
    // O_TRUNC comes with the open, so an emptied file reaches the disk only at its close.
    if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // A listing hands the kernel every file's attributes with its name, so `ls -l` of a
    // large directory asks nothing more, file by file.
    if (conn->capable & FUSE_CAP_READDIRPLUS) {
        conn->want |= FUSE_CAP_READDIRPLUS;
        conn->want &= ~unsigned(FUSE_CAP_READDIRPLUS_AUTO);
    }
    conn->max_readahead = 1 << 20;
    cfg->entry_timeout = 1.0;
    cfg->attr_timeout = 1.0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->hard_remove = 1;
    return fuse_get_context()->private_data;
}

void onDestroy(void* data) { static_cast<MountFs*>(data)->flushAll(); }

int onGetattr(const char* path, struct stat* st, fuse_file_info*) {
    MountAttributes a;
    if (int r = fs().getattr(path, a); r != 0) return answer(path, r);
    fillStat(a, st);
    return 0;
}

// Entries are given with their offsets: the listing goes to the kernel in pieces, and
// only so does the library hand each file's attributes along with its name.
int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
              fuse_readdir_flags flags) {
    std::vector<MountEntry> entries;
    if (int r = fs().readdir(path, entries); r != 0) return answer(path, r);
    const auto plus = (flags & FUSE_READDIR_PLUS) ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags(0);
    struct stat st;
    MountAttributes folder;
    folder.directory = true;
    for (off_t at = offset; at < off_t(entries.size()) + 2; ++at) {
        int full = 0;
        if (at < 2) {
            fillStat(folder, &st);
            full = fill(buffer, at == 0 ? "." : "..", &st, at + 1, fuse_fill_dir_flags(0));
        } else {
            const MountEntry& e = entries[std::size_t(at - 2)];
            fillStat(e.attributes, &st);
            full = fill(buffer, e.name.c_str(), &st, at + 1, plus);
        }
        if (full != 0) break;
    }
    return 0;
}

int onOpen(const char* path, fuse_file_info* fi) {
    const bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
    std::uint64_t handle = 0;
    if (int r = fs().open(path, write, (fi->flags & O_TRUNC) != 0, handle); r != 0) return answer(path, r);
    fi->fh = handle;
    fi->keep_cache = fs().unchangedSinceLastOpen(handle) ? 1 : 0;
    // A file opened for writing only has no use for the kernel's copy of its pages: its
    // bytes go straight to the mount, one copy fewer.
    fi->direct_io = (fi->flags & O_ACCMODE) == O_WRONLY ? 1 : 0;
    return 0;
}

int onCreate(const char* path, mode_t, fuse_file_info* fi) {
    std::uint64_t handle = 0;
    if (int r = fs().create(path, handle); r != 0) return answer(path, r);
    fi->fh = handle;
    fi->direct_io = (fi->flags & O_ACCMODE) == O_WRONLY ? 1 : 0;
    return 0;
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return int(fs().read(fi->fh, offset, size, reinterpret_cast<std::uint8_t*>(buffer)));
}

int onWrite(const char*, const char* data, size_t size, off_t offset, fuse_file_info* fi) {
    return int(fs().write(fi->fh, offset, reinterpret_cast<const std::uint8_t*>(data), size));
}

int onFlush(const char* path, fuse_file_info* fi) { return answer(path, fs().flush(fi->fh)); }
int onFsync(const char* path, int, fuse_file_info* fi) { return answer(path, fs().flush(fi->fh)); }
int onRelease(const char* path, fuse_file_info* fi) { return answer(path, fs().release(fi->fh)); }

int onTruncate(const char* path, off_t size, fuse_file_info* fi) {
    return answer(path, fs().truncate(path, size, fi ? std::optional<std::uint64_t>(fi->fh) : std::nullopt));
}

int onUnlink(const char* path) { return answer(path, fs().unlink(path)); }
int onMkdir(const char* path, mode_t) { return -fs().mkdir(path); }
int onRmdir(const char* path) { return -fs().rmdir(path); }

int onRename(const char* from, const char* to, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    if (flags & RENAME_NOREPLACE) {
        MountAttributes a;
        if (fs().getattr(to, a) == 0) return -EEXIST;
    }
    return answer(from, fs().rename(from, to));
}

int onChmod(const char* path, mode_t mode, fuse_file_info*) {
    return answer(path, fs().chmod(path, (mode & 0222) != 0));
}

// CP/M keeps no owners: every file is the mounting user's, and stays so.
int onChown(const char*, uid_t uid, gid_t gid, fuse_file_info*) {
    bool same = (uid == uid_t(-1) || uid == getuid()) && (gid == gid_t(-1) || gid == getgid());
    return same ? 0 : -EPERM;
}

HostTime givenTime(const timespec& t) {
    if (t.tv_nsec == UTIME_OMIT) return kKeepTime;
    if (t.tv_nsec == UTIME_NOW) return HostTime(std::time(nullptr));
    return HostTime(t.tv_sec);
}

int onUtimens(const char* path, const timespec tv[2], fuse_file_info*) {
    if (!tv) {
        HostTime now = HostTime(std::time(nullptr));
        return answer(path, fs().utimens(path, now, now));
    }
    return answer(path, fs().utimens(path, givenTime(tv[0]), givenTime(tv[1])));
}

int onStatfs(const char*, struct statvfs* st) {
    MountSpace s;
    if (int r = fs().statfs(s); r != 0) return answer("/", r);
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = static_cast<unsigned long>(s.blockSize);
    st->f_blocks = fsblkcnt_t(s.blocks);
    st->f_bfree = st->f_bavail = fsblkcnt_t(s.freeBlocks);
    st->f_files = fsfilcnt_t(s.entries);
    st->f_ffree = st->f_favail = fsfilcnt_t(s.freeEntries);
    st->f_namemax = static_cast<unsigned long>(s.nameLength);
    return 0;
}

fuse_operations mountOperations() {
    fuse_operations o{};
    o.init = onInit;
    o.destroy = onDestroy;
    o.getattr = onGetattr;
    o.readdir = onReaddir;
    o.open = onOpen;
    o.create = onCreate;
    o.read = onRead;
    o.write = onWrite;
    o.flush = onFlush;
    o.fsync = onFsync;
    o.release = onRelease;
    o.truncate = onTruncate;
    o.unlink = onUnlink;
    o.mkdir = onMkdir;
    o.rmdir = onRmdir;
    o.rename = onRename;
    o.chmod = onChmod;
    o.chown = onChown;
    o.utimens = onUtimens;
    o.statfs = onStatfs;
    return o;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// The options of -o: ro, rw, or both in a comma list (the last one counts).
std::optional<bool> readOnlyOption(const Arguments& args) {
    bool readOnly = false;
    for (const std::string& value : args.values("-o")) {
        std::size_t at = 0;
        while (at <= value.size()) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            std::string option = value.substr(at, comma - at);
            if (option == "ro") readOnly = true;
            else if (option == "rw") readOnly = false;
            else return std::nullopt;
            at = comma + 1;
        }
    }
    return readOnly;
}

int mountCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 2)
        return c.usageError(p.size() < 2 ? "DIR is missing: the folder to mount on" : "mount takes IMAGE and DIR");
    auto readOnly = readOnlyOption(c.args);
    if (!readOnly) return fail("unknown mount option " + c.args.value("-o") + "; brindle mount knows ro and rw");
    // libfuse3 is loaded here, by the first mount; the other commands never load it.
    if (!fuseLibrary().loaded()) return fail("can not mount " + p[0] + " on " + p[1] + ": " + fuseLibrary().failure());
    // In the background the mount runs in the root folder: every path it keeps is absolute.
    const std::string image = absolutePath(p[0]);
    const std::string folder = absolutePath(p[1]);
    c.useDefinitionsFor(image);
    if (c.args.has("-d")) c.ops.paths.imageDiskdefsPath = absolutePath(c.args.value("-d"));
    // Other programs hold the image for one operation at a time: the mount waits its turn.
    c.ops.waitForLock = true;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return fail("not a folder: " + p[1]);
    MountOptions options;
    options.readOnly = *readOnly || ::access(image.c_str(), W_OK) != 0;
    options.text = c.args.has("--text");
    options.userDirs = c.args.has("--user-dirs");
    MountFs mountFs(c.ops, image, c.args.value("-f"), options);
    Status failure = Status::success();
    if (mountFs.start(failure) != 0) return c.report(failure);

    std::string fuseOptions = "fsname=" + image + ",subtype=brindle";
    if (options.readOnly) fuseOptions += ",ro";
    std::vector<std::string> argv = {"brindle", "-o", fuseOptions};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    fuse_args args = FUSE_ARGS_INIT(int(pointers.size()), pointers.data());
    const fuse_operations operations = mountOperations();
    fuse* session = fuse_new(&args, &operations, sizeof operations, &mountFs);
    if (!session) return fail("can not mount " + p[0] + " on " + p[1]);
    if (fuse_mount(session, folder.c_str()) != 0) {
        fuse_destroy(session);
        return fail("can not mount " + p[0] + " on " + p[1]);
    }
    // Until here every failure is said on the terminal; from here on the mount serves.
    if (fuse_daemonize(c.args.has("--foreground") ? 1 : 0) != 0) {
        fuse_unmount(session);
        fuse_destroy(session);
        return fail("can not run in the background");
    }
    fuse_set_signal_handlers(fuse_get_session(session));
    int served = fuse_loop(session);
    fuse_remove_signal_handlers(fuse_get_session(session));
    fuse_unmount(session);
    fuse_destroy(session);
    return served == 0 ? kSuccess : kFailure;
}

// One run of fusermount3 -u DIR; with `quiet` its error stream goes to /dev/null.
Result<bool> unmountOnce(const std::string& folder, bool quiet) {
    std::vector<std::string> argv = {"fusermount3", "-u", folder};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int e = posix_spawnp(&pid, "fusermount3", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return Status::failure("can not run fusermount3: " + systemText(e));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return Status::failure("can not run fusermount3: " + systemText(errno));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// fusermount3 -u DIR: the tool that unmounts a FUSE folder of one's own, root or not. The
// kernel lets go of a file a moment after the program that closed it has ended: a folder
// still busy is tried again for a second before the refusal is shown.
int umountCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 1) return c.usageError("umount takes one DIR");
    constexpr int kAttempts = 10;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto done = unmountOnce(p[0], attempt < kAttempts);
        if (!done) return c.report(done.status());
        if (*done) return kSuccess;
        if (attempt < kAttempts) usleep(100 * 1000);
    }
    return fail("can not unmount " + p[0]);
}

const RegisterCommand mountReg{
    Command{.name = "mount",
            .options = {{{"-o"}, true}, {{"--text"}, false}, {{"--user-dirs"}, false}, {{"--foreground"}, false}},
            .needsImage = true,
            .run = mountCommand,
            .usageLine =
                "brindle mount [-d FILE] [-f FORMAT] [-T TYPE] [-o ro] [--text] [--user-dirs] [--foreground] IMAGE DIR",
            .order = 90,
            .help = "Mount the image on the folder DIR through FUSE, for reading and writing with any\n"
                    "program: user area 0's files at the top, the other areas' as folders 1/..15/. A file\n"
                    "written there becomes a CP/M file in one step when it is closed. Other programs,\n"
                    "brindle and brindlegui too, keep using the image while it is mounted. Unmount with\n"
                    "brindle umount DIR (or fusermount3 -u DIR).\n"
                    "\n"
                    "  -o ro             read only (an image one may not write is always mounted so)\n"
                    "  --text            CR LF to LF on reading, ending at the first ^Z; LF to CR LF on writing\n"
                    "  --user-dirs       every user area as a folder, 00/..15/, nothing at the top\n"
                    "  --foreground      stay in the foreground until unmounted\n"
                    "\n"
                    "Example: brindle mount -f ibm-3740 disk.img ~/disk\n"}};

const RegisterCommand umountReg{Command{.name = "umount",
                                        .options = {},
                                        .needsImage = false,
                                        .run = umountCommand,
                                        .usageLine = "brindle umount DIR",
                                        .order = 91,
                                        .help = "Unmount a folder that brindle mount serves (fusermount3 -u DIR).\n"
                                                "\n"
                                                "Example: brindle umount ~/disk\n"}};

}  // namespace

}  // namespace brindle::cli
