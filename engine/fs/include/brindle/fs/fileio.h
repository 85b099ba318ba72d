// Reading and writing the bytes of a CP/M file through its extents and blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "brindle/fs/lookup.h"

namespace brindle {

Status openFile(FileNode& node, OpenFile& file, OpenMode mode);
// Bytes delivered (0 at the end), or the failure. After a failure the file's position
// says how far the call got.
Result<std::int64_t> readFile(OpenFile& file, std::uint8_t* buffer, std::int64_t count);
// Bytes written, or the failure; what was written before it stays in the directory.
Result<std::int64_t> writeFile(OpenFile& file, const std::uint8_t* data, std::int64_t count);
// The file's bytes from its position to its end, or the failure of a read. An OpenFile
// holds nothing but its place in the file: it is done with when it goes out of scope.
Result<std::vector<std::uint8_t>> readWholeFile(OpenFile& file);

}  // namespace brindle
