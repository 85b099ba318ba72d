#include "convert.h"

#include <unistd.h>

#include <cerrno>

#include <map>
#include <vector>

#include "brindle/cpmfs.h"
#include "host_output.h"
#include "image_lock.h"

namespace brindle {

namespace {

// What the check compares: every name of the listing with the bytes of its file.
using Contents = std::map<std::string, std::vector<std::uint8_t>>;

Status readWhole(FileNode& root, const std::string& name, std::vector<std::uint8_t>& bytes) {
    FileNode node;
    if (Status s = lookupName(root, name, node); !s) return s;
    OpenFile file;
    if (Status s = openFile(node, file, OpenMode::Read); !s) return s;
    auto got = readWholeFile(file);
    if (!got) return got.status();
    bytes = std::move(*got);
    return Status::success();
}

Result<Contents> contentsOf(const ImageOperations& ops, const std::string& image, const std::string& format) {
    Contents contents;
    Status listed = ops.withSession(image, format, SessionMode::Read, [&](Drive&, FileNode& root) {
        OpenFile listing;
        if (Status s = openDirectory(root, listing); !s) return s;
        for (;;) {
            auto entry = readDirectory(listing);
            if (!entry) return entry.status();
            if (!*entry) break;
            const std::string& name = (*entry)->name;
            std::vector<std::uint8_t>& bytes = contents[name];
            // Files carry their user digits; ".", ".." and the bracketed entries have no bytes.
            bool file = name.size() > 2 && name[0] >= '0' && name[0] <= '9';
            if (file)
                if (Status s = readWhole(root, name, bytes); !s) return s;
        }
        return Status::success();
    });
    if (!listed) return listed;
    return contents;
}

// The first name whose listing or bytes differ between the two, or none.
std::optional<std::string> firstDifference(const Contents& a, const Contents& b) {
    for (const auto& [name, bytes] : a) {
        auto other = b.find(name);
        if (other == b.end() || other->second != bytes) return name;
    }
    for (const auto& [name, bytes] : b)
        if (a.find(name) == a.end()) return name;
    return std::nullopt;
}

Status copySectors(SectorDevice& from, SectorDevice& to, const DiskGeometry& g) {
    if (Status s = to.formatTracks(g.tracks); !s) return s;
    std::vector<std::uint8_t> track(std::size_t(g.secLength) * std::size_t(g.sectrk));
    for (int t = 0; t < g.tracks; ++t) {
        if (Status s = from.readSectors(t, 0, g.sectrk, track); !s) return s;
        if (Status s = to.writeSectors(t, 0, g.sectrk, track); !s) return s;
    }
    return Status::success();
}

Status copyImage(const ImageOperations& ops, const std::string& in, const DiskGeometry& g, const std::string& out,
                 const ImageOpener& outOpener) {
    auto from = ops.opener().open(in, AccessMode::ReadOnly);
    if (!from) return from.status();
    if (Status s = (*from)->setLayout(DeviceLayout::of(g)); !s) return s;
    auto to = outOpener.open(out, AccessMode::Create);
    if (!to) return to.status();
    if (Status s = (*to)->setLayout(DeviceLayout::of(g)); !s) return s;
    Status copied = copySectors(**from, **to, g);
    // The new image is only written out when every sector reached it.
    if (!copied) return copied;
    (void)(*from)->close();
    return (*to)->close();
}

}  // namespace

Status convertImage(const ImageOperations& ops, const std::string& in, const std::string& format,
                    const std::string& out, const std::string& toType) {
    const std::string exists = out + ": " + std::string(msg::kFileExists);
    if (::access(out.c_str(), F_OK) == 0) return Status::failure(ErrorKind::Exists, exists);
    auto g = readDiskDefinition(ops.paths.inOrder(), format);
    if (!g) return g.status();
    // No other program changes IN while it is copied and compared.
    auto lock = ImageLock::acquire(in, LockKind::Shared, ops.waitForLock);
    if (!lock) return lock.status();
    // OUT is built under a private name beside it and appears only once it checks out; a
    // failure on the way leaves no OUT (the private file goes with `made`).
    auto made = Replacement::begin(out);
    if (!made) return made.status();
    const std::string& built = made->path();
    // A raw result is Brindle's own raw file, read back in the definition's track order.
    auto outOpener =
        toType == "raw" ? std::make_shared<const ImageOpener>() : std::make_shared<const ImageOpener>(toType);
    if (Status s = copyImage(ops, in, *g, built, *outOpener); !s) return s;

    ImageOperations outOps = ops;
    outOps.useOpener(outOpener);
    auto before = contentsOf(ops, in, format);
    if (!before) return before.status();
    auto after = contentsOf(outOps, built, format);
    if (!after) return after.status();
    if (auto name = firstDifference(*before, *after))
        return Status::failure("the converted image differs from the original in " + *name);
    if (Status s = made->commitNew(); !s)
        return s.systemError() == EEXIST ? Status::failure(ErrorKind::Exists, exists) : s;
    return Status::success();
}

}  // namespace brindle
