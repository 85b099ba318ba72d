// Copying one host file into a new CP/M file of user area 0, byte for byte.
#pragma once

#include <string>

#include "cpmfs.h"
#include "operations.h"

namespace brindle {

OpResult unixToCpm(FileNode& root, const std::string& hostPath, const std::string& name);

}  // namespace brindle
