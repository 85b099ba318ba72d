#include "libdsk_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libdsk.h uses size_t without including its header.
#include <libdsk.h>

#include "brindle/base/messages.h"
#include "container_file.h"
#include "replace_file.h"

// LibDsk 1.5.9's ImageDisk driver keeps the buffer of a file it looked at and rejected
// (every raw image passes by it during detection): a few KB per open that are LibDsk's,
// not ours. The leak checker of a sanitizer build is told so; nothing else is hidden.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdsk.so\n"; }
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdsk.so\n"; }
#endif
#endif

namespace brindle {

namespace {
// The LibDsk driver a file's signature names, and whether its header passed our check
// for that driver: empty for a file with no such signature.
struct DoorCheck {
    std::string driver;
    bool sound = false;
};
DoorCheck doorCheck(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> headerOf(const std::string& path);
bool hasDoorCheck(const std::string& driver);
}  // namespace

struct LibDskDevice::Geometry {
    DSK_GEOMETRY g{};
};

namespace {

constexpr std::uint8_t kFiller = 0xE5;

// The drivers Brindle writes: each one is made, formatted, written, closed and read back
// by the tests for every shipped definition it can hold. LibDsk writes others too, but
// an archive format written by a path no test covers could be lost at the next close.
constexpr const char* kWritable[] = {"dsk", "edsk", "imd", "ydsk", "ldbs", "raw", "rawoo", "rawob", "logical"};

bool isWritable(const std::string& driver) {
    return std::find(std::begin(kWritable), std::end(kWritable), driver) != std::end(kWritable);
}

// LibDsk reports progress through callbacks; nothing of it reaches the terminal.
void quietReport(const char*) {}
void quietReportEnd() {}

void silenceLibDsk() { dsk_reportfunc_set(quietReport, quietReportEnd); }

// A system error with no errno is a read that came up short: LibDsk read past the end of
// a file cut short. Callers clear errno before the call they report.
std::string libdskText(dsk_err_t error) {
    if (error == DSK_ERR_SYSERR) return errno != 0 ? systemText(errno) : "the container is damaged: it is cut short";
    const char* text = dsk_strerror(error);
    return text != nullptr ? text : "LibDsk error " + std::to_string(error);
}

Status libdskFailure(std::string_view what, dsk_err_t error) {
    return Status::failure(std::string(what) + ": " + libdskText(error));
}

bool knownDriver(const std::string& name) {
    for (int i = 0;; ++i) {
        char* type = nullptr;
        if (dsk_type_enum(i, &type) != DSK_ERR_OK || type == nullptr) return false;
        if (name == type) return true;
    }
}

dsk_sides_t sidednessOf(SideOrder order) {
    if (order == SideOrder::OutOut) return SIDES_OUTOUT;
    if (order == SideOrder::OutBack) return SIDES_OUTBACK;
    return SIDES_ALT;
}

std::string describe(int tracks, int sectors, int secLength) {
    return std::to_string(tracks) + " tracks of " + std::to_string(sectors) + " x " + std::to_string(secLength) +
           "-byte sectors";
}

// Whether a logical track is both sides of cylinder t: its sectors are side 0's in ID
// order, then side 1's, each kept as side * kSideStep + ID.
bool wholeCylinder(const DeviceLayout& layout) { return layout.sideOrder == SideOrder::Cylinder; }
constexpr int kSideStep = 1 << 16;

// LibDsk's named geometry ("pcw720", "cpcsys", ...), or none.
bool namedGeometry(const std::string& name, DSK_GEOMETRY& out) {
    for (int id = 0;; ++id) {
        DSK_GEOMETRY g{};
        dsk_cchar_t found = nullptr;
        if (dg_stdformat(&g, dsk_format_t(id), &found, nullptr) != DSK_ERR_OK) return false;
        if (found != nullptr && name == found) {
            out = g;
            return true;
        }
    }
}

}  // namespace

Result<std::string> detectContainer(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::string();
    std::vector<std::uint8_t> start = headerOf(path);
    if (std::string own = ownContainerKind(start); !own.empty()) {
        auto device = openOwnContainer(path, AccessMode::ReadOnly, hostIo(), own);
        if (!device) return device.status();
        return own;
    }
    DoorCheck check = doorCheck(start);
    if (check.driver.empty()) return std::string();
    if (!check.sound) return Status::failure("the " + check.driver + " container is damaged: its header does not hold");
    std::string driver = check.driver;
    auto device = LibDskDevice::open(path, AccessMode::ReadOnly, hostIo(), driver);
    if (!device) return device.status();
    return (*device)->driver();
}

std::vector<ContainerDriver> containerDrivers() {
    std::vector<ContainerDriver> drivers;
    for (int i = 0;; ++i) {
        char* type = nullptr;
        char* description = nullptr;
        if (dsk_type_enum(i, &type) != DSK_ERR_OK || type == nullptr) break;
        (void)dsk_typedesc_enum(i, &description);
        std::string text = description != nullptr ? description : "";
        while (!text.empty() && text.back() == ' ') text.pop_back();
        drivers.push_back({type, text, isWritable(type)});
    }
    return drivers;
}

LibDskDevice::LibDskDevice(std::string path, AccessMode mode, DeviceIo& io, std::string driver)
    : path_(std::move(path)),
      mode_(mode),
      io_(io),
      driver_(std::move(driver)),
      geometry_(std::make_unique<Geometry>()) {}

LibDskDevice::~LibDskDevice() {
    if (!closed_) discard();
}

namespace {

// The LibDsk driver of the long tail of containers that a file's first bytes name, after
// our own check of its header for that driver: empty for a file that is no such container.
// The containers our own readers take (ImageDisk, TeleDisk, CopyQM, DSK) never come here.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Whether a block of the store lies whole inside the file; its data's offset and length.
bool soundBlock(std::span<const std::uint8_t> b, std::uint32_t at, std::size_t& data, std::size_t& length) {
    constexpr std::size_t kBlockHeader = 20;
    if (at < 20 || b.size() < kBlockHeader || at > b.size() - kBlockHeader) return false;
    if (std::memcmp(b.data() + at, "LDB\x01", 4) != 0) return false;
    std::uint32_t stored = le32(b, at + 8), full = le32(b, at + 12);
    if (stored > b.size() - at - kBlockHeader || full > kMostContainerData) return false;
    data = at + kBlockHeader;
    length = stored;
    return true;
}

// LibDsk allocates a block's full length as its header claims it, wherever a pointer leads:
// every block header in the file must claim a length that a floppy's block can have.
bool blockLengthsBounded(std::span<const std::uint8_t> b) {
    constexpr std::uint32_t kMostBlock = 1 << 20;  // a track's headers or one sector's data
    for (std::size_t at = 0; at + 20 <= b.size(); ++at) {
        if (b[at] != 'L' || std::memcmp(b.data() + at, "LDB\x01", 4) != 0) continue;
        if (le32(b, at + 8) > kMostBlock || le32(b, at + 12) > kMostBlock) return false;
    }
    return true;
}

bool soundBlockStore(std::span<const std::uint8_t> b) {
    if (b.size() < 20 || !blockLengthsBounded(b)) return false;
    std::size_t data = 0, length = 0;
    for (std::size_t field : {8u, 12u, 16u})
        if (std::uint32_t at = le32(b, field); at != 0 && !soundBlock(b, at, data, length)) return false;
    std::uint32_t directory = le32(b, 16) != 0 ? le32(b, 16) : le32(b, 8);
    if (directory == 0) return true;
    if (!soundBlock(b, directory, data, length) || length < 2) return false;
    // Stored uncompressed: the count of entries, then each entry's type and offset.
    std::size_t count = std::size_t(b[data]) | std::size_t(b[data + 1]) << 8;
    if (count > (length - 2) / 8) return false;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t entryData = 0, entryLength = 0;
        if (std::uint32_t at = le32(b, data + 2 + 8 * k + 4); at != 0 && !soundBlock(b, at, entryData, entryLength))
            return false;
    }
    return true;
}

DoorCheck doorCheck(std::span<const std::uint8_t> bytes) {
    auto startsWith = [&](std::string_view text, std::size_t at = 0) {
        return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
    };
    // Apricot: a 128-byte header, then records of a 16-byte header each and their data.
    if (startsWith("ACT Apricot disk image\x1a\x04")) return {"apridisk", bytes.size() >= 128};
    // LibDsk's block store: its signature and file type, then offsets of blocks (0: none);
    // each block starts "LDB" 1, its type, its stored and its full length, a link; the
    // directory block lists the others as types and offsets.
    if (startsWith("LBS\x01")) return {"ldbs", startsWith("DSK\x02", 4) && soundBlockStore(bytes)};
    if (startsWith("QRST")) return {"qrst", bytes.size() >= 786};
    // YAZE: a 128-byte header of which the first 10 bytes are the signature.
    if (startsWith("<CPM_Disk>")) return {"ydsk", bytes.size() >= 128};
    if (startsWith("SYSTEME D'ARCHIVAGE PUKALL", 1)) return {"sap", bytes.size() >= 66};
    return {};
}

// The drivers of the long tail whose files carry a signature that doorCheck weighs.
bool hasDoorCheck(const std::string& driver) {
    return driver == "apridisk" || driver == "ldbs" || driver == "qrst" || driver == "ydsk" || driver == "sap";
}

// The drivers whose readers failed on damaged files under fuzzing (overruns and crashes):
// our own readers take these files, and LibDsk is never asked to read them.
bool unsafeReader(const std::string& driver) { return driver == "tele" || driver == "copyqm"; }

// The first bytes of a file, read with the host's own calls.
std::vector<std::uint8_t> fileStart(const std::string& path, std::size_t length) {
    std::vector<std::uint8_t> start;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return start;
    struct stat file {};
    if (::fstat(fd, &file) == 0 && file.st_size > 0) start.resize(std::min(length, std::size_t(file.st_size)));
    std::size_t done = 0;
    while (done < start.size()) {
        long n = long(::pread(fd, start.data() + done, start.size() - done, off_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    start.resize(done);
    return start;
}

// The first bytes of a file (as many as the longest header a check weighs: QRST's 786),
// or all of it where its driver's check needs more.
std::vector<std::uint8_t> headerOf(const std::string& path) {
    std::vector<std::uint8_t> start = fileStart(path, 1024);
    if (start.size() >= 4 && std::memcmp(start.data(), "LBS\x01", 4) == 0) return fileStart(path, kMostContainerBytes);
    return start;
}

}  // namespace

Result<std::unique_ptr<LibDskDevice>> LibDskDevice::openDetected(const std::string& path, AccessMode mode,
                                                                 DeviceIo& io) {
    // Only a regular file can be a container: LibDsk takes a folder for a disc of its own.
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return std::unique_ptr<LibDskDevice>();
    DoorCheck check = doorCheck(headerOf(path));
    if (check.driver.empty()) return std::unique_ptr<LibDskDevice>();
    // A file that names a container and is not a sound one is no raw image either.
    if (!check.sound) return Status::failure("the " + check.driver + " container is damaged: its header does not hold");
    return openDriver(path, mode, io, check.driver, true);
}

Result<std::unique_ptr<LibDskDevice>> LibDskDevice::open(const std::string& path, AccessMode mode, DeviceIo& io,
                                                         const std::string& driver) {
    return openDriver(path, mode, io, driver, false);
}

Result<std::unique_ptr<LibDskDevice>> LibDskDevice::openDriver(const std::string& path, AccessMode mode, DeviceIo& io,
                                                               const std::string& driver, bool headerChecked) {
    silenceLibDsk();
    if (!knownDriver(driver))
        return Status::failure("unknown container type \"" + driver + "\" (brindle containers lists the types)");
    std::unique_ptr<LibDskDevice> device(new LibDskDevice(path, mode, io, driver));
    // A session that only reads has nothing to replace.
    if (mode != AccessMode::ReadOnly) {
        auto target = writeTargetOf(path);
        if (!target) return target.status();
        device->target_ = *target;
    }
    if (mode == AccessMode::Create) {
        if (!isWritable(driver)) return Status::failure("Brindle does not write " + driver + " containers");
        return device;
    }
    if (unsafeReader(driver))
        return Status::failure("Brindle reads " + driver + " containers with a reader of its own, not through LibDsk");
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return Status::failure(systemText(errno));
    if (!S_ISREG(file.st_mode)) return Status::failure("a container is a regular file");
    if (std::uint64_t(file.st_size) > kMostContainerBytes)
        return Status::failure("the container is larger than any floppy disc's (" + std::to_string(file.st_size) +
                               " bytes)");
    // A type named on the command line passes the same check of its header as a detected one.
    if (!headerChecked && hasDoorCheck(driver)) {
        DoorCheck check = doorCheck(headerOf(path));
        if (check.driver != driver) return Status::failure("the file is not a " + driver + " container");
        if (!check.sound) return Status::failure("the " + driver + " container is damaged: its header does not hold");
    }
    // LibDsk opens files for writing whenever it can, and some drivers write at close even
    // when nothing changed: it only ever sees a private copy.
    if (Status s = device->openCopy(); !s) return s;
    if (Status s = device->probeGeometry(); !s) return s;
    return device;
}

// LibDsk's guess at a container's geometry divides by counts the file gives (a damaged
// block store's track of no sectors ends the process with SIGFPE), and no check of the
// file's structure can know every such count. The guess is made first in a child process
// of its own: when that one dies or hangs, the container is damaged and this process never
// makes the call.
Status LibDskDevice::probeGeometry() {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) return Status::failure(systemText(errno));
    if (child == 0) {
        // What LibDsk or a sanitizer would say on its way down is no message of ours.
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDERR_FILENO);
        DSK_GEOMETRY g{};
        (void)dsk_getgeom(dsk_, &g);
        ::_exit(0);
    }
    int status = 0;
    for (int waited = 0; waited < 1000; ++waited) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return Status::failure(systemText(errno));
        if (waited == 999) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            status = -1;
            break;
        }
        ::usleep(10000);
    }
    if (status == 0) return Status::success();
    discard();
    return Status::failure("the " + driver_ + " container is damaged: LibDsk can not tell its geometry");
}

