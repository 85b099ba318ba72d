// Repair: the checker's findings mended where that needs no guess, each change said in
// one plain line. The directory and the stamps change in memory only, and reach the image
// at unmount; the one thing written at once is a copy of a shared block, and that always
// goes into a block nobody holds. The directory area (and the DateStamper stamps) can be
// saved before and put back after.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brindle/fs/mount.h"
#include "brindle/integrity/check.h"

namespace brindle {

struct RepairOptions {
    bool dryRun = false;        // say every change, make none (no block is copied)
    bool eraseUnknown = false;  // entries of an unknown status byte are erased, not left alone
    // Called once, before the first change is made; a failure stops the repair unchanged.
    std::function<Status()> beforeFirstChange;
};

struct RepairChange {
    FindingKind kind;
    std::string text;

    bool operator==(const RepairChange&) const = default;
};

struct RepairReport {
    std::vector<RepairChange> changes;  // in the order made
    std::vector<Finding> leftAlone;     // findings repair does not mend, as the checker gave them
    std::vector<std::string> damaged;   // files that lost data (a block with no room for a copy), listed names

    bool changed() const { return !changes.empty(); }
};

// Mends what the checker finds on a mounted drive, in this order: record counts and
// last-record byte counts clamped to 128; block pointers into the directory or beyond
// the disk cleared; a second entry for one extent erased (the one that agrees with the
// file's other extents stays); extra labels and misplaced stamp entries erased, unknown
// entries only when asked; the allocation map rebuilt; a block claimed twice copied for
// its later claimant; DateStamper records with a bad checksum rewritten from the
// directory's stamps where it has them. A drive that checks clean is left exactly as it was.
Result<RepairReport> repairDrive(Drive& drive, const RepairOptions& options);

// The directory blocks and, where entry 0 names a DateStamper file, the stamp blocks after
// them, as they lie on the image now.
struct DirectoryArea {
    std::vector<std::uint8_t> directory;
    std::vector<std::uint8_t> stamps;  // empty: no DateStamper file
};

Result<DirectoryArea> readDirectoryArea(Drive& drive);
// Puts a saved area back: the directory in memory (written at unmount), the stamp blocks
// at once. The area must have been saved from a drive of the same geometry.
Status restoreDirectoryArea(Drive& drive, const DirectoryArea& area);

}  // namespace brindle
