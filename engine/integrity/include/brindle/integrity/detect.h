// How well an image fits a definition: the directory and a few files read through a mounted
// drive, weighed into a score and plain reasons. Pure over the drive: nothing is written.
#pragma once

#include <string>
#include <vector>

#include "brindle/fs/mount.h"

namespace brindle {

struct FormatFit {
    int score = 0;         // higher is a better fit; comparable between definitions of one image
    int files = 0;         // files the directory names
    int textFiles = 0;     // text files whose first records read as text in order
    int misreadText = 0;   // text files that read as garbage or with records out of order
    int unendingText = 0;  // text files that read as text but do not end where their count says
    int silentText = 0;    // text files whose records showed nothing (blank, or not reached)
    bool empty = false;    // no entry in use: every geometry of the size fits alike
    std::string rival;     // a definition that reads the files better, named by the first fault
    // Reasons against the definition, worst first; any of them makes the fit doubtful.
    std::vector<std::string> faults;
    // Weaker signs against it, shown among the reasons but never enough on their own.
    std::vector<std::string> doubts;

    bool doubtful() const { return !faults.empty(); }
    // Whether another layout could say more: an empty directory, doubts, text files that
    // do not end where they should or show nothing. A sound directory whose text files all
    // read whole (or that has none) is taken as it reads.
    bool worthComparing() const { return empty || !doubts.empty() || unendingText > 0 || silentText > 0; }
    // One line: the faults and doubts, or what speaks for the definition.
    std::string reasons() const;
};

// What the files say of a geometry when read whole: text files as text that ends in their
// last record, programs (.COM) that start as code, and entries whose record counts need
// exactly the blocks they point at. Counts over at most a few dozen files.
struct ContentFit {
    int textFiles = 0;        // text files examined
    int textRead = 0;         // of them, read as text from first record to last
    int programs = 0;         // programs examined
    int programsRead = 0;     // of them, starting as 8080/Z80 code
    int extents = 0;          // file entries examined
    int extentsMatching = 0;  // of them, holding the blocks their record count needs

    // Higher is better; comparable between geometries of one image.
    int score() const;
    // Positive evidence: the files that read as their names say and the entries that agree.
    int evidence() const { return textRead + programsRead + extentsMatching; }
};

// Reads the files of the mounted drive for a ContentFit; a failure is a read that failed.
Result<ContentFit> weighContents(Drive& drive);

// Scores the mounted drive's directory (already in memory) and reads the first records of
// at most a few text files through it; a failure is a read that failed.
Result<FormatFit> scoreDrive(Drive& drive);

}  // namespace brindle
