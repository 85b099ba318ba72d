// Helpers for the operation tests: a temporary folder with a diskdefs file, operations
// that read only it, and a checker run over an image.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "captured_diagnostics.h"
#include "image_builder.h"
#include "operations/image_check.h"
#include "operations/operations.h"

namespace brindle::test {

// An 8-inch single-density floppy, sectors in order, tracks in file order: format "floppy".
inline constexpr const char* kFloppyDiskdefs =
    "diskdef floppy\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
    "  boottrk 2\n  trackorder linear\nend\n";

struct OpsFolder {
    TempDir dir;
    ImageOperations ops;

    explicit OpsFolder(const std::string& diskdefs) {
        writeText(dir.file("diskdefs"), diskdefs);
        ops.paths.imageDiskdefsPath = dir.file("diskdefs");
        ops.paths.startDiskdefsPath.clear();
        ops.paths.shippedDiskdefsPath.clear();
    }

    std::string file(const std::string& name) const { return dir.file(name); }

    static void writeText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
};

// The checker's findings for an image mounted read-only with the named format.
inline std::vector<std::string> findings(const std::string& image, const std::string& format,
                                         const std::vector<std::string>& diskdefs) {
    Drive drive;
    FileNode root;
    std::vector<std::string> out;
    if (Status s = openDriveImage(drive, image, AccessMode::ReadOnly); !s) return {"open: " + s.text()};
    if (Status s = mountDrive(drive, root, format, 0, diskdefs); !s) return {"mount: " + s.text()};
    for (const Finding& f : checkImage(drive)) out.push_back(f.text);
    (void)discardDrive(drive);
    return out;
}

inline std::string shippedDiskdefs() { return shippedDiskdefsLocation(); }

}  // namespace brindle::test
