/*
 * Splits the command line in one pass into command, options and positional words. An option is
 * stored under its first spelling, whichever was typed, so lookups must use that one.
 */
#include "arguments.h"

namespace brindle::cli {

namespace {

const KnownOption* findOption(const std::vector<KnownOption>& accepted, const std::string& arg) {
    for (const KnownOption& option : accepted)
        for (const std::string& spelling : option.spellings)
            if (spelling == arg) return &option;
    return nullptr;
}

}  // namespace

std::string Arguments::value(const std::string& option) const {
    auto it = options.find(option);
    return it == options.end() || it->second.empty() ? std::string() : it->second.back();
}

const std::vector<std::string>& Arguments::values(const std::string& option) const {
    // Static, so that the reference returned for an absent option stays valid.
    static const std::vector<std::string> none;
    auto it = options.find(option);
    return it == options.end() ? none : it->second;
}

bool parseArguments(int argc, char** argv, const std::vector<KnownOption>& accepted, Arguments& out) {
    if (argc < 2) return false;
    out.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) out.positional.push_back(argv[i]);
            break;
        }
        // A lone "-" counts as a positional word.
        if (arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        const KnownOption* option = findOption(accepted, arg);
        if (!option) {
            // Parsing goes on, leaving the report to the caller.
            if (out.unknownOption.empty()) out.unknownOption = arg;
            continue;
        }
        // Indexing creates the entry even for a flag, whose empty list is what has() finds.
        std::vector<std::string>& values = out.options[option->spellings.front()];
        if (!option->takesValue) continue;
        if (i + 1 >= argc) return false;
        // Taken as it stands, even when it begins with a dash.
        values.push_back(argv[++i]);
    }
    return true;
}

}  // namespace brindle::cli
