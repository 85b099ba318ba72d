#include "definitions.h"

#include <algorithm>
#include <sstream>

#include "brindle/cpmfs.h"

namespace brindle {

namespace {

bool startsDefinition(const std::string& line, std::string& name) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "diskdef") return false;
    words >> name;
    return !name.empty();
}

// What the comment above a definition says: its description, and the lines that begin
// with "source:" (where its figures come from), "facts:" (the row of the facts table it
// is checked against) and "alias of" (another name for the same layout). A line that
// starts "#   " goes on with the line before it.
struct CommentParts {
    std::string description;
    std::string source;
    std::string alias;
};

void appendWords(std::string& to, const std::string& words) {
    if (words.empty()) return;
    to += (to.empty() ? "" : " ") + words;
}

CommentParts commentParts(const std::vector<std::string>& run) {
    CommentParts parts;
    std::string* field = &parts.description;
    std::string facts;
    for (const std::string& line : run) {
        const bool continues = line.rfind("#   ", 0) == 0 && field != &parts.description;
        std::size_t start = line.find_first_not_of("# \t");
        std::string text = start == std::string::npos ? std::string() : line.substr(start);
        if (!continues) {
            field = &parts.description;
            for (auto [key, to] : {std::pair<const char*, std::string*>{"source:", &parts.source},
                                   {"facts:", &facts},
                                   {"alias of ", &parts.alias}}) {
                if (text.rfind(key, 0) != 0) continue;
                field = to;
                // The alias keeps its words; the others drop their key.
                if (to != &parts.alias) text = text.substr(std::string(key).size() + 1);
                // A second source line names another source.
                if (!to->empty()) *to += ";";
                break;
            }
        }
        appendWords(*field, text);
    }
    return parts;
}

// The comment of each definition in file order: the run of "#" lines right above its
// "diskdef" line.
std::vector<CommentParts> commentsOf(const std::string& text) {
    std::vector<CommentParts> comments;
    std::vector<std::string> run;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name;
        if (startsDefinition(line, name)) comments.push_back(commentParts(run));
        if (line.rfind('#', 0) == 0) run.push_back(line);
        else run.clear();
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
        std::size_t word = line;
        while (word < end && (text[word] == ' ' || text[word] == '\t')) ++word;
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
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A file that repeats an earlier one defines only names already taken.
        if (repeatsEarlierText(texts, i)) continue;
        for (std::string_view piece : definitionPieces(texts[i].text)) {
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

// What the size check of the weighing needs at the least: the whole disk, perhaps a
// track more; or whole tracks short of it.
bool mayFit(const DiskGeometry& g, std::int64_t imageBytes) {
    const std::int64_t track = std::int64_t(g.sectrk) * (g.sector137 ? 137 : g.secLength);
    if (track <= 0) return false;
    const std::int64_t whole = g.offset + track * g.tracks;
    if (imageBytes >= whole) return imageBytes - whole <= track;
    return imageBytes >= g.offset && (imageBytes - g.offset) % track == 0;
}

std::string plural(long long n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::vector<NamedDefinition> definitionsThatMayFit(const std::vector<DiskdefsText>& texts, std::int64_t imageBytes) {
    using Kind = DefinitionOutline::Kind;
    std::vector<NamedDefinition> fitting;
    // The names of usable definitions: a later definition of one of them is not used.
    std::vector<std::string> taken;
    // The definitions left unparsed, too large or small for the image, in file order:
    // whether one of them is usable, and so takes its name, is asked only when a later
    // definition of the name may fit (a few names at most, where a file repeats another's).
    std::vector<std::pair<std::string, std::string_view>> unparsed;
    const auto takenEarlier = [&](const std::string& name) {
        bool usable = false;
        for (auto& [earlier, piece] : unparsed) {
            if (earlier != name) continue;
            if (!usable) {
                auto g = parseDiskDefinition(piece, name);
                usable = g && checkGeometry(*g);
            }
            earlier.clear();  // asked once
        }
        return usable;
    };
    const auto isTaken = [&](const std::string& name) {
        return std::find(taken.begin(), taken.end(), name) != taken.end();
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A file that repeats an earlier one meets every name as that one did: taken, or
        // left as it was left there.
        if (repeatsEarlierText(texts, i)) continue;
        for (auto& [piece, outline] : outlineDefinitions(texts[i].text)) {
            for (std::string& name : outline.names) {
                if (isTaken(name)) continue;
                if (outline.kind == Kind::Unusable) continue;
                if (outline.kind == Kind::Placed && !mayFit(outline.placement, imageBytes)) {
                    unparsed.emplace_back(std::move(name), piece);
                    continue;
                }
                if (takenEarlier(name)) {
                    taken.push_back(name);
                    continue;
                }
                auto g = parseDiskDefinition(piece, name);
                if (g && checkGeometry(*g)) {
                    taken.push_back(name);
                    fitting.push_back({name, std::move(*g)});
                }
            }
        }
    }
    return fitting;
}

const std::vector<NamedDefinition>& ImageOperations::usableDefinitions(const std::vector<DiskdefsText>& texts) const {
    std::size_t length = 0;
    for (const DiskdefsText& t : texts) length += t.path.size() + t.text.size() + 24;
    std::string key;
    key.reserve(length);
    for (const DiskdefsText& t : texts)
        key.append(t.path).append(1, '\n').append(std::to_string(t.text.size())).append(1, '\n').append(t.text);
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
    if (g.exm >= 0) s += ", EXM " + std::to_string(g.exm);
    if (g.sideOrder == SideOrder::OutOut) s += ", side 0 then side 1";
    else if (g.sideOrder == SideOrder::OutBack) s += ", sides out and back";
    else if (g.sideOrder == SideOrder::Cylinder) s += ", a track a whole cylinder";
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
        const std::vector<CommentParts> comments = commentsOf(t.text);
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
            CommentParts comment = commentsFit ? comments[i] : CommentParts{};
            entries.push_back(
                {name, t.path, comment.description, comment.source, comment.alias, g ? geometrySummary(*g) : g.text()});
        }
    }
    if (entries.empty()) return Status::failure(msg::kNoFormat);
    return entries;
}

}  // namespace brindle
