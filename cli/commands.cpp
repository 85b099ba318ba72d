// The commands whose usage lines are fixed: formats here; ls, get, put, rm and mkfs in files
// of their own (cmd_ls.cpp, cmd_files.cpp, cmd_mkfs.cpp).
#include "builtin.h"

namespace brindle::cli {

namespace {

int listFormats(const Context& c) {
    if (!c.args.positional.empty()) return c.usageError("formats takes no arguments");
    c.ops.paths.imageDiskdefsPath = c.args.value("-d");
    c.ops.paths.imageDiskdefsRequired = c.args.has("-d");
    return printDefinitions(c.ops, c.args.has("-l"));
}

}  // namespace

const char* const kFormatsHelp =
    "List the format names of the disk definitions, one per line, in file order.\n"
    "\n"
    "Example: brindle formats\n";

std::vector<Command> commands() {
    std::vector<Command> all = {
        {"formats", {{{"-d"}, true}, {{"-l"}, false}}, false, listFormats, {}, 0, kFormatsHelp},
        {"ls", listOptions(), true, listFiles, {}, 0, kListHelp},
        {"get", getOptions(), true, getFiles, {}, 0, kGetHelp},
        {"put", putOptions(), true, putFiles, {}, 0, kPutHelp},
        {"rm", removeOptions(), true, removeFiles, {}, 0, kRemoveHelp},
        {"mkfs", mkfsOptions(), true, makeFileSystem, {}, 0, kMkfsHelp, false},
    };
    for (Command& command : registeredCommands()) all.push_back(std::move(command));
    return all;
}

}  // namespace brindle::cli
