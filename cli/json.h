// The pieces of the --json output: one document per call, written by the command from
// these, so every command spells strings, numbers and times the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "operations/operations.h"

namespace brindle::cli {

// A JSON string: quotes, backslashes and control characters escaped, bytes above 0x7F
// passed as \u00XX of their byte value (CP/M names are seven-bit).
std::string jsonString(std::string_view text);
// The same written at `out`, which has room for six bytes a character and two; returns the
// end of what it wrote (a listing of thousands of names builds no string per name).
char* writeJsonString(char* out, std::string_view text);
// A time as "2026-12-22T06:50:00Z" (UTC), or null for 0 (the disk keeps none).
std::string jsonTime(HostTime time);
// The same written at `out`, which has room for kJsonTimeRoom bytes.
inline constexpr std::size_t kJsonTimeRoom = 32;
char* writeJsonTime(char* out, HostTime time);

// Fields of one object, joined by commas: `{` + field("a", 1) + "," + ... + `}`.
std::string jsonField(std::string_view name, const std::string& value);
std::string jsonField(std::string_view name, std::int64_t value);

}  // namespace brindle::cli
