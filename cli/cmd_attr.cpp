// attr: show or change the attributes of files (read-only, system, archive, F1-F4) and,
// on a CP/M 3 disk, their password mode.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "files.h"

namespace brindle::cli {

namespace {

struct AttributeWord {
    const char* word;
    unsigned bit;
};

// This table drives the parsing of words, the clearing options and the printed list, which follows
// its order. A new row reaches all three, but the usage line, the help and the error text in
// attributeCommand name the words by hand.
constexpr AttributeWord kWords[] = {{"ro", AttrReadOnly}, {"sys", AttrSystem}, {"arc", AttrArchive}, {"f1", AttrF1},
                                    {"f2", AttrF2},       {"f3", AttrF3},      {"f4", AttrF4}};

// The bit a word names ("ro", "F2"), 0 for none.
unsigned bitOf(std::string word) {
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
    for (char& ch : word) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const AttributeWord& w : kWords)
        if (word == w.word) return w.bit;
    return 0;
}

struct ModeWord {
    const char* word;
    unsigned mode;
};

constexpr ModeWord kModes[] = {{"read", AttrPasswordRead},
                               {"write", AttrPasswordWrite},
                               {"delete", AttrPasswordDelete},
                               {"none", 0}};

// Unlike bitOf, this needs an optional: "none" is a valid word whose mode is 0, so 0 cannot also
// mean unknown.
std::optional<unsigned> modeOf(std::string word) {
    for (char& ch : word) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (const ModeWord& m : kModes)
        if (word == m.word) return m.mode;
    return {};
}

// The password, one line of standard input: never an argument, which other users see in
// the process list and the shell keeps in its history. From a terminal it is asked for,
// without echo.
std::optional<std::string> readPassword() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        // The prompt goes to standard error, which keeps it out of redirected output.
        std::cerr << "Password: " << std::flush;
        termios quiet = saved;
        // Only echo is turned off; line editing still works. TCSAFLUSH also drops input typed
        // before the prompt, so it is not taken for the password.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (terminal) {
        (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the cursor is still on the prompt's line.
        std::cerr << "\n";
    }
    // Only end of input without any character counts as no password; an empty line is returned as
    // an empty string.
    if (!got) return {};
    // Input with CRLF line ends leaves the carriage return behind after getline, and it would
    // become part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Each word brings its own leading space, so the result is appended directly to a file name:
// read-only and system give " R/O SYS", no attribute and no password mode give " -".
std::string attributeWords(unsigned attributes) {
    std::string text;
    for (const AttributeWord& w : kWords) {
        if (!(attributes & w.bit)) continue;
        std::string upper = w.word;
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        text += " " + (upper == "RO" ? std::string("R/O") : upper);
    }
    if (std::string mode = passwordModeText(attributes); !mode.empty()) text += " Prot=" + mode;
    return text.empty() ? " -" : text;
}

// The clearing words come as options (-ro), the setting ones as arguments (+ro, ro). The
// word that is none, or empty when every one is known.
std::string readChanges(const Context& c, unsigned& set, unsigned& clear) {
    const std::vector<std::string>& p = c.args.positional;
    // Words 0 and 1 are the image and the name, so changes start at 2.
    for (std::size_t i = 2; i < p.size(); ++i) {
        std::string word = p[i][0] == '+' ? p[i].substr(1) : p[i];
        unsigned bit = bitOf(word);
        if (!bit) return p[i];
        set |= bit;
    }
    // These are looked up by their exact option names, so "-RO" is an unknown option although
    // "+RO" is accepted: only bitOf ignores case.
    for (const AttributeWord& w : kWords)
        if (c.args.has(std::string("-") + w.word)) clear |= w.bit;
    return std::string();
}

// Checks the whole command line first, then reads the password, then calls changeAttributes once,
// for showing as well as for changing. With no word and no --protect both masks are 0, and the
// files it returns are printed.
int attributeCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 2) return c.usageError("NAME is missing: whose attributes to show or change");
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    unsigned set = 0, clear = 0;
    if (std::string unknown = readChanges(c, set, clear); !unknown.empty())
        return c.usageError("'" + unknown + "' is not an attribute: the words are ro, sys, arc and f1 to f4");
    const bool protect = c.args.has("--protect");
    std::optional<unsigned> mode = modeOf(c.args.value("--protect"));
    // Without --protect the mode is empty too, since its value reads as an empty string; hence the
    // test of protect first.
    if (protect && !mode)
        return c.usageError("--protect takes read, write, delete or none, not '" + c.args.value("--protect") + "'");
    // This holds for "none" as well: removing a password also takes the password.
    if (protect && !c.args.has("--password"))
        return c.usageError("--protect needs --password: the file's password, read from standard input");
    if (!protect && c.args.has("--password")) return c.usageError("--password goes with --protect");
    auto name = parseCpmName(p[1], *user);
    if (!name) return reportFor(c, p[1], name.status());
    ProtectionChange protection;
    if (protect) {
        // Asked for only after every check above has passed, so a mistyped option or name never
        // costs the user a typed password.
        std::optional<std::string> password = readPassword();
        if (!password) return fail("--password: no password on standard input");
        protection = {*mode, std::move(*password)};
    }
    auto changed = protect ? changeAttributes(c.ops, p[0], c.args.value("-f"), *name, set, clear, protection)
                           : changeAttributes(c.ops, p[0], c.args.value("-f"), *name, set, clear);
    std::fill(protection.password.begin(), protection.password.end(), '\0');
    if (!changed) return reportFor(c, name->shown(), changed.status());
    // Groups as (set | clear) || protect: a change that succeeds prints nothing, and only a plain
    // query goes on to the listing.
    if (set | clear || protect) return kSuccess;
    std::string out;
    for (const FileAttributes& f : *changed)
        out += std::to_string(userOf(f.listed)) + ":" + shownName(f.listed) + attributeWords(f.attributes) + "\n";
    std::cout << out << std::flush;
    return kSuccess;
}

