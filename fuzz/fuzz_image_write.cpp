// Sequences of changes on arbitrary images: put, delete, rename, attributes and times in
// the engine, then putFile and deleteFile through the image operations. After every
// change the checker runs. The rules:
//   - a change never makes an image worse: a clean image stays clean, and no kind of
//     finding grows in number;
//   - an engine change that failed left the directory as it was;
//   - a deleteFile that failed left every byte of the image as it was; a putFile that
//     failed changed nothing but blocks that were free before it;
//   - a file that was put reads back as the bytes that went in.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "fs/blocks.h"
#include "fuzz_support.h"
#include "operations/operations.h"
#include "storage/raw_device.h"

using namespace brindle;

namespace {

// The folder of the run, under TMPDIR, removed when the process ends.
struct Scratch {
    std::string dir, host, diskdefs;
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brindle-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        host = dir + "/host";
        diskdefs = dir + "/diskdefs";
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::uint8_t> hostData(std::uint8_t code, std::uint8_t arg) {
    static const std::size_t scale[4] = {1, 20, 160, 1200};
    std::size_t length = std::size_t(arg) * scale[code % 4] + (code >> 2) % 3;
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = std::uint8_t(i * 131 + arg + (i >> 9));
    return data;
}

std::map<FindingKind, int> countByKind(const std::vector<Finding>& findings) {
    std::map<FindingKind, int> counts;
    for (const Finding& f : findings) ++counts[f.kind];
    return counts;
}

// Mounting takes entry 0 named "!!!TIME&.DAT" for a DateStamper file when the blocks after
// the directory pass the checksums and no other file holds them; a change that names a file
// that way makes its contents judged as stamps. Left to the checker to name.
bool isStampKind(FindingKind k) {
    return k == FindingKind::BadStampChecksum || k == FindingKind::StampFileBlocks || k == FindingKind::SharedBlock ||
           k == FindingKind::BlockMarkedFree;
}

// A file that a change names "!!!TIME&.DAT" in entry 0 is taken for a DateStamper file
// whose contents are then judged as stamps: findings about the stamps are its own doing.
// So are they where the stamp file could not be read before (its blocks past the end of a
// short image): a write that grows the image over them lets them be judged for the first
// time.
void requireNotWorse(const std::vector<Finding>& before, const std::vector<Finding>& after, const std::string& what,
                     bool namesStampFile = false) {
    auto b = countByKind(before);
    auto a = countByKind(after);
    const bool stampsJudgedAnew = namesStampFile || b[FindingKind::StampFileBlocks] > 0;
    for (const auto& [kind, count] : a) {
        if (stampsJudgedAnew && isStampKind(kind)) continue;
        if (count > b[kind]) {
            for (const Finding& f : before) std::fprintf(stderr, "  before: %s\n", f.text.c_str());
            fuzz::fail(what + (before.empty() ? " made a clean image inconsistent" : " added findings"), after);
        }
    }
}

bool isStampName(std::string name) {
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name.size() >= 12 && name.substr(name.size() - 12) == "!!!TIME&.DAT";
}

std::vector<std::uint8_t> readBack(FileNode& root, const std::string& name) {
    FileNode node;
    if (!lookupName(root, name, node)) fuzz::fail("a file just put is not found: " + name);
    OpenFile file;
    if (!openFile(node, file, OpenMode::Read)) fuzz::fail("a file just put does not open: " + name);
    std::vector<std::uint8_t> out(std::size_t(node.size));
    std::int64_t done = 0;
    while (done < node.size) {
        auto got = readFile(file, out.data() + done, node.size - done);
        if (!got) fuzz::fail("a file just put does not read back: " + name + ": " + got.text());
        if (*got == 0) fuzz::fail("a file just put reads back short: " + name);
        done += *got;
    }
    return out;
}

// Mounts the image read-only with the picked geometry; none when it does not mount.
struct ReadOnlyMount {
    Drive drive;
    FileNode root;
    bool ok = false;
    ReadOnlyMount(const fuzz::PickedGeometry& picked, const std::string& path) {
        if (!openDriveImage(drive, path, AccessMode::ReadOnly)) return;
        auto g = fuzz::resolveGeometry(picked, *drive.device);
        ok = g && mountWithGeometry(drive, root, *g, 0);
        if (!ok) (void)discardDrive(drive);
    }
    ~ReadOnlyMount() {
        if (ok) (void)discardDrive(drive);
    }
};

// Byte ranges of the image that the sectors of the free blocks occupy, slot filler included.
std::vector<std::pair<std::int64_t, std::int64_t>> freeBlockRanges(Drive& d) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    int perBlock = d.sectorsPerBlock();
    for (std::int64_t b = 0; b < d.geometry.size; ++b) {
        if (blockInUse(d, int(b))) continue;
        for (int j = 0; j < perBlock; ++j) {
            std::int64_t a = d.geometry.bootSectors() + b * perBlock + j;
            auto position = static_cast<const RawImageDevice&>(*d.device).filePosition(
                int(a / d.geometry.sectrk), d.skewTable[std::size_t(a % d.geometry.sectrk)]);
            if (!position) continue;
            if (d.geometry.sector137) ranges.push_back({*position - 3, *position + 134});
            else ranges.push_back({*position, *position + d.geometry.secLength});
        }
    }
    return ranges;
}

void requireOnlyFreeBlocksChanged(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                  const std::vector<std::pair<std::int64_t, std::int64_t>>& allowed) {
    if (after.size() < before.size()) fuzz::fail("a failed put shortened the image");
    std::vector<bool> free(after.size(), false);
    for (auto [from, to] : allowed)
        for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to && i < std::int64_t(after.size()); ++i)
            free[std::size_t(i)] = true;
    for (std::size_t i = 0; i < after.size(); ++i) {
        std::uint8_t old = i < before.size() ? before[i] : 0;  // past the end reads as zeros
        if (after[i] != old && !free[i]) fuzz::fail("a failed put changed byte " + std::to_string(i));
    }
}

