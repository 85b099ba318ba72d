// Makes the seed corpora of the fuzz targets from our own image builder: for every
// geometry of the table a small image with a few files (and a label, stamps, passwords
// or a DateStamper file where the geometry has them), cut after its last used byte.
// Usage: make_corpus CORPUS_DIR (the folder holding one folder per target).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "fuzz_support.h"
#include "image_builder.h"

using namespace brindle;
using brindle::test::BuilderGeometry;
using brindle::test::ImageBuilder;

namespace {

BuilderGeometry builderGeometry(const DiskGeometry& g) {
    BuilderGeometry b;
    b.secLength = g.secLength;
    b.sectrk = g.sectrk;
    b.tracks = g.tracks;
    b.blksiz = g.blksiz;
    b.maxdir = g.maxdir;
    b.boottrk = g.boottrk;
    b.bootsec = g.bootsec;
    b.skew = g.skew;
    if (g.skewtab) b.skewtab = *g.skewtab;
    b.offset = g.offset;
    b.sector137 = g.sector137;
    b.linear = g.trackOrder == TrackOrder::Linear;
    b.logicalExtents = g.logicalExtents;
    return b;
}

std::array<std::uint8_t, 32> rawEntry(std::uint8_t status, const char* text11, std::uint8_t b12) {
    std::array<std::uint8_t, 32> e{};
    e[0] = status;
    for (int i = 0; i < 11; ++i) e[std::size_t(1 + i)] = std::uint8_t(text11[i]);
    e[12] = b12;
    return e;
}

// A CP/M 3 stamp entry with the same two stamps in each of its three slots.
std::array<std::uint8_t, 32> stampEntry() {
    std::array<std::uint8_t, 32> e{};
    e[0] = kStampEntry;
    for (int k = 0; k < 3; ++k) {
        std::uint8_t* slot = e.data() + 1 + 10 * k;
        slot[0] = 0x10;  // day 0x0210
        slot[1] = 0x02;
        slot[2] = 0x12;
        slot[3] = 0x34;
        slot[4] = 0x11;
        slot[5] = 0x02;
        slot[6] = 0x23;
        slot[7] = 0x59;
        slot[8] = k == 1 ? 0x80 : 0x00;
    }
    return e;
}

std::vector<std::uint8_t> dateStamperFile(int maxdir) {
    int records = (maxdir + 7) / 8;
    std::vector<std::uint8_t> data(std::size_t(records) * 128, 0);
    for (int r = 0; r < records; ++r) {
        std::uint8_t* rec = data.data() + r * 128;
        for (int s = 0; s < 7; ++s) rec[s * 16 + 15] = std::uint8_t("!!!TIME"[s]);
        // Entry 8r+1 gets a create and a modify stamp.
        const std::uint8_t stamp[5] = {0x85, 0x12, 0x24, 0x23, 0x59};
        for (int i = 0; i < 5; ++i) rec[16 + i] = rec[16 + 10 + i] = stamp[i];
        rec[127] = dateStamperChecksum(rec);
    }
    return data;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> image, std::size_t keep) {
    if (image.size() > keep) image.resize(keep);
    while (image.size() > 1 && image.back() == 0xE5) image.pop_back();
    return image;
}

void writeSeed(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Where the last byte of a block lies in the image, so the cut keeps every file whole.
std::size_t endOfBlock(const ImageBuilder& b, int block) {
    const BuilderGeometry& g = b.geometry();
    std::size_t end = 0;
    for (int j = 0; j < g.sectorsPerBlock(); ++j) {
        auto [track, sector] = b.blockSector(block, j);
        end = std::max<std::size_t>(end, std::size_t(g.slotPosition(track, sector) + g.slotLength()));
    }
    return end;
}

// Damage of every kind repair mends, in the free entries after `next`: a block of two
// files, a record count above 128, pointers inside the directory and beyond the disk, two
// entries for one extent, an unknown status, and an erased file.
void addDamage(ImageBuilder& b, int next, int firstData) {
    auto entry = [&](const char* name, int extent, std::vector<int> blocks, std::uint8_t records) {
        brindle::test::Entry e;
        e.name = name;
        e.ext = "BAD";
        e.extent = extent;
        e.recordCount = records;
        e.blocks = std::move(blocks);
        return e;
    };
    const int beyond =
        b.geometry().blocks() + 3 < (b.geometry().wordPointers() ? 65536 : 256) ? b.geometry().blocks() + 3 : 0;
    b.setEntry(next++, entry("SHARED", 0, {firstData}, 8));
    b.setEntry(next++, entry("COUNT", 0, {}, 200));
    b.setEntry(next++, entry("POINTER", 0, {1, beyond}, 8));
    b.setEntry(next++, entry("TWICE", 0, {}, 8));
    b.setEntry(next++, entry("TWICE", 0, {}, 3));
    b.setRawEntry(next++, rawEntry(0x47, "UNKNOWN BAD", 0));
    brindle::test::Entry erased = entry("ERASED", 0, {}, 8);
    erased.user = 0xE5;
    b.setEntry(next++, erased);
}

std::vector<std::uint8_t> buildImage(const std::string& name, const DiskGeometry& g, bool damaged = false) {
    ImageBuilder b(builderGeometry(g));
    bool labels = g.hasCpm3Labels();
    bool stamps = g.hasCpm3Stamps();
    if (name == "datestamper") b.addFile(0, "!!!TIME&", "DAT", dateStamperFile(g.maxdir), 0);
    if (labels) b.setRawEntry(0, rawEntry(kLabelEntry, "BRINDLE    ", 0x11));
    if (stamps) {
        b.setRawEntry(3, stampEntry());
        b.setRawEntry(7, stampEntry());
    }
    int next = labels || name == "datestamper" ? 1 : 0;
    int used = name == "datestamper" ? (g.maxdir / 8 * 128 + g.blksiz - 1) / g.blksiz : 0;
    auto place = [&](std::uint8_t user, const char* n, const char* e, std::size_t size, std::uint32_t seed) {
        // Keep the stamp places free so that the stamp entries stay where they belong.
        std::size_t entries =
            size == 0
                ? 1
                : std::size_t((std::int64_t(size) + b.geometry().entryCapacity() - 1) / b.geometry().entryCapacity());
        while (stamps && entries <= 3 && (next % 4 == 3 || (next % 4) + int(entries) > 3)) ++next;
        auto slots = b.addFile(user, n, e, brindle::test::patternBytes(size, seed), next);
        used += int((std::int64_t(size) + g.blksiz - 1) / g.blksiz);
        next = slots.back() + 1;
    };
    place(0, "HELLO", "COM", 300, 1);
    place(0, "BIG", "DAT", 2000, 2);
    place(0, "EMPTY", "", 0, 3);
    place(3, "OTHER", "TXT", 1000, 4);
    // A later extent of BIG past a hole, in a block of its own well after the others.
    int late = b.geometry().dirBlocks() + used + 1;
    while (stamps && next % 4 == 3) ++next;
    brindle::test::Entry extent;
    extent.name = "BIG";
    extent.ext = "DAT";
    extent.extent = 2;
    extent.recordCount = 3;
    extent.blocks = {late};
    b.setEntry(next++, extent);
    b.setBlock(late, brindle::test::patternBytes(std::size_t(b.geometry().blksiz), 5));
    if (labels) {
        if (stamps && next % 4 == 3) ++next;
        b.setRawEntry(next, rawEntry(16, "HELLO   COM", 0));  // a password for 00hello.com
    }
    if (damaged) addDamage(b, next + 1, b.geometry().dirBlocks() + (name == "datestamper" ? 1 : 0));
    std::size_t keep = endOfBlock(b, late);
    return cut(b.bytes(), keep);
}

// The Amstrad record in the boot sector of a single-sided 40-track disk of 9 sectors of
// 512 bytes, one reserved track, 1024-byte blocks and two directory blocks.
std::vector<std::uint8_t> amstradImage() {
    BuilderGeometry g;
    g.secLength = 512;
    g.sectrk = 9;
    g.tracks = 40;
    g.blksiz = 1024;
    g.maxdir = 64;
    g.boottrk = 1;
    g.linear = true;
    ImageBuilder b(g);
    std::vector<std::uint8_t> boot(512, 0xE5);
    const std::uint8_t record[8] = {0, 0, 40, 9, 2, 1, 3, 2};
    std::copy(record, record + 8, boot.begin());
    b.setSector(0, 0, boot);
    b.addFile(0, "HELLO", "COM", brindle::test::patternBytes(300, 1));
    b.addFile(0, "BIG", "DAT", brindle::test::patternBytes(3000, 2));
    b.addFile(5, "USER5", "TXT", brindle::test::patternBytes(128, 3));
    return cut(b.bytes(), std::size_t(9 * 512 * 8));
}

std::vector<std::uint8_t> withHead(std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& image) {
    head.insert(head.end(), image.begin(), image.end());
    return head;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
        return 2;
    }
    std::filesystem::path root = argv[1];
    const auto& table = fuzz::geometryTable();
    std::string allDefinitions;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const fuzz::NamedGeometry& n = table[i];
        std::vector<std::uint8_t> image;
        if (n.definition) {
            std::string text = std::string("diskdef ") + n.name + "\n" + n.definition + "end\n";
            allDefinitions += text;
            auto g = parseDiskDefinition(text, n.name);
            if (!g) {
                std::fprintf(stderr, "%s: %s\n", n.name, g.text().c_str());
                return 1;
            }
            image = buildImage(n.name, *g);
            std::string seed = std::string(n.name) + "\n" + text;
            writeSeed(root / "fuzz_diskdefs", n.name, std::vector<std::uint8_t>(seed.begin(), seed.end()));
        } else {
            image = amstradImage();
        }
        std::uint8_t selector = std::uint8_t(i);
        writeSeed(root / "fuzz_image_read", n.name, withHead({selector, 0x37, 0x01}, image));
        writeSeed(root / "fuzz_repair", n.name, withHead({selector, 0x00}, image));
        if (n.definition) {
            auto g = parseDiskDefinition(std::string("diskdef ") + n.name + "\n" + n.definition + "end\n", n.name);
            writeSeed(root / "fuzz_repair", std::string(n.name) + "-damaged",
                      withHead({selector, 0x13}, buildImage(n.name, *g, true)));
        }
        // Put, remove, rename, attributes, times; then putFile, deleteFile twice each.
        std::vector<std::uint8_t> ops = {1, 0x00, 0x00, 0x10, 2, 0x07, 3,    0x31,
                                         4, 0x40, 0x00, 0x11, 1, 0x06, 0x02, 0x03};
        writeSeed(root / "fuzz_image_write", n.name,
                  withHead({selector, 1, ops[0], ops[1], ops[2], ops[3], ops[4], ops[5], ops[6], ops[7], ops[8], ops[9],
                            ops[10], ops[11], ops[12], ops[13], ops[14], ops[15]},
                           image));
    }
    // Several definitions in one file, comments and the odd forms the reader must take.
    std::string mixed = "pcw\n# comment line\n" + allDefinitions +
                        "diskdef  spaced\n seclen 0x200\n tracks 40\n sectrk 9\n blocksize 1024\n maxdir 64\n"
                        " boottrk 1\n offset 1T\n skewtab 0,2,4,6,8,1,3,5,7\nend\n"
                        "diskdef octal\nseclen 0200\ntracks 077\nsectrk 26\nblocksize 2048\nmaxdir 64\nbootsec 0\n"
                        "os 3\nos isx\nlogicalextents 2\nend  \n";
    writeSeed(root / "fuzz_diskdefs", "mixed", std::vector<std::uint8_t>(mixed.begin(), mixed.end()));
    // The side orders, an extent mask and a last block of the BIOS's own.
    std::string sides =
        "outback\ndiskdef outback\nseclen 512\ntracks 80\nsectrk 8\nblocksize 2048\nmaxdir 64\nboottrk 1\n"
        "heads 2\nsideorder outback\nexm 0\ndsm 150\nend\n"
        "diskdef outout\nseclen 128\ntracks 154\nsectrk 26\nblocksize 2048\nmaxdir 128\nboottrk 2\nskew 6\n"
        "heads 2\nsideorder outout\nend\n";
    writeSeed(root / "fuzz_diskdefs", "sides", std::vector<std::uint8_t>(sides.begin(), sides.end()));
    return 0;
}
