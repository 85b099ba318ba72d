// Helpers of the robustness tests: drives mounted from builder images or image files, and
// the checker's findings as plain texts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "captured_diagnostics.h"
#include "drive_fixture.h"
#include "image_builder.h"
#include "operations/image_check.h"
#include "operations/operations.h"
#include "test_opener.h"

namespace brindle::test {

inline std::vector<std::string> findingTexts(Drive& drive) {
    std::vector<std::string> out;
    for (const Finding& f : checkImage(drive)) out.push_back(f.text);
    return out;
}

inline void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Operations that read definitions from one diskdefs file only.
inline ImageOperations operationsWith(const std::string& diskdefsPath, const ImageOpener& opener = hostOpener()) {
    ImageOperations ops(systemClock(), opener);
    ops.paths.imageDiskdefsPath = diskdefsPath;
    ops.paths.startDiskdefsPath.clear();
    ops.paths.shippedDiskdefsPath.clear();
    return ops;
}

// The findings of an image file mounted read-only with a format; a failed open or mount
// is one text of its own.
inline std::vector<std::string> imageFindings(const std::string& image, const std::string& format,
                                              const std::string& diskdefsPath) {
    Drive drive;
    FileNode root;
    if (Status s = openDriveImage(drive, image, AccessMode::ReadOnly); !s) return {"open: " + s.text()};
    if (Status s = mountDrive(drive, root, format, 0, {diskdefsPath}); !s) return {"mount: " + s.text()};
    std::vector<std::string> out = findingTexts(drive);
    (void)discardDrive(drive);
    return out;
}

}  // namespace brindle::test
