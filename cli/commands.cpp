// The commands whose usage lines are fixed, registered as every command is: formats here;
// ls, get, put, rm and mkfs run from files of their own (cmd_ls.cpp, cmd_files.cpp,
// cmd_mkfs.cpp).
#include "builtin.h"
// Before the registrars: the options they read (kUserOption ...) are made before them.
#include "files.h"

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

namespace {

// The first six come before every other command, in the order of their fixed usage lines,
// and have no usage line of their own.
const RegisterCommand formatsReg{Command{.name = "formats",
                                         .options = {{{"-d"}, true}, {{"-l"}, false}},
                                         .needsImage = false,
                                         .run = listFormats,
                                         .order = -60,
                                         .help = kFormatsHelp}};
const RegisterCommand lsReg{Command{
    .name = "ls", .options = listOptions(), .needsImage = true, .run = listFiles, .order = -50, .help = kListHelp}};
const RegisterCommand getReg{Command{
    .name = "get", .options = getOptions(), .needsImage = true, .run = getFiles, .order = -40, .help = kGetHelp}};
const RegisterCommand putReg{Command{
    .name = "put", .options = putOptions(), .needsImage = true, .run = putFiles, .order = -30, .help = kPutHelp}};
const RegisterCommand rmReg{Command{.name = "rm",
                                    .options = removeOptions(),
                                    .needsImage = true,
                                    .run = removeFiles,
                                    .order = -20,
                                    .help = kRemoveHelp}};
const RegisterCommand mkfsReg{Command{.name = "mkfs",
                                      .options = mkfsOptions(),
                                      .needsImage = true,
                                      .run = makeFileSystem,
                                      .order = -10,
                                      .help = kMkfsHelp,
                                      .detectsFormat = false}};

}  // namespace

std::vector<Command> commands() { return registeredCommands(); }

}  // namespace brindle::cli
