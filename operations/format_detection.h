// Which format is an image: every definition (the person's file, the shipped library and
// the built-in `amstrad`) whose size fits the image, weighed by how its directory reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The engine's scorer (brindle/integrity/detect.h) comes through its one header.
#include "brindle/cpmfs.h"
#include "brindle/integrity/search.h"
#include "operations.h"

namespace brindle {

struct FormatCandidate {
    std::vector<std::string> names;  // definitions of one geometry, the person's first
    DiskGeometry geometry;
    FormatFit fit;
    bool shortImage = false;  // the image ends before the format's last track
};

struct Detection {
    std::int64_t imageBytes = 0;
    std::vector<FormatCandidate> candidates;  // best first
};

// Ranks the candidates; each one's directory is read once.
Result<Detection> detectFormat(const ImageOperations& ops, const std::string& image);

// The top candidate's first name when it is clearly ahead of every other geometry; else
// "can not tell the format of IMAGE: ..." naming the closest ones.
Result<std::string> chooseDetectedFormat(const Detection& detection, const std::string& image);

// Whether an image of `imageBytes` can hold a disk of the geometry: exactly its tracks,
// that plus a trailer of up to one track, or whole tracks fewer (imaged up to the last
// used one) that still hold the directory. Sets shortImage for the last.
bool sizeFits(const DiskGeometry& g, std::int64_t imageBytes, bool& shortImage);

// Two geometries that put every sector in the same place (directory conventions aside).
bool sameLayout(const DiskGeometry& a, const DiskGeometry& b);

// For the guard, on a mounted session drive: a format is condemned also when another
// layout of the image's size reads it clearly better (an empty directory where another
// geometry finds files, text read as garbage that another reads as text). The reason, or
// empty; a failure is a read that failed. The drive's device is left with its layout.
Result<std::string> betterReadingOf(const ImageOperations& ops, const std::string& image, Drive& drive,
                                    const FormatFit& fit);

// Another definition that reads an image's files better, and how.
struct LookAlike {
    std::string name;     // empty: none
    std::string reasons;  // "OTHER reads 9 of 12 text files as text, this format 2 of 12"
};

// For the guard of a write, on a mounted session drive whose files do not all read as
// their names say: another definition that reads the same directory (a file of the same
// name in it) and reads the files clearly better; a failure is a read that failed. The
// drive's device is left with its layout.
Result<LookAlike> lookAlikeOf(const ImageOperations& ops, const std::string& image, Drive& drive);

// For an image no definition reads: the geometries its bytes allow, weighed, best first,
// with the skew tables of every known definition among the candidates.
Result<SearchResult> searchDefinitions(const ImageOperations& ops, const std::string& image);

// Adds the proposal as definition `name` to the end of the definitions file at `path`
// (made when missing), whole or not at all. A name the file already defines is refused.
Status saveProposal(const std::string& path, const std::string& name, const SearchProposal& proposal,
                    const std::string& image);

// The name a proposal is saved under when none is given: the image's file name without
// its extension, in the characters a definition name takes.
std::string proposalName(const std::string& image);

}  // namespace brindle
