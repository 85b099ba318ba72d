// The commands that work on one image file at a time: formats, ls, get, put, rm, mkfs.
#include "cmd_undelete.h"
#include "command.h"

namespace brindle::cli {

namespace {

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int listFormats(const Context& c) {
    if (!c.args.positional.empty()) return usage();
    c.ops.paths.imageDiskdefsPath = c.args.value("-d");
    auto names = c.ops.listFormats();
    if (!names) return report(names.status());
    return printNames(*names);
}

int listFiles(const Context& c) {
    if (c.args.has("--deleted")) return listDeleted(c);
    const std::vector<std::string>& p = c.args.positional;
    const std::string& image = p[0];
    std::vector<std::string> patterns(p.begin() + 1, p.end());
    if (patterns.empty()) patterns.push_back("*.*");
    std::vector<std::string> all;
    for (const std::string& pattern : patterns) {
        auto names = c.ops.listImageFiles(image, c.args.value("-f"), pattern);
        if (!names) return report(names.status());
        all.insert(all.end(), names->begin(), names->end());
    }
    return printNames(all);
}

int getFile(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 3) return usage();
    return report(c.ops.getFile(p[0], c.args.value("-f"), p[1], p[2]));
}

int putFile(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 2 && p.size() != 3) return usage();
    return report(c.ops.putFile(p[0], c.args.value("-f"), p[1], p.size() == 3 ? p[2] : lastComponent(p[1])));
}

int removeFile(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 2) return usage();
    return report(c.ops.deleteFile(p[0], c.args.value("-f"), p[1]));
}

int makeFileSystem(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 1 || c.args.values("-b").size() > 4) return usage();
    MkfsOptions options;
    options.wholeCapacity = !c.args.has("--dir-only");
    options.skewBootImage = c.args.has("--skew-boot");
    return report(c.ops.makeFileSystem(p[0], c.args.value("-f"), c.args.values("-b"), options));
}

}  // namespace

std::vector<Command> commands() {
    std::vector<Command> all = {
        {"formats", {{{"-d"}, true}}, false, listFormats},
        {"ls", {{{"--deleted"}, false}}, true, listFiles},
        {"get", {}, true, getFile},
        {"put", {}, true, putFile},
        {"rm", {}, true, removeFile},
        {"mkfs", {{{"-b"}, true}, {{"--dir-only"}, false}, {{"--skew-boot"}, false}}, true, makeFileSystem},
    };
    for (Command& command : registeredCommands()) all.push_back(std::move(command));
    return all;
}

}  // namespace brindle::cli
