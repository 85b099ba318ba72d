// The definition search over images built byte by byte in geometries no definition
// gives: each found as the top proposal, and the proposal saved as a definition reads
// every file back as it was put in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drive_fixture.h"
#include "operations/convert.h"
#include "operations/format_detection.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

// Lays known files out on disk images with ImageBuilder, gives searchDefinitions the path of an
// image and compares its first proposal with the geometry the image was built from. The first two
// tests then save that proposal and read the files back by a second ImageOperations pointed at the
// saved definition, so a wrong skew, block size or track order shows as changed bytes. The
// remaining tests cover a container, images that must give no proposal, and the text that saving
// appends. File types and sizes set the counts in the expected reasons.
std::vector<std::uint8_t> textBytes(std::size_t n, const std::string& tag) {
    std::string text;
    // Whole lines are added until there are at least n bytes, and the cut to n may then fall
    // inside a line. The running line number makes the lines differ, so sectors or blocks read in
    // the wrong order do not compare equal.
    for (int line = 0; text.size() < n; ++line) text += tag + ": line " + std::to_string(line) + " of the notes\r\n";
    text.resize(n);
    // 0x1A is the CP/M end-of-text mark. It replaces the last character, so the size stays exactly
    // n, and n must be at least 1.
    text.back() = 0x1A;
    return {text.begin(), text.end()};
}

// Pattern bytes with a fixed first byte, so that the search can count the file as a program that
// starts as code; n must be at least 1. Different seeds keep two programs from holding the same
// data.
std::vector<std::uint8_t> programBytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = test::patternBytes(n, seed);
    bytes[0] = 0xC3;  // JP start
    return bytes;
}

// Name and extension stay apart because the image builder takes them so; fileName joins them for
// getFile.
struct PutFile {
    std::string name, ext;
    std::vector<std::uint8_t> data;
};

// A few text files (one of several entries), programs and a binary file of many extents.
std::vector<PutFile> sampleFiles() {
    // The counts in the expected reasons come from this list: eight files, five of them text (TXT,
    // ASM, DOC and SUB) and two COM programs, while DATA.BIN counts as neither. With 16K to an
    // entry, MANUAL.DOC needs two entries and DATA.BIN three, which makes 11 in all; with 32K they
    // need one and two, which makes 9.
    return {{"README", "TXT", textBytes(700, "readme")},   {"MAIN", "ASM", textBytes(5000, "main")},
            {"MANUAL", "DOC", textBytes(21000, "manual")}, {"NOTES", "TXT", textBytes(1500, "notes")},
            {"BUILD", "SUB", textBytes(300, "build")},     {"PIP", "COM", programBytes(7000, 3)},
            {"STAT", "COM", programBytes(5200, 4)},        {"DATA", "BIN", test::patternBytes(40000, 5)}};
}

// A working folder with the floppy definition whose operations also know the shipped definitions.
// The path is set in the constructor body, after the folder member and its ops exist.
struct Folder {
    test::OpsFolder folder{test::kFloppyDiskdefs};
    Folder() { folder.ops.paths.shippedDiskdefsPath = shippedDiskdefsLocation(); }
};

std::string fileName(const PutFile& f) { return f.name + "." + f.ext; }

