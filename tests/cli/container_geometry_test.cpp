// The geometries real containers have, each on an ImageDisk or Extended DSK file made byte
// by byte for it and its definition: read and written by put, rm, convert and mkfs -T, with every sector
// found where the class puts it and every track's headers kept as the file had them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cli_run.h"
#include "container_bytes.h"
#include "image_builder.h"
#include "storage/container_file.h"

namespace brindle {
namespace {

using test::SectorSpec;
using test::TrackSpec;
using Bytes = std::vector<std::uint8_t>;

struct Place {
    int cylinder;
    int head;
    int id;
};

struct GeometryCase {
    std::string name;
    std::string format;
    std::vector<TrackSpec> tracks;
    std::string kind = "imd";  // of the container the tracks are written as
    Place directory{};         // where the first directory sector lies
    int dirTrack = 2;          // the logical track it begins
    // The physical track of logical track t, for the file systems whose tracks are one side.
    std::function<std::pair<int, int>(int)> place;
    std::vector<std::string> convertTo = {"edsk", "imd"};
    int newHeads = 2;  // of a new container that mkfs -T makes for the definition
    // Why convert to raw refuses the container, where it does.
    std::string convertRefusal = {};
    bool keepsBootTrack = false;  // a converted container holds track 0 as the file does
    // The headers of cylinder 2 in a new container that mkfs -T makes, where they matter.
    std::string newCylinderTwo = {};
};

std::ostream& operator<<(std::ostream& out, const GeometryCase& c) { return out << c.name; }

// An empty file system: every sector E5, the boot tracks a pattern that must stay.
TrackSpec emptyTrack(int cylinder, int head, int count, int secLength, int firstId) {
    TrackSpec t = test::patternTrack(cylinder, head, count, secLength, firstId);
    for (SectorSpec& s : t.sectors) std::fill(s.data.begin(), s.data.end(), 0xE5);
    return t;
}

std::vector<TrackSpec> disc(int cylinders, int count, int secLength, const std::function<int(int, int)>& firstId) {
    std::vector<TrackSpec> tracks;
    for (int c = 0; c < cylinders; ++c)
        for (int h = 0; h < 2; ++h) tracks.push_back(emptyTrack(c, h, count, secLength, firstId(c, h)));
    return tracks;
}

GeometryCase make(std::string name, std::string format, std::vector<TrackSpec> tracks, Place directory) {
    GeometryCase c;
    c.name = std::move(name);
    c.format = std::move(format);
    c.tracks = std::move(tracks);
    c.directory = directory;
    return c;
}

std::vector<GeometryCase> cases() {
    std::vector<GeometryCase> all;
    auto alternate = [](int t) { return std::pair{t / 2, t % 2}; };
    auto kaypro = [] { return disc(40, 10, 512, [](int, int h) { return h * 10; }); };
    auto outout77 = [](int t) { return std::pair{t % 77, t / 77}; };
    // Kaypro 2X/4: side 1 numbers its sectors on from side 0 (0..9, then 10..19).
    GeometryCase numberedOn = make("SideOneNumberedOn", "kpiv", kaypro(), {0, 1, 10});
    numberedOn.dirTrack = 1;
    numberedOn.place = alternate;
    all.push_back(numberedOn);
    // The same disc as drives that record head 0 in every ID field write it.
    GeometryCase headZero = numberedOn;
    headZero.name = "SideOneRecordsHeadZero";
    for (TrackSpec& t : headZero.tracks)
        for (SectorSpec& s : t.sectors) s.head = 0;
    all.push_back(headZero);
    // ID fields that name another cylinder than the file's track header (a disc written
    // in a drive that counts its cylinders otherwise).
    GeometryCase otherCylinder = numberedOn;
    otherCylinder.name = "OtherCylinderNumbers";
    for (TrackSpec& t : otherCylinder.tracks)
        for (SectorSpec& s : t.sectors) s.cylinder = t.cylinder + 40;
    all.push_back(otherCylinder);
    // Both as Extended DSK files, whose sector headers are kept as they are too.
    for (GeometryCase c : {headZero, otherCylinder}) {
        c.name += "ExtendedDsk";
        c.kind = "edsk";
        all.push_back(c);
    }
    // Epson QX-10 as the Commodore 128 reads it (sideorder cylinder): a logical track is a
    // whole cylinder, side 0's 16 sectors then side 1's, both numbered from 1. A raw image
    // keeps each cylinder's sides in turn, so its tracks are the sides in turn; the
    // directory's logical track 2 is side 0 of cylinder 2, the fifth side.
    GeometryCase cylinder =
        make("WholeCylinder", "c128-mfm-qx10-256", disc(40, 16, 256, [](int, int) { return 1; }), {2, 0, 1});
    cylinder.place = alternate;
    cylinder.dirTrack = 4;
    for (int h = 0; h < 2; ++h) {
        cylinder.newCylinderTwo += "2/" + std::to_string(h) + " MFM:";
        for (int id = 1; id <= 16; ++id)
            cylinder.newCylinderTwo += " 2." + std::to_string(h) + "." + std::to_string(id) + "x256";
        cylinder.newCylinderTwo += "\n";
    }
    all.push_back(cylinder);
    // The same disc as an Extended DSK file.
    GeometryCase cylinderDsk = cylinder;
    cylinderDsk.name = "WholeCylinderExtendedDsk";
    cylinderDsk.kind = "edsk";
    all.push_back(cylinderDsk);
    // Xerox 820-II 8-inch double-sided: side 0 of every cylinder, then side 1 out again.
    GeometryCase outOut =
        make("OutAndOut", "xerox820ii-8dssd", disc(77, 26, 128, [](int, int) { return 1; }), {2, 0, 1});
    outOut.place = outout77;
    all.push_back(outOut);
    // North Star double-sided under the Morrow CBIOS: side 1 comes back from cylinder 34.
    GeometryCase outBack =
        make("OutAndBack", "morrow-djdma-ns2-dsdd", disc(35, 10, 512, [](int, int) { return 0; }), {2, 0, 0});
    outBack.place = [](int t) { return t < 35 ? std::pair{t, 0} : std::pair{69 - t, 1}; };
    all.push_back(outBack);
    // Xerox 820-II 8-inch double density: track 0 is single density, 26 x 128, the file
    // system's tracks 26 x 256. The boot track is kept through every write and carried as it
    // is into a new container; a raw image, which holds the definition's layout only,
    // refuses it rather than drop it.
    GeometryCase mixed =
        make("MixedDensityBootTrack", "xerox820ii-8dsdd", disc(77, 26, 256, [](int, int) { return 1; }), {2, 0, 1});
    mixed.tracks[0] = test::patternTrack(0, 0, 26, 128, 1);
    mixed.tracks[0].fm = true;
    mixed.place = outout77;
    mixed.convertRefusal =
        "track 0 holds 26 x 128-byte sectors, which an image of this type keeps in the definition's layout only\n";
    mixed.keepsBootTrack = true;
    all.push_back(mixed);
    // The same disc as an Extended DSK file, whose track header names the recording.
    GeometryCase mixedDsk = mixed;
    mixedDsk.name = "MixedDensityBootTrackExtendedDsk";
    mixedDsk.kind = "edsk";
    all.push_back(mixedDsk);
    return all;
}

class ContainerGeometry : public ::testing::TestWithParam<GeometryCase> {
protected:
    test::TempDir dir;
    std::string defs = BRINDLE_SHIPPED_DISKDEFS;

