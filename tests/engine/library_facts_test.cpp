// The shipped library held against the formats facts table (tests/engine/data, a copy of
// the table of real formats with the source of each): every definition whose comment names
// a row ("# facts: ID ...") implies the DPB of that row, field by field; every definition
// names its source; and two definitions of one layout say which is the other's alias.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "brindle/defs/diskdefs.h"
#include "brindle/fs/mount.h"
#include "brindle/storage/device.h"

namespace brindle {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

using FactsRow = std::map<std::string, std::string>;

std::map<std::string, FactsRow> factsRows() {
    std::vector<std::string> lines = split(fileText(BRINDLE_FACTS_TSV), '\n');
    std::map<std::string, FactsRow> rows;
    if (lines.empty()) return rows;
    std::vector<std::string> header = split(lines[0], '\t');
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells = split(lines[i], '\t');
        FactsRow row;
        for (std::size_t c = 0; c < header.size(); ++c) row[header[c]] = c < cells.size() ? cells[c] : "";
        if (!row["id"].empty()) rows[row["id"]] = row;
    }
    return rows;
}

struct ShippedDefinition {
    std::string name;
    std::vector<std::string> comment;  // the "#" lines right above it
};

std::vector<ShippedDefinition> shippedDefinitions(const std::string& text) {
    std::vector<ShippedDefinition> all;
    std::vector<std::string> run;
    for (const std::string& line : split(text, '\n')) {
        if (line.rfind("diskdef ", 0) == 0) all.push_back({line.substr(8), run});
        if (line.rfind('#', 0) == 0) run.push_back(line);
        else run.clear();
    }
    return all;
}

// The words after a key in the comment ("# facts: a b" gives a, b); none when no line has it.
std::optional<std::string> commentValue(const ShippedDefinition& d, const std::string& key) {
    for (const std::string& line : d.comment)
        if (line.rfind("# " + key, 0) == 0) return line.substr(2 + key.size());
    return std::nullopt;
}

// The DPB a definition implies, as the machine's BIOS would hold it.
struct Dpb {
    long spt = 0, bsh = 0, exm = 0, dsm = 0, drm = 0, directoryBlocks = 0, reservedBytes = 0;
    bool operator==(const Dpb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Dpb& d) {
    return os << "SPT " << d.spt << " BSH " << d.bsh << " EXM " << d.exm << " DSM " << d.dsm << " DRM " << d.drm
              << " directory blocks " << d.directoryBlocks << " reserved bytes " << d.reservedBytes;
}

Dpb implied(const DiskGeometry& g) {
    const long data = g.sector137 ? 128 : g.secLength;
    Dpb d;
    d.spt = long(g.sectrk) * data / 128;
    d.bsh = std::countr_zero(unsigned(g.blksiz / 128));
    d.exm = g.logicalExtents - 1;
    d.dsm = long(g.size) - 1;
    d.drm = g.maxdir - 1;
    d.directoryBlocks = std::max<long>(g.dirblks, (long(g.maxdir) * 32 + g.blksiz - 1) / g.blksiz);
    d.reservedBytes = long(g.bootSectors()) * data;
    return d;
}

Dpb ofRow(const FactsRow& r) {
    Dpb d;
    d.spt = std::stol(r.at("spt"));
    d.bsh = std::stol(r.at("bsh"));
    d.exm = std::stol(r.at("exm"));
    d.dsm = std::stol(r.at("dsm"));
    d.drm = std::stol(r.at("drm"));
    d.directoryBlocks =
        std::popcount((std::stoul(r.at("al0"), nullptr, 16) << 8) | std::stoul(r.at("al1"), nullptr, 16));
    // OFF counts the DPB's own logical tracks of SPT records.
    d.reservedBytes = std::stol(r.at("off")) * d.spt * 128;
    return d;
}

// The numbers of a list such as "1-4,21-24,5-8" or "0,2,4,...", ranges spread out.
struct NumberList {
    std::vector<int> items;
    bool cut = false;  // ends in "..."
    std::size_t at = 0;
};

std::vector<NumberList> numberLists(const std::string& text) {
    static const std::regex list(R"(\d+(?:-\d+|\.\.\d+)?(?:\s*,\s*\d+(?:-\d+|\.\.\d+)?)+(\s*,\s*\.\.\.)?)");
    std::vector<NumberList> out;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), list); m != std::sregex_iterator(); ++m) {
        NumberList l;
        l.at = std::size_t(m->position(0));
        l.cut = (*m)[1].matched;
        static const std::regex item(R"((\d+)(?:(?:-|\.\.)(\d+))?)");
        std::string s = m->str(0);
        for (auto i = std::sregex_iterator(s.begin(), s.end(), item); i != std::sregex_iterator(); ++i) {
            int a = std::stoi((*i)[1].str());
            int b = (*i)[2].matched ? std::stoi((*i)[2].str()) : a;
            for (int k = a; k <= b; ++k) l.items.push_back(k);
        }
        out.push_back(l);
    }
    return out;
}