TEST(Search, FindsGeometriesThatNoDefinitionGivesAsTheTopProposal) {
    // The geometry is the input and also the source of the expected values; sectorSizeShows says
    // whether the sector length and skew can be checked as well.
    struct Case {
        const char* label;
        test::BuilderGeometry g;
        bool sectorSizeShows;  // a skew makes the sector size tell; without one, sizes of one track read alike
    };
    auto make = [](int secLength, int sectrk, int tracks, int blksiz, int maxdir, int boottrk, int skew, bool linear) {
        test::BuilderGeometry g;
        g.secLength = secLength;
        g.sectrk = sectrk;
        g.tracks = tracks;
        g.blksiz = blksiz;
        g.maxdir = maxdir;
        g.boottrk = boottrk;
        g.skew = skew;
        g.linear = linear;
        return g;
    };
    // The fourth case has 160 tracks of 4608 bytes; less one boot track that is 732672 bytes, or
    // 357 whole blocks of 2K. Block numbers above 255 do not fit one byte, so an entry holds 8
    // two-byte pointers instead of 16 one-byte ones.
    const Case cases[] = {
        {"an odd skew", make(128, 26, 77, 1024, 64, 2, 5, true), true},
        {"3 boot tracks", make(512, 10, 80, 2048, 128, 3, 1, true), false},
        {"256-byte sectors", make(256, 16, 80, 2048, 128, 2, 3, true), true},
        {"2K blocks with 2-byte pointers", make(512, 9, 160, 2048, 256, 1, 1, true), false},
        {"side 0 first", make(512, 9, 160, 2048, 128, 4, 1, false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder f;
        test::ImageBuilder image(c.g);
        const std::vector<PutFile> files = sampleFiles();
        for (const PutFile& p : files) image.addFile(0, p.name, p.ext, p.data);
        const std::string img = f.folder.file("odd.img");
        image.writeTo(img);

        auto found = searchDefinitions(f.folder.ops, img);
        ASSERT_TRUE(found.ok()) << found.text();
        ASSERT_FALSE(found->proposals.empty());
        const SearchProposal& top = found->proposals.front();
        const DiskGeometry& g = top.geometry;
        // Only the bytes in a track are compared here, because without a skew several splits read
        // the same: 10 sectors of 512 bytes and 20 of 256 both give 5120.
        EXPECT_EQ(g.secLength * g.sectrk, c.g.secLength * c.g.sectrk);
        // The whole capacity is compared in bytes for the same reason, and it also ties down the
        // number of tracks.
        EXPECT_EQ(g.tracks * g.secLength * g.sectrk, c.g.tracks * c.g.secLength * c.g.sectrk);
        EXPECT_EQ(g.boottrk, c.g.boottrk);
        EXPECT_EQ(g.blksiz, c.g.blksiz);
        EXPECT_EQ(g.maxdir, c.g.maxdir);
        // Side 0 first is proposed as two sides, side 1 outwards, which reads an image of
        // the older track order alike.
        EXPECT_EQ(g.trackOrder, TrackOrder::Linear);
        // The builder's non-linear order has all of side 0 before side 1, both outwards, so it
        // must come back as OutOut with two heads. For a linear image the head count is expected
        // to stay at -1.
        EXPECT_EQ(g.sideOrder, c.g.linear ? SideOrder::Alternate : SideOrder::OutOut);
        EXPECT_EQ(g.heads, c.g.linear ? -1 : 2);
        if (c.sectorSizeShows) {
            EXPECT_EQ(g.secLength, c.g.secLength);
            EXPECT_EQ(g.skew, c.g.skew);
        }
        // The number of entries depends on how much one entry holds in each geometry, so it is
        // taken from the proposal. Using it on both sides of "of" still demands that every entry
        // matches.
        EXPECT_EQ(top.reasons(),
                  "8 files; 5 of 5 text files read as text; 2 of 2 programs start as code; " +
                      std::to_string(top.contents.extents) + " of " + std::to_string(top.contents.extents) +
                      " entries hold the blocks their records need; the first file starts right after the directory");
        // A lower bound rather than an exact score, so the weighting of the evidence can change
        // without breaking this test.
        EXPECT_GE(top.sure, 50);

        // Saved, the proposal is a definition that reads every file back.
        const std::string defs = f.folder.file("found-diskdefs");
        ASSERT_EQ(saveProposal(defs, "found", top, img).error(), std::nullopt);
        ImageOperations ops;
        // Of the three definition paths only the saved file stays set, so "found" can be resolved
        // from nowhere else and the reads below really test the saved text.
        ops.paths.imageDiskdefsPath = defs;
        ops.paths.startDiskdefsPath.clear();
        ops.paths.shippedDiskdefsPath.clear();
        // Has to exist before the first getFile, since it collects what the reads report; after
        // the loop the text must be empty, so a read that succeeds with a warning fails the test
        // too.
        test::CapturedDiagnostics said;
        for (const PutFile& p : files) {
            // One host file serves all the reads in turn, so its bytes are compared before the
            // next getFile writes it again.
            const std::string back = f.folder.file("back");
            ASSERT_EQ(ops.getFile(img, "found", fileName(p), back).error(), std::nullopt) << fileName(p);
            EXPECT_EQ(test::readFileBytes(back), p.data) << fileName(p);
        }
        EXPECT_EQ(said.text(), "");
    }
}

// SPT, BSH, BLM, EXM, DSM, DRM, AL0, AL1, CKS, OFF as a BIOS holds them.
std::vector<std::uint8_t> parameterBlock(int spt, int bsh, int exm, int dsm, int drm, int al0, int off) {
    // Fifteen bytes, with the 16-bit values low byte first. BLM follows from BSH: a shift of 4
    // gives 15, that is 16 records of 128 bytes or 2K blocks. AL1 is 0 and CKS is fixed at 16,
    // which is a quarter of the 64 directory entries used here.
    return {std::uint8_t(spt),
            std::uint8_t(spt >> 8),
            std::uint8_t(bsh),
            std::uint8_t((1 << bsh) - 1),
            std::uint8_t(exm),
            std::uint8_t(dsm),
            std::uint8_t(dsm >> 8),
            std::uint8_t(drm),
            std::uint8_t(drm >> 8),
            std::uint8_t(al0),
            0,
            16,
            0,
            std::uint8_t(off),
            std::uint8_t(off >> 8)};
}

// What a BIOS does other than the definition keywords derive: fewer extents in an entry
// than its pointers could hold, a last block short of the disk's end, more directory
// blocks than the entries need, side 1 read back from the last cylinder. Each is proposed where the image shows it, and
// the proposal saved reads every file back.
TEST(Search, ProposesWhatTheImageShowsOfItsBios) {
    // The members down to reserved shape the image; exm, dsm, dirblks, order and reasons are what
    // the top proposal must hold. In the cases where the image gives no evidence for a value, exm
    // or dsm is expected as -1 and dirblks as 0.
    struct Case {
        const char* label;
        test::BuilderGeometry g;
        std::vector<std::uint8_t> dpb;  // in the boot tracks; empty: none
        bool outBack = false;           // the image's tracks laid side 0 out, then side 1 back
        int reserved = 0;               // blocks taken before the files: puts one on side 1
        int exm, dsm, dirblks;
        SideOrder order;
        std::string reasons;
    };
    // Boot tracks and skew are left at the builder's defaults, so the DPB's OFF of 2 has to agree
    // with the default of two boot tracks. An extents value of 1 limits an entry to 16K, and 0
    // leaves the limit to the builder.
    auto make = [](int secLength, int sectrk, int tracks, int blksiz, int maxdir, int extents) {
        test::BuilderGeometry g;
        g.secLength = secLength;
        g.sectrk = sectrk;
        g.tracks = tracks;
        g.blksiz = blksiz;
        g.maxdir = maxdir;
        g.logicalExtents = extents;
        g.linear = true;
        return g;
    };
    const std::string read = "8 files; 5 of 5 text files read as text; 2 of 2 programs start as code; ";
    const std::string mask = "; entries of 16K each, fewer than their pointers could hold";
    // In the second case 75 data tracks of 3328 bytes hold 121 whole blocks of 2K, so the highest
    // number would be 120; a DSM of 110 is ten blocks short. AL0 0xC0 has two bits set and so
    // claims two directory blocks, although 64 entries of 32 bytes fill just one.
    const Case cases[] = {
        {"16K in an entry of 2K blocks, seen in the entries",
         make(256, 16, 77, 2048, 128, 1),
         {},
         false,
         0,
         0,
         -1,
         0,
         SideOrder::Alternate,
         read + "11 of 11 entries hold the blocks their records need; the first file starts right after the directory" +
             mask},
        {"a parameter block with exm 0, a short DSM and two directory blocks", make(128, 26, 77, 2048, 64, 1),
         parameterBlock(26, 4, 0, 110, 63, 0xC0, 2), false, 1, 0, 110, 2, SideOrder::Alternate,
         "8 files; a disk parameter block in the boot tracks gives it; 5 of 5 text files read as text; 2 of 2 programs "
         "start as code; 11 of 11 entries hold the blocks their records need; the first file starts right after the "
         "directory" +
             mask},
        {"side 1 back from the last cylinder",
         make(512, 10, 70, 2048, 64, 0),
         {},
         true,
         90,
         -1,
         -1,
         0,
         SideOrder::OutBack,
         read + "9 of 9 entries hold the blocks their records need"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Folder f;
        test::ImageBuilder image(c.g);
        // Reserving starts right behind the directory. For the parameter block case this keeps
        // files out of block 1, the second directory block. In the last case blocks 1 to 90 are
        // taken, so the first file starts in block 91, at byte 196608 or logical track 38, past
        // the 35 tracks of side 0. That is also why its reasons do not say that the first file
        // follows the directory.
        for (int b = 0; b < c.reserved; ++b) image.reserveBlock(c.g.dirBlocks() + b);
        const std::vector<PutFile> files = sampleFiles();
        for (const PutFile& p : files) image.addFile(0, p.name, p.ext, p.data);
        if (!c.dpb.empty()) {
            std::vector<std::uint8_t> bios(std::size_t(c.g.secLength), 0);
            // The block sits 20 bytes into an otherwise zero sector, so it must be found at an
            // offset and not just at a sector start. Its 15 bytes end at 35, well within the
            // sector.
            std::copy(c.dpb.begin(), c.dpb.end(), bios.begin() + 20);
            image.setSector(1, 3, bios);
        }
        // A separate copy, because the tracks are rearranged below and each must still be read
        // from its original place.
        std::vector<std::uint8_t> bytes = image.bytes();
        if (c.outBack) {
            // Logical track t of side 1 lies on cylinder (cylinders - 1 - t % cylinders).
            const std::size_t track = std::size_t(c.g.secLength * c.g.sectrk);
            const int cylinders = c.g.tracks / 2;
            for (int t = 0; t < c.g.tracks; ++t) {
                // Needs an even number of tracks. With 35 cylinders, logical track 34 is side 0 of
                // cylinder 34 and goes to place 68, track 35 is side 1 of the same cylinder and
                // goes to 69, and track 69 is side 1 of cylinder 0 and goes to 1. Each place is
                // filled exactly once.
                const int side = t / cylinders, cylinder = side ? cylinders - 1 - t % cylinders : t;
                std::copy_n(image.bytes().begin() + std::ptrdiff_t(std::size_t(t) * track), track,
                            bytes.begin() + std::ptrdiff_t(std::size_t(cylinder * 2 + side) * track));
            }
        }
        const std::string img = f.folder.file("bios.img");
        test::writeFileBytes(img, bytes);

        auto found = searchDefinitions(f.folder.ops, img);
        ASSERT_TRUE(found.ok()) << found.text();
        ASSERT_FALSE(found->proposals.empty());
        const SearchProposal& top = found->proposals.front();
        EXPECT_EQ(top.geometry.exm, c.exm);
        EXPECT_EQ(top.geometry.dsm, c.dsm);
        EXPECT_EQ(top.geometry.dirblks, c.dirblks);
        EXPECT_EQ(top.geometry.sideOrder, c.order);
        // The flag must also be false in the cases without a block, so other bytes must not be
        // taken for one.
        EXPECT_EQ(top.parameterBlock, !c.dpb.empty());
        // Checked on its own besides the reasons text, so a mismatch shows as two plain numbers.
        EXPECT_EQ(top.contents.extentsMatching, top.contents.extents);
        EXPECT_EQ(top.reasons(), c.reasons);

        // Values such as exm, dsm and dirblks have to survive being written as text and parsed
        // again; otherwise the files below would be read through the wrong entries or blocks.
        const std::string defs = f.folder.file("found-diskdefs");
        ASSERT_EQ(saveProposal(defs, "found", top, img).error(), std::nullopt);
        ImageOperations ops;
        ops.paths.imageDiskdefsPath = defs;
        ops.paths.startDiskdefsPath.clear();
        ops.paths.shippedDiskdefsPath.clear();
        test::CapturedDiagnostics said;
        for (const PutFile& p : files) {
            const std::string back = f.folder.file("back");
            ASSERT_EQ(ops.getFile(img, "found", fileName(p), back).error(), std::nullopt) << fileName(p);
            EXPECT_EQ(test::readFileBytes(back), p.data) << fileName(p);
        }
        EXPECT_EQ(said.text(), "");
    }
}

// A container says nothing by its length: the layouts come from the tracks it records.
TEST(Search, FindsTheGeometryOfAContainer) {
    // Sector length, sectors, tracks, block size and directory size stay at the builder's
    // defaults; they are spelled out in the expected list at the end.
    test::BuilderGeometry g;
    g.boottrk = 3;
    g.skew = 5;
    g.linear = true;
    test::ImageBuilder image(g);
    const std::vector<PutFile> files = sampleFiles();
    for (const PutFile& p : files) image.addFile(0, p.name, p.ext, p.data);
    // This folder defines "odd" itself, because convertImage needs the true geometry to read the
    // raw image. The search afterwards gets only the container's path and no format name.
    test::OpsFolder folder(test::diskdefText("odd", g));
    const std::string raw = folder.file("odd.img");
    image.writeTo(raw);
    const std::string dsk = folder.file("odd.dsk");
    ASSERT_EQ(convertImage(folder.ops, raw, "odd", dsk, "edsk").error(), std::nullopt);
    auto found = searchDefinitions(folder.ops, dsk);
    ASSERT_TRUE(found.ok()) << found.text();
    ASSERT_FALSE(found->proposals.empty());
    const DiskGeometry& top = found->proposals.front().geometry;
    // All seven values are compared as one list, so a failure prints the whole geometry. Sector
    // length and skew are included since this image has a skew.
    EXPECT_EQ(std::vector<int>({top.secLength, top.sectrk, top.tracks, top.boottrk, top.skew, top.blksiz, top.maxdir}),
              std::vector<int>({128, 26, 77, 3, 5, 1024, 64}));
}

TEST(Search, ProposesNothingForImagesWithoutADirectory) {
    // The first two sizes match real layouts, 77 x 26 x 128 and 160 x 9 x 512 bytes, so a
    // plausible length alone must not lead to a proposal. The 100 bytes are less than one sector.
    const std::pair<const char*, std::size_t> cases[] = {
        {"random bytes of an 8-inch floppy", 256256},
        {"random bytes of a 720K floppy", 737280},
        {"random bytes of a hard disk", 8u << 20},
        {"a few bytes", 100},
    };
    for (const auto& [label, size] : cases) {
        SCOPED_TRACE(label);
        Folder f;
        const std::string img = f.folder.file("random.img");
        test::writeFileBytes(img, test::patternBytes(size, 99));
        auto found = searchDefinitions(f.folder.ops, img);
        // Finding nothing is a success with an empty list, not an error.
        ASSERT_TRUE(found.ok()) << found.text();
        EXPECT_EQ(found->proposals.size(), 0u);
    }
    // A fresh disk: a directory of free entries says nothing of the geometry.
    Folder f;
    test::ImageBuilder blank(test::BuilderGeometry{});
    const std::string img = f.folder.file("blank.img");
    blank.writeTo(img);
    auto found = searchDefinitions(f.folder.ops, img);
    ASSERT_TRUE(found.ok()) << found.text();
    EXPECT_EQ(found->proposals.size(), 0u);
}

TEST(Search, SavingAddsToTheDefinitionsAndRefusesANameTaken) {
    Folder f;
    test::BuilderGeometry g;
    // Only skew and track order differ from the builder's defaults, so the saved definition below
    // shows the defaults too, such as boottrk 2 and maxdir 64.
    g.skew = 7;
    g.linear = true;
    test::ImageBuilder image(g);
    // One file in a single entry is enough evidence for a proposal, and it gives the counts of 1
    // in the saved comment line.
    image.addFile(0, "LETTER", "TXT", textBytes(3000, "letter"));
    const std::string img = f.folder.file("letters.img");
    image.writeTo(img);
    auto found = searchDefinitions(f.folder.ops, img);
    ASSERT_TRUE(found.ok()) << found.text();
    ASSERT_FALSE(found->proposals.empty());
    const std::string defs = f.folder.file("diskdefs");
    // proposalName turns the path of letters.img into "letters". The target already holds the
    // floppy definition, so this save has to append.
    ASSERT_EQ(saveProposal(defs, proposalName(img), found->proposals.front(), img).error(), std::nullopt);
    const std::string text = *readDiskdefsFile(defs).value();
    EXPECT_EQ(parseFormatNames(text), (std::vector<std::string>{"floppy", "letters"}));
    // The old text must remain byte for byte at the start, and what follows it is compared in
    // full, so nothing may be reformatted or reordered by saving.
    EXPECT_TRUE(text.starts_with(test::kFloppyDiskdefs));
    EXPECT_EQ(text.substr(std::string(test::kFloppyDiskdefs).size()),
              "\n# proposed by brindle detect --search for " + img +
                  ": 1 file; 1 of 1 text files read as text; 1 of 1 entries hold the blocks their records need; "
                  "the first file starts right after the directory\n"
                  "diskdef letters\n  seclen 128\n  tracks 77\n  sectrk 26\n  blocksize 1024\n  maxdir 64\n"
                  "  boottrk 2\n  skew 7\n  trackorder linear\n  os 2.2\nend\n");
    // Parsing the saved text must give a geometry equal to the proposed one in every compared
    // member, so no value may be lost between proposal and file.
    EXPECT_EQ(parseDiskDefinition(text, "letters").value(), found->proposals.front().geometry);
    EXPECT_EQ(saveProposal(defs, "letters", found->proposals.front(), img).text(), defs + " already defines letters");
    // A refused save must leave the file as it was, with no second definition or stray comment
    // line appended.
    EXPECT_EQ(readDiskdefsFile(defs).value(), text);
    // A name with a space cannot work as a definition name, since the words of a diskdef line are
    // split at spaces.
    EXPECT_EQ(saveProposal(defs, "two words", found->proposals.front(), img).text(),
              "invalid definition name: two words");
}

}  // namespace
}  // namespace brindle
