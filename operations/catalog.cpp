#include "catalog.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "brindle/cpmfs.h"
#include "catalog_sha256.h"
#include "details.h"
#include "format_detection.h"
#include "image_check.h"
#include "reach.h"
#include "shared_library.h"

namespace brindle {

namespace {

// The longest archive member read: more than any CP/M disk holds, so that an archive that
// unpacks to endless bytes stops there.
constexpr std::int64_t kMaxMemberBytes = std::int64_t(1) << 30;
constexpr std::size_t kChunk = 1 << 16;
// The largest image read from memory (an 8 MB hard disk and more); larger ones are read
// from the file, so that no worker holds more.
constexpr std::int64_t kMaxKeptBytes = std::int64_t(16) << 20;
constexpr std::size_t kShownCandidates = 5;

std::string attributeText(unsigned a) {
    static const std::pair<unsigned, const char*> names[] = {{AttrReadOnly, "R/O"}, {AttrSystem, "SYS"},
                                                             {AttrArchive, "ARC"},  {AttrF1, "F1"},
                                                             {AttrF2, "F2"},        {AttrF3, "F3"},
                                                             {AttrF4, "F4"}};
    std::string out;
    for (const auto& [bit, name] : names)
        if (a & bit) out += (out.empty() ? "" : " ") + std::string(name);
    return out;
}

// Texts of the operations name the file they read; a member's private file is named as
// the member instead.
std::string shownText(std::string text, const std::string& path, const std::string& shown) {
    if (path == shown || path.empty()) return text;
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + shown.size()))
        text.replace(at, path.size(), shown);
    return text;
}

std::string failureText(const Status& s) { return s.cause().empty() ? s.text() : s.text() + ": " + s.cause(); }

// The sha256 of one file's contents, or empty when it cannot be read whole.
std::string fileSha256(FileNode& root, const std::string& listed, std::vector<std::uint8_t>& buffer) {
    Sha256 hash;
    Status read = withReachableName(root, listed, [&](const std::string& legal) {
        FileNode node;
        OpenFile file;
        Status opened = lookupName(root, legal, node);
        if (opened) opened = openFile(node, file, OpenMode::Read);
        if (!opened) return opened;
        for (;;) {
            auto got = readFile(file, buffer.data(), std::int64_t(buffer.size()));
            if (!got) {
                return Status(got.status());
            }
            if (*got == 0) break;
            hash.add(std::span<const std::uint8_t>(buffer.data(), std::size_t(*got)));
        }
        return Status::success();
    });
    return read ? hash.hex() : std::string();
}

// Every file with its contents' sha256, and what the check finds, in one session: the
// format is the one detection chose, so the session does not weigh the image again.
void addFilesAndProblems(const ImageOperations& ops, const std::string& path, const std::string& shown,
                         CatalogImage& image) {
    std::vector<Finding> findings;
    Status session = ops.withSession(
        path, image.format, SessionMode::Read,
        [&](Drive& drive, FileNode& root) {
            std::vector<std::uint8_t> buffer(kChunk);
            for (const FileDetails& d : mountedFileDetails(drive, root, {"*"})) {
                std::string sha = fileSha256(root, d.listedName, buffer);
                const std::string name = shownName(d.listedName);
                if (sha.empty()) image.problems.push_back({"unreadable", "cannot read " + name});
                image.files.push_back({d.user, name, d.size, d.records, attributeText(d.attributes), d.created,
                                       d.modified, d.accessed, sha});
            }
            findings = checkImage(drive);
            return Status::success();
        },
        Weighing::None);
    if (!session) {
        image.problems.push_back({"unreadable", shownText(failureText(session), path, shown)});
        return;
    }
    for (const Finding& f : findings)
        image.problems.push_back({findingKindName(f.kind), shownText(f.text, path, shown)});
}

// The file's sha256; its bytes are kept in `kept` while they are no more than the limit.
Result<std::string> hashFile(int fd, std::int64_t& size, std::vector<std::uint8_t>& kept) {
    Sha256 hash;
    std::vector<std::uint8_t> buffer(kChunk);
    size = 0;
    kept.clear();
    bool keeping = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure("cannot read the file").because(systemText(errno));
        if (n == 0) break;
        std::span<const std::uint8_t> got(buffer.data(), std::size_t(n));
        hash.add(got);
        size += n;
        keeping = keeping && size <= kMaxKeptBytes;
        if (keeping) kept.insert(kept.end(), got.begin(), got.end());
        else std::vector<std::uint8_t>().swap(kept);
    }
    return hash.hex();
}

