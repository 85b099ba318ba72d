// The command line taken apart: the command, its options and the rest. Options are looked
// up in one table; a command says which of them it takes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brindle::cli {

struct Arguments {
    std::string command;
    std::map<std::string, std::vector<std::string>> options;  // option -> its values, in order
    std::vector<std::string> positional;
    std::string unknownOption;  // the first option no command knows; empty: none

    bool has(const std::string& option) const { return options.count(option) != 0; }
    // The last value given for an option, or empty.
    std::string value(const std::string& option) const;
    const std::vector<std::string>& values(const std::string& option) const;
};

// One option every command line may carry: its spellings and whether a value follows it.
struct KnownOption {
    std::vector<std::string> spellings;  // the first one is its name in Arguments
    bool takesValue = false;
};

// False when the line cannot be taken apart (an option without its value).
bool parseArguments(int argc, char** argv, const std::vector<KnownOption>& accepted, Arguments& out);

}  // namespace brindle::cli
