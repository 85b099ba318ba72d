// The definitions of every definitions file, for `formats`: each name once (the person's
// file first, as the lookup takes it), with the comment above it and a summary.
#pragma once

#include <string>
#include <vector>

#include "operations.h"

namespace brindle {

struct DefinitionEntry {
    std::string name;
    std::string path;     // the file it comes from
    std::string comment;  // the comment lines directly above it, joined; empty: none
    std::string source;   // where its figures come from (its "source:" lines); empty: none given
    std::string alias;    // "alias of NAME: reason" when it names another's layout; empty: none
    std::string summary;  // its geometry in a few words; a broken definition's failure text
};

Result<std::vector<DefinitionEntry>> listDefinitions(const ImageOperations& ops);

// The usable definitions (as ImageOperations::usableDefinitions gives them, in the same
// order) that may be an image of `imageBytes` bytes: every one whose size check the
// weighing can pass. Only those are parsed in full; the others are read once for the
// keywords that place the disk in its image.
std::vector<NamedDefinition> definitionsThatMayFit(const std::vector<DiskdefsText>& texts, std::int64_t imageBytes);

// "77 tracks x 26 sectors x 128 bytes, 1K blocks, 64 entries, 2 system tracks, skew 6".
std::string geometrySummary(const DiskGeometry& g);

}  // namespace brindle