// The physical sector of each logical sector that the row's skew column states, counted
// from 0; none where the column gives no whole table for the definition's track.
std::optional<std::vector<int>> rowSkewTable(const std::string& text, int sectrk, int secLength) {
    if (text.rfind("none", 0) == 0 || text.find("no reordering") != std::string::npos) {
        std::vector<int> identity(static_cast<std::size_t>(sectrk));
        for (int i = 0; i < sectrk; ++i) identity[std::size_t(i)] = i;
        return identity;
    }
    std::vector<NumberList> lists = numberLists(text);
    if (lists.empty()) return std::nullopt;
    // A list the text gives as sectors wins over one of 128-byte records.
    bool records = text.find("record") != std::string::npos;
    const NumberList* chosen =
        &*std::max_element(lists.begin(), lists.end(),
                           [](const NumberList& a, const NumberList& b) { return a.items.size() < b.items.size(); });
    static const std::regex sectors(R"(sectors(?: taken)? (\d))");
    std::smatch m;
    if (std::regex_search(text, m, sectors)) {
        for (const NumberList& l : lists)
            if (l.at == std::size_t(m.position(1))) {
                chosen = &l;
                records = false;
            }
    }
    if (chosen->cut) return std::nullopt;
    std::vector<int> items = chosen->items;
    const int base = std::find(items.begin(), items.end(), 0) != items.end() ? 0 : 1;
    const int per = secLength / 128;
    std::vector<int> table;
    if (records && per > 1) {
        for (std::size_t k = 0; k + std::size_t(per) <= items.size(); k += std::size_t(per))
            table.push_back((items[k] - base) / per);
    } else {
        for (int v : items) table.push_back(v - base);
    }
    // A table for one side of a track that holds both.
    if (table.size() * 2 == std::size_t(sectrk)) {
        const int n = int(table.size());
        for (int i = 0; i < n; ++i) table.push_back(table[std::size_t(i)] + n);
    }
    if (table.size() != std::size_t(sectrk)) return std::nullopt;
    return table;
}

// The side order the row states for a definition whose track is one side; none when the
// row does not say.
std::optional<SideOrder> rowSideOrder(const std::string& text) {
    if (text.find("out-and-back") != std::string::npos || text.find("in reverse") != std::string::npos)
        return SideOrder::OutBack;
    static const std::regex outout(R"(then (\d+)\.\.(\d+) side 1|successive sides|all of side 0, then)");
    if (std::regex_search(text, outout)) return SideOrder::OutOut;
    if (text.find("alternat") != std::string::npos || text == "single side") return SideOrder::Alternate;
    return std::nullopt;
}

std::vector<int> skewTableOf(const DiskGeometry& g) {
    Drive drive;
    FileNode root;
    if (!mountWithGeometry(drive, root, g, 0)) return {};
    return drive.skewTable;
}

const std::string& shippedText() {
    static const std::string text = fileText(BRINDLE_SOURCE_DIR "/diskdefs");
    return text;
}

