// Host files opened so that nothing can hang: a FIFO without a peer, a terminal or a
// device is either refused or opened without waiting for anyone.
#pragma once

#include <string>

#include "hostfile.h"

namespace brindle {

// A regular file for reading; anything else fails (EISDIR for a folder, EINVAL for a FIFO
// or a device) without waiting for a writer.
HostFile openRegularForReading(const std::string& path);

// An existing FIFO, terminal or device for writing, in place and not truncated; a FIFO
// that nobody reads fails at once (ENXIO) instead of waiting for a reader.
HostFile openSpecialForWriting(const std::string& path);

}  // namespace brindle
