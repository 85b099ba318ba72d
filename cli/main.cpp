// brindle: the command-line tool over the image operations.
#include <malloc.h>

#include <csignal>

#include <iostream>
#include <optional>
#include <string>

#include "command.h"

namespace brindle::cli {

namespace {

constexpr const char* kUsageText =
    "usage: brindle formats [-d FILE]\n"
    "       brindle ls [-d FILE] -f FORMAT IMAGE [PATTERN ...]\n"
    "       brindle get [-d FILE] -f FORMAT IMAGE NAME HOSTPATH\n"
    "       brindle put [-d FILE] -f FORMAT IMAGE HOSTPATH [NAME]\n"
    "       brindle rm [-d FILE] -f FORMAT IMAGE NAME\n"
    "       brindle mkfs [-d FILE] -f FORMAT [-b BOOTFILE]... [--dir-only] [--skew-boot] IMAGE\n"
    "       brindle --help | --version\n";

constexpr const char* kHelp =
    "Brindle works with CP/M disk images.\n"
    "\n"
    "  formats   list the format names of the disk definitions\n"
    "  ls        list the files of an image (default pattern *.*; a pattern may carry a\n"
    "            user prefix such as 3:*)\n"
    "  get       copy file NAME of user area 0 out of the image to HOSTPATH\n"
    "  put       copy HOSTPATH into the image as NAME (default: its last component)\n"
    "  rm        delete file NAME of user area 0 from the image\n"
    "  mkfs      make a new, empty image; up to four -b boot files fill the boot tracks\n"
    "\n"
    "  -f FORMAT     the disk definition to use\n"
    "  -d FILE       read definitions from FILE first (else the diskdefs beside the image),\n"
    "                then ./diskdefs, then the diskdefs shipped with Brindle\n"
    "  --dir-only    mkfs: write the boot tracks and the directory only\n"
    "  --skew-boot   mkfs: place boot files through the sector skew table\n"
    "  --wait        wait for another program that uses the image instead of failing\n"
    "  --force       write to an image file shorter than its format\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed (its text on standard error),\n"
    "2 on a usage error.\n";

std::optional<Command> findCommand(const std::string& name) {
    for (Command& command : commands())
        if (name == command.name) return std::move(command);
    return std::nullopt;
}

// The options a command takes: the image options where it works on an image, then its own.
std::vector<OptionSpec> optionsOf(const Command& command) {
    std::vector<OptionSpec> specs = command.needsImage ? imageOptions() : std::vector<OptionSpec>{};
    specs.insert(specs.end(), command.options.begin(), command.options.end());
    return specs;
}

int dispatch(int argc, char** argv) {
    if (argc < 2) return usage();
    std::optional<Command> command = findCommand(argv[1]);
    if (!command) return usage();
    Arguments args;
    if (!parseArguments(argc, argv, optionsOf(*command), args) || !args.unknownOption.empty()) return usage();
    ImageOperations ops;
    useWorkingFolderDefinitions(ops);
    Context context{ops, args};
    if (command->needsImage) {
        if (!args.has("-f") || args.positional.empty()) return usage();
        context.useDefinitionsFor(args.positional.front());
    }
    return command->run(context);
}

}  // namespace

// The fixed lines of the first commands, the registered commands' lines, then the last line.
std::string usageText() {
    std::string text = kUsageText;
    std::string last = "       brindle --help | --version\n";
    text.insert(text.size() - last.size(), registeredUsage());
    return text;
}

int usage() {
    std::cerr << usageText();
    return kUsage;
}

}  // namespace brindle::cli

int main(int argc, char** argv) {
    // A command lives a few milliseconds: buffers from the heap, reused once freed, cost
    // fewer fresh pages than a mapping of their own for every large one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // A file size limit (ulimit -f) makes writes fail with EFBIG, reported like any other
    // write failure, instead of ending the program half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << brindle::cli::usageText() << "\n" << brindle::cli::kHelp;
        return brindle::cli::finishOutput(0);
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "brindle " << BRINDLE_VERSION << "\n";
        return brindle::cli::finishOutput(0);
    }
    return brindle::cli::finishOutput(brindle::cli::dispatch(argc, argv));
}
