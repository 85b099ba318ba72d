#include "brindle/integrity/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/bytes.h"
#include "brindle/base/messages.h"
#include "fs/blocks.h"

namespace brindle {

namespace {

// An image of more than this is taken for a hard disk: no skew. The largest floppies
// (2.88 MB, 320 tracks of quad density) stay below it.
constexpr std::int64_t kFloppyBytes = 3 << 20;
// Geometries weighed at most, whatever the image: a bound on the time any input takes.
constexpr int kMaxWeighed = 8000;
constexpr int kMaxProposals = 5;

struct SectorLayout {
    int secLength = 0;
    int sectrk = 0;
    int tracks = 0;
    std::int64_t offset = 0;  // an emulator's header before track 0
    bool slots137 = false;    // each 128-byte sector in a 137-byte slot (SIMH AltairZ80)

    std::int64_t slotBytes() const { return slots137 ? 137 : secLength; }
};

constexpr int kMaxBootTracks = 6;
// The headers emulators put before the first track (and the 1 MB a hard disk's partition
// table may take), and the sector counts of 137-byte slot images.
constexpr std::array<std::int64_t, 4> kHeaders = {0, 128, 256, 1 << 20};
constexpr std::array<int, 2> kSlotCounts = {26, 32};

// The sector counts machines used for each sector size.
const std::vector<int>& sectorCounts(int secLength, bool hardDisk) {
    static const std::map<int, std::vector<int>> floppy = {{128, {10, 15, 16, 17, 18, 26, 32, 51}},
                                                           {256, {10, 13, 16, 17, 18, 26, 32}},
                                                           {512, {5, 8, 9, 10, 11, 15, 16, 17, 18, 20, 21, 36}},
                                                           {1024, {5, 8, 9, 10, 11}}};
    static const std::map<int, std::vector<int>> hard = {{128, {26, 32, 64, 128}},
                                                         {256, {24, 32}},
                                                         {512, {16, 17, 20, 32, 64, 128, 256}},
                                                         {1024, {}}};
    return (hardDisk ? hard : floppy).at(secLength);
}

bool plausibleTracks(int tracks, bool hardDisk) {
    return hardDisk ? tracks >= 8 && tracks <= 65535 : tracks >= 35 && tracks <= 320;
}

// The most tracks of the layout the container holds: it takes any count up to that.
int containerTracks(SectorDevice& device, int secLength, int sectrk) {
    auto takes = [&](int tracks) {
        return device.setLayout(DeviceLayout{secLength, sectrk, tracks, 0, false, TrackOrder::Linear}).ok();
    };
    if (!takes(1)) return 0;
    int low = 1, high = 65536;  // takes(low), not takes(high)
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        (takes(middle) ? low : high) = middle;
    }
    return low;
}

// The layouts an image of `imageBytes` can be: whole tracks, no trailer. A container says
// nothing by its length: there the sector layouts it holds are asked of the device.
std::vector<SectorLayout> sectorLayouts(SectorDevice& device, std::int64_t imageBytes, bool sized) {
    std::vector<SectorLayout> out;
    const bool hardDisk = sized && imageBytes > kFloppyBytes;
    for (int secLength : {128, 256, 512, 1024}) {
        std::vector<int> counts = sectorCounts(secLength, hardDisk);
        // A hard disk's controller may have any count of 512-byte sectors a track: every
        // count that divides a bare image into plausible tracks is tried besides.
        if (hardDisk && secLength == 512)
            for (int sectrk = 2; sectrk <= 256; ++sectrk)
                if (imageBytes % (std::int64_t(sectrk) * secLength) == 0 &&
                    std::find(counts.begin(), counts.end(), sectrk) == counts.end())
                    counts.push_back(sectrk);
        for (int sectrk : counts) {
            const std::int64_t track = std::int64_t(secLength) * sectrk;
            if (!sized) {
                if (const int tracks = containerTracks(device, secLength, sectrk); tracks > 0)
                    out.push_back({secLength, sectrk, tracks});
                continue;
            }
            for (std::int64_t header : kHeaders) {
                if (header >= kFloppyBytes / 2 && !hardDisk) continue;
                const std::int64_t bytes = imageBytes - header;
                if (bytes <= 0 || bytes % track != 0 ||
                    !plausibleTracks(int(std::min<std::int64_t>(bytes / track, 1 << 20)), hardDisk))
                    continue;
                out.push_back({secLength, sectrk, int(bytes / track), header, false});
            }
        }
    }
    for (int sectrk : kSlotCounts) {
        const std::int64_t track = std::int64_t(137) * sectrk;
        if (sized && imageBytes % track == 0 &&
            plausibleTracks(int(std::min<std::int64_t>(imageBytes / track, 1 << 20)), hardDisk))
            out.push_back({128, sectrk, int(imageBytes / track), 0, true});
    }
    return out;
}

// j starts at 0; each entry takes the next position not yet used, then moves on by skew:
// the table a definition's `skew` gives when mounted.
std::vector<int> skewTableOf(int sectrk, int skew) {
    std::vector<int> table(static_cast<std::size_t>(sectrk));
    std::vector<bool> used(static_cast<std::size_t>(sectrk), false);
    int j = 0;
    for (int i = 0; i < sectrk; ++i) {
        while (used[std::size_t(j)]) j = (j + 1) % sectrk;
        table[std::size_t(i)] = j;
        used[std::size_t(j)] = true;
        j = (j + skew) % sectrk;
    }
    return table;
}

struct SkewChoice {
    int skew = 1;            // 0: the table
    std::vector<int> table;  // logical -> physical
    int rank = 0;            // 0 none, 1 a skew, 2 a table: the simpler first where readings tie
    bool onDisk = false;     // a table found in the boot tracks
};

std::vector<SkewChoice> skewChoices(int sectrk, bool hardDisk, const std::vector<std::vector<int>>& tables,
                                    const std::vector<std::vector<int>>& onDisk) {
    std::vector<SkewChoice> out;
    out.push_back({1, skewTableOf(sectrk, 1), 0});
    if (hardDisk) return out;
    std::set<std::vector<int>> seen;
    // A table the BIOS carries comes first among those of its reading, whatever it equals.
    for (const std::vector<int>& t : onDisk)
        if (t.size() == std::size_t(sectrk) && seen.insert(t).second) out.push_back({0, t, 2, true});
    for (int k = 2; k < sectrk; ++k)
        if (seen.insert(skewTableOf(sectrk, k)).second) out.push_back({k, skewTableOf(sectrk, k), 1});
    seen.insert(out.front().table);
    for (const std::vector<int>& t : tables) {
        if (t.size() != std::size_t(sectrk) || !seen.insert(t).second) continue;
        std::vector<bool> hit(std::size_t(sectrk), false);
        bool permutation = true;
        for (int s : t) {
            if (s < 0 || s >= sectrk || hit[std::size_t(s)]) permutation = false;
            else hit[std::size_t(s)] = true;
        }
        if (permutation) out.push_back({0, t, 2});
    }
    return out;
}

// A sector that could open a directory: every entry free or plausible, at least one a
// file of a printable name.
struct DirectoryStart {
    bool plausible = false;
    bool cpm3 = false;  // a label or time-stamp entry
};

enum class EntryLook { Free, Cpm3, File, Other, Implausible };

EntryLook entryLook(const std::uint8_t* e) {
    const std::uint8_t status = e[kUserStatus];
    if (status == kFreeEntry) return EntryLook::Free;
    if (status == kLabelEntry || status == kStampEntry) return EntryLook::Cpm3;
    if (status > 31 || e[kRecordCount] > 128 || e[kLastRecordBytes] > 128 || (e[kExtentHigh] & 0xC0))
        return EntryLook::Implausible;
    const bool printable = std::all_of(e + kFileName, e + kFileName + 11,
                                       [](std::uint8_t b) { return (b & 0x7F) >= 0x20 && (b & 0x7F) < 0x7F; });
    if (!printable || (e[kFileName] & 0x7F) == ' ') return EntryLook::Implausible;
    return status <= 15 ? EntryLook::File : EntryLook::Other;
}

DirectoryStart looksLikeDirectory(std::span<const std::uint8_t> sector) {
    DirectoryStart start;
    int files = 0;
    for (std::size_t at = 0; at + kEntrySize <= sector.size(); at += kEntrySize) {
        switch (entryLook(sector.data() + at)) {
            case EntryLook::Implausible: return {};
            case EntryLook::Cpm3: start.cpm3 = true; break;
            case EntryLook::File: ++files; break;
            default: break;
        }
    }
    start.plausible = files > 0;
    return start;
}

// The bytes of the boot tracks in the order the layout stores them; none when unread.
std::vector<std::uint8_t> bootBytes(SectorDevice& device, const SectorLayout& l) {
    const int tracks = std::min(kMaxBootTracks, l.tracks);
    std::vector<std::uint8_t> boot(std::size_t(tracks) * std::size_t(l.sectrk) * std::size_t(l.secLength));
    if (boot.empty() || !device.readSectors(0, 0, tracks * l.sectrk, boot)) return {};
    return boot;
}

struct Candidate {
    SearchProposal proposal;
    int rank = 0;  // simplicity where scores tie: lower first
};

std::string trackOrderWord(TrackOrder order) { return order == TrackOrder::Linear ? "linear" : "interleave80"; }

std::string sideOrderWord(SideOrder order) {
    if (order == SideOrder::Cylinder) return "cylinder";
    return order == SideOrder::OutOut ? "outout" : "outback";
}

std::string geometryLines(const DiskGeometry& g) {
    std::string out;
    auto line = [&](const std::string& key, const std::string& value) { out += "  " + key + " " + value + "\n"; };
    line("seclen", std::to_string(g.sector137 ? 137 : g.secLength));
    line("tracks", std::to_string(g.tracks));
    line("sectrk", std::to_string(g.sectrk));
    line("blocksize", std::to_string(g.blksiz));
    line("maxdir", std::to_string(g.maxdir));
    if (g.dirblks > 0) line("dirblks", std::to_string(g.dirblks));
    if (g.exm >= 0) line("exm", std::to_string(g.exm));
    if (g.dsm >= 0) line("dsm", std::to_string(g.dsm));
    line("boottrk", std::to_string(g.boottrk));
    if (g.skewtab) {
        std::string table;
        for (int s : *g.skewtab) table += (table.empty() ? "" : ",") + std::to_string(s);
        line("skewtab", table);
    } else {
        line("skew", std::to_string(g.skew));
    }
    if (g.offset) line("offset", std::to_string(g.offset));
    if (g.sideOrder != SideOrder::Alternate) {
        line("heads", std::to_string(g.heads));
        line("sideorder", sideOrderWord(g.sideOrder));
    } else {
        line("trackorder", trackOrderWord(g.trackOrder));
    }
    line("os", g.hasCpm3Labels() ? "3" : "2.2");
    return out;
}

// The geometry as the definitions parser derives it from the lines a proposal is saved as.
Result<DiskGeometry> parsedGeometry(const DiskGeometry& g) {
    return parseDiskDefinition("diskdef search\n" + geometryLines(g) + "end\n", "search");
}

int lowestPointer(Drive& drive) {
    int lowest = -1;
    for (int i = 0; i < drive.geometry.maxdir; ++i) {
        PhysDirectoryEntry e = drive.entry(i);
        if (!drive.isFileEntry(e.userStatus())) continue;
        for (int p = 0; p < pointersPerEntry(drive.wordPointers()); ++p) {
            const int b = int(e.blockPointer(p, drive.wordPointers()));
            if (b != 0 && (lowest < 0 || b < lowest)) lowest = b;
        }
    }
    return lowest;
}

std::string ofCount(int n, int of, const std::string& what) {
    return std::to_string(n) + " of " + std::to_string(of) + " " + what;
}

// The proposal of a mounted reading: its score and evidence, what the boot tracks say of
// it first.
SearchProposal proposalOf(Drive& drive, const FormatFit& fit, const ContentFit& contents,
                          const std::vector<ParameterBlock>& blocks, bool tableOnDisk) {
    const DiskGeometry& g = drive.geometry;
    SearchProposal p;
    p.fit = fit;
    p.contents = contents;
    p.score = fit.score + contents.score();
    p.evidence.push_back(std::to_string(fit.files) + (fit.files == 1 ? " file" : " files"));
    if (tableOnDisk) {
        p.score += 20;
        p.evidence.push_back("a skew table in the boot tracks gives its sector order");
    }
    for (const ParameterBlock& b : blocks) {
        if (b.recordsPerTrack * kRecordSize == g.sectrk * g.secLength && b.blockSize() == g.blksiz &&
            b.blocks == g.size && b.entries == g.maxdir && b.bootTracks == g.boottrk &&
            b.extentMask + 1 == g.logicalExtents) {
            p.score += 40;
            p.parameterBlock = true;
            p.evidence.push_back("a disk parameter block in the boot tracks gives it");
            break;
        }
    }
    const ContentFit& c = contents;
    if (c.textFiles > 0) p.evidence.push_back(ofCount(c.textRead, c.textFiles, "text files read as text"));
    if (c.programs > 0) p.evidence.push_back(ofCount(c.programsRead, c.programs, "programs start as code"));
    if (c.extents > 0)
        p.evidence.push_back(ofCount(c.extentsMatching, c.extents, "entries hold the blocks their records need"));
    if (lowestPointer(drive) == g.dirblks) {
        p.score += 5;
        p.evidence.push_back("the first file starts right after the directory");
    }
    return p;
}

// Mounts the candidate and weighs it; none when it does not mount or shows no files.
Result<std::optional<SearchProposal>> weighCandidate(std::unique_ptr<SectorDevice>& device, const DiskGeometry& g,
                                                     const std::vector<ParameterBlock>& blocks, bool tableOnDisk) {
    Drive drive;
    FileNode root;
    drive.device = std::move(device);
    Result<std::optional<SearchProposal>> out = std::optional<SearchProposal>();
    if (mountWithGeometry(drive, root, g, 0)) {
        auto fit = scoreDrive(drive);
        auto contents = fit ? weighContents(drive) : Result<ContentFit>(fit.status());
        if (!contents) out = contents.status();
        else if (!fit->empty && fit->files > 0 && !fit->doubtful()) {
            SearchProposal p = proposalOf(drive, *fit, *contents, blocks, tableOnDisk);
            p.geometry = g;
            out = std::optional<SearchProposal>(std::move(p));
        }
    }
    device = std::move(drive.device);
    return out;
}

// Weighs the candidate and the smaller extent masks a BIOS may use instead of the derived
// one (16K in an entry whose pointers could hold 32K): those of the parameter blocks found,
// and every smaller mask where a few entries do not hold the blocks their records need.
// The best reading of them.
Result<std::optional<SearchProposal>> weighWithExtentMasks(std::unique_ptr<SectorDevice>& device, const DiskGeometry& g,
                                                           const std::vector<ParameterBlock>& blocks, bool tableOnDisk,
                                                           int& weighed) {
    auto best = weighCandidate(device, g, blocks, tableOnDisk);
    if (!best) return best;
    std::set<int> masks;
    for (const ParameterBlock& b : blocks)
        if (b.blockSize() == g.blksiz && b.extentMask + 1 < g.logicalExtents) masks.insert(b.extentMask);
    // Only where few entries disagree: a mask too large misreads every other entry of a
    // file past 16K, a block size too large nearly every entry.
    const auto maskInDoubt = [](const ContentFit& c) {
        return c.extentsMatching < c.extents && (c.extents - c.extentsMatching) * 2 <= c.extents;
    };
    if (*best && maskInDoubt((*best)->contents))
        for (int exm = 0; exm + 1 < g.logicalExtents; exm = exm * 2 + 1) masks.insert(exm);
    for (int exm : masks) {
        DiskGeometry masked = g;
        masked.exm = exm;
        masked.logicalExtents = exm + 1;
        ++weighed;
        auto p = weighCandidate(device, masked, blocks, tableOnDisk);
        if (!p) return p;
        if (*p && (!*best || (*p)->score > (*best)->score)) best = std::move(p);
    }
    if (*best && (*best)->geometry.exm >= 0)
        (*best)->evidence.push_back("entries of " + std::to_string(((*best)->geometry.exm + 1) * 16) +
                                    "K each, fewer than their pointers could hold");
    return best;
}

// Two proposals that read the image alike: the same files, read as the same evidence, in
// blocks of one size (a smaller directory, or another skew that only small files meet).
// Only the best of them is shown.
bool readsAlike(const SearchProposal& a, const SearchProposal& b) {
    const ContentFit& x = a.contents;
    const ContentFit& y = b.contents;
    return a.fit.files == b.fit.files && a.fit.textFiles == b.fit.textFiles && x.textFiles == y.textFiles &&
           x.textRead == y.textRead && x.programs == y.programs && x.programsRead == y.programsRead &&
           x.extents == y.extents && x.extentsMatching == y.extentsMatching && a.geometry.blksiz == b.geometry.blksiz;
}

// How sure: the lead over the next reading, weighed by how much evidence the top one has.
int sureness(const SearchProposal& top, const SearchProposal* next) {
    const int lead = next ? std::max(0, top.score - next->score) : std::max(0, top.score);
    const int evidence = std::min(8, top.contents.evidence() + (top.parameterBlock ? 4 : 0));
    const int sure = lead * 100 / (lead + 20) * evidence / 8;
    return std::min(99, sure);
}

}  // namespace

