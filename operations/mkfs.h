// Making a new, empty file system: boot tracks from up to four boot files, then an
// empty directory (with a label on CP/M 3 formats), over the whole disk or the
// directory only.
#pragma once

#include <string>
#include <vector>

#include "brindle/cpmfs.h"
#include "operations.h"

namespace brindle {

// A new empty image; a failure's cause holds the system's text where there is one.
Status makeFileSystem(const std::string& image, const std::string& format, const std::vector<std::string>& bootFiles,
                      const MkfsOptions& options, const std::vector<std::string>& diskdefsPaths,
                      const ImageOpener& opener = hostOpener());

// The length of the image file a whole-capacity mkfs makes for the mounted format.
std::int64_t wholeImageLength(const Drive& drive, const SectorDevice& device);

// Writes a new image through a device for a drive mounted without one, and closes the
// device. Status carries the system's text.
Status writeFileSystem(Drive& drive, SectorDevice& device, const std::string& label,
                       const std::vector<std::uint8_t>& bootArea, bool wholeCapacity);

}  // namespace brindle
