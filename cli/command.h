// What every command shares: the operations with their definition paths, the texts it
// writes, and the table of commands.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "operations.h"

namespace brindle::cli {

// Exit statuses: 0 success; 1 the operation failed, its text alone on the last line of
// standard error; 2 a usage error.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

struct Context {
    ImageOperations& ops;
    const Arguments& args;

    // Definitions are read from the -d file, else the diskdefs beside IMAGE, then the one
    // in the working folder, then the shipped one.
    void useDefinitionsFor(const std::string& image) const;
};

struct Command {
    const char* name;
    std::vector<std::string> options;  // the option names (first spellings) it takes
    bool needsImage;                   // -f FORMAT and an image come first; the definitions beside it are read
    int (*run)(const Context& context);
};

// The options any command may take, with whether a value follows.
const std::vector<OptionSpec>& optionSpecs();

// The definitions in the working folder come second, for every command.
void useWorkingFolderDefinitions(ImageOperations& ops);

// Every command, in the order the usage names them.
const std::vector<Command>& commands();

// The usage text on standard error; returns the usage status.
int usage();
// 0 for success; else the failure's text on standard error and 1.
int report(const Status& status);
// The names, one per line with control characters escaped, in one write.
int printNames(const std::vector<std::string>& names);

}  // namespace brindle::cli
