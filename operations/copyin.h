// Copying one host file into a new CP/M file of user area 0, byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "brindle/cpmfs.h"
#include "operations.h"
#include "textmode.h"

namespace brindle {

// hostPath copied in as the CP/M file cpmName (with its user digits), through the filter
// where one is given (text mode).
Status unixToCpm(FileNode& root, const std::string& cpmName, const std::string& hostPath,
                 ChunkFilter* filter = nullptr);

// As unixToCpm, through a buffer of the caller's (at least kCopyChunk bytes, its bytes need
// not be cleared); the new file's node goes to `made` once it is created.
Status copyHostToCpm(FileNode& root, const std::string& cpmName, const std::string& hostPath, ChunkFilter* filter,
                     std::uint8_t* buffer, FileNode& made);

}  // namespace brindle
