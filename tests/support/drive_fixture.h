// Mounting a builder image through the real engine, for tests of everything above the
// device: the geometry goes through a diskdefs text so the reader derives its values.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "brindle/cpmfs.h"
#include "image_builder.h"

namespace brindle::test {

// A diskdefs definition for a builder geometry; `extra` lines (e.g. "os 3") go inside it.
inline std::string diskdefText(const std::string& name, const BuilderGeometry& g, const std::string& extra = "") {
    std::ostringstream s;
    s << "diskdef " << name << "\n";
    s << "  seclen " << (g.sector137 ? 137 : g.secLength) << "\n";
    s << "  tracks " << g.tracks << "\n  sectrk " << g.sectrk << "\n  blocksize " << g.blksiz << "\n";
    s << "  maxdir " << g.maxdir << "\n  boottrk " << g.boottrk << "\n";
    if (g.bootsec >= 0) s << "  bootsec " << g.bootsec << "\n";
    if (g.skewtab.empty()) {
        s << "  skew " << g.skew << "\n";
    } else {
        s << "  skewtab ";
        for (std::size_t i = 0; i < g.skewtab.size(); ++i) s << (i ? "," : "") << g.skewtab[i];
        s << "\n";
    }
    if (g.offset) s << "  offset " << g.offset << "\n";
    if (g.linear) s << "  trackorder linear\n";
    if (g.logicalExtents) s << "  logicalextents " << g.logicalExtents << "\n";
    s << extra;
    s << "end\n";
    return s.str();
}

inline DiskGeometry diskGeometry(const BuilderGeometry& g, const std::string& extra = "") {
    auto parsed = parseDiskDefinition(diskdefText("test", g, extra), "test");
    if (!parsed) throw std::runtime_error("fixture definition refused: " + parsed.text());
    return *parsed;
}

// An image file in a temporary folder, mounted with the given geometry.
struct MountedImage {
    TempDir dir;
    std::string path;
    Drive drive;
    FileNode root;
    Status status = Status::success();
};

inline std::unique_ptr<MountedImage> mountImage(const ImageBuilder& image, const std::string& extra = "",
                                                AccessMode mode = AccessMode::ReadWrite, const Clock* clock = nullptr,
                                                DeviceIo& io = hostIo()) {
    auto m = std::make_unique<MountedImage>();
    m->path = m->dir.file("image.dsk");
    image.writeTo(m->path);
    if (clock) m->drive.clock = clock;
    m->status = openDriveImage(m->drive, m->path, mode, io);
    if (m->status) m->status = mountWithGeometry(m->drive, m->root, diskGeometry(image.geometry(), extra), 0);
    return m;
}

// A small single-sided floppy: 128-byte sectors, 26 per track, 77 tracks, 1 KB blocks,
// 64 entries, 2 boot tracks, stored linearly (243 blocks: one-byte pointers).
inline BuilderGeometry smallFloppy() {
    BuilderGeometry g;
    g.linear = true;
    return g;
}

}  // namespace brindle::test
