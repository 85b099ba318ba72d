// mkfs: a new, empty image; never over a disk with files in it unless asked.
#include "builtin.h"
#include "operations/bootfiles.h"
#include "operations/stamp_entries.h"

namespace brindle::cli {

std::vector<KnownOption> mkfsOptions() {
    return {
        {{"-b"}, true}, {{"--dir-only"}, false}, {{"--skew-boot"}, false}, {{"--force"}, false}, {{"--stamps"}, false}};
}

int makeFileSystem(const Context& c) {
    const std::vector<std::string>& p = c.args.positional;
    if (p.size() != 1) return c.usageError("mkfs makes one IMAGE");
    if (c.args.values("-b").size() > 4)
        return c.usageError("at most four -b boot files (loader, CCP, BDOS, BIOS), not " +
                            std::to_string(c.args.values("-b").size()));
    if (c.args.has("--stamps")) {
        auto geometry = c.ops.findDefinition(c.args.value("-f"));
        if (!geometry) return c.report(geometry.status());
        if (!geometry->hasCpm3Stamps())
            return fail("--stamps: " + c.args.value("-f") + " keeps no CP/M 3 time stamps (os 3)");
    }
    if (Status boot = checkBootFiles(c.ops, c.args.value("-f"), c.args.values("-b")); !boot) return c.report(boot);
    MkfsOptions options;
    options.wholeCapacity = !c.args.has("--dir-only");
    options.skewBootImage = c.args.has("--skew-boot");
    // An image that mounts under the format with files in it is not replaced without
    // --force; --dir-only writes over the directory on purpose.
    options.refuseImageWithFiles = !c.args.has("--force") && !c.args.has("--dir-only");
    if (Status made = c.ops.makeFileSystem(p[0], c.args.value("-f"), c.args.values("-b"), options); !made)
        return c.report(made);
    if (!c.args.has("--stamps")) return kSuccess;
    // The new disk is whole already: stamps are a change of its empty directory.
    return c.report(makeStampEntries(c.ops, p[0], c.args.value("-f")));
}

const char* const kMkfsHelp =
    "Make a new, empty image. Up to four -b files (boot loader, CCP, BDOS, BIOS) fill the\n"
    "boot tracks one after another; a boot file that does not fit is refused with the\n"
    "number of bytes that fit, as are a folder and -b on a format without boot tracks.\n"
    "An existing image with files in it under the format is not replaced without --force.\n"
    "\n"
    "  -b BOOTFILE       a boot file (up to four)\n"
    "  --dir-only        write the boot tracks and the directory only\n"
    "  --skew-boot       place boot files through the sector skew table\n"
    "  --force           replace an image that holds files\n"
    "  --stamps          CP/M 3 formats: make the time-stamp entries and a directory label\n"
    "                    with create and update stamping on, as INITDIR does, so that\n"
    "                    put -p and touch keep dates\n"
    "\n"
    "Example: brindle mkfs -f ibm-3740 -b cpm.sys new.img\n";

}  // namespace brindle::cli
