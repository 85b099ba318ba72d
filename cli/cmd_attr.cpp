// attr: show or change the attributes of files (read-only, system, archive, F1-F4).
#include <iostream>

#include "files.h"

namespace brindle::cli {

namespace {

struct AttributeWord {
    const char* word;
    unsigned bit;
};

constexpr AttributeWord kWords[] = {{"ro", AttrReadOnly}, {"sys", AttrSystem}, {"arc", AttrArchive}, {"f1", AttrF1},
                                    {"f2", AttrF2},       {"f3", AttrF3},      {"f4", AttrF4}};

// The bit a word names ("ro", "F2"), 0 for none.
unsigned bitOf(std::string word) {
    for (char& ch : word) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const AttributeWord& w : kWords)
        if (word == w.word) return w.bit;
    return 0;
}

std::string attributeWords(unsigned attributes) {
    std::string text;
    for (const AttributeWord& w : kWords) {
        if (!(attributes & w.bit)) continue;
        std::string upper = w.word;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        text += " " + (upper == "RO" ? std::string("R/O") : upper);
    }
    return text.empty() ? " -" : text;
}

// The clearing words come as options (-ro), the setting ones as arguments (+ro, ro). The
// word that is none, or empty when every one is known.
std::string readChanges(const Context& c, unsigned& set, unsigned& clear) {
    const std::vector<std::string>& p = c.args.positional;
    for (std::size_t i = 2; i < p.size(); ++i) {
        std::string word = p[i][0] == '+' ? p[i].substr(1) : p[i];
        unsigned bit = bitOf(word);
        if (!bit) return p[i];
        set |= bit;
    }
    for (const AttributeWord& w : kWords)
        if (c.args.has(std::string("-") + w.word)) clear |= w.bit;
    return std::string();
}

int attributeCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 2) return c.usageError("NAME is missing: whose attributes to show or change");
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    unsigned set = 0, clear = 0;
    if (std::string unknown = readChanges(c, set, clear); !unknown.empty())
        return c.usageError("'" + unknown + "' is not an attribute: the words are ro, sys, arc and f1 to f4");
    auto name = parseCpmName(p[1], *user);
    if (!name) return reportFor(c, p[1], name.status());
    auto changed = changeAttributes(c.ops, p[0], c.args.value("-f"), *name, set, clear);
    if (!changed) return reportFor(c, name->shown(), changed.status());
    if (set | clear) return kSuccess;
    std::string out;
    for (const FileAttributes& f : *changed)
        out += std::to_string(userOf(f.listed)) + ":" + shownName(f.listed) + attributeWords(f.attributes) + "\n";
    std::cout << out << std::flush;
    return kSuccess;
}

std::vector<KnownOption> attributeOptions() {
    std::vector<KnownOption> accepted = {kUserOption, kAllUsersOption};
    for (const AttributeWord& w : kWords) accepted.push_back({{std::string("-") + w.word}, false});
    return accepted;
}

const RegisterCommand reg{
    Command{.name = "attr",
            .options = attributeOptions(),
            .needsImage = true,
            .run = attributeCommand,
            .usageLine =
                "brindle attr [-d FILE] [-f FORMAT] [-u N] IMAGE NAME [[+|-]ro] [[+|-]sys] [[+|-]arc] [[+|-]f1..f4]",
            .order = 40,
            .help = "Show the attributes of the files NAME (a name or a pattern) stands for, one line each\n"
                    "(3:pip.com R/O SYS), or change them: +WORD (or WORD) sets, -WORD clears. The words:\n"
                    "ro (read-only), sys (system), arc (archive), f1 to f4 (the user attributes).\n"
                    "\n"
                    "  -u N              user area N for NAME without a prefix (default 0)\n"
                    "\n"
                    "Example: brindle attr -f ibm-3740 disk.img pip.com +ro +sys\n"}};

}  // namespace

}  // namespace brindle::cli
