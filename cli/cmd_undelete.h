// The erased files of an image, for `ls --deleted`.
#pragma once

#include "command.h"

namespace brindle::cli {

// One line per erased file matching the patterns (none: all): its name and "recoverable"
// or "damaged".
int listDeleted(const Context& context);

}  // namespace brindle::cli