// An archive by its first bytes: zip, tar (also inside gzip, bzip2 or xz).
const char* archiveKind(int fd) {
    unsigned char head[512] = {};
    long n = long(::pread(fd, head, sizeof head, 0));
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return "zip";
    if (n >= 262 && std::string_view(reinterpret_cast<const char*>(head) + 257, 5) == "ustar") return "tar";
    if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "tar";
    if (n >= 3 && head[0] == 'B' && head[1] == 'Z' && head[2] == 'h') return "tar";
    if (n >= 6 && std::string_view(reinterpret_cast<const char*>(head), 6) == std::string_view("\xFD"
                                                                                               "7zXZ\0",
                                                                                               6))
        return "tar";
    return nullptr;
}

// A private file that no one else can name and that goes when it is closed.
int privateFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp != nullptr && *tmp ? tmp : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/brindle-member-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool writeAll(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= std::size_t(n);
    }
    return true;
}

CatalogImage skippedMember(const std::string& name, std::string reason) {
    CatalogImage image;
    image.member = name;
    image.container = "raw";
    image.reason = std::move(reason);
    return image;
}

}  // namespace

// Reads of the one image being catalogued come from the bytes the reader kept of it; any
// other file, and a write, goes to the host.
class MemoryIo : public DeviceIo {
public:
    void use(std::string path, std::vector<std::uint8_t> bytes) {
        path_ = std::move(path);
        bytes_ = std::move(bytes);
        open_.clear();
    }
    void clear() { use("", {}); }
    int open(const char* path, int flags, int permissions) override {
        int fd = ::open(path, flags, permissions);
        if (fd >= 0 && !path_.empty() && path == path_ && (flags & O_ACCMODE) == O_RDONLY) open_.insert(fd);
        return fd;
    }
    long pread(int fd, void* buffer, std::size_t length, std::int64_t position) override {
        if (open_.count(fd) == 0) return DeviceIo::pread(fd, buffer, length, position);
        if (position < 0) {
            errno = EINVAL;
            return -1;
        }
        if (std::uint64_t(position) >= bytes_.size()) return 0;
        std::size_t n = std::min(length, bytes_.size() - std::size_t(position));
        std::memcpy(buffer, bytes_.data() + position, n);
        return long(n);
    }
    int close(int fd) override {
        open_.erase(fd);
        return ::close(fd);
    }

private:
    std::string path_;
    std::vector<std::uint8_t> bytes_;
    std::set<int> open_;
};

class MemoryOpener : public ImageOpener {
public:
    Result<std::unique_ptr<SectorDevice>> open(const std::string& path, AccessMode mode) const override {
        return openImageFile(path, mode, io, nullptr);
    }
    mutable MemoryIo io;
};

CatalogReader::CatalogReader(const ImageOperations& ops) : ops_(ops), opener_(std::make_shared<MemoryOpener>()) {
    ops_.useOpener(opener_);
}

CatalogReader::~CatalogReader() = default;

CatalogImage CatalogReader::image(const std::string& path, const std::string& shown, const std::string& sha256,
                                  std::vector<std::uint8_t> bytes, std::int64_t size) {
    // An image larger than the reader keeps is read from its file.
    if (std::int64_t(bytes.size()) == size) opener_->io.use(path, std::move(bytes));
    else opener_->io.clear();
    CatalogImage image = catalogImageFile(ops_, path, shown, sha256);
    opener_->io.clear();
    return image;
}

