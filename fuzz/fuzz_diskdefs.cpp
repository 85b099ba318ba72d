// The definitions reader on arbitrary text. The first line of an input is the format name
// asked for, the rest is the diskdefs text. Every definition the catalogue lists is read
// too; one the engine accepts is mounted without an image, and, when small, made into a
// new image that must mount again and check clean.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "brindle/cpmfs.h"
#include "fuzz_support.h"
#include "operations/mkfs.h"

using namespace brindle;

namespace {

constexpr std::int64_t kLargestImageMade = 4 << 20;

std::int64_t imageLength(const DiskGeometry& g) {
    std::int64_t slot = g.sector137 ? 137 : g.secLength;
    return g.offset + std::int64_t(g.tracks) * g.sectrk * slot;
}

void tryDefinition(std::string_view text, std::string_view name, fuzz::MemoryImage& image) {
    auto g = parseDiskDefinition(text, name);
    if (!g) {
        if (g.text().empty()) fuzz::fail("a failure without a text");
        return;
    }
    if (!checkGeometry(*g)) return;

    Drive drive;
    FileNode root;
    if (Status s = mountWithGeometry(drive, root, *g, 0); !s) fuzz::fail("accepted geometry refused: " + s.text());
    if (auto findings = checkImage(drive); !findings.empty()) fuzz::fail("an empty directory has findings", findings);
    if (expandPatterns({"*"}, root).size() != 1) fuzz::fail("an empty directory lists files");

    if (imageLength(*g) > kLargestImageMade) return;
    image.assign(nullptr, 0);
    for (bool whole : {true, false}) {
        auto device = openImageFile(image.path(), AccessMode::Create);
        if (!device) fuzz::fail("the image does not open: " + device.text());
        if (Status s = (*device)->setLayout(DeviceLayout::of(*g)); !s) fuzz::fail(s.text());
        std::vector<std::uint8_t> bootArea(std::size_t(g->boottrk) * std::size_t(g->secLength) * std::size_t(g->sectrk),
                                           0xE5);
        // The device refuses to place a boot or directory sector outside its layout (an
        // interleaved definition of fewer than 160 tracks); mkfs refuses such a definition
        // before it writes anything, with this text.
        if (Status s = writeFileSystem(drive, **device, "unlabeled", bootArea, whole); !s) {
            if (s.kind() == ErrorKind::OutsideGeometry) continue;
            fuzz::fail("a new file system could not be written: " + s.text());
        }
        Drive made;
        FileNode madeRoot;
        if (Status s = openDriveImage(made, image.path(), AccessMode::ReadOnly); !s) fuzz::fail(s.text());
        if (Status s = mountWithGeometry(made, madeRoot, *g, 0); !s) {
            // An interleaved definition of fewer than 160 tracks may put its directory on image
            // tracks it does not have; every command then refuses it with this text. Known
            // and left to the definition's author.
            if (s.kind() == ErrorKind::OutsideGeometry) {
                (void)discardDrive(made);
                continue;
            }
            fuzz::fail("a new image of " + std::string(name) + " does not mount: " + s.text());
        }
        if (auto findings = checkImage(made); !findings.empty())
            fuzz::fail("a new image of " + std::string(name) + (whole ? " (whole disk)" : " (directory only)") +
                           " has findings",
                       findings);
        auto names = expandPatterns({"*"}, madeRoot);
        std::size_t expected = 1 + (g->hasCpm3Labels() ? 1 : 0);  // ".." and "[label]"
        if (names.size() != expected) fuzz::fail("a new image lists " + std::to_string(names.size()) + " names");
        (void)discardDrive(made);
    }
    (void)discardDrive(drive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t newline = input.find('\n');
    std::string_view name = input.substr(0, newline == std::string_view::npos ? input.size() : newline);
    std::string_view text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    static fuzz::MemoryImage image;
    tryDefinition(text, name, image);
    std::vector<std::string> names = parseFormatNames(text);
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) tryDefinition(text, names[i], image);
    return 0;
}