    CommandRun run(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"-d", defs, "-f", GetParam().format});
        return brindle(args);
    }
};

ContainerImage readImd(const std::string& path, const std::string& kind = "imd") {
    auto image = readContainer(kind, test::readFileBytes(path));
    EXPECT_TRUE(image.ok()) << image.text();
    return image ? std::move(*image) : ContainerImage{};
}

Bytes bytesOf(const ContainerImage& image, const ContainerSector& s) {
    if (s.data == ContainerSector::Data::Fill) return Bytes(std::size_t(s.length), s.fill);
    if (s.data == ContainerSector::Data::Stored)
        return Bytes(image.store.begin() + long(s.at), image.store.begin() + long(s.at) + s.length);
    return {};
}

const ContainerSector* sectorAt(const ContainerImage& image, Place p) {
    const ContainerTrack* t = image.track(p.cylinder, p.head);
    if (t == nullptr) return nullptr;
    for (const ContainerSector& s : t->sectors)
        if (s.id == p.id) return &s;
    return nullptr;
}

// Every track's recording and sector headers, as text.
std::string headersOf(const ContainerImage& image) {
    std::string out;
    for (const ContainerTrack& t : image.tracks) {
        out += std::to_string(t.cylinder) + "/" + std::to_string(t.head) + (t.fm ? " FM" : " MFM") + ":";
        for (const ContainerSector& s : t.sectors)
            out += " " + std::to_string(s.cylinder) + "." + std::to_string(s.head) + "." + std::to_string(s.id) + "x" +
                   std::to_string(s.length);
        out += "\n";
    }
    return out;
}

