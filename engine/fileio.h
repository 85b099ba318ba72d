// Reading and writing the bytes of a CP/M file through its extents and blocks.
#pragma once

#include <cstdint>

#include "lookup.h"

namespace brindle {

inline constexpr int kOpenRead = 0;
inline constexpr int kOpenWrite = 1;

Status openFile(FileNode& node, OpenFile& file, int accessMode);
// Bytes delivered (0 at the end), or -1 when the call failed before delivering any;
// after a later failure errorText() holds its text.
std::int64_t readFile(OpenFile& file, std::uint8_t* buffer, std::int64_t count);
// Bytes written, or -1 when the call failed before writing any.
std::int64_t writeFile(OpenFile& file, const std::uint8_t* data, std::int64_t count);
int closeFile(OpenFile& file);

}  // namespace brindle