std::string pickName(const std::vector<std::string>& pool, std::uint8_t arg) { return pool[arg % pool.size()]; }

void engineChanges(const fuzz::PickedGeometry& picked, fuzz::MemoryImage& image, fuzz::InputReader& ops,
                   bool writeBack) {
    Drive drive;
    FileNode root;
    // Bytes that start like a container and fail its check are refused at the door.
    if (!openDriveImage(drive, image.path(), AccessMode::ReadWrite)) return;
    auto g = fuzz::resolveGeometry(picked, *drive.device);
    if (!g || !mountWithGeometry(drive, root, *g, 0)) {
        (void)discardDrive(drive);
        return;
    }
    std::vector<std::string> pool = {"00A.COM", "00B.TXT", "00LONGNAME.DAT", "01X", "00!!!TIME&.DAT", "00.C"};
    for (const std::string& n : expandPatterns({"*"}, root))
        if (n != ".." && n != "[passwd]" && n != "[label]") pool.push_back(n);

    bool touchedStampName = false;
    for (int step = 0; step < 4; ++step) {
        std::uint8_t code = ops.byte(), arg = ops.byte();
        std::vector<Finding> before = checkImage(drive);
        std::vector<std::uint8_t> directory = drive.directory;
        bool failed = false, partial = false, stampName = false;
        std::string what;
        switch (code % 5) {
            case 0: {
                std::string name = pickName(pool, arg);
                what = "putting " + name;
                stampName = isStampName(name);
                FileNode node;
                if (!createFile(root, name, node, 0666)) {
                    failed = true;
                    break;
                }
                OpenFile file;
                if (!openFile(node, file, OpenMode::Write)) fuzz::fail(what + ": a file just made does not open");
                std::vector<std::uint8_t> data = hostData(code >> 3, arg);
                for (std::size_t at = 0; at <= data.size(); at += 2048) {
                    std::int64_t length = std::int64_t(std::min<std::size_t>(2048, data.size() - at));
                    if (auto written = writeFile(file, data.data() + at, length); !written || *written != length) {
                        partial = true;
                        break;
                    }
                }
                if (!partial && readBack(root, name) != data) fuzz::fail(what + ": the file reads back otherwise");
                break;
            }
            case 1:
                what = "removing";
                failed = !removeFile(root, pickName(pool, arg));
                break;
            case 2: {
                std::string to = pickName(pool, std::uint8_t(arg >> 4 | code));
                what = "renaming to " + to;
                stampName = isStampName(to);
                failed = !renameFile(root, pickName(pool, arg), to);
                break;
            }
            case 3:
            case 4: {
                what = "changing attributes, times or the password mode";
                FileNode node;
                if (!lookupName(root, pickName(pool, arg), node) || (node.mode & s_iftype) != s_ifreg ||
                    node.number >= drive.geometry.maxdir) {
                    failed = true;
                    break;
                }
                if (code % 5 == 3) setAttributes(node, (unsigned(code) << 4 | arg) & 0x070F);
                else setTimes(node, {HostTime(arg) * 86400 * 97, HostTime(code) * 86400 * 53});
                // A CP/M 3 password mode as well, where the byte says: it fails changing
                // nothing, or leaves the image no worse (checked below).
                if (code & 0x80) {
                    std::vector<std::uint8_t> kept = drive.directory;
                    const unsigned mode = (unsigned(arg) << 8) & kPasswordModes;
                    if (!setPasswordMode(node, mode, *normalPassword("FUZZ")) && drive.directory != kept)
                        fuzz::fail("setting a password mode failed and changed the directory");
                }
                break;
            }
        }
        if (failed && drive.directory != directory) fuzz::fail(what + " failed and changed the directory");
        (void)partial;
        requireNotWorse(before, checkImage(drive), what, stampName);
        touchedStampName = touchedStampName || stampName;
    }

    std::vector<Finding> last = checkImage(drive);
    if (!writeBack) {
        (void)discardDrive(drive);
        return;
    }
    if (Status s = unmountDrive(drive); !s) fuzz::fail("write-back failed: " + s.text());
    ReadOnlyMount again(picked, image.path());
    if (!again.ok) fuzz::fail("the image does not mount after write-back");
    requireNotWorse(last, checkImage(again.drive), "writing back", touchedStampName);
}

