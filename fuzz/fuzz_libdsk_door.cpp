// Any bytes as a file through the opener, read only: the containers our own readers do not
// take reach LibDsk only past the check of their header for its driver, and LibDsk only
// ever sees a private copy. Every sector is read in a few common layouts; no input may
// crash, hang, run away with memory or change the file.
#include <cstdint>
#include <vector>

#include "fuzz_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brindle;
    static fuzz::MemoryImage file;
    std::vector<std::uint8_t> bytes(data, data + size);
    file.assign(bytes.data(), bytes.size());
    auto opened = openImageFile(file.path(), AccessMode::ReadOnly);
    if (opened) {
        static constexpr int kLayouts[][3] = {{512, 9, 40}, {512, 9, 80}, {1024, 5, 80}, {128, 26, 77}, {256, 16, 70}};
        for (const auto& [length, count, tracks] : kLayouts) {
            DeviceLayout l;
            l.secLength = length;
            l.sectrk = count;
            l.tracks = tracks;
            fuzz::readEverySector(**opened, l);
            // The same sides as tracks of whole cylinders.
            l.sectrk = count * 2;
            l.tracks = tracks / 2;
            l.heads = 2;
            l.sideOrder = SideOrder::Cylinder;
            fuzz::readEverySector(**opened, l);
        }
        (void)(*opened)->close();
    }
    if (file.bytes() != bytes) fuzz::fail("reading changed the file");
    return 0;
}
