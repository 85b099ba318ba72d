// The pieces of the --json output: one document per call, written by the command from
// these, so every command spells strings, numbers and times the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "operations/operations.h"

namespace brindle::cli {

// A JSON string: quotes, backslashes and control characters escaped, bytes above 0x7F
// passed as \u00XX of their byte value (CP/M names are seven-bit).
std::string jsonString(std::string_view text);
// A time as "2026-12-22T06:50:00Z" (UTC), or null for 0 (the disk keeps none).
std::string jsonTime(HostTime time);

// Fields of one object, joined by commas: `{` + field("a", 1) + "," + ... + `}`.
std::string jsonField(std::string_view name, const std::string& value);
std::string jsonField(std::string_view name, std::int64_t value);

}  // namespace brindle::cli
