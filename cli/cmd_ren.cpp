// ren: a new name for a file, also in another user area.
#include "files.h"

namespace brindle::cli {

namespace {

int renameCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 3) return c.usageError(p.size() < 2 ? "OLD and NEW are missing" : "NEW is missing: the new name");
    if (p.size() > 3) return c.usageError("ren renames one file: IMAGE OLD NEW");
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    if (*user == kAnyUser) return c.usageError("ren renames one file: name its user area (3:a.com)");
    auto from = parseCpmName(p[1], *user);
    if (!from || from->anyUser()) return reportFor(c, p[1], Status::failure(ErrorKind::IllegalName, msg::kIllegalName));
    // A new name without a prefix stays in the file's own user area.
    auto to = parseCpmName(p[2], from->user);
    if (!to || to->anyUser()) return reportFor(c, p[2], Status::failure(ErrorKind::IllegalName, msg::kIllegalName));
    Status renamed = renameFileNamed(c.ops, p[0], c.args.value("-f"), from->qualified(), to->qualified());
    if (renamed) sayStoredName(p[2]);
    // The name that is in the way is the new one; any other failure is the old file's.
    if (!renamed && (renamed.kind() == ErrorKind::Exists || renamed.kind() == ErrorKind::IllegalName))
        return reportFor(c, to->shown(), renamed);
    return reportFor(c, from->shown(), renamed);
}

const RegisterCommand reg{
    Command{.name = "ren",
            .options = {kUserOption},
            .needsImage = true,
            .run = renameCommand,
            .usageLine = "brindle ren [-d FILE] [-f FORMAT] [-u N] IMAGE OLD NEW",
            .order = 30,
            .help = "Rename a file, also into another user area (ren disk.img 0:a.com 3:a.com). NEW\n"
                    "without a prefix stays in OLD's user area. A file whose stored name the name rules\n"
                    "refuse is found by the name ls shows and can be given a legal one.\n"
                    "\n"
                    "  -u N              user area N for OLD without a prefix (default 0)\n"
                    "\n"
                    "Example: brindle ren -f ibm-3740 disk.img 0:a.com 3:a.com\n"}};

}  // namespace

}  // namespace brindle::cli