// Each regular member of the archive, unpacked into a private file and read as an image.
void CatalogReader::readArchive(const std::string& path, SourceSink& sink) {
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_gnutar(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_filename(a, path.c_str(), kChunk) != ARCHIVE_OK) {
        const char* text = archive_error_string(a);
        sink.image(skippedMember("", std::string("cannot read the archive: ") + (text ? text : "damaged")));
        archive_read_free(a);
        return;
    }
    std::vector<char> buffer(kChunk);
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            const char* text = archive_error_string(a);
            sink.image(
                skippedMember(entry != nullptr && archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "",
                              std::string("cannot read the archive: ") + (text ? text : "damaged")));
            break;
        }
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* pathname = archive_entry_pathname(entry);
        const std::string name = pathname != nullptr ? pathname : "";
        sink.member(name);
        int fd = privateFile();
        if (fd < 0) {
            sink.image(skippedMember(name, "cannot unpack the member: " + systemText(errno)));
            continue;
        }
        Sha256 hash;
        std::int64_t size = 0;
        std::vector<std::uint8_t> kept;
        std::string failure;
        for (;;) {
            la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                const char* text = archive_error_string(a);
                failure = std::string("cannot unpack the member: ") + (text ? text : "damaged");
                break;
            }
            size += n;
            if (size > kMaxMemberBytes) {
                failure = "the member is larger than " + std::to_string(kMaxMemberBytes) + " bytes";
                break;
            }
            std::span<const std::uint8_t> got(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(n));
            hash.add(got);
            if (size <= kMaxKeptBytes) kept.insert(kept.end(), got.begin(), got.end());
            else std::vector<std::uint8_t>().swap(kept);
            if (!writeAll(fd, buffer.data(), std::size_t(n))) {
                failure = "cannot unpack the member: " + systemText(errno);
                break;
            }
        }
        if (!failure.empty()) {
            ::close(fd);
            CatalogImage skipped = skippedMember(name, failure);
            skipped.size = size;
            sink.image(skipped);
            if (size > kMaxMemberBytes) continue;
            break;  // the stream after a damaged member is not to be trusted
        }
        const std::string privatePath = "/proc/self/fd/" + std::to_string(fd);
        CatalogImage member = image(privatePath, path + ":" + name, hash.hex(), std::move(kept), size);
        ::close(fd);
        member.member = name;
        member.size = size;
        sink.image(member);
    }
    archive_read_free(a);
}

CatalogImage catalogImageFile(const ImageOperations& ops, const std::string& path, const std::string& shown,
                              const std::string& sha256) {
    CatalogImage image;
    image.sha256 = sha256;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) image.size = st.st_size;
    auto container = containerType(path);
    if (!container) {
        image.container = "unreadable";
        image.reason = shownText(failureText(container.status()), path, shown);
        return image;
    }
    image.container = *container;
    auto detection = detectFormat(ops, path);
    if (!detection) {
        image.reason = shownText(failureText(detection.status()), path, shown);
        return image;
    }
    for (std::size_t i = 0; i < detection->candidates.size() && i < kShownCandidates; ++i)
        image.candidates += (i ? ", " : "") + detection->candidates[i].names.front();
    auto chosen = chooseDetectedFormat(*detection, shown);
    // A raw file that no definition fits by size is no image; a container is one anyway.
    if (detection->candidates.empty() && image.container == "raw") {
        image.reason = chosen.text();
        return image;
    }
    if (!chosen) {
        image.status = ImageStatus::Unknown;
        image.reason = chosen.text();
        return image;
    }
    image.status = ImageStatus::Known;
    image.format = *chosen;
    addFilesAndProblems(ops, path, shown, image);
    return image;
}

void CatalogReader::read(const std::string& path, const std::string& knownSha256, SourceSink& sink, bool& transient) {
    transient = false;
    // Not following a link, and not waiting on a FIFO put in the file's place meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string reason = fd < 0 ? "cannot open it: " + systemText(errno) : "not a regular file";
        if (fd >= 0) ::close(fd);
        transient = true;
        sink.start(0, "", "file");
        sink.image(skippedMember("", reason));
        return;
    }
    std::int64_t size = 0;
    std::vector<std::uint8_t> bytes;
    auto sha = hashFile(fd, size, bytes);
    if (!sha) {
        ::close(fd);
        transient = true;
        sink.start(0, "", "file");
        sink.image(skippedMember("", failureText(sha.status())));
        return;
    }
    if (!knownSha256.empty() && *sha == knownSha256) {
        ::close(fd);
        sink.unchanged();
        return;
    }
    const char* kind = archiveKind(fd);
    ::close(fd);
    // libarchive is loaded by the first archive met. Without it the archive is skipped,
    // and read again by the next run, which may find the library installed.
    if (kind != nullptr && !archiveLibrary().loaded()) {
        transient = true;
        sink.start(size, "", kind);
        sink.image(skippedMember("", "cannot read the archive: " + archiveLibrary().failure()));
        return;
    }
    sink.start(size, *sha, kind != nullptr ? kind : "file");
    if (kind != nullptr) {
        readArchive(path, sink);
        return;
    }
    CatalogImage whole = image(path, path, *sha, std::move(bytes), size);
    whole.size = size;
    sink.image(whole);
}

}  // namespace brindle
