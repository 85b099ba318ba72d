// brindle detect: which format an image is, every candidate best first; and `formats`'
// listing of the definitions of every file.
#include <cstdio>
#include <iostream>

#include "command.h"
#include "definitions.h"
#include "detect.h"

namespace brindle::cli {

namespace {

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

std::string textLines(const Detection& d, bool all) {
    constexpr std::size_t kShown = 5;
    std::string out;
    std::size_t shown = 0;
    for (const FormatCandidate& c : d.candidates) {
        if (!all && shown == kShown) break;
        char score[16];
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

std::string jsonText(const Detection& d, const std::string& image, const Result<std::string>& chosen) {
    std::string out = "{\"image\": " + jsonString(image) + ", \"bytes\": " + std::to_string(d.imageBytes) +
                      ", \"format\": " + (chosen ? jsonString(*chosen) : std::string("null")) + ", \"candidates\": [";
    for (std::size_t i = 0; i < d.candidates.size(); ++i) {
        const FormatCandidate& c = d.candidates[i];
        out += i ? ",\n  " : "\n  ";
        out += "{\"score\": " + std::to_string(c.fit.score) + ", \"names\": [";
        for (std::size_t n = 0; n < c.names.size(); ++n) out += (n ? ", " : "") + jsonString(c.names[n]);
        out += "], \"doubtful\": " + std::string(c.fit.doubtful() ? "true" : "false") +
               ", \"empty\": " + (c.fit.empty ? "true" : "false") +
               ", \"short\": " + (c.shortImage ? "true" : "false") + ", \"reasons\": " + jsonString(c.fit.reasons()) +
               "}";
    }
    return out + "]}\n";
}

// The listing goes out whole; the exit status says whether one format is clearly the image's.
int detect(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 1) return usage();
    c.useDefinitionsFor(p[0]);
    auto detection = detectFormat(c.ops, p[0]);
    if (!detection) return report(detection.status());
    auto chosen = chooseDetectedFormat(*detection, p[0]);
    std::string out =
        c.args.has("--json") ? jsonText(*detection, p[0], chosen) : textLines(*detection, c.args.has("--all"));
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return report(chosen.status());
}

const char* const kDetectHelp =
    "Rank the formats the image could be, best first: score, the definitions of that\n"
    "geometry, and one line of reasons. Exit status 0 when the first is clearly ahead,\n"
    "1 (naming the closest ones) when not. Without -f, every command takes the\n"
    "format detect is sure of.\n"
    "\n"
    "  --all    every candidate, not only the first five\n"
    "  --json   the candidates as one JSON document\n"
    "\n"
    "Example: brindle detect disk.img\n";

const RegisterCommand registered{Command{"detect",
                                         {{{"-d"}, true}, {{"--all"}, false}, {{"--json"}, false}},
                                         false,
                                         detect,
                                         "brindle detect [-d FILE] IMAGE [--all] [--json]",
                                         10,
                                         kDetectHelp}};

}  // namespace

int printDefinitions(const ImageOperations& ops, bool long_) {
    auto entries = listDefinitions(ops);
    if (!entries) return report(entries.status());
    if (!long_) {
        std::vector<std::string> names;
        for (const DefinitionEntry& e : *entries) names.push_back(e.name);
        return printNames(names);
    }
    std::string out;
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
