// touch: the files' access and modification stamps set to now, where the disk keeps stamps.
#include <ctime>

#include "files.h"

namespace brindle::cli {

namespace {

// The user area and the names are settled before touchFiles runs, so a bad -u or an illegal name
// ends the command first. parseNames has written its own text by then, hence the bare kFailure.
int touchCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() < 2) return c.usageError("PATTERN is missing: which files to touch");
    std::optional<int> user = defaultUser(c.args);
    if (!user) return c.usageError(userReason(c.args));
    auto names = parseNames({p.begin() + 1, p.end()}, *user);
    if (!names) return kFailure;
    // Read once, so that files of different patterns get the same moment.
    const HostTime now = c.ops.clock().now();
    if (names->size() == 1)
        return reportFor(c, names->front().shown(), touchFiles(c.ops, p[0], c.args.value("-f"), names->front(), now));
    std::vector<FileProblem> problems;
    for (std::size_t i = 0; i < names->size(); ++i) {
        Status touched = touchFiles(c.ops, p[0], c.args.value("-f"), (*names)[i], now);
        // An unknown format does not depend on the name: one report ends the loop instead of a
        // line per pattern.
        if (!touched && touched.kind() == ErrorKind::UnknownFormat) return c.report(touched);
        // names[i] was parsed from p[i + 1], as p[0] is IMAGE: a failure of names[1] is shown as
        // p[2], the text typed. The loop goes on to the remaining names.
        if (!touched) problems.push_back({p[i + 1], touched});
    }
    return reportProblems(problems);
}

const RegisterCommand reg{
    Command{.name = "touch",
            .options = {kUserOption, kAllUsersOption},
            .needsImage = true,
            .run = touchCommand,
            .usageLine = "brindle touch [-d FILE] [-f FORMAT] [-u N] IMAGE PATTERN...",
            .order = 50,
            .help = "Set the access and modification stamps of files to now, where the disk keeps stamps\n"
                    "(CP/M 3 stamp entries, a DateStamper file); elsewhere nothing changes.\n"
                    "\n"
                    "  -u N              user area N for names without a prefix (default 0)\n"
                    "\n"
                    "Example: brindle touch -f ibm-3740-cpm3 disk.img readme.txt\n"}};

}  // namespace

}  // namespace brindle::cli
