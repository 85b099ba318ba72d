// brindle: the command-line tool over the image operations.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "operations.h"

namespace {

constexpr const char* kUsage =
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

struct Arguments {
    std::string command;
    std::string diskdefs;
    std::string format;
    std::vector<std::string> bootFiles;
    bool dirOnly = false;
    bool skewBoot = false;
    std::vector<std::string> positional;
};

int usage() {
    std::cerr << kUsage;
    return 2;
}

bool parse(int argc, char** argv, Arguments& a) {
    if (argc < 2) return false;
    a.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "-d") {
            if (!value(a.diskdefs)) return false;
        } else if (arg == "-f") {
            if (!value(a.format)) return false;
        } else if (arg == "-b") {
            std::string file;
            if (!value(file) || a.bootFiles.size() == 4) return false;
            a.bootFiles.push_back(file);
        } else if (arg == "--dir-only") {
            a.dirOnly = true;
        } else if (arg == "--skew-boot") {
            a.skewBoot = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) a.positional.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else {
            a.positional.push_back(arg);
        }
    }
    bool mkfsOnly = !a.bootFiles.empty() || a.dirOnly || a.skewBoot;
    return !(mkfsOnly && a.command != "mkfs");
}

std::string workingFolder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return workingFolder();
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A definitions file in a folder; none when the folder is not known.
std::string diskdefsIn(const std::string& folder) {
    return folder.empty() ? std::string() : brindle::joinPath(folder, "diskdefs");
}

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int report(const brindle::OpResult& failure) {
    if (!failure) return 0;
    std::cerr << *failure << "\n";
    return 1;
}

int listNames(const brindle::NameList& list) {
    if (list.error) return report(list.error);
    // One write for the whole listing: a directory of thousands of names is one system call.
    std::string out;
    out.reserve(list.names.size() * 16);
    for (const std::string& name : list.names) {
        out += brindle::printableName(name);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

int run(const Arguments& a) {
    brindle::ImageOperations ops;
    ops.paths.startDiskdefsPath = diskdefsIn(workingFolder());
    const std::vector<std::string>& p = a.positional;
    auto imagePaths = [&](const std::string& image) {
        ops.paths.imageDiskdefsPath = a.diskdefs.empty() ? diskdefsIn(folderOf(image)) : a.diskdefs;
    };

    if (a.command == "formats") {
        if (!p.empty() || !a.format.empty()) return usage();
        ops.paths.imageDiskdefsPath = a.diskdefs;
        return listNames(ops.listFormats());
    }
    if (a.format.empty() || p.empty()) return usage();
    const std::string& image = p[0];
    imagePaths(image);
    if (a.command == "ls") {
        std::vector<std::string> patterns(p.begin() + 1, p.end());
        if (patterns.empty()) patterns.push_back("*.*");
        brindle::NameList all;
        for (const std::string& pattern : patterns) {
            brindle::NameList list = ops.listImageFiles(image, a.format, pattern);
            if (list.error) return report(list.error);
            if (all.names.empty()) all.names = std::move(list.names);
            else all.names.insert(all.names.end(), list.names.begin(), list.names.end());
        }
        return listNames(all);
    }
    if (a.command == "get") {
        if (p.size() != 3) return usage();
        return report(ops.getFile(image, a.format, p[1], p[2]));
    }
    if (a.command == "put") {
        if (p.size() != 2 && p.size() != 3) return usage();
        return report(ops.putFile(image, a.format, p[1], p.size() == 3 ? p[2] : lastComponent(p[1])));
    }
    if (a.command == "rm") {
        if (p.size() != 2) return usage();
        return report(ops.deleteFile(image, a.format, p[1]));
    }
    if (a.command == "mkfs") {
        if (p.size() != 1) return usage();
        ops.wholeCapacity = !a.dirOnly;
        ops.skewBootImage = a.skewBoot;
        return report(ops.makeFileSystem(image, a.format, a.bootFiles));
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    // A command lives a few milliseconds: buffers from the heap, reused once freed, cost
    // fewer fresh pages than a mapping of their own for every large one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << kUsage << "\n" << kHelp;
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "brindle " << BRINDLE_VERSION << "\n";
        return 0;
    }
    Arguments a;
    if (!parse(argc, argv, a)) return usage();
    return run(a);
}
