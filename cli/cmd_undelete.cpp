// brindle undelete: an erased file brought back, and the listing `ls --deleted` shows.
#include "cmd_undelete.h"

#include <cstdio>
#include <iostream>

#include "files.h"
#include "operations/image_check.h"
#include "operations/operations.h"

namespace brindle::cli {

namespace {

// No patterns at all lets every name through, so a listing without patterns is complete; otherwise
// one match is enough.
bool matchesAny(const std::string& name, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    for (const std::string& p : patterns)
        if (matchPattern(name, p)) return true;
    return false;
}

// A user number 0..31 in decimal; none for anything else.
std::optional<int> userNumber(const std::string& text) {
    // Two characters at most keep the sum below at 99 or less, so it can not overflow. A longer
    // form such as 007 is refused, while 07 gives 7.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int user = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        user = user * 10 + (ch - '0');
    }
    // 31 passes: 3, then 3 * 10 + 1. 32 is refused here, after its digits were accepted.
    if (user > 31) return std::nullopt;
    return user;
}

// The target user area comes from -u and then from a prefix on NAME, which is read later and so
// wins over -u. Argument mistakes end in the usage status; a failure of the restore itself goes
// through reportFor.
int runUndelete(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 2) return c.usageError("NAME is missing: which erased file to bring back");
    if (p.size() > 2) return c.usageError("undelete brings back one file: IMAGE NAME");
    UndeleteOptions options;
    options.partial = c.args.has("--partial");
    if (c.args.has("-u")) {
        auto user = userNumber(c.args.value("-u"));
        if (!user) return c.usageError("-u takes a user area 0-31, not '" + c.args.value("-u") + "'");
        options.user = *user;
    }
    // A user prefix says where the file goes back, as -u does: 5:hello.com.
    std::string name = p[1];
    // The colon's position is the number of characters before it: 5:hello.com has it at 1, which
    // leaves user 5 and hello.com. With no colon, or one elsewhere, the name is passed on whole.
    if (std::size_t colon = name.find(':'); colon == 1 || colon == 2) {
        auto user = userNumber(name.substr(0, colon));
        // A prefix that is no user area counts as an illegal name, so the result is kFailure with
        // the name in front, not a usage error as for -u.
        if (!user) return reportFor(c, name, Status::failure(ErrorKind::IllegalName, msg::kIllegalName));
        options.user = *user;
        name = name.substr(colon + 1);
    }
    auto restored = undeleteImageFile(c.ops, p[0], c.args.value("-f"), name, options);
    // p[1] rather than name, so that the message keeps the prefix the person typed.
    if (!restored) return reportFor(c, p[1], restored.status());
    // Room for two digits and the terminator, enough for areas 0 to 31: 5 is written as 05.
    char user[4];
    std::snprintf(user, sizeof user, "%02d", options.user);
    std::cout << printableName(user + restored->file.name) << " restored";
    if (restored->droppedBlocks > 0)
        std::cout << " without " << restored->droppedBlocks << " of its " << restored->file.blocks
                  << " blocks (other files hold them)";
    std::cout << "\n";
    return kSuccess;
}

// The option list has -u alone, without the --user and --all-users that touch takes, because a
// file goes back into a single area. Order 51 puts the usage line right after that of touch.
const RegisterCommand reg{
    Command{.name = "undelete",
            .options = {{{"-u"}, true}, {{"--partial"}, false}},
            .needsImage = true,
            .run = runUndelete,
            .usageLine = "brindle undelete [-d FILE] [-f FORMAT] IMAGE NAME [-u USER] [--partial]",
            .order = 51,
            .help = "Bring back an erased file, all its extents, into user area 0 or -u USER (CP/M keeps no\n"
                    "user number for it). `brindle ls --deleted` lists the erased files, each recoverable,\n"
                    "may be overwritten (its blocks were given to a later write) or damaged; one that is\n"
                    "not recoverable is refused unless --partial.\n"
                    "\n"
                    "  -u USER     the user area to restore into\n"
                    "  --partial   keep only the blocks no other file holds, and the extents before the\n"
                    "              first missing one\n"
                    "\n"
                    "Example: brindle undelete -f ibm-3740 disk.img hello.com\n"}};

}  // namespace

// Needs IMAGE in p[0]; what follows it is taken as patterns, and the range is empty when IMAGE
// stands alone.
int listDeleted(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    auto files = listDeletedFiles(c.ops, p[0], c.args.value("-f"));
    if (!files) return c.report(files.status());
    std::vector<std::string> patterns(p.begin() + 1, p.end());
    std::string out;
    for (const DeletedFile& f : *files) {
        if (!matchesAny(f.name, patterns)) continue;
        std::string name = printableName(f.name);
        // Twelve columns hold an 8.3 name with its dot, so the states line up: a.com gets seven
        // spaces. A longer name is left uncut, since resize would shorten it.
        if (name.size() < 12) name.resize(12, ' ');
        out += name + " " + f.state() + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kSuccess;
}

}  // namespace brindle::cli
