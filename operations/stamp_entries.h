// Time stamps made ready on a new CP/M 3 disk, so that put -p and touch keep dates there.
#pragma once

#include <string>

#include "operations.h"

namespace brindle {

// The stamp entries and the directory label of a new, empty CP/M 3 disk, in one session.
Status makeStampEntries(const ImageOperations& ops, const std::string& image, const std::string& format);

}  // namespace brindle
