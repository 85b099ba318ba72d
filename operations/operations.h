// The image operations: every call is one whole cycle over an image file
// (open, mount, act, unmount or discard, close) with a Status or a Result as its outcome.
// Nothing of an image stays open between two calls.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the operations' callers speak in beside them: results and their kinds, the fixed
// texts, the clock, geometry, the device's container types, diagnostics, a file's status
// and attributes, and name patterns.
#include "brindle/base/clock.h"
#include "brindle/base/diagnostics.h"
#include "brindle/base/messages.h"
#include "brindle/base/result.h"
#include "brindle/defs/diskdefs.h"
#include "brindle/fs/lookup.h"
#include "brindle/fs/names.h"
#include "brindle/storage/device.h"

namespace brindle {

class Clock;
struct Drive;
struct FileNode;

// A failed operation is a Status whose text is the one short text a caller shows; its
// cause, where there is one, is the system's reason behind it.

// Where definitions are read, in order: a name is taken from the first file that defines
// it, so a file of one's own adds to the shipped library instead of hiding it. The windows
// and the command line set these; an empty or missing path is passed over, unless it was
// named by the person (-d), when it must open.
struct DiskdefsPaths {
    std::string imageDiskdefsPath;       // beside the chosen image, or given with -d
    bool imageDiskdefsRequired = false;  // given with -d
    std::string startDiskdefsPath;       // in the working folder at start-up
    std::string shippedDiskdefsPath;     // the file that ships with the program

    std::vector<std::string> inOrder() const;
};

// The shipped diskdefs file: beside the installed program (../share/brindle/diskdefs)
// or, in a build tree, the one in the source folder.
std::string shippedDiskdefsLocation();

// How a new image is made. The new-image window keeps one for the life of the program.
struct MkfsOptions {
    bool wholeCapacity = true;   // a new image covers the whole disk
    bool skewBootImage = false;  // boot files are placed through the skew table
    // An existing image that holds files under the format is refused, counted under the
    // same lock that the new image is made under.
    bool refuseImageWithFiles = false;
};

// What a session does with the drive when its action is done: a reading session writes
// nothing back; a writing one writes back after a successful action and nothing after a
// failed one, so a command that fails half-way leaves the image as it was.
enum class SessionMode { Read, Write };
// Whether a session weighs the image against its format before acting. The check and
// repair of a directory do not: damage is what they look at, and their findings say it.
enum class Weighing { AgainstFormat, None };

struct NamedDefinition {
    std::string name;
    DiskGeometry geometry;
};

class ImageOperations {
public:
    ImageOperations();
    // The clock and the opener are kept by address and must outlive the operations, so
    // temporaries, which would be gone after the declaration, are refused.
    explicit ImageOperations(const Clock& clock, const ImageOpener& opener = hostOpener());
    explicit ImageOperations(const Clock&& clock, const ImageOpener& opener = hostOpener()) = delete;
    ImageOperations(const Clock& clock, const ImageOpener&& opener) = delete;

    DiskdefsPaths paths;
    // A writing session goes on even when the image does not look like its format.
    bool forceWrite = false;
    // Wait for another program's lock on the image as long as it takes, instead of
    // failing with "IMAGE is in use by another program" after a short wait.
    bool waitForLock = false;
    // Write to an image file shorter than its format needs (a new image is always written).
    bool writeShortImage = false;

    // The texts of the definitions files that exist, the person's first.
    Result<std::vector<DiskdefsText>> definitionTexts() const;
    // The named definition, from the first file that defines it; says once on the error
    // stream when a later file defines the name with another geometry.
    Result<DiskGeometry> findDefinition(const std::string& format) const;

    // Every definition of the texts that passes the geometry checks, each name once (from
    // the first file that has it); parsed again only when the texts change.
    const std::vector<NamedDefinition>& usableDefinitions(const std::vector<DiskdefsText>& texts) const;

    // Names of the definitions in the first definitions file that exists, in file order
    // (the windows' list; listDefinitions gives those of every file).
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
    // (shared for Read, exclusive for Write) is held until the image is closed. Before
    // acting, the image is weighed against the format: a writing session refuses an image
    // that does not look like it (unless forceWrite), a reading one says so once and goes on.
    using SessionAction = std::function<Status(Drive& drive, FileNode& root)>;
    // What the guard of a writing session would say of the image under the format
    // ("IMAGE does not look like a FORMAT disk: REASON"), or empty when it would let the
    // write through or the image does not mount (the write then says why).
    Result<std::string> writeDoubt(const std::string& image, const std::string& format) const;
    Status withSession(const std::string& image, const std::string& format, SessionMode mode,
                       const SessionAction& action, Weighing weighing = Weighing::AgainstFormat) const;

    const Clock& clock() const { return *clock_; }
    const ImageOpener& opener() const { return *opener_; }
    // Images are opened by this opener from now on (the command line's -T TYPE).
    void useOpener(std::shared_ptr<const ImageOpener> opener) {
        ownOpener_ = std::move(opener);
        opener_ = ownOpener_.get();
    }

    // Says a line on the error stream once in the life of these operations.
    void noticeOnce(const std::string& line) const;

private:
    const Clock* clock_;
    const ImageOpener* opener_;
    mutable std::set<std::string> noticed_;
    mutable std::string parsedKey_;
    mutable std::vector<NamedDefinition> parsed_;
    std::shared_ptr<const ImageOpener> ownOpener_;
};

struct FormatFit;
// "IMAGE does not look like a FORMAT disk: REASONS", the guard's text.
std::string doesNotLookLike(const std::string& image, const std::string& format, const FormatFit& fit);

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
// The same written at `out`, which has room for four bytes a character of `name`; returns
// the end of what it wrote.
char* writePrintableName(char* out, std::string_view name);

}  // namespace brindle