std::string SearchProposal::reasons() const {
    std::string out;
    for (const std::string& e : evidence) out += (out.empty() ? "" : "; ") + e;
    return out;
}

std::vector<ParameterBlock> findParameterBlocks(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kBlockBytes = 15;
    constexpr std::size_t kMaxFound = 4;
    std::vector<ParameterBlock> found;
    for (std::size_t at = 0; at + kBlockBytes <= bytes.size() && found.size() < kMaxFound; ++at) {
        const std::uint8_t* d = bytes.data() + at;
        ParameterBlock b;
        b.recordsPerTrack = int(le16(d));
        b.blockShift = d[2];
        const int mask = d[3];
        b.extentMask = d[4];
        b.blocks = int(le16(d + 5)) + 1;
        b.entries = int(le16(d + 7)) + 1;
        const unsigned al = unsigned(d[9]) << 8 | d[10];
        b.bootTracks = int(le16(d + 13));
        if (b.blockShift < 3 || b.blockShift > 7 || mask != (1 << b.blockShift) - 1) continue;
        if (b.recordsPerTrack < 8 || b.recordsPerTrack > 1024 || b.bootTracks > 16) continue;
        if (b.entries < 16 || b.entries > 2048 || b.entries % 4 != 0 || b.blocks < 16) continue;
        // EXM is at most what the block size and the pointer width give (a BIOS may hold
        // fewer extents in an entry than its pointers could), and a mask.
        const int kilo = b.blockSize() / 1024;
        const int exm = b.blocks <= 256 ? kilo - 1 : kilo / 2 - 1;
        if (kilo == 0 || exm < 0 || b.extentMask > exm || (b.extentMask & (b.extentMask + 1)) != 0) continue;
        // The directory's blocks: leading bits of AL0/AL1, none after the first clear one.
        b.directoryBlocks = std::countl_one(std::uint16_t(al));
        if (b.directoryBlocks == 0 || (std::uint16_t(al << b.directoryBlocks) != 0)) continue;
        if (std::int64_t(b.directoryBlocks) * b.blockSize() < std::int64_t(b.entries) * kEntrySize) continue;
        found.push_back(b);
    }
    return found;
}