// The parser has to know each clearing word as an option, or "-ro" would end up as the unknown
// option. The spelling built here must match the one readChanges looks up.
std::vector<KnownOption> attributeOptions() {
    std::vector<KnownOption> accepted = {kUserOption, kAllUsersOption, {{"--protect"}, true}, {{"--password"}, false}};
    for (const AttributeWord& w : kWords) accepted.push_back({{std::string("-") + w.word}, false});
    return accepted;
}

// Constructed during static initialisation, before main, which is when attributeOptions() runs;
// kWords is constexpr and therefore already filled by then.
const RegisterCommand reg{
    Command{.name = "attr",
            .options = attributeOptions(),
            .needsImage = true,
            .run = attributeCommand,
            .usageLine =
                "brindle attr [-d FILE] [-f FORMAT] [-u N] IMAGE NAME [[+|-]ro] [[+|-]sys] [[+|-]arc] [[+|-]f1..f4] "
                "[--protect MODE --password]",
            .order = 40,
            .help = "Show the attributes of the files NAME (a name or a pattern) stands for, one line each\n"
                    "(3:pip.com R/O SYS), or change them: +WORD (or WORD) sets, -WORD clears. The words:\n"
                    "ro (read-only), sys (system), arc (archive), f1 to f4 (the user attributes).\n"
                    "On a CP/M 3 disk with time stamps, a file's password mode shows as Prot=Read,\n"
                    "Prot=Write or Prot=Delete.\n"
                    "\n"
                    "  -u N              user area N for NAME without a prefix (default 0)\n"
                    "  --protect MODE    password mode read, write or delete (none: no password,\n"
                    "                    the password entry goes); needs --password\n"
                    "  --password        the file's password (1-8 characters), read from standard\n"
                    "                    input, asked for without echo on a terminal: the one the\n"
                    "                    file has, or for a file without one the one it gets\n"
                    "\n"
                    "Example: brindle attr -f ibm-3740 disk.img pip.com +ro +sys\n"}};

}  // namespace

}  // namespace brindle::cli
