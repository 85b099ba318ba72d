#include "convert.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "brindle/cpmfs.h"
#include "host_output.h"
#include "image_lock.h"

namespace brindle {

namespace {

// The names of a listing, sorted, each with whether it is a file: ".", ".." and the
// bracketed entries carry no user digits and no bytes.
Result<std::map<std::string, bool>> namesOf(FileNode& root) {
    std::map<std::string, bool> names;
    OpenFile listing;
    if (Status s = openDirectory(root, listing); !s) return s;
    for (;;) {
        auto entry = readDirectory(listing);
        if (!entry) return entry.status();
        if (!*entry) return names;
        const std::string& name = (*entry)->name;
        names[name] = name.size() > 2 && name[0] >= '0' && name[0] <= '9';
    }
}

// The file of that name, opened to read; the open file refers to `node`, which must
// outlive it.
Status openNamed(FileNode& root, const std::string& name, FileNode& node, OpenFile& file) {
    if (Status s = lookupName(root, name, node); !s) return s;
    return openFile(node, file, OpenMode::Read);
}

// Whether the file of that name holds the same bytes in both images, read side by side a
// piece at a time, so that the check holds no more than two pieces whatever the files'
// sizes.
Result<bool> sameBytes(FileNode& a, FileNode& b, const std::string& name, std::vector<std::uint8_t>& pa,
                       std::vector<std::uint8_t>& pb) {
    FileNode na, nb;
    OpenFile fa, fb;
    if (Status s = openNamed(a, name, na, fa); !s) return s;
    if (Status s = openNamed(b, name, nb, fb); !s) return s;
    for (;;) {
        auto ga = readFile(fa, pa.data(), std::int64_t(pa.size()));
        if (!ga) return ga.status();
        auto gb = readFile(fb, pb.data(), std::int64_t(pb.size()));
        if (!gb) return gb.status();
        if (*ga != *gb || !std::equal(pa.begin(), pa.begin() + *ga, pb.begin())) return false;
        if (*ga == 0) return true;
    }
}

// The first name, in name order, that one image lists and the other does not or whose
// bytes differ between them; none when they agree.
Result<std::optional<std::string>> firstDifference(const ImageOperations& ops, const std::string& in,
                                                   const ImageOperations& outOps, const std::string& out,
                                                   const std::string& format) {
    std::optional<std::string> differs;
    Status compared = ops.withSession(in, format, SessionMode::Read, [&](Drive&, FileNode& a) {
        return outOps.withSession(out, format, SessionMode::Read, [&](Drive&, FileNode& b) {
            auto na = namesOf(a);
            if (!na) return na.status();
            auto nb = namesOf(b);
            if (!nb) return nb.status();
            std::vector<std::uint8_t> pa(std::size_t(1) << 16), pb(pa.size());
            for (const auto& [name, file] : *na) {
                auto other = nb->find(name);
                if (other == nb->end()) {
                    differs = name;
                    return Status::success();
                }
                if (!file) continue;
                auto same = sameBytes(a, b, name, pa, pb);
                if (!same) return same.status();
                if (!*same) {
                    differs = name;
                    return Status::success();
                }
            }
            for (const auto& [name, file] : *nb)
                if (na->find(name) == na->end()) {
                    differs = name;
                    break;
                }
            return Status::success();
        });
    });
    if (!compared) return compared;
    return differs;
}

Status copySectors(SectorDevice& from, SectorDevice& to, const DiskGeometry& g) {
    if (Status s = to.formatTracks(g.tracks); !s) return s;
    std::vector<std::uint8_t> track(std::size_t(g.secLength) * std::size_t(g.sectrk));
    for (int t = 0; t < g.tracks; ++t) {
        // A reserved track of a layout of its own (a single-density boot track) is copied
        // as it is held, or refused by an image that cannot hold it.
        auto held = from.heldTrack(t);
        if (!held) return held.status();
        if (*held) {
            if (Status s = to.writeHeldTrack(t, **held); !s) return s;
            continue;
        }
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
                    const std::string& out, const std::string& toType, Durability durability) {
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
    DeviceIo& io = durability == Durability::Durable ? hostIo() : unflushedHostIo();
    auto outOpener = std::make_shared<const ImageOpener>(toType == "raw" ? std::string() : toType, io);
    if (Status s = copyImage(ops, in, *g, built, *outOpener); !s) return s;

    ImageOperations outOps = ops;
    outOps.useOpener(outOpener);
    auto differs = firstDifference(ops, in, outOps, built, format);
    if (!differs) return differs.status();
    if (*differs) return Status::failure("the converted image differs from the original in " + **differs);
    Status committed = durability == Durability::Durable ? made->commitNew() : made->commitNewUnflushed();
    if (Status s = committed; !s) return s.systemError() == EEXIST ? Status::failure(ErrorKind::Exists, exists) : s;
    return Status::success();
}

}  // namespace brindle
