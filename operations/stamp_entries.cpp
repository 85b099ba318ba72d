/*
 * Runs makeCpm3StampEntries on the image's drive inside a write session and passes the session's
 * status on unchanged.
 */
#include "stamp_entries.h"

#include "brindle/cpmfs.h"

namespace brindle {

Status makeStampEntries(const ImageOperations& ops, const std::string& image, const std::string& format) {
    return ops.withSession(image, format, SessionMode::Write,
                           [](Drive& drive, FileNode&) { return makeCpm3StampEntries(drive); });
}

}  // namespace brindle
