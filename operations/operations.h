// The image operations: every call is one whole cycle over an image file
// (open, mount, act, unmount or discard, close) with a text as its result.
// Nothing of an image stays open between two calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "result.h"

namespace brindle {

class Clock;

// No text means success; otherwise the one short text a caller shows.
using OpResult = std::optional<std::string>;

struct NameList {
    OpResult error;                  // set on failure, names then empty
    std::vector<std::string> names;  // in the order the operation gives them
};

// Where definitions are read, in order; the first file that opens is used.
// The windows and the command line set these; an empty path simply fails to open.
struct DiskdefsPaths {
    std::string imageDiskdefsPath;  // beside the chosen image, or given with -d
    std::string startDiskdefsPath;  // in the working folder at start-up
    std::string shippedDiskdefsPath;  // the file that ships with the program

    std::vector<std::string> inOrder() const;
};

// The shipped diskdefs file: beside the installed program (../share/brindle/diskdefs)
// or, in a build tree, the one in the source folder.
std::string shippedDiskdefsLocation();

class ImageOperations {
public:
    ImageOperations();
    explicit ImageOperations(const Clock& clock, const ImageOpener& opener = hostOpener());

    DiskdefsPaths paths;
    bool wholeCapacity = true;   // a new image covers the whole disk
    bool skewBootImage = false;  // boot files are placed through the skew table

    // Names of the definitions in the first diskdefs file that opens, in file order.
    NameList listFormats() const;

    // Names matching the pattern, as two user digits and the lower-case name ("00hello.com").
    NameList listImageFiles(const std::string& image, const std::string& format,
                            const std::string& pattern) const;

    // The file NAME (no user digits; user area 0) copied to hostPath.
    OpResult getFile(const std::string& image, const std::string& format,
                     const std::string& name, const std::string& hostPath) const;

    // hostPath copied in as NAME (no user digits; user area 0).
    OpResult putFile(const std::string& image, const std::string& format,
                     const std::string& hostPath, const std::string& name) const;

    OpResult deleteFile(const std::string& image, const std::string& format,
                        const std::string& name) const;

    // A new empty image; bootFiles holds up to four paths, the first empty one ends the list.
    OpResult makeFileSystem(const std::string& image, const std::string& format,
                            const std::vector<std::string>& bootFiles) const;

private:
    const Clock* clock_;
    const ImageOpener* opener_;
};

// A host path built from a CP/M name must stay inside the chosen folder: a name that
// holds a path separator or a control character, or is "." or "..", is refused.
OpResult checkHostFileName(const std::string& name);
// folder + "/" + name, or a failure carrying the refusal's text.
Result<std::string> hostPathIn(const std::string& folder, const std::string& name);
// folder + "/" + name, without a doubled separator.
std::string joinPath(const std::string& folder, const std::string& name);

// Names come from the image: a hostile one could hold a line feed or a terminal escape
// sequence. Control characters are shown as \xNN so that each name stays one plain line.
std::string printableName(const std::string& name);

}  // namespace brindle
