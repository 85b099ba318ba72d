// Detection and the guard over images the tool makes and fills: every shipped format, each
// image against every other format of its size, and damaged images. The guard's two error
// rates are measured here and recorded with the results. The search and the guard, whose
// cost grows with the library (the guard's with its square), weigh a fixed sample of it by
// default and the whole of it with BRINDLE_FULL_CORPUS=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "drive_fixture.h"
#include "operations/format_detection.h"
#include "ops_fixture.h"

namespace brindle {
namespace {

std::vector<std::uint8_t> textBytes(std::size_t n, const std::string& tag) {
    std::string text;
    for (int line = 0; text.size() < n; ++line)
        text += tag + ": line " + std::to_string(line) + " of a plain text file\r\n";
    text.resize(n);
    return {text.begin(), text.end()};
}

// The whole file in one read: the corpus compares hundreds of images, some of 8 MB.
std::vector<std::uint8_t> imageBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Whether the file holds exactly the bytes, read a piece at a time: the guard compares an
// image after each of thousands of writes.
bool holdsBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::uint8_t buffer[1 << 16];
    std::size_t at = 0;
    bool same = true;
    for (std::size_t n; same && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0; at += n)
        same = at + n <= bytes.size() && std::memcmp(buffer, bytes.data() + at, n) == 0;
    std::fclose(f);
    return same && at == bytes.size();
}

struct Corpus {
    test::TempDir dir;
    ImageOperations ops;
    std::vector<std::string> formats;
    std::map<std::string, DiskGeometry> geometry;
    mutable std::set<std::string> made;  // the formats whose filled image exists

    Corpus() {
        ops.paths.startDiskdefsPath.clear();
        auto text = readDiskdefsFile(ops.paths.shippedDiskdefsPath);
        for (const std::string& name : parseFormatNames(**text)) {
            formats.push_back(name);
            geometry[name] = *parseDiskDefinition(**text, name);
        }
        test::writeFileBytes(dir.file("a.txt"), textBytes(700, "a"));
        test::writeFileBytes(dir.file("b.asm"), textBytes(5000, "b"));
        test::writeFileBytes(dir.file("c.doc"), textBytes(21000, "c"));
        test::writeFileBytes(dir.file("d.com"), test::patternBytes(3000, 4));
    }

    std::string image(const std::string& format, const std::string& kind) const {
        return dir.file(format + "." + kind);
    }

    // The format's filled image, made at its first use: a sample of the library need not
    // write the whole corpus.
    std::string filled(const std::string& format) const {
        if (made.insert(format).second)
            if (Status s = makeFilled(format); !s) ADD_FAILURE() << format << ": " << s.text();
        return image(format, "img");
    }