void operationChanges(const fuzz::PickedGeometry& picked, fuzz::MemoryImage& image, fuzz::InputReader& ops) {
    ImageOperations operations;
    operations.paths.imageDiskdefsPath = scratch().diskdefs;
    operations.paths.startDiskdefsPath.clear();
    operations.paths.shippedDiskdefsPath.clear();
    const std::vector<std::string> pool = {"A.COM", "B.TXT", "LONGNAME.DAT", "!!!TIME&.DAT", "C"};

    for (int step = 0; step < 4; ++step) {
        std::uint8_t code = ops.byte(), arg = ops.byte();
        std::vector<Finding> before;
        std::vector<std::pair<std::int64_t, std::int64_t>> freeRanges;
        std::vector<std::string> listed;
        {
            ReadOnlyMount m(picked, image.path());
            if (!m.ok) return;
            before = checkImage(m.drive);
            freeRanges = freeBlockRanges(m.drive);
            for (const std::string& n : expandPatterns({"0:*"}, m.root)) listed.push_back(n.substr(2));
        }
        std::vector<std::string> names = pool;
        names.insert(names.end(), listed.begin(), listed.end());
        std::string name = pickName(names, arg);
        std::vector<std::uint8_t> bytesBefore = image.bytes();

        bool put = code % 2 == 0;
        std::vector<std::uint8_t> data;
        Status result = Status::success();
        if (put) {
            data = hostData(code >> 1, arg);
            writeText(scratch().host, std::string(data.begin(), data.end()));
            result = operations.putFile(image.path(), picked.name, scratch().host, name);
        } else {
            result = operations.deleteFile(image.path(), picked.name, name);
        }
        std::vector<std::uint8_t> bytesAfter = image.bytes();
        if (!result) {
            if (put) requireOnlyFreeBlocksChanged(bytesBefore, bytesAfter, freeRanges);
            else if (bytesAfter != bytesBefore) fuzz::fail("a failed delete changed the image: " + result.text());
            continue;
        }
        ReadOnlyMount m(picked, image.path());
        if (!m.ok) fuzz::fail("the image does not mount after a change");
        requireNotWorse(before, checkImage(m.drive), put ? "putFile " + name : "deleteFile " + name,
                        put && isStampName(name));
        if (put && readBack(m.root, "00" + name) != data) fuzz::fail("putFile: the file reads back otherwise");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryImage image;
    setDiagnosticSink([](const std::string&) {});
    fuzz::InputReader in(data, size);
    fuzz::PickedGeometry picked = fuzz::pickGeometry(in);
    std::uint8_t mode = in.byte();
    std::vector<std::uint8_t> opBytes;
    for (int i = 0; i < 16; ++i) opBytes.push_back(in.byte());
    image.assign(in.rest(), in.restSize());
    writeText(scratch().diskdefs, picked.diskdefs);

    fuzz::InputReader ops(opBytes.data(), opBytes.size());
    engineChanges(picked, image, ops, mode & 1);
    operationChanges(picked, image, ops);
    return 0;
}
