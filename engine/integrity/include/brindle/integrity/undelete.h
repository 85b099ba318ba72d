// Erased files: CP/M erases a file by writing 0xE5 over the user number of each of its
// entries and leaves names, extents and data where they were until the blocks are reused.
// Finding them and bringing one back; the user number is lost, so a restored file goes
// to the user area asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/fs/mount.h"

namespace brindle {

struct DeletedFile {
    std::string name;              // as a listing shows it, without user digits: "hello.com"
    std::vector<int> entries;      // directory indexes, in extent order
    std::int64_t size = 0;         // bytes, from the record counts
    int blocks = 0;                // blocks its entries point at
    int reusedBlocks = 0;          // of those, held now by a live file (or twice by this one)
    int missingExtents = 0;        // extents before its last without an entry
    std::size_t wholeEntries = 0;  // its entries before the first missing extent
    // Blocks its records need that its entries no longer name: let go of for a later
    // write, which may have written over them.
    int lostBlocks = 0;

    // Every block still free and its own, every extent there: the file comes back whole.
    bool recoverable() const { return reusedBlocks == 0 && missingExtents == 0 && lostBlocks == 0; }
    // Its blocks were handed to a later write: they may hold another file's bytes now.
    bool mayBeOverwritten() const { return reusedBlocks == 0 && missingExtents == 0 && lostBlocks > 0; }
    // "recoverable", "may be overwritten" or "damaged".
    const char* state() const {
        return recoverable() ? "recoverable" : mayBeOverwritten() ? "may be overwritten" : "damaged";
    }
};

// Every erased file whose name and extents can still be read (a name of printable
// characters, record and last-record byte counts of at most 128, block pointers inside
// the data area), in the directory order of their first entries. Of two erased entries
// for the extents one entry holds (logicalExtents of them), the first counts.
std::vector<DeletedFile> findDeletedFiles(Drive& drive);

struct UndeleteOptions {
    int user = 0;
    // A damaged file keeps only the blocks nobody else holds and the extents before the
    // first missing one.
    bool partial = false;
};

struct UndeleteReport {
    DeletedFile file;
    int droppedBlocks = 0;  // pointers cleared because the block is someone else's now
};

// Restores the erased file NAME (without user digits) into the user area. A damaged file
// is refused unless partial; no live file loses a block either way.
Result<UndeleteReport> undeleteFile(Drive& drive, std::string_view name, const UndeleteOptions& options);

}  // namespace brindle
