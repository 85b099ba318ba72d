// help: a command's usage line and what it does.
#include <iostream>

#include "builtin.h"

namespace brindle::cli {

namespace {

// The line of the usage text that shows the command, without its indent.
std::string usageLineOf(const std::string& name) {
    const std::string text = usageText();
    // The name ends the line or is followed by the command's arguments.
    const std::string wanted = "brindle " + name;
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        std::size_t at = line.find("brindle ");
        bool shows = at != std::string::npos && line.compare(at, wanted.size(), wanted) == 0 &&
                     (line.size() == at + wanted.size() || line[at + wanted.size()] == ' ');
        if (shows) lines += line.substr(at) + "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

int helpCommand(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 1) return usage();
    for (const Command& command : commands()) {
        if (p[0] != command.name) continue;
        std::cout << "usage: " << usageLineOf(command.name) << "\n" << command.help;
        return kSuccess;
    }
    return fail("no command is named '" + p[0] + "'; brindle --help lists them");
}

const RegisterCommand reg{Command{"help",
                                  {},
                                  false,
                                  helpCommand,
                                  "brindle help COMMAND",
                                  90,
                                  "Show a command's usage and options.\n"
                                  "\n"
                                  "Example: brindle help get\n"}};

}  // namespace

}  // namespace brindle::cli
