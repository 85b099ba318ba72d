/*
 * Builds the disk images the benchmarks run on, through the same operations and engine calls that
 * they measure. An image starts with makeEmptyImage and is then filled by fillDirectory or
 * putHostFile, with the format's definition found by name. Failures leave as exceptions, so
 * callers need not test results.
 */
#include "fixtures.h"

#include <cstdio>
#include <stdexcept>

namespace brindle::bench {

const std::string& benchDiskdefs() {
    static const std::string path = BRINDLE_BENCH_DISKDEFS;
    return path;
}

ImageOperations benchOperations() {
    ImageOperations ops;
    ops.paths.imageDiskdefsPath = benchDiskdefs();
    return ops;
}

void check(const Status& status, const std::string& what) {
    if (!status) throw std::runtime_error(what + ": " + status.text());
}

DiskGeometry geometryOf(const std::string& format) {
    auto g = readDiskDefinition(benchOperations().paths.inOrder(), format);
    check(g.status(), "definition " + format);
    return *g;
}

void makeEmptyImage(const std::string& image, const std::string& format) {
    // The result is ignored because a missing file is the usual case; mkfs then starts from no
    // file at all.
    std::remove(image.c_str());
    check(benchOperations().makeFileSystem(image, format, {}, MkfsOptions{.wholeCapacity = false}), "mkfs " + image);
}

std::string fillName(int i) {
    char name[32];
    // F and seven digits fill the eight characters of a CP/M name, so i has to stay below
    // 10,000,000.
    std::snprintf(name, sizeof name, "00F%07d.DAT", i);
    return name;
}

void fillDirectory(const std::string& image, const DiskGeometry& geometry, int count, int bytes) {
    Drive drive;
    FileNode root;
    check(openDriveImage(drive, image, AccessMode::ReadWrite), "open " + image);
    check(mountWithGeometry(drive, root, geometry, 0), "mount " + image);
    std::vector<std::uint8_t> record(std::size_t(bytes), 0x1A);
    for (int i = 0; i < count; ++i) {
        FileNode node;
        OpenFile file;
        check(createFile(root, fillName(i), node, 0666), "create " + fillName(i));
        check(openFile(node, file, OpenMode::Write), "open " + fillName(i));
        auto written = writeFile(file, record.data(), std::int64_t(record.size()));
        if (!written) throw std::runtime_error("write " + fillName(i) + ": " + written.text());
    }
    // An exception in the loop skips this step, which writes the directory back.
    check(unmountDrive(drive), "unmount " + image);
}

void putHostFile(const std::string& image, const std::string& format, const std::string& hostPath,
                 const std::string& name) {
    check(benchOperations().putFile(image, format, hostPath, name), "put " + name);
}

}  // namespace brindle::bench
