// help: a command's usage line and what it does.
#include <iostream>

#include "builtin.h"

namespace brindle::cli {

namespace {

// What every command on an image takes besides its own options.
constexpr const char* kImageOptionsHelp =
    "\n"
    "Options of every command on an image:\n"
    "  -d FILE           read definitions from FILE first\n"
    "  -f FORMAT         the disk definition; auto (or no -f): the one detect is sure of\n"
    "  -T TYPE           open the image as that container type (--container TYPE)\n"
    "  --wait            wait for another program that uses the image instead of failing\n"
    "  --force           write anyway: to an image unlike its format or shorter than it\n"
    "  --                the end of the options: a name after it may start with -\n"
    "                    (brindle get disk.img -- -bios.asm out/)\n";

int helpCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    // Exactly one name is needed, which also makes p[0] valid below.
    if (p.size() != 1) return c.usageError("help takes one COMMAND");
    return showCommandHelp(p[0]);
}

}  // namespace

// Looks the name up in the table of registered commands, comparing whole names, so an abbreviation
// is not found. The text is put together from the command's own registration, so a newly
// registered command gets its help without a change here.
int showCommandHelp(const std::string& name) {
    for (const Command& command : commands()) {
        if (name != command.name) continue;
        std::cout << usageOf(command.name) << "\n" << command.help;
        // The shared options follow only for commands that work on an image: help df shows them,
        // help help does not.
        if (command.needsImage) std::cout << kImageOptionsHelp;
        return kSuccess;
    }
    // Reached only when the loop found no match, since a match returns from inside it.
    return fail("no command is named '" + name + "'; brindle --help lists them");
}

namespace {

// Registered in the same table that showCommandHelp searches, so help can describe itself.
const RegisterCommand reg{Command{.name = "help",
                                  .options = {},
                                  .needsImage = false,
                                  .run = helpCommand,
                                  .usageLine = "brindle help COMMAND",
                                  .order = 90,
                                  .help = "Show a command's usage and options.\n"
                                          "\n"
                                          "Example: brindle help get\n"}};

}  // namespace

}  // namespace brindle::cli