TEST_P(ContainerGeometry, PutGetRmAndConvertFindEverySectorWhereTheClassPutsIt) {
    const GeometryCase& c = GetParam();
    std::string image = dir.file("disc." + c.kind);
    test::writeFileBytes(image, c.kind == "edsk" ? test::edskFile(c.tracks, 2) : test::imdFile(c.tracks));
    const ContainerImage before = readImd(image, c.kind);
    std::string host = dir.file("a.txt");
    Bytes text(5000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = std::uint8_t('a' + i % 26);
    test::writeFileBytes(host, text);

    CommandRun ls = run({"ls", image});
    ASSERT_EQ(ls.status, 0) << ls.err;
    EXPECT_EQ(ls.out, "");
    CommandRun put = run({"put", image, host, "A.TXT"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(run({"ls", image}).out, "00a.txt\n");
    ASSERT_EQ(run({"get", image, "A.TXT", dir.file("back.txt")}).status, 0);
    EXPECT_EQ(test::readFileBytes(dir.file("back.txt")), text);

    // The file went to the sectors the class names, and every header stayed as it was.
    const ContainerImage after = readImd(image, c.kind);
    EXPECT_EQ(headersOf(after), headersOf(before));
    const ContainerSector* directory = sectorAt(after, c.directory);
    ASSERT_NE(directory, nullptr);
    Bytes entry = bytesOf(after, *directory);
    EXPECT_EQ(std::string(entry.begin() + 1, entry.begin() + 12), "A       TXT");
    const ContainerTrack* boot = before.track(0, 0);
    EXPECT_EQ(bytesOf(after, after.track(0, 0)->sectors[0]), bytesOf(before, boot->sectors[0]));

    if (!c.convertRefusal.empty()) {
        for (const char* type : {"raw"}) {
            std::string out = dir.file(std::string("refused.") + type);
            CommandRun conv = run({"convert", image, out, "--to", type});
            EXPECT_EQ(conv.status, 1);
            EXPECT_EQ(conv.err, c.convertRefusal);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // Raw, each cylinder's sides in turn: the same sectors in the same places.
    if (c.place && c.convertRefusal.empty()) {
        std::string raw = dir.file("disc.raw");
        CommandRun conv = run({"convert", image, raw, "--to", "raw"});
        ASSERT_EQ(conv.status, 0) << conv.err;
        Bytes rawBytes = test::readFileBytes(raw);
        const ContainerTrack* sample = after.track(c.directory.cylinder, c.directory.head);
        const std::size_t length = std::size_t(sample->sectors[0].length), count = sample->sectors.size();
        const std::size_t tracks = rawBytes.size() / (length * count);
        for (std::size_t t = 2; t < tracks; ++t) {
            auto [cylinder, head] = c.place(int(t));
            const ContainerTrack* held = after.track(cylinder, head);
            ASSERT_NE(held, nullptr) << t;
            std::vector<const ContainerSector*> byId;
            for (const ContainerSector& s : held->sectors) byId.push_back(&s);
            std::sort(byId.begin(), byId.end(), [](auto* a, auto* b) { return a->id < b->id; });
            // The raw image keeps cylinder t / 2, side t % 2 at track t.
            std::size_t at = (std::size_t(cylinder) * 2 + std::size_t(head)) * length * count;
            for (std::size_t k = 0; k < count; ++k)
                ASSERT_EQ(Bytes(rawBytes.begin() + long(at + k * length),
                                rawBytes.begin() + long(at + (k + 1) * length)),
                          bytesOf(after, *byId[k]))
                    << "logical track " << t << " position " << k;
        }
    }

    for (const std::string& type : c.convertTo) {
        SCOPED_TRACE(type);
        std::string out = dir.file("conv." + type);
        CommandRun conv = run({"convert", image, out, "--to", type});
        ASSERT_EQ(conv.status, 0) << conv.err;
        EXPECT_EQ(run({"ls", out}).out, "00a.txt\n");
        ASSERT_EQ(run({"get", out, "A.TXT", dir.file("conv.txt")}).status, 0);
        EXPECT_EQ(test::readFileBytes(dir.file("conv.txt")), text);
        if (c.keepsBootTrack) {
            auto made = readContainer(type, test::readFileBytes(out));
            ASSERT_TRUE(made.ok()) << made.text();
            const ContainerTrack* was = before.track(0, 0);
            const ContainerTrack* now = made->track(0, 0);
            ASSERT_NE(now, nullptr);
            // An Extended DSK file does not record the density.
            if (type == "imd") {
                EXPECT_EQ(now->fm, was->fm);
            }
            ASSERT_EQ(now->sectors.size(), was->sectors.size());
            for (std::size_t k = 0; k < was->sectors.size(); ++k) {
                EXPECT_EQ(now->sectors[k].id, was->sectors[k].id) << k;
                EXPECT_EQ(bytesOf(*made, now->sectors[k]), bytesOf(before, was->sectors[k])) << k;
            }
        }
    }

    CommandRun rm = run({"rm", image, "A.TXT"});
    ASSERT_EQ(rm.status, 0) << rm.err;
    EXPECT_EQ(run({"ls", image}).out, "");
    EXPECT_EQ(headersOf(readImd(image, c.kind)), headersOf(before));
}

TEST_P(ContainerGeometry, ANewContainerOfTheDefinitionTakesAFile) {
    const GeometryCase& c = GetParam();
    for (const std::string type : {"imd", "edsk"}) {
        SCOPED_TRACE(type);
        std::string image = dir.file("new." + type);
        CommandRun mkfs = run({"mkfs", "-T", type, image});
        ASSERT_EQ(mkfs.status, 0) << mkfs.err;
        std::string host = dir.file("b.txt");
        test::writeFileBytes(host, Bytes(3000, 0x42));
        ASSERT_EQ(run({"put", image, host, "B.TXT"}).status, 0);
        EXPECT_EQ(run({"ls", image}).out, "00b.txt\n");
        EXPECT_EQ(run({"check", image}).status, 0);
        ContainerImage made = readImd(image, type);
        EXPECT_EQ(made.heads, c.newHeads);
        // Each side's sector headers as the machine records them.
        if (!c.newCylinderTwo.empty()) {
            ContainerImage cylinderTwo = made;
            std::erase_if(cylinderTwo.tracks, [](const ContainerTrack& t) { return t.cylinder != 2; });
            EXPECT_EQ(headersOf(cylinderTwo), c.newCylinderTwo);
        }
        // The directory lies where the definition's side order puts its first track.
        if (c.place) {
            auto [cylinder, head] = c.place(c.dirTrack);
            const ContainerTrack* t = made.track(cylinder, head);
            ASSERT_NE(t, nullptr);
            const ContainerSector* first = &t->sectors[0];
            for (const ContainerSector& s : t->sectors)
                if (s.id < first->id) first = &s;
            // A CP/M 3 directory begins with its label.
            Bytes sector = bytesOf(made, *first);
            std::vector<std::string> names;
            for (std::size_t at = 0; at + 32 <= sector.size() && sector[at] != 0xE5; at += 32)
                names.emplace_back(sector.begin() + long(at) + 1, sector.begin() + long(at) + 12);
            ASSERT_FALSE(names.empty());
            EXPECT_EQ(names.back(), "B       TXT");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, ContainerGeometry, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// What a container type cannot hold is refused before anything is made.
TEST(ContainerGeometryLimits, MkfsRefusesWhatTheTypeCannotHoldAndMakesNothing) {
    test::TempDir dir;
    std::string defs = dir.file("diskdefs");
    std::ofstream(defs) << "diskdef huge\n  seclen 512\n  tracks 2048\n  sectrk 16\n  blocksize 4096\n"
                           "  maxdir 512\n  boottrk 0\nend\n"
                           "diskdef long\n  seclen 512\n  tracks 300\n  sectrk 9\n  blocksize 2048\n"
                           "  maxdir 128\n  boottrk 0\nend\n";
    struct Case {
        std::string type, format, err;
    } cases[] = {
        {"imd", "huge",
         "an imd file holds at most 255 cylinders of 2 sides, 255 sectors to a track and 8192 bytes to a sector\n"},
        {"edsk", "long", "a edsk file holds at most 204 tracks of 29 sectors and 65024 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string image = dir.file("new." + c.type);
        CommandRun r = brindle({"mkfs", "-d", defs, "-f", c.format, "-T", c.type, image});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(image));
    }
}

}  // namespace
}  // namespace brindle
