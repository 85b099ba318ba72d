// brindle detect: which format an image is, every candidate best first; and `formats`'
// listing of the definitions of every file.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "command.h"
#include "operations/definitions.h"
#include "operations/format_detection.h"

namespace brindle::cli {

namespace {

// All definitions of one geometry share a candidate; two names joined with " = " read "a = b", to
// show that they mean the same layout. The separator goes in before every name but the first.
std::string joinedNames(const FormatCandidate& c, const char* separator) {
    std::string names;
    for (const std::string& n : c.names) names += (names.empty() ? "" : separator) + n;
    return names;
}

std::string jsonString(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : s) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') out += std::string("\\") + ch;
        else if (u < 0x20 || u == 0x7F) out += std::string("\\u00") + hex[u >> 4] + hex[u & 15];
        else out += ch;
    }
    return out + "\"";
}

// The candidates are printed in the order they arrive. Without --all the list stops at kShown: of
// 8 candidates, 5 are printed and the closing line says "... 3 more (--all)".
std::string textLines(const Detection& d, bool all) {
    constexpr std::size_t kShown = 5;
    std::string out;
    std::size_t shown = 0;
    for (const FormatCandidate& c : d.candidates) {
        if (!all && shown == kShown) break;
        char score[16];
        // Right-aligned in five places so that the scores line up; 16 bytes are enough for any
        // 32-bit int with its sign and the end mark.
        std::snprintf(score, sizeof score, "%5d", c.fit.score);
        out += std::string(score) + "  " + printableName(joinedNames(c, " = ")) + "  " + printableName(c.fit.reasons());
        if (c.shortImage) out += "; image ends before the last track";
        out += "\n";
        ++shown;
    }
    if (!all && d.candidates.size() > kShown)
        out += "  ... " + std::to_string(d.candidates.size() - kShown) + " more (--all)\n";
    return out;
}

// `chosen` is passed as a Result because failure is an ordinary answer here: "format" is then
// null, and the candidates are still listed for the reader to weigh.
std::string jsonText(const Detection& d, const std::string& image, const Result<std::string>& chosen) {
    std::string out = "{\"image\": " + jsonString(image) + ", \"bytes\": " + std::to_string(d.imageBytes) +
                      ", \"format\": " + (chosen ? jsonString(*chosen) : std::string("null")) + ", \"candidates\": [";
    for (std::size_t i = 0; i < d.candidates.size(); ++i) {
        const FormatCandidate& c = d.candidates[i];
        out += i ? ",\n  " : "\n  ";
        out += "{\"score\": " + std::to_string(c.fit.score) + ", \"names\": [";
        for (std::size_t n = 0; n < c.names.size(); ++n) out += (n ? ", " : "") + jsonString(c.names[n]);
        // The std::string around the first choice is needed: two plain character pointers can not
        // be joined with +.
        out += "], \"doubtful\": " + std::string(c.fit.doubtful() ? "true" : "false") +
               ", \"empty\": " + (c.fit.empty ? "true" : "false") +
               ", \"short\": " + (c.shortImage ? "true" : "false") + ", \"reasons\": " + jsonString(c.fit.reasons()) +
               "}";
    }
    return out + "]}\n";
}

// The name of the proposal at `index` (from 0): the first takes the name, others a number.
std::string nameOf(const std::string& base, std::size_t index) {
    // Index 0 gives "odd", index 1 gives "odd-2": the number in the name is the one searchLines
    // prints before the proposal and the one --pick takes.
    return index == 0 ? base : base + "-" + std::to_string(index + 1);
}