Status LibDskDevice::setLayout(const DeviceLayout& layout) {
    if (layout.sector137) return Status::failure("137-byte sector slots have no meaning in a container");
    if (layout.offset != 0) return Status::failure("an offset has no meaning in a container");
    layout_ = layout;
    ids_.clear();
    Status s = mode_ == AccessMode::Create ? layoutOfNewContainer() : layoutOfContainer();
    laidOut_ = s.ok();
    return s;
}

// The container's geometry, where LibDsk can tell it; a raw driver takes the named one
// of the definition (its sides out and back, ...) where it gives one.
Status LibDskDevice::layoutOfContainer() {
    DSK_GEOMETRY& g = geometry_->g;
    (void)dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    dsk_psect_t probeCount = 0;
    DSK_FORMAT* probe = nullptr;
    recordsIds_ = dsk_ptrackids(dsk_, &g, 0, 0, &probeCount, &probe) != DSK_ERR_NOTIMPL;
    std::free(probe);
    // A file without sector headers has no geometry of its own but the definition's (or
    // the named one it gives), as a new one is made. LibDsk's guess at it is not asked
    // for: it reads the first sector as a boot record, and its raw drivers overrun their
    // buffer doing so.
    if (!recordsIds_) return layoutOfNewContainer();
    // A container that records its tracks knows their recording mode and rate.
    if (dsk_getgeom(dsk_, &g) != DSK_ERR_OK) (void)dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    probeRecordedTracks();
    if (wholeCylinder(layout_)) return layoutOfCylinders();
    int tracks = int(g.dg_cylinders) * int(g.dg_heads);
    int sectors = int(g.dg_sectors);
    int secLength = int(g.dg_secsize);
    // The first track of the file system tells its layout: reserved tracks may differ.
    int sample = std::min(layout_.reservedTracks, std::max(layout_.tracks, 1) - 1);
    dsk_pcyl_t cylinder = 0;
    dsk_phead_t head = 0;
    if (dg_lt2pt(&g, dsk_ltrack_t(std::max(sample, 0)), &cylinder, &head) != DSK_ERR_OK) sample = -1;
    dsk_psect_t count = 0;
    DSK_FORMAT* headers = nullptr;
    dsk_err_t e =
        sample < 0 || !recordsIds_ ? DSK_ERR_NOTIMPL : dsk_ptrackids(dsk_, &g, cylinder, head, &count, &headers);
    if (e == DSK_ERR_OK && count > 0) {
        // Sectors of the definition's size are counted; where the track holds none, its
        // own size is, so the text names what the track really holds.
        auto countOfLength = [&](int length) {
            std::vector<int> found;
            for (dsk_psect_t k = 0; k < count; ++k)
                if (int(headers[k].fmt_secsize) == length) found.push_back(int(headers[k].fmt_sector));
            std::sort(found.begin(), found.end());
            return int(std::unique(found.begin(), found.end()) - found.begin());
        };
        secLength = layout_.secLength;
        sectors = countOfLength(secLength);
        if (sectors == 0) {
            secLength = int(headers[0].fmt_secsize);
            sectors = countOfLength(secLength);
        }
    }
    std::free(headers);
    if (tracks < layout_.tracks || sectors != layout_.sectrk || secLength != layout_.secLength)
        return Status::failure("the definition gives " + describe(layout_.tracks, layout_.sectrk, layout_.secLength) +
                               ", the " + driver_ + " container holds " + describe(tracks, sectors, secLength));
    return Status::success();
}