namespace {

// A place where a directory could start under one layout, side order and skew.
struct Start {
    SectorLayout layout;
    SideOrder order = SideOrder::Alternate;  // another: two sides, side 0 first
    int boot = 0;
    SkewChoice skew;
    DirectoryStart directory;
    std::vector<ParameterBlock> blocks;
    int rank = 0;  // lower is simpler

    std::int64_t byte() const { return layout.offset + std::int64_t(boot) * layout.sectrk * layout.slotBytes(); }
};

bool commonTracks(int tracks) {
    static const std::array<int, 7> common = {35, 40, 77, 80, 154, 160, 70};
    return std::find(common.begin(), common.end(), tracks) != common.end();
}

// The cylinders of the floppies whose BIOS put side 0 first.
bool commonCylinders(int cylinders) {
    static const std::array<int, 5> common = {35, 40, 77, 80, 82};
    return std::find(common.begin(), common.end(), cylinders) != common.end();
}

// Where readings tie, the simpler geometry first: no skew before a skew before a table,
// sides in file order, fewer boot tracks, a usual track count, sectors of 512 or 128.
int simplicity(const Start& s) {
    static const std::map<int, int> sizes = {{512, 0}, {128, 1}, {256, 2}, {1024, 3}};
    int rank = s.skew.rank * 2 + (s.order == SideOrder::Alternate ? 0 : 1);
    rank = rank * 8 + s.boot;
    rank = rank * 2 + (commonTracks(s.layout.tracks) ? 0 : 1);
    return rank * 4 + sizes.at(s.layout.secLength);
}

// Every start whose first directory sector reads as directory entries.
std::vector<Start> directoryStarts(SectorDevice& device, std::int64_t imageBytes, bool sized, bool hardDisk,
                                   const std::vector<std::vector<int>>& skewTables) {
    std::vector<Start> out;
    for (const SectorLayout& l : sectorLayouts(device, imageBytes, sized)) {
        // A disk of two sides may keep all of side 0 first, then side 1 outwards or back.
        std::vector<SideOrder> orders = {SideOrder::Alternate};
        if (l.tracks % 2 == 0 && !l.slots137 && (hardDisk || commonCylinders(l.tracks / 2)))
            orders.insert(orders.end(), {SideOrder::OutOut, SideOrder::OutBack});
        for (SideOrder order : orders) {
            DeviceLayout layout{l.secLength, l.sectrk, l.tracks, l.offset, l.slots137, TrackOrder::Linear};
            layout.heads = order == SideOrder::Alternate ? 0 : 2;
            layout.sideOrder = order;
            if (!device.setLayout(layout)) continue;
            const std::vector<std::uint8_t> bootArea = bootBytes(device, l);
            const std::vector<ParameterBlock> blocks = findParameterBlocks(bootArea);
            const std::vector<SkewChoice> skews =
                skewChoices(l.sectrk, hardDisk, skewTables,
                            hardDisk ? std::vector<std::vector<int>>{} : findSkewTables(bootArea, l.sectrk));
            for (int boot = 0; boot <= std::min(kMaxBootTracks, l.tracks - 1); ++boot) {
                std::map<int, DirectoryStart> seen;  // by the directory's first physical sector
                for (const SkewChoice& skew : skews) {
                    const int first = skew.table.front();
                    if (!seen.count(first)) {
                        std::vector<std::uint8_t> sector(std::size_t(l.secLength));
                        seen[first] =
                            device.readSectors(boot, first, 1, sector) ? looksLikeDirectory(sector) : DirectoryStart{};
                    }
                    if (!seen[first].plausible) continue;
                    Start s{l, order, boot, skew, seen[first], blocks, 0};
                    s.rank = simplicity(s);
                    out.push_back(std::move(s));
                }
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Start& a, const Start& b) { return a.rank < b.rank; });
    return out;
}

// How many entries from the start read as a directory: those before the second entry that
// no directory holds (file data read as entries). A larger directory would take such data
// for entries and is not weighed. The device has the start's layout.
int directoryReach(SectorDevice& device, const Start& s) {
    constexpr int kMostEntries = 2048;
    const SectorLayout& l = s.layout;
    const int perSector = l.secLength / kEntrySize;
    std::vector<std::uint8_t> sector(std::size_t(l.secLength));
    int odd = 0;
    for (int i = 0; i * perSector < kMostEntries; ++i) {
        const int track = s.boot + i / l.sectrk;
        if (track >= l.tracks || !device.readSectors(track, s.skew.table[std::size_t(i % l.sectrk)], 1, sector))
            return i * perSector;
        for (int k = 0; k < perSector; ++k)
            if (entryLook(sector.data() + k * kEntrySize) == EntryLook::Implausible && ++odd == 2)
                return i * perSector + k;
    }
    return kMostEntries;
}

// The directory sizes weighed for a block size: of the powers of two that fit within the
// directory's reach, the largest for each count of directory blocks (a directory fills its
// blocks; a smaller one of as many blocks reads the same entries), and the sizes of the
// parameter blocks found.
std::vector<int> directorySizes(const std::vector<ParameterBlock>& blocks, int blksiz, int reach) {
    std::map<int, int> largest;  // by directory blocks
    for (int d = 32; d <= std::min(reach, 2048); d *= 2) largest[(d * kEntrySize + blksiz - 1) / blksiz] = d;
    std::vector<int> sizes;
    sizes.reserve(largest.size() + blocks.size());
    for (const auto& [count, d] : largest) sizes.push_back(d);
    for (const ParameterBlock& b : blocks)
        if (b.entries <= reach && std::find(sizes.begin(), sizes.end(), b.entries) == sizes.end())
            sizes.push_back(b.entries);
    return sizes;
}

std::int64_t blocksAfterBoot(const Start& s, int blksiz) {
    const SectorLayout& l = s.layout;
    return (std::int64_t(l.tracks) - s.boot) * l.sectrk * l.secLength / blksiz;
}

// The last blocks a BIOS may use short of the disk's end: none (-1), the DSM of a parameter
// block of this block size, and 255 where 1K blocks would be more than CP/M takes.
std::vector<int> lastBlockChoices(const Start& s, int blksiz) {
    const std::int64_t blocks = blocksAfterBoot(s, blksiz);
    std::vector<int> out;
    if (blksiz == 1024 && blocks > 256) out.push_back(255);
    else out.push_back(-1);
    for (const ParameterBlock& b : s.blocks)
        if (b.blockSize() == blksiz && b.blocks < blocks && b.blocks >= 16 && (blksiz != 1024 || b.blocks <= 256) &&
            std::find(out.begin(), out.end(), b.blocks - 1) == out.end())
            out.push_back(b.blocks - 1);
    return out;
}

// The geometry of a start with a block and directory size and a last block (or -1), as a
// definition gives it; none when the sizes do not suit the disk.
std::optional<DiskGeometry> geometryOf(const Start& s, int blksiz, int maxdir, int dsm) {
    const SectorLayout& l = s.layout;
    if (blksiz % l.secLength != 0) return std::nullopt;
    const std::int64_t blocks =
        dsm >= 0 ? std::min<std::int64_t>(dsm + 1, blocksAfterBoot(s, blksiz)) : blocksAfterBoot(s, blksiz);
    // CP/M takes 1K blocks only on disks of at most 256 of them.
    if (blocks < 16 || blocks > 65536 || (blksiz == 1024 && blocks > 256)) return std::nullopt;
    const std::int64_t dirBlocks = (std::int64_t(maxdir) * kEntrySize + blksiz - 1) / blksiz;
    if (dirBlocks > 16 || dirBlocks * 2 > blocks) return std::nullopt;
    DiskGeometry g;
    g.secLength = l.secLength;
    g.sector137 = l.slots137;
    g.offset = l.offset;
    g.tracks = l.tracks;
    g.sectrk = l.sectrk;
    g.blksiz = blksiz;
    g.maxdir = maxdir;
    g.boottrk = s.boot;
    g.trackOrder = TrackOrder::Linear;
    if (s.order != SideOrder::Alternate) {
        g.heads = 2;
        g.sideOrder = s.order;
    }
    if (s.skew.skew > 0) g.skew = s.skew.skew;
    else g.skewtab = s.skew.table;
    g.osFlags = s.directory.cpm3 ? (HighUsers | Cpm3Stamps | Cpm3Labels) : HighUsers;
    g.dsm = dsm;
    // A parameter block of these sizes may reserve more directory blocks than the entries need.
    for (const ParameterBlock& b : s.blocks)
        if (b.blockSize() == blksiz && b.entries == maxdir && std::int64_t(b.directoryBlocks) > dirBlocks)
            g.dirblks = b.directoryBlocks;
    auto parsed = parsedGeometry(g);
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace

namespace {

constexpr const char* kNoWrites = "the definition search writes nothing";
constexpr std::size_t kMostCachedBytes = 2 << 20;

// The device's sectors as read since the search last said forget(): the readings of one
// start (one layout) differ only in block and directory size, and read the same directory
// sectors and files again and again. Held under a bound; read only.
class CachedReads : public SectorDevice {
public:
    explicit CachedReads(std::unique_ptr<SectorDevice> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<SectorDevice> release() { return std::move(inner_); }

    std::optional<StorageLength> storageLength() const override { return inner_->storageLength(); }
    // The sectors read so far belong to the layout of one start.
    void forget() {
        where_.clear();
        store_.clear();
    }
    SectorDevice& inner() { return *inner_; }

    Status setLayout(const DeviceLayout& layout) override { return inner_->setLayout(layout); }
    const DeviceLayout& layout() const override { return inner_->layout(); }
    bool holds(int track, int sector) const override { return inner_->holds(track, sector); }
    int imageTrack(int logicalTrack) const override { return inner_->imageTrack(logicalTrack); }
    Status readSectors(int track, int sector, int count, std::span<std::uint8_t> buffer) override {
        const int sectrk = std::max(1, inner_->layout().sectrk);
        const std::size_t length = std::size_t(inner_->layout().secLength);
        const std::int64_t first = std::int64_t(track) * sectrk + sector;
        std::vector<std::size_t> at(std::size_t(std::max(count, 0)));
        bool all = true;
        for (int k = 0; k < count && all; ++k) {
            auto held = where_.find(first + k);
            all = held != where_.end();
            if (all) at[std::size_t(k)] = held->second;
        }
        if (!all) {
            if (Status s = inner_->readSectors(track, sector, count, buffer); !s) return s;
            // Kept within bounds whatever the image: past them the reads start afresh.
            if (store_.size() + std::size_t(count) * length > kMostCachedBytes) forget();
            for (int k = 0; k < count; ++k) {
                if (!where_.emplace(first + k, store_.size()).second) continue;
                store_.insert(store_.end(), buffer.begin() + std::ptrdiff_t(k * length),
                              buffer.begin() + std::ptrdiff_t((k + 1) * length));
            }
            return Status::success();
        }
        for (int k = 0; k < count; ++k)
            std::copy_n(store_.begin() + std::ptrdiff_t(at[std::size_t(k)]), length,
                        buffer.begin() + std::ptrdiff_t(std::size_t(k) * length));
        return Status::success();
    }
    Status writeSectors(int, int, int, std::span<const std::uint8_t>) override { return Status::failure(kNoWrites); }
    Status formatTracks(int) override { return Status::failure(kNoWrites); }
    Status sync() override { return Status::success(); }
    Status close() override { return Status::success(); }

private:
    std::unique_ptr<SectorDevice> inner_;
    std::unordered_map<std::int64_t, std::size_t> where_;  // by track * sectrk + sector: where in store_
    std::vector<std::uint8_t> store_;
};

Result<SearchResult> searchDevice(std::unique_ptr<SectorDevice>& device, CachedReads& reads, std::int64_t imageBytes,
                                  const std::vector<std::vector<int>>& skewTables);

}  // namespace

std::vector<std::vector<int>> findSkewTables(const std::vector<std::uint8_t>& bytes, int sectors) {
    constexpr std::size_t kMaxFound = 4;
    std::vector<std::vector<int>> found;
    const std::size_t n = std::size_t(std::max(sectors, 0));
    if (n < 4 || n > 64) return found;
    std::vector<int> seen(n + 1);
    for (std::size_t at = 0; at + n <= bytes.size() && found.size() < kMaxFound; ++at) {
        // A byte above n is in no table: the next window that can be one starts after it.
        const auto high = std::find_if(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n),
                                       [&](std::uint8_t b) { return std::size_t(b) > n; });
        if (high != bytes.begin() + std::ptrdiff_t(at + n)) {
            at = std::size_t(high - bytes.begin());
            continue;
        }
        // Numbered from 1 (as BIOS translation tables are) or from 0.
        const int base =
            *std::min_element(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n)) == 0 ? 0 : 1;
        std::fill(seen.begin(), seen.end(), 0);
        bool permutation = true, identity = true;
        for (std::size_t i = 0; i < n && permutation; ++i) {
            const int v = int(bytes[at + i]) - base;
            permutation = v >= 0 && std::size_t(v) < n && !seen[std::size_t(v)]++;
            identity = identity && std::size_t(v) == i;
        }
        if (!permutation || identity) continue;
        std::vector<int> table(n);
        for (std::size_t i = 0; i < n; ++i) table[i] = int(bytes[at + i]) - base;
        if (std::find(found.begin(), found.end(), table) == found.end()) found.push_back(std::move(table));
        at += n - 1;
    }
    return found;
}

Result<SearchResult> searchGeometries(std::unique_ptr<SectorDevice>& device, std::int64_t imageBytes,
                                      const std::vector<std::vector<int>>& skewTables) {
    auto cached = std::make_unique<CachedReads>(std::move(device));
    CachedReads& reads = *cached;
    std::unique_ptr<SectorDevice> held = std::move(cached);
    auto result = searchDevice(held, reads, imageBytes, skewTables);
    device = reads.release();
    return result;
}

namespace {

Result<SearchResult> searchDevice(std::unique_ptr<SectorDevice>& device, CachedReads& reads, std::int64_t imageBytes,
                                  const std::vector<std::vector<int>>& skewTables) {
    SearchResult result;
    result.imageBytes = imageBytes;
    const bool sized = device->storageLength().has_value();
    const bool hardDisk = sized && imageBytes > kFloppyBytes;
    std::vector<Candidate> weighed;
    // Without a skew and with the sides in file order, layouts that put the directory at
    // the same byte read alike: only the simplest of them is weighed.
    std::set<std::tuple<std::int64_t, int, int, int>> plainSeen;
    std::vector<Start> starts = directoryStarts(reads.inner(), imageBytes, sized, hardDisk, skewTables);
    // The plain starts first, simplest first (of those that read alike the first is kept);
    // the others by layout, so that the reads of one layout serve all its skews.
    auto plain = [](const Start& s) {
        return s.skew.rank == 0 && s.order == SideOrder::Alternate && !s.layout.slots137;
    };
    auto layoutOf = [](const Start& s) {
        const SectorLayout& l = s.layout;
        return std::tuple(l.secLength, l.sectrk, l.tracks, l.offset, l.slots137, int(s.order), s.boot);
    };
    std::stable_sort(starts.begin(), starts.end(), [&](const Start& a, const Start& b) {
        if (plain(a) != plain(b)) return plain(a);
        return plain(a) ? a.rank < b.rank : layoutOf(a) < layoutOf(b);
    });
    std::optional<decltype(layoutOf(starts.front()))> readUnder;
    for (const Start& s : starts) {
        if (readUnder != layoutOf(s)) reads.forget();
        readUnder = layoutOf(s);
        const bool plainStart = plain(s);
        std::optional<int> reach;
        for (int blksiz = 1024; blksiz <= 16384; blksiz *= 2) {
            for (int dsm : lastBlockChoices(s, blksiz)) {
                if (!reach) {
                    // Any geometry of the start gives the device its layout.
                    auto g = geometryOf(s, blksiz, 32, dsm);
                    if (!g) continue;
                    if (Status set = device->setLayout(DeviceLayout::of(*g)); !set) continue;
                    reach = directoryReach(*device, s);
                }
                for (int maxdir : directorySizes(s.blocks, blksiz, *reach)) {
                    if (result.weighed >= kMaxWeighed) break;
                    auto g = geometryOf(s, blksiz, maxdir, dsm);
                    if (!g) continue;
                    if (plainStart && !plainSeen.insert({s.byte(), blksiz, maxdir, dsm}).second) continue;
                    ++result.weighed;
                    auto p = weighWithExtentMasks(device, *g, s.blocks, s.skew.onDisk, result.weighed);
                    if (!p) return p.status();
                    if (*p) weighed.push_back({std::move(**p), s.rank});
                }
            }
        }
    }
    std::stable_sort(weighed.begin(), weighed.end(), [](const Candidate& a, const Candidate& b) {
        if (a.proposal.score != b.proposal.score) return a.proposal.score > b.proposal.score;
        return a.rank < b.rank;
    });
    for (const Candidate& c : weighed) {
        if (int(result.proposals.size()) == kMaxProposals) break;
        // A reading whose files mostly do not read as their names say is no proposal.
        if (c.proposal.score <= 0 || c.proposal.contents.score() < 0) continue;
        const bool alike = std::any_of(result.proposals.begin(), result.proposals.end(),
                                       [&](const SearchProposal& p) { return readsAlike(p, c.proposal); });
        if (!alike) result.proposals.push_back(c.proposal);
    }
    for (std::size_t i = 0; i < result.proposals.size(); ++i) {
        const SearchProposal* next = i + 1 < result.proposals.size() ? &result.proposals[i + 1] : nullptr;
        result.proposals[i].sure = sureness(result.proposals[i], next);
    }
    return result;
}

}  // namespace

std::string definitionText(const std::string& name, const SearchProposal& proposal, const std::string& source) {
    return "# " + source + ": " + proposal.reasons() + "\ndiskdef " + name + "\n" + geometryLines(proposal.geometry) +
           "end\n";
}

}  // namespace brindle
