// The definition search over images the input lays out: a size of a real disk, filler,
// and the input's bytes at a place it chooses (a boot track, a directory). The search
// must never crash, hang or run away with memory; each proposal must read back from its
// own definition text as the same geometry and mount; the image is never changed.
#include <cstdint>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "brindle/integrity/search.h"
#include "fuzz_support.h"

using namespace brindle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryImage image;
    static const std::size_t sizes[] = {44800, 256256, 368640, 409600, 737280};
    setDiagnosticSink([](const std::string&) {});
    fuzz::InputReader in(data, size);
    const std::size_t length = sizes[in.byte() % std::size(sizes)];
    const std::uint8_t fill = in.byte() & 1 ? 0x00 : 0xE5;
    const std::size_t at = std::size_t(in.word()) * 128 % length;
    std::vector<std::uint8_t> original(length, fill);
    for (std::size_t i = 0; i < in.restSize() && at + i < length; ++i) original[at + i] = in.rest()[i];
    image.assign(original.data(), original.size());

    auto device = openImageFile(image.path(), AccessMode::ReadOnly);
    if (!device) return 0;
    auto found = searchGeometries(*device, std::int64_t(length), {{0, 2, 4, 6, 8, 1, 3, 5, 7, 9}});
    if (!found) return 0;
    if (found->proposals.size() > 5) fuzz::fail("more than a few proposals");
    for (const SearchProposal& p : found->proposals) {
        if (p.sure < 0 || p.sure > 99) fuzz::fail("a sureness outside 0..99");
        auto parsed = parseDiskDefinition(definitionText("found", p, "fuzz"), "found");
        if (!parsed || *parsed != p.geometry) fuzz::fail("a proposal that its own definition does not give");
        Drive drive;
        FileNode root;
        drive.device = std::move(*device);
        if (!mountWithGeometry(drive, root, *parsed, 0)) fuzz::fail("a proposal that does not mount");
        device = std::move(drive.device);
    }
    (void)(*device)->close();
    if (image.bytes() != original) fuzz::fail("the search changed the image");
    return 0;
}