namespace {

bool trackRecorded(DSK_PDRIVER dsk, const DSK_GEOMETRY& g, int cylinder, int head) {
    dsk_psect_t count = 0;
    DSK_FORMAT* headers = nullptr;
    dsk_err_t e = dsk_ptrackids(dsk, &g, dsk_pcyl_t(cylinder), dsk_phead_t(head), &count, &headers);
    std::free(headers);
    return e == DSK_ERR_OK && count > 0;
}

}  // namespace

// A container whose logical tracks are whole cylinders: as many cylinders of two sides as
// the definition has tracks, the first track of the file system both sides of its length.
Status LibDskDevice::layoutOfCylinders() {
    const DSK_GEOMETRY& g = geometry_->g;
    const int sample = std::clamp(layout_.reservedTracks, 0, std::max(layout_.tracks, 1) - 1);
    int sectors = 0;
    if (layout_.tracks > 0 && sample < int(g.dg_cylinders)) {
        const std::vector<int>* ids = nullptr;
        if (Status s = trackIds(sample, ids); !s) return s;
        sectors = int(ids->size());
    }
    if (int(g.dg_cylinders) < layout_.tracks || sectors != layout_.sectrk) {
        ids_.clear();
        return Status::failure("the definition gives " + describe(layout_.tracks, layout_.sectrk, layout_.secLength) +
                               ", the " + driver_ + " container holds " +
                               describe(int(g.dg_cylinders), sectors, layout_.secLength));
    }
    return Status::success();
}

