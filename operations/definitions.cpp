#include "definitions.h"

#include <algorithm>
#include <sstream>

#include "cpmfs.h"

namespace brindle {

namespace {

bool startsDefinition(const std::string& line, std::string& name) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "diskdef") return false;
    words >> name;
    return !name.empty();
}

// The comment of each definition in file order: the run of "#" lines right above its
// "diskdef" line.
std::vector<std::string> commentsOf(const std::string& text) {
    std::vector<std::string> comments;
    std::vector<std::string> run;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name;
        if (startsDefinition(line, name)) {
            std::string joined;
            for (const std::string& part : run) joined += (joined.empty() ? "" : " ") + part;
            comments.push_back(joined);
        }
        if (line.rfind('#', 0) == 0) {
            std::size_t start = line.find_first_not_of("# \t");
            run.push_back(start == std::string::npos ? std::string() : line.substr(start));
        } else {
            run.clear();
        }
    }
    return comments;
}

// The text from each "diskdef" line to the next one: parsing a definition from its own
// piece keeps reading the whole library linear in its size.
std::vector<std::string_view> definitionPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find('\n', line);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::size_t word = text.find_first_not_of(" \t", line);
        if (word < end && text.substr(word, 8) == "diskdef ") {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, line - start));
            start = line;
        }
        line = end;
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

// Every definition once, by the first file that defines its name (as the lookup takes it).
std::vector<NamedDefinition> parseUsableDefinitions(const std::vector<DiskdefsText>& texts) {
    std::vector<NamedDefinition> all;
    for (const DiskdefsText& t : texts) {
        for (std::string_view piece : definitionPieces(t.text)) {
            for (const std::string& name : parseFormatNames(piece)) {
                if (std::any_of(all.begin(), all.end(), [&](const NamedDefinition& n) { return n.name == name; }))
                    continue;
                auto g = parseDiskDefinition(piece, name);
                if (g && checkGeometry(*g)) all.push_back({name, std::move(*g)});
            }
        }
    }
    return all;
}

std::string plural(long long n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

const std::vector<NamedDefinition>& ImageOperations::usableDefinitions(const std::vector<DiskdefsText>& texts) const {
    std::string key;
    for (const DiskdefsText& t : texts) key += t.path + '\n' + std::to_string(t.text.size()) + '\n' + t.text;
    if (key != parsedKey_) {
        parsed_ = parseUsableDefinitions(texts);
        parsedKey_ = std::move(key);
    }
    return parsed_;
}

std::string geometrySummary(const DiskGeometry& g) {
    std::string s = plural(g.tracks, "track") + " x " + plural(g.sectrk, "sector") + " x " +
                    std::to_string(g.sector137 ? 137 : g.secLength) + " bytes";
    s += ", " + (g.blksiz % 1024 == 0 ? std::to_string(g.blksiz / 1024) + "K" : std::to_string(g.blksiz)) + " blocks";
    s += ", " + std::to_string(g.maxdir) + (g.maxdir == 1 ? " entry" : " entries");
    if (g.bootsec >= 0) s += ", " + plural(g.bootsec, "system sector");
    else s += ", " + plural(g.boottrk, "system track");
    if (g.skewtab) s += ", skew table";
    else if (g.skew > 1) s += ", skew " + std::to_string(g.skew);
    if (g.offset > 0) s += ", offset " + std::to_string(g.offset);
    if (g.hasCpm3Labels()) s += ", CP/M 3 directory";
    else if (g.hasCpm3Stamps()) s += ", P2DOS stamps";
    return s;
}

Result<std::vector<DefinitionEntry>> listDefinitions(const ImageOperations& ops) {
    auto texts = ops.definitionTexts();
    if (!texts) return texts.status();
    if (texts->empty()) return Status::failure(msg::kDiskdefsNotFound);
    std::vector<DefinitionEntry> entries;
    for (const DiskdefsText& t : *texts) {
        // The names as the lookup reads them; the comments by position, where a line too
        // long for the reader does not shift them.
        const std::vector<std::string> names = parseFormatNames(t.text);
        const std::vector<std::string> comments = commentsOf(t.text);
        // Each definition is parsed from its own piece, so the listing stays linear in the
        // size of the library.
        std::vector<std::pair<std::string_view, std::string>> defined;
        for (std::string_view piece : definitionPieces(t.text))
            for (std::string& name : parseFormatNames(piece)) defined.emplace_back(piece, std::move(name));
        const bool commentsFit = comments.size() == names.size() && defined.size() == names.size();
        for (std::size_t i = 0; i < defined.size(); ++i) {
            const std::string_view piece = defined[i].first;
            const std::string& name = defined[i].second;
            if (std::any_of(entries.begin(), entries.end(), [&](const DefinitionEntry& e) { return e.name == name; }))
                continue;
            auto g = parseDiskDefinition(piece, name);
            std::string comment = commentsFit ? comments[i] : std::string();
            entries.push_back({name, t.path, comment, g ? geometrySummary(*g) : g.text()});
        }
    }
    if (entries.empty()) return Status::failure(msg::kNoFormat);
    return entries;
}

}  // namespace brindle
