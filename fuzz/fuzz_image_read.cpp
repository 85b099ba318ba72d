// Arbitrary image bytes under a table of geometries (or one the input makes up): mount,
// check, list, look up and read every file. Reading must never crash, hang or run away
// with memory, and must never change the image.
#include <cstdint>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "fuzz_support.h"

using namespace brindle;

namespace {

// Enough to walk every extent of the small disks in the table; a sparse file of 32 MB
// is read only this far.
constexpr std::int64_t kMostBytesRead = 1 << 20;

void readWholeFile(FileNode& root, const std::string& name, std::uint64_t seed) {
    FileNode node;
    if (Status s = lookupName(root, name, node); !s) return;
    (void)fileStatus(node);
    OpenFile file;
    if (!openFile(node, file, OpenMode::Read)) return;
    std::vector<std::uint8_t> buffer(4096 + 1);
    std::int64_t total = 0;
    // Chunk lengths that do not line up with sectors or blocks reach the partial paths.
    std::size_t chunk = 1 + std::size_t(seed % 4096);
    for (;;) {
        auto got = readFile(file, buffer.data(), std::int64_t(chunk));
        if (!got) break;
        if (*got > std::int64_t(chunk)) fuzz::fail("readFile delivered more than asked");
        if (*got == 0) break;
        total += *got;
        if (total > node.size) fuzz::fail("read past the size of " + name);
        if (total >= kMostBytesRead) break;
    }
    // A read from a position the input chooses, also past the end.
    file.position = std::int64_t(seed % std::uint64_t(node.size + 20000 + 1));
    auto got = readFile(file, buffer.data(), 4096);
    if (got && *got > 4096) fuzz::fail("readFile delivered more than asked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryImage image;
    setDiagnosticSink([](const std::string&) {});
    fuzz::InputReader in(data, size);
    fuzz::PickedGeometry picked = fuzz::pickGeometry(in);
    std::uint64_t seed = in.word();
    std::vector<std::uint8_t> original(in.rest(), in.rest() + in.restSize());
    image.assign(original.data(), original.size());

    Drive drive;
    FileNode root;
    // A raw image always opens; a container that LibDsk and our DSK reader refuse fails here.
    if (Status s = openDriveImage(drive, image.path(), AccessMode::ReadOnly); !s) return 0;
    auto geometry = fuzz::resolveGeometry(picked, *drive.device);
    if (!geometry || !mountWithGeometry(drive, root, *geometry, int(seed & 1))) {
        (void)discardDrive(drive);
        return 0;
    }
    (void)checkImage(drive);
    (void)driveStatistics(root);

    std::vector<std::string> names = expandPatterns({"*", "*.*", "1?:*"}, root);
    std::size_t files = 0;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        readWholeFile(root, name, seed + files);
        if (++files == 64) break;
    }
    (void)discardDrive(drive);
    if (image.bytes() != original) fuzz::fail("reading changed the image");
    return 0;
}