// Sides and cylinders as the container records them. LibDsk's own geometry is no guide:
// it may come from a boot sector that reads like a PCW or DOS boot record.
void LibDskDevice::probeRecordedTracks() {
    DSK_GEOMETRY& g = geometry_->g;
    g.dg_sidedness = SIDES_ALT;
    g.dg_heads = 2;
    g.dg_cylinders = 65535;
    int heads = trackRecorded(dsk_, g, 0, 1) ? 2 : 1;
    int cylinders = 0;
    while (cylinders < 65535 && trackRecorded(dsk_, g, cylinders, 0)) ++cylinders;
    g.dg_heads = dsk_phead_t(heads);
    g.dg_cylinders = dsk_pcyl_t(cylinders);
    g.dg_sidedness = sidednessOf(layout_.sideOrder);
}

// A new container in the definition's geometry: LibDsk's named one where the definition
// gives it, else one side up to 85 tracks and two (alternating) above, the sector IDs
// from secbase on.
Status LibDskDevice::layoutOfNewContainer() {
    DSK_GEOMETRY& g = geometry_->g;
    if (!layout_.libdskFormat.empty()) {
        if (!namedGeometry(layout_.libdskFormat, g))
            return Status::failure("LibDsk has no geometry named " + layout_.libdskFormat);
        int tracks = int(g.dg_cylinders) * int(g.dg_heads);
        if (tracks != layout_.tracks || int(g.dg_sectors) != layout_.sectrk || int(g.dg_secsize) != layout_.secLength)
            return Status::failure("the definition gives " +
                                   describe(layout_.tracks, layout_.sectrk, layout_.secLength) + ", LibDsk's " +
                                   layout_.libdskFormat + " " + describe(tracks, int(g.dg_sectors), int(g.dg_secsize)));
        return Status::success();
    }
    // LibDsk 1.5.9 makes such YAZE files but refuses them when they are opened again.
    if (driver_ == "ydsk" && layout_.sectrk >= 128)
        return Status::failure("LibDsk does not read back ydsk files of 128 or more sectors per track");
    // The Extended DSK header has room for the lengths of 204 tracks, 29 sector headers
    // and 65024 bytes to a track; LibDsk writes more, which it then refuses to read.
    // A track that is a whole cylinder is two tracks of the container, each of half its
    // sectors.
    const bool cylinder = wholeCylinder(layout_);
    const int sides = cylinder ? 2 : 1;
    const int held = layout_.tracks * sides, perTrack = layout_.sectrk / sides;
    bool cpcemu = driver_ == "edsk" || driver_ == "dsk";
    if (cpcemu && (held > 204 || perTrack > 29 || perTrack * layout_.secLength > 0xFF00 - 0x100))
        return Status::failure("a " + driver_ + " file holds at most 204 tracks of 29 sectors and 65024 bytes");
    // ImageDisk records a cylinder, a sector count and an ID in a byte each.
    int heads = cylinder                                         ? 2
                : layout_.heads > 0                              ? layout_.heads
                : layout_.tracks > 85 && layout_.tracks % 2 == 0 ? 2
                                                                 : 1;
    if (heads > 2 || held % heads != 0)
        return Status::failure("a container holds one or two sides of whole cylinders, not " +
                               std::to_string(layout_.tracks) + " tracks on " + std::to_string(heads) + " sides");
    if (driver_ == "imd" && (held / heads > 255 || perTrack > 255 || layout_.secLength > 8192))
        return Status::failure(
            "an imd file holds at most 255 cylinders of 2 sides, 255 sectors to a track and "
            "8192 bytes to a sector");
    // LibDsk's own out-and-out and out-and-back arithmetic loses tracks past cylinder 255
    // (an ldbs file of a Kaypro 10 partition could not be written): such a disk is refused
    // before anything is written rather than made half.
    const bool outward = layout_.sideOrder == SideOrder::OutOut || layout_.sideOrder == SideOrder::OutBack;
    if (outward && layout_.tracks / heads > 255)
        return Status::failure("a " + driver_ + " file of more than 255 cylinders keeps its sides in turn only");
    (void)dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    g.dg_sidedness = sidednessOf(layout_.sideOrder);
    g.dg_heads = dsk_phead_t(heads);
    g.dg_cylinders = dsk_pcyl_t(held / heads);
    g.dg_sectors = dsk_psect_t(perTrack);
    g.dg_secbase = dsk_psect_t(layout_.secbase);
    g.dg_secsize = std::size_t(layout_.secLength);
    // Single density for 128-byte sectors, as 8-inch discs were recorded.
    g.dg_fm = layout_.secLength == 128 ? RECMODE_FM : RECMODE_MFM;
    g.dg_datarate = std::int64_t(perTrack) * layout_.secLength > 6400 ? RATE_HD : RATE_SD;
    return Status::success();
}