    // A new image of the whole disk, filled through the tool with three text files and a program.
    Status makeFilled(const std::string& format) const {
        const std::string path = image(format, "img");
        if (Status s = ops.makeFileSystem(path, format, {}); !s) return s;
        for (const char* name : {"a.txt", "b.asm", "c.doc", "d.com"})
            if (Status s = ops.putFile(path, format, dir.file(name), name); !s) return s;
        return Status::success();
    }
};

const Corpus& corpus() {
    // Kept until the program ends, and then removed with its folder: a corpus of every
    // shipped format runs to a gigabyte.
    static const std::unique_ptr<Corpus> c = std::make_unique<Corpus>();
    return *c;
}

// Whether the definition uses a keyword the search proposes by code of its own: an extent
// mask, a last block short of the disk's end, a side order, a translation table or 137-byte
// slots.
bool searchedByOwnCode(const DiskGeometry& g) {
    return g.exm >= 0 || g.dsm >= 0 || g.sideOrder != SideOrder::Alternate || g.skewtab.has_value() || g.sector137;
}

// The formats the search and the guard weigh: the whole library with BRINDLE_FULL_CORPUS=1;
// else every format of a keyword the search has its own code for, and one in four of the
// others, chosen by a hash of the name so that a new definition leaves the rest of the
// sample as it was.
std::vector<std::string> sampledFormats(const Corpus& c) {
    const char* full = std::getenv("BRINDLE_FULL_CORPUS");
    if (full && std::string(full) == "1") return c.formats;
    std::vector<std::string> out;
    for (const std::string& f : c.formats) {
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (unsigned char ch : f) hash = (hash ^ ch) * 16777619u;
        if (searchedByOwnCode(c.geometry.at(f)) || hash % 4 == 0) out.push_back(f);
    }
    return out;
}

// Another layout that lists the same names and reads back every file as it was put in: on
// this image the two are indistinguishable (a directory larger than its files need, say).
bool readsTheSame(const Corpus& c, const std::string& image, const std::string& own, const std::string& other) {
    if (sameLayout(c.geometry.at(own), c.geometry.at(other))) return true;
    if (c.ops.listImageFiles(image, other, "*.*").value() != c.ops.listImageFiles(image, own, "*.*").value())
        return false;
    for (const char* name : {"a.txt", "b.asm", "c.doc", "d.com"}) {
        if (!c.ops.getFile(image, other, name, c.dir.file("back")) ||
            imageBytes(c.dir.file("back")) != imageBytes(c.dir.file(name)))
            return false;
    }
    return true;
}

TEST(Detection, TheTopCandidateOfEveryFilledImageIsItsFormatOrAnEquivalent) {
    const Corpus& c = corpus();
    test::CapturedDiagnostics quiet;
    std::vector<std::string> wrong, unsure;
    int exact = 0, equivalent = 0, undecided = 0;
    for (const std::string& f : c.formats) {
        const std::string image = c.filled(f);
        auto d = detectFormat(c.ops, image);
        ASSERT_TRUE(d.ok()) << f << ": " << d.text();
        ASSERT_FALSE(d->candidates.empty()) << f;
        const std::vector<FormatCandidate>& all = d->candidates;
        if (sameLayout(all.front().geometry, c.geometry.at(f))) ++exact;
        else if (readsTheSame(c, image, f, all.front().names.front())) ++equivalent;
        else wrong.push_back(f + " taken for " + all.front().names.front());
        // -f auto takes the top one, or declines between two that read the image alike.
        auto chosen = chooseDetectedFormat(*d, image);
        if (chosen && !readsTheSame(c, image, f, *chosen)) wrong.push_back(f + " chosen as " + *chosen);
        if (chosen) continue;
        ++undecided;
        auto rival = std::find_if(all.begin() + 1, all.end(), [&](const FormatCandidate& x) {
            return !sameLayout(x.geometry, all.front().geometry);
        });
        ASSERT_NE(rival, all.end()) << chosen.text();
        if (!readsTheSame(c, image, f, rival->names.front())) unsure.push_back(chosen.text());
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(unsure, std::vector<std::string>{});
    RecordProperty("detection", std::to_string(exact) + " exact, " + std::to_string(equivalent) + " equivalent, " +
                                    std::to_string(undecided) + " declined between equivalents");
    std::cout << "detection: " << exact << " exact, " << equivalent << " equivalent, " << undecided
              << " declined between equivalents\n";
}

// Whether the search can reach the format's directory from the image alone. It looks for
// one within a few boot tracks after the headers emulators write: never more than 2 MB
// into an image. A directory further in is that of a second slice or partition of a hard
// disk, which only a definition's offset or boot tracks find.
bool directoryWithinReach(const DiskGeometry& g) {
    const std::int64_t slot = g.sector137 ? 137 : g.secLength;
    return g.offset + g.bootSectors() * slot <= std::int64_t(2) << 20;
}

// The search over the filled images of the corpus, as if no definition named its format
// (the library's skew tables aside): the top proposal, saved, must read every file back
// (a reading byte for byte the same as the format's is found). None may be wrong, and of
// the formats whose directory is within reach at least 19 in 20 must be found.
TEST(Search, FindsTheFormatsOfTheLibraryWithoutTheirDefinitions) {
    const Corpus& c = corpus();
    test::CapturedDiagnostics quiet;
    const std::vector<std::string> sample = sampledFormats(c);
    std::vector<std::string> wrong, missed, beyond;
    int found = 0;
    for (const std::string& f : sample) {
        if (!directoryWithinReach(c.geometry.at(f))) {
            beyond.push_back(f);
            continue;
        }
        const std::string image = c.filled(f);
        auto result = searchDefinitions(c.ops, image);
        ASSERT_TRUE(result.ok()) << f << ": " << result.text();
        if (result->proposals.empty()) {
            missed.push_back(f);
            continue;
        }
        const std::string defs = c.dir.file("found-diskdefs");
        std::filesystem::remove(defs);
        ASSERT_EQ(saveProposal(defs, "found", result->proposals.front(), image).error(), std::nullopt);
        ImageOperations ops;
        ops.paths.imageDiskdefsPath = defs;
        ops.paths.startDiskdefsPath.clear();
        ops.paths.shippedDiskdefsPath.clear();
        bool reads = true;
        for (const char* name : {"a.txt", "b.asm", "c.doc", "d.com"})
            reads = reads && ops.getFile(image, "found", name, c.dir.file("back")).ok() &&
                    imageBytes(c.dir.file("back")) == imageBytes(c.dir.file(name));
        if (reads) ++found;
        else wrong.push_back(f);
    }
    const int findable = int(sample.size() - beyond.size());
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GE(found * 20, findable * 19) << ::testing::PrintToString(missed);
    // The whole library: 239 of 240 found (marekw-z80-cf's 17 boot tracks of one sector are
    // more than the search tries), 16 beyond reach.
    const std::string line = std::to_string(found) + " of " + std::to_string(findable) + " found, " +
                             std::to_string(beyond.size()) + " beyond reach, of " + std::to_string(sample.size()) +
                             " formats weighed (of " + std::to_string(c.formats.size()) + ")";
    RecordProperty("search", line);
    std::cout << "search: " << line << "\n";
}

// What the guard does over the corpus: it must let every consistent image of its own format
// through (made, filled, emptied again); of the writes through another format of the same
// size it must stop those that would damage the image.
TEST(Guard, ErrorRatesOverTheCorpus) {
    const Corpus& c = corpus();
    test::CapturedDiagnostics quiet;
    int rightImages = 0, refusedRight = 0;
    int wrongPairs = 0, refusedWrong = 0, passedHarmless = 0, passedDamaging = 0;
    int damagedImages = 0, refusedDamaged = 0;
    std::vector<std::string> falseAlarms, misses, excused;
    test::writeFileBytes(c.dir.file("new.txt"), textBytes(3000, "new"));
    // The images of the sample, each against every layout of the library that fits it.
    const std::vector<std::string> sample = sampledFormats(c);
    for (const std::string& f : sample) {
        const std::string filled = c.filled(f);
        const std::vector<std::uint8_t> pristine = imageBytes(filled);
        // The right format, filled and empty: never refused.
        for (bool empty : {false, true}) {
            const std::string copy = c.image(f, empty ? "empty" : "copy");
            if (empty) ASSERT_EQ(c.ops.makeFileSystem(copy, f, {}).error(), std::nullopt);
            else test::writeFileBytes(copy, pristine);
            ++rightImages;
            if (Status s = c.ops.putFile(copy, f, c.dir.file("new.txt"), "new.txt"); !s) {
                ++refusedRight;
                falseAlarms.push_back(f + (empty ? " (empty): " : ": ") + s.text());
            }
            std::filesystem::remove(copy);
        }
        // Every other layout whose size fits the image. The copy is made again only after
        // a write went through.
        const std::string copy = c.image(f, "pair");
        test::writeFileBytes(copy, pristine);
        for (const std::string& g : c.formats) {
            bool shortImage = false;
            const DiskGeometry& other = c.geometry.at(g);
            if (sameLayout(other, c.geometry.at(f)) || !sizeFits(other, std::int64_t(pristine.size()), shortImage))
                continue;
            ++wrongPairs;
            Status s = c.ops.putFile(copy, g, c.dir.file("new.txt"), "new.txt");
            const bool untouched = holdsBytes(copy, pristine);
            if (!s && untouched) {
                ++refusedWrong;
                continue;
            }
            // Through the wrong format the write went on: harmless only when every file
            // still reads back under the image's own format and the checker is content.
            bool intact = !!s && test::findings(copy, f, {c.ops.paths.shippedDiskdefsPath}).empty();
            for (const char* name : {"a.txt", "b.asm", "c.doc", "d.com"}) {
                if (intact && (!c.ops.getFile(copy, f, name, c.dir.file("back")) ||
                               imageBytes(c.dir.file("back")) != imageBytes(c.dir.file(name))))
                    intact = false;
            }
            test::writeFileBytes(copy, pristine);
            if (intact) {
                ++passedHarmless;
                continue;
            }
            ++passedDamaging;
            // A format that reads this image exactly as its own does (a directory larger
            // than the files need, where the smaller one sees free blocks) can not be told
            // apart before the write; a miss there is counted but excused.
            (readsTheSame(c, copy, f, g) ? excused : misses).push_back(f + " through " + g);
        }
        std::filesystem::remove(copy);
        // Damage: the directory's first sector overwritten with program bytes.
        {
            const DiskGeometry& geo = c.geometry.at(f);
            std::vector<std::uint8_t> damaged = pristine;
            const std::int64_t slot = geo.sector137 ? 137 : geo.secLength;
            const std::int64_t at = geo.offset + geo.bootSectors() * slot + (geo.sector137 ? 3 : 0);
            std::vector<std::uint8_t> code = test::patternBytes(std::size_t(geo.secLength), 11);
            std::copy(code.begin(), code.end(), damaged.begin() + at);
            const std::string copy = c.image(f, "damaged");
            test::writeFileBytes(copy, damaged);
            ++damagedImages;
            if (!c.ops.putFile(copy, f, c.dir.file("new.txt"), "new.txt")) ++refusedDamaged;
            std::filesystem::remove(copy);
        }
    }
    const std::string rates =
        "right images refused: " + std::to_string(refusedRight) + " of " + std::to_string(rightImages) +
        "; wrong-format writes: " + std::to_string(wrongPairs) + " pairs, " + std::to_string(refusedWrong) +
        " refused, " + std::to_string(passedHarmless) + " let through harmlessly, " + std::to_string(passedDamaging) +
        " let through with damage" + "; damaged images refused: " + std::to_string(refusedDamaged) + " of " +
        std::to_string(damagedImages) + "; " + std::to_string(sample.size()) + " of " +
        std::to_string(c.formats.size()) + " formats' images";
    std::cout << rates << "\n";
    for (const std::string& m : misses) std::cout << "  miss: " << m << "\n";
    for (const std::string& m : excused) std::cout << "  miss between formats that read the image alike: " << m << "\n";
    RecordProperty("guard_error_rates", rates);
    EXPECT_EQ(falseAlarms, std::vector<std::string>{});
    EXPECT_EQ(misses, std::vector<std::string>{});
}

// Directories that are odd but valid: the guard lets writes through them without a word,
// with the whole library among the rivals.
TEST(Guard, NeverFiresOnOddButValidDirectories) {
    struct Case {
        const char* label;
        std::string extra;  // definition lines
        std::function<void(test::ImageBuilder&)> fill;
    };
    const auto big = test::patternBytes(40000, 7);
    const Case cases[] = {
        {"binary data in files named as text", "",
         [](test::ImageBuilder& b) {
             b.addFile(0, "DATA", "TXT", test::patternBytes(900, 1));
             b.addFile(0, "IMAGE", "DOC", test::patternBytes(3000, 2));
             b.addFile(0, "CODE", "ASM", test::patternBytes(130, 3));
         }},
        {"names other programs write", "",
         [](test::ImageBuilder& b) {
             b.addFile(0, "lower", "txt", test::patternBytes(256, 1));
             b.addFile(0, "DEL", "A\x7f", test::patternBytes(128, 2));
             b.addFile(2, "CTL\x01", "", test::patternBytes(384, 3));
         }},
        {"the same name in several user areas", "",
         [](test::ImageBuilder& b) {
             for (std::uint8_t u : {0, 1, 7, 15}) b.addFile(u, "CLEAN", "SUB", textBytes(300, "u"));
         }},
        {"one entry of another system", "",
         [](test::ImageBuilder& b) {
             b.addFile(0, "PIP", "COM", test::patternBytes(2000, 4));
             std::array<std::uint8_t, 32> other{};
             other.fill(0x41);
             b.setRawEntry(5, other);
         }},
        {"a file with a hole and empty files", "",
         [](test::ImageBuilder& b) {
             test::Entry e;
             e.name = "SPARSE";
             e.ext = "DAT";
             e.recordCount = 64;
             e.blocks = {2, 0, 0, 5, 0, 0, 0, 9};
             b.setEntry(0, e);
             b.addFile(0, "EMPTY", "TXT", {});
             b.addFile(3, "EMPTY", "", {});
         }},
        {"a file of many extents", "", [&](test::ImageBuilder& b) { b.addFile(0, "BIG", "BIN", big); }},
        {"CP/M 3 label and stamps", "  os 3\n",
         [](test::ImageBuilder& b) {
             std::array<std::uint8_t, 32> label{};
             label.fill(' ');
             label[0] = 0x20;
             std::memcpy(&label[1], "BACKUP  DSK", 11);
             label[12] = 0x61;  // stamps on create and update
             for (int k = 13; k < 32; ++k) label[k] = 0;
             b.setRawEntry(0, label);
             b.addFile(0, "NOTES", "TXT", textBytes(500, "n"), 1);
             std::array<std::uint8_t, 32> stamps{};
             stamps[0] = 0x21;
             b.setRawEntry(3, stamps);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::ImageBuilder image(test::BuilderGeometry{});
        c.fill(image);
        test::OpsFolder folder(test::diskdefText("fmt", image.geometry(), c.extra));
        folder.ops.paths.shippedDiskdefsPath = shippedDiskdefsLocation();
        const std::string img = folder.file("disk.img");
        image.writeTo(img);
        test::writeFileBytes(folder.file("new.txt"), textBytes(2000, "new"));
        test::CapturedDiagnostics said;
        EXPECT_EQ(folder.ops.putFile(img, "fmt", folder.file("new.txt"), "NEW.TXT").error(), std::nullopt);
        EXPECT_EQ(folder.ops.deleteFile(img, "fmt", "NEW.TXT").error(), std::nullopt);
        auto names = folder.ops.listImageFiles(img, "fmt", "*.*");
        EXPECT_TRUE(names.ok()) << names.text();
        EXPECT_EQ(said.text(), "");
    }
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Two definitions whose directories share sectors: the wrong one lists the right one's
// names, and a write through it would put the data where the disk's machine never looks.
TEST(Guard, RefusesALookAlikeThatAnotherDefinitionReadsBetter) {
    struct Case {
        const char* label;
        test::BuilderGeometry right, wrong;
        std::vector<int> freeBlocks;  // left free before the files are put in
        std::string reasons;
        bool text = true;  // text files among the programs; without, only programs and counts tell
    };
    auto floppy = [](int boottrk, int skew, int blksiz, int maxdir) {
        test::BuilderGeometry g;
        g.boottrk = boottrk;
        g.skew = skew;
        g.blksiz = blksiz;
        g.maxdir = maxdir;
        g.linear = true;
        return g;
    };
    // With blocks 2 and 3 free (a file erased), the sectors the wrong skew reads as the
    // rest of the directory are all the right one's directory or free.
    const Case cases[] = {
        {"boot tracks 3, taken for 2",
         floppy(3, 1, 1024, 128),
         floppy(2, 1, 1024, 128),
         {},
         "6 of 6 text files as text, this format 1 of 6; 1 of 1 programs as programs, this format 0 of 1"},
        {"skew 6, taken for 1",
         floppy(2, 6, 1024, 64),
         floppy(2, 1, 1024, 64),
         {2, 3},
         "6 of 6 text files as text, this format 0 of 6; 1 of 1 programs as programs, this format 0 of 1"},
        {"1K blocks, taken for 2K",
         floppy(2, 1, 1024, 64),
         floppy(2, 1, 2048, 64),
         {},
         "6 of 6 text files as text, this format 2 of 6; 1 of 1 programs as programs, this format 0 of 1; 7 of 7 "
         "entries with records matching their blocks, this format 1 of 7"},
        {"2K blocks, taken for 1K",
         floppy(2, 1, 2048, 128),
         floppy(2, 1, 1024, 64),
         {},
         "6 of 6 text files as text, this format 0 of 6; 1 of 1 programs as programs, this format 0 of 1; 7 of 7 "
         "entries with records matching their blocks, this format 1 of 7"},
        {"programs alone, 1K blocks taken for 2K",
         floppy(2, 1, 1024, 64),
         floppy(2, 1, 2048, 64),
         {},
         "6 of 6 programs as programs, this format 3 of 6; 6 of 6 entries with records matching their blocks, this "
         "format 0 of 6",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::ImageBuilder image(c.right);
        for (int b : c.freeBlocks) image.reserveBlock(b);
        for (int i = 0; i < 6 && c.text; ++i)
            image.addFile(0, "NOTE" + std::to_string(i), "TXT", textBytes(600 + 1700 * i, "n" + std::to_string(i)));
        for (int i = 0; i < (c.text ? 1 : 6); ++i) {
            std::vector<std::uint8_t> program = test::patternBytes(1500 + 1100 * i, 8 + i);
            program[0] = 0xC3;
            image.addFile(0, c.text ? "RUN" : "RUN" + std::to_string(i), "COM", program);
        }
        test::OpsFolder folder(test::diskdefText("right", c.right) + test::diskdefText("wrong", c.wrong));
        const std::string img = folder.file("disk.img");
        image.writeTo(img);
        test::writeFileBytes(folder.file("new.txt"), textBytes(2000, "new"));
        test::CapturedDiagnostics said;
        Status refused = folder.ops.putFile(img, "wrong", folder.file("new.txt"), "NEW.TXT");
        const std::string doubt = img + " does not look like a wrong disk: right reads " + c.reasons;
        EXPECT_EQ(refused.error(), std::optional<std::string>(doubt + ": use -f right or --force"));
        EXPECT_EQ(test::readFileBytes(img), image.bytes());
        // The desktop program asks with the same words, its own way of going on after them.
        EXPECT_EQ(folder.ops.writeDoubt(img, "wrong").value(), doubt);
        EXPECT_EQ(folder.ops.putFile(img, "right", folder.file("new.txt"), "NEW.TXT").error(), std::nullopt);
        EXPECT_EQ(said.text(), "");
    }
}

}  // namespace
}  // namespace brindle