TEST(LibraryAgainstFacts, EveryDefinitionNamingARowImpliesItsDpbSkewAndSideOrder) {
    const std::map<std::string, FactsRow> rows = factsRows();
    ASSERT_GE(rows.size(), 200u);
    int checked = 0, rowsChecked = 0;
    std::vector<std::string> unknown;
    for (const ShippedDefinition& d : shippedDefinitions(shippedText())) {
        std::optional<std::string> ids = commentValue(d, "facts: ");
        if (!ids || ids->rfind("none", 0) == 0) continue;
        auto g = parseDiskDefinition(shippedText(), d.name);
        ASSERT_TRUE(g.ok()) << d.name << ": " << g.text();
        ++checked;
        for (const std::string& id : split(*ids, ' ')) {
            if (id.empty()) continue;
            auto row = rows.find(id);
            if (row == rows.end()) {
                unknown.push_back(d.name + ": " + id);
                continue;
            }
            ++rowsChecked;
            SCOPED_TRACE(d.name + " against " + id);
            EXPECT_EQ(implied(*g), ofRow(row->second));
            if (auto table = rowSkewTable(row->second.at("skew"), g->sectrk, g->sector137 ? 128 : g->secLength)) {
                EXPECT_EQ(skewTableOf(*g), *table) << row->second.at("skew");
            }
            // Where a logical track is one side of a double-sided disk, the side order counts.
            const bool oneSide = std::stol(row->second.at("spt")) * 128 <
                                 std::stol("0" + row->second.at("psec")) * std::stol("0" + row->second.at("bps")) * 2;
            if (auto order = rowSideOrder(row->second.at("side_order")); order && oneSide) {
                EXPECT_EQ(int(g->sideOrder), int(*order)) << row->second.at("side_order");
            }
            // Where a logical track is both sides of a cylinder, the definition says so.
            const std::string& order = row->second.at("side_order");
            const bool cylinder =
                order.find("logical track = cylinder") != std::string::npos && row->second.at("heads") == "2" &&
                std::stol(row->second.at("spt")) * 128 ==
                    std::stol("0" + row->second.at("psec")) * std::stol("0" + row->second.at("bps")) * 2;
            if (cylinder) {
                EXPECT_EQ(int(g->sideOrder), int(SideOrder::Cylinder)) << row->second.at("side_order");
            }
        }
    }
    EXPECT_EQ(unknown, std::vector<std::string>{});
    EXPECT_GE(checked, 200);
    RecordProperty("checked",
                   std::to_string(checked) + " definitions against " + std::to_string(rowsChecked) + " rows");
}

TEST(LibraryAgainstFacts, EveryDefinitionNamesItsSource) {
    std::vector<std::string> unsourced;
    for (const ShippedDefinition& d : shippedDefinitions(shippedText()))
        if (!commentValue(d, "source: ")) unsourced.push_back(d.name);
    EXPECT_EQ(unsourced, std::vector<std::string>{});
}

// The layout a definition gives a raw image: every field the engine reads, the skew as its
// table and the tracks as the raw image places them.
struct Layout {
    DiskGeometry geometry;
    std::vector<int> skew;
    std::vector<int> imageTracks;
    bool operator==(const Layout&) const = default;
};

Layout layoutOf(DiskGeometry g) {
    Layout l;
    l.skew = skewTableOf(g);
    auto device = openImageFile("/nonexistent/layout.img", AccessMode::Create);
    if (device && (*device)->setLayout(DeviceLayout::of(g)))
        for (int t = 0; t < g.tracks; ++t) l.imageTracks.push_back((*device)->imageTrack(t));
    // The first sector ID and LibDsk's name matter to containers only.
    g.libdskFormat.clear();
    g.secbase = 1;
    g.skew = 1;
    g.skewtab.reset();
    g.trackOrder = TrackOrder::Linear;
    g.sideOrder = SideOrder::Alternate;
    g.heads = -1;
    g.exm = -1;
    g.dsm = -1;
    g.boottrk = int(g.bootSectors());
    g.bootsec = -1;
    l.geometry = g;
    return l;
}

TEST(LibraryAgainstFacts, TwoNamesOfOneLayoutSayWhichIsTheAlias) {
    std::vector<std::pair<std::string, Layout>> seen;
    std::vector<std::string> unsaid, wrongTarget;
    for (const ShippedDefinition& d : shippedDefinitions(shippedText())) {
        auto g = parseDiskDefinition(shippedText(), d.name);
        ASSERT_TRUE(g.ok()) << d.name;
        Layout layout = layoutOf(*g);
        std::optional<std::string> alias = commentValue(d, "alias of ");
        auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.second == layout; });
        if (same != seen.end() && !alias) unsaid.push_back(d.name + " has the layout of " + same->first);
        if (alias) {
            const std::string target = alias->substr(0, alias->find(':'));
            auto named = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == target; });
            if (named == seen.end() || !(named->second == layout))
                wrongTarget.push_back(d.name + " is no alias of " + target);
        }
        seen.emplace_back(d.name, layout);
    }
    EXPECT_EQ(unsaid, std::vector<std::string>{});
    EXPECT_EQ(wrongTarget, std::vector<std::string>{});
}

}  // namespace
}  // namespace brindle