bool LibDskDevice::holds(int track, int sector) const {
    return laidOut_ && track >= 0 && track < layout_.tracks && sector >= 0 && sector < layout_.sectrk;
}

// The IDs of a track's sectors that have the definition's length, sorted, read once.
Status LibDskDevice::trackIds(int track, const std::vector<int>*& ids) {
    std::vector<int>& known = ids_[track];
    ids = &known;
    if (!known.empty()) return Status::success();
    DSK_GEOMETRY& g = geometry_->g;
    if (wholeCylinder(layout_)) return cylinderIds(track, known);
    dsk_pcyl_t cylinder = 0;
    dsk_phead_t head = 0;
    if (dg_lt2pt(&g, dsk_ltrack_t(track), &cylinder, &head) != DSK_ERR_OK)
        return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    if (!recordsIds_ || dsk_ == nullptr) {
        // Without sector headers the IDs run from the geometry's base; on an extended
        // surface the second side goes on after the first.
        int base = int(g.dg_secbase) + (g.dg_sidedness == SIDES_EXTSURFACE ? int(head) * int(g.dg_sectors) : 0);
        for (int k = 0; k < layout_.sectrk; ++k) known.push_back(base + k);
        return Status::success();
    }
    const Question q{int(cylinder), int(head), -1, std::size_t(layout_.secLength), int(g.dg_fm), int(g.dg_datarate)};
    dsk_err_t e = DSK_ERR_OK;
    if (const Answer* a = remembered(q)) {
        e = dsk_err_t(a->error);
        known = a->ids;
    } else {
        dsk_psect_t count = 0;
        DSK_FORMAT* headers = nullptr;
        errno = 0;
        e = dsk_ptrackids(dsk_, &g, cylinder, head, &count, &headers);
        if (e == DSK_ERR_OK)
            for (dsk_psect_t k = 0; k < count; ++k)
                if (int(headers[k].fmt_secsize) == layout_.secLength) known.push_back(int(headers[k].fmt_sector));
        std::free(headers);
        remember(q, Answer{int(e), {}, known});
    }
    if (e != DSK_ERR_OK) return libdskFailure("cannot read the sector headers of track " + std::to_string(track), e);
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    return Status::success();
}

