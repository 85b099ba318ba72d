// New containers. An Extended DSK file of a definition that names no LibDsk geometry is
// laid out and written by Brindle itself: every track formatted as the definition gives
// it, the sectors kept in memory, the file written whole at close beside its target and
// renamed over it, byte for byte what LibDsk makes of the same layout (but for the
// creator's name). Every other new container is made by LibDsk.
#pragma once

#include <memory>
#include <string>

#include "brindle/storage/device.h"
#include "container_file.h"

namespace brindle {

// A new container of LibDsk's type `driver` at `path`, laid out at setLayout.
std::unique_ptr<SectorDevice> newContainer(const std::string& path, DeviceIo& io, const std::string& driver);

// The container made for `layout` by Brindle's own writer of `driver`'s kind, every sector
// formatted; a failure, with the reason, for a layout that kind can not hold.
Result<ContainerImage> newContainerModel(const std::string& driver, const DeviceLayout& layout);

}  // namespace brindle
