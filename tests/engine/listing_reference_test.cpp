// The listing's name index and the packed extent search against the plain rules they
// replace: an entry is listed when no other entry of the same file (same user, same 11
// name bytes in their low seven bits) has a strictly lower extent number, and the
// extent search returns the first such entry from its start that holds the wanted
// extent. Directories are random but crowded with near-misses: names that differ in one
// late character, in attribute bits only, in the user number, and files whose extents
// lie in any order.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "brindle/cpmfs.h"

namespace brindle {
namespace {

// The quadratic listing, straight from the rule: the node numbers of the listed files
// (directory index + 1), after "." and ".." (the root's number, maxdir).
std::vector<int> referenceListing(Drive& d) {
    std::vector<int> numbers = {d.geometry.maxdir, d.geometry.maxdir};
    for (int i = 0; i < d.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = d.entry(i);
        if (!d.isFileEntry(e.userStatus())) continue;
        bool first = true;
        for (int j = 0; j < d.geometry.maxdir && first; ++j) {
            PhysDirectoryEntry o = d.entry(j);
            if (d.isFileEntry(o.userStatus()) &&
                sameName(e.userStatus(), e.fileName(), e.fileType(), o.userStatus(), o.fileName(), o.fileType()) &&
                o.extentNumber() < e.extentNumber())
                first = false;
        }
        if (first) numbers.push_back(i + 1);
    }
    return numbers;
}

void fillRandomDirectory(Drive& d, std::mt19937& rng) {
    const char* stems[] = {"DATA0001", "DATA0002", "DATA000A", "A", "AB", "README", "X Y"};
    const char* types[] = {"TXT", "TXU", "COM", "   ", "T  "};
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int i = 0; i < d.geometry.maxdir; ++i) {
        std::uint8_t* b = d.entry(i).bytes();
        int kind = pick(10);
        if (kind == 0) {
            std::fill(b, b + kEntrySize, kFreeEntry);
            continue;
        }
        // Mostly users 0..2, sometimes 16..31 (files only with HighUsers) and labels.
        b[0] = std::uint8_t(kind == 1 ? 16 + pick(16) : kind == 2 ? 0x20 + pick(2) : pick(3));
        std::string stem = stems[pick(7)];
        stem.resize(8, ' ');
        std::string type = types[pick(5)];
        for (int k = 0; k < 8; ++k) b[1 + k] = std::uint8_t(stem[std::size_t(k)] | (pick(4) == 0 ? 0x80 : 0));
        for (int k = 0; k < 3; ++k) b[9 + k] = std::uint8_t(type[std::size_t(k)] | (pick(4) == 0 ? 0x80 : 0));
        int extent = pick(3) == 0 ? pick(2048) : pick(4);
        b[kExtentLow] = std::uint8_t((extent & 0x1F) | (pick(3) << 5));  // high bits are ignored
        b[kExtentHigh] = std::uint8_t((extent >> 5) | (pick(4) << 6));
        b[kRecordCount] = std::uint8_t(pick(129));
    }
}

DiskGeometry randomGeometry(int round) {
    DiskGeometry g;
    g.secLength = 512;
    g.sectrk = 64;
    g.tracks = 64;
    g.blksiz = 4096;
    g.maxdir = 8 << (round % 8);  // 8 .. 1024 entries
    g.boottrk = 0;
    g.osFlags = round % 3 == 0 ? unsigned(HighUsers) : 0u;
    g.logicalExtents = 2;
    g.size = std::int64_t(g.secLength) * g.sectrk * g.tracks / g.blksiz;
    g.trackOrder = TrackOrder::Linear;
    return g;
}

TEST(ListingIndex, AgreesWithTheQuadraticRuleOnCrowdedDirectories) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 200; ++round) {
        DiskGeometry g = randomGeometry(round);
        Drive drive;
        FileNode root;
        ASSERT_TRUE(mountWithGeometry(drive, root, g, round % 5 == 0).ok());
        fillRandomDirectory(drive, rng);

        std::vector<std::string> names;
        std::vector<int> numbers;
        OpenFile listing;
        ASSERT_TRUE(openDirectory(root, listing).ok());
        for (auto r = readDirectory(listing); r.ok() && *r; r = readDirectory(listing)) {
            const DirListEntry& e = **r;
            names.push_back(e.name);
            numbers.push_back(e.number);
        }
        ASSERT_EQ(numbers, referenceListing(drive)) << "round " << round;

        // expandPatterns keeps every pattern's matches in listing order, duplicates included.
        std::vector<std::string> patterns = {"*", "*.*", "1:*", "data*.tx?", "*.*"};
        std::vector<std::string> expected;
        for (const std::string& p : patterns)
            for (const std::string& name : names)
                if (matchUserPattern(name, p)) expected.push_back(name);
        ASSERT_EQ(expandPatterns(patterns, root), expected) << "round " << round;
        (void)discardDrive(drive);
    }
}

TEST(ExtentSearch, FindsTheFirstEntryOfTheFileHoldingTheWantedExtent) {
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        Drive drive;
        FileNode root;
        ASSERT_TRUE(mountWithGeometry(drive, root, randomGeometry(round), 0).ok());
        fillRandomDirectory(drive, rng);
        for (int probe = 0; probe < 200; ++probe) {
            // The name of some entry, its attribute bits flipped at random, or a user out of range.
            PhysDirectoryEntry model = drive.entry(int(rng() % unsigned(drive.geometry.maxdir)));
            int user = probe % 17 == 0 ? 256 + model.userStatus() : probe % 13 == 0 ? -1 : model.userStatus();
            std::uint8_t name[8], ext[3];
            for (int k = 0; k < 8; ++k) name[k] = std::uint8_t(model.fileName()[k] ^ (rng() % 2 ? 0x80 : 0));
            for (int k = 0; k < 3; ++k) ext[k] = std::uint8_t(model.fileType()[k] ^ (rng() % 2 ? 0x80 : 0));
            int start = int(rng() % unsigned(drive.geometry.maxdir + 2)) - 1;
            int wanted = probe % 3 == 0 ? -1 : int(rng() % 8);

            std::optional<int> want;
            for (int i = start < 0 ? 0 : start; i < drive.geometry.maxdir && !want; ++i) {
                PhysDirectoryEntry e = drive.entry(i);
                if (drive.isFileEntry(e.userStatus()) &&
                    sameName(e.userStatus(), e.fileName(), e.fileType(), user, name, ext) &&
                    (wanted == -1 ||
                     e.extentNumber() / drive.geometry.logicalExtents == wanted / drive.geometry.logicalExtents))
                    want = i;
            }
            ASSERT_EQ(findExtentEntry(drive, user, name, ext, start, wanted), want)
                << "round " << round << " probe " << probe;
        }
        (void)discardDrive(drive);
    }
}

}  // namespace
}  // namespace brindle