// The sectors of both sides of cylinder `track` that have the definition's length: side 0's
// in ID order, then side 1's, each side numbered as its headers say.
Status LibDskDevice::cylinderIds(int track, std::vector<int>& known) {
    const DSK_GEOMETRY& g = geometry_->g;
    // A container of one side holds half of each cylinder's track.
    for (int head = 0; head < std::min(int(g.dg_heads), 2); ++head) {
        if (!recordsIds_ || dsk_ == nullptr) {
            for (int k = 0; k < layout_.sectrk / 2; ++k) known.push_back(head * kSideStep + int(g.dg_secbase) + k);
            continue;
        }
        dsk_psect_t count = 0;
        DSK_FORMAT* headers = nullptr;
        errno = 0;
        dsk_err_t e = dsk_ptrackids(dsk_, &g, dsk_pcyl_t(track), dsk_phead_t(head), &count, &headers);
        if (e == DSK_ERR_OK)
            for (dsk_psect_t k = 0; k < count; ++k)
                if (int(headers[k].fmt_secsize) == layout_.secLength && headers[k].fmt_sector < dsk_psect_t(kSideStep))
                    known.push_back(head * kSideStep + int(headers[k].fmt_sector));
        std::free(headers);
        if (e != DSK_ERR_OK)
            return libdskFailure("cannot read the sector headers of track " + std::to_string(track), e);
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    return Status::success();
}

Status LibDskDevice::sectorAt(int track, int sector, int& cylinder, int& head, int& id) {
    if (!holds(track, sector)) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    const std::vector<int>* ids = nullptr;
    if (Status s = trackIds(track, ids); !s) return s;
    if (std::size_t(sector) >= ids->size())
        return Status::failure("sector " + std::to_string(sector) + " of track " + std::to_string(track) +
                               " is missing from the container");
    const int found = (*ids)[std::size_t(sector)];
    if (wholeCylinder(layout_)) {
        cylinder = track;
        head = found / kSideStep;
        id = found % kSideStep;
        return Status::success();
    }
    dsk_pcyl_t c = 0;
    dsk_phead_t h = 0;
    (void)dg_lt2pt(&geometry_->g, dsk_ltrack_t(track), &c, &h);
    cylinder = int(c);
    head = int(h);
    id = found;
    return Status::success();
}

// Moves a run of sectors one at a time, each where the container keeps it: `move` gets its
// place and the sector's part of the buffer, and names what failed.
template <typename Move>
Status LibDskDevice::eachSector(int track, int sector, int count, const char* what, Move move) {
    DSK_GEOMETRY g = geometry_->g;
    g.dg_secsize = std::size_t(layout_.secLength);
    for (int k = 0; k < count; ++k) {
        int cylinder = 0, head = 0, id = 0;
        if (Status s = sectorAt(track, sector, cylinder, head, id); !s) return s;
        errno = 0;
        dsk_err_t e = move(g, std::size_t(k) * std::size_t(layout_.secLength), dsk_pcyl_t(cylinder), dsk_phead_t(head),
                           dsk_psect_t(id));
        if (e != DSK_ERR_OK)
            return libdskFailure(std::string("cannot ") + what + " sector " + std::to_string(sector) + " of track " +
                                     std::to_string(track),
                                 e);
        if (++sector == layout_.sectrk) {
            sector = 0;
            ++track;
        }
    }
    return Status::success();
}

Status LibDskDevice::readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) {
    if (closed_ || dsk_ == nullptr) return Status::failure(systemText(EBADF));
    assert(buffer.size() >= std::size_t(count) * std::size_t(layout_.secLength));
    return eachSector(track, sector, count, "read",
                      [&](const DSK_GEOMETRY& g, std::size_t at, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t id) {
                          const Question q{int(c), int(h), int(id), g.dg_secsize, int(g.dg_fm), int(g.dg_datarate)};
                          if (const Answer* a = remembered(q)) {
                              std::copy(a->bytes.begin(), a->bytes.end(), buffer.begin() + long(at));
                              return dsk_err_t(a->error);
                          }
                          dsk_err_t e = dsk_pread(dsk_, &g, buffer.data() + at, c, h, id);
                          Answer answer{int(e), {}, {}};
                          if (e == DSK_ERR_OK)
                              answer.bytes.assign(buffer.begin() + long(at), buffer.begin() + long(at + g.dg_secsize));
                          remember(q, std::move(answer));
                          return e;
                      });
}

// Only a session that only reads remembers, and only up to a bound: past it every
// question goes to LibDsk again.
const LibDskDevice::Answer* LibDskDevice::remembered(const Question& q) const {
    if (mode_ != AccessMode::ReadOnly) return nullptr;
    auto found = answers_.find(q);
    return found == answers_.end() ? nullptr : &found->second;
}

void LibDskDevice::remember(const Question& q, Answer answer) {
    constexpr std::size_t kMostRemembered = std::size_t(4) << 20;
    if (mode_ != AccessMode::ReadOnly) return;
    const std::size_t size = answer.bytes.size() + answer.ids.size() * sizeof(int) + 64;
    if (answeredBytes_ + size > kMostRemembered) return;
    answeredBytes_ += size;
    answers_.emplace(q, std::move(answer));
}

Status LibDskDevice::writeSectors(int track, int sector, int count, std::span<const std::uint8_t> data) {
    if (Status s = startWriting(); !s) return s;
    assert(data.size() >= std::size_t(count) * std::size_t(layout_.secLength));
    return eachSector(track, sector, count, "write",
                      [&](const DSK_GEOMETRY& g, std::size_t at, dsk_pcyl_t c, dsk_phead_t h, dsk_psect_t id) {
                          return dsk_pwrite(dsk_, &g, data.data() + at, c, h, id);
                      });
}

// A container keeps its tracks as its geometry: every track of the definition is laid
// out, whatever part of them the file system needs.
Status LibDskDevice::formatTracks(int) {
    if (Status s = startWriting(); !s) return s;
    DSK_GEOMETRY& g = geometry_->g;
    if (wholeCylinder(layout_)) return formatCylinders();
    for (int track = 0; track < layout_.tracks; ++track) {
        dsk_pcyl_t cylinder = 0;
        dsk_phead_t head = 0;
        if (dg_lt2pt(&g, dsk_ltrack_t(track), &cylinder, &head) != DSK_ERR_OK)
            return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
        int base = int(g.dg_secbase) + (g.dg_sidedness == SIDES_EXTSURFACE ? int(head) * int(g.dg_sectors) : 0);
        std::vector<DSK_FORMAT> headers(std::size_t(layout_.sectrk));
        for (int k = 0; k < layout_.sectrk; ++k)
            headers[std::size_t(k)] = {cylinder, head, dsk_psect_t(base + k), std::size_t(layout_.secLength)};
        dsk_err_t e = dsk_pformat(dsk_, &g, cylinder, head, headers.data(), kFiller);
        if (e != DSK_ERR_OK) return libdskFailure("cannot format track " + std::to_string(track), e);
        std::vector<int>& ids = ids_[track];
        ids.clear();
        for (int k = 0; k < layout_.sectrk; ++k) ids.push_back(base + k);
    }
    return Status::success();
}

// Each logical track as both sides of its cylinder, half its sectors on each, every side's
// IDs from secbase as the machines that record a cylinder so number them.
Status LibDskDevice::formatCylinders() {
    DSK_GEOMETRY& g = geometry_->g;
    const int perSide = layout_.sectrk / 2;
    for (int track = 0; track < layout_.tracks; ++track) {
        std::vector<int>& ids = ids_[track];
        ids.clear();
        for (int head = 0; head < 2; ++head) {
            std::vector<DSK_FORMAT> headers(static_cast<std::size_t>(perSide));
            for (int k = 0; k < perSide; ++k)
                headers[std::size_t(k)] = {dsk_pcyl_t(track), dsk_phead_t(head), dsk_psect_t(int(g.dg_secbase) + k),
                                           std::size_t(layout_.secLength)};
            dsk_err_t e = dsk_pformat(dsk_, &g, dsk_pcyl_t(track), dsk_phead_t(head), headers.data(), kFiller);
            if (e != DSK_ERR_OK) return libdskFailure("cannot format track " + std::to_string(track), e);
            for (int k = 0; k < perSide; ++k) ids.push_back(head * kSideStep + int(g.dg_secbase) + k);
        }
    }
    return Status::success();
}

