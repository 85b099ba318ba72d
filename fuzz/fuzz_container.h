// The harness of the container reader targets: any bytes through one of our own readers,
// then every sector of every track of the model through the device, in each layout the
// first track suggests; then the same bytes as a file through the opener, read only. No
// input may crash, hang or run away with memory, a model's sectors must lie inside its
// store, and reading must never change the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "storage/container_file.h"

namespace brindle::fuzz {

// Every sector of every track, a run at a time and one by one.
inline void readEverySector(SectorDevice& device, const DeviceLayout& layout) {
    if (!device.setLayout(layout)) return;
    for (int t = 0; t < std::min(layout.reservedTracks, layout.tracks); ++t) (void)device.heldTrack(t);
    std::vector<std::uint8_t> track(std::size_t(layout.sectrk) * std::size_t(layout.secLength));
    for (int t = 0; t < layout.tracks; ++t) {
        if (device.readSectors(t, 0, layout.sectrk, track)) continue;
        for (int s = 0; s < layout.sectrk; ++s) (void)device.readSectors(t, s, 1, track);
    }
}

// Every sector one by one through the opened file and the model read whole: where both
// read one, the bytes are the same (a reader that reads the file in place never serves
// other bytes than the whole file holds).
inline void compareEverySector(SectorDevice& opened, SectorDevice& model, const DeviceLayout& layout) {
    if (!opened.setLayout(layout) || !model.setLayout(layout)) return;
    std::vector<std::uint8_t> ours(std::size_t(layout.secLength)), theirs(ours.size());
    for (int t = 0; t < layout.tracks; ++t)
        for (int s = 0; s < layout.sectrk; ++s)
            if (opened.readSectors(t, s, 1, ours) && model.readSectors(t, s, 1, theirs) && ours != theirs)
                fail("track " + std::to_string(t) + " sector " + std::to_string(s) +
                     " reads otherwise from the file than from the model");
}

// The layouts a model's tracks suggest: each sector length the first tracks hold, with
// the count of that length on the track.
inline std::set<std::pair<int, int>> suggestedLayouts(const ContainerImage& image) {
    std::set<std::pair<int, int>> layouts;
    for (std::size_t i = 0; i < image.tracks.size() && i < 2; ++i) {
        const ContainerTrack& t = image.tracks[i];
        for (const ContainerSector& s : t.sectors) {
            int count = 0;
            for (const ContainerSector& o : t.sectors) count += o.length == s.length;
            layouts.insert({s.length, count});
        }
    }
    return layouts;
}

// A suggested layout as it is, after a reserved track of its own layout, and with a track
// that is both sides of a cylinder.
inline std::vector<DeviceLayout> layoutsOf(int length, int count, const ContainerImage& image) {
    DeviceLayout l;
    l.secLength = length;
    l.sectrk = count;
    l.tracks = image.cylinders * image.heads;
    DeviceLayout reserved = l;
    reserved.reservedTracks = 1;
    DeviceLayout cylinder = l;
    cylinder.sectrk = count * 2;
    cylinder.tracks = image.cylinders;
    cylinder.heads = 2;
    cylinder.sideOrder = SideOrder::Cylinder;
    return {l, reserved, cylinder};
}

inline void checkModel(const ContainerImage& image) {
    if (image.heads < 1 || image.heads > 2 || image.cylinders < 0 || image.cylinders > 256)
        fail("a model of " + std::to_string(image.cylinders) + " cylinders and " + std::to_string(image.heads) +
             " heads");
    for (const ContainerTrack& t : image.tracks)
        for (const ContainerSector& s : t.sectors) {
            if (s.length < 128 || s.length > 8192) fail("a sector of " + std::to_string(s.length) + " bytes");
            if (s.data == ContainerSector::Data::Stored &&
                (s.at > image.store.size() || std::size_t(s.length) > image.store.size() - s.at))
                fail("a sector's data outside the store");
        }
}

inline int fuzzContainer(const std::string& kind, const std::uint8_t* data, std::size_t size) {
    static MemoryImage file;
    std::vector<std::uint8_t> bytes(data, data + size);
    auto image = readContainer(kind, bytes);
    if (!image) return 0;
    checkModel(*image);
    std::set<std::pair<int, int>> layouts = suggestedLayouts(*image);
    {
        ContainerFileDevice device("", AccessMode::ReadOnly, hostIo(), *image);
        for (auto [length, count] : layouts)
            for (const DeviceLayout& l : layoutsOf(length, count, *image)) readEverySector(device, l);
    }
    file.assign(bytes.data(), bytes.size());
    auto opened = openImageFile(file.path(), AccessMode::ReadOnly);
    if (opened) {
        for (auto [length, count] : layouts)
            for (const DeviceLayout& l : layoutsOf(length, count, *image)) readEverySector(**opened, l);
        (void)(*opened)->close();
    }
    // A fresh opening of the file against the model, sector by sector.
    if (kind == "imd") {
        auto again = openImageFile(file.path(), AccessMode::ReadOnly);
        if (again) {
            ContainerFileDevice model("", AccessMode::ReadOnly, hostIo(), *image);
            for (auto [length, count] : layouts)
                for (const DeviceLayout& l : layoutsOf(length, count, *image)) compareEverySector(**again, model, l);
            (void)(*again)->close();
        }
    }
    if (file.bytes() != bytes) fail("reading changed the container");
    return 0;
}

}  // namespace brindle::fuzz
