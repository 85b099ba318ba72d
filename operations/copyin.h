// Copying one host file into a new CP/M file of user area 0, byte for byte.
#pragma once

#include <string>

#include "cpmfs.h"
#include "operations.h"

namespace brindle {

// hostPath copied in as the CP/M file cpmName (with its user digits).
Status unixToCpm(FileNode& root, const std::string& cpmName, const std::string& hostPath);

}  // namespace brindle
