// The image operations: every call is one whole cycle over an image file
// (open, mount, act, unmount or discard, close) with a Status or a Result as its outcome.
// Nothing of an image stays open between two calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "result.h"

namespace brindle {

class Clock;
struct Drive;
struct FileNode;

// A failed operation is a Status whose text is the one short text a caller shows; its
// cause, where there is one, is the system's reason behind it.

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

// How a new image is made. The new-image window keeps one for the life of the program.
struct MkfsOptions {
    bool wholeCapacity = true;   // a new image covers the whole disk
    bool skewBootImage = false;  // boot files are placed through the skew table
};

// What a session does with the drive when its action is done: a reading session writes
// nothing back; a writing one writes back after a successful action and nothing after a
// failed one, so a command that fails half-way leaves the image as it was.
enum class SessionMode { Read, Write };

class ImageOperations {
public:
    ImageOperations();
    explicit ImageOperations(const Clock& clock, const ImageOpener& opener = hostOpener());

    DiskdefsPaths paths;
    // Wait for another program's lock on the image as long as it takes, instead of
    // failing with "IMAGE is in use by another program" after a short wait.
    bool waitForLock = false;
    // Write to an image file shorter than its format needs (a new image is always written).
    bool writeShortImage = false;

    // Names of the definitions in the first diskdefs file that opens, in file order.
    Result<std::vector<std::string>> listFormats() const;

    // Names matching the pattern, as two user digits and the lower-case name ("00hello.com").
    Result<std::vector<std::string>> listImageFiles(const std::string& image, const std::string& format,
                                                    const std::string& pattern) const;

    // The file NAME (no user digits; user area 0) copied to hostPath.
    Status getFile(const std::string& image, const std::string& format, const std::string& name,
                   const std::string& hostPath) const;

    // hostPath copied in as NAME (no user digits; user area 0).
    Status putFile(const std::string& image, const std::string& format, const std::string& hostPath,
                   const std::string& name) const;

    Status deleteFile(const std::string& image, const std::string& format, const std::string& name) const;

    // A new empty image; bootFiles holds up to four paths, the first empty one ends the list.
    Status makeFileSystem(const std::string& image, const std::string& format,
                          const std::vector<std::string>& bootFiles, const MkfsOptions& options = {}) const;

    // One cycle over an image: lock, open, mount with the format, act, then write back or
    // discard as the mode says. Every operation on a mounted image is built on it; the lock
    // (shared for Read, exclusive for Write) is held until the image is closed.
    using SessionAction = std::function<Status(Drive& drive, FileNode& root)>;
    Status withSession(const std::string& image, const std::string& format, SessionMode mode,
                       const SessionAction& action) const;

    const Clock& clock() const { return *clock_; }
    const ImageOpener& opener() const { return *opener_; }
    // Images are opened by this opener from now on (the command line's -T TYPE).
    void useOpener(std::shared_ptr<const ImageOpener> opener) {
        ownOpener_ = std::move(opener);
        opener_ = ownOpener_.get();
    }

private:
    const Clock* clock_;
    const ImageOpener* opener_;
    std::shared_ptr<const ImageOpener> ownOpener_;
};

// A host path built from a CP/M name must stay inside the chosen folder: a name that
// holds a path separator or a control character, or is "." or "..", is refused.
Status checkHostFileName(const std::string& name);
// folder + "/" + name, or a failure carrying the refusal's text.
Result<std::string> hostPathIn(const std::string& folder, const std::string& name);
// folder + "/" + name, without a doubled separator.
std::string joinPath(const std::string& folder, const std::string& name);

// Names come from the image: a hostile one could hold a line feed or a terminal escape
// sequence. Control characters are shown as \xNN so that each name stays one plain line.
std::string printableName(const std::string& name);

}  // namespace brindle