std::string searchLines(const SearchResult& r, const std::string& base) {
    std::string out;
    for (std::size_t i = 0; i < r.proposals.size(); ++i) {
        const SearchProposal& p = r.proposals[i];
        // Proposals are numbered from 1 for the user, with an empty line between them but none
        // before the first.
        out += (i ? "\n" : "") + std::to_string(i + 1) + ". " + std::to_string(p.sure) + "% sure (score " +
               std::to_string(p.score) + ")\n";
        // Each line shown safe; the line breaks are the definition's own.
        const std::string text = definitionText(nameOf(base, i), p, "evidence");
        // Walks the text line by line: `end` is the next line break or the end of the text, and
        // the step of end + 1 skips the break. "a\nb\n" gives two lines and no empty third; a last
        // line without a break is printed too, after which `at` lies past the end and the loop
        // stops.
        for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            out += printableName(text.substr(at, end - at)) + "\n";
        }
    }
    return out;
}

// `saved` is the file a proposal was really added to; empty means none was, be it not asked for,
// failed or impossible, and is written as null. Each definition travels as one JSON string under
// the same name that the text form uses.
std::string searchJson(const SearchResult& r, const std::string& image, const std::string& base,
                       const std::string& saved) {
    std::string out = "{\"image\": " + jsonString(image) + ", \"bytes\": " + std::to_string(r.imageBytes) +
                      ", \"weighed\": " + std::to_string(r.weighed) +
                      ", \"saved\": " + (saved.empty() ? std::string("null") : jsonString(saved)) +
                      ", \"proposals\": [";
    for (std::size_t i = 0; i < r.proposals.size(); ++i) {
        const SearchProposal& p = r.proposals[i];
        out += i ? ",\n  " : "\n  ";
        out += "{\"name\": " + jsonString(nameOf(base, i)) + ", \"score\": " + std::to_string(p.score) +
               ", \"sure\": " + std::to_string(p.sure) + ", \"evidence\": [";
        for (std::size_t e = 0; e < p.evidence.size(); ++e) out += (e ? ", " : "") + jsonString(p.evidence[e]);
        out += "], \"definition\": " + jsonString(definitionText(nameOf(base, i), p, "evidence")) + "}";
    }
    return out + "]}\n";
}

// Proposes definitions; with --save the one chosen (--pick N, the first by default) is
// added to the file. The exit status says whether anything was proposed and saved.
int search(const Context& c, const std::string& image) {
    auto result = searchDefinitions(c.ops, image);
    if (!result) return report(result.status());
    // The name given is the base for all proposals, not only for the one picked.
    const std::string base = c.args.has("--name") ? c.args.value("--name") : proposalName(image);
    std::size_t pick = 0;
    if (c.args.has("--pick")) {
        const std::string v = c.args.value("--pick");
        // The order of the tests guards std::stoi, which throws on text it can not read or hold:
        // by the time it runs, the value is one to three digits, at most 999. "0" passes the digit
        // test and is refused by the last one.
        if (v.empty() || v.size() > 3 ||
            !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) || std::stoi(v) < 1)
            return c.usageError("--pick takes the number of a proposal, from 1, not '" + v + "'");
        // From here on pick counts from 0, as nameOf and the proposals do.
        pick = std::size_t(std::stoi(v) - 1);
    }
    // Handled before the range test below; otherwise an image without proposals would be answered
    // with "there are only 0 proposals".
    if (result->proposals.empty()) {
        // A script reading the document gets one, with no proposals in it.
        if (c.args.has("--json")) {
            const std::string out = searchJson(*result, image, base, "");
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
        return report(Status::failure("can not propose a definition for " + image +
                                      ": no place in it reads as a directory with files"));
    }
    // With 3 proposals, --pick 4 gives index 3 and is refused before anything is printed or saved.
    if (pick >= result->proposals.size())
        return report(Status::failure("there are only " + std::to_string(result->proposals.size()) + " proposals"));
    std::string saved;
    // Starts as success so that a search without --save ends well at the final report.
    Status save = Status::success();
    if (c.args.has("--save")) {
        // The file name is copied to `saved` only after the save succeeded, so the output never
        // claims a save that failed. A failure does not return here: the proposals are still
        // printed, and the failed status is reported last.
        save = saveProposal(c.args.value("--save"), nameOf(base, pick), result->proposals[pick], image);
        if (save) saved = c.args.value("--save");
    }
    std::string out = c.args.has("--json") ? searchJson(*result, image, base, saved) : searchLines(*result, base);
    // Only for text; in JSON an extra line would break the document, which has its own "saved"
    // field.
    if (!saved.empty() && !c.args.has("--json")) out += "\nsaved " + nameOf(base, pick) + " to " + saved + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return report(save);
}

