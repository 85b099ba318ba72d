// df: how an image uses its blocks and directory entries.
#include <cstdio>

#include "command.h"
#include "json.h"
#include "operations/details.h"

namespace brindle::cli {

namespace {

// Multiplies before dividing, so blocks smaller than a kilobyte still count: 3 blocks of 512 bytes
// are 1536 bytes and give "1". The remainder is dropped, and since each figure is rounded by
// itself, rounded figures need not add up. The product is computed in 64 bits because blocks is.
std::string kb(std::int64_t blocks, int blockSize) { return std::to_string(blocks * blockSize / 1024); }

// "1 track", "2 tracks".
std::string counted(std::int64_t n, const char* thing) { return std::to_string(n) + " " + thing + (n == 1 ? "" : "s"); }

std::string textReport(const DiskUsage& u) {
    const std::int64_t total = u.blocks, dir = u.directoryBlocks, used = u.usedBlocks, free = u.freeBlocks;
    // The usage record holds total and free entries only, so the used count is derived: 64 entries
    // with 50 free give 14.
    const int usedEntries = u.dirEntries - u.freeDirEntries;
    return "Format      " + u.format + "\n" + "Block size  " + std::to_string(u.blockSize) + " bytes\n" +
           "Blocks      " + std::to_string(total) + " total, " + std::to_string(dir) + " directory, " +
           std::to_string(used) + " used, " + std::to_string(free) + " free\n" + "Kilobytes   " +
           kb(total, u.blockSize) + " total, " + kb(dir, u.blockSize) + " directory, " + kb(used, u.blockSize) +
           " used, " + kb(free, u.blockSize) + " free\n" + "Directory   " + std::to_string(u.dirEntries) +
           " entries, " + std::to_string(usedEntries) + " used, " + std::to_string(u.freeDirEntries) + " free\n" +
           "Reserved    " + counted(u.reservedTracks, "track") + ", " + counted(u.reservedSectors, "sector") + "\n";
}

std::string jsonReport(const DiskUsage& u) {
    // Despite its name it takes four counts. All have the same type, so a swapped pair still
    // compiles; keep the order total, directory, used, free at both calls.
    auto triple = [&](std::int64_t total, std::int64_t dir, std::int64_t used, std::int64_t free) {
        return "{" + jsonField("total", total) + "," + jsonField("directory", dir) + "," + jsonField("used", used) +
               "," + jsonField("free", free) + "}";
    };
    // Must round as kb does, or the text and JSON reports would give different kilobytes for the
    // same image.
    auto k = [&](std::int64_t blocks) { return blocks * u.blockSize / 1024; };
    // A string handed to jsonField has to be finished JSON already: the format goes through
    // jsonString first, while the nested objects are passed as they are.
    return "{" + jsonField("format", jsonString(u.format)) + "," + jsonField("block_size", u.blockSize) + "," +
           jsonField("blocks", triple(u.blocks, u.directoryBlocks, u.usedBlocks, u.freeBlocks)) + "," +
           jsonField("kilobytes", triple(k(u.blocks), k(u.directoryBlocks), k(u.usedBlocks), k(u.freeBlocks))) + "," +
           jsonField("directory_entries", "{" + jsonField("total", u.dirEntries) + "," +
                                              jsonField("used", u.dirEntries - u.freeDirEntries) + "," +
                                              jsonField("free", u.freeDirEntries) + "}") +
           "," + jsonField("reserved_tracks", u.reservedTracks) + "," +
           jsonField("reserved_sectors", u.reservedSectors) + "}\n";
}

int diskFree(const Context& c) {
    if (c.args.positional.size() != 1) return c.usageError("df takes one IMAGE");
    // The status is checked before u is dereferenced, and nothing has been written yet, so a
    // failed reading leaves standard output empty.
    auto u = diskUsage(c.ops, c.args.positional[0], c.args.value("-f"));
    if (!u) return c.report(u.status());
    std::string out = c.args.has("--json") ? jsonReport(*u) : textReport(*u);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kSuccess;
}

// Constructing this object at program start is what makes df known; no other code here refers to
// diskFree. The false beside --json marks an option without a value, and needsImage also makes
// showCommandHelp add the options shared by image commands.
const RegisterCommand reg{
    Command{.name = "df",
            .options = {{{"--json"}, false}},
            .needsImage = true,
            .run = diskFree,
            .usageLine = "brindle df [-d FILE] [-f FORMAT] [--json] IMAGE",
            .order = 10,
            .help = "Show how the image uses its space: total, directory, used and free blocks and\n"
                    "kilobytes, directory entries used and free, the block size, the reserved (boot)\n"
                    "tracks and the format.\n"
                    "\n"
                    "  --json            one JSON document with the same numbers\n"
                    "\n"
                    "Example: brindle df -f ibm-3740 disk.img\n"}};

}  // namespace

}  // namespace brindle::cli
