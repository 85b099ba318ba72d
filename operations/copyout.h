// Copying one CP/M file of a mounted drive to a host file, byte for byte.
#pragma once

#include <string>

#include "cpmfs.h"
#include "operations.h"
#include "textmode.h"

namespace brindle {

// The CP/M file cpmName (with its user digits) copied out to hostPath, through the filter
// where one is given (text mode).
Status cpmToHost(FileNode& root, const std::string& cpmName, const std::string& hostPath,
                 ChunkFilter* filter = nullptr);

}  // namespace brindle
