// ren: a new name for a file, also in another user area.
#include "files.h"

namespace brindle::cli {

namespace {

int renameCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 3) return usage();
    std::optional<int> user = defaultUser(c.args);
    if (!user) return usage();
    auto from = parseCpmName(p[1], *user);
    if (!from) return report(from.status());
    // A new name without a prefix stays in the file's own user area.
    auto to = parseCpmName(p[2], from->user);
    if (!to) return report(to.status());
    Status renamed = renameFileNamed(c.ops, p[0], c.args.value("-f"), from->qualified(), to->qualified());
    if (renamed) sayStoredName(p[2]);
    return c.report(renamed);
}

const RegisterCommand reg{Command{"ren",
                                  {kUserOption},
                                  true,
                                  renameCommand,
                                  "brindle ren [-d FILE] [-f FORMAT] [-u N] IMAGE OLD NEW",
                                  30,
                                  "Rename a file, also into another user area (ren disk.img 0:a.com 3:a.com). NEW\n"
                                  "without a prefix stays in OLD's user area. A file whose stored name the name rules\n"
                                  "refuse is found by the name ls shows and can be given a legal one.\n"
                                  "\n"
                                  "  -u N              user area N for OLD without a prefix (default 0)\n"
                                  "\n"
                                  "Example: brindle ren -f ibm-3740 disk.img 0:a.com 3:a.com\n"}};

}  // namespace

}  // namespace brindle::cli
