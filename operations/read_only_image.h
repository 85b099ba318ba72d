// Whether an image file may be changed at all. A file whose mode grants no write is never
// written or replaced by any command, --force or not, and whoever runs it: the rename that
// replaces an image would otherwise go through for the owner of a writable folder.
#pragma once

#include <string>

#include "brindle/base/result.h"

namespace brindle {

// Success for a missing file (the command that opens it says so) and for a writable one;
// else "IMAGE is read-only", with the way out for the file's owner as its cause.
Status refuseReadOnlyImage(const std::string& image);

}  // namespace brindle
