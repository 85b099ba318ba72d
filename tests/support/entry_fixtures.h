// Directory entries and DateStamper records written byte by byte, for the tests of the
// checker, repair and undelete: damaged and erased entries the image builder would not make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image_builder.h"

namespace brindle::test {

// A raw entry: its status byte, eleven name bytes and byte 12.
inline std::array<std::uint8_t, 32> rawEntry(std::uint8_t status, const std::string& text11 = "           ",
                                             std::uint8_t b12 = 0) {
    std::array<std::uint8_t, 32> e{};
    e[0] = status;
    for (int i = 0; i < 11; ++i) e[std::size_t(1 + i)] = std::uint8_t(text11[std::size_t(i)]);
    e[12] = b12;
    return e;
}

// A file entry with its block pointers as given; user 0xE5 makes it an erased one.
inline Entry fileEntry(const std::string& name, const std::string& ext, std::vector<int> blocks, int extent = 0,
                       std::uint8_t records = 8, std::uint8_t user = 0) {
    Entry e;
    e.user = user;
    e.name = name;
    e.ext = ext;
    e.blocks = std::move(blocks);
    e.extent = extent;
    e.recordCount = records;
    return e;
}

// The DateStamper file of a 64-entry directory: 8 records, each with a right checksum.
inline std::vector<std::uint8_t> stampRecords() {
    std::vector<std::uint8_t> data(8 * 128, 0);
    for (int r = 0; r < 8; ++r) {
        data[std::size_t(r * 128 + 16)] = 0x85;
        sealStampRecord(data.data() + r * 128);
    }
    return data;
}

}  // namespace brindle::test
