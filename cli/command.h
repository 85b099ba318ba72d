// What every command shares: the operations with their definition paths, the texts it
// writes, and the table of commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "operations/operations.h"

namespace brindle::cli {

// Exit statuses: 0 success; 1 the operation failed, its text alone on the last line of
// standard error; 2 a usage error.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

struct Context {
    ImageOperations& ops;
    const Arguments& args;
    // The command reads an existing image (all but mkfs): a failure names a missing one.
    bool readsImage = true;

    // Definitions are read from the -d file, else the diskdefs beside IMAGE, then the one
    // in the working folder, then the shipped one; --force lets writes past the guard.
    void useDefinitionsFor(const std::string& image) const;
    // As report(), and after "unknown format" a line naming the format given with -f.
    int report(const Status& status) const;
    // A usage error of this command: what is wrong, then the command's usage alone.
    int usageError(const std::string& reason) const;
};

struct Command {
    const char* name;
    // Its options besides the image options (when it needs an image) or -d (when not).
    std::vector<KnownOption> options;
    bool needsImage;  // -f FORMAT and an image come first; the definitions beside it are read
    int (*run)(const Context& context);
    // Its line in the usage text, after the commands above; empty for those, whose lines
    // are fixed. Lines are shown in the order of `order`.
    std::string usageLine = {};
    int order = 0;
    // What `brindle help NAME` prints after the usage line: what it does, its options.
    std::string help = {};
    // Without -f, or with -f auto, the format is the one detection is sure of; a command
    // that makes a new image has nothing to detect and needs -f.
    bool detectsFormat = true;
};

// The format detection is sure of, or the failure that names the closest ones.
Result<std::string> detectedFormat(const ImageOperations& ops, const std::string& image);

std::string lowerCase(std::string text);
// The definition a format name given in other letter case stands for, when only one fits.
std::optional<std::string> formatMeant(const ImageOperations& ops, const std::string& given);

// The options every command that works on an image takes.
const std::vector<KnownOption>& imageOptions();

// Registers a command; the one way every command is made known, each field named:
// `const RegisterCommand r{Command{.name = "df", .options = {}, .needsImage = true, ...}};`.
struct RegisterCommand {
    explicit RegisterCommand(Command command);
};

// The definitions in the working folder come second, for every command.
void useWorkingFolderDefinitions(ImageOperations& ops);

// Every command, by order: the six of the fixed usage lines first.
std::vector<Command> commands();
// The registered commands, by order.
std::vector<Command> registeredCommands();
// The usage lines of the registered commands that have one, in order, each ending in a
// line feed.
std::string registeredUsage();

// The usage text on standard error; returns the usage status.
int usage();
// One line saying what is wrong ("brindle ls: REASON"), then the usage lines of that
// command alone; returns the usage status.
int usageError(const std::string& command, const std::string& reason);
// `brindle help COMMAND`: the command's usage lines, what it does and its options, on
// standard output; 1 when no command has the name.
int showCommandHelp(const std::string& command);
// The lines of the usage text that show `command`, each ending in a line feed, the first
// one starting "usage: ".
std::string usageOf(const std::string& command);
// A failure as this program says it: the text, then what caused it where that is known
// ("can not make new file system: No such file or directory"); host files are host files.
std::string failureText(const Status& status);
// The engine's diagnostic lines as this program shows them: a line that only repeats a
// failure the command reports itself is left out, and the rest keep their own words.
void showDiagnosticsOwnWay();
// The whole usage text: the fixed lines, the registered commands' lines, the last line.
std::string usageText();
// The text alone on standard error; returns the failure status.
int fail(const std::string& text);
// 0 for success; else the failure's text on standard error and 1.
int report(const Status& status);
// The definitions of every file, the person's first: names, or with `long_` each one's
// geometry, file and comment.
int printDefinitions(const ImageOperations& ops, bool long_);
// The failure of a write to standard output, with the system's text.
Status outputFailure(int error);
// Flushes and closes standard output; a failure turns a successful status into 1, its
// text on standard error.
int finishOutput(int status);
// The names, one per line with control characters escaped, in one write.
int printNames(const std::vector<std::string>& names);

}  // namespace brindle::cli
