// Writing a changed directory back: only the sectors that differ from what the image
// holds, in an order that keeps each prefix as harmless as it can be, and on a failure the
// sectors already written put back, so a failed write-back leaves the directory as it was.
#pragma once

#include "brindle/base/result.h"
#include "brindle/fs/mount.h"

namespace brindle {

// drive.directory over drive.directoryOnDisk. On success the two are equal; on a failure
// the image holds the old directory again unless putting it back failed too.
Status writeBackDirectory(Drive& drive);

}  // namespace brindle