// The listing goes out whole; the exit status says whether one format is clearly the image's.
int detect(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 1) return c.usageError("detect takes one IMAGE");
    // Comes before the branch to search, so both ways work with the definitions chosen for this
    // image.
    c.useDefinitionsFor(p[0]);
    if (c.args.has("--search")) return search(c, p[0]);
    // Reached only without --search, where these three would have no effect; refusing them tells
    // the user that nothing would be saved.
    if (c.args.has("--save") || c.args.has("--name") || c.args.has("--pick"))
        return c.usageError("--save, --name and --pick go with --search");
    auto detection = detectFormat(c.ops, p[0]);
    if (!detection) return c.report(detection.status());
    auto chosen = chooseDetectedFormat(*detection, p[0]);
    // --all matters to the text form only; the JSON lists every candidate in any case.
    std::string out =
        c.args.has("--json") ? jsonText(*detection, p[0], chosen) : textLines(*detection, c.args.has("--all"));
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return report(chosen.status());
}

// The "first five" named here is kShown in textLines; the two have to change together.
const char* const kDetectHelp =
    "Rank the formats the image could be, best first: score, the definitions of that\n"
    "geometry, and one line of reasons. Exit status 0 when the first is clearly ahead,\n"
    "1 (naming the closest ones) when not. Without -f, every command takes the\n"
    "format detect is sure of.\n"
    "\n"
    "  --all    every candidate, not only the first five\n"
    "  --json   the candidates as one JSON document\n"
    "\n"
    "With --search, for a disk no definition reads: propose definitions, best first,\n"
    "each as diskdef text with its evidence and how sure the search is of it.\n"
    "  --save FILE  add the first proposal (or the one --pick N names) to FILE\n"
    "  --name NAME  the name to give it (default: the image's file name)\n"
    "\n"
    "Example: brindle detect disk.img\n"
    "         brindle detect --search --save diskdefs odd.img\n";

// needsImage is false although an IMAGE is required: detect checks the argument count itself and
// lists its own -d.
const RegisterCommand registered{
    Command{.name = "detect",
            .options = {{{"-d"}, true},
                        {{"--all"}, false},
                        {{"--json"}, false},
                        {{"--search"}, false},
                        {{"--save"}, true},
                        {{"--name"}, true},
                        {{"--pick"}, true}},
            .needsImage = false,
            .run = detect,
            .usageLine = "brindle detect [-d FILE] IMAGE [--all] [--json] [--search [--save FILE] [--name NAME]]",
            .order = 10,
            .help = kDetectHelp}};

}  // namespace

// Stands outside the unnamed namespace so that code in other source files can link to it. The
// short form hands the bare names to printNames; the long one prints a line for each definition
// with its summary and the file it comes from.
int printDefinitions(const ImageOperations& ops, bool long_) {
    auto entries = listDefinitions(ops);
    if (!entries) return report(entries.status());
    if (!long_) {
        std::vector<std::string> names;
        for (const DefinitionEntry& e : *entries) names.push_back(e.name);
        return printNames(names);
    }
    std::string out;
    // The indented lines for comment, source and alias appear only when there is something in
    // them, so an entry takes from one to four lines. Every field is passed through printableName,
    // as it comes from definition files.
    for (const DefinitionEntry& e : *entries) {
        out += printableName(e.name) + "  " + printableName(e.summary) + "  (" + printableName(e.path) + ")\n";
        if (!e.comment.empty()) out += "    " + printableName(e.comment) + "\n";
        if (!e.source.empty()) out += "    source: " + printableName(e.source) + "\n";
        if (!e.alias.empty()) out += "    " + printableName(e.alias) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kSuccess;
}

}  // namespace brindle::cli
