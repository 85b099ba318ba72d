// A search for the geometry of a disk that no definition describes: the sector layouts
// the image's length allows, and for each the places a directory could start, the skews,
// block and directory sizes; each reading weighed by the detection's scorer and by what
// its files say. Nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brindle/integrity/detect.h"
#include "brindle/storage/device.h"

namespace brindle {

struct SearchProposal {
    DiskGeometry geometry;
    FormatFit fit;
    ContentFit contents;
    int score = 0;
    int sure = 0;                       // how sure the search is of it, 0..99
    bool parameterBlock = false;        // a disk parameter block on the disk gives this geometry
    std::vector<std::string> evidence;  // what speaks for it, strongest first

    // The evidence as one line.
    std::string reasons() const;
};

struct SearchResult {
    std::int64_t imageBytes = 0;
    int weighed = 0;                        // geometries mounted and weighed
    std::vector<SearchProposal> proposals;  // best first, readings of the image that differ
};

// The 15-byte disk parameter block of CP/M 2.2 and 3 as it lies in memory.
struct ParameterBlock {
    int recordsPerTrack = 0;  // SPT
    int blockShift = 0;       // BSH
    int extentMask = 0;       // EXM
    int blocks = 0;           // DSM + 1
    int entries = 0;          // DRM + 1
    int directoryBlocks = 0;  // the leading bits of AL0, AL1
    int bootTracks = 0;       // OFF

    int blockSize() const { return 128 << blockShift; }
};

// The consistent parameter blocks in the bytes (a boot track, a BIOS), at most a few.
std::vector<ParameterBlock> findParameterBlocks(const std::vector<std::uint8_t>& bytes);

// The tables of `sectors` sector numbers in the bytes (from 1, as BIOS translation
// tables are, or from 0), each a permutation other than the identity, from 0; a few.
std::vector<std::vector<int>> findSkewTables(const std::vector<std::uint8_t>& bytes, int sectors);

// Searches the device (a raw image of `imageBytes`, or a container that takes only the
// layouts it holds). `skewTables` are the tables known from definitions, tried beside the
// skews 1..n. The device is handed back with some layout set.
Result<SearchResult> searchGeometries(std::unique_ptr<SectorDevice>& device, std::int64_t imageBytes,
                                      const std::vector<std::vector<int>>& skewTables);

// A `diskdef` for the proposal under `name`, preceded by a comment line naming its source;
// the definitions parser reads it back as the proposal's geometry.
std::string definitionText(const std::string& name, const SearchProposal& proposal, const std::string& source);

}  // namespace brindle
