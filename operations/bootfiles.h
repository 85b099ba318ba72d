// What mkfs checks of its boot files before it makes anything: each is a file (not a
// folder), the format has boot tracks to take them, and together they fit in them.
#pragma once

#include <string>
#include <vector>

#include "operations.h"

namespace brindle {

// Success, or the refusal: "boot.bin is a folder", "FORMAT has no boot tracks",
// "boot.bin does not fit the boot tracks: 7000 bytes, room for 6656".
Status checkBootFiles(const ImageOperations& ops, const std::string& format, const std::vector<std::string>& bootFiles);

}  // namespace brindle