// A reserved track of its own layout: formatted again with its own sector size, count and
// recording, then every sector written where its header says.
Status LibDskDevice::writeHeldTrack(int track, const HeldTrack& held) {
    if (Status s = startWriting(); !s) return s;
    if (mode_ != AccessMode::Create || track < 0 || track >= std::min(layout_.reservedTracks, layout_.tracks) ||
        wholeCylinder(layout_))
        return SectorDevice::writeHeldTrack(track, held);
    DSK_GEOMETRY g = geometry_->g;
    dsk_pcyl_t cylinder = 0;
    dsk_phead_t head = 0;
    if (dg_lt2pt(&g, dsk_ltrack_t(track), &cylinder, &head) != DSK_ERR_OK)
        return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    g.dg_secsize = std::size_t(held.secLength);
    g.dg_sectors = dsk_psect_t(held.sectors.size());
    g.dg_fm = held.fm ? RECMODE_FM : RECMODE_MFM;
    std::vector<DSK_FORMAT> headers;
    for (const HeldTrack::Sector& s : held.sectors)
        headers.push_back({dsk_pcyl_t(s.cylinder), dsk_phead_t(s.head), dsk_psect_t(s.id), g.dg_secsize});
    dsk_err_t e = dsk_pformat(dsk_, &g, cylinder, head, headers.data(), kFiller);
    if (e != DSK_ERR_OK) return libdskFailure("cannot format track " + std::to_string(track), e);
    for (const HeldTrack::Sector& s : held.sectors) {
        if (s.data.size() != g.dg_secsize) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
        e = dsk_xwrite(dsk_, &g, s.data.data(), cylinder, head, dsk_pcyl_t(s.cylinder), dsk_phead_t(s.head),
                       dsk_psect_t(s.id), g.dg_secsize, 0);
        if (e == DSK_ERR_NOTIMPL && s.cylinder == int(cylinder) && s.head == int(head))
            e = dsk_pwrite(dsk_, &g, s.data.data(), cylinder, head, dsk_psect_t(s.id));
        if (e != DSK_ERR_OK)
            return libdskFailure("cannot write sector " + std::to_string(s.id) + " of track " + std::to_string(track),
                                 e);
    }
    // No sector of the definition's length is left on the track.
    ids_[track].clear();
    return Status::success();
}

// Before the first change: a driver that Brindle does not write refuses, then the
// changes go to a copy beside the image (a new container is made there).
Status LibDskDevice::startWriting() {
    if (closed_) return Status::failure(systemText(EBADF));
    if (!laidOut_) return Status::failure(ErrorKind::OutsideGeometry, msg::kOutsideGeometry);
    if (changed_) return Status::success();
    if (mode_ == AccessMode::ReadOnly) return Status::failure(systemText(EROFS));
    if (!isWritable(driver_))
        return Status::failure("Brindle does not write " + driver_ +
                               " containers: convert the image to a writable one (brindle containers lists them)");
    if (Status s = checkReplaceable(target_); !s) return s;
    if (mode_ != AccessMode::Create) {
        changed_ = true;
        return Status::success();
    }
    {
        auto copy = privateFileBeside(target_);
        if (!copy) return copy.status();
        copyPath_ = *copy;
        dsk_err_t e = dsk_creat(&dsk_, copyPath_.c_str(), driver_.c_str(), nullptr);
        if (e != DSK_ERR_OK) {
            discard();
            return libdskFailure("cannot make the container", e);
        }
        changed_ = true;
        return Status::success();
    }
}

