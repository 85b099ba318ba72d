// brindle: the command-line tool over the image operations.
#include <malloc.h>

#include <algorithm>
#include <iostream>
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
    "\n"
    "Exit status: 0 on success, 1 when the operation failed (its text on standard error),\n"
    "2 on a usage error.\n";

const Command* findCommand(const std::string& name) {
    for (const Command& command : commands())
        if (name == command.name) return &command;
    return nullptr;
}

bool takesEveryOptionGiven(const Command& command, const Arguments& args) {
    for (const auto& [option, values] : args.options)
        if (std::find(command.options.begin(), command.options.end(), option) == command.options.end()) return false;
    return true;
}

int dispatch(int argc, char** argv) {
    Arguments args;
    if (!parseArguments(argc, argv, optionSpecs(), args) || !args.unknownOption.empty()) return usage();
    const Command* command = findCommand(args.command);
    if (!command || !takesEveryOptionGiven(*command, args)) return usage();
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

int usage() {
    std::cerr << kUsageText;
    return kUsage;
}

}  // namespace brindle::cli

int main(int argc, char** argv) {
    // A command lives a few milliseconds: buffers from the heap, reused once freed, cost
    // fewer fresh pages than a mapping of their own for every large one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << brindle::cli::kUsageText << "\n" << brindle::cli::kHelp;
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "brindle " << BRINDLE_VERSION << "\n";
        return 0;
    }
    return brindle::cli::dispatch(argc, argv);
}
