/*
 * Turns errno values into text through the C library.
 */
#include "brindle/base/system_text.h"

#include <cstring>

namespace brindle {

// The returned copy outlives strerror's buffer, which later calls may overwrite.
std::string systemText(int error) { return std::strerror(error); }

}  // namespace brindle