// The image's bytes into a private file, which LibDsk then opens in its place: beside the
// image for a session that may write (the copy then takes its place at close), in memory
// for one that only reads.
Status LibDskDevice::openCopy() {
    auto fail = [this](int error) {
        discard();
        return Status::failure(systemText(error));
    };
    int out = -1;
    if (mode_ == AccessMode::ReadOnly) {
        // A file in memory, sealed once it holds the image: a driver that writes to what
        // it only reads (LibDsk's block store grew damaged files by gigabytes) can neither
        // write nor grow it, root or not, and nothing of it outlives the process.
        sealed_ = ::memfd_create("brindle-libdsk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (sealed_ < 0) return fail(errno);
        copyPath_ = "/proc/self/fd/" + std::to_string(sealed_);
        out = ::dup(sealed_);
        if (out < 0) return fail(errno);
    } else {
        auto copy = privateFileBeside(target_);
        if (!copy) return copy.status();
        copyPath_ = *copy;
        out = io_.open(copyPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
        if (out < 0) return fail(errno);
    }
    int in = io_.open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) {
        int error = errno;
        if (mode_ == AccessMode::ReadOnly) ::close(out);
        else io_.close(out);
        return fail(error);
    }
    std::vector<std::uint8_t> chunk(1 << 16);
    std::int64_t at = 0;
    int error = 0;
    for (;;) {
        long n = io_.pread(in, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) error = errno;
            break;
        }
        long done = 0;
        while (done < n && error == 0) {
            long w = io_.pwrite(out, chunk.data() + done, std::size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) error = w < 0 ? errno : ENOSPC;
            else done += w;
        }
        if (error != 0) break;
        at += n;
    }
    io_.close(in);
    if (mode_ == AccessMode::ReadOnly) {
        ::close(out);
        if (error == 0 && ::fcntl(sealed_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            error = errno;
    } else if (io_.close(out) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) return fail(error);
    silenceLibDsk();
    errno = 0;
    dsk_err_t e = dsk_open(&dsk_, copyPath_.c_str(), driver_.c_str(), nullptr);
    if (e != DSK_ERR_OK) {
        dsk_ = nullptr;
        discard();
        return libdskFailure("cannot open the container", e);
    }
    const char* name = dsk_drvname(dsk_);
    if (name != nullptr) driver_ = name;
    return Status::success();
}

// The copy, written out by LibDsk and synced, takes the image's place.
Status LibDskDevice::replaceImage() {
    dsk_err_t e = dsk_close(&dsk_);
    dsk_ = nullptr;
    auto fail = [this](Status s) {
        discard();
        return s;
    };
    if (e != DSK_ERR_OK) return fail(libdskFailure("cannot write the container", e));
    std::string copy = copyPath_;
    copyPath_.clear();
    return replaceKeepingIdentity(copy, target_, io_);
}

// Drops the copy and what was written to it; the image is as it was.
void LibDskDevice::discard() {
    if (dsk_ != nullptr) (void)dsk_close(&dsk_);
    dsk_ = nullptr;
    if (sealed_ >= 0) ::close(sealed_);
    else if (!copyPath_.empty()) ::unlink(copyPath_.c_str());
    sealed_ = -1;
    copyPath_.clear();
}

Status LibDskDevice::close() {
    if (closed_) return Status::success();
    closed_ = true;
    if (!changed_) {
        discard();
        return Status::success();
    }
    return replaceImage();
}

}  // namespace brindle

namespace brindle {

namespace {

int rateOf(const ContainerTrack& track) {
    if (track.rate >= 500) return RATE_HD;
    if (track.rate == 300) return RATE_DD;
    return RATE_SD;
}

}  // namespace

// Each track laid out with the sector headers the model holds (their own cylinder and head
// fields), then each sector that has data written where its header is.
Status writeContainerFile(const ContainerImage& image, const std::string& path, const std::string& driver) {
    silenceLibDsk();
    DSK_PDRIVER dsk = nullptr;
    dsk_err_t e = dsk_creat(&dsk, path.c_str(), driver.c_str(), nullptr);
    if (e != DSK_ERR_OK) return libdskFailure("cannot make the container", e);
    auto fail = [&](const std::string& what, dsk_err_t error) {
        (void)dsk_close(&dsk);
        return libdskFailure(what, error);
    };
    if (!image.comment.empty() && driver == "imd") (void)dsk_set_comment(dsk, image.comment.c_str());
    DSK_GEOMETRY g{};
    (void)dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    g.dg_sidedness = SIDES_ALT;
    g.dg_cylinders = dsk_pcyl_t(image.cylinders);
    g.dg_heads = dsk_phead_t(std::max(image.heads, 1));
    for (int c = 0; c < image.cylinders; ++c)
        for (int h = 0; h < image.heads; ++h) {
            const ContainerTrack* track = image.track(c, h);
            if (track == nullptr || track->sectors.empty()) continue;
            const std::string where = "cylinder " + std::to_string(c) + " head " + std::to_string(h);
            g.dg_sectors = dsk_psect_t(track->sectors.size());
            g.dg_secsize = std::size_t(track->sectors.front().length);
            g.dg_fm = track->fm ? RECMODE_FM : RECMODE_MFM;
            g.dg_datarate = dsk_rate_t(rateOf(*track));
            std::vector<DSK_FORMAT> headers;
            for (const ContainerSector& s : track->sectors)
                headers.push_back(
                    {dsk_pcyl_t(s.cylinder), dsk_phead_t(s.head), dsk_psect_t(s.id), std::size_t(s.length)});
            e = dsk_pformat(dsk, &g, dsk_pcyl_t(c), dsk_phead_t(h), headers.data(), kFiller);
            if (e != DSK_ERR_OK) return fail("cannot lay out " + where, e);
            std::vector<std::uint8_t> data;
            std::vector<int> done;
            for (const ContainerSector& s : track->sectors) {
                // Of two sectors with one ID, LibDsk finds the first.
                if (s.data == ContainerSector::Data::Missing || std::find(done.begin(), done.end(), s.id) != done.end())
                    continue;
                done.push_back(s.id);
                data.assign(std::size_t(s.length), s.fill);
                if (s.data == ContainerSector::Data::Stored)
                    std::copy_n(image.store.begin() + long(s.at), data.size(), data.begin());
                g.dg_secsize = std::size_t(s.length);
                e = dsk_xwrite(dsk, &g, data.data(), dsk_pcyl_t(c), dsk_phead_t(h), dsk_pcyl_t(s.cylinder),
                               dsk_phead_t(s.head), dsk_psect_t(s.id), std::size_t(s.length), s.deleted ? 1 : 0);
                if (e == DSK_ERR_NOTIMPL && !s.deleted && s.cylinder == c && s.head == h)
                    e = dsk_pwrite(dsk, &g, data.data(), dsk_pcyl_t(c), dsk_phead_t(h), dsk_psect_t(s.id));
                if (e != DSK_ERR_OK) return fail("cannot write sector " + std::to_string(s.id) + " of " + where, e);
            }
        }
    e = dsk_close(&dsk);
    if (e != DSK_ERR_OK) return libdskFailure("cannot write the container", e);
    return Status::success();
}

bool namesLibDskContainer(std::span<const std::uint8_t> start) { return !doorCheck(start).driver.empty(); }

}  // namespace brindle
