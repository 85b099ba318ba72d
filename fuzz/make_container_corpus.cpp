// Makes the seed corpora of the container targets: small files of every record type and
// encoding written byte by byte (tests/support/container_bytes.h), and for the LibDsk door
// small files of the types it reads, made by LibDsk itself.
// Usage: make_container_corpus CORPUS_DIR (the folder holding one folder per target).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <libdsk.h>

#include "container_bytes.h"

using namespace brindle::test;
namespace fs = std::filesystem;

namespace {

void writeSeed(const fs::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<TrackSpec> tracks(int cylinders, int heads, int sectors, int secLength, int firstId = 1) {
    std::vector<TrackSpec> out;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < heads; ++h) {
            TrackSpec t = patternTrack(c, h, sectors, secLength, firstId);
            // Some sectors of one byte and of one pattern, for the encodings that shorten them.
            t.sectors[0].data.assign(std::size_t(secLength), 0xE5);
            for (std::size_t i = 0; i < t.sectors[1].data.size(); ++i) t.sectors[1].data[i] = i % 2 ? 0x12 : 0x34;
            out.push_back(t);
        }
    return out;
}

std::vector<TrackSpec> marked() {
    TrackSpec t = patternTrack(0, 0, 6, 256);
    t.sectors[1].deleted = true;
    t.sectors[2].dataError = true;
    t.sectors[3].data.clear();
    t.sectors[4].head = 1;
    t.sectors[5].cylinder = 9;
    return {t, patternTrack(1, 0, 6, 256, 0x41)};
}

std::vector<std::uint8_t> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A small container of LibDsk's `driver`, made by LibDsk.
std::vector<std::uint8_t> libdskFile(const fs::path& dir, const std::string& driver) {
    std::string path = (dir / ("seed." + driver)).string();
    DSK_PDRIVER dsk = nullptr;
    if (dsk_creat(&dsk, path.c_str(), driver.c_str(), nullptr) != DSK_ERR_OK) return {};
    DSK_GEOMETRY g{};
    dg_stdformat(&g, FMT_180K, nullptr, nullptr);
    g.dg_cylinders = 2;
    for (dsk_pcyl_t c = 0; c < 2; ++c) {
        std::vector<DSK_FORMAT> f;
        for (dsk_psect_t s = 1; s <= 9; ++s) f.push_back({c, 0, s, 512});
        (void)dsk_pformat(dsk, &g, c, 0, f.data(), 0xE5);
        std::vector<std::uint8_t> data(512, std::uint8_t(c + 1));
        (void)dsk_pwrite(dsk, &g, data.data(), c, 0, 3);
    }
    (void)dsk_close(&dsk);
    std::vector<std::uint8_t> bytes = read(path);
    fs::remove(path);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_container_corpus CORPUS_DIR\n");
        return 2;
    }
    fs::path root = argv[1];
    writeSeed(root / "fuzz_imd", "stored", imdFile(tracks(2, 2, 4, 256), {.compress = false}));
    writeSeed(root / "fuzz_imd", "compressed-maps", imdFile(tracks(2, 1, 4, 512), {.maps = true}));
    writeSeed(root / "fuzz_imd", "size-table", imdFile(tracks(1, 1, 3, 128), {.sizeTable = true}));
    writeSeed(root / "fuzz_imd", "marks", imdFile(marked()));
    // Tracks longer than the piece an open reads with each header: stored ones are taken,
    // a compressed sector late on one track sends the reader through its records.
    std::vector<TrackSpec> late = tracks(2, 2, 5, 512);
    late[1].sectors[4].data.assign(512, 0x00);
    writeSeed(root / "fuzz_imd", "late-fill", imdFile(late));
    writeSeed(root / "fuzz_td0", "stored", td0File(tracks(2, 2, 4, 256), {.sides = 2}));
    writeSeed(root / "fuzz_td0", "repeat", td0File(tracks(2, 1, 4, 256), {.encoding = TdEncoding::Repeat}));
    writeSeed(root / "fuzz_td0", "runs-comment",
              td0File(tracks(2, 1, 4, 256), {.encoding = TdEncoding::Runs, .comment = "seed"}));
    writeSeed(root / "fuzz_td0", "lzh",
              td0File(tracks(2, 2, 4, 256), {.encoding = TdEncoding::Runs, .compressed = true, .sides = 2}));
    writeSeed(root / "fuzz_td0", "marks", td0File(marked()));
    writeSeed(root / "fuzz_cqm", "runs", cqmFile(tracks(2, 2, 4, 256), 2));
    writeSeed(root / "fuzz_cqm", "literals-comment",
              cqmFile(tracks(2, 1, 4, 512), 1, {.runs = false, .comment = "seed"}));
    writeSeed(root / "fuzz_cqm", "short", cqmFile(tracks(1, 1, 4, 128, 0), 1, {.cylinders = 3}));
    fs::path scratch = fs::temp_directory_path();
    for (const char* driver : {"edsk", "dsk"}) writeSeed(root / "fuzz_dsk", driver, libdskFile(scratch, driver));
    // LibDsk 1.5.9 cannot make ApriDisk or QRST files (its ApriDisk writer crashes).
    for (const char* driver : {"ldbs", "ydsk"}) {
        std::vector<std::uint8_t> bytes = libdskFile(scratch, driver);
        if (!bytes.empty()) writeSeed(root / "fuzz_libdsk_door", driver, bytes);
    }
    return 0;
}
