// brindle: the command-line tool over the image operations.
#include <malloc.h>

#include <csignal>

#include <iostream>
#include <optional>
#include <string>

#include "command.h"

namespace brindle::cli {

namespace {

// The last line must stay the same as the one in usageText, which counts back by its length to
// find where the registered commands' lines go.
constexpr const char* kUsageText =
    "usage: brindle formats [-d FILE] [-l]\n"
    "       brindle ls [-d FILE] [-f FORMAT] IMAGE [PATTERN ...]\n"
    "       brindle get [-d FILE] [-f FORMAT] IMAGE NAME HOSTPATH\n"
    "       brindle get [-d FILE] [-f FORMAT] IMAGE PATTERN... DEST|-\n"
    "       brindle put [-d FILE] [-f FORMAT] [--force] IMAGE HOSTPATH [NAME]\n"
    "       brindle put [-d FILE] [-f FORMAT] [--force] IMAGE FILE... [USER:]\n"
    "       brindle rm [-d FILE] [-f FORMAT] [--force] IMAGE NAME...\n"
    "       brindle mkfs [-d FILE] -f FORMAT [-b BOOTFILE]... [--dir-only] [--skew-boot] [--stamps] [--force] IMAGE\n"
    "       brindle --help | --version\n";

// Printed by --help after the usage text and a blank line. It is fixed text: a new command or
// option does not appear here until it is written in, while the usage lines of registered commands
// are added at run time.
constexpr const char* kHelp =
    "Brindle works with CP/M disk images.\n"
    "\n"
    "  formats   list the format names of the disk definitions (-l: with their comment\n"
    "            and geometry)\n"
    "  detect    rank the formats the image could be, best first (--all: every one,\n"
    "            --json: as JSON); exit status 1 when none is clearly ahead\n"
    "  ls        list the files of an image (default pattern *.*; a pattern may carry a\n"
    "            user prefix such as 3:*); -l long listing with a summary, -1 bare names,\n"
    "            --sort name|size|date, -u N|all user areas, --json\n"
    "  get       copy file NAME out of the image to HOSTPATH, or every file the patterns\n"
    "            match into a folder DEST (--user-dirs: one sub-folder per user area);\n"
    "            DEST - writes to standard output\n"
    "  put       copy HOSTPATH into the image as NAME (default: its last component), or\n"
    "            several files into the user area of a last argument such as 3:\n"
    "  rm        delete the files NAME stands for (several names: each its own step)\n"
    "  mkfs      make a new, empty image; up to four -b boot files fill the boot tracks\n"
    "  df        total, used and free space and directory entries of an image\n"
    "  cat       write files of an image to standard output\n"
    "  ren       rename a file, also into another user area (0:a.com 3:a.com)\n"
    "  attr      show or change attributes: [+-]ro [+-]sys [+-]arc [+-]f1..f4\n"
    "  touch     set the files' stamps to now, where the disk keeps stamps\n"
    "  check     list every problem of the directory; --repair mends what needs no guess\n"
    "  undelete  bring back an erased file (ls --deleted lists them)\n"
    "  help      brindle help COMMAND: a command's options and an example\n"
    "  containers  list the container types (LibDsk drivers) and which Brindle writes\n"
    "  convert   copy an image into a new container of type --to TYPE, checking its files\n"
    "  mount     make the image a folder through FUSE, for any program to read and write\n"
    "  umount    unmount a folder brindle mount serves\n"
    "\n"
    "Examples:\n"
    "  brindle formats\n"
    "  brindle detect disk.img\n"
    "  brindle ls -l -f ibm-3740 disk.img\n"
    "  brindle get -u all --user-dirs -f ibm-3740 disk.img '*' backup/\n"
    "  brindle put -f ibm-3740 disk.img *.asm 3:\n"
    "  brindle rm -f ibm-3740 disk.img 3:*.bak\n"
    "  brindle mkfs -f ibm-3740 -b cpm.sys new.img\n"
    "  brindle df -f ibm-3740 disk.img\n"
    "  brindle cat --text -f ibm-3740 disk.img readme.txt\n"
    "  brindle ren -f ibm-3740 disk.img 0:a.com 3:a.com\n"
    "  brindle attr -f ibm-3740 disk.img pip.com +ro +sys\n"
    "  brindle touch -f ibm-3740-cpm3 disk.img readme.txt\n"
    "  brindle check --repair -f ibm-3740 disk.img\n"
    "  brindle undelete -f ibm-3740 disk.img hello.com\n"
    "  brindle containers\n"
    "  brindle convert -f cpcdata game.dsk game.imd --to imd\n"
    "  brindle mount -f ibm-3740 disk.img ~/disk\n"
    "  brindle umount ~/disk\n"
    "  brindle help get\n"
    "\n"
    "  -f FORMAT     the disk definition to use; auto (or no -f): the one detect is sure of\n"
    "  -T TYPE       open the image with that container type (--container TYPE); mkfs: make one\n"
    "  -d FILE       read definitions from FILE first (else the diskdefs beside the image),\n"
    "                then ./diskdefs, then the diskdefs shipped with Brindle; a name not\n"
    "                in one file is looked up in the next\n"
    "  -u N          the user area of names without a prefix (default 0; ls: every area);\n"
    "                names take a prefix as ls patterns do: 3:pip.com\n"
    "  --text        get, cat: CR LF to LF, ending at the first ^Z; put: LF to CR LF, the\n"
    "                last record filled with ^Z\n"
    "  --exact       get, cat: cut a file at its byte count only where the format keeps one\n"
    "  -n, --no-clobber  get: refuse to replace an existing host file\n"
    "  --user-dirs   get into a folder: one sub-folder per user area, 00/, 03/\n"
    "  -p, --preserve    get, put: carry the modification time between host file and disk\n"
    "  --json        ls, df: one JSON document (fields in the README)\n"
    "  --dir-only    mkfs: write the boot tracks and the directory only\n"
    "  --skew-boot   mkfs: place boot files through the sector skew table\n"
    "  --wait        wait for another program that uses the image instead of failing\n"
    "  --force       write anyway: to an image that does not look like its format or is\n"
    "                shorter than it; mkfs: over an image that holds files\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed (its text on standard error),\n"
    "2 on a usage error.\n";

// Names must match exactly, case included. The match is moved out of its list rather than copied,
// and an unknown name gives nullopt, which dispatch turns into a usage error.
std::optional<Command> findCommand(const std::string& name) {
    for (Command& command : commands())
        if (name == command.name) return std::move(command);
    return std::nullopt;
}

// The options a command takes: the image options where it works on an image, then its own.
std::vector<KnownOption> optionsOf(const Command& command) {
    // A command without an image starts from an empty list, so it takes an image option only if it
    // lists that option itself.
    std::vector<KnownOption> accepted = command.needsImage ? imageOptions() : std::vector<KnownOption>{};
    accepted.insert(accepted.end(), command.options.begin(), command.options.end());
    return accepted;
}

// An unknown option that looks like a file name (-BIOS.ASM) is most likely one.
std::string nameHint(const std::string& option) {
    // A hint needs a dot in the word and a single dash: -BIOS.ASM gets one, while -x has no dot
    // and --sort.by starts with two dashes.
    if (option.find('.') == std::string::npos || option.rfind("--", 0) == 0) return std::string();
    return " (a name that starts with - goes after --: -- " + option + ")";
}

// What is wrong with an option that is not taken: unknown, or given without its value.
std::string optionReason(int argc, char** argv, const std::vector<KnownOption>& accepted) {
    // The scan starts after the program and the command name and stops at --, past which words are
    // names. Only an option that is the very last word is sure to lack its value: in `brindle ls
    // disk.img -f` it is found at i = 3 with argc 4.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") break;
        for (const KnownOption& option : accepted)
            for (const std::string& spelling : option.spellings)
                if (spelling == arg && option.takesValue && i + 1 >= argc) return "option " + arg + " needs a value";
    }
    // Reached when no option at the end of the line explains the failed parse, so none can be
    // named.
    return "an option is missing its value";
}

// Takes one command from its name to its exit status. The order matters: help is answered before
// the options are parsed, so it works even beside wrong arguments; the definitions are set before
// a format name is looked up or detected; and a command that detects its format runs only once -f
// holds a name.
int dispatch(int argc, char** argv) {
    if (argc < 2) return usage();
    std::optional<Command> command = findCommand(argv[1]);
    if (!command) {
        std::cerr << "brindle: unknown command '" << argv[1] << "'; `brindle --help` lists them\n";
        return usage();
    }
    // `brindle ls --help`, as `brindle help ls`; after -- it is a name.
    for (int i = 2; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h")
            return showCommandHelp(command->name);
    Arguments args;
    // A false result is reported as a missing value, with the option list built again to find
    // which one. An unknown option is told apart by args.unknownOption, tested next.
    if (!parseArguments(argc, argv, optionsOf(*command), args))
        return usageError(command->name, optionReason(argc, argv, optionsOf(*command)));
    if (!args.unknownOption.empty())
        return usageError(command->name, "unknown option " + args.unknownOption + nameHint(args.unknownOption));
    ImageOperations ops;
    useWorkingFolderDefinitions(ops);
    Context context{ops, args, command->detectsFormat};
    if (command->needsImage) {
        // This test comes first because the steps below take the first positional argument as the
        // image, and front() of an empty list is undefined.
        if (args.positional.empty()) return context.usageError("IMAGE is missing");
        // Without detection nothing further down could fill in -f, so the user has to give it.
        if (!command->detectsFormat && !args.has("-f"))
            return context.usageError(std::string(command->name) + " needs -f FORMAT: the format of the new image");
        // Must come before the steps below: formatMeant and detectedFormat work through ops, and
        // the definitions in use decide which format names there are.
        context.useDefinitionsFor(args.positional.front());
        // Names are lower case: IBM-3740 means ibm-3740 when no other name fits.
        if (const std::string f = args.value("-f"); f != lowerCase(f))
            if (std::optional<std::string> meant = formatMeant(ops, f)) args.options["-f"] = {*meant};
        // A missing -f and -f auto mean the same. Detection writes the name it found into -f, so
        // the later code need not know how the format was chosen; with -f ibm-3740 this block is
        // skipped.
        if (command->detectsFormat && (!args.has("-f") || args.value("-f") == "auto")) {
            auto format = detectedFormat(ops, args.positional.front());
            // No clear format ends the command before it runs, so nothing is done to the image on
            // a guess.
            if (!format) return context.report(format.status());
            args.options["-f"] = {*format};
        }
    }
    // The result is the exit status, which main hands to finishOutput.
    return command->run(context);
}

}  // namespace

// The fixed lines of the first commands, the registered commands' lines, then the last line.
std::string usageText() {
    // The last line is 34 characters with its line end, so the new lines go in 34 characters
    // before the end, right above it. Its text must equal the end of kUsageText: a longer copy
    // would split the line before.
    std::string text = kUsageText;
    std::string last = "       brindle --help | --version\n";
    text.insert(text.size() - last.size(), registeredUsage());
    return text;
}

// Writes to standard error, so that standard output stays free for a command's data, and returns
// the status for the caller to pass on.
int usage() {
    std::cerr << usageText();
    return kUsage;
}

}  // namespace brindle::cli

// Sets up the process, answers --help and --version itself and leaves the rest to dispatch. Each
// way out passes its status through finishOutput, so a new early return must do so as well.
int main(int argc, char** argv) {
    // A command lives a few milliseconds: buffers from the heap, reused once freed, cost
    // fewer fresh pages than a mapping of their own for every large one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // The heap may keep up to 128 MiB (128 << 20 is 134217728 bytes) free at its top before it
    // gives memory back to the system, so a later buffer can use the same pages.
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // A file size limit (ulimit -f) makes writes fail with EFBIG, reported like any other
    // write failure, instead of ending the program half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // Comes before dispatch, so that it is in force for whatever the command does.
    brindle::cli::showDiagnosticsOwnWay();
    // Only when it stands alone: with argc 3, as in `brindle --help ls`, the word goes to
    // dispatch, which looks it up as a command name.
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
