// Container fixtures for the tests. Writable containers are made by LibDsk itself from the
// sectors of an ImageBuilder image; TeleDisk files, which Brindle only reads, are written
// byte by byte in their published layout; plain CPCEMU DSK files too, so that a test can
// put into their headers what files in the wild carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <libdsk.h>

#include "image_builder.h"

namespace brindle::test {

// Where a logical track lies and which IDs its sectors carry.
struct ContainerLayout {
    int heads = 1;  // logical track t is cylinder t / heads, head t % heads
    // The ID of the sector at position `position` of logical track `track`.
    std::function<int(int track, int position)> id = [](int, int position) { return position + 1; };
    // The sector length of a track, for discs whose tracks differ; 0: the builder's. Such a
    // track holds `otherSectors` sectors of filler.
    std::function<int(int track)> secLength = [](int) { return 0; };
    int otherSectors = 26;
};

inline void check(dsk_err_t e, const char* what) {
    if (e != DSK_ERR_OK) throw std::runtime_error(std::string(what) + ": " + dsk_strerror(e));
}

// The builder's image as a container of type `driver`: every logical track formatted with
// the layout's IDs and written sector by sector.
inline void writeContainer(const std::string& path, const std::string& driver, const ImageBuilder& image,
                           const ContainerLayout& layout = {}) {
    const BuilderGeometry& b = image.geometry();
    DSK_PDRIVER dsk = nullptr;
    check(dsk_creat(&dsk, path.c_str(), driver.c_str(), nullptr), "dsk_creat");
    DSK_GEOMETRY g{};
    dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    g.dg_heads = dsk_phead_t(layout.heads);
    g.dg_cylinders = dsk_pcyl_t((b.tracks + layout.heads - 1) / layout.heads);
    g.dg_sectors = dsk_psect_t(b.sectrk);
    for (int t = 0; t < b.tracks; ++t) {
        int length = layout.secLength(t) > 0 ? layout.secLength(t) : b.secLength;
        g.dg_secsize = std::size_t(length);
        g.dg_fm = length == 128 ? RECMODE_FM : RECMODE_MFM;
        dsk_pcyl_t c = dsk_pcyl_t(t / layout.heads);
        dsk_phead_t h = dsk_phead_t(t % layout.heads);
        int sectors = length == b.secLength ? b.sectrk : layout.otherSectors;
        g.dg_sectors = dsk_psect_t(sectors);
        std::vector<DSK_FORMAT> headers;
        for (int k = 0; k < sectors; ++k) headers.push_back({c, h, dsk_psect_t(layout.id(t, k)), std::size_t(length)});
        check(dsk_pformat(dsk, &g, c, h, headers.data(), 0xE5), "dsk_pformat");
        if (length != b.secLength) continue;  // a track of another layout keeps its filler
        for (int k = 0; k < sectors; ++k) {
            std::vector<std::uint8_t> data = image.sector(t, k);
            check(dsk_pwrite(dsk, &g, data.data(), c, h, dsk_psect_t(layout.id(t, k))), "dsk_pwrite");
        }
    }
    check(dsk_close(&dsk), "dsk_close");
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// TeleDisk's CRC: polynomial 0xA097, from 0, most significant bit first.
inline std::uint16_t teleDiskCrc(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint16_t(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

inline int sizeCode(int secLength) {
    int code = 0;
    while ((128 << code) < secLength) ++code;
    return code;
}

// A TeleDisk file ("TD", no compression, no comment) of the builder's image, the sector
// data stored raw, IDs from the layout.
inline std::vector<std::uint8_t> teleDiskFile(const ImageBuilder& image, const ContainerLayout& layout = {}) {
    const BuilderGeometry& b = image.geometry();
    std::vector<std::uint8_t> out = {'T', 'D', 0, 0, 21, 0, 1, 0, 0, std::uint8_t(layout.heads)};
    std::uint16_t crc = teleDiskCrc(out.data(), out.size());
    out.push_back(std::uint8_t(crc & 0xFF));
    out.push_back(std::uint8_t(crc >> 8));
    for (int t = 0; t < b.tracks; ++t) {
        std::uint8_t track[3] = {std::uint8_t(b.sectrk), std::uint8_t(t / layout.heads),
                                 std::uint8_t(t % layout.heads)};
        out.insert(out.end(), track, track + 3);
        out.push_back(std::uint8_t(teleDiskCrc(track, 3) & 0xFF));
        for (int k = 0; k < b.sectrk; ++k) {
            std::vector<std::uint8_t> data = image.sector(t, k);
            out.insert(out.end(),
                       {track[1], track[2], std::uint8_t(layout.id(t, k)), std::uint8_t(sizeCode(b.secLength)), 0,
                        std::uint8_t(teleDiskCrc(data.data(), data.size()) & 0xFF)});
            std::size_t length = data.size() + 1;
            out.insert(out.end(), {std::uint8_t(length & 0xFF), std::uint8_t(length >> 8), 0});
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    out.push_back(0xFF);  // the end of the tracks
    return out;
}

// A CopyQM file (".CQM") of the builder's image: the 133-byte header (a DOS boot sector's
// geometry fields, the cylinders at 0x5A and 0x5B, the first sector ID less one at 0x71, a
// checksum byte that brings the sum of the header to 0), no comment, then the sectors of
// every cylinder and head in ID order as literal runs (a positive 16-bit count, then the
// bytes). The IDs run on from the layout's ID of position 0 of track 0.
inline std::vector<std::uint8_t> copyQmFile(const ImageBuilder& image, const ContainerLayout& layout = {}) {
    const BuilderGeometry& b = image.geometry();
    std::vector<std::uint8_t> header(133, 0);
    auto word = [&](std::size_t at, unsigned v) {
        header[at] = std::uint8_t(v & 0xFF);
        header[at + 1] = std::uint8_t(v >> 8);
    };
    header[0] = 'C';
    header[1] = 'Q';
    header[2] = 0x14;
    word(0x03, unsigned(b.secLength));
    header[0x05] = 1;
    const unsigned sectors = unsigned(b.tracks * b.sectrk);
    word(0x0B, sectors & 0xFFFF);
    word(0x10, unsigned(b.sectrk));
    word(0x12, unsigned(layout.heads));
    word(0x18, sectors & 0xFFFF);
    word(0x1A, sectors >> 16);
    header[0x5A] = header[0x5B] = std::uint8_t(b.tracks / layout.heads);
    header[0x71] = std::uint8_t(layout.id(0, 0) - 1);
    header[0x74] = 1;
    unsigned sum = 0;
    for (std::size_t i = 0; i < 0x84; ++i) sum += header[i];
    header[0x84] = std::uint8_t(-sum & 0xFF);
    std::vector<std::uint8_t> data;
    for (int t = 0; t < b.tracks; ++t)
        for (int k = 0; k < b.sectrk; ++k) {
            std::vector<std::uint8_t> sector = image.sector(t, k);
            data.insert(data.end(), sector.begin(), sector.end());
        }
    std::vector<std::uint8_t> out = header;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t run = std::min<std::size_t>(0x7000, data.size() - at);
        out.push_back(std::uint8_t(run & 0xFF));
        out.push_back(std::uint8_t(run >> 8));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + run));
        at += run;
    }
    return out;
}

// A plain CPCEMU DSK file of the builder's image, one side. `trackFiller` goes into the
// two unused bytes of every track header (0x12, 0x13) that later DSK variants read as the
// data rate and the recording mode.
inline std::vector<std::uint8_t> plainDskFile(const ImageBuilder& image, const ContainerLayout& layout,
                                              std::uint8_t trackFiller) {
    const BuilderGeometry& b = image.geometry();
    std::size_t trackSize = 0x100 + std::size_t(b.sectrk) * std::size_t(b.secLength);
    std::vector<std::uint8_t> out;
    put(out, "MV - CPCEMU Disk-File\r\nDisk-Info\r\n");
    put(out, "Brindle tests ");
    out.push_back(std::uint8_t(b.tracks));
    out.push_back(1);
    out.push_back(std::uint8_t(trackSize & 0xFF));
    out.push_back(std::uint8_t(trackSize >> 8));
    out.resize(0x100, 0);
    for (int t = 0; t < b.tracks; ++t) {
        std::size_t start = out.size();
        put(out, "Track-Info\r\n");
        out.resize(start + 0x10, 0);
        out.insert(out.end(), {std::uint8_t(t), 0, trackFiller, trackFiller, std::uint8_t(sizeCode(b.secLength)),
                               std::uint8_t(b.sectrk), 0x4E, 0xE5});
        for (int k = 0; k < b.sectrk; ++k)
            out.insert(out.end(), {std::uint8_t(t), 0, std::uint8_t(layout.id(t, k)),
                                   std::uint8_t(sizeCode(b.secLength)), 0, 0, 0, 0});
        out.resize(start + 0x100, 0);
        for (int k = 0; k < b.sectrk; ++k) {
            std::vector<std::uint8_t> data = image.sector(t, k);
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

}  // namespace brindle::test
